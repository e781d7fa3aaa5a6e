#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/win32/win32.h"

namespace {

// A section entered by the host and entered again or left by a plug-in on the same thread:
// both copies of the layer must see the same owner.
TEST(Win32CriticalSection, OwnerIsTheSameThreadInEveryModule) {
  void* module = dlopen(LUMO_CS_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto tryEnter = reinterpret_cast<int (*)(CRITICAL_SECTION*)>(dlsym(module, "lumoModuleTryEnter"));
  auto leave = reinterpret_cast<void (*)(CRITICAL_SECTION*)>(dlsym(module, "lumoModuleLeave"));
  ASSERT_NE(tryEnter, nullptr);
  ASSERT_NE(leave, nullptr);
  auto otherEnters = [](CRITICAL_SECTION* cs) {
    int got = -1;
    std::thread([&] {
      got = TryEnterCriticalSection(cs);
      if (got) LeaveCriticalSection(cs);
    }).join();
    return got;
  };

  CRITICAL_SECTION cs;
  InitializeCriticalSectionAndSpinCount(&cs, 2000);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(tryEnter(&cs)) << "the owner enters again from the module";
  leave(&cs);
  EXPECT_EQ(otherEnters(&cs), 0) << "still held once";
  leave(&cs);
  EXPECT_EQ(otherEnters(&cs), 1) << "the module's leave freed it";
  // And the other way round.
  ASSERT_TRUE(tryEnter(&cs));
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  EXPECT_EQ(otherEnters(&cs), 1);
  DeleteCriticalSection(&cs);
  dlclose(module);
}

}  // namespace
