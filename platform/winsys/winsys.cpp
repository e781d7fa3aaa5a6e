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
// The problem said of a registry folder that its file system gives a mode others may write
// (sysRegistryFolderModeGiven: while it is still the last problem).
thread_local std::string hiveModeGivenProblem;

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

// Holds a lock on the registry folder for the lifetime of the object, exclusive for a change,
// shared for a read, and the hive's way through that folder's descriptor: the hive is read and
// written in the folder that is locked, never by walking to it again. The folder is reached from
// the sandbox's descriptor (made owner-only for a change) and must be trusted as the sandbox's
// own (base/file_way.h: judgeWriters, the folders on the way below the sandbox too): another
// user's registry folder, or one that others may write in without the sticky bit, is refused,
// for reading as well. ok() only once the lock is held: a change makes none without it (a sandbox
// that may not be used, a folder that cannot be opened, a lock refused, as on a network file
// system without its lock service, or one that another process holds longer than a change waits
// for it), with hiveProblem saying why. A read never waits, and goes on without the lock, since a
// hive is only ever replaced whole; a read of a registry that does not exist yet creates nothing.
// Where flock is emulated by byte-range locks (NFS), an exclusive lock needs a file open for
// writing, which a folder never is: there every change locks the folder's file "lock" instead.
class HiveLock {
 public:
  HiveLock(int root, bool exclusive) : root_(root), exclusive_(exclusive) {
    std::string dir = registryDir();
    std::string refused;
    if (exclusive ? !makeRoot(&refused) : !(refused = lumoWin32RootRefusal()).empty()) {
      problem_ = refused;
      error_ = ERROR_ACCESS_DENIED;
      return;
    }
    const unsigned flags = FileWay::kOwnFolders | (exclusive ? unsigned(FileWay::kMakeFolders) : 0u);
    // A change makes the folder where it is missing, in the sandbox's folder the walk reached; one
    // this change made and then refuses (its file system gives it a mode others may write) is
    // removed from there again, while it is empty: a refused change leaves nothing it made.
    FileWay made;
    const bool makes = exclusive && made.walk(dir, FileUse::kWrite, flags, 0700) && !made.exists() &&
                       made.makeFolder(0700) == 0;
    if (!makes) made = FileWay();  // (its descriptors are not held on)
    FileWay way;
    if (!way.walk(dir + "/.", exclusive ? FileUse::kWrite : FileUse::kRead, flags, 0700)) {
      if (!exclusive && way.problem() == kFileFolderMissing) return;  // no registry yet: an empty one
      problem_ = "the registry folder " + dir + " cannot be opened: " + way.why();
      error_ = static_cast<LONG>(lumoWayError(way));
      return;
    }
    // The folder the walk reached (its own descriptor: the hive is looked up there) is judged, and
    // opened to be locked.
    folder_.reset(way.makeOrOpenFolder(O_PATH));
    if (folder_.get() < 0) {
      const int err = errno;
      const FileProblem trust = way.problem();
      const bool judged = isWritersProblem(trust);
      // (A folder its file system gives a mode others may write is said so, with what to do.)
      const Fd refused(trust == kFileWritableByOthers ? way.openFolder() : -1);
      const std::string given = modeGivenWordsOf(refused.get());
      problem_ = judged ? fileProblemText(trust, "the registry folder " + dir, err) + given
                        : "the registry folder " + dir + " cannot be opened: " + errorWords(err);
      modeGiven_ = judged && !given.empty();
      error_ = judged ? ERROR_ACCESS_DENIED : static_cast<LONG>(lumoErrnoToWin32(err));
      if (makes) made.remove(true);
      return;
    }
    opened_.reset(openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened_.get() < 0) {
      if (exclusive) {
        problem_ = "the registry folder " + dir + " cannot be opened: " + errorWords(errno);
        error_ = static_cast<LONG>(lumoErrnoToWin32(errno));
      }
      return;
    }
    const auto until = std::chrono::steady_clock::now() + lockWait();
    int held = -1, err = 0;
    for (;;) {
      held = lockFolder(opened_.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB, "lock");
      err = errno;
      if (held >= 0 || err != EWOULDBLOCK || !exclusive || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (held >= 0 && held != opened_.get()) held_.reset(held);
    locked_ = held >= 0;
    if (!locked_ && exclusive) {
      problem_ = err == EWOULDBLOCK ? "the registry is locked by another process (its folder " + dir + ")"
                                    : "the registry folder " + dir + " cannot be locked: " + errorWords(err);
      error_ = err == EWOULDBLOCK ? ERROR_ACCESS_DENIED : static_cast<LONG>(lumoErrnoToWin32(err));
    }
  }
  // A change: only with the lock held (hiveProblem says why not).
  bool ok() const {
    if (!locked_ && !problem_.empty()) said();
    return locked_;
  }
  // Why the registry may not be read (ERROR_SUCCESS when it may; with no folder, it is empty).
  LONG refused() const {
    if (error_ != ERROR_SUCCESS && (!exclusive_ || !locked_)) said();
    return exclusive_ ? (locked_ ? ERROR_SUCCESS : error_) : error_;
  }
  // The registry folder (locked when ok()), or -1 where there is none yet.
  int folder() const { return folder_.get(); }
  int root() const { return root_; }

 private:
  void said() const {
    hiveProblem = problem_;
    hiveModeGivenProblem = modeGiven_ ? problem_ : std::string();
  }

  int root_;
  bool exclusive_;
  Fd folder_;  // the registry folder as the walk reached it (O_PATH)
  Fd opened_;  // the same folder opened, to be locked
  Fd held_;    // the lock file's descriptor, where the lock is taken on it
  bool locked_ = false;
  LONG error_ = ERROR_SUCCESS;
  std::string problem_;
  bool modeGiven_ = false;  // the folder is refused as its file system gives it a mode others may write
};

std::string hiveFile(int root) { return registryDir() + "/" + kRootShort[root] + ".reg"; }
std::string hiveLeaf(int root) { return std::string(kRootShort[root]) + ".reg"; }

// The hive's way, in the locked registry folder: its entry looked up there (a link at it the
// entry itself). Where the hive is a symbolic link, *through receives the way that follows it,
// from the sandbox's descriptor (it may not leave the sandbox, and every folder it passes is
// judged as the registry folder is). False, with hiveProblem, when it may not be used. (Whose
// file the hive is, loadHive judges on the file it opened: every change reads the hive first.)
bool hiveWay(const HiveLock& lock, FileUse use, FileWay* way, FileWay* through, LONG* code) {
  const std::string file = hiveFile(lock.root());
  const char* verb = use == FileUse::kWrite ? " cannot be written: " : " cannot be read: ";
  if (!way->walk(lock.folder(), hiveLeaf(lock.root()), use, FileWay::kKeepLink)) {
    hiveProblem = "the registry file " + file + verb + way->why();
    *code = static_cast<LONG>(lumoWayError(*way));
    return false;
  }
  if (!way->exists()) return true;
  if (S_ISLNK(way->entry().st_mode) && !through->walk(file, use, FileWay::kOwnFolders)) {
    hiveProblem = "the registry file " + file + verb + through->why();
    *code = static_cast<LONG>(lumoWayError(*through));
    return false;
  }
  return true;
}

// Reads a hive file whole, in the registry folder the lock holds. A missing file is an empty hive;
// a file that cannot be read, is not a regular file (a FIFO would never end the read), is another
// user's or holds anything but the lines saveHive writes is an error, so that no change is ever
// made to (and saved over) part of a registry. ERROR_SUCCESS, or the error with hiveProblem saying
// why.
LONG loadHive(const HiveLock& lock, Hive* hive) {
  hive->clear();
  hiveProblem.clear();
  if (LONG rc = lock.refused()) return rc;
  if (lock.folder() < 0) return ERROR_SUCCESS;  // no registry folder yet: an empty hive
  const int root = lock.root();
  const std::string file = hiveFile(root);
  auto failure = [&](LONG code, const std::string& why) {
    hive->clear();
    hiveProblem = "the registry file " + file + " " + why;
    return code;
  };
  FileWay named, through;
  LONG code = ERROR_SUCCESS;
  if (!hiveWay(lock, FileUse::kRead, &named, &through, &code)) return hive->clear(), code;
  FileWay& way = through.ok() ? through : named;
  if (!way.exists()) return ERROR_SUCCESS;  // no hive yet
  // Opened in the folder the walk reached, a regular file only, never waiting (a FIFO would
  // never end the read).
  Fd fd(way.openToRead());
  if (fd.get() < 0) {
    const int err = errno;
    const FileProblem p = way.problem();
    if (way.problem() == kFileMissing) return ERROR_SUCCESS;  // gone meanwhile: no hive
    if (isNotAFile(p))
      return failure(ERROR_REGISTRY_IO_FAILED, "is not a regular file");
    return failure(p == kFileSystemError ? static_cast<LONG>(lumoErrnoToWin32(err)) : ERROR_ACCESS_DENIED,
                   "cannot be read: " + way.why());
  }
  // The file opened must be this user's or root's, as every file of the sandbox whose contents a
  // later run trusts (and the one a change replaces, since it reads the hive first).
  const struct stat& st = way.entry();  // what was opened
  if (st.st_uid != geteuid() && st.st_uid != 0)
    return failure(ERROR_ACCESS_DENIED, std::string("cannot be read: ") +
                                            ((way.folderStat().st_mode & S_IWOTH) ? fileProblemText(kFileOthersFile)
                                                                                   : "it is another user's file"));
  std::string text;
  if (!readFdToEnd(fd.get(), &text)) {
    const int err = errno;
    return failure(static_cast<LONG>(lumoErrnoToWin32(err)), std::string("cannot be read: ") + strerror(err));
  }
  fd.reset();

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

// Writes the hive to a file beside it in the locked registry folder (or beside the file a link at
// the hive names) and renames it over the old one (FileBeside: the mode and owner of the file it
// replaces kept). Call under the exclusive lock.
LONG saveHive(const HiveLock& lock, const Hive& hive) {
  if (faultFires(SysFault::RegistryWrite)) return static_cast<LONG>(GetLastError());
  removeLeftTemporaryFiles();
  const std::string path = hiveFile(lock.root());
  FileWay named, through;
  LONG code = ERROR_SUCCESS;
  if (!hiveWay(lock, FileUse::kWrite, &named, &through, &code)) return code;
  const bool link = through.ok();
  // An empty root leaves no file, so that a registry emptied again looks as it did before; a
  // link there stays and the file it names is emptied.
  if (hive.empty() && !link) {
    if (!named.exists()) return ERROR_SUCCESS;
    if (named.remove() != 0 && errno != ENOENT) return static_cast<LONG>(lumoErrnoToWin32(errno));
    return ERROR_SUCCESS;
  }
  FileWay& way = link ? through : named;
  if (way.exists() && !S_ISREG(way.entry().st_mode)) {
    hiveProblem = "the registry file " + path + " cannot be written: " + fileProblemText(entryProblem(way));
    return ERROR_ACCESS_DENIED;
  }
  std::string text;
  for (const auto& k : hive) {
    text += "K " + hex(k.second.path) + "\n";
    for (const auto& v : k.second.values)
      text += "V " + hex(v.second.name) + " " + std::to_string(v.second.type) + " " + hex(v.second.data) + "\n";
  }
  FileBeside beside;
  FileOrigin origin;
  origin.before = way.exists() ? &way.entry() : nullptr;
  FileProblem problem = kFileOk;
  int rc = 0;
  const int fd = beside.create(way, origin);
  HANDLE file = fd >= 0 ? lumoAdoptFileDescriptor(fd, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ) : INVALID_HANDLE_VALUE;
  if (fd < 0) {
    rc = static_cast<int>(lumoErrnoToWin32(errno));
    problem = beside.problem();
  } else if (file == INVALID_HANDLE_VALUE) {
    rc = static_cast<int>(GetLastError());
    close(fd);
  } else {
    DWORD done = 0;
    if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) || done != text.size())
      rc = GetLastError() ? static_cast<int>(GetLastError()) : ERROR_DISK_FULL;
    if (rc == 0 && !FlushFileBuffers(file)) rc = static_cast<int>(GetLastError());
    if (!CloseHandle(file) && rc == 0) rc = static_cast<int>(GetLastError());
    if (rc == 0 && !beside.finish(&problem)) rc = static_cast<int>(lumoErrnoToWin32(errno));
  }
  if (rc != 0) {
    beside.remove();
    hiveProblem = "the registry file " + path + " cannot be written: " +
                  (problem != kFileOk ? way.whyInFolder(problem) : fileErrorText(rc));
  }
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

// Adds a key and every missing parent to a hive; existing parents keep their spelling. The key's
// path as the hive spells it.
std::string addKey(Hive* hive, const std::string& path) {
  std::string built;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string::npos) j = path.size();
    std::string candidate = joinPath(built, path.substr(i, j - i));
    auto p = hive->find(lower(candidate));
    if (p == hive->end()) {
      RegKeyData k;
      k.path = candidate;
      (*hive)[lower(candidate)] = k;
      built = candidate;
    } else {
      built = p->second.path;
    }
    i = j + 1;
  }
  return built;
}

