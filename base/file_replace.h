// Files that the tools read and replace: checks of the names a user gives, and the one way
// every tool replaces an output file.
//
// A FileReplacer walks the target's name once (FileWay), writes a uniquely named temporary file
// in the folder the walk reached and renames it over the target there only once every write and
// the close have succeeded, so that the previous file stays as it was when anything fails, and
// two runs writing one target each leave a whole file. Nothing is looked up by name again after
// the walk: what another user does to the name meanwhile changes nothing that is written. A
// symbolic link at the target is written through (the file it names is replaced); a target that
// is not a regular file, or one the process may not write, is refused, and so is what another
// user put in a folder open to all; the replaced file's mode and ACL are kept, its owner and group
// where the process may set them, and where it may not, that owner and group keep what the file
// gave them through ACL entries of their own. Where the file system keeps no mode changes (FAT, a mount that
// refuses or ignores them), the file is made with the mode it is to have instead, and a mode
// change it refuses fails the replacement only where the file would be open to more users than
// that mode allows. On a signal that ends the run (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, ...:
// beside_signals.h) or a fault, the temporary files still being written are removed before the
// process ends.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/file_acl.h"
#include "base/file_way.h"
#include "base/stream.h"

static_assert(kMaxFileName == PFileStream::kMaxName, "a stream takes every name the walk takes");

// One line for the user: Cannot <verb> "<name>": <why>.\n (an overlong name is shortened).
std::string fileProblemMessage(const char* verb, const char* name, FileProblem problem);
// The same with the words of a walk or an open that failed (FileWay::why).
std::string fileProblemMessage(const char* verb, const char* name, const std::string& why);
// Why writing a file failed, in words, from the Win32 error code that the file layer and
// FileReplacer return: "the folder does not exist", "permission denied", "the disk is full" ...
std::string fileErrorText(int status);
// Why an open failed, in words, for the causes a tool names beside the file it could not open:
// "too many open files" for EMFILE and ENFILE (the process's or the system's limit of open
// files); null for any other errno.
const char* openLimitText(int err);
// The Win32 error code of a walk's problem (ERROR_PATH_NOT_FOUND for a missing folder,
// ERROR_FILENAME_EXCED_RANGE for a name too long, ERROR_ACCESS_DENIED for what is refused).
int fileProblemCode(const FileWay& way);

// What a file system does with the modes of the files made in it, as FileBeside finds it on the
// file it makes (by changing its mode and looking).
enum class ModeKeeping {
  kKept,      // it keeps the mode a file is made with, and every change of it
  kMadeOnly,  // it keeps the mode a file is made with, but refuses or ignores a change (a mount
              // that refuses or ignores mode changes)
  kGiven,     // it gives every file its mode itself, whatever is asked (FAT: the mount's)
};

// Is err what a file system that keeps no change of modes (ModeKeeping::kMadeOnly, kGiven)
// answers a change of the mode of a file or folder of the process's: EPERM (the kernel's FAT, a
// mount that refuses mode changes), ENOSYS (FAT through FUSE), EOPNOTSUPP?
bool modeChangeRefused(int err);
// Does the file as it stands (st) grant no one anything that a file of that mode of `was`'s would
// not grant them? Its owner's own bits aside (the owner is the one who made it, or the owner it
// was to have); the bits of its group and of others are weighed against what each user they
// reach would be given by that file, the owner's bits too where the owner differs, and
// set-user-id and set-group-id bits it has must be the mode's.
bool grantsNoMore(const struct stat& st, unsigned mode, OldIds was);
// Gives the file or folder open as fd the mode (fchmod). Where the file system refuses the change
// (modeChangeRefused), true all the same where it grants, as it stands, no one more than the mode
// would (grantsNoMore, its owner and group as they are): a folder made owner-only on FAT, say.
// False with errno set otherwise (EPERM where it would grant more).
bool setModeAsFarAsKept(int fd, unsigned mode);

// A folder that others may write because its file system gives it its mode and keeps no change of
// it (FAT mounted with umask=000 shows every file and folder 0777) is said so, with what to do, in
// one text wherever it is refused: these words follow "<part> may be written by other users":
// " (its file system shows it with the mode 0777 and keeps no change of it): mount that file
// system with umask=077, or use a sandbox elsewhere". `mode` is the mode it shows.
std::string modeGivenWords(unsigned mode);
// The same words of the folder open as fd (O_PATH will do), where others may write it, where it is
// such a folder: this user's, and a change to the mode it shows refused as such a file system
// refuses it (modeChangeRefused; one with the set-group-id bit is not asked, which a change could
// clear); "" where it is not.
std::string modeGivenWordsOf(int fd);

