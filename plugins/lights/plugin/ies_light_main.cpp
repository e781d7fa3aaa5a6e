// The IES light plug-in's exports; the DLL entry is the frame's standard one.
#include "platform/maxsdk/custcont.h"
#include "plugins/common/frame.h"
#include "plugins/lights/plugin/ies_light_object.h"

LUMO_PLUGIN_EXPORT BOOL DllMain(HINSTANCE module, DWORD, LPVOID) {
  lumoframe::ModuleState& m = lumoframe::moduleState();
  m.hInstance = module;
  if (!m.controlsInit) {
    m.controlsInit = true;
    InitCustomControls(m.hInstance);
    InitCommonControls();
  }
  return TRUE;
}

LUMO_PLUGIN_EXPORT const char* LibDescription() { return "Lumo IES light"; }

LUMO_PLUGIN_EXPORT int LibNumberClasses() { return 1; }

LUMO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) { return i == 0 ? lumoIESClassDesc() : nullptr; }

LUMO_PLUGIN_EXPORT ULONG LibVersion() { return kLumoPluginSdkVersion; }
