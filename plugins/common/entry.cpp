// The standard DLL entry and the library version, which every plug-in answers the same way.
#include "plugins/common/frame.h"
#include "platform/maxsdk/custcont.h"

namespace lumoframe {

BOOL standardDllMain(HINSTANCE module, DWORD) {
  ModuleState& m = moduleState();
  m.hInstance = module;
  if (!m.controlsInit) {
    m.controlsInit = true;
    InitCustomControls(m.hInstance);
    InitCommonControls();
  }
  return TRUE;
}

}  // namespace lumoframe

LUMO_PLUGIN_EXPORT BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  return lumoframe::standardDllMain(module, reason);
}

LUMO_PLUGIN_EXPORT ULONG LibVersion() { return kLumoPluginSdkVersion; }
