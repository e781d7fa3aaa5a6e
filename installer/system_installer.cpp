#include "installer/system_installer.h"

#include <cstdio>
#include <cstring>

#include "platform/winsys/winsys.h"

// The system edits (environment, INI files, shortcuts) and the process queries are the next
// layer's; until then they answer "failed" (1) or "none running" (0) and change nothing.

int SystemInstaller::makeTempFileName(char* buffer, int) {
  // The buffer holds MAX_PATH bytes, as the callers promise.
  if (!buffer) return -1;
  tempCounter_++;
  char dir[256];
  DWORD n = GetTempPathA(sizeof dir, dir);
  if (n == 0 || n >= sizeof dir) return -1;
  return GetTempFileNameA(dir, "lminstall", tempCounter_, buffer) ? 0 : -1;
}

int SystemInstaller::findRunningApps(const char*) { return 0; }
int SystemInstaller::setEnvironmentVariable(const char*, const char*, int, int) { return 1; }
int SystemInstaller::undoEnvironmentVariable(const char*, const char*, int, int) { return 1; }
int SystemInstaller::broadcastEnvironment() {
  sysBroadcast("Environment");
  return 0;
}
int SystemInstaller::setIniValue(const char*, const char*, const char*, const char*, const char*, int) { return 1; }
int SystemInstaller::undoIniValue(const char*, const char*, const char*, const char*, int) { return 1; }
int SystemInstaller::createShortcut(const char*, const char*, const char*, const char*, const char*, const char*) {
  return 1;
}
int SystemInstaller::removeShortcut(const char*) { return 1; }

int SystemInstaller::runProgram(const char* commandLine, int) { return sysStartProcess(commandLine) ? 0 : 1; }

int SystemInstaller::getConfigFile(char* buffer, int size) {
  if (buffer && size > 0) copyText(buffer, static_cast<size_t>(size), configFile_.c_str());
  return configFile_.empty() ? 0 : 1;
}

int SystemInstaller::queryRegistryValue(const char* root, const char* keyPath, const char* valueName,
                                        uint8_t* data, uint32_t* size) {
  HKEY key;
  if (RegOpenKeyExA(sysRootKey(root), keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return 1;
  DWORD n = *size;
  LONG rc = RegQueryValueExA(key, valueName, nullptr, nullptr, data, &n);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return 2;
  *size = n;
  return 0;
}

std::string SystemInstaller::mapPath(const char* path) { return sysPath(path); }
