// POSIX implementation of the Win32 layer. Handles are heap objects registered in a
// process-wide table, so that a stale or foreign handle gives ERROR_INVALID_HANDLE instead
// of undefined behaviour, and so that share modes can be checked against every handle
// open on the same file.
#include "platform/win32/win32.h"

#include <grp.h>
#include <pwd.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pthread.h>
#include <sched.h>
#include <strings.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#endif
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
#include <sys/single_threaded.h>
#define LUMO_HAVE_SINGLE_THREADED 1
#endif
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "base/file_way.h"

namespace {

thread_local DWORD lastError = 0;

enum class Kind { File, Find };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  Kind kind;
};

struct FileObject : Object {
  FileObject() : Object(Kind::File) {}
  int fd = -1;
  DWORD access = 0;
  DWORD share = 0;
  struct stat file = {};  // the file as it was opened (which file it is: sameFile)
};

struct FindObject : Object {
  FindObject() : Object(Kind::Find) {}
  std::vector<WIN32_FIND_DATAA> found;  // matching entries, in directory order
  size_t next = 0;
};

// Every live handle; also serialises opens so that share checks and opens are atomic.
std::mutex tableMutex;
std::unordered_set<Object*>& table() {
  static std::unordered_set<Object*> t;
  return t;
}

BOOL fail(DWORD code) {
  lastError = code;
  return FALSE;
}

BOOL failErrno() { return fail(lumoErrnoToWin32(errno)); }

FileObject* fileHandle(HANDLE h) {
  std::lock_guard<std::mutex> g(tableMutex);
  Object* o = static_cast<Object*>(h);
  if (!o || h == INVALID_HANDLE_VALUE || !table().count(o) || o->kind != Kind::File)
    return nullptr;
  return static_cast<FileObject*>(o);
}

FindObject* findHandle(HANDLE h) {
  std::lock_guard<std::mutex> g(tableMutex);
  Object* o = static_cast<Object*>(h);
  if (!o || h == INVALID_HANDLE_VALUE || !table().count(o) || o->kind != Kind::Find)
    return nullptr;
  return static_cast<FindObject*>(o);
}

bool isDriveName(const char* name) {
  return ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z')) &&
         name[1] == ':';
}

