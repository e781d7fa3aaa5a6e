// FakeSystem: the engine over an in-memory system, for unit tests of the engine and the
// pages. The registry is a map; every system operation is recorded in calls.
#pragma once

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "installer/engine.h"

// The engine with every abstract system operation answered from public members (registry, running,
// configFile, failIni). Each operation appends a line "op arg ..." to calls, so a test can check
// which operations ran and in what order.
class FakeSystem : public InstallerEngine {
 public:
  // Registry: key "ROOT\path" (any case) -> value name (any case) -> data bytes.
  void setRegistry(const std::string& key, const std::string& name, const std::string& data) {
    // Key and value name are both lowered, so a lookup in any ASCII case matches. Setting the same
    // pair again replaces the data.
    registry[lower(key)][lower(name)] = data;
  }
  int queryRegistryValue(const char* root, const char* keyPath, const char* valueName, uint8_t* data,
                         uint32_t* size) override {
    // The root and path are joined with '\' before lowering: "HKEY_LOCAL_MACHINE" and "Software\P"
    // look up "hkey_local_machine\software\p".
    auto k = registry.find(lower(std::string(root) + "\\" + keyPath));
    if (k == registry.end()) return 1;
    auto v = k->second.find(lower(valueName));
    // A missing value, or data longer than the capacity in *size, gives 2 with *size left
    // unchanged. Data exactly as long as the capacity still fits.
    if (v == k->second.end() || v->second.size() > *size) return 2;
    memcpy(data, v->second.data(), v->second.size());
    *size = static_cast<uint32_t>(v->second.size());
    return 0;
  }
  int findRunningApps(const char* name) override {
    log("findRunningApps", name);
    // The match is exact and case-sensitive: 1 only when that very name is in running.
    return std::find(running.begin(), running.end(), name) != running.end() ? 1 : 0;
  }
  bool setEnvironmentVariable(const char* n, const char* v, int, std::string* d, InstallerUI*, int,
                              const ChangeRecorder& = nullptr) override {
    *d = std::string("CREATE\t") + n;
    // The description is "CREATE\t" plus the name whatever the mode, and nothing is handed to the
    // recorder.
    return log("setEnv", n, v), true;
  }
  bool undoEnvironmentVariable(const char* line, InstallerUI*) override { return log("undoEnv", line), true; }
  int broadcastEnvironment() override { return log("broadcast"), 0; }
  bool setIniValue(const char* f, const char* s, const char* k, const char* v, int, std::string* d, InstallerUI*,
                   int, const char* b, const ChangeRecorder& = nullptr) override {
    *d = std::string("CREATE\t") + f + "\t" + s + "\t" + k + "\t" + v;
    // A beforeKey adds " before <key>" to the logged value. The call is logged and described even
    // when failIni makes it report failure.
    return log("setIni", f, k, (std::string(v) + (b ? " before <" + std::string(b) + ">" : "")).c_str()), !failIni;
  }
  bool undoIniValue(const char* line, InstallerUI*) override { return log("undoIni", line), true; }
  bool createShortcut(int kind, const char* p, const char* t, const char*, const char*, const char*, std::string* c,
                      InstallerUI*) override {
    *c = std::string("CREATE\t") + p;
    return log("createShortcut", std::to_string(kind).c_str(), p, t), true;
  }
  bool removeShortcut(const char* line, InstallerUI*) override { return log("removeShortcut", line), true; }
  int runProgram(const char* c, int isDocument, const std::vector<std::string>* a) override {
    std::string args;
    for (size_t i = 0; a && i < a->size(); i++) args += "<" + (*a)[i] + ">";
    // Arguments are logged as "<a><b>". Returning isDocument makes a document accepted (1) and a
    // program 0.
    return log(isDocument ? "openDocument" : "runProgram", c, args.c_str()), isDocument;
  }
  int getConfigFile(char* buffer, int size) override {
    if (buffer && size > 0) copyText(buffer, static_cast<size_t>(size), configFile.c_str());
    // The result is 1 only when configFile is non-empty; an empty one leaves the buffer untouched
    // only if copyText writes nothing for it.
    return configFile.empty() ? 0 : 1;
  }

  std::map<std::string, std::map<std::string, std::string>> registry;
  std::vector<std::string> running;
  std::vector<std::string> calls;
  std::string configFile;
  bool failIni = false;

 private:
  static std::string lower(std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
  }
  void log(const char* op, const char* a = nullptr, const char* b = nullptr, const char* c = nullptr) {
    std::string s = op;
    // Null arguments are skipped: log("setEnv", "PATH", "x") gives "setEnv PATH x", and
    // log("broadcast") gives just "broadcast".
    for (const char* x : {a, b, c})
      if (x) s += std::string(" ") + x;
    calls.push_back(s);
  }
};