// How a new output's mode is asked: as a plain creation asking those bits gets it in its folder
// (0666 for a file, 0777 for a program, as a linker makes one), or exactly those bits.
struct NewMode {
  enum How {
    // What a file made there by an open asking the bits gets, as the file system gives it: the
    // folder's default ACL limited to them where it has one, else what the creation mask leaves
    // of them (a FUSE mount may apply both). The output's mode and ACL are those of such a file,
    // made beside the target at the end and removed again.
    kAsCreated,
    // Those bits, set once the file is made, whatever the creation mask or a default ACL would
    // give (as an installer sets them): a default ACL's named entries stay, limited by the mask
    // those bits give.
    kExactly,
  };
  How how = kAsCreated;
  mode_t bits = 0666;
  static NewMode asCreated(mode_t asked) { return NewMode{kAsCreated, asked}; }
  static NewMode exactly(mode_t mode) { return NewMode{kExactly, mode}; }
};

// What an output's permissions come from: given once, to FileBeside::create, which decides them
// there and then for good (FileBeside::finish gives them).
struct FileOrigin {
  // What stood at the target (its symbolic links followed) when the writing began, or null. While
  // that same file (device and inode) still stands at the target at the end, the new file takes
  // its mode, owner, group and ACL as they are then (a change made meanwhile is kept); a file
  // that appeared at the target since, or was put in its place, lends nothing, and the new file
  // is then made as one that replaces none. The set-user-id and set-group-id bits go only with
  // the owner and group. Where either cannot be given (only a privileged process may give a file
  // away), the mode is given without them, the ACL's entries of the owner, the owning group and
  // others give no one more than that file's did (its named entries stay), and that file's owner
  // and group keep what it gave them through named entries of their own (aclKeepingAccess).
  const struct stat* before = nullptr;
  // How a file that replaces none gets its mode.
  NewMode newMode = NewMode::asCreated(0666);
  // When set, the file takes this one's mode, owner and group (the set-id bits as above),
  // whatever it replaces, and, where likeFd is given (the file it describes, open), its ACL.
  const struct stat* like = nullptr;
  int likeFd = -1;
};

// Two of FileBeside::finish's steps, which a caller may take its own way (the system layer with
// its faults, tests with theirs): the mode, given through the file's descriptor (fchmod when not
// set), and the rename of the file's name over the target's, both names in the folder open as
// `folder` (renameat when not set). Each returns false with errno set when it failed. A mode
// change refused as a file system that keeps no modes refuses it (modeChangeRefused) is no
// failure where the file as it stands grants no more than the mode would (grantsNoMore, the owner
// and group it was to have), or where the file system gives every file its mode itself.
struct FinishSteps {
  std::function<bool(int fd, unsigned mode)> setMode;
  std::function<bool(int folder, const std::string& from, const std::string& to)> rename;
};

// Locks a folder open as dir with flock (op: LOCK_SH or LOCK_EX, with LOCK_NB not to wait).
// Where flock is emulated by byte-range locks (NFS), an exclusive lock is granted only on a file
// open for writing, which a folder never is: that lock is then taken on the file lockFile in the
// folder (made when missing) instead. The descriptor that holds the lock (dir itself, or the
// file's, dir then still the caller's to close), or -1 with errno set (EWOULDBLOCK: another
// holds it).
int lockFolder(int dir, int op, const char* lockFile);

namespace beside_signals {
struct Slot;
}

