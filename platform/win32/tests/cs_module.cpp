// A loadable module with its own copy of the Win32 layer, as a plug-in has: the critical
// section calls made from here must agree with the host's about which thread owns a section.
#include "platform/win32/win32.h"

extern "C" __attribute__((visibility("default"))) int lumoModuleTryEnter(CRITICAL_SECTION* cs) {
  return TryEnterCriticalSection(cs);
}

extern "C" __attribute__((visibility("default"))) void lumoModuleLeave(CRITICAL_SECTION* cs) {
  LeaveCriticalSection(cs);
}
