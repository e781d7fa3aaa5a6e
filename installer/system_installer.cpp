#include "installer/system_installer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "base/file_replace.h"
#include "installer/ini_editor.h"
#include "platform/winsys/winsys.h"

const char kInstallFolderPrefix[] = "lminstall-";

bool makePrivateTempFolder(const char* prefix, std::string* windowsPath, std::string* hostPath, int* folder,
                           int* parent, std::string* why) {
  if (folder) *folder = -1;
  if (parent) *parent = -1;
  auto failed = [&](const std::string& cause) {
    if (why) *why = cause;
    return false;
  };
  char dir[256];
  DWORD n = GetTempPathA(sizeof dir, dir);
  if (n == 0 || n >= sizeof dir) {
    const std::string refused = lumoLastFileRefusal();
    return failed(n ? "its name is too long" : !refused.empty() ? refused : fileErrorText(static_cast<int>(GetLastError())));
  }
  const std::string temp = sysPath(dir);
  if (temp.empty()) return failed(sysPathRefusal(dir));
  const std::string shown = temp.size() > 1 && temp.back() == '/' ? temp.substr(0, temp.size() - 1) : temp;
  // The temporary folder walked once; the new folder made in it (mkdirat) under a name nobody
  // can tell ahead, and opened from there.
  FileWay way;
  if (!way.walk(temp + "/.", FileUse::kWrite)) return failed(way.why());
  Fd at(way.openFolder());
  if (at.get() < 0) return failed(errorWords(errno));
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name;
  bool made = false;
  int err = 0;
  for (int attempt = 0; attempt < 100 && !made; attempt++) {
    unsigned char r[6];
    if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
      for (unsigned char& c : r) c = static_cast<unsigned char>(random());
    name = prefix;
    for (unsigned char c : r) name += kLetters[c % (sizeof kLetters - 1)];
    made = mkdirat(at.get(), name.c_str(), 0700) == 0;
    err = errno;
    if (!made && err != EEXIST) break;
  }
  if (!made) return failed(errorWords(err));
  // Owner-only whatever the creation mask, through the folder just made: this user's
  // folder, no link (anything else put at its name since is not taken). Where the file system
  // keeps no modes, it must be owner-only as it was made; where it gives every folder its mode
  // itself, whatever was asked (FAT mounted with umask=022 shows every folder 0755), no one else
  // may write it (judged as every folder a later run trusts): there that is as private as a folder
  // can be.
  Fd fd(openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st = {};
  const bool own = fd.get() >= 0 && fstat(fd.get(), &st) == 0 && st.st_uid == geteuid();
  std::string refusal;
  if (own && S_ISDIR(st.st_mode) && !setModeAsFarAsKept(fd.get(), 0700)) {
    err = errno;
    const bool given = err == EPERM && (st.st_mode & 0777 & ~0700u) != 0;
    const WritersFound writers = given ? judgeWriters(fd.get(), st, JudgedAs::kOwnFolder) : WritersFound();
    if (!given) {
      refusal = errorWords(err);
    } else if (writers.problem == kFileWritableByOthers) {
      refusal = "the folder made in " + shown + " may be written by other users" + modeGivenWords(st.st_mode);
    } else if (!writers.ok()) {
      refusal = writers.text("the folder " + shown + "/" + name);
    }
  }
  if (!own || !S_ISDIR(st.st_mode) || !refusal.empty()) {
    err = errno;
    if (own) unlinkat(at.get(), name.c_str(), AT_REMOVEDIR);
    return failed(!own ? "what stands at its name now is not the folder made" : !refusal.empty() ? refusal : errorWords(err));
  }
  if (folder) *folder = fd.release();
  if (parent) *parent = at.release();
  *hostPath = temp + (temp.back() == '/' ? "" : "/") + name;
  *windowsPath = std::string(dir) + name;
  return true;
}

// The file whose lock stands for an installation's temporary folder's where the folder cannot
// be locked itself (lockFolder).
const char kFolderLockName[] = "lmilock.tmp";

// Each temporary file is created here, new and owner-only, under a name nobody can guess,
// inside a folder of this process that only its owner may enter.
int SystemInstaller::makeTempFileName(char* buffer, int size) {
  if (!buffer || size < 1) return -1;
  // Held while this installation runs: a folder nobody holds is one that a killed installation
  // left. The lock is never waited for: a folder that another installation took for such a one
  // in the moment between its making and the lock (and may be removing) is left to it, and
  // another is made.
  for (int attempt = 0; tempFolder_.empty(); attempt++) {
    std::string folder, host;
    // The folder's name carries the process, as the files it writes beside their targets do.
    const std::string prefix = kInstallFolderPrefix + std::to_string(getpid()) + "-";
    int dirFd = -1, parentFd = -1;
    std::string why;
    if (attempt == 100 || !makePrivateTempFolder(prefix.c_str(), &folder, &host, &dirFd, &parentFd, &why)) {
      tempFileProblem = "no private folder can be made in the temporary folder" + (why.empty() ? "" : ": " + why);
      return -1;
    }
    Fd dir(dirFd), parent(parentFd);
    const int locked = lockFolder(dir.get(), LOCK_EX | LOCK_NB, kFolderLockName);
    // Where there are no locks, no other installation can hold the folder either.
    const bool ours = locked >= 0 || (errno != EWOULDBLOCK && errno != ENOENT);
    // The lock file's descriptor, where the lock is not the folder's own.
    Fd lockFile(locked != dir.get() ? locked : -1);
    // Still where it was made (another installation may have removed it before the lock).
    struct stat made, now;
    const std::string name = host.substr(host.rfind('/') + 1);
    if (!ours || fstat(dir.get(), &made) != 0 || fstatat(parent.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(made, now))
      continue;
    tempFolder_ = folder + "\\";
    if (locked == dir.get()) {
      tempDir_ = fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
      tempLock_ = dir.release();
    } else {
      tempLock_ = lockFile.release();
      tempDir_ = dir.release();
    }
    tempParent_ = parent.release();
    tempName_ = name;
  }
  for (int attempt = 0; attempt < 100; attempt++) {
    uint32_t r = 0;
    if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) r = static_cast<uint32_t>(random());
    char name[32];
    snprintf(name, sizeof name, "lmi%08X.tmp", r);
    std::string full = tempFolder_ + name;
    if (full.size() + 1 > static_cast<size_t>(size)) return -1;
    const Fd f(openat(tempDir_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (f.get() >= 0) {
      memcpy(buffer, full.c_str(), full.size() + 1);
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void SystemInstaller::releaseTempFiles() {
  if (!tempFolder_.empty()) {
    unlinkat(tempDir_, kFolderLockName, 0);
    unlinkat(tempParent_, tempName_.c_str(), AT_REMOVEDIR);
  }
  tempFolder_.clear();
  tempName_.clear();
  for (int* fd : {&tempLock_, &tempDir_, &tempParent_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

namespace {

// A regular file of this process's user in a folder open as a descriptor, opened to read
// following no link and never waiting; -1 for anything else.
int openOwnFileAt(int dir, const char* name) {
  Fd fd(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return -1;
  fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd.release();
}

// The first bytes of an open file (at most n).
std::string fileStart(int fd, size_t n) {
  std::string out(n, '\0');
  const ssize_t got = pread(fd, &out[0], n, 0);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

// An open file read as a stream from its start (the descriptor stays the caller's).
FILE* streamOf(int fd) {
  Fd copy(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  FILE* f = copy.get() >= 0 ? fdopen(copy.get(), "rb") : nullptr;
  if (!f) return nullptr;
  copy.release();  // the stream's now
  if (fseek(f, 0, SEEK_SET) != 0) fclose(f), f = nullptr;
  return f;
}

// An action log: its third line counts the variables.
bool isActionLog(int fd) {
  FILE* f = streamOf(fd);
  if (!f) return false;
  std::string line;
  bool found = false;
  for (int i = 0; i < 3 && readLogLine(f, &line); i++) found = i == 2 && line.compare(0, 8, "NUMVARS\t") == 0;
  fclose(f);
  return found;
}

// Whether a backup file open as a descriptor holds any record.
bool backupHoldsRecords(int fd) {
  Fd copy(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  HANDLE h = copy.get() >= 0 && lseek(copy.get(), 0, SEEK_SET) == 0
                 ? lumoAdoptFileDescriptor(copy.get(), GENERIC_READ, FILE_SHARE_READ)
                 : INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE) return false;
  copy.release();  // the handle's now
  bool records = false;
  BackupFile::readOpen(h, [&](const std::string&, uint64_t, uint32_t, HANDLE) { records = true; });
  CloseHandle(h);
  return records;
}

// Removes a file of this process's user from a folder open as a descriptor (what a killed run
// of that user left); another user's stays.
void removeOwnFileAt(int dir, const std::string& name) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == geteuid())
    unlinkat(dir, name.c_str(), 0);
}

}  // namespace

bool SystemInstaller::rollBackInterrupted(InstallerUI* ui) {
  char temp[256];
  DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp) return true;
  std::string tempHost = sysPath(temp);
  if (!tempHost.empty() && tempHost.back() != '/') tempHost += '/';
  // The temporary folder walked once, and read and swept through its descriptor.
  FileWay tempWay;
  if (!tempWay.walk(tempHost + ".", FileUse::kWrite)) return true;
  const Fd tempDir(tempWay.openFolder());
  if (tempDir.get() < 0) return true;
  std::vector<std::string> folders;
  for (const std::string& name : folderNames(tempDir.get()))
    if (name.compare(0, strlen(kInstallFolderPrefix), kInstallFolderPrefix) == 0 &&
        std::string(temp) + name + "\\" != tempFolder_)
      folders.push_back(name);
  std::sort(folders.begin(), folders.end());
  for (const std::string& name : folders) {
    const std::string host = tempHost + name;
    const Fd folder(openat(tempDir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) continue;
    struct stat dirStat;
    // Only this user's killed installations are this run's to take back.
    if (fstat(folder.get(), &dirStat) != 0 || dirStat.st_uid != geteuid()) continue;
    // A running installation holds its folder; this run holds it (the folder, or its lock file)
    // while it takes it back.
    const int locked = lockFolder(folder.get(), LOCK_EX | LOCK_NB, kFolderLockName);
    if (locked < 0) continue;
    const Fd lockFile(locked != folder.get() ? locked : -1);
    std::string log, backup;
    std::vector<std::string> others;
    bool records = false, aside = false;
    for (const std::string& entry : folderNames(folder.get())) {
      const Fd file(openOwnFileAt(folder.get(), entry.c_str()));
      if (file.get() < 0) continue;
      if (entry == kBackupAsideName) {
        // What stood at the backup's final name while the records moved there.
        aside = true;
        records = backupHoldsRecords(file.get()) || records;
      } else if (fileStart(file.get(), sizeof kBackupHeader) == std::string(kBackupHeader, sizeof kBackupHeader)) {
        backup = entry;
        records = backupHoldsRecords(file.get()) || records;
      } else if (isActionLog(file.get())) {
        log = entry;
      } else {
        others.push_back(entry);
      }
    }
    auto removeFolder = [&]() {
      unlinkat(folder.get(), kFolderLockName, 0);
      unlinkat(tempDir.get(), name.c_str(), AT_REMOVEDIR);
    };
    if (log.empty()) {
      // Without a log nothing was changed (it is written before any change), and a backup
      // that holds records is one kept by an earlier undo: it stays. Anything else is an
      // installation's beginning: it goes.
      if (!records) {
        for (const std::string& f : others) removeOwnFileAt(folder.get(), f);
        if (!backup.empty()) removeOwnFileAt(folder.get(), backup);
        if (aside) removeOwnFileAt(folder.get(), kBackupAsideName);
        removeFolder();
      }
      continue;
    }
    const std::string logName = std::string(temp) + name + "\\" + log;
    // The backup's final name, the log's second line.
    std::string line;
    {
      const Fd logFd(openOwnFileAt(folder.get(), log.c_str()));
      if (FILE* f = logFd.get() >= 0 ? streamOf(logFd.get()) : nullptr) {
        if (!readLogLine(f, &line) || !readLogLine(f, &line)) line.clear();
        fclose(f);
      }
    }
    trimRight(&line);
    const std::string moved = line.empty() ? std::string() : mapPath(line.c_str());
    if (backup.empty()) {
      // A log without its backup beside it was killed while the two moved to their final
      // names (the backup goes first): the backup, at the name the log's second line gives,
      // comes back beside it.
      // It is a record: taken only where no one else could have put it, and what is looked at is
      // what moves (one walk, its header read through the file it opened and the rename made in
      // the folder it reached).
      FileWay at, beside;
      const Fd fd(!moved.empty() && at.walk(moved, FileUse::kWrite, FileWay::kOwnFolders | FileWay::kKeepLink)
                      ? at.openToRead()
                      : -1);
      if (fd.get() >= 0 && fileStart(fd.get(), sizeof kBackupHeader) == std::string(kBackupHeader, sizeof kBackupHeader)) {
        if (beside.walk(folder.get(), "lmibackup.tmp", FileUse::kWrite, FileWay::kKeepLink) && moveFileOver(&at, beside)) {
          backup = "lmibackup.tmp";
        } else {
          std::string text = "An earlier installation was interrupted; its action log is " + logName +
                             ", its backup " + line + ", which cannot be moved back beside the log.\nThis "
                             "installation changed nothing. Make sure the backup can be moved, and run the "
                             "installation again.";
          ui->ask(text.c_str(), 1);
          return false;
        }
      }
    }
    if (aside) {
      // What stood at the backup's final name goes back there while that is free (the move
      // itself refuses a name taken since it was free); a backup that holds nothing is not
      // needed where something else stands now.
      const std::string asideHost = host + "/" + kBackupAsideName;
      const bool back = !moved.empty() && moveFileToFreeName(asideHost, moved);
      if (!back && !moved.empty() && errno != EEXIST) {
        std::string text = "An earlier installation was interrupted; what stood at " + line + " is " +
                           std::string(temp) + name + "\\" + kBackupAsideName +
                           ", which cannot be moved back.\nThis installation changed nothing. Make sure it can be "
                           "moved, and run the installation again.";
        ui->ask(text.c_str(), 1);
        return false;
      }
      const Fd left(back ? -1 : openOwnFileAt(folder.get(), kBackupAsideName));
      if (left.get() >= 0 && isEmptyBackup(left.get())) {
        unlinkat(folder.get(), kBackupAsideName, 0);
      } else if (!back) {
        listLine(ui, "Kept " + std::string(temp) + name + "\\" + kBackupAsideName + ": it stood at " + line +
                         ", where something else stands now");
      }
    }
    const std::string backupName = backup.empty() ? std::string() : std::string(temp) + name + "\\" + backup;
    listLine(ui, "Taking back an installation that was interrupted: its action log is " + logName +
                     (backup.empty() ? std::string() : ", its backup " + backupName));
    int undone = -1;
    {
      const Fd logFd(openOwnFileAt(folder.get(), log.c_str()));
      if (FILE* f = logFd.get() >= 0 ? streamOf(logFd.get()) : nullptr) {
        uninstallLog = f;
        undone = uninstall(ui, backupName.c_str());
        fclose(f);
        uninstallLog = nullptr;
      }
    }
    if (undone != 0) {
      std::string text = "An earlier installation was interrupted and could not be taken back completely; its action "
                         "log is " + logName + (backup.empty() ? std::string() : ", its backup " + backupName) +
                         ".\nThis installation changed nothing. Make room on the disk, or end what keeps its files in "
                         "use, and run the installation again.";
      ui->ask(text.c_str(), 1);
      return false;
    }
    removeOwnFileAt(folder.get(), log);
    for (const std::string& f : others) removeOwnFileAt(folder.get(), f);
    if (backupKept)
      listLine(ui, "Kept the backup " + backupName + ": it holds the old contents of files that were not restored");
    else if (!backup.empty())
      removeOwnFileAt(folder.get(), backup);
    removeFolder();
  }
  return true;
}

FileWriteFn SystemInstaller::fileWriter() { return sysWriteFile; }

bool SystemInstaller::setFileMode(int fd, unsigned mode) { return sysSetFileMode(fd, mode) != FALSE; }

bool SystemInstaller::renameInFolder(int folder, const std::string& from, const std::string& to) {
  return sysRenameAt(folder, from, to) != FALSE;
}

bool SystemInstaller::removeWay(const FileWay& way) { return sysDeleteWay(way) != FALSE; }

bool SystemInstaller::removeFolder(const std::string& host) { return sysRemoveHostFolder(host) != FALSE; }

bool SystemInstaller::renameWays(const FileWay& from, const FileWay& to, bool freeName) {
  return (freeName ? sysMoveWayToFreeName(from, to) : sysRenameWay(from, to)) != FALSE;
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
// ---------------------------------------------------------------- registration

const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

bool validProductKeyName(const char* name) {
  return name && *name && !strchr(name, '\\') && !strchr(name, '/');
}

std::vector<std::string> splitCommandLine(const std::string& line) {
  std::vector<std::string> out;
  size_t p = 0, n = line.size();
  while (p < n && (line[p] == ' ' || line[p] == '\t')) p++;
  if (p >= n) return out;
  if (line[p] == '"') {
    size_t close = line.find('"', p + 1);
    if (close == std::string::npos) close = n;
    out.push_back(line.substr(p + 1, close - p - 1));
    p = close < n ? close + 1 : n;
  } else {
    size_t start = p;
    while (p < n && line[p] != ' ' && line[p] != '\t') p++;
    out.push_back(line.substr(start, p - start));
  }
  while (p < n) {
    while (p < n && (line[p] == ' ' || line[p] == '\t')) p++;
    if (p >= n) break;
    size_t start = p;
    bool quoted = false;
    while (p < n && (quoted || (line[p] != ' ' && line[p] != '\t'))) {
      if (line[p] == '"') quoted = !quoted;
      p++;
    }
    out.push_back(line.substr(start, p - start));
  }
  return out;
}

namespace {

// Opens the product's uninstall key for reading; false when there is none.
bool openProductKey(InstallerEngine* engine, HKEY* key) {
  char name[512] = {0};
  if (engine->getFullname(name, sizeof name) != 0 || !validProductKeyName(name)) return false;
  std::string path = std::string(kUninstallKey) + "\\" + name;
  return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key) == ERROR_SUCCESS;
}

// The UninstallString of an open product key.
bool readUninstallString(HKEY key, std::string* command) {
  char text[512] = {0};
  DWORD type = 0, size = sizeof text - 1;
  LONG rc = RegQueryValueExA(key, "UninstallString", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
  text[size] = 0;
  *command = text;
  return true;
}

}  // namespace

bool registeredUninstallString(const std::string& product, std::string* command) {
  std::string path = std::string(kUninstallKey) + "\\" + product;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  return readUninstallString(key, command);
}

bool SystemInstaller::uninstallSwitches(std::string* program, std::string* name, std::string* switches) {
  char cmd[512] = {0}, log[512] = {0}, fullname[512] = {0};
  if (getUninstallCmd(cmd, sizeof cmd) != 0 || getInstallLogFile(log, sizeof log) != 0 ||
      getFullname(fullname, sizeof fullname) != 0)
    return false;
  *program = cmd;
  *name = fullname;
  *switches = std::string("-uninstall=\"") + log + "\" -uninstallApp=\"" + fullname + "\"";
  return !strchr(cmd, '"') && !strchr(log, '"') && !strchr(fullname, '"');
}

// A program of the product: a name ending in ".exe".
bool SystemInstaller::isProgram(const char* path) {
  const size_t n = path ? strlen(path) : 0;
  return n >= 4 && strcasecmp(path + n - 4, ".exe") == 0;
}

// A program of the product is made executable for those who may read it, so that the machine
// can start it (the registered uninstaller among them). On a file system that keeps no mode
// changes (FAT, a mount that refuses them) it keeps the mode it was made with, a program's: a
// run bit that cannot be set there is not a failure.
bool SystemInstaller::onFileInstalled(const char* path, const FileRecord&) {
  if (!isProgram(path)) return true;
  // Through the file itself, reached by one walk: a link put at the name since is not followed.
  FileWay way;
  const Fd fd(way.walk(sysPath(path), FileUse::kWrite, FileWay::kKeepLink) ? way.open(O_RDONLY) : -1);
  struct stat st;
  return fd.get() >= 0 && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
         (setFileMode(fd.get(), (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2)) || modeChangeRefused(errno));
}

int SystemInstaller::isInstalled() {
  HKEY key;
  if (!openProductKey(this, &key)) return 0;
  RegCloseKey(key);
  return 1;
}

int SystemInstaller::registerUninstall() {
  registration_ = Registration();
  std::string program, name, switches;
  if (!uninstallSwitches(&program, &name, &switches) || !validProductKeyName(name.c_str())) return 0;
  // A script without a version or a website still registers the product, with those values
  // empty: the product must stay removable.
  char version[512] = {0}, website[512] = {0};
  if (getVersionString(version, sizeof version) != 0) version[0] = 0;
  if (getWebsite(website, sizeof website) != 0) website[0] = 0;
  std::string quoted = "\"" + program + "\"";
  std::string command = quoted + switches;
  // Cut, the command would lose its closing quote or its product name: refuse instead.
  if (command.size() > 511) return 0;
  HKEY parent, key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      &parent, nullptr) != ERROR_SUCCESS)
    return 0;
  DWORD disposition = 0;
  if (RegCreateKeyExA(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      &disposition) != ERROR_SUCCESS) {
    RegCloseKey(parent);
    return 0;
  }
  const std::pair<const char*, std::string> values[] = {
      {"DisplayIcon", quoted},        {"DisplayName", name},  {"DisplayVersion", version},
      {"HelpLink", website},          {"Publisher", "Tessary Group Ltd"}, {"UninstallString", command}};
  // The key is written whole or not at all: what a key that was there held is read first, to
  // be put back when a value cannot be written (or the installation is taken back).
  Registration& r = registration_;
  r.name = name;
  r.madeKey = disposition == REG_CREATED_NEW_KEY;
  for (int i = 0; i < 6 && !r.madeKey; i++) {
    DWORD size = 0;
    if (RegQueryValueExA(key, values[i].first, nullptr, &r.old[i].type, nullptr, &size) != ERROR_SUCCESS) continue;
    r.old[i].data.resize(size);
    r.old[i].present = RegQueryValueExA(key, values[i].first, nullptr, &r.old[i].type, r.old[i].data.data(), &size) ==
                       ERROR_SUCCESS;
    r.old[i].data.resize(size);
  }
  int written = 0;
  for (; written < 6; written++) {
    const auto& v = values[written];
    if (RegSetValueExA(key, v.first, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.second.c_str()),
                       static_cast<DWORD>(v.second.size() + 1)) != ERROR_SUCCESS)
      break;
  }
  RegCloseKey(key);
  RegCloseKey(parent);
  r.written = written;
  if (written == 6) return 1;
  unregisterUninstall();
  return 0;
}

bool SystemInstaller::unregisterUninstall() {
  const Registration r = registration_;
  registration_ = Registration();
  if (r.written == 0 && !r.madeKey) return true;
  static const char* const kValues[6] = {"DisplayIcon", "DisplayName", "DisplayVersion",
                                         "HelpLink",    "Publisher",   "UninstallString"};
  HKEY parent, key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_ALL_ACCESS, &parent) != ERROR_SUCCESS) return false;
  bool ok = true;
  if (r.madeKey) {
    const LONG rc = RegDeleteKeyA(parent, r.name.c_str());
    ok = rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
  } else if (RegOpenKeyExA(parent, r.name.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    for (int i = 0; i < r.written; i++) {
      const LONG rc = r.old[i].present ? RegSetValueExA(key, kValues[i], 0, r.old[i].type, r.old[i].data.data(),
                                                        static_cast<DWORD>(r.old[i].data.size()))
                                       : RegDeleteValueA(key, kValues[i]);
      ok = ok && (rc == ERROR_SUCCESS || (!r.old[i].present && rc == ERROR_FILE_NOT_FOUND));
    }
    RegCloseKey(key);
  } else {
    ok = false;
  }
  RegCloseKey(parent);
  return ok;
}

bool SystemInstaller::removeRegistration() {
  if (uninstallApp_.empty()) return true;
  if (!validProductKeyName(uninstallApp_.c_str())) return false;
  std::string path = std::string(kUninstallKey) + "\\" + uninstallApp_;
  LONG rc = RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

int SystemInstaller::runPreviousUninstaller(std::string* why) {
  HKEY key;
  std::string line;
  if (!openProductKey(this, &key) || !readUninstallString(key, &line)) return 0;
  if (gui_ == 0) line += " -gui=0";
  std::vector<std::string> argv = splitCommandLine(line);
  if (argv.empty()) return 0;
  // The registered uninstaller runs with this process's rights: only a program that no one
  // else could have put there (FileWay::kOwnFolders) and that no one else may write runs, the
  // file judged (held without being opened to read: running it is the only right it needs).
  const std::string program = sysPath(argv[0].c_str());
  std::string refused;
  const Fd fd(program.empty() ? -1 : openProgramToStart(program, &refused));
  if (fd.get() < 0) {
    if (program.empty()) refused = sysPathRefusal(argv[0].c_str());
    if (why) *why = argv[0] + (refused.empty() ? std::string() : ": " + refused);
    return 0;
  }
  std::string joined;
  for (const std::string& a : argv) joined += (joined.empty() ? "" : " ") + a;
  const std::string named = argv[0];
  argv[0] = program;
  HANDLE start = CreateEventA(nullptr, FALSE, FALSE, "LumoUninstallerStart");
  HANDLE end = CreateEventA(nullptr, FALSE, FALSE, "LumoUninstallerEnd");
  // Events outlive their handles: a signal left by an earlier uninstallation that nobody
  // waited for must not pass for this one.
  if (start) ResetEvent(start);
  if (end) ResetEvent(end);
  // The uninstaller, and the copy of itself it starts, inherit the writing end of a pipe, whose
  // end of input is the end of the last of them: one that ended without saying so (a signal of
  // this process's group ended it before it noted signals) is not waited for.
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC) == 0 && fcntl(ends[1], F_SETFD, 0) != 0) {
    close(ends[0]);
    close(ends[1]);
    ends[0] = ends[1] = -1;
  }
  const Fd running(ends[0]);
  Fd handedOn(ends[1]);
  long pid = sysSpawnProcessAt(fd.get(), argv, -1, joined);
  handedOn.reset();
  if (pid <= 0 && why) *why = named + ": " + errorWords(errno);
  // Whether every process that holds the pipe has ended (never, without a pipe).
  auto allEnded = [&]() {
    struct pollfd p = {running.get(), POLLIN, 0};
    return running.get() >= 0 && poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
  };
  // Waits for an event, in short waits, until it is set (true), the time is up or the processes
  // have ended.
  auto waitFor = [&](HANDLE event, DWORD ms) {
    for (DWORD waited = 0;; waited += 10) {
      if (WaitForSingleObject(event, 0) == WAIT_OBJECT_0) return true;
      if (allEnded()) return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
      if (ms != INFINITE && waited >= ms) return false;
      usleep(10000);
    }
  };
  if (pid > 0) {
    // (LUMO_EVENT_WAIT=unbounded lifts the bounds, as it does those of every wait.)
    const char* setting = getenv("LUMO_EVENT_WAIT");
    const bool unbounded = setting && strcmp(setting, "unbounded") == 0;
    if (start && waitFor(start, unbounded ? INFINITE : 2000) && end) waitFor(end, unbounded ? INFINITE : 120000);
    int status;
    waitpid(static_cast<pid_t>(pid), &status, 0);
  }
  if (start) sysCloseEvent(start);
  if (end) sysCloseEvent(end);
  return pid > 0 ? 1 : 0;
}

// ---------------------------------------------------------------- environment

namespace {

const char kEnvironmentKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// A variable's value of any length and its type; false when missing (or not a text).
bool readVariable(const char* name, std::string* value, DWORD* type) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0, t = 0;
  bool ok = RegQueryValueExA(key, name, nullptr, &t, nullptr, &size) == ERROR_SUCCESS &&
            (t == REG_SZ || t == REG_EXPAND_SZ);
  std::vector<char> data(size + 1, 0);
  if (ok) ok = RegQueryValueExA(key, name, nullptr, &t, reinterpret_cast<BYTE*>(data.data()), &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (!ok) return false;
  data[size] = 0;
  *value = data.data();  // up to the terminating NUL
  *type = t;
  return true;
}

bool writeVariable(const char* name, const std::string& value, DWORD type) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

// The identity of the existing directory a Windows path names, as one walk finds it.
bool directoryAt(const std::string& path, struct stat* st) {
  FileWay way;
  if (!way.walk(sysPath(path.c_str()), FileUse::kRead) || !way.exists() || !S_ISDIR(way.entry().st_mode)) return false;
  *st = way.entry();
  return true;
}

bool sameDirectory(const std::string& a, const struct stat& b) {
  struct stat st;
  return directoryAt(a, &st) && sameFile(st, b);
}

// The identity of the existing directory a text names (enclosing double quotes dropped).
bool directoryIdentity(const char* text, struct stat* st) {
  std::string dir = text ? text : "";
  if (!dir.empty() && dir[0] == '"') dir = dir.size() >= 2 ? dir.substr(1, dir.size() - 2) : std::string();
  return !dir.empty() && directoryAt(dir, st);
}

}  // namespace

bool pathListHasDirectory(const char* text, const char* list) {
  struct stat want;
  if (!directoryIdentity(text, &want)) return false;
  std::string all = list ? list : "";
  size_t p = 0;
  while (p <= all.size()) {
    size_t end = all.find(';', p);
    if (end == std::string::npos) end = all.size();
    std::string entry;
    for (size_t i = p; i < end; i++)
      if (all[i] != '"') entry += all[i];
    if (!entry.empty() && sameDirectory(entry, want)) return true;
    p = end + 1;
  }
  return false;
}

bool SystemInstaller::setEnvironmentVariable(const char* name, const char* text, int mode, std::string* description,
                                             InstallerUI* ui, int isPath, const ChangeRecorder& record) {
  pump(ui);
  std::string old, n = name ? name : "", t = text ? text : "";
  DWORD type = REG_SZ;
  bool present = readVariable(n.c_str(), &old, &type);
  if (!present) type = REG_SZ;
  if (mode == 1) {
    *description = present ? "REPLACE\t" + n + "\t" + old : "CREATE\t" + n;
    if (record && !record(*description)) return false;
    bool ok = writeVariable(n.c_str(), t, type);
    listLine(ui, present ? (ok ? "Replace " : "FAILED to replace ") + n : (ok ? "Create " : "FAILED to create ") + n);
    return ok;
  }
  std::string value, added;
  if (!present) {
    value = added = t;
  } else if (isPath && pathListHasDirectory(t.c_str(), old.c_str())) {
    *description = "NONE";
    return !record || record(*description);
  } else if (mode == 2) {
    added = ";" + t;
    value = old + added;
  } else {
    added = t + ";";
    value = added + old;
  }
  *description = "ADD\t" + n + "\t" + added;
  if (record && !record(*description)) return false;
  bool ok = writeVariable(n.c_str(), value, type);
  listLine(ui, (ok ? "Add to " : "FAILED to add to ") + n);
  return ok;
}

bool SystemInstaller::undoEnvironmentVariable(const char* lineText, InstallerUI* ui) {
  std::string line = lineText ? lineText : "";
  size_t p = skipField(line, 0);
  bool ok = true;
  if (line.compare(0, 7, "REPLACE") == 0 || line.compare(0, 3, "ADD") == 0) {
    bool replace = line[0] == 'R';
    size_t tab = line.find('\t', p);
    std::string name = line.substr(p, tab == std::string::npos ? std::string::npos : tab - p);
    if (name.empty()) return true;
    std::string rest = tab == std::string::npos ? std::string() : line.substr(skipField(line, p));
    std::string now;
    DWORD type = REG_SZ;
    bool present = readVariable(name.c_str(), &now, &type);
    HKEY key;
    if (replace) {
      ok = writeVariable(name.c_str(), rest, present ? type : REG_SZ);
      listLine(ui, (ok ? "Restore " : "FAILED to restore ") + name);
    } else if (!present) {
      // Already gone (an earlier run, or the user): the added text is not there.
      ok = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
      if (ok) RegCloseKey(key);
      listLine(ui, (ok ? "Erase from " : "FAILED to erase from ") + name);
    } else {
      size_t at = rest.empty() ? std::string::npos : now.find(rest);
      if (at != std::string::npos) now.erase(at, rest.size());
      if (now.empty() && at != std::string::npos) {
        // Nothing but the added text: the variable was made by the installation.
        ok = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_READ | KEY_SET_VALUE, &key) == ERROR_SUCCESS;
        if (ok) {
          ok = RegDeleteValueA(key, name.c_str()) == ERROR_SUCCESS;
          RegCloseKey(key);
        }
      } else {
        ok = writeVariable(name.c_str(), now, type);
      }
      listLine(ui, (ok ? "Erase from " : "FAILED to erase from ") + name);
    }
  } else if (line.compare(0, 6, "CREATE") == 0) {
    std::string name = line.substr(p);
    HKEY key;
    ok = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_READ | KEY_SET_VALUE, &key) == ERROR_SUCCESS;
    if (ok) {
      LONG rc = RegDeleteValueA(key, name.c_str());
      ok = rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
      RegCloseKey(key);
    }
    listLine(ui, (ok ? "Remove " : "FAILED to remove ") + name);
  }
  pump(ui);
  return ok;
}
int SystemInstaller::broadcastEnvironment() {
  sysBroadcast("Environment");
  return 0;
}

// ---------------------------------------------------------------- INI files

bool sameDirectoryOnDisk(const char* a, const char* b) {
  struct stat want;
  return b && *b && directoryIdentity(a, &want) && sameDirectory(b, want);
}

namespace {

std::string iniLine(const char* status, const std::string& file, const std::string& section, const std::string& key) {
  return std::string(status) + "[" + section + "]/" + key + " in " + file;
}

// Writes an INI file whole through the system (a new file renamed over the old one).
IniEditor::Writer iniWriter(const std::string& windowsPath) {
  return [windowsPath](const std::string&, const std::string& contents) {
    return sysReplaceFile(windowsPath.c_str(), contents.data(), static_cast<DWORD>(contents.size())) != FALSE;
  };
}

// The fields of an action line's text, split at single TABs (the writer puts exactly one
// between fields, so empty fields keep their place).
std::vector<std::string> tabFields(const std::string& text, size_t maxFields) {
  std::vector<std::string> out;
  size_t p = 0;
  while (out.size() + 1 < maxFields) {
    size_t tab = text.find('\t', p);
    if (tab == std::string::npos) break;
    out.push_back(text.substr(p, tab - p));
    p = tab + 1;
  }
  out.push_back(text.substr(p));
  return out;
}

}  // namespace

bool SystemInstaller::setIniValue(const char* file, const char* section, const char* key, const char* value, int,
                                  std::string* description, InstallerUI* ui, int isPath, const char* beforeKey,
                                  const ChangeRecorder& record) {
  std::string f = file ? file : "", s = section ? section : "", k = key ? key : "", v = value ? value : "";
  std::string host = sysPath(f.c_str());
  const std::string refused = host.empty() ? refusedText(f) : writeRefusal(host);
  if (!refused.empty()) {
    pump(ui);
    listLine(ui, iniLine("FAILED to create ", f, s, k) + refused);
    return false;
  }
  std::vector<std::string> lines;
  std::string why;
  IniEditor::ReadResult read = IniEditor::readLines(host, &lines, &why);
  if (isPath && read == IniEditor::ReadResult::Ok) {
    // A key of the section that already names this directory (by identity on disk).
    for (const std::string& name : IniEditor::keyNames(lines, s)) {
      std::string existing;
      if (IniEditor::findValue(lines, s, name, false, &existing) && sameDirectoryOnDisk(v.c_str(), existing.c_str())) {
        *description = "NONE";
        return !record || record(*description);
      }
    }
  }
  pump(ui);
  std::string old;
  // The key as the editor will find it when setting: a value it reads here is the value the
  // change replaces.
  bool replace = read == IniEditor::ReadResult::Ok && IniEditor::findValue(lines, s, k, false, &old) && !old.empty();
  bool ok = read != IniEditor::ReadResult::Unreadable;
  if (ok) {
    // A file that is not there yet is made with the key, and a section that is not there yet
    // with its header: the line says so, so that the uninstallation can delete the file, or
    // the header, too. Both kinds begin with "CREATE", which is how a reader that does not
    // know them takes them.
    const char* kind = replace                                      ? "REPLACE\t"
                       : read == IniEditor::ReadResult::Missing     ? "CREATEFILE\t"
                       : !IniEditor::hasSection(lines, s)            ? "CREATESECTION\t"
                                                                    : "CREATE\t";
    *description = kind + f + "\t" + s + "\t" + k + "\t" + (replace ? old : v);
    if (record && !record(*description)) return false;
    IniEditor::applyValue(&lines, s, k, v.c_str(), beforeKey ? beforeKey : "");
    ok = iniWriter(f)(host, IniEditor::text(lines));
  }
  listLine(ui, iniLine(replace ? (ok ? "Replace " : "FAILED to replace ") : (ok ? "Create " : "FAILED to create "), f,
                       s, k) +
                   (read == IniEditor::ReadResult::Unreadable && !why.empty() ? ": " + why : std::string()));
  return ok;
}

bool SystemInstaller::undoIniValue(const char* lineText, InstallerUI* ui) {
  std::string line = lineText ? lineText : "";
  bool replace = line.compare(0, 7, "REPLACE") == 0;
  if (!replace && line.compare(0, 6, "CREATE") != 0) return true;
  std::vector<std::string> fields = tabFields(line, 5);
  if (fields.size() < 4 || fields[1].empty() || fields[3].empty()) return true;  // not a line the writer makes
  const std::string &file = fields[1], &section = fields[2], &key = fields[3];
  std::string old = replace && fields.size() > 4 ? fields[4] : std::string();
  if (sysPath(file.c_str()).empty()) {
    pump(ui);
    listLine(ui, iniLine(replace ? "FAILED to restore " : "FAILED to remove ", file, section, key) + refusedText(file));
    return false;
  }
  // The file is read once, and the change is made to what was read: a file found missing is
  // never made by a later look at its name.
  const std::string host = sysPath(file.c_str());
  std::vector<std::string> lines;
  std::string why;
  const IniEditor::ReadResult read = IniEditor::readLines(host, &lines, &why);
  if (replace && read == IniEditor::ReadResult::Missing) {
    // The file went after the installation (with its host, say): no value to put back, and
    // no file is made for it.
    pump(ui);
    listLine(ui, iniLine("Missing ", file, section, key));
    return true;
  }
  // A key of a missing file is gone already.
  bool ok = read != IniEditor::ReadResult::Unreadable;
  if (read == IniEditor::ReadResult::Ok) {
    IniEditor::applyValue(&lines, section, key, replace ? old.c_str() : nullptr, nullptr);
    ok = iniWriter(file)(host, IniEditor::text(lines));
  }
  pump(ui);
  listLine(ui, iniLine(replace ? (ok ? "Restore " : "FAILED to restore ") : (ok ? "Remove " : "FAILED to remove "),
                       file, section, key) +
                   (read == IniEditor::ReadResult::Unreadable && !why.empty() ? ": " + why : std::string()));
  return ok;
}

bool SystemInstaller::removeMadeIniFiles(const std::vector<std::string>& lines, InstallerUI* ui) {
  // Each file by its host path: its name in the log, every section a line named in it,
  // whether the installation made it, and the sections whose headers it added.
  struct File {
    std::string name;
    std::vector<std::string> sections, madeSections;
    bool made = false;
  };
  std::map<std::string, File> files;
  std::vector<std::string> order;
  for (const std::string& line : lines) {
    if (line.compare(0, 7, "REPLACE") != 0 && line.compare(0, 6, "CREATE") != 0) continue;
    std::vector<std::string> fields = tabFields(line, 5);
    if (fields.size() < 4 || fields[1].empty() || fields[3].empty()) continue;
    const std::string host = sysPath(fields[1].c_str());
    if (host.empty()) continue;  // refused, and reported so by its undo
    File& file = files[host];
    if (file.name.empty()) order.push_back(host);
    file.name = fields[1];
    file.sections.push_back(fields[2]);
    file.made = file.made || fields[0] == "CREATEFILE";
    if (fields[0] == "CREATEFILE" || fields[0] == "CREATESECTION") file.madeSections.push_back(fields[2]);
  }
  bool ok = true;
  for (const std::string& host : order) {
    const File& file = files[host];
    std::vector<std::string> content;
    if (IniEditor::readLines(host, &content) != IniEditor::ReadResult::Ok) continue;
    // A file that existed before stays, even an empty one; one the user has written into
    // since stays too.
    if (file.made && IniEditor::holdsOnlyHeaders(content, file.sections)) {
      pump(ui);
      const bool deleted = sysDeleteFile(file.name.c_str()) != FALSE;
      listLine(ui, (deleted ? "Delete " : "FAILED to delete ") + file.name);
      ok = ok && deleted;
      continue;
    }
    // A header the installation added goes when nothing is left in its section.
    std::vector<std::string> removed;
    for (const std::string& section : file.madeSections)
      if (IniEditor::removeEmptySection(&content, section)) removed.push_back(section);
    if (removed.empty()) continue;
    pump(ui);
    const bool written = iniWriter(file.name)(host, IniEditor::text(content));
    for (const std::string& section : removed)
      listLine(ui, (written ? "Remove [" : "FAILED to remove [") + section + "] in " + file.name);
    ok = ok && written;
  }
  return ok;
}

// ---------------------------------------------------------------- shortcuts

bool SystemInstaller::createShortcut(int kind, const char* path, const char* target, const char* description,
                                     const char* arguments, const char* workingDirectory, std::string* change,
                                     InstallerUI* ui) {
  std::string p = path ? path : "";
  bool ok = false;
  if (kind == 1 || kind == 3) {
    ShellLink link;
    link.description = description ? description : "";
    if (kind == 1) {
      link.target = target ? target : "";
      link.hasArguments = arguments != nullptr;
      link.arguments = arguments ? arguments : "";
      link.workingDirectory = workingDirectory ? workingDirectory : "";
      ok = true;
    } else {
      std::string name;
      ok = uninstallSwitches(&link.target, &name, &link.arguments);
      link.hasArguments = true;
      // Cut, the arguments would lose a quote or the product's name: refused instead.
      ok = ok && link.arguments.size() <= 511 && link.target.size() + 2 <= 511;
    }
    ok = ok && sysSaveShellLink(p.c_str(), link);
  } else if (kind == 2) {
    ok = sysSaveInternetShortcut(p.c_str(), target);
  }
  if (ok) *change = "CREATE\t" + p;
  pump(ui);
  listLine(ui, std::string(ok ? "Create " : "FAILED to create ") + " shortcut " + p);
  return ok;
}

bool SystemInstaller::removeShortcut(const char* lineText, InstallerUI* ui) {
  std::string line = lineText ? lineText : "";
  if (line.compare(0, 6, "CREATE") != 0) return true;
  std::string path = line.substr(skipField(line, 0));
  if (path.empty()) return true;
  std::string host = sysPath(path.c_str());
  if (host.empty()) {
    pump(ui);
    listLine(ui, "FAILED to remove  shortcut " + path + refusedText(path));
    return false;
  }
  // One walk: what it finds there is what goes.
  FileWay way;
  bool ok, missing = goneFromDisk(host, &way);
  // Already gone (an earlier run, or the user): nothing to take back.
  if (missing) ok = true;
  else ok = way.ok() && !S_ISDIR(way.entry().st_mode) && removeWay(way);
  pump(ui);
  listLine(ui, std::string(missing ? "Missing " : ok ? "Remove " : "FAILED to remove ") + " shortcut " + path);
  return ok;
}

// ---------------------------------------------------------------- help

int SystemInstaller::showHelp() {
  char url[512] = {0};
  // A cut address would open another page: a longer one opens nothing.
  if (getInstallHelpURL(url, sizeof url) != 0 || !url[0] || strlen(url) > 255) return 0;
  auto readDefault = [this](const std::string& keyPath, std::string* out) {
    uint8_t data[261] = {0};
    uint32_t size = 260;
    if (queryRegistryValue("HKEY_CLASSES_ROOT", keyPath.c_str(), "", data, &size) != 0) return false;
    data[size] = 0;
    *out = reinterpret_cast<const char*>(data);
    return !out->empty();
  };
  std::string fileClass, command;
  if (!readDefault(".htm", &fileClass) || !readDefault(fileClass + "\\shell\\open\\command", &command)) return 0;
  // The template is split into the program and its arguments before the address goes in,
  // so that the address stays one argument whatever it holds.
  std::vector<std::string> argv = splitCommandLine(command);
  if (argv.empty()) return 0;
  bool placed = false;
  for (size_t i = 1; i < argv.size(); i++) {
    std::string a;
    for (char c : argv[i])
      if (c != '"') a += c;
    size_t at = placed ? std::string::npos : a.find("%1");
    if (at != std::string::npos) {
      a.replace(at, 2, url);
      placed = true;
    }
    argv[i] = a;
  }
  if (!placed) argv.push_back(url);
  sysShellOpenWith(argv);
  return 0;
}

int SystemInstaller::runProgram(const char* path, int isDocument, const std::vector<std::string>* arguments) {
  if (isDocument) return sysShellOpen(path, nullptr) ? 1 : 0;
  std::vector<std::string> argv = {path ? path : ""};
  if (arguments) argv.insert(argv.end(), arguments->begin(), arguments->end());
  sysSpawnProcess(argv, "");
  return 0;
}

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

std::string SystemInstaller::pathRefusal(const char* path) { return sysPathRefusal(path); }