// A new, empty file beside a target (in the folder its walk reached, to be renamed over it),
// named after the target's last part, the process and a random number that no one else can tell
// ahead ("<name>.~<process>-<n>", the name's part cut to 200 characters): created exclusively,
// following no symbolic link, so that whatever already holds a name (a link planted there too)
// is passed over for the next name. The file is its owner's only until finish gives it its
// permissions, so that no one else can open it meanwhile. Those permissions are decided once,
// by create, from what the caller says the output comes from (FileOrigin), and read at the end:
// those of the file it replaces, or of the file it is like, or a new file's (NewMode: what a file
// made beside it asking those bits, and removed again, got from the file system, or exact bits).
// Where the file system does not keep a change of the file's mode (it refuses it, as FAT does, or
// makes as if, as a mount that ignores mode changes does), that file is removed at once and the
// file is made again, with the mode it is to have: a new file's (the creation mask applied by the
// open, as for any new file), or that of the file whose permissions it takes (the one it is like,
// else the one it replaces), less the creation mask, and less what it would give its group or
// others beyond what that file gives each user they reach where its owner or group is not that
// file's; made so, it must grant no more than that file's mode (grantsNoMore), else it is removed
// and create fails (kFileModeNotKept, EPERM). A file system that gives every file its mode itself
// (FAT: the mount's, whatever the mode asked) is not held to that: the file takes the mode the
// file system gives it, as a copy made there does.
// Before it makes its file, create removes the files beside the same target that this user's
// runs killed outright left there (as removeFilesLeftBeside does, in the folder the walk reached,
// read through the descriptor create holds): a file a run still writes stays, and so does one
// whose lock cannot be tried. The folder is read once a process, at the first create there: what
// that read found is what later creates there remove, each beside its own target (a file made
// there after that read is no earlier run's).
// While the object holds the file, the file is locked (flock), which tells the clean-up below
// that its run still goes on, whatever process id its name carries; a name whose file someone
// else locked before the run could is passed over too, so no one's lock holds a writer. The
// object keeps the folder's descriptor: the file is renamed and removed there whatever became of
// the folder's name meanwhile. The file is removed should a signal or a fault end the process
// before it is renamed (however many such files the process writes), and when the object goes
// without renaming it.
class FileBeside {
 public:
  FileBeside() {}
  ~FileBeside() { remove(); }
  FileBeside(const FileBeside&) = delete;
  FileBeside& operator=(const FileBeside&) = delete;
  // A descriptor of the new file beside the target the way reached (walked for writing), open
  // for reading and writing and closed on exec (the caller closes it; the lock stays with the
  // object), or -1 with errno set (EACCES with problem() kFileFolderNotWritable where the folder
  // refuses this user the new file). `origin` is what the file's permissions come from (copied:
  // the stats it points to need not outlive the call).
  int create(const FileWay& target, const FileOrigin& origin = FileOrigin());
  // The same after a walk of the path for writing: -1 with errno, and problem() saying what the
  // walk refused, also when it was refused.
  int create(const std::string& path, const FileOrigin& origin = FileOrigin());
  // The file's name as the walk spelled its folder (for messages), and its name in the folder.
  std::string name() const;
  const std::string& leaf() const { return leaf_; }
  FileProblem problem() const { return problem_; }
  // The one way a file written beside its target replaces it, once written and closed by the
  // caller: gives the file the permissions create decided (its mode, owner, group and ACL)
  // through its own descriptor, never by name, then renames it over the target in the same
  // folder, provided its name there still leads to it. True on success; false with errno set, the
  // file then still the object's. A target that is no longer a regular file (a folder, a FIFO)
  // fails with EISDIR or EINVAL, and *problem says which.
  bool finish(FileProblem* problem = nullptr) { return finish(FinishSteps(), problem); }
  bool finish(const FinishSteps& steps, FileProblem* problem = nullptr);
  // Removes the file, unless it took its target's place (or its name no longer leads to it).
  void remove();

 private:
  struct Grant;
  // Lets go of the file without removing it.
  void release();
  // Decides the file's permissions (create's part).
  void decide(const FileOrigin& origin);
  // Makes the file beside the target asking `mode` (signals held while it is made and armed);
  // where the file system turns out not to keep its mode, made again with the mode it is to have.
  int makeFile(const FileWay& target);
  // finish's steps: the permissions to give; the owner and group; where they are not those of the
  // file whose permissions it takes, the ACL and the mode bounded for them; the mode, the ACL; and
  // the rename over the target.
  bool permissionsToGive(Grant* grant, FileProblem* problem);
  bool asCreatedHere(Grant* grant);
  bool giveOwner(Grant* grant);
  bool boundAcl(Grant* grant);
  void boundMode(Grant* grant);
  bool giveMode(const FinishSteps& steps, const Grant& grant, bool* set, FileProblem* problem);
  bool giveAcl(const Grant& grant);
  bool moveOverTarget(const FinishSteps& steps, FileProblem* problem);

