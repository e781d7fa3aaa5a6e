/*
 * Keeps one process-wide map from each module's load base to that module's string table, guarded
 * by a mutex. Modules add and remove their tables through registration objects whose own address
 * names the module, and LoadStringA and lumoFindString look strings up in that map.
 * InitCommonControls only bumps an atomic counter.
 */
#include "platform/win32/user32.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// The entries are not owned. The count is 0 whenever entries is null.
struct Table {
  const LumoStringEntry* entries;
  size_t count;
};

struct Registry {
  std::mutex lock;
  std::map<HINSTANCE, Table> tables;
};

// Destroyed when this library unloads, which is after every module that links it has run its
// own static destructors (and so removed its table).
Registry& registry() {
  // Built on first use, so a registration from another module's static initialiser finds it
  // constructed.
  static Registry r;
  return r;
}

std::atomic<int> commonControlsInits{0};

}  // namespace

const char* lumoFindString(HINSTANCE module, UINT id) {
  if (!module) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.tables.find(module);
  if (it == r.tables.end()) return nullptr;
  for (size_t i = 0; i < it->second.count; ++i) {
    const LumoStringEntry& e = it->second.entries[i];
    // Entries with null or empty text are skipped, so a later entry with the same id can answer.
    // The first usable match wins.
    if (e.id == id && e.text && e.text[0]) return e.text;
  }
  return nullptr;
}

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int bufferMax) {
  if (!buffer || bufferMax < 1) return 0;
  const char* text = lumoFindString(module, id);
  if (!text) return 0;
  size_t n = std::strlen(text);
  // Clamped to leave room for the zero: bufferMax 4 and "hello" give n = 3, "hel", return 3.
  if (n > static_cast<size_t>(bufferMax - 1)) n = static_cast<size_t>(bufferMax - 1);
  // With bufferMax 1, n is 0 and the buffer stays untouched.
  if (n == 0) return 0;
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

void lumoRegisterStringTable(HINSTANCE module, const LumoStringEntry* entries, size_t count) {
  if (!module) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  // A second registration for the same module replaces the first.
  r.tables[module] = Table{entries, entries ? count : 0};
}

void lumoUnregisterStringTable(HINSTANCE module) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.tables.erase(module);
}

HINSTANCE lumoModuleOf(const void* address) {
  Dl_info info;
  if (!address || !dladdr(address, &info) || !info.dli_fbase) return nullptr;
  return static_cast<HINSTANCE>(info.dli_fbase);
}

LumoStringTableRegistration::LumoStringTableRegistration(const LumoStringEntry* entries,
                                                         size_t count)
    : module_(lumoModuleOf(this)) {
  // `this` is a static object of the registering module, so its address names that module.
  lumoRegisterStringTable(module_, entries, count);
}

// A null module_ means nothing was registered, since registration ignores a null module.
LumoStringTableRegistration::~LumoStringTableRegistration() {
  if (module_) lumoUnregisterStringTable(module_);
}

void InitCommonControls() { commonControlsInits.fetch_add(1, std::memory_order_relaxed); }

int lumoCommonControlsInitCount() { return commonControlsInits.load(std::memory_order_relaxed); }
