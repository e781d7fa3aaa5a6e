// Sandbox machines of the installer tests: the program folder the registry names, and the
// sample product's host.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "installer/tests/test_util.h"
#include "platform/winsys/winsys.h"

// The registry names "C:\\Program Files" as the program folder (setupkit checks it first).
inline bool registerProgramFolder() {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, nullptr, 0, KEY_WRITE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const char value[] = "C:\\Program Files";
  bool ok = RegSetValueExA(key, "ProgramFilesDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value) ==
            ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

// The sample product's host: the registry names a Lumo Host of version 2009 and its folder
// holds the plug-in list the product registers itself in.
const char kHostIni[] =
    "; Lumo Host plug-in list\r\n[Directories]\r\nStandard=C:\\Lumo Host\\plugins\r\n\r\n[Settings]\r\n"
    "Renderer=Default\r\n";

inline bool seedLumoHost(const std::string& root) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Lumo Host", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const char version[] = "2009", folder[] = "C:\\Lumo Host";
  bool ok = RegSetValueExA(key, "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof version) == 0 &&
            RegSetValueExA(key, "InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder), sizeof folder) == 0;
  RegCloseKey(key);
  mkdir((root + "/c/Lumo Host").c_str(), 0755);
  writeFile(root + "/c/Lumo Host/plugin.ini", kHostIni);
  return ok;
}

// A test on a sandbox machine of its own: LUMO_WIN32_ROOT names root (made by the test) while
// it runs, and the faults it injected into the system are cleared after it.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.file("root");
    setenv("LUMO_WIN32_ROOT", root.c_str(), 1);
  }
  void TearDown() override {
    sysClearFaults();
    unsetenv("LUMO_WIN32_ROOT");
  }
  // setupkit's machine: drive C with the program folder the registry names and the
  // temporary folder (owner-only), and the sample product's host.
  bool makeSetupMachine() {
    mkdir(root.c_str(), 0755);
    mkdir((root + "/c").c_str(), 0755);
    mkdir((root + "/c/Program Files").c_str(), 0755);
    mkdir((root + "/c/Temp").c_str(), 0700);
    return registerProgramFolder() && seedLumoHost(root);
  }
  TempDir dir;
  std::string root;
};
