// One way to a file. A name is walked once, folder by folder through descriptors, as the kernel
// resolves it, judging on the way what another user may have put there; what is then done to the
// file (opened, made beside, renamed, removed, listed) is done through those descriptors
// (openat, renameat, unlinkat, mkdirat), never by the name again. Whatever another user changes
// at the name after the walk changes nothing that is read or written.
//
// The walk's rules:
// - In a folder that has the sticky bit and that others than its owner may write (a shared folder
//   such as /tmp; "open to all" below), by its mode bits, its ACL or its group, as judgeWriters
//   tells, a symbolic link whose owner is neither this process's user nor the folder's owner is
//   not followed, for reading or for writing, as Linux refuses it where fs.protected_symlinks is
//   set in a folder all may write; for writing, such a user's regular file at the end is refused
//   too (fs.protected_regular).
// - For writing, a folder of another user in a folder open to all is theirs to arrange: what lies
//   in it, at any depth while the way stays in that user's folders, is judged as in a folder open
//   to all (their links and files there are refused; the shared folder's owner's and our own
//   pass). Reading keeps the kernel's rule alone.
// - A missing folder on the way is an error that names it; a missing last part is not (a file
//   about to be made), and an open of it without O_CREAT says kFileMissing.
// - The walk ends holding the entry it judged (an O_PATH descriptor): what is opened is that
//   entry, so nothing is opened before it is judged, and a FIFO or a device never is.
// - A process's descriptor named through /proc (/proc/self/fd/N, /dev/fd/N, /dev/stdin) is what
//   the kernel reads there: a file by the name it has (its folders judged on the way), a pipe, a
//   socket or a deleted file (removed while held open, a here-document) as the object itself.
// - With kOwnFolders (what a later run trusts: a registry, an action log, a backup), every folder
//   on the way must be this user's or root's and written by no one else unless sticky
//   (judgeWriters, the one judge of who may write); one at the end is judged where it is opened
//   (makeOrOpenFolder).
// - A name under a pinned folder (the installer's sandbox, the one folder pinned) is walked from
//   the pinned descriptor, opened once, and may not lead out of it through a symbolic link.
//
// A way is read one way for each thing: where it led by path() (as walked, for messages; the
// kernel's name of a descriptor is realPathOf's), why it failed by problem() (the kind, to decide
// by, with the system's number where a step was refused) and why() (in words); the walk or open
// that failed set errno, as a system call does.
#pragma once

#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// What stands in the way of reading or writing a named file.
enum FileProblem {
  kFileOk = 0,
  kFileNameTooLong,      // the whole name is longer than kMaxFileName
  kFileNamePartTooLong,  // a folder or file name in it is longer than NAME_MAX (255)
  kFileIsFolder,
  kFileNotRegular,       // something else than a file, a folder, a FIFO, a device or a socket
  kFileNotWritable,      // an existing file this process may not write (a read-only one)
  kFileOthersLink,       // a symbolic link on its way is another user's, in a folder open to all
  kFileOthersFile,       // it is another user's file, in a folder open to all
  kFileIsFifo,
  kFileIsPipe,           // a process's pipe, named through /proc/self/fd (/dev/stdin, /dev/fd/N)
  kFileIsDevice,
  kFileIsSocket,
  kFileFolderMissing,    // a folder on its way does not exist (FileWay::why names it)
  kFileNotAFolder,       // a part on its way that must be a folder is not one (named too)
  kFileLinkLoop,         // its symbolic links lead round in a loop
  kFileLeavesFolder,     // a symbolic link leads it out of the pinned folder (the sandbox) it must stay in
  kFileSystemError,      // the system refused a step (its errno in FileWay::why's words)
  kFileMissing,          // nothing stands at the last part (opened without O_CREAT)
  kFileOwnedByOther,     // another user owns it (judgeWriters: a folder on a kOwnFolders way, which
                         // FileWay::why names, or a program to start)
  kFileWritableByOthers, // others may write it (judgeWriters: its mode bits, a named user of its ACL,
                         // a group that may write with others in it)
  kFileModeNotKept,      // the file system keeps no mode changes, and the file as made would grant
                         // others more than the mode it is to have
  kFileAclUnreadable,    // judgeWriters: its ACL cannot be read, so who may write it is not known
  kFileFolderNotWritable,  // its folder refuses this user a new file (the file written beside a target,
                           // which replaces it: FileWay::whyInFolder names the folder)
};

