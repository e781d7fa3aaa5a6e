// The physical camera plug-in's exports. String 1 of its table is a rollup title, so the
// library description is a text of its own; the DLL entry is the frame's standard one.
#include "platform/maxsdk/custcont.h"
#include "plugins/cameras/physical/plugin/lumocam_classdesc.h"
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

LUMO_PLUGIN_EXPORT const char* LibDescription() { return "Lumo SDK LumoPhysicalCamera example"; }

LUMO_PLUGIN_EXPORT int LibNumberClasses() { return 1; }

LUMO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) { return i == 0 ? lumoCamClassDesc() : nullptr; }

LUMO_PLUGIN_EXPORT ULONG LibVersion() { return kLumoPluginSdkVersion; }
