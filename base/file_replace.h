// Files that the tools read and replace: checks of the names a user gives, and the one way
// every tool replaces an output file.
//
// A FileReplacer writes a uniquely named temporary file in the target's folder and renames
// it over the target only once every write and the close have succeeded, so that the
// previous file stays as it was when anything fails, and two runs writing one target each
// leave a whole file. A symbolic link at the target is written through (the file it names
// is replaced); a target that is not a regular file, or one the process may not write, is
// refused, and so is what another user put in a folder open to all (sharedFolderProblem); the
// replaced file's mode is kept (or the replacement fails), its owner and group where the
// process may set them. On SIGINT and SIGTERM the temporary files still being written are
// removed before the process ends.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "base/stream.h"

// Longest file name (a path) accepted: Linux's limit for a path.
const int kMaxFileName = PFileStream::kMaxName;
// Longest folder or file name within a path (Linux's file systems).
const int kMaxNamePart = 255;

// What stands in the way of reading or replacing a named file.
enum FileProblem {
  kFileOk = 0,
  kFileNameTooLong,      // the whole name is longer than kMaxFileName
  kFileNamePartTooLong,  // a folder or file name in it is longer than kMaxNamePart
  kFileIsFolder,
  kFileNotRegular,       // a device, FIFO or socket
  kFileNotWritable,      // an existing file this process may not write (a read-only one)
  kFileOthersLink,       // a symbolic link on its way is another user's, in a folder open to all
  kFileOthersFile,       // it is another user's file, in a folder open to all
};

// For a file about to be read (symbolic links followed). A missing file is not a problem
// here: the open reports it.
FileProblem inputFileProblem(const char* name);
// Can the file be read: a regular file (symbolic links followed) that this process may read?
// When not, why goes to *why: the text of the file's problem ("it is a folder") or of the
// failed access ("No such file or directory").
bool readableFile(const char* name, std::string* why = nullptr);
// For a file about to be replaced: a missing target is fine; an existing one (symbolic
// links followed) must be a regular file that this process may write: replacing a file one
// may not write would pass the folder's rights off as the file's. The way to it must pass
// sharedFolderProblem.
FileProblem outputFileProblem(const char* name);
// For a name about to be written: what another user put in a folder that all may write and
// that has the sticky bit (/tmp, a shared folder), judged as Linux judges it where
// fs.protected_symlinks and fs.protected_regular are set, whatever this machine's settings. The
// name is walked as the kernel resolves it; a symbolic link on the way (in a folder of the name
// or at its end, at every hop) whose owner is neither this process's user nor the owner of the
// folder it lies in is kFileOthersLink; an existing regular file at the end with such an owner
// is kFileOthersFile. One's own links and files there, and everything in other folders, are
// kFileOk; so is whatever else stands in the way (a missing folder, a loop), which the writing
// reports. Such a folder's entries can be replaced only by their owners and the folder's, so
// what passed stays as judged.
FileProblem sharedFolderProblem(const char* name);
// Why, in words: "it is a folder", "it is not a regular file", "permission denied", "the
// name is longer than 4095 characters" ...
const char* fileProblemText(FileProblem problem);
// One line for the user: Cannot <verb> "<name>": <why>.\n (an overlong name is shortened).
std::string fileProblemMessage(const char* verb, const char* name, FileProblem problem);
// Is the name, as a user typed it, beyond the limits? kFileOk, kFileNameTooLong or
// kFileNamePartTooLong; touches no file.
FileProblem fileNameProblem(const char* name);
// Why writing a file failed, in words, from the Win32 error code that the file layer and
// FileReplacer return: "the folder does not exist", "permission denied", "the disk is full" ...
std::string fileErrorText(int status);
// Do both names lead to one existing file (symbolic links followed)? False when either is
// missing.
bool sameFile(const char* a, const char* b);
// Would replacing either name write one file: do both lead, their symbolic links followed, to
// one existing file, or to one place in one folder where the file does not exist yet (a
// dangling link leads to where it points)? Two names of which one exists and one does not are
// two files.
bool sameTarget(const char* a, const char* b);

// How a file written beside its target takes the target's place (FileBeside::finish).
struct FileFinish {
  // What stood at the target (its symbolic links followed) when the writing began, or null. While
  // that same file (device and inode) still stands at the target at the end, the new file takes
  // its mode, owner and group as they are then (a change made meanwhile is kept); a file that
  // appeared at the target since, or was put in its place, lends nothing, and the new file is
  // then made as one that replaces none. The set-user-id and set-group-id bits go only with the
  // owner and group: where either cannot be given (only a privileged process may give a file
  // away), the mode is given without them.
  const struct stat* before = nullptr;
  // The mode of a file that replaces none; by default the one a plain creation with 0666 would
  // give it (what the process's creation mask leaves of 0666).
  static constexpr unsigned kAsCreated = ~0u;
  unsigned newMode = kAsCreated;
  // When set, the file takes this one's mode, owner and group (the set-id bits as above),
  // whatever it replaces; an owner or group of -1 is left as made.
  const struct stat* like = nullptr;
  // The two steps, each given the chance to fail for tests' fault injection: the mode, given
  // through the file's descriptor (fchmod when not set), and the rename (rename when not set).
  // Each returns false with errno set when it failed.
  std::function<bool(int fd, unsigned mode)> setMode;
  std::function<bool(const std::string& from, const std::string& to)> rename;
};