  int folder_ = -1;       // the folder both names lie in
  std::string shown_;     // the target's name as the walk spelled it
  std::string target_;    // the target's name in it
  std::string leaf_;      // the file's name in it
  beside_signals::Slot* slot_ = nullptr;
  int fd_ = -1;  // the file's own descriptor, which holds its lock (flock)
  FileProblem problem_ = kFileOk;
  bool targetMissing_ = false;  // nothing stood at the target when it was walked
  std::optional<FileJudge> judge_;  // how that walk judges what stands at the target
  bool stickyFolder_ = false;        // and whether the folder had the sticky bit
  ModeKeeping modes_ = ModeKeeping::kKept;
  // The permissions, as create decided them: where the file replaces one, that file as it
  // stood when the writing began (before_); where it is like one, that one (like_, likeAcl_);
  // else, and where the file it replaces is gone by the end, a new file's (newMode_).
  std::optional<struct stat> before_, like_;
  Acl likeAcl_;
  NewMode newMode_;
};

// Removes, beside each target, the files named as FileBeside names them beside that target that
// this process's user owns and whose run no longer goes on (no lock held on them): what that
// user's processes that were killed while they replaced the target left there. Another user's
// files of that shape stay: a run only ever leaves files of its own user. Both the folder of the
// target and, where the target is a symbolic link, the folder of the file it leads to (where a
// writer writes) are swept, each reached by one walk and read and swept through its descriptor
// (nothing where another user's link in a folder open to all would lead). A run's file is never
// removed while it runs, in whatever process-id namespace; a dead run's is, whatever id it had,
// this process's own among them. Links, folders, files this process may not open and files
// whose lock cannot be tried (a file system without locks) stay.
void removeFilesLeftBeside(const std::vector<std::string>& targets);

class FileReplacer {
 public:
  FileReplacer();
  // Removes a temporary file that was not committed.
  ~FileReplacer();
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;

  // Walks the target's name for writing, checks what stands at its end (a missing target is
  // fine; an existing one, its symbolic links followed, must be a regular file that this process
  // may write: replacing a file one may not write would pass the folder's rights off as the
  // file's), and creates the temporary file beside the file it names, open for reading and writing
  // in stream(). 0 on success, else a Win32 error code (fileProblemCode: ERROR_FILENAME_EXCED_RANGE,
  // ERROR_PATH_NOT_FOUND for a missing folder, ERROR_ACCESS_DENIED for a folder, a file that is
  // not regular, one this process may not write or what another user put in a folder open to all,
  // with problem() and why() telling which, or the code of the failed creation: ERROR_ACCESS_DENIED
  // with problem() kFileFolderNotWritable where the folder refuses the file, why() naming it).
  int begin(const char* target);
  // The same for a name walked from a folder open as start (a name relative to it).
  int begin(int start, const char* target);
  PFileStream& stream() { return stream_; }
  // Writes all the bytes into the temporary file, in pieces the stream takes. 0, or the error
  // code of the write that failed (ERROR_DISK_FULL for one that wrote less than it was given).
  int write(const void* data, size_t size);
  // Closes the temporary file and, when that succeeds, gives it the replaced file's mode,
  // owner, group and ACL (FileOrigin::before) and renames it over the target. 0 on success, else
  // an error code (also when the mode cannot be set, but for a file system that keeps no modes,
  // as FinishSteps says); the temporary file is then removed and the target left as it was.
  int commit();
  // Closes and removes the temporary file; the target stays as it was.
  void discard();

  FileProblem problem() const { return problem_; }
  // Why begin or commit failed, as a clause for a message: the walk's words where it was refused
  // ("the folder /tmp/d does not exist"), the folder named where it refused the file beside the
  // target ("the folder /x may not be written by this user"), else the words of the error code.
  std::string why(int status) const;
  std::string temporaryName() const { return temp_.name(); }
  // The file that is replaced: the target with its symbolic links followed, as the walk spelled it.
  std::string targetPath() const { return way_.path(); }
  // The walk begin made: what stood at the target is reached through it (to read it, or to open
  // it as a check), never by its name again.
  FileWay& way() { return way_; }

 private:
  PFileStream stream_;
  FileBeside temp_;
  FileWay way_;
  FileProblem problem_;
};
