#include "platform/maxsdk/custcont.h"

#include <map>
#include <mutex>

namespace {
std::mutex initLock;
std::map<HINSTANCE, int>& inits() {
  static auto* m = new std::map<HINSTANCE, int>;
  return *m;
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