// Longest file name (a path) accepted: Linux's limit for a path.
const int kMaxFileName = 4095;

// Why, in words: "it is a folder", "it is a FIFO", "permission denied", "the name is longer than
// 4095 characters" ...
const char* fileProblemText(FileProblem problem);
// The same said of the part it names, as the message spells it ("the folder /x", "the registry
// folder /y"): "<part> does not exist", "<part> is not a folder", "<part> belongs to another
// user", "<part> may be written by other users", "the permissions of <part> cannot be read
// (<the words of err>)" (what judgeWriters refuses), "<part> may not be written by this user";
// other problems as above.
std::string fileProblemText(FileProblem problem, const std::string& part, int err = 0);
// The system's words for an error number, as a clause mid-sentence: "permission denied", "too many
// open files" (strerror, its first letter lower-cased).
std::string errorWords(int err);
// The problem of what stands at a name, by its type: kFileOk for a regular file, kFileIsFolder,
// kFileIsFifo ... (and of what a way reached, below).
FileProblem entryProblem(const struct stat& entry);
// Is the problem what stands at the name: a folder, a FIFO, a pipe, a device, a socket, another
// kind of entry that is no regular file?
bool isNotAFile(FileProblem problem);
// Is the problem one that judgeWriters finds: another user's object, one others may write, or one
// whose ACL cannot be read (kFileOwnedByOther, kFileWritableByOthers, kFileAclUnreadable)?
bool isWritersProblem(FileProblem problem);
// Are the two the same file (device and inode)?
inline bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
// Is the name, as a user typed it, beyond the limits? kFileOk, kFileNameTooLong or
// kFileNamePartTooLong; touches no file.
FileProblem fileNameProblem(const char* name);


// What an object is judged as, by judgeWriters: a folder whose sticky bit (that /tmp has) excuses
// others' write, since no one may then replace or remove what another put in it; a folder that
// must be the user's own (root's only for root), sticky or not; a program a run starts, which is
// a regular file, whose sticky bit excuses nothing.
enum class JudgedAs { kFolder, kOwnFolder, kProgram };

// Who besides the user may write an object, as judgeWriters found it.
struct WritersFound {
  // kFileOk where no one else may; kFileOwnedByOther, kFileWritableByOthers, kFileAclUnreadable;
  // for a program, what is no regular file is named (kFileIsFolder, kFileIsFifo ...).
  FileProblem problem = kFileOk;
  int error = 0;  // kFileAclUnreadable: the system's number of the failed read
  bool ok() const { return problem == kFileOk; }
  // As a message says it of the part it names: fileProblemText(problem, part, error).
  std::string text(const std::string& part) const;
};

// The one judge of who may write an object, for a user (this process's by default): a place whose
// files a later run trusts, or a program it starts. It must be the user's or root's (the user's
// own with JudgedAs::kOwnFolder) and written by no one else, unless it is a folder (kFolder) with
// the sticky bit. Others may write it through its mode bits, and, where it has an ACL, through its
// named entries: a named user other than the owner, the user and root with write under the ACL's
// mask is someone else who may write; a named group with write under the mask, and the owning
// group where the group bits (an ACL's mask) have write, must each be the user's alone (its
// members, the accounts whose primary group it is and those that every entry of its id in the
// group database lists, are just the user), as Debian gives every user a group of their own.
// The object is the one open as fd (O_PATH will do), as fstat described it, and it is read once:
// the owner, the mode and the sticky bit first; its ACL only where the group bits let someone
// write (no named entry can write where they do not), read at most once, through the descriptor
// (where /proc is missing as well); the account database only where a group that may write
// decides. With fd -1 only the stat is judged, no ACL. `members` (for tests) gives the members of
// every group instead of the account database.
WritersFound judgeWriters(int fd, const struct stat& object, JudgedAs as, uid_t user = geteuid(),
                          const std::vector<uid_t>* members = nullptr);
