#include "platform/winsys/winsys.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/file_moves.h"
#include "base/file_replace.h"

namespace {

// ---------------------------------------------------------------- faults
#ifdef LUMO_FAULT_INJECTION
struct PendingFault {
  int countdown = 0;  // 0: none
  DWORD error = 0;
  bool kill = false;  // the call ends the process instead
};
std::mutex faultMutex;
PendingFault faults[static_cast<int>(SysFault::Count)];
#endif

// True (with the error set) when the fault of this kind fires now.
bool faultFires(SysFault kind) {
#ifdef LUMO_FAULT_INJECTION
  std::lock_guard<std::mutex> lock(faultMutex);
  PendingFault& f = faults[static_cast<int>(kind)];
  if (f.countdown > 0 && --f.countdown == 0) {
    if (f.kill) raise(SIGKILL);
    SetLastError(f.error);
    return true;
  }
#else
  (void)kind;
#endif
  return false;
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL failErrno() { return fail(lumoErrnoToWin32(errno)); }

// A folder made where it is missing, with the folders above it (0777 less the creation mask), each
// made in the folder the walk reached (mkdirat) and walked on from there. True when a folder
// stands there.
bool mkdirs(const std::string& path, mode_t mode) {
  FileWay way;
  if (!way.walk(path, FileUse::kWrite, FileWay::kMakeFolders)) return false;
  if (way.exists()) return S_ISDIR(way.entry().st_mode);
  return way.makeFolder(mode) == 0 || errno == EEXIST;
}

// The sandbox's root made when it is missing, with the folders above it (a default root
// owner-only, lumoWin32MakeRoot); false, with *refused saying why, when it may not be used.
bool makeRoot(std::string* refused) { return lumoWin32MakeRoot(refused); }

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// ---------------------------------------------------------------- registry store
// One file per root key, <root>/registry/<ROOT>.reg, rewritten whole on each change through
// a temporary file and a rename, under an exclusive lock on the registry folder; readers take the
// lock shared. Lines: "K <hex path>" starts a key, "V <hex name> <type> <hex data>" a value
// of the key above it.
const char* const kRootNames[4] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                   "HKEY_USERS"};
const char* const kRootShort[4] = {"HKCR", "HKCU", "HKLM", "HKU"};

struct RegValue {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};
struct RegKeyData {
  std::string path;  // as created
  std::map<std::string, RegValue> values;  // by lower-case name
};
typedef std::map<std::string, RegKeyData> Hive;  // by lower-case path

int rootIndex(HKEY root) {
  uintptr_t v = reinterpret_cast<uintptr_t>(root);
  if (v >= 0x80000000u && v <= 0x80000003u) return static_cast<int>(v - 0x80000000u);
  return -1;
}

// An open key: its root and path. Predefined roots are not allocated.
struct OpenKey {
  int root;
  std::string path;
};

std::string hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2 + 1);
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "-" : out;
}

