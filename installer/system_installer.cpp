#include "installer/system_installer.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <cstring>

#include "platform/winsys/winsys.h"

// The system edits (environment, INI files, shortcuts) and the process queries are the next
// layer's; until then they answer "failed" (1) or "none running" (0) and change nothing.

// Each temporary file is created here, new and owner-only, under a name nobody can guess,
// inside a folder of this process that only its owner may enter.
int SystemInstaller::makeTempFileName(char* buffer, int size) {
  if (!buffer || size < 1) return -1;
  if (tempFolder_.empty()) {
    char dir[256];
    DWORD n = GetTempPathA(sizeof dir, dir);
    if (n == 0 || n >= sizeof dir) return -1;
    std::string pattern = sysPath(dir) + "/lminstall-XXXXXX";
    std::vector<char> t(pattern.begin(), pattern.end());
    t.push_back(0);
    if (!mkdtemp(t.data())) return -1;
    chmod(t.data(), 0700);
    tempFolder_ = std::string(dir) + (strrchr(t.data(), '/') + 1) + "\\";
  }
  for (int attempt = 0; attempt < 100; attempt++) {
    uint32_t r = 0;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || read(fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = static_cast<uint32_t>(random());
    if (fd >= 0) close(fd);
    char name[32];
    snprintf(name, sizeof name, "lmi%08X.tmp", r);
    std::string full = tempFolder_ + name;
    if (full.size() + 1 > static_cast<size_t>(size)) return -1;
    int f = open(sysPath(full.c_str()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f >= 0) {
      close(f);
      memcpy(buffer, full.c_str(), full.size() + 1);
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void SystemInstaller::releaseTempFiles() {
  if (!tempFolder_.empty()) rmdir(sysPath(tempFolder_.c_str()).c_str());
  tempFolder_.clear();
}

FileWriteFn SystemInstaller::fileWriter() { return sysWriteFile; }

bool SystemInstaller::moveFileOver(const std::string& from, const std::string& to) {
  errno = 0;
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  if (errno != EXDEV) return false;
  return InstallerEngine::moveFileOver(from, to);
}

// A program runs when a process's executable has that name (ignoring case; "x.exe" also
// matches a program named x).
int SystemInstaller::findRunningApps(const char* name) {
  if (!name || !*name) return 0;
  std::string want = name;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  int found = 0;
  while (struct dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char target[4096];
    ssize_t n = readlink((std::string("/proc/") + e->d_name + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    const char* base = strrchr(target, '/');
    base = base ? base + 1 : target;
    std::string b = base;
    if (b.size() > 10 && b.compare(b.size() - 10, 10, " (deleted)") == 0) b.resize(b.size() - 10);
    if (strcasecmp(b.c_str(), want.c_str()) == 0 || strcasecmp((b + ".exe").c_str(), want.c_str()) == 0) {
      found = 1;
      break;
    }
  }
  closedir(proc);
  return found;
}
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
