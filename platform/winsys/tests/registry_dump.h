// Test helper of the tests on a sandbox's registry (this folder's and the installer's).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/winsys/winsys.h"

// The registry as the dump tool prints it; a hive that cannot be read fails the test.
inline std::string registryDump() {
  std::string out, problem;
  EXPECT_EQ(sysRegistryDump(&out, &problem), static_cast<LONG>(ERROR_SUCCESS)) << problem;
  return out;
}
