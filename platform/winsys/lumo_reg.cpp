#include "platform/winsys/lumo_reg.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/file_replace.h"
#include "platform/winsys/winsys.h"

namespace {

// The usage, after a line that says what was wrong.
int usage(const std::string& problem) {
  fprintf(stderr, "lumo-reg: %s\n", problem.c_str());
  fprintf(stderr,
          "usage: lumo-reg dump\n"
          "       lumo-reg set <ROOT\\key> <name> <sz|expand_sz|dword|binary> <data>\n"
          "       lumo-reg setkey <ROOT\\key>\n"
          "       lumo-reg delete <ROOT\\key> [<name>]\n");
  return 2;
}

// What is wrong with a command line that names a command but not its arguments.
std::string wrongUse(const std::string& command) {
  if (command == "dump") return "dump takes no arguments";
  if (command == "set") return "set needs a key, a name, a type and the data";
  if (command == "setkey") return "setkey needs a key and nothing more";
  if (command == "delete") return "delete needs a key and at most a value name";
  return "unknown command '" + command + "'";
}

// Splits "HKLM\Software\X" into its root key and the path; false for an unknown root.
bool splitKey(const char* full, HKEY* root, std::string* path) {
  std::string s = full;
  for (char& c : s)
    if (c == '/') c = '\\';
  size_t slash = s.find('\\');
  std::string r = s.substr(0, slash);
  *path = slash == std::string::npos ? "" : s.substr(slash + 1);
  *root = sysRootKey(r.c_str());
  return *root != nullptr;
}

// Why a registry call failed, in words, when the registry said nothing more.
std::string reasonOf(LONG rc, const char* denied) {
  switch (rc) {
    case ERROR_FILE_NOT_FOUND: return "no such key or value";
    case ERROR_ACCESS_DENIED: return denied;
    case ERROR_KEY_DELETED: return "the key was deleted meanwhile";
    default: return fileErrorText(static_cast<int>(rc));
  }
}

int report(const char* what, LONG rc, const char* denied = "permission denied") {
  if (rc == ERROR_SUCCESS) return 0;
  const std::string problem = sysRegistryProblem();
  if (!problem.empty())
    fprintf(stderr, "lumo-reg: %s failed: %s; it is left as it is\n", what, problem.c_str());
  else
    fprintf(stderr, "lumo-reg: %s failed: %s\n", what, reasonOf(rc, denied).c_str());
  return 1;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex digits in pairs, nothing else (no signs, no blanks).
bool parseHex(const char* text, std::string* out) {
  size_t n = strlen(text);
  if (n % 2) return false;
  for (size_t i = 0; i < n; i += 2) {
    const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// A DWORD in decimal, 0x hex or 0 octal: digits only (no sign, no blanks), 0 to 0xFFFFFFFF.
bool parseDword(const char* text, DWORD* out) {
  if (!(text[0] >= '0' && text[0] <= '9')) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(text, &end, 0);
  if (errno || *end || v > 0xFFFFFFFFull) return false;
  *out = static_cast<DWORD>(v);
  return true;
}

}  // namespace

int lumoRegRun(int argc, char** argv) {
  if (argc < 2) return usage("no command given");
  // A sandbox that may not be used (a default one that another user made) is never read or
  // written.
  const std::string refused = sysRootRefusal();
  if (!refused.empty()) {
    fprintf(stderr, "lumo-reg: %s\n", refused.c_str());
    return 1;
  }
  std::string cmd = argv[1];
  if (cmd == "dump" && argc == 2) {
    std::string text, problem;
    if (sysRegistryDump(&text, &problem) != ERROR_SUCCESS) {
      fprintf(stderr, "lumo-reg: %s\n", problem.c_str());
      return 1;
    }
    // A dump that does not reach its reader (a full disk behind a redirect, a closed pipe) is
    // a failure, reported: a closed pipe fails the write (EPIPE) instead of ending the run.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &before);
    const bool written = fwrite(text.data(), 1, text.size(), stdout) == text.size() && fflush(stdout) == 0;
    const int err = errno;
    sigaction(SIGPIPE, &before, nullptr);
    if (!written) {
      fprintf(stderr, "lumo-reg: cannot write the dump: %s\n", strerror(err));
      return 1;
    }
    return 0;
  }
  if (argc < 3 || (cmd != "set" && cmd != "setkey" && cmd != "delete")) return usage(wrongUse(cmd));
  HKEY root;
  std::string path;
  if (!splitKey(argv[2], &root, &path)) {
    fprintf(stderr, "lumo-reg: unknown root key in '%s'\n", argv[2]);
    return 2;
  }
  if ((cmd == "set" && argc == 6) || (cmd == "setkey" && argc == 3)) {
    // The value is checked before anything changes.
    std::string data;
    DWORD t = REG_NONE;
    if (cmd == "set") {
      std::string type = argv[4];
      if (type == "sz" || type == "expand_sz") {
        t = type == "sz" ? REG_SZ : REG_EXPAND_SZ;
        data.assign(argv[5], strlen(argv[5]) + 1);
      } else if (type == "dword") {
        t = REG_DWORD;
        DWORD d = 0;
        if (!parseDword(argv[5], &d)) {
          fprintf(stderr, "lumo-reg: a dword is a number from 0 to 4294967295 (decimal, 0x hex or 0 octal)\n");
          return 2;
        }
        data.assign(reinterpret_cast<const char*>(&d), 4);
      } else if (type == "binary") {
        t = REG_BINARY;
        if (!parseHex(argv[5], &data)) {
          fprintf(stderr, "lumo-reg: binary data must be hex digits in pairs\n");
          return 2;
        }
      } else {
        return usage("unknown value type '" + type + "' (sz, expand_sz, dword or binary)");
      }
    }
    if (cmd == "set") {
      // The key (with its parents) and the value are one change, saved once: a failure leaves
      // the registry as it was.
      return report("setting the value",
                    RegSetKeyValueA(root, path.c_str(), argv[3], t, data.data(), static_cast<DWORD>(data.size())));
    }
    HKEY key;
    LONG rc = RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return report("creating the key", rc);
    return RegCloseKey(key), 0;
  }
  if (cmd == "delete" && (argc == 3 || argc == 4)) {
    // The key is named as it was given (one that is not there, say).
    const std::string named = std::string(" ") + argv[2];
    if (argc == 3)
      return report(("deleting the key" + named).c_str(), RegDeleteKeyA(root, path.c_str()),
                    "a key that has subkeys, or a root key, cannot be deleted");
    HKEY key;
    LONG rc = RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS) return report(("opening the key" + named).c_str(), rc);
    rc = RegDeleteValueA(key, argv[3]);
    RegCloseKey(key);
    return report("deleting the value", rc);
  }
  return usage(wrongUse(cmd));
}