// Windows semantics: the new open must be allowed by every existing handle's share mode,
// and its own share mode must allow every existing handle's access.
bool shareConflict(const struct stat& file, DWORD access, DWORD share) {
  bool wantsRead = access & GENERIC_READ;
  bool wantsWrite = access & GENERIC_WRITE;
  for (Object* o : table()) {
    if (o->kind != Kind::File) continue;
    FileObject* f = static_cast<FileObject*>(o);
    if (!sameFile(f->file, file)) continue;
    if (wantsRead && !(f->share & FILE_SHARE_READ)) return true;
    if (wantsWrite && !(f->share & FILE_SHARE_WRITE)) return true;
    if ((f->access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return true;
    if ((f->access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return true;
  }
  return false;
}

void toFileTime(const struct timespec& ts, FILETIME* ft) {
  // 100 ns intervals since 1601-01-01.
  uint64_t t = (static_cast<uint64_t>(ts.tv_sec) + 11644473600ull) * 10000000ull +
               static_cast<uint64_t>(ts.tv_nsec) / 100;
  ft->dwLowDateTime = static_cast<DWORD>(t);
  ft->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

// What a folder's entry is, its links followed (the folder open as dir).
void fillFindData(int dir, const char* name, WIN32_FIND_DATAA* data) {
  std::memset(data, 0, sizeof(*data));
  struct stat st;
  if (fstatat(dir, name, &st, 0) == 0) {
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    data->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if (faccessat(dir, name, W_OK, 0) != 0) data->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    if (!data->dwFileAttributes) data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    toFileTime(st.st_mtim, &data->ftLastWriteTime);
    toFileTime(st.st_atim, &data->ftLastAccessTime);
    toFileTime(st.st_ctim, &data->ftCreationTime);
  }
  std::snprintf(data->cFileName, sizeof(data->cFileName), "%s", name);
}

LumoDebugSink debugSink = nullptr;
void* debugSinkUser = nullptr;
std::mutex debugMutex;

}  // namespace

// ---------------------------------------------------------------- helpers

namespace {

const char kAdvice[] = "; set LUMO_WIN32_ROOT to a folder of your own";

// The root, and whether it is a default one (LUMO_WIN32_ROOT names none).
std::string rootOf(bool* isDefault) {
  const char* root = std::getenv("LUMO_WIN32_ROOT");
  *isDefault = !(root && *root);
  if (!*isDefault) return root;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.lumo-win32";
  std::string temp = "/tmp";
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir && tmpdir[0] == '/') temp = tmpdir;
  while (temp.size() > 1 && temp.back() == '/') temp.pop_back();
  return (temp == "/" ? "" : temp) + "/lumo-win32";
}

// A path as its parts spell it, from /: no empty parts, no trailing '/'.
std::string plainPath(const std::string& path) {
  std::string out;
  size_t at = 0;
  while (at < path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    if (slash > at) out += "/" + path.substr(at, slash - at);
    at = slash + 1;
  }
  return out.empty() ? "/" : out;
}

// Why a default root may not be used, "" when it may. The way to it is walked from / by base's
// one way with kOwnFolders: every folder on it (those a link on the way leads through too) must
// be root's or the user's and written by no one else, unless it has the sticky bit that /tmp has;
// the root itself must be a folder (not a link) of the user's that no one else may write in, and
// it is judged as it was opened. A missing root may be used (made owner-only with make, through
// the folder the walk reached), and so may one whose folders above are missing (made as the
// user's with make). Where the root is there and may be used, *rootFd receives a descriptor of it
// (O_PATH).
std::string defaultRootRefusal(const std::string& spelled, bool make, int* rootFd) {
  *rootFd = -1;
  std::string absolute = spelled;
  if (absolute.empty() || absolute[0] != '/') {
    char cwd[LUMO_MAX_HOST_PATH + 1];
    if (!getcwd(cwd, sizeof cwd)) return "the sandbox folder " + spelled + " cannot be found" + kAdvice;
    absolute = std::string(cwd) + "/" + absolute;
  }
  absolute = plainPath(absolute);
  const std::string holder = absolute.substr(0, std::max<size_t>(absolute.rfind('/'), 1));
  FileWay way;
  const unsigned flags = FileWay::kOwnFolders | FileWay::kKeepLink | (make ? unsigned(FileWay::kMakeFolders) : 0u);
  if (!way.walk(absolute, FileUse::kRead, flags)) {
    int err = 0;
    const FileProblem problem = way.problem(&err);
    if (isWritersProblem(problem))
      return fileProblemText(problem, "the folder " + way.path() +
                                          (way.path() == holder ? " that holds the sandbox folder "
                                                                : " on the way to the sandbox folder ") +
                                          spelled,
                             err) +
             (problem == kFileAclUnreadable ? std::string() : std::string(", who could put theirs in its place")) + kAdvice;
    switch (problem) {
      case kFileFolderMissing: return std::string();  // made when needed
      case kFileOthersLink:
        return "the folder " + way.path() + " on the way to the sandbox folder " + spelled +
               " holds another user's symbolic link, which is not followed in a folder open to all" + kAdvice;
      case kFileNotAFolder: return "the way to the sandbox folder " + spelled + " passes what is not a folder" + kAdvice;
      case kFileSystemError:
        return "the way to the sandbox folder " + spelled + " cannot be examined: " + way.why() + kAdvice;
      default: return "the way to the sandbox folder " + spelled + " cannot be followed" + kAdvice;
    }
  }
  if (way.exists() && S_ISLNK(way.entry().st_mode)) return "the sandbox folder " + spelled + " is a symbolic link" + kAdvice;
  if (way.exists() && !S_ISDIR(way.entry().st_mode)) return "the sandbox folder " + spelled + " is not a folder" + kAdvice;
  // Made where missing (with make), and judged as it was opened: the folder just made, or one put
  // there meanwhile.
  Fd fd(way.makeOrOpenFolder(O_PATH, make ? 0700 : 0, true));
  if (fd.get() < 0) {
    const int err = errno;
    if (way.problem() == kFileMissing) return std::string();  // not made, or it cannot be: the calls that need it fail
    if (isWritersProblem(way.problem())) return fileProblemText(way.problem(), "the sandbox folder " + spelled, err) + kAdvice;
    if (err == ELOOP) return "the sandbox folder " + spelled + " is a symbolic link" + kAdvice;
    if (err == ENOTDIR) return "the sandbox folder " + spelled + " is not a folder" + kAdvice;
    return "the sandbox folder " + spelled + " cannot be examined: " + std::strerror(err) + kAdvice;
  }
  *rootFd = fd.release();
  return std::string();
}

// A root that LUMO_WIN32_ROOT names, taken as it is (the user chose it) and opened by one walk;
// made (0777 less the creation mask) where it is missing with make, and then used through the
// folder the walk reached. A descriptor (O_PATH), or -1 where it is missing or cannot be opened.
int namedRoot(const std::string& spelled, bool make) {
  FileWay way;
  if (!way.walk(spelled, FileUse::kRead)) return -1;
  Fd fd(way.makeOrOpenFolder(O_PATH, make ? 0777 : 0));
  if (fd.get() < 0) return -1;
  // One made just now is this user's; one put there since, or a link, is not taken.
  struct stat st;
  if (!way.exists() && (fstat(fd.get(), &st) != 0 || st.st_uid != geteuid())) return -1;
  return fd.release();
}

// The sandbox folder as the process opened it: judged and opened once, and pinned (pinFolder)
// under its spelling, so that every host path under it is walked from that descriptor, whatever
// is moved on the way to it afterwards. It is judged and opened again only when the root named
// changes or the folder opened is gone. A descriptor handed out stays open for the process's
// life: another thread may still be using it when the root named changes, so one replaced is
// kept open, never closed.
std::mutex rootMutex;
std::string pinnedSpelling;
bool pinnedDefault = false;
int pinnedRoot = -1;

// Is the folder open as fd still there (*st: how it stands)?
bool alive(int fd, struct stat* st) { return fd >= 0 && fstat(fd, st) == 0 && st->st_nlink > 0; }

// The descriptor of the root (the pinned one, not the caller's to close), -1 when it is missing or
// may not be used (*why then says why: the root's refusal; empty for a missing root). With make,
// a missing root is made first (a default one owner-only, its folders above as the user's).
int rootFolder(std::string* why, bool make) {
  why->clear();
  bool isDefault = false;
  const std::string root = rootOf(&isDefault);
  std::lock_guard<std::mutex> lock(rootMutex);
  struct stat st;
  if (pinnedRoot >= 0 && pinnedSpelling == root && pinnedDefault == isDefault && alive(pinnedRoot, &st)) {
    // The folder opened first stays the sandbox; a default one is judged again as it is now (the
    // look that found it there: the account database is read once a process).
    if (isDefault) {
      const WritersFound own = judgeWriters(pinnedRoot, st, JudgedAs::kOwnFolder);
      if (!own.ok()) {
        *why = own.text("the sandbox folder " + root) + kAdvice;
        return -1;
      }
    }
    return pinnedRoot;
  }
  // Judged afresh, with no pin of an earlier root in the way.
  if (!pinnedSpelling.empty()) pinFolder(pinnedSpelling, -1);
  pinnedSpelling.clear();
  int fd = -1;
  if (isDefault) {
    *why = defaultRootRefusal(root, make, &fd);
    if (!why->empty()) return -1;
  } else {
    fd = namedRoot(root, make);
  }
  if (fd < 0) return -1;
  pinnedRoot = fd;  // the one before stays open (see above)
  pinnedSpelling = root;
  pinnedDefault = isDefault;
  pinFolder(root, fd);
  return pinnedRoot;
}

}  // namespace

std::string lumoWin32Root() {
  bool isDefault = false;
  return rootOf(&isDefault);
}

std::string lumoWin32RootRefusal() {
  std::string why;
  rootFolder(&why, false);
  return why;
}

bool lumoWin32MakeRoot(std::string* why) {
  // Only a refusal says no: a root that cannot be made fails the calls that need it.
  rootFolder(why, true);
  return why->empty();
}

int lumoWin32RootFolder(std::string* why) { return rootFolder(why, false); }

namespace {

// A Windows name as the folder under the root it lies in (a drive letter, or "unc" for the
// network's shares) and its parts below that folder, "." and ".." resolved by name: ".."
// never climbs above the drive, nor above the server and share of a network name. A name
// without a drive is taken from the current folder, C:\ (so "\a" and "a" are both C:\a).
// False for an empty name.
bool windowsParts(const char* name, std::string* top, std::vector<std::string>* parts) {
  std::string n(name ? name : "");
  if (n.empty()) return false;
  std::replace(n.begin(), n.end(), '\\', '/');
  // "\\?\" and "\\.\" lead a drive path or, with "UNC\", a network name.
  if (n.size() >= 4 && n[0] == '/' && n[1] == '/' && (n[2] == '?' || n[2] == '.') && n[3] == '/') {
    std::string rest = n.substr(4);
    if (rest.size() >= 2 && isDriveName(rest.c_str())) n = rest;
    else if (rest.size() >= 4 && strncasecmp(rest.c_str(), "unc/", 4) == 0) n = "//" + rest.substr(4);
  }
  size_t floor = 0;
  std::string rest;
  if (n.size() >= 2 && isDriveName(n.c_str())) {
    *top = std::string(1, static_cast<char>(n[0] | 0x20));  // lower case
    rest = n.substr(2);
  } else if (n.size() >= 2 && n[0] == '/' && n[1] == '/') {
    *top = "unc";
    rest = n.substr(2);
    floor = 2;  // the server and the share
  } else {
    *top = "c";
    rest = n;
  }
  parts->clear();
  size_t p = 0;
  while (p <= rest.size()) {
    size_t slash = rest.find('/', p);
    if (slash == std::string::npos) slash = rest.size();
    std::string part = rest.substr(p, slash - p);
    p = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts->size() > floor) parts->pop_back();
      continue;
    }
    parts->push_back(part);
  }
  return true;
}

// Why the last file call of this thread was refused (FileWay::why), "" when the error number says
// all.
thread_local std::string lastRefusal;

// The host path of a Windows name and its folder under the root (*top), walked once from the
// root's descriptor for the use and flags given (way): the call then works through that way. With
// forWriting the root (a default one owner-only) and the drive folder are made first. False when
// the name is refused, *why then saying why: empty, every name while the root is refused, and a
// name whose way leads out of the root through a symbolic link (a missing target too), passes a
// link the kernel would not follow, or goes round in a loop. Otherwise true, the way reached or
// not (a missing folder, a file in the way: the calls report it).
bool walkWindowsName(const char* name, FileUse use, unsigned flags, bool forWriting, FileWay* way, std::string* path,
                     std::string* top, std::string* why) {
  std::vector<std::string> parts;
  path->clear();
  if (!windowsParts(name, top, &parts)) return *why = "the name is empty", false;
  const int root = rootFolder(why, forWriting);
  if (!why->empty()) return false;
  std::string rel = *top;
  for (const std::string& part : parts) rel += "/" + part;
  *path = lumoWin32Root() + "/" + rel;
  // A drive is made on demand; the network's shares are not.
  if (forWriting && root >= 0 && *top != "unc") mkdirat(root, top->c_str(), 0777);
  if (!way->walk(*path, use, flags)) {
    switch (way->problem()) {
      case kFileLeavesFolder:
      case kFileOthersLink:
      case kFileLinkLoop: *why = way->why(); break;
      default: return true;
    }
    path->clear();
    return false;
  }
  return true;
}

// The host path of a Windows name after one walk of it for reading (see walkWindowsName); empty
// when the name is refused.
std::string mapWindowsName(const char* name, bool forWriting, std::string* why) {
  std::string top, path;
  FileWay way;
  walkWindowsName(name, FileUse::kRead, 0, forWriting, &way, &path, &top, why);
  return path;
}

}  // namespace

std::string lumoWin32Path(const char* name) {
  std::string why;
  return mapWindowsName(name, false, &why);
}

std::string lumoWin32PathRefusal(const char* name) {
  std::string why;
  mapWindowsName(name, false, &why);
  return why;
}

std::string lumoWin32PathForWriting(const char* name) {
  std::string why;
  return mapWindowsName(name, true, &why);
}

bool lumoWin32Walk(const char* name, FileUse use, unsigned flags, bool forWriting, FileWay* way) {
  std::string path, top, why;
  lastRefusal.clear();
  if (walkWindowsName(name, use, flags, forWriting, way, &path, &top, &why)) {
    if (!way->ok()) lastRefusal = way->problem() == kFileSystemError ? std::string() : way->why();
    return true;
  }
  lastRefusal = why;
  return false;
}

void lumoSetLastFileRefusal(const std::string& why) { lastRefusal = why; }

namespace {
std::atomic<int64_t> diskSpaceLeft{-1};
}

void lumoSetDiskSpace(int64_t bytes) { diskSpaceLeft.store(bytes < 0 ? -1 : bytes); }

DWORD lumoErrnoToWin32(int err) {
  switch (err) {
    case 0: return NO_ERROR;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EIO: return ERROR_IO_DEVICE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;  // symbolic links in a loop
    default: return ERROR_GEN_FAILURE;
  }
}

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

// ---------------------------------------------------------------- files

namespace {
// A new entry of the handle table for an open descriptor. Call under tableMutex.
FileObject* newFileObject(int fd, DWORD access, DWORD share, const struct stat& st) {
  FileObject* f = new FileObject;
  f->fd = fd;
  f->access = access;
  f->share = share;
  f->file = st;
  table().insert(f);
  return f;
}
}  // namespace

namespace {
HANDLE refuse(const FileWay& way, DWORD code) {
  lastRefusal = way.problem() == kFileSystemError ? std::string() : way.why();
  lastError = code;
  return INVALID_HANDLE_VALUE;
}
}  // namespace

std::string lumoLastFileRefusal() { return lastRefusal; }

DWORD lumoWayError(const FileWay& way) {
  int err = 0;
  switch (way.problem(&err)) {
    case kFileOk: return NO_ERROR;
    case kFileNameTooLong:
    case kFileNamePartTooLong: return ERROR_FILENAME_EXCED_RANGE;
    case kFileFolderMissing:
    case kFileNotAFolder: return ERROR_PATH_NOT_FOUND;
    case kFileLinkLoop: return ERROR_CANT_RESOLVE_FILENAME;
    case kFileMissing: return ERROR_FILE_NOT_FOUND;
    case kFileSystemError: return lumoErrnoToWin32(err);
    default: return ERROR_ACCESS_DENIED;
  }
}

namespace {
// A new file is made only where nothing stands: a link at the name is followed to where it leads,
// except by CREATE_NEW, for which a link is a name taken.
unsigned createWalkFlags(DWORD creation) { return creation == CREATE_NEW ? unsigned(FileWay::kKeepLink) : 0u; }

// Opens the file at the way's end, never waiting (a FIFO there would otherwise hold the open for
// ever), with the share modes and the disposition.
HANDLE createOnWay(FileWay& way, DWORD access, DWORD share, DWORD creation);
}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPVOID, DWORD creation, DWORD,
                   HANDLE) {
  lastRefusal.clear();
  if (!name || !*name) {
    lastError = ERROR_PATH_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  if (std::strlen(name) > LUMO_MAX_HOST_PATH) {
    lastError = ERROR_FILENAME_EXCED_RANGE;
    return INVALID_HANDLE_VALUE;
  }
  if (creation < CREATE_NEW || creation > TRUNCATE_EXISTING ||
      (creation == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
    lastError = ERROR_INVALID_PARAMETER;
    return INVALID_HANDLE_VALUE;
  }
  // The name is walked once (FileWay) and the file opened in the folder the walk reached.
  FileWay way;
  if (!way.walk(name, (access & GENERIC_WRITE) ? FileUse::kWrite : FileUse::kRead, createWalkFlags(creation)))
    return refuse(way, lumoWayError(way));
  return createOnWay(way, access, share, creation);
}

HANDLE lumoWin32CreateFile(LPCSTR windowsName, DWORD access, DWORD share, DWORD creation) {
  lastRefusal.clear();
  if (creation < CREATE_NEW || creation > TRUNCATE_EXISTING ||
      (creation == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
    lastError = ERROR_INVALID_PARAMETER;
    return INVALID_HANDLE_VALUE;
  }
  const bool write = (access & GENERIC_WRITE) != 0;
  FileWay way;
  if (!lumoWin32Walk(windowsName, write ? FileUse::kWrite : FileUse::kRead, createWalkFlags(creation), write, &way)) {
    lastError = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  if (!way.ok()) return refuse(way, lumoWayError(way));
  return createOnWay(way, access, share, creation);
}

namespace {
HANDLE createOnWay(FileWay& way, DWORD access, DWORD share, DWORD creation) {
  bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
  const int flags = (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  // Only files: a folder, a FIFO or a device the walk found is refused, and named, unopened.
  if (creation != CREATE_NEW && way.exists() && !S_ISREG(way.entry().st_mode)) {
    lastRefusal = fileProblemText(entryProblem(way));
    lastError = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }

  std::lock_guard<std::mutex> g(tableMutex);
  // The file is opened first, and what was opened is checked (a folder, the sharing of the
  // handles open on it) and emptied: a look at the name before the open could see another file
  // than the one opened. The open itself never empties a file, so that one whose sharing
  // refuses this handle is left as it was.
  bool existed = true;
  int fd = -1;
  if (creation == CREATE_NEW) {
    fd = way.open(flags | O_CREAT | O_EXCL, 0666);
    existed = false;
  } else if (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS) {
    // Made where nothing stands; else what stands there is opened. Where that is gone again,
    // the file is made there.
    fd = way.open(flags | O_CREAT | O_EXCL, 0666);
    existed = fd < 0 && errno == EEXIST;
    if (existed) {
      fd = way.open(flags);
      if (fd < 0 && errno == ENOENT) {
        fd = way.open(flags | O_CREAT, 0666);
        existed = false;
      }
    }
  } else {
    fd = way.open(flags);
  }
  if (fd < 0) {
    const int err = errno;
    if (way.problem() != kFileOk && way.problem() != kFileSystemError &&
        way.problem() != kFileMissing) return refuse(way, lumoWayError(way));
    lastError = err == ENOENT ? ERROR_FILE_NOT_FOUND : err == ENXIO ? ERROR_ACCESS_DENIED : lumoErrnoToWin32(err);
    return INVALID_HANDLE_VALUE;
  }
  const struct stat fst = way.entry();  // what was opened
  if (!S_ISREG(fst.st_mode)) {
    // Only files: a folder, a FIFO or a device is refused, and named.
    lastRefusal = fileProblemText(entryProblem(fst));
    lastError = ERROR_ACCESS_DENIED;
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  if (shareConflict(fst, access, share)) {
    lastError = ERROR_SHARING_VIOLATION;
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  // Emptied when it was there before, or holds anything by now.
  if ((creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING) && (existed || fst.st_size > 0) &&
      ftruncate(fd, 0) != 0) {
    lastError = lumoErrnoToWin32(errno);
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  FileObject* f = newFileObject(fd, access, share, fst);
  // As on Windows: opening an existing file with one of the "always" dispositions
  // succeeds and reports ERROR_ALREADY_EXISTS.
  lastError = (existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS))
                  ? ERROR_ALREADY_EXISTS
                  : NO_ERROR;
  return f;
}
}  // namespace

BOOL ReadFile(HANDLE file, LPVOID buf, DWORD n, LPDWORD done, LPVOID) {
  if (done) *done = 0;
  FileObject* f = fileHandle(file);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  if (!(f->access & GENERIC_READ)) return fail(ERROR_ACCESS_DENIED);
  char* p = static_cast<char*>(buf);
  DWORD total = 0;
  while (total < n) {
    ssize_t r = ::read(f->fd, p + total, n - total);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (done) *done = total;
      return failErrno();
    }
    if (r == 0) break;  // end of file: success with a short count
    total += static_cast<DWORD>(r);
  }
  if (done) *done = total;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buf, DWORD n, LPDWORD done, LPVOID) {
  if (done) *done = 0;
  FileObject* f = fileHandle(file);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  if (!(f->access & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
  const char* p = static_cast<const char*>(buf);
  DWORD total = 0;
  bool full = false;
  int64_t left = diskSpaceLeft.load();
  if (left >= 0) {
    // A simulated disk with this many bytes left: what does not fit is refused.
    if (static_cast<int64_t>(n) > left) {
      n = static_cast<DWORD>(left);
      full = true;
    }
    diskSpaceLeft.fetch_sub(n);
  }
  while (total < n) {
    ssize_t w = ::write(f->fd, p + total, n - total);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (done) *done = total;
      return failErrno();
    }
    total += static_cast<DWORD>(w);
  }
  if (done) *done = total;
  if (full) return fail(ERROR_DISK_FULL);
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition,
                      DWORD method) {
  FileObject* f = fileHandle(file);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  int64_t base;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT) {
    base = lseek(f->fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    base = fstat(f->fd, &st) == 0 ? st.st_size : -1;
  } else {
    return fail(ERROR_INVALID_PARAMETER);
  }
  if (base < 0) return failErrno();
  int64_t d = distance.QuadPart;
  if ((d < 0 && base + d < 0) || (d > 0 && base > INT64_MAX - d))
    return fail(d < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
  off_t pos = lseek(f->fd, static_cast<off_t>(base + d), SEEK_SET);
  if (pos < 0) return failErrno();
  if (newPosition) newPosition->QuadPart = pos;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD method) {
  LARGE_INTEGER d, pos, before;
  if (distanceHigh)
    d.QuadPart = static_cast<LONGLONG>(
        (static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
        static_cast<uint32_t>(distanceLow));
  else
    d.QuadPart = distanceLow;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(file, zero, &before, FILE_CURRENT)) return INVALID_SET_FILE_POINTER;
  if (!SetFilePointerEx(file, d, &pos, method)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) {
    *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(pos.QuadPart) >> 32);
  } else if (pos.QuadPart > 0xFFFFFFFFll) {
    // Without a high word the new position must fit in 32 bits; the pointer stays put.
    SetFilePointerEx(file, before, nullptr, FILE_BEGIN);
    lastError = ERROR_INVALID_PARAMETER;
    return INVALID_SET_FILE_POINTER;
  }
  lastError = NO_ERROR;  // lets callers tell a low word of 0xFFFFFFFF from a failure
  return static_cast<DWORD>(pos.QuadPart);
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  FileObject* f = fileHandle(file);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  struct stat st;
  if (fstat(f->fd, &st) != 0) return failErrno();
  if (size) size->QuadPart = st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
  lastError = NO_ERROR;  // lets callers tell a low word of 0xFFFFFFFF from a failure
  return static_cast<DWORD>(size.QuadPart);
}

BOOL SetEndOfFile(HANDLE file) {
  FileObject* f = fileHandle(file);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  if (!(f->access & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
  off_t pos = lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0) return failErrno();
  if (ftruncate(f->fd, pos) == 0) return TRUE;
  // FAT through FUSE refuses a truncation to the size a file has (EPERM): a file that ends there
  // already is as asked.
  const int err = errno;
  struct stat st;
  if (fstat(f->fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == pos) return TRUE;
  errno = err;
  return failErrno();
}

BOOL FlushFileBuffers(HANDLE file) {
  FileObject* f = fileHandle(file);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  if (!(f->access & GENERIC_WRITE)) return fail(ERROR_ACCESS_DENIED);
  if (fdatasync(f->fd) != 0) return failErrno();
  return TRUE;
}

BOOL CloseHandle(HANDLE object) {
  FileObject* f;
  {
    std::lock_guard<std::mutex> g(tableMutex);
    Object* o = static_cast<Object*>(object);
    // Search handles are closed with FindClose only, as on Windows.
    if (!o || object == INVALID_HANDLE_VALUE || !table().count(o) || o->kind != Kind::File)
      return fail(ERROR_INVALID_HANDLE);
    table().erase(o);
    f = static_cast<FileObject*>(o);
  }
  int r = ::close(f->fd);
  int err = errno;
  delete f;
  if (r != 0 && err != EINTR) return fail(lumoErrnoToWin32(err));
  return TRUE;
}

HANDLE lumoAdoptFileDescriptor(int fd, DWORD access, DWORD share) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    lastError = ERROR_INVALID_HANDLE;
    return INVALID_HANDLE_VALUE;
  }
  if (S_ISDIR(st.st_mode)) {
    lastError = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  std::lock_guard<std::mutex> g(tableMutex);
  if (shareConflict(st, access, share)) {
    lastError = ERROR_SHARING_VIOLATION;
    return INVALID_HANDLE_VALUE;
  }
  FileObject* f = newFileObject(fd, access, share, st);
  lastError = NO_ERROR;
  return f;
}

BOOL DeleteFileA(LPCSTR name) {
  if (!name || std::strlen(name) > LUMO_MAX_HOST_PATH) return fail(ERROR_FILENAME_EXCED_RANGE);
  FileWay way;
  if (!way.walk(name, FileUse::kWrite, FileWay::kKeepLink)) return fail(lumoWayError(way));
  if (!way.exists()) return fail(ERROR_FILE_NOT_FOUND);
  std::lock_guard<std::mutex> g(tableMutex);
  struct stat st;
  if (fstatat(way.folder(), way.leaf().c_str(), &st, 0) != 0 &&
      fstatat(way.folder(), way.leaf().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : lumoErrnoToWin32(errno));
  if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
  // A file open without delete sharing cannot be deleted.
  for (Object* o : table()) {
    if (o->kind != Kind::File) continue;
    FileObject* f = static_cast<FileObject*>(o);
    if (sameFile(f->file, st) && !(f->share & FILE_SHARE_DELETE))
      return fail(ERROR_SHARING_VIOLATION);
  }
  if (way.remove() != 0) return failErrno();
  return TRUE;
}

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
  if (!pattern || !*pattern) {
    lastError = ERROR_PATH_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  if (std::strlen(pattern) > LUMO_MAX_HOST_PATH) {
    lastError = ERROR_FILENAME_EXCED_RANGE;
    return INVALID_HANDLE_VALUE;
  }
  const std::string path(pattern);
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty()) {
    lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  // The folder is walked once and read, and its entries looked at, through its descriptor.
  FileWay way;
  const int fd = way.walk(dir + "/.", FileUse::kRead) ? way.openFolder() : -1;
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (!d) {
    const int err = errno;  // of the walk, the open or fdopendir
    if (fd >= 0) ::close(fd);
    lastError = !way.ok() ? (way.problem() == kFileSystemError && err != ENOENT ? lumoErrnoToWin32(err) : ERROR_PATH_NOT_FOUND)
                          : (err == ENOENT || err == ENOTDIR) ? ERROR_PATH_NOT_FOUND : lumoErrnoToWin32(err);
    return INVALID_HANDLE_VALUE;
  }
  FindObject* f = new FindObject;
  while (struct dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    if (fnmatch(leaf.c_str(), e->d_name, FNM_CASEFOLD | FNM_NOESCAPE) != 0) continue;
    WIN32_FIND_DATAA found;
    fillFindData(dirfd(d), e->d_name, &found);
    f->found.push_back(found);
  }
  closedir(d);
  if (f->found.empty()) {
    delete f;
    lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  *data = f->found[0];
  f->next = 1;
  std::lock_guard<std::mutex> g(tableMutex);
  table().insert(f);
  lastError = NO_ERROR;
  return f;
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) {
  FindObject* f = findHandle(find);
  if (!f) return fail(ERROR_INVALID_HANDLE);
  if (f->next >= f->found.size()) return fail(ERROR_NO_MORE_FILES);
  *data = f->found[f->next++];
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  Object* o = static_cast<Object*>(find);
  std::lock_guard<std::mutex> g(tableMutex);
  if (!o || find == INVALID_HANDLE_VALUE || !table().count(o) || o->kind != Kind::Find)
    return fail(ERROR_INVALID_HANDLE);
  table().erase(o);
  delete static_cast<FindObject*>(o);
  return TRUE;
}

// ---------------------------------------------------------------- critical sections

namespace {

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) &&
                  std::atomic<int32_t>::is_always_lock_free,
              "the futex word must be a plain 32-bit integer");

// An id of the calling thread that no other running thread has and that is never 0. It must
// be the same in every module of the process (a plug-in carries its own copy of this layer
// and may enter a section the host holds), so it comes from the thread library, not from a
// thread-local variable's address. The thread-local copy only saves the call.
inline uintptr_t currentThreadTag() {
  static thread_local uintptr_t tag = 0;
  if (tag == 0) tag = static_cast<uintptr_t>(pthread_self());
  return tag;
}

// Sleeps while *word still holds expected (returns at once otherwise; may return early).
void waitOnWord(std::atomic<int32_t>* word, int32_t expected) {
#ifdef __linux__
  syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
          nullptr, 0);
#else
  if (word->load(std::memory_order_relaxed) == expected) Sleep(1);
#endif
}

// Wakes one thread asleep in waitOnWord on this word.
void wakeOneOnWord(std::atomic<int32_t>* word) {
#ifdef __linux__
  syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
          0);
#else
  (void)word;
#endif
}

// True while the process has only the calling thread (the C library says so until a second
// thread is created). No other thread can then take a section or wait for one, so plain
// stores do what the locked instructions do, at a fraction of their cost.
inline bool onlyThread() {
#ifdef LUMO_HAVE_SINGLE_THREADED
  return __libc_single_threaded != 0;
#else
  return false;
#endif
}

// One attempt to take a free section, reading before writing so that threads polling a held
// section share its cache line instead of taking it from each other.
inline bool takeIfFree(CRITICAL_SECTION* cs) {
  int32_t state = cs->lockWord.load(std::memory_order_relaxed);
  if (state != 0) return false;
  if (onlyThread()) {
    cs->lockWord.store(1, std::memory_order_relaxed);
    return true;
  }
  return cs->lockWord.compare_exchange_strong(state, 1, std::memory_order_acquire,
                                              std::memory_order_relaxed);
}

inline void becomeOwner(CRITICAL_SECTION* cs, uintptr_t self) {
  cs->owner.store(self, std::memory_order_relaxed);
  cs->recursionCount = 1;
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  InitializeCriticalSectionAndSpinCount(cs, 0);
}

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spinCount) {
  cs->lockWord.store(0, std::memory_order_relaxed);
  cs->recursionCount = 0;
  cs->owner.store(0, std::memory_order_relaxed);
  cs->spinCount = spinCount;
  return TRUE;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
  const uintptr_t self = currentThreadTag();
  if (cs->owner.load(std::memory_order_relaxed) == self) {
    ++cs->recursionCount;
    return;
  }
  if (takeIfFree(cs)) {
    becomeOwner(cs, self);
    return;
  }
  // Held by another thread: poll up to the spin count, then sleep. A sleeper marks the word 2
  // so that the leave which frees the section knows to wake one; whoever takes the section
  // by the marking exchange keeps the mark, since other sleepers may remain.
  for (DWORD i = 0; i < cs->spinCount; ++i) {
    YieldProcessor();
    if (takeIfFree(cs)) {
      becomeOwner(cs, self);
      return;
    }
  }
  while (cs->lockWord.exchange(2, std::memory_order_acquire) != 0) waitOnWord(&cs->lockWord, 2);
  becomeOwner(cs, self);
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
  const uintptr_t self = currentThreadTag();
  if (cs->owner.load(std::memory_order_relaxed) == self) {
    ++cs->recursionCount;
    return TRUE;
  }
  if (!takeIfFree(cs)) return FALSE;
  becomeOwner(cs, self);
  return TRUE;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  // A leave by a thread that does not own the section is ignored.
  if (cs->owner.load(std::memory_order_relaxed) != currentThreadTag()) return;
  if (--cs->recursionCount > 0) return;
  cs->owner.store(0, std::memory_order_relaxed);
  if (onlyThread()) {
    cs->lockWord.store(0, std::memory_order_relaxed);
    return;
  }
  // The exchange tells whether a thread went to sleep on the section since it was taken; a
  // plain store could not see a sleeper that marked the word just before it.
  if (cs->lockWord.exchange(0, std::memory_order_release) == 2) wakeOneOnWord(&cs->lockWord);
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  cs->lockWord.store(0, std::memory_order_relaxed);
  cs->recursionCount = 0;
  cs->owner.store(0, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- system

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void GetSystemInfo(SYSTEM_INFO* info) {
  std::memset(info, 0, sizeof(*info));
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  long page = sysconf(_SC_PAGESIZE);
  info->wProcessorArchitecture = 9;  // x64
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->dwNumberOfProcessors = n > 0 ? static_cast<DWORD>(n) : 1;
  info->dwActiveProcessorMask =
      info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << info->dwNumberOfProcessors) - 1;
  info->dwAllocationGranularity = 65536;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFFull);
}

// ---------------------------------------------------------------- debugger output

void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  static const bool echo = [] {
    const char* e = std::getenv("LUMO_DEBUG_STDERR");
    return e && *e && std::strcmp(e, "0") != 0;
  }();
  std::lock_guard<std::mutex> g(debugMutex);
  if (debugSink) debugSink(text, debugSinkUser);
  if (echo) {
    std::fputs(text, stderr);
    std::fflush(stderr);
  }
}

void lumoSetDebugSink(LumoDebugSink sink, void* user, LumoDebugSink* previous,
                      void** previousUser) {
  std::lock_guard<std::mutex> g(debugMutex);
  if (previous) *previous = debugSink;
  if (previousUser) *previousUser = debugSinkUser;
  debugSink = sink;
  debugSinkUser = user;
}