// Locks a folder open as dir with flock (op: LOCK_SH or LOCK_EX, with LOCK_NB not to wait).
// Where flock is emulated by byte-range locks (NFS), an exclusive lock is granted only on a file
// open for writing, which a folder never is: that lock is then taken on the file lockFile in the
// folder (made when missing) instead. The descriptor that holds the lock (dir itself, or the
// file's, dir then still the caller's to close), or -1 with errno set (EWOULDBLOCK: another
// holds it).
int lockFolder(int dir, int op, const char* lockFile);

struct FileBesideSlot;

// A new, empty file beside a path (in its folder, for a file to be renamed over it), named after
// the path's last part, the process and a random number that no one else can tell ahead
// ("<name>.~<process>-<n>", the name's part shortened near the limit of a path, the folder
// spelled as its real path where that leaves room for the name, else as given): created exclusively,
// following no symbolic link, so that whatever already holds a name (a link planted there too) is
// passed over for the next name. The file is its owner's only until finish gives it its mode, so
// that no one else can open it meanwhile. While the object holds the file, the file is locked
// (flock), which tells the clean-up below that its run still goes on, whatever process id its
// name carries; a name whose file someone else locked before the run could is passed over too,
// so no one's lock holds a writer. The file is removed should SIGINT or SIGTERM end the process
// before it is renamed (however many such files the process writes), and when the object goes
// without renaming it.
class FileBeside {
 public:
  FileBeside() {}
  ~FileBeside() { remove(); }
  FileBeside(const FileBeside&) = delete;
  FileBeside& operator=(const FileBeside&) = delete;
  // A descriptor of the new file, open for reading and writing and closed on exec (the caller
  // closes it; the lock stays with the object), or -1 with errno set.
  int create(const std::string& path);
  const std::string& name() const { return name_; }
  // The one way a file written beside its target replaces it, once written and closed by the
  // caller: gives the file its mode, owner and group (as FileFinish says) through its own
  // descriptor, never by name, then renames it over the target, provided its name still leads
  // to it. True on success; false with errno set, the file then still the object's. A target
  // that is no longer a regular file (a folder, a FIFO) fails with EISDIR or EINVAL, and
  // *problem says which.
  bool finish(const std::string& target, const FileFinish& how, FileProblem* problem = nullptr);
  // Removes the file, unless it took its target's place (or its name no longer leads to it).
  void remove();

 private:
  // Lets go of the file without removing it.
  void release();

  std::string name_;
  FileBesideSlot* slot_ = nullptr;
  int lock_ = -1;
};

// Removes, beside each target, the files named as FileBeside names them beside that target
// whose run no longer goes on (no lock held on them): what processes that were killed while they
// replaced the target left there. Both the folder of the target and, where the target is a
// symbolic link, the folder of the file it leads to (where a writer writes) are swept (nothing
// where another user's link in a folder open to all would lead: see sharedFolderProblem), however
// their names are spelled (a name shortened near the limit of a path is known whether its writer
// spelled the folder as its real path or as given). A run's file is never removed while it runs, in whatever process-id
// namespace; a dead run's is, whatever id it had, this process's own among them. Links, folders
// and files this process may not open stay.
void removeFilesLeftBeside(const std::vector<std::string>& targets);

class FileReplacer {
 public:
  FileReplacer();
  // Removes a temporary file that was not committed.
  ~FileReplacer();
  FileReplacer(const FileReplacer&) = delete;
  FileReplacer& operator=(const FileReplacer&) = delete;

  // Checks the target as outputFileProblem does and creates the temporary file beside the
  // file it names, open for reading and writing in stream(). 0 on success, else a Win32
  // error code (ERROR_FILENAME_EXCED_RANGE, ERROR_ACCESS_DENIED for a folder, a file that is
  // not regular, one this process may not write or what another user put in a folder open to
  // all, with problem() telling which, or the code of the failed creation).
  int begin(const char* target);
  PFileStream& stream() { return stream_; }
  // Writes all the bytes into the temporary file, in pieces the stream takes. 0, or the error
  // code of the write that failed (ERROR_DISK_FULL for one that wrote less than it was given).
  int write(const void* data, size_t size);
  // Closes the temporary file and, when that succeeds, gives it the replaced file's mode,
  // owner and group (FileFinish::before) and renames it over the target. 0 on success, else an error code (also
  // when the mode cannot be set); the temporary file is then removed and the target left as
  // it was.
  int commit();
  // Closes and removes the temporary file; the target stays as it was.
  void discard();

  FileProblem problem() const { return problem_; }
  const std::string& temporaryName() const { return temp_.name(); }
  // The file that is replaced: the target with its symbolic links followed.
  const std::string& targetPath() const { return target_; }

 private:
  PFileStream stream_;
  FileBeside temp_;
  std::string target_;
  FileProblem problem_;
  bool existed_;
  struct stat before_;
};