// The accounts that are members of a group in the system's account database: those whose primary
// group it is and those that any entry of its id lists (a group database may hold several entries
// of one id; a listed name with no account counts as someone else, uid -1). The database is read
// once a process for each group id: its accounts and its entries, when the id is first asked.
std::vector<uid_t> groupMembers(gid_t group);

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

enum class FileUse { kRead, kWrite };

// How a walk judges what stands at its last part, kept apart from the way (FileWay::judge): for
// writing, another user's link or file in a folder open to all, or in their folders within one,
// is not taken, nor a link of theirs for reading; with FileWay::kOwnFolders, nor a file of anyone
// but this user or root. (To judge what was put at the name since the walk, before anything is
// done to it.) Only a walk makes one.
class FileJudge {
 public:
  bool takes(const struct stat& entry) const;

 private:
  friend class FileWay;
  FileJudge(const struct stat& folder, bool shared, FileUse use, unsigned flags, bool zoneOn, uid_t zoneShared)
      : folder_(folder), shared_(shared), use_(use), flags_(flags), zoneOn_(zoneOn), zoneShared_(zoneShared) {}
  bool takes(const struct stat& entry, uid_t me) const;

  struct stat folder_;  // the folder that holds the last part
  bool shared_;         // it is sticky and others than its owner may write it (open to all)
  FileUse use_;
  unsigned flags_;
  bool zoneOn_;         // the folder lies in another user's folders in a folder open to all
  uid_t zoneShared_;    // and the owner of that shared folder
};

class FileWay {
 public:
  enum : unsigned {
    kKeepLink = 1,     // a symbolic link at the end is the entry itself, not followed
    kMakeFolders = 2,  // missing folders on the way are made (mkdirat, folderMode) and walked on
    // For what a later run trusts: every folder an entry is looked up in (from /, or below the
    // pinned folder, which is taken as it is) must be trusted by judgeWriters, and a file at the
    // end must be this user's or root's (kFileOthersFile otherwise). A folder at the end is not
    // judged: the caller judges it (strictly, where it must be the user's own).
    kOwnFolders = 4,
  };

  FileWay() {}
  ~FileWay() { clear(); }
  FileWay(FileWay&& other) noexcept { *this = std::move(other); }
  FileWay& operator=(FileWay&& other) noexcept;
  FileWay(const FileWay&) = delete;
  FileWay& operator=(const FileWay&) = delete;

  // Walks the name from the current folder (or /, or the pinned folder it lies under). True when
  // the way reached the folder of its last part with nothing on it refused; the last part itself
  // need not exist. False with problem() and why() saying what stopped it.
  bool walk(const std::string& name, FileUse use, unsigned flags = 0, mode_t folderMode = 0777);
  // The same from a folder's descriptor (relative names only are taken from it).
  bool walk(int start, const std::string& name, FileUse use, unsigned flags = 0, mode_t folderMode = 0777);

  // Did the walk reach its folder? (A later open that failed leaves the way usable.)
  bool ok() const { return folder_ >= 0; }
  // What stopped the walk, or the last open through it that failed: the kind, to decide by, and
  // as a clause for a message ("the folder /tmp/d does not exist", "it is a FIFO"). The walk or
  // open that failed set errno; an operation through a way whose walk failed (an open, a remove,
  // renameWay) fails with the walk's errno. The system's number of a kFileSystemError (its
  // errno) comes with the kind where it is asked for (to map it to another layer's codes).
  FileProblem problem(int* systemError = nullptr) const {
    if (systemError) *systemError = error_;
    return problem_;
  }
  std::string why() const;
  // The words of a problem met in the folder the walk reached once it had reached it (a file
  // beside the target refused there, FileBeside::problem()): kFileFolderNotWritable names that
  // folder as the walk spelled it ("the folder /x may not be written by this user"; where it
  // spelled none, a name in the current folder or a walk from a descriptor, the kernel's name of
  // it); another problem as fileProblemText(problem) says it.
  std::string whyInFolder(FileProblem problem) const;