// Sets a value of a key in a hive; an existing value keeps its spelling.
void setValue(RegKeyData* key, LPCSTR name, DWORD type, const void* data, DWORD size) {
  std::string n = name ? name : "";
  RegValue& v = key->values[lower(n)];
  if (v.name.empty()) v.name = n;
  v.type = type;
  v.data.assign(static_cast<const char*>(data), size);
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
  const bool regular = S_ISREG(way.entry().st_mode);  // what was opened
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
  const std::string rootReal = realPathOf(rootWay.folder(), rootWay.leaf(), rootWay.path());
  const std::string hostReal = realPathOf(hostWay.folder(), hostWay.leaf(), hostWay.path());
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
  // Reached from the sandbox's descriptor by a walk that may not lead out of it, every folder on
  // the way judged (another user's, or one others may write in without the sticky bit, could
  // hold someone else's temporary folder), and made when missing.
  FileWay way;
  if (!lumoWin32Walk("C:\\Temp", FileUse::kWrite, FileWay::kOwnFolders | FileWay::kMakeFolders, true, &way))
    return fail(ERROR_ACCESS_DENIED), 0;
  if (!way.ok()) return fail(lumoWayError(way)), 0;
  // The folder itself, made where missing and judged as it was opened: the user's own or root's,
  // written by no one else unless sticky; only then is it made private, through its descriptor.
  // Where the file system keeps no change of its mode, it must be private as it stands, or, where
  // the file system shows it open to more (FAT gives every folder the mode of its mount: 0755
  // under umask=022), this user's own and written by no one else: the private folders are made in
  // it.
  Fd fd(way.makeOrOpenFolder(O_RDONLY, 0700));
  if (fd.get() < 0) {
    const FileProblem trust = way.problem();
    if (!isWritersProblem(trust)) return failErrno(), 0;
    // Others may write this user's folder, and its file system keeps no change of its mode: no
    // change of the user's would help, the mount's would.
    const Fd refused(trust == kFileWritableByOthers ? way.openFolder() : -1);
    const std::string why = way.why() + modeGivenWordsOf(refused.get());
    lumoSetLastFileRefusal(why);
    return fail(ERROR_ACCESS_DENIED), 0;
  }
  if (!setModeAsFarAsKept(fd.get(), 0700)) {
    const int err = errno;
    struct stat st;
    if (err != EPERM || fstat(fd.get(), &st) != 0 || !judgeWriters(fd.get(), st, JudgedAs::kOwnFolder).ok())
      return errno = err, failErrno(), 0;
  }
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
    // Every folder on the way judged, as for the temporary folder itself (GetTempPathA).
    FileWay way;
    if (!lumoWin32Walk(full.c_str(), FileUse::kWrite, FileWay::kKeepLink | FileWay::kOwnFolders, false, &way)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    if (!way.ok()) {
      SetLastError(lumoWayError(way));
      return 0;
    }
    int fd = way.open(O_WRONLY | O_CREAT | O_EXCL, 0600);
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
  // The root and the drive are made on demand.
  FileWay way;
  if (!lumoWin32Walk(path, FileUse::kWrite, FileWay::kKeepLink, true, &way)) return fail(ERROR_ACCESS_DENIED);
  if (!way.ok()) return fail(lumoWayError(way));
  if (way.makeFolder(0777) != 0) return errno == EEXIST ? fail(ERROR_ALREADY_EXISTS) : failErrno();
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR path) {
  if (faultFires(SysFault::RemoveFolder)) return FALSE;
  FileWay way;
  if (!lumoWin32Walk(path, FileUse::kWrite, FileWay::kKeepLink, false, &way)) return fail(ERROR_ACCESS_DENIED);
  if (!way.ok()) return fail(lumoWayError(way));
  if (way.remove(true) != 0) return errno == ENOTEMPTY || errno == EEXIST ? fail(ERROR_DIR_NOT_EMPTY) : failErrno();
  return TRUE;
}

BOOL sysDeleteFile(LPCSTR path) {
  if (faultFires(SysFault::Delete)) return FALSE;
  FileWay way;
  if (!lumoWin32Walk(path, FileUse::kWrite, FileWay::kKeepLink, false, &way)) return fail(ERROR_ACCESS_DENIED);
  if (!way.ok()) return fail(lumoWayError(way));
  if (!way.exists()) return fail(ERROR_FILE_NOT_FOUND);
  if (way.exists() && S_ISDIR(way.entry().st_mode)) return fail(ERROR_ACCESS_DENIED);
  if (way.remove() != 0) return failErrno();
  return TRUE;
}

BOOL sysDeleteWay(const FileWay& way) {
  if (faultFires(SysFault::Delete)) return errno = EIO, FALSE;
  // Through a way whose walk failed, the remove fails with the walk's errno.
  if (way.remove() != 0) return way.ok() ? failErrno() : fail(lumoWayError(way));
  return TRUE;
}

BOOL sysRemoveHostFolder(const std::string& host) {
  if (faultFires(SysFault::RemoveFolder)) return errno = EIO, FALSE;
  if (host.empty()) return errno = EACCES, fail(ERROR_ACCESS_DENIED);
  FileWay way;
  if (!way.walk(host, FileUse::kWrite, FileWay::kKeepLink)) return fail(lumoWayError(way));  // errno the walk's
  if (way.remove(true) != 0) return failErrno();
  return TRUE;
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  if (faultFires(SysFault::Rename)) return FALSE;
  FileWay wa, wb;
  if (!lumoWin32Walk(from, FileUse::kWrite, FileWay::kKeepLink, false, &wa)) return fail(ERROR_ACCESS_DENIED);
  if (!wa.ok()) return fail(lumoWayError(wa));
  if (!lumoWin32Walk(to, FileUse::kWrite, FileWay::kKeepLink, false, &wb)) return fail(ERROR_ACCESS_DENIED);
  if (!wb.ok()) return fail(lumoWayError(wb));
  if (flags & MOVEFILE_REPLACE_EXISTING) {
    if (renameWay(wa, wb) != 0) return failErrno();
    return TRUE;
  }
  // The move itself refuses a name that is taken: a look at the name before it would miss a
  // file put there in between, which the move would then replace.
  if (moveWayToFreeName(wa, wb) != 0) return errno == EEXIST ? fail(ERROR_ALREADY_EXISTS) : failErrno();
  return TRUE;
}

BOOL sysRenameWay(const FileWay& from, const FileWay& to) {
  if (faultFires(SysFault::Rename)) return errno = EIO, FALSE;
  if (renameWay(from, to) == 0) return TRUE;
  // Through a way whose walk failed, the rename fails with the walk's errno.
  for (const FileWay* way : {&from, &to})
    if (!way->ok()) return fail(lumoWayError(*way));
  return failErrno();
}

BOOL sysMoveWayToFreeName(const FileWay& from, const FileWay& to) {
  if (faultFires(SysFault::Rename)) return errno = EIO, FALSE;
  if (moveWayToFreeName(from, to) == 0) return TRUE;
  // Through a way whose walk failed, the move fails with the walk's errno.
  for (const FileWay* way : {&from, &to})
    if (!way->ok()) return fail(lumoWayError(*way));
  return errno == EEXIST ? fail(ERROR_ALREADY_EXISTS) : failErrno();
}

BOOL sysRenameAt(int folder, const std::string& from, const std::string& to) {
  if (faultFires(SysFault::Rename)) return FALSE;
  if (renameat(folder, from.c_str(), folder, to.c_str()) != 0) return failErrno();
  return TRUE;
}

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
  // Each name walked once; the copy read from a regular file only, never waiting.
  FileWay source, copy;
  if (!lumoWin32Walk(from, FileUse::kRead, 0, false, &source)) return fail(ERROR_ACCESS_DENIED);
  int in = source.openToRead();  // through a way whose walk failed: the walk's errno
  if (in < 0) {
    if (source.problem() == kFileMissing) return fail(ERROR_FILE_NOT_FOUND);
    if (source.problem() != kFileSystemError) return fail(ERROR_ACCESS_DENIED);
    return failErrno();
  }
  if (!lumoWin32Walk(to, FileUse::kWrite, failIfExists ? unsigned(FileWay::kKeepLink) : 0u, false, &copy) || !copy.ok()) {
    close(in);
    return fail(copy.ok() || copy.problem() == kFileOk ? ERROR_ACCESS_DENIED : lumoWayError(copy));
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
  // Walked once, for writing (another user's link on the way, or file at the name, in a folder
  // open to all is not taken); a link at the end is written through to the file it names.
  FileWay way;
  if (!lumoWin32Walk(path, FileUse::kWrite, 0, true, &way)) return fail(ERROR_ACCESS_DENIED);  // no folder to write beside
  if (!way.ok()) return fail(lumoWayError(way));
  const bool existed = way.exists();
  const struct stat st = way.entry();
  if (existed && !S_ISREG(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
  // Named after the target, the process and a random number, as every file written beside its
  // target: what a killed process left there is known by its name.
  FileBeside beside;
  FileOrigin origin;
  origin.before = existed ? &st : nullptr;
  origin.newMode = NewMode::exactly(0644);
  int fd = beside.create(way, origin);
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
    FinishSteps how;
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
  const Fd fd(openFileToRead(sysPath(path)));
  if (fd.get() < 0 || !readFdToEnd(fd.get(), &text)) return failErrno();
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
  if (!lumoWin32Walk(path, FileUse::kRead, 0, false, &way)) return SetLastError(ERROR_ACCESS_DENIED), INVALID_FILE_ATTRIBUTES;
  if (!way.ok() || !way.exists()) {
    SetLastError(way.ok() ? ERROR_FILE_NOT_FOUND : lumoWayError(way));
    return INVALID_FILE_ATTRIBUTES;
  }
  const struct stat st = way.entry();
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return (st.st_mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

HANDLE sysCreateFile(LPCSTR path, DWORD access, DWORD share, DWORD creation) {
  return lumoWin32CreateFile(path, access, share, creation);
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
    if (LONG rc = loadHive(lock, &hive)) return rc;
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
  if (LONG rc = loadHive(lock, &hive)) return rc;
  auto it = hive.find(lower(path));
  if (it != hive.end()) {
    *result = newKey(r, it->second.path);
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  const std::string built = addKey(&hive, path);
  LONG rc = saveHive(lock, hive);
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
  if (LONG rc = loadHive(lock, &hive)) return rc;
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

namespace {
// Sets a value of a key under one lock, saved once; with make, the key (and the keys above it) is
// made in the same change, so that the key and its value are saved together or not at all.
LONG setValueUnderLock(HKEY key, LPCSTR subKey, bool make, LPCSTR name, DWORD type, const void* data, DWORD size) {
  int r;
  std::string path;
  if (!resolve(key, subKey, &r, &path)) return ERROR_INVALID_HANDLE;
  if (!data && size) return ERROR_INVALID_PARAMETER;
  HiveLock lock(r, true);
  if (!lock.ok()) return ERROR_ACCESS_DENIED;
  Hive hive;
  if (LONG rc = loadHive(lock, &hive)) return rc;
  auto k = hive.find(lower(path));
  if (k == hive.end()) {
    if (!make && !path.empty()) return ERROR_KEY_DELETED;
    if (path.empty()) hive[""].path = "";
    k = hive.find(lower(path.empty() ? path : addKey(&hive, path)));
  }
  setValue(&k->second, name, type, static_cast<const BYTE*>(data), size);
  return saveHive(lock, hive);
}
}  // namespace

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  return setValueUnderLock(key, nullptr, false, name, type, data, size);
}

LONG RegSetKeyValueA(HKEY key, LPCSTR subKey, LPCSTR name, DWORD type, const void* data, DWORD size) {
  return setValueUnderLock(key, subKey, true, name, type, data, size);
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
  int r;
  std::string path;
  if (!resolve(key, nullptr, &r, &path)) return ERROR_INVALID_HANDLE;
  HiveLock lock(r, true);
  if (!lock.ok()) return ERROR_ACCESS_DENIED;
  Hive hive;
  if (LONG rc = loadHive(lock, &hive)) return rc;
  auto k = hive.find(lower(path));
  if (k == hive.end()) return ERROR_FILE_NOT_FOUND;
  if (k->second.values.erase(lower(name ? name : "")) == 0) return ERROR_FILE_NOT_FOUND;
  return saveHive(lock, hive);
}

LONG RegDeleteKeyA(HKEY root, LPCSTR subKey) {
  int r;
  std::string path;
  if (!resolve(root, subKey, &r, &path)) return ERROR_INVALID_HANDLE;
  if (path.empty()) return ERROR_ACCESS_DENIED;
  HiveLock lock(r, true);
  if (!lock.ok()) return ERROR_ACCESS_DENIED;
  Hive hive;
  if (LONG rc = loadHive(lock, &hive)) return rc;
  std::string low = lower(path);
  auto k = hive.find(low);
  if (k == hive.end()) return ERROR_FILE_NOT_FOUND;
  auto next = std::next(k);
  if (next != hive.end() && next->first.compare(0, low.size() + 1, low + "\\") == 0) return ERROR_ACCESS_DENIED;
  hive.erase(k);
  return saveHive(lock, hive);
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
    if (LONG rc = loadHive(lock, &hive)) {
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

bool sysRegistryFolderModeGiven() { return !hiveProblem.empty() && hiveProblem == hiveModeGivenProblem; }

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
  // A machine whose waits must not hang on its speed (a test of a later installation that runs
  // the earlier one's uninstaller, on a loaded machine) sets LUMO_EVENT_WAIT=unbounded: a timed
  // wait then lasts until the event is set (a wait of 0 stays a look at the event's state).
  const char* setting = getenv("LUMO_EVENT_WAIT");
  if (setting && strcmp(setting, "unbounded") == 0 && ms != 0) ms = INFINITE;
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
  if (S_ISREG(way.entry().st_mode)) {  // what was opened
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
  }
  close(fd);
}

std::string sysJournalText() {
  std::string out;
  const Fd fd(sysRootRefusal().empty() ? openFileToRead(sysRoot() + "/journal.log") : -1);
  if (fd.get() >= 0) readFdToEnd(fd.get(), &out);
  return out;
}

BOOL sysStartProcess(const char* commandLine) {
  if (faultFires(SysFault::ProcessStart)) return FALSE;
  sysJournal("start", commandLine);
  return TRUE;
}

long sysSpawnProcess(const std::vector<std::string>& argv, const char* workingFolder) {
  if (argv.empty()) return SetLastError(ERROR_INVALID_PARAMETER), -1;
  // The program is walked once from the sandbox's descriptor and started by the real name of the
  // file that walk judged (held as an O_PATH descriptor: judging it needs no right to read it), in
  // the folder another walk reached: whatever is put at either name afterwards is not what runs,
  // nor where. A refused name starts nothing.
  FileWay programWay;
  if (!lumoWin32Walk(argv[0].c_str(), FileUse::kRead, 0, false, &programWay)) return SetLastError(ERROR_ACCESS_DENIED), -1;
  if (!programWay.ok()) return SetLastError(lumoWayError(programWay)), -1;
  if (!programWay.exists()) return SetLastError(ERROR_FILE_NOT_FOUND), -1;
  const struct stat judged = programWay.entry();
  Fd program(programWay.open(O_PATH));
  struct stat st;
  if (program.get() < 0) return SetLastError(programWay.problem() == kFileMissing ? ERROR_FILE_NOT_FOUND : lumoWayError(programWay)), -1;
  if (fstat(program.get(), &st) != 0 || !S_ISREG(st.st_mode) || !sameFile(st, judged))
    return SetLastError(ERROR_ACCESS_DENIED), -1;  // not a file, or not the one the walk judged
  Fd folder;
  if (workingFolder && *workingFolder) {
    FileWay folderWay;
    if (!lumoWin32Walk(workingFolder, FileUse::kRead, 0, false, &folderWay)) return SetLastError(ERROR_ACCESS_DENIED), -1;
    folder.reset(folderWay.openFolder());
    if (folder.get() < 0) return SetLastError(folderWay.ok() ? lumoErrnoToWin32(errno) : lumoWayError(folderWay)), -1;
  }
  return sysSpawnProcessAt(program.get(), argv, folder.get());
}

long sysSpawnProcessAt(int program, const std::vector<std::string>& argv, int folder, const std::string& journal) {
  if (program < 0 || argv.empty()) return errno = EINVAL, SetLastError(ERROR_INVALID_PARAMETER), -1;
  if (faultFires(SysFault::ProcessStart)) return errno = EIO, -1;
  std::string joined = journal;
  if (joined.empty())
    for (const auto& a : argv) joined += (joined.empty() ? "" : " ") + a;
  // The program is started by the name the kernel gives the file judged, read through its
  // descriptor: the kernel needs a name (a script's interpreter reads the script by it, as its
  // $0), and the program gets its real path as its first argument. No descriptor of ours is
  // handed on, and only the right to run it is needed.
  // It runs with this process's rights: only a file that no one else may write (judgeWriters as a
  // program: its owner, its mode, its ACL, every group of its id) is started.
  struct stat judged;
  if (fstat(program, &judged) != 0) return SetLastError(lumoErrnoToWin32(errno)), -1;
  if (!judgeWriters(program, judged, JudgedAs::kProgram).ok())
    return errno = EACCES, SetLastError(ERROR_ACCESS_DENIED), -1;
  const std::string name = realPathOf(program);
  if (name.empty()) return errno = ENOENT, SetLastError(ERROR_FILE_NOT_FOUND), -1;
  std::vector<std::string> arguments = argv;
  arguments[0] = name;
  std::vector<char*> args;
  for (std::string& a : arguments) args.push_back(&a[0]);
  args.push_back(nullptr);
  // The child's sandbox is this one: a root named relatively is handed on as the folder it
  // named here (the child starts elsewhere).
  std::vector<std::string> environment;
  std::string why;
  const char* named = getenv("LUMO_WIN32_ROOT");
  const int rootFd = named && *named && named[0] != '/' ? lumoWin32RootFolder(&why) : -1;
  for (char** e = environ; *e; ++e)
    if (rootFd < 0 || strncmp(*e, "LUMO_WIN32_ROOT=", 16) != 0) environment.push_back(*e);
  if (rootFd >= 0) environment.push_back("LUMO_WIN32_ROOT=" + realPathOf(rootFd, ".", named));
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  // The child's failure to start comes back through a pipe that its start closes.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return SetLastError(lumoErrnoToWin32(errno)), -1;
  const Fd reading(ends[0]);
  Fd writing(ends[1]);
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return SetLastError(lumoErrnoToWin32(errno)), -1;
  if (pid == 0) {
    // Just before the start the name must still lead to the file judged: a file put there since
    // is not started. (One swapped in after this look can only come from someone who may write a
    // folder on that way, who could as well have put it there before the walk.)
    int e = 0;
    struct stat now;
    if (folder >= 0 && fchdir(folder) != 0) e = errno;
    if (!e && stat(name.c_str(), &now) != 0) e = errno;
    if (!e && !sameFile(now, judged)) e = EACCES;
    if (!e) execve(name.c_str(), args.data(), envp.data());
    if (!e) e = errno;
    ssize_t n = write(writing.get(), &e, sizeof e);
    (void)n;
    _exit(127);
  }
  writing.reset();
  int e = 0;
  const ssize_t n = read(reading.get(), &e, sizeof e);
  if (n == static_cast<ssize_t>(sizeof e)) {
    int status;
    waitpid(pid, &status, 0);
    return SetLastError(lumoErrnoToWin32(e)), errno = e, -1;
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
