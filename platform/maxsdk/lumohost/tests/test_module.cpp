// Small modules for the loader's error paths, one per compile definition:
//   LUMO_TEST_WRONG_VERSION  answers another SDK version word;
//   LUMO_TEST_REFUSE         its DllMain refuses to attach;
//   LUMO_TEST_NO_CLASSDESC   claims two classes but gives no descriptor for the second;
//   LUMO_TEST_NO_EXPORTS     a shared library that exports none of the entry points;
//   LUMO_TEST_THROW_<step>   lets an exception out of one call into it: an entry point
//                            (DLLMAIN, VERSION, DESCRIPTION, AUTODEFER, NUMBER, CLASSDESC) or
//                            its one class descriptor (CLASSID, CLASSNAME);
//   LUMO_TEST_RENDER_GATE    a texture map (class (0x7e57, 2)) whose update at render time, in a
//                            process whose environment names two pipe descriptors in
//                            LUMO_TEST_RENDER_GATE ("<begun>,<release>"), writes a byte to the
//                            first and waits for one on the second (or its end): a test holds
//                            the render there for as long as it needs, up to the tests'
//                            watchdog limit (300 s).
#include <stdexcept>

#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/plugin_exports.h"
#include "platform/win32/user32.h"

#ifdef LUMO_TEST_RENDER_GATE
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/maxsdk/texmap.h"
#endif

#ifndef LUMO_TEST_NO_EXPORTS

namespace {
[[noreturn, maybe_unused]] void fail(const char* step) { throw std::runtime_error(std::string("test module: ") + step); }

#if defined(LUMO_TEST_THROW_CLASSID) || defined(LUMO_TEST_THROW_CLASSNAME)
#define LUMO_TEST_ONE_CLASS
class ThrowingDesc : public ClassDesc {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return nullptr; }
#ifdef LUMO_TEST_THROW_CLASSNAME
  const char* ClassName() override { fail("ClassName"); }
#else
  const char* ClassName() override { return "Throwing"; }
#endif
  SClass_ID SuperClassID() override { return 0x10; }
#ifdef LUMO_TEST_THROW_CLASSID
  Class_ID ClassID() override { throw 42; }  // not even a standard exception
#else
  Class_ID ClassID() override { return Class_ID(0x7e57, 1); }
#endif
  const char* Category() override { return "Test"; }
} oneDesc;
#endif

#ifdef LUMO_TEST_RENDER_GATE
#define LUMO_TEST_ONE_CLASS
class GateMap : public Texmap {
 public:
  Class_ID ClassID() override { return Class_ID(0x7e57, 2); }
  void GetClassName(TSTR& s) override { s = "Gate"; }
  AColor EvalColor(ShadeContext&) override { return AColor(0, 0, 0, 1); }
  void Update(TimeValue, Interval&) override {
    const char* fds = std::getenv("LUMO_TEST_RENDER_GATE");
    int begun = -1, release = -1;
    if (!fds || std::sscanf(fds, "%d,%d", &begun, &release) != 2) return;
    char c = 'r';
    if (write(begun, &c, 1) != 1) return;
    pollfd p{release, POLLIN, 0};
    while (poll(&p, 1, 300 * 1000) < 0 && errno == EINTR) {
    }
  }
};

class GateDesc : public ClassDesc {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return new GateMap; }
  const char* ClassName() override { return "Gate"; }
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x7e57, 2); }
  const char* Category() override { return "Test"; }
} oneDesc;
#endif
}  // namespace

LUMO_PLUGIN_EXPORT BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
#ifdef LUMO_TEST_THROW_DLLMAIN
  if (reason == DLL_PROCESS_ATTACH) fail("DllMain");
#endif
  (void)reason;
#ifdef LUMO_TEST_REFUSE
  return FALSE;
#else
  return TRUE;
#endif
}
LUMO_PLUGIN_EXPORT const char* LibDescription() {
#ifdef LUMO_TEST_THROW_DESCRIPTION
  fail("LibDescription");
#endif
  return "test module";
}
LUMO_PLUGIN_EXPORT int LibNumberClasses() {
#if defined(LUMO_TEST_NO_CLASSDESC)
  return 2;
#elif defined(LUMO_TEST_THROW_NUMBER)
  fail("LibNumberClasses");
#elif defined(LUMO_TEST_THROW_CLASSDESC) || defined(LUMO_TEST_ONE_CLASS)
  return 1;
#else
  return 0;
#endif
}
LUMO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int) {
#if defined(LUMO_TEST_THROW_CLASSDESC)
  fail("LibClassDesc");
#elif defined(LUMO_TEST_ONE_CLASS)
  return &oneDesc;
#else
  return nullptr;
#endif
}
LUMO_PLUGIN_EXPORT ULONG LibVersion() {
#if defined(LUMO_TEST_WRONG_VERSION)
  return 0x2A941700u;
#elif defined(LUMO_TEST_THROW_VERSION)
  fail("LibVersion");
#else
  return kLumoPluginSdkVersion;
#endif
}
#ifdef LUMO_TEST_THROW_AUTODEFER
LUMO_PLUGIN_EXPORT ULONG CanAutoDefer() { fail("CanAutoDefer"); }
#endif

#else

LUMO_PLUGIN_EXPORT int SomethingElse() { return 1; }

#endif
