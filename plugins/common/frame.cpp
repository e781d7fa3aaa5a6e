/*
 * Holds the module's single state and reads strings of its own table into that state's buffer.
 */
#include "plugins/common/frame.h"

namespace lumoframe {

ModuleState& moduleState() {
  static ModuleState state;
  return state;
}

}  // namespace lumoframe

const char* GetString(int id) {
  lumoframe::ModuleState& m = lumoframe::moduleState();
  if (!m.hInstance) return nullptr;
  // LoadStringA's zero, as for an absent id, yields null.
  return LoadStringA(m.hInstance, static_cast<UINT>(id), m.text, lumoframe::kStringBufferSize) ? m.text
                                                                                                  : nullptr;
}