  // The folder that holds the last part (an O_PATH descriptor the way owns), and that part's
  // name in it ("." when the name is a folder itself).
  int folder() const { return folder_; }
  const std::string& leaf() const { return leaf_; }
  // The name as the walk resolved it, its folders spelled as walked (for messages; the name the
  // kernel gives the folder the walk reached is realPathOf's).
  std::string path() const;
  // What stands at the last part, as the walk saw it (symbolic links at the end followed unless
  // kKeepLink), and the folder holding it. Once an open (open, openToRead) succeeded, the entry is
  // what it opened, as it stood once opened (and emptied, with O_TRUNC): no need to look again.
  bool exists() const { return exists_; }
  const struct stat& entry() const { return entry_; }
  const struct stat& folderStat() const { return folderStat_; }
  // How the walk judges an entry at the last part (FileJudge), as the way stands.
  FileJudge judge() const;

  // Opens what the walk judged at the last part: the very entry (its O_PATH descriptor opened
  // again, through /proc/self/fd), close-on-exec, never waiting (O_NONBLOCK, cleared once open).
  // What is no file or folder (a FIFO, a pipe, a device) is named (problem()) and never opened.
  // Where nothing stood, the file is made with O_EXCL, never taking what was put there since; a
  // create that did not ask for O_EXCL then opens what stands there as the walk judges it.
  // What stands at the name by the time of the open, if it is no longer what was judged (a link,
  // another user's file put there since the walk, a file put where nothing stood), is walked and
  // judged again, and refused as the walk refuses it. O_TRUNC empties only the file known to be
  // the one judged (through its descriptor, once opened). A descriptor, or -1 with errno and
  // problem() set (kFileMissing where nothing stands and O_CREAT is not given).
  int open(int flags, mode_t mode = 0666);
  // Opens the file to read it: a regular file only (a folder, a FIFO, a device is refused and
  // named), never waiting. A descriptor, or -1 with problem() saying why.
  int openToRead();
  // Opens the last part as a folder (O_RDONLY | O_DIRECTORY), to list or lock it: -1 with errno.
  int openFolder() const;
  // unlinkat of the last part in its folder (AT_REMOVEDIR for a folder): 0, or -1 with errno.
  int remove(bool folder = false) const;
  // mkdirat of the last part: 0, or -1 with errno.
  int makeFolder(mode_t mode) const;
  // The folder at the last part, made first (mkdirat, `mode`) where nothing stood at the walk and
  // a mode is given, then opened as it stands by now, never through a link (`how`: O_PATH, or
  // O_RDONLY to change it through the descriptor; O_DIRECTORY | O_NOFOLLOW), and, on a way walked
  // with kOwnFolders, judged as it was opened (judgeWriters, kOwnFolder where `strict`). A
  // descriptor, or -1 with errno and problem(): kFileMissing where nothing stands (not made, or the
  // make failed), kFileOwnedByOther, kFileWritableByOthers or kFileAclUnreadable as judged (why()
  // names the folder), kFileSystemError
  // (ELOOP: a link stands there, ENOTDIR: no folder does).
  int makeOrOpenFolder(int how, mode_t mode = 0, bool strict = false);

 private:
  // An operation through a way whose walk failed fails with the walk's errno (error_): renameWay
  // and the file written beside a target (FileBeside) as the members do; entryProblem names what
  // the walk saw.
  friend int renameWay(const FileWay& from, const FileWay& to);
  friend class FileBeside;
  friend FileProblem entryProblem(const FileWay& way);

  void clear();
  bool walkAgain();
  int refuseOpen(FileProblem problem, int err);
  bool walkOnce(int start, const std::string& name, FileUse use, unsigned flags, mode_t folderMode);
  bool fail(FileProblem problem, int err, const std::string& at = std::string());

