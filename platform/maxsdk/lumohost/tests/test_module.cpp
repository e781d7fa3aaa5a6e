// Small modules for the loader's error paths, one per compile definition:
//   LUMO_TEST_WRONG_VERSION  answers another SDK version word;
//   LUMO_TEST_REFUSE         its DllMain refuses to attach;
//   LUMO_TEST_NO_CLASSDESC   claims two classes but gives no descriptor for the second;
//   LUMO_TEST_NO_EXPORTS     a shared library that exports none of the entry points.
#include "platform/maxsdk/plugin_exports.h"

#ifndef LUMO_TEST_NO_EXPORTS

LUMO_PLUGIN_EXPORT BOOL DllMain(HINSTANCE, DWORD, LPVOID) {
#ifdef LUMO_TEST_REFUSE
  return FALSE;
#else
  return TRUE;
#endif
}
LUMO_PLUGIN_EXPORT const char* LibDescription() { return "test module"; }
#ifdef LUMO_TEST_NO_CLASSDESC
LUMO_PLUGIN_EXPORT int LibNumberClasses() { return 2; }
#else
LUMO_PLUGIN_EXPORT int LibNumberClasses() { return 0; }
#endif
LUMO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int) { return nullptr; }
#ifdef LUMO_TEST_WRONG_VERSION
LUMO_PLUGIN_EXPORT ULONG LibVersion() { return 0x2A941700u; }
#else
LUMO_PLUGIN_EXPORT ULONG LibVersion() { return kLumoPluginSdkVersion; }
#endif

#else

LUMO_PLUGIN_EXPORT int SomethingElse() { return 1; }

#endif
