// The dome camera plug-in's exports; the DLL entry is the frame's standard one.
#include "platform/maxsdk/custcont.h"
#include "plugins/cameras/dome/plugin/lumodome_classdesc.h"
#include "plugins/common/frame.h"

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

LUMO_PLUGIN_EXPORT const char* LibDescription() { return "Lumo SDK LumoDomeCamera example"; }

LUMO_PLUGIN_EXPORT int LibNumberClasses() { return 1; }

LUMO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) { return i == 0 ? lumodome::lumoDomeClassDesc() : nullptr; }

LUMO_PLUGIN_EXPORT ULONG LibVersion() { return kLumoPluginSdkVersion; }
