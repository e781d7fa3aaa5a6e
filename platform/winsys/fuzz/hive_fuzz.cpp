// Feeds arbitrary bytes to the registry as the file of the HKLM root: dumped, read through
// the key and value calls, then rewritten by a change that is taken back, after which the
// registry must read as before.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/winsys/fuzz/fuzz_sandbox.h"
#include "platform/winsys/winsys.h"

namespace {

// The registry as the dump tool prints it, as far as it could be read.
std::string dump() {
  std::string out;
  sysRegistryDump(&out, nullptr);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static winsysfuzz::Sandbox sandbox;
  const std::string& root = sandbox.fresh();
  if (!winsysfuzz::Sandbox::write(root + "/registry/HKLM.reg", data, size)) return 0;

  const std::string before = dump();
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    BYTE value[64];
    DWORD type = 0, n = sizeof value;
    RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, value, &n);
    n = 0;
    RegQueryValueExA(key, "", nullptr, &type, nullptr, &n);
    RegCloseKey(key);
  }

  // A key of its own, made and removed again: the hive is read and written twice.
  std::string lower = before;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (lower.find("lumofuzzkey") != std::string::npos) return 0;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "LumoFuzzKey", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return 0;
  const BYTE text[] = "x";
  bool set = RegSetValueExA(key, "v", 0, REG_SZ, text, sizeof text) == ERROR_SUCCESS;
  RegCloseKey(key);
  bool removed = RegDeleteKeyA(HKEY_LOCAL_MACHINE, "LumoFuzzKey") == ERROR_SUCCESS;
  if (set && removed && dump() != before) __builtin_trap();
  return 0;
}
