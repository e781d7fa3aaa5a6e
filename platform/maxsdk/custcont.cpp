#include "platform/maxsdk/custcont.h"

#include <map>
#include <mutex>

namespace {
std::mutex initLock;
// Destroyed when the library unloads (with the last plug-in when the host does not link it).
std::map<HINSTANCE, int>& inits() {
  static std::map<HINSTANCE, int> m;
  return m;
}
}  // namespace

void InitCustomControls(HINSTANCE module) {
  std::lock_guard<std::mutex> guard(initLock);
  ++inits()[module];
}

int lumoCustomControlsInitCount(HINSTANCE module) {
  std::lock_guard<std::mutex> guard(initLock);
  auto it = inits().find(module);
  return it == inits().end() ? 0 : it->second;
}

void lumoClearCustomControlsRecord() {
  std::lock_guard<std::mutex> guard(initLock);
  inits().clear();
}