bool unhex(const std::string& h, std::string* out) {
  out->clear();
  if (h == "-") return true;
  if (h.size() % 2) return false;
  for (size_t i = 0; i < h.size(); i += 2) {
    int v = 0;
    for (int k = 0; k < 2; k++) {
      char c = h[i + k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    *out += static_cast<char>(v);
  }
  return true;
}

std::string registryDir() { return sysRoot() + "/registry"; }

// Why the last read or change of a hive on this thread failed ("" when it did not).
thread_local std::string hiveProblem;

// How long a change waits for the registry's lock while another process holds it (any user
// who may open the registry folder can lock it), before it is refused.
constexpr DWORD kRegistryLockWait = 30000;  // milliseconds
#ifdef LUMO_FAULT_INJECTION
std::atomic<DWORD> registryLockWait{kRegistryLockWait};
#endif

std::chrono::milliseconds lockWait() {
#ifdef LUMO_FAULT_INJECTION
  return std::chrono::milliseconds(registryLockWait.load());
#else
  return std::chrono::milliseconds(kRegistryLockWait);
#endif
}

// Holds a lock on the registry folder for the lifetime of the object: exclusive for a change,
// shared for a read. ok() only once the lock is held: a change makes none without it (a sandbox
// that may not be used, a folder that cannot be opened, a lock refused, as on a network file
// system without its lock service, or one that another process holds longer than a change
// waits for it), with hiveProblem saying why. A read never waits, and goes on without the lock,
// since a hive is only ever replaced whole; a read of a registry that does not exist yet creates
// nothing. Where flock is emulated by byte-range locks (NFS), an exclusive lock needs a file open
// for writing, which a folder never is: there every change locks the folder's file "lock"
// instead.
class HiveLock {
 public:
  HiveLock(int root, bool exclusive) {
    (void)root;
    std::string dir = registryDir();
    std::string refused;
    if (exclusive ? !makeRoot(&refused) : !(refused = lumoWin32RootRefusal()).empty()) {
      if (exclusive) hiveProblem = refused;  // a read says so as it reads nothing (loadHive)
      return;
    }
    if (exclusive) mkdirs(dir, 0700);
    // Reached from the sandbox's own descriptor, as every file of it.
    FileWay way;
    fd_ = way.walk(dir, exclusive ? FileUse::kWrite : FileUse::kRead) ? way.openFolder() : -1;
    if (fd_ < 0) {
      if (exclusive)
        hiveProblem = "the registry folder " + dir + " cannot be opened: " + (way.ok() ? strerror(errno) : way.why());
      return;
    }
    const auto until = std::chrono::steady_clock::now() + lockWait();
    int held = -1, err = 0;
    for (;;) {
      held = lockFolder(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB, "lock");
      err = errno;
      if (held >= 0 || err != EWOULDBLOCK || !exclusive || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (held != fd_) close(fd_);
    fd_ = held;
    if (fd_ < 0 && exclusive)
      hiveProblem = err == EWOULDBLOCK ? "the registry is locked by another process (its folder " + dir + ")"
                                       : "the registry folder " + dir + " cannot be locked: " + strerror(err);
  }
  ~HiveLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::string hiveFile(int root) { return registryDir() + "/" + kRootShort[root] + ".reg"; }

// Reads a hive file whole. A missing file is an empty hive; a file that cannot be read, is not
// a regular file (a FIFO would never end the read) or holds anything but the lines saveHive
// writes is an error, so that no change is ever made to (and saved over) part of a registry.
// ERROR_SUCCESS, or the error with hiveProblem saying why.
LONG loadHive(int root, Hive* hive) {
  hive->clear();
  hiveProblem.clear();
  const std::string file = hiveFile(root);
  auto failure = [&](LONG code, const std::string& why) {
    hive->clear();
    hiveProblem = "the registry file " + file + " " + why;
    return code;
  };
  // Nothing is read from a sandbox that may not be used (another user's, say).
  hiveProblem = lumoWin32RootRefusal();
  if (!hiveProblem.empty()) return ERROR_ACCESS_DENIED;
  // Walked once from the sandbox's descriptor and opened there, a regular file only, never
  // waiting (a FIFO would never end the read).
  FileWay way;
  const int fd = way.walk(file, FileUse::kRead) ? way.openToRead() : -1;
  if (fd < 0) {
    const FileProblem p = way.problem();
    // No hive yet (nor a registry folder): an empty one.
    if (p == kFileMissing || p == kFileFolderMissing) return ERROR_SUCCESS;
    if (p == kFileIsFolder || p == kFileIsFifo || p == kFileIsDevice || p == kFileIsSocket || p == kFileNotRegular)
      return failure(ERROR_REGISTRY_IO_FAILED, "is not a regular file");
    return failure(p == kFileSystemError ? static_cast<LONG>(lumoErrnoToWin32(way.error())) : ERROR_ACCESS_DENIED,
                   "cannot be read: " + way.why());
  }
  std::string text;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      return failure(static_cast<LONG>(lumoErrnoToWin32(err)), std::string("cannot be read: ") + strerror(err));
    }
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);

  RegKeyData* current = nullptr;
  size_t lineNo = 0;
  for (size_t at = 0; at < text.size();) {
    ++lineNo;
    const size_t end = text.find('\n', at);
    if (end == std::string::npos)
      return failure(ERROR_REGISTRY_CORRUPT, "is damaged: line " + std::to_string(lineNo) + " is cut short");
    const std::string l = text.substr(at, end - at);
    at = end + 1;
    auto damaged = [&]() {
      return failure(ERROR_REGISTRY_CORRUPT, "is damaged: line " + std::to_string(lineNo) + " is not a key or value line");
    };
    if (l.size() > 2 && l[0] == 'K' && l[1] == ' ') {
      std::string path;
      if (!unhex(l.substr(2), &path)) return damaged();
      RegKeyData& k = (*hive)[lower(path)];
      k.path = path;
      current = &k;
    } else if (l.size() > 2 && l[0] == 'V' && l[1] == ' ' && current) {
      const size_t a = l.find(' ', 2), b = a == std::string::npos ? a : l.find(' ', a + 1);
      if (b == std::string::npos) return damaged();
      RegValue v;
      const std::string type = l.substr(a + 1, b - a - 1);
      if (type.empty() || type.size() > 10 || type.find_first_not_of("0123456789") != std::string::npos ||
          strtoull(type.c_str(), nullptr, 10) > 0xFFFFFFFFull)
        return damaged();
      if (!unhex(l.substr(2, a - 2), &v.name) || !unhex(l.substr(b + 1), &v.data)) return damaged();
      v.type = static_cast<DWORD>(strtoul(type.c_str(), nullptr, 10));
      current->values[lower(v.name)] = v;
    } else {
      return damaged();
    }
  }
  return ERROR_SUCCESS;
}

// Removes the temporary files of hives ("<ROOT>.reg.~<process>-<n>") that runs which no longer
// go on left in the registry folder (killed while they saved). Call under the exclusive lock.
void removeLeftTemporaryFiles() {
  std::vector<std::string> hives;
  for (const char* root : kRootShort) hives.push_back(registryDir() + "/" + root + ".reg");
  removeFilesLeftBeside(hives);
}

// Writes the hive to a temporary file and renames it over the old one (FileReplacer: a link at
// the hive is written through, its mode and owner kept). Call under the exclusive lock.
LONG saveHive(int root, const Hive& hive) {
  if (faultFires(SysFault::RegistryWrite)) return static_cast<LONG>(GetLastError());
  removeLeftTemporaryFiles();
  std::string path = hiveFile(root);
  // An empty root leaves no file, so that a registry emptied again looks as it did before; a
  // link there stays and the file it names is emptied.
  if (hive.empty()) {
    FileWay way;
    if (!way.walk(path, FileUse::kWrite, FileWay::kKeepLink)) {
      hiveProblem = "the registry file " + path + " cannot be written: " + way.why();
      return fileProblemCode(way);
    }
    if (!way.exists()) return ERROR_SUCCESS;
    if (!S_ISLNK(way.entry().st_mode)) {
      if (way.remove() != 0 && errno != ENOENT) return static_cast<LONG>(lumoErrnoToWin32(errno));
      return ERROR_SUCCESS;
    }
  }
  std::string text;
  for (const auto& k : hive) {
    text += "K " + hex(k.second.path) + "\n";
    for (const auto& v : k.second.values)
      text += "V " + hex(v.second.name) + " " + std::to_string(v.second.type) + " " + hex(v.second.data) + "\n";
  }
  FileReplacer file;
  int rc = file.begin(path.c_str());
  if (rc == 0) rc = file.write(text.data(), text.size());
  if (rc == 0 && !FlushFileBuffers(file.stream().handle())) rc = static_cast<int>(GetLastError());
  if (rc == 0) rc = file.commit();
  if (rc != 0) hiveProblem = "the registry file " + path + " cannot be written: " + file.why(rc);
  return rc;
}

// Normalises a key path: '\' separators, no empty segments.
std::string cleanPath(const char* p) {
  std::string out;
  std::string s = p ? p : "";
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find('\\', i);
    if (j == std::string::npos) j = s.size();
    if (j > i) {
      if (!out.empty()) out += '\\';
      out += s.substr(i, j - i);
    }
    i = j + 1;
  }
  return out;
}

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "\\" + b;
}

// Resolves a key handle (root or open key) and a sub path; false for a bad handle.
bool resolve(HKEY key, const char* sub, int* root, std::string* path) {
  int r = rootIndex(key);
  if (r >= 0) {
    *root = r;
    *path = cleanPath(sub);
    return true;
  }
  if (!key) return false;
  const OpenKey* k = reinterpret_cast<const OpenKey*>(key);
  *root = k->root;
  *path = joinPath(k->path, cleanPath(sub));
  return true;
}

HKEY newKey(int root, const std::string& path) {
  return reinterpret_cast<HKEY>(new OpenKey{root, path});
}

// ---------------------------------------------------------------- events
struct Event {
  std::string file;  // <root>/events/<name>
  bool manualReset;
};
const uint32_t kEventMagic = 0x45564e54;
struct EventHandle {
  uint32_t magic = kEventMagic;
  Event ev;
};

std::string eventFile(const char* name) {
  std::string n = name ? name : "";
  for (char& c : n)
    if (c == '/' || c == '\\') c = '_';
  return sysRoot() + "/events/" + n;
}

// Makes an event's state file (signalled) as the events folder's own regular file: never through
// a link, and never waiting (a FIFO there would hold the run until someone read it). True when
// the file is there.
bool signalFile(const std::string& file) {
  FileWay way;
  if (!way.walk(file, FileUse::kWrite, FileWay::kKeepLink)) return false;
  const int fd = way.open(O_CREAT | O_WRONLY, 0600);
  if (fd < 0) return false;
  struct stat st;
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!regular) errno = EACCES;
  return regular;
}