  int folder_ = -1;
  int entryFd_ = -1;    // the entry at the last part as the walk judged it (O_PATH), or -1
  std::string leaf_;
  std::string shown_;   // the folder's path as walked
  std::string at_;      // the part a failure names
  std::string name_;
  FileUse use_ = FileUse::kRead;
  unsigned flags_ = 0;
  mode_t folderMode_ = 0777;
  int start_ = -2;      // the descriptor a walk from a folder started at (-2: the name's own start)
  bool exists_ = false;
  bool leftThroughLink_ = false;  // the part that led out of the pinned folder came from a link
  bool byDescriptor_ = false;  // the entry is what a process's descriptor in /proc holds (no file's name)
  struct stat entry_ = {};
  struct stat folderStat_ = {};
  bool folderShared_ = false;  // the folder is sticky and others than its owner may write it
  bool zoneOn_ = false;  // the folder lies in another user's folders in a folder open to all
  uid_t zoneShared_ = 0;  // and the owner of that shared folder
  FileProblem problem_ = kFileOk;
  int error_ = 0;
};

// Where a walk led, kept without its descriptors (to tell a run's targets from its inputs): the
// file that stands there, its symbolic links followed, or, where none does yet, the place in the
// folder the walk reached that a file made there would take (a dangling link leads to where it
// points). A name whose folder is missing leads only to itself.
class FilePlace {
 public:
  static FilePlace of(const std::string& name, const FileWay& way);
  // After a walk of the name for reading.
  static FilePlace of(const std::string& name);
  // A file already open (or looked at): the file itself.
  static FilePlace of(const std::string& name, const struct stat& st);
  // The name as given.
  const std::string& name() const { return name_; }
  // Do both lead to one file, or, where neither is yet, to one place in one folder? Two places of
  // which one holds a file and one does not are two.
  bool sameAs(const FilePlace& other) const;

 private:
  std::string name_;
  bool reached_ = false, exists_ = false, folderMissing_ = false;
  struct stat file_ = {};  // the file, or the folder where no file is (sameFile)
  std::string leaf_;
};

// The kernel's name of an open descriptor (its path from /, every link resolved, as /proc/self/fd
// tells it) and, for a folder's, of `leaf` in it ("." for the folder itself); `otherwise` where
// /proc cannot tell. What a way reached: realPathOf(way.folder(), way.leaf(), way.path()).
std::string realPathOf(int fd, const std::string& leaf = ".", const std::string& otherwise = std::string());

// The problem of what stands at a way's last part, as the walk saw it: by its type (kFileOk for a
// regular file), kFileMissing where nothing does, kFileIsPipe for a pipe reached through
// /proc/self/fd.
FileProblem entryProblem(const FileWay& way);

// Renames one way's last part to another's, both in folders the walks reached (renameat): 0, or
// -1 with errno (the walk's, for a way whose walk failed). (A move that must not replace what
// stands there is moveWayToFreeName.)
int renameWay(const FileWay& from, const FileWay& to);

// Opens a named file to read (FileWay::openToRead): a descriptor, or -1 with *why saying why
// ("the folder /x does not exist", "it is a FIFO", "it does not exist").
int openFileToRead(const std::string& name, std::string* why = nullptr);
// The names in a folder open as a descriptor (which stays the caller's), "." and ".." left out;
// none where it cannot be listed.
std::vector<std::string> folderNames(int dir);
// Reads an open descriptor to its end: false with errno.
bool readFdToEnd(int fd, std::string* out);

// Pins a folder: names spelled under `spelled` ("<spelled>/a/b") are walked from the descriptor
// (which the pin keeps, a duplicate of fd) and may not lead out of it; a folder moved away after
// it was pinned is still where they lead, one removed pins nothing. A second pin of the same
// spelling replaces the first. Unpin with an empty fd (-1).
void pinFolder(const std::string& spelled, int fd);

// For tests: called after every walk, whether it reached its folder or not, with the name walked,
// before the caller does anything through it (so that a test can change what the name means
// right then, and see that nothing done afterwards follows the change).
extern std::function<void(const std::string& name)> fileWayWalked;