// Does a file of the sandbox stand at the name (links not followed)?
bool sandboxEntryExists(const std::string& file) {
  FileWay way;
  return way.walk(file, FileUse::kRead, FileWay::kKeepLink) && way.exists();
}

// Removes a file of the sandbox (a link at the name itself): 0, or -1 with errno.
int removeSandboxFile(const std::string& file) {
  FileWay way;
  if (!way.walk(file, FileUse::kWrite, FileWay::kKeepLink)) return -1;
  return way.remove();
}

EventHandle* asEvent(HANDLE h) {
  EventHandle* e = reinterpret_cast<EventHandle*>(h);
  if (!e || h == INVALID_HANDLE_VALUE || e->magic != kEventMagic) return nullptr;
  return e;
}

std::mutex journalMutex;

}  // namespace

// ---------------------------------------------------------------- sandbox and files
std::string sysRoot() { return lumoWin32Root(); }

std::string sysRootRefusal() { return lumoWin32RootRefusal(); }

std::string sysPath(const char* windowsPath) { return lumoWin32Path(windowsPath); }

std::string sysPathRefusal(const char* windowsPath) { return lumoWin32PathRefusal(windowsPath); }

bool sysWindowsPath(const std::string& host, std::string* windowsPath) {
  // Both sides as the kernel knows the folders the walks reached.
  FileWay rootWay, hostWay;
  if (!rootWay.walk(sysRoot() + "/.", FileUse::kRead) || !hostWay.walk(host, FileUse::kRead) || !hostWay.exists())
    return false;
  const std::string rootReal = rootWay.realPath(), hostReal = hostWay.realPath();
  const char* root = rootReal.c_str();
  const char* path = hostReal.c_str();
  const size_t n = strlen(root);
  // <root>/<letter>, then the end or a separator.
  if (strncmp(path, root, n) != 0 || path[n] != '/' || !islower(static_cast<unsigned char>(path[n + 1])) ||
      (path[n + 2] != 0 && path[n + 2] != '/'))
    return false;
  std::string out(1, static_cast<char>(toupper(static_cast<unsigned char>(path[n + 1]))));
  out += ":\\";
  for (const char* p = path + n + 2 + (path[n + 2] ? 1 : 0); *p; p++) out += *p == '/' ? '\\' : *p;
  *windowsPath = out;
  return true;
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  static const char kTemp[] = "C:\\Temp\\";
  std::string refused;
  if (!makeRoot(&refused)) return fail(ERROR_ACCESS_DENIED), 0;
  std::string host = sysPath("C:\\Temp");
  // Made private when it is there already, through the folder itself, reached from the sandbox's
  // descriptor by a walk that may not lead out of it.
  FileWay way;
  const int fd = mkdirs(host, 0700) && way.walk(host, FileUse::kWrite) ? way.openFolder() : -1;
  if (fd < 0) return failErrno(), 0;
  const bool made = fchmod(fd, 0700) == 0;
  const int err = errno;
  close(fd);
  if (!made) return fail(lumoErrnoToWin32(err)), 0;
  DWORD len = sizeof(kTemp) - 1;
  if (!buffer || size <= len) return len + 1;  // as Windows: the size needed
  memcpy(buffer, kTemp, len + 1);
  return len;
}

UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR buffer) {
  if (!path || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string dir = path;
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  std::string pre = std::string(prefix ? prefix : "").substr(0, 3);
  for (UINT n = unique ? unique : 1;; n++) {
    char name[32];
    snprintf(name, sizeof name, "%X.TMP", n);
    std::string full = dir + pre + name;
    if (full.size() >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    if (unique) {
      memcpy(buffer, full.c_str(), full.size() + 1);
      return n;
    }
    FileWay way;
    int fd = way.walk(sysPath(full.c_str()), FileUse::kWrite, FileWay::kKeepLink)
                 ? way.open(O_WRONLY | O_CREAT | O_EXCL, 0600)
                 : -1;
    if (fd >= 0) {
      close(fd);
      memcpy(buffer, full.c_str(), full.size() + 1);
      return n;
    }
    if (errno != EEXIST || n == 0xFFFFu) {
      SetLastError(lumoErrnoToWin32(errno));
      return 0;
    }
  }
}

BOOL CreateDirectoryA(LPCSTR path, LPVOID) {
  std::string refused;
  if (!makeRoot(&refused)) return fail(ERROR_ACCESS_DENIED);
  std::string host = sysPath(path);
  if (host.size() > 2 && path && path[1] == ':') mkdirs(lumoWin32Path(std::string(path, 2).c_str()), 0777);
  FileWay way;
  if (!way.walk(host, FileUse::kWrite, FileWay::kKeepLink)) return fail(static_cast<DWORD>(fileProblemCode(way)));
  if (way.makeFolder(0777) != 0) return errno == EEXIST ? fail(ERROR_ALREADY_EXISTS) : failErrno();
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR path) {
  if (faultFires(SysFault::RemoveFolder)) return FALSE;
  FileWay way;
  if (!way.walk(sysPath(path), FileUse::kWrite, FileWay::kKeepLink)) return fail(static_cast<DWORD>(fileProblemCode(way)));
  if (way.remove(true) != 0) return errno == ENOTEMPTY || errno == EEXIST ? fail(ERROR_DIR_NOT_EMPTY) : failErrno();
  return TRUE;
}

BOOL sysDeleteFile(LPCSTR path) {
  if (faultFires(SysFault::Delete)) return FALSE;
  FileWay way;
  if (!way.walk(sysPath(path), FileUse::kWrite, FileWay::kKeepLink)) return fail(static_cast<DWORD>(fileProblemCode(way)));
  if (way.exists() && S_ISDIR(way.entry().st_mode)) return fail(ERROR_ACCESS_DENIED);
  if (way.remove() != 0) return failErrno();
  return TRUE;
}

BOOL sysDeleteHostFile(const std::string& host) {
  if (faultFires(SysFault::Delete)) return errno = EIO, FALSE;
  if (host.empty()) return errno = EACCES, fail(ERROR_ACCESS_DENIED);
  FileWay way;
  if (!way.walk(host, FileUse::kWrite, FileWay::kKeepLink)) return errno = way.error(), fail(static_cast<DWORD>(fileProblemCode(way)));
  if (way.remove() != 0) return failErrno();
  return TRUE;
}

BOOL sysRemoveHostFolder(const std::string& host) {
  if (faultFires(SysFault::RemoveFolder)) return errno = EIO, FALSE;
  if (host.empty()) return errno = EACCES, fail(ERROR_ACCESS_DENIED);
  FileWay way;
  if (!way.walk(host, FileUse::kWrite, FileWay::kKeepLink)) return errno = way.error(), fail(static_cast<DWORD>(fileProblemCode(way)));
  if (way.remove(true) != 0) return failErrno();
  return TRUE;
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  if (faultFires(SysFault::Rename)) return FALSE;
  std::string a = sysPath(from), b = sysPath(to);
  if (flags & MOVEFILE_REPLACE_EXISTING) {
    FileWay wa, wb;
    if (!wa.walk(a, FileUse::kWrite, FileWay::kKeepLink)) return fail(static_cast<DWORD>(fileProblemCode(wa)));
    if (!wb.walk(b, FileUse::kWrite, FileWay::kKeepLink)) return fail(static_cast<DWORD>(fileProblemCode(wb)));
    if (renameWay(wa, wb) != 0) return failErrno();
    return TRUE;
  }
  // The move itself refuses a name that is taken: a look at the name before it would miss a
  // file put there in between, which the move would then replace.
  if (moveToFreeName(a.c_str(), b.c_str()) != 0) return errno == EEXIST ? fail(ERROR_ALREADY_EXISTS) : failErrno();
  return TRUE;
}

BOOL sysMoveHostFileToFreeName(const std::string& from, const std::string& to) {
  if (faultFires(SysFault::Rename)) return errno = EIO, FALSE;
  if (from.empty() || to.empty()) return errno = EACCES, fail(ERROR_ACCESS_DENIED);
  if (moveToFreeName(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? fail(ERROR_ALREADY_EXISTS) : failErrno();
  return TRUE;
}

BOOL sysRenameHostFile(const std::string& from, const std::string& to) {
  if (faultFires(SysFault::Rename)) return FALSE;
  if (from.empty() || to.empty()) return fail(ERROR_ACCESS_DENIED);
  FileWay a, b;
  if (!a.walk(from, FileUse::kWrite, FileWay::kKeepLink)) return errno = a.error(), fail(static_cast<DWORD>(fileProblemCode(a)));
  if (!b.walk(to, FileUse::kWrite, FileWay::kKeepLink)) return errno = b.error(), fail(static_cast<DWORD>(fileProblemCode(b)));
  if (renameWay(a, b) != 0) return failErrno();
  return TRUE;
}

BOOL sysRenameAt(int folder, const std::string& from, const std::string& to) {
  if (faultFires(SysFault::Rename)) return FALSE;
  if (renameat(folder, from.c_str(), folder, to.c_str()) != 0) return failErrno();
  return TRUE;
}

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
  std::string a = sysPath(from), b = sysPath(to);
  // Each name walked once; the copy read from a regular file only, never waiting.
  FileWay source, copy;
  int in = source.walk(a, FileUse::kRead) ? source.openToRead() : -1;
  if (in < 0) {
    if (source.problem() != kFileSystemError) return fail(ERROR_ACCESS_DENIED);
    return fail(source.error() == ENOENT ? ERROR_FILE_NOT_FOUND : lumoErrnoToWin32(source.error()));
  }
  if (!copy.walk(b, FileUse::kWrite, failIfExists ? unsigned(FileWay::kKeepLink) : 0u)) {
    close(in);
    return fail(static_cast<DWORD>(fileProblemCode(copy)));
  }
  int out = copy.open(O_WRONLY | O_CREAT | O_TRUNC | (failIfExists ? O_EXCL : 0), 0666);
  if (out < 0) {
    int e = errno;
    close(in);
    return e == EEXIST ? fail(ERROR_FILE_EXISTS) : fail(lumoErrnoToWin32(e));
  }
  char buf[65536];
  ssize_t n;
  BOOL ok = TRUE;
  while ((n = read(in, buf, sizeof buf)) > 0) {
    if (faultFires(SysFault::Write)) {
      ok = FALSE;
      break;
    }
    if (write(out, buf, static_cast<size_t>(n)) != n) {
      ok = failErrno();
      break;
    }
  }
  if (n < 0) ok = failErrno();
  DWORD err = GetLastError();
  close(in);
  if (close(out) != 0 && ok) ok = failErrno(), err = GetLastError();
  if (!ok) {
    copy.remove();
    SetLastError(err);
  }
  return ok;
}

BOOL sysReplaceFile(LPCSTR path, const void* data, DWORD size) {
  std::string target = lumoWin32PathForWriting(path);
  if (target.empty()) return fail(ERROR_ACCESS_DENIED);  // no folder to write beside
  // Walked once, for writing (another user's link on the way, or file at the name, in a folder
  // open to all is not taken); a link at the end is written through to the file it names.
  FileWay way;
  if (!way.walk(target, FileUse::kWrite)) return fail(static_cast<DWORD>(fileProblemCode(way)));
  const bool existed = way.exists();
  const struct stat st = way.entry();
  if (existed && !S_ISREG(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
  // Named after the target, the process and a random number, as every file written beside its
  // target: what a killed process left there is known by its name.
  FileBeside beside;
  int fd = beside.create(way);
  if (fd < 0) return failErrno();
  BOOL ok = TRUE;
  const char* p = static_cast<const char*>(data);
  for (DWORD left = size; ok && left > 0;) {
    if (faultFires(SysFault::Write)) {
      ok = FALSE;
      break;
    }
    ssize_t n = write(fd, p, left);
    if (n <= 0) {
      ok = failErrno();
      break;
    }
    p += n;
    left -= static_cast<DWORD>(n);
  }
  if (ok && fsync(fd) != 0) ok = failErrno();
  if (close(fd) != 0 && ok) ok = failErrno();
  if (ok) {
    // The mode and the rename with their faults; a step that failed of itself set the error.
    bool said = false;
    FileFinish how;
    how.before = existed ? &st : nullptr;
    how.newMode = 0644;
    how.setMode = [&](int file, unsigned mode) { return sysSetFileMode(file, mode) || (said = true, false); };
    how.rename = [&](int folder, const std::string& from, const std::string& to) {
      if (faultFires(SysFault::Rename)) return said = true, false;
      return renameat(folder, from.c_str(), folder, to.c_str()) == 0;
    };
    if (!beside.finish(how)) ok = said ? FALSE : failErrno();
  }
  if (!ok) {
    DWORD err = GetLastError();
    beside.remove();
    SetLastError(err);
  }
  return ok;
}

namespace {

bool hasScheme(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon < 2) return false;  // "C:" is a drive
  for (size_t i = 0; i < colon; i++) {
    char c = url[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' ||
                                                                           c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

BOOL sysSaveShellLink(LPCSTR path, const ShellLink& link) {
  for (const std::string* f : {&link.target, &link.arguments, &link.workingDirectory, &link.description})
    if (f->find_first_of("\r\n") != std::string::npos) return fail(ERROR_INVALID_PARAMETER);
  std::string text = "[LumoShellLink]\r\nTarget=" + link.target + "\r\n";
  if (link.hasArguments) text += "Arguments=" + link.arguments + "\r\n";
  if (!link.workingDirectory.empty()) text += "WorkingDirectory=" + link.workingDirectory + "\r\n";
  text += "Description=" + link.description + "\r\n";
  return sysReplaceFile(path, text.data(), static_cast<DWORD>(text.size()));
}

BOOL sysSaveInternetShortcut(LPCSTR path, LPCSTR url) {
  std::string address = url ? url : "";
  if (address.empty() || address.find_first_of("\r\n") != std::string::npos) return fail(ERROR_INVALID_PARAMETER);
  if (!hasScheme(address)) {
    if (address.size() >= 2 && address[1] == ':') {
      std::string file = "file:///";
      for (char c : address) file += c == '\\' ? '/' : c;
      address = file;
    } else if (strncasecmp(address.c_str(), "ftp.", 4) == 0) {
      address = "ftp://" + address;
    } else {
      address = "http://" + address;
    }
  }
  std::string text = "[InternetShortcut]\r\nURL=" + address + "\r\n";
  return sysReplaceFile(path, text.data(), static_cast<DWORD>(text.size()));
}

BOOL sysLoadShellLink(LPCSTR path, ShellLink* link) {
  std::string text;
  if (!readWholeFile(sysPath(path), &text)) return failErrno();
  if (text.compare(0, 17, "[LumoShellLink]\r\n") != 0) return fail(ERROR_INVALID_PARAMETER);
  *link = ShellLink();
  size_t p = 17;
  while (p < text.size()) {
    size_t end = text.find("\r\n", p);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(p, end - p);
    p = end + 2;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "Target") link->target = value;
    else if (key == "Arguments") link->arguments = value, link->hasArguments = true;
    else if (key == "WorkingDirectory") link->workingDirectory = value;
    else if (key == "Description") link->description = value;
  }
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR path) {
  FileWay way;
  if (!way.walk(sysPath(path), FileUse::kRead) || !way.exists()) {
    SetLastError(way.ok() ? ERROR_FILE_NOT_FOUND : static_cast<DWORD>(fileProblemCode(way)));
    return INVALID_FILE_ATTRIBUTES;
  }
  const struct stat st = way.entry();
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return (st.st_mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

HANDLE sysCreateFile(LPCSTR path, DWORD access, DWORD share, DWORD creation) {
  std::string host = (access & GENERIC_WRITE) ? lumoWin32PathForWriting(path) : sysPath(path);
  return CreateFileA(host.c_str(), access, share, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
}

BOOL sysWriteFile(HANDLE file, LPCVOID buf, DWORD n, LPDWORD done) {
  if (faultFires(SysFault::Write)) {
    if (done) *done = 0;
    return FALSE;
  }
  return WriteFile(file, buf, n, done, nullptr);
}

// ---------------------------------------------------------------- registry
HKEY sysRootKey(const char* name) {
  if (!name) return nullptr;
  for (int i = 0; i < 4; i++)
    if (strcasecmp(name, kRootNames[i]) == 0 || strcasecmp(name, kRootShort[i]) == 0)
      return reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u + i));
  return nullptr;
}

LONG RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  int r;
  std::string path;
  if (!resolve(root, subKey, &r, &path)) return ERROR_INVALID_HANDLE;
  if (!path.empty()) {
    HiveLock lock(r, false);
    Hive hive;
    if (LONG rc = loadHive(r, &hive)) return rc;
    auto it = hive.find(lower(path));
    if (it == hive.end()) return ERROR_FILE_NOT_FOUND;
    path = it->second.path;
  }
  *result = newKey(r, path);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY root, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, LPVOID, PHKEY result,
                     LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  int r;
  std::string path;
  if (!resolve(root, subKey, &r, &path)) return ERROR_INVALID_HANDLE;
  if (path.empty()) {
    *result = newKey(r, path);
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  HiveLock lock(r, true);
  if (!lock.ok()) return ERROR_ACCESS_DENIED;
  Hive hive;
  if (LONG rc = loadHive(r, &hive)) return rc;
  auto it = hive.find(lower(path));
  if (it != hive.end()) {
    *result = newKey(r, it->second.path);
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  // Create the key and every missing parent; existing parents keep their spelling.
  std::string built;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string::npos) j = path.size();
    std::string seg = path.substr(i, j - i);
    std::string candidate = joinPath(built, seg);
    auto p = hive.find(lower(candidate));
    if (p == hive.end()) {
      RegKeyData k;
      k.path = candidate;
      hive[lower(candidate)] = k;
      built = candidate;
    } else {
      built = p->second.path;
    }
    i = j + 1;
  }
  LONG rc = saveHive(r, hive);
  if (rc != ERROR_SUCCESS) return rc;
  *result = newKey(r, built);
  if (disposition) *disposition = REG_CREATED_NEW_KEY;
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  if (rootIndex(key) >= 0) return ERROR_SUCCESS;
  if (!key) return ERROR_INVALID_HANDLE;
  delete reinterpret_cast<OpenKey*>(key);
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, BYTE* data, LPDWORD size) {
  int r;
  std::string path;
  if (!resolve(key, nullptr, &r, &path)) return ERROR_INVALID_HANDLE;
  if (data && !size) return ERROR_INVALID_PARAMETER;
  HiveLock lock(r, false);
  Hive hive;
  if (LONG rc = loadHive(r, &hive)) return rc;
  auto k = hive.find(lower(path));
  if (k == hive.end()) return path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  auto v = k->second.values.find(lower(name ? name : ""));
  if (v == k->second.values.end()) return ERROR_FILE_NOT_FOUND;
  const std::string& d = v->second.data;
  if (type) *type = v->second.type;
  DWORD needed = static_cast<DWORD>(d.size());
  if (!data) {
    if (size) *size = needed;
    return ERROR_SUCCESS;
  }
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (needed) memcpy(data, d.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  int r;
  std::string path;
  if (!resolve(key, nullptr, &r, &path)) return ERROR_INVALID_HANDLE;
  if (!data && size) return ERROR_INVALID_PARAMETER;
  HiveLock lock(r, true);
  if (!lock.ok()) return ERROR_ACCESS_DENIED;
  Hive hive;
  if (LONG rc = loadHive(r, &hive)) return rc;
  auto k = hive.find(lower(path));
  if (k == hive.end()) {
    if (!path.empty()) return ERROR_KEY_DELETED;
    hive[""].path = "";
    k = hive.find("");
  }
  std::string n = name ? name : "";
  RegValue& v = k->second.values[lower(n)];
  if (v.name.empty()) v.name = n;  // an existing value keeps its spelling
  v.type = type;
  v.data.assign(reinterpret_cast<const char*>(data), size);
  return saveHive(r, hive);
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
  int r;
  std::string path;
  if (!resolve(key, nullptr, &r, &path)) return ERROR_INVALID_HANDLE;
  HiveLock lock(r, true);
  if (!lock.ok()) return ERROR_ACCESS_DENIED;
  Hive hive;
  if (LONG rc = loadHive(r, &hive)) return rc;
  auto k = hive.find(lower(path));
  if (k == hive.end()) return ERROR_FILE_NOT_FOUND;
  if (k->second.values.erase(lower(name ? name : "")) == 0) return ERROR_FILE_NOT_FOUND;
  return saveHive(r, hive);
}

LONG RegDeleteKeyA(HKEY root, LPCSTR subKey) {
  int r;
  std::string path;
  if (!resolve(root, subKey, &r, &path)) return ERROR_INVALID_HANDLE;
  if (path.empty()) return ERROR_ACCESS_DENIED;
  HiveLock lock(r, true);
  if (!lock.ok()) return ERROR_ACCESS_DENIED;
  Hive hive;
  if (LONG rc = loadHive(r, &hive)) return rc;
  std::string low = lower(path);
  auto k = hive.find(low);
  if (k == hive.end()) return ERROR_FILE_NOT_FOUND;
  auto next = std::next(k);
  if (next != hive.end() && next->first.compare(0, low.size() + 1, low + "\\") == 0) return ERROR_ACCESS_DENIED;
  hive.erase(k);
  return saveHive(r, hive);
}

namespace {
// A key path or value name as the dump shows it: control characters (line ends among them),
// '"' and '%' as %XX, so that every key and value is one line and a name ends at its quote.
std::string dumpName(const std::string& name) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '"' || c == '%') {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
}  // namespace

LONG sysRegistryDump(std::string* out, std::string* problem) {
  out->clear();
  for (int r = 0; r < 4; r++) {
    HiveLock lock(r, false);
    Hive hive;
    if (LONG rc = loadHive(r, &hive)) {
      if (problem) *problem = hiveProblem;
      return rc;
    }
    for (const auto& k : hive) {
      *out += "[" + std::string(kRootShort[r]) + (k.second.path.empty() ? "" : "\\") + dumpName(k.second.path) + "]\n";
      for (const auto& v : k.second.values) {
        *out += "\"" + dumpName(v.second.name) + "\"=" + std::to_string(v.second.type) + ":" + hex(v.second.data) + "\n";
      }
    }
  }
  return ERROR_SUCCESS;
}

std::string sysRegistryProblem() { return hiveProblem; }

// ---------------------------------------------------------------- events
HANDLE CreateEventA(LPVOID, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;  // only named events are kept
  }
  std::string refused;
  if (!makeRoot(&refused)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  mkdirs(sysRoot() + "/events", 0700);
  EventHandle* e = new EventHandle;
  e->ev.file = eventFile(name);
  e->ev.manualReset = manualReset != 0;
  // The state file: "state" present means signalled; "<file>.exists" records creation.
  FileWay record;
  int fd = record.walk(e->ev.file + ".exists", FileUse::kWrite, FileWay::kKeepLink)
               ? record.open(O_CREAT | O_EXCL | O_WRONLY, 0600)
               : -1;
  bool existed = fd < 0 && errno == EEXIST;
  if (fd >= 0) close(fd);
  if (!existed && initialState) signalFile(e->ev.file);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return e;
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
  std::string f = eventFile(name);
  if (!sysRootRefusal().empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!name || !sandboxEntryExists(f + ".exists")) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  EventHandle* e = new EventHandle;
  e->ev.file = f;
  e->ev.manualReset = false;
  return e;
}

BOOL SetEvent(HANDLE h) {
  EventHandle* e = asEvent(h);
  if (!e) return fail(ERROR_INVALID_HANDLE);
  return signalFile(e->ev.file) ? TRUE : failErrno();
}

BOOL ResetEvent(HANDLE h) {
  EventHandle* e = asEvent(h);
  if (!e) return fail(ERROR_INVALID_HANDLE);
  removeSandboxFile(e->ev.file);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
  EventHandle* e = asEvent(h);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (e->ev.manualReset) {
      if (sandboxEntryExists(e->ev.file)) return WAIT_OBJECT_0;
    } else if (removeSandboxFile(e->ev.file) == 0) {
      return WAIT_OBJECT_0;  // taking the signal resets an auto-reset event
    }
    if (ms != INFINITE &&
        std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(ms))
      return WAIT_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

BOOL sysCloseEvent(HANDLE h) {
  EventHandle* e = asEvent(h);
  if (!e) return fail(ERROR_INVALID_HANDLE);
  e->magic = 0;
  delete e;
  return TRUE;
}

// ---------------------------------------------------------------- journal
void sysJournal(const char* kind, const char* text) {
  std::lock_guard<std::mutex> lock(journalMutex);
  std::string refused;
  if (!makeRoot(&refused)) return;
  std::string line = std::string(kind ? kind : "") + " " + (text ? text : "") + "\n";
  // As every file of the sandbox: never through a link, and only a regular file (a FIFO there
  // would hold the run until someone read it).
  FileWay way;
  int fd = way.walk(sysRoot() + "/journal.log", FileUse::kWrite, FileWay::kKeepLink)
               ? way.open(O_WRONLY | O_CREAT | O_APPEND, 0600)
               : -1;
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
  }
  close(fd);
}

std::string sysJournalText() {
  std::string out;
  if (sysRootRefusal().empty()) readWholeFile(sysRoot() + "/journal.log", &out);
  return out;
}

BOOL sysStartProcess(const char* commandLine) {
  if (faultFires(SysFault::ProcessStart)) return FALSE;
  sysJournal("start", commandLine);
  return TRUE;
}

long sysSpawnProcess(const std::vector<std::string>& argv, const char* workingFolder) {
  if (argv.empty()) return SetLastError(ERROR_INVALID_PARAMETER), -1;
  if (faultFires(SysFault::ProcessStart)) return -1;
  std::string joined;
  for (const auto& a : argv) joined += (joined.empty() ? "" : " ") + a;
  std::string program = sysPath(argv[0].c_str());
  std::string cwd = workingFolder && *workingFolder ? sysPath(workingFolder) : std::string();
  // A refused name starts nothing (an empty working folder would leave the caller's).
  if (program.empty() || (workingFolder && *workingFolder && cwd.empty()))
    return SetLastError(ERROR_ACCESS_DENIED), -1;
  std::vector<char*> args;
  args.push_back(const_cast<char*>(program.c_str()));
  for (size_t i = 1; i < argv.size(); i++) args.push_back(const_cast<char*>(argv[i].c_str()));
  args.push_back(nullptr);
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return SetLastError(lumoErrnoToWin32(errno)), -1;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(pipefd[0]);
    close(pipefd[1]);
    return SetLastError(lumoErrnoToWin32(errno)), -1;
  }
  if (pid == 0) {
    int e = 0;
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) e = errno;
    if (!e) execv(program.c_str(), args.data());
    if (!e) e = errno;
    ssize_t n = write(pipefd[1], &e, sizeof e);
    (void)n;
    _exit(127);
  }
  close(pipefd[1]);
  int e = 0;
  ssize_t n = read(pipefd[0], &e, sizeof e);
  close(pipefd[0]);
  if (n == static_cast<ssize_t>(sizeof e)) {
    int status;
    waitpid(pid, &status, 0);
    return SetLastError(lumoErrnoToWin32(e)), -1;
  }
  sysJournal("spawn", joined.c_str());
  return static_cast<long>(pid);
}

BOOL sysShellOpen(const char* document, const char* arguments) {
  std::string t = std::string(document ? document : "");
  if (arguments && *arguments) t += std::string(" ") + arguments;
  sysJournal("open", t.c_str());
  return TRUE;
}

BOOL sysShellOpenWith(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail(ERROR_INVALID_PARAMETER);
  std::string t;
  for (const auto& a : argv) t += "<" + a + ">";
  sysJournal("open", t.c_str());
  return TRUE;
}

int sysMessageBox(const char* text, const char* caption, unsigned type) {
  std::string t = "[" + std::string(caption ? caption : "") + "] " + (text ? text : "") + " (" +
                  std::to_string(type) + ")";
  sysJournal("message", t.c_str());
  return 1;
}

void sysBroadcast(const char* what) { sysJournal("broadcast", what); }

BOOL sysSetFileMode(int fd, unsigned mode) {
  if (faultFires(SysFault::SetMode)) return errno = EIO, FALSE;
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) return failErrno();
  return TRUE;
}

// ---------------------------------------------------------------- faults
bool sysInjectFault(SysFault kind, int nth, DWORD error) {
#ifdef LUMO_FAULT_INJECTION
  if (kind >= SysFault::Count || nth < 1) return false;
  std::lock_guard<std::mutex> lock(faultMutex);
  faults[static_cast<int>(kind)] = PendingFault();
  faults[static_cast<int>(kind)].countdown = nth;
  faults[static_cast<int>(kind)].error = error;
  return true;
#else
  (void)kind;
  (void)nth;
  (void)error;
  return false;
#endif
}

bool sysInjectKill(SysFault kind, int nth) {
#ifdef LUMO_FAULT_INJECTION
  if (kind >= SysFault::Count || nth < 1) return false;
  std::lock_guard<std::mutex> lock(faultMutex);
  faults[static_cast<int>(kind)] = PendingFault();
  faults[static_cast<int>(kind)].countdown = nth;
  faults[static_cast<int>(kind)].kill = true;
  return true;
#else
  (void)kind;
  (void)nth;
  return false;
#endif
}

bool sysFaultPending(SysFault kind) {
#ifdef LUMO_FAULT_INJECTION
  if (kind >= SysFault::Count) return false;
  std::lock_guard<std::mutex> lock(faultMutex);
  return faults[static_cast<int>(kind)].countdown > 0;
#else
  (void)kind;
  return false;
#endif
}

bool sysSetRegistryLockWait(DWORD milliseconds) {
#ifdef LUMO_FAULT_INJECTION
  registryLockWait.store(milliseconds);
  return true;
#else
  (void)milliseconds;
  return false;
#endif
}

void sysClearFaults() {
#ifdef LUMO_FAULT_INJECTION
  std::lock_guard<std::mutex> lock(faultMutex);
  for (auto& f : faults) f = PendingFault();
  registryLockWait.store(kRegistryLockWait);
#endif
}
