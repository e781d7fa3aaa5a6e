// The installation procedure: earlier version, action log and backup, the files, the
// outcome (undo offer, final names).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/beside_signals.h"
#include "base/file_moves.h"
#include "base/file_replace.h"
#include "installer/engine.h"

bool hostExists(const std::string& host) {
  FileWay way;
  return way.walk(host, FileUse::kRead, FileWay::kKeepLink) && way.exists();
}

namespace {

// The first signal that came while a SignalsNoted lives; 0 while none came.
volatile sig_atomic_t notedSignal = 0;

void noteSignal(int sig) {
  if (!notedSignal) notedSignal = sig;
}

// The SignalsNoted that live (nested ones included), and the dispositions the outermost one
// replaced.
int notingDepth = 0;
struct sigaction replaced[NSIG];
bool noting[NSIG];

// Closes a file handle (when there is one) at the end of its scope.
struct ClosedAtEnd {
  HANDLE handle;
  ~ClosedAtEnd() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// A name with "-<n>" before the extension of its last part: install.bak, install-1.bak, ...
std::string numberedName(const std::string& path, int n) {
  const size_t slash = path.find_last_of("\\/");
  const size_t leaf = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= leaf) dot = path.size();
  return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

}  // namespace

SignalsNoted::SignalsNoted(InstallerEngine* engine, InstallerUI* ui)
    : engine_(engine), ui_(ui), outermost_(notingDepth++ == 0) {
  if (!outermost_) return;
  notedSignal = 0;
  const sigset_t ending = beside_signals::endingSignals();
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = noteSignal;
  sa.sa_mask = ending;
  sa.sa_flags = SA_RESTART;
  for (int sig = 1; sig < NSIG; sig++)
    noting[sig] = sigismember(&ending, sig) == 1 && sigaction(sig, nullptr, &replaced[sig]) == 0 &&
                  replaced[sig].sa_handler != SIG_IGN && sigaction(sig, &sa, nullptr) == 0;
}

SignalsNoted::~SignalsNoted() {
  endProcess();
  notingDepth--;
}

bool SignalsNoted::caught() const { return notedSignal != 0; }

void SignalsNoted::endProcess() {
  if (!outermost_) return;
  for (int sig = 1; sig < NSIG; sig++)
    if (noting[sig]) sigaction(sig, &replaced[sig], nullptr), noting[sig] = false;
  const int sig = notedSignal;
  if (!sig) return;
  if (!ending_.empty()) listLine(ui_, ending_);
  if (engine_) engine_->releaseTempFiles();
  raise(sig);
  // Handled by the program itself, the signal is spent: later waits wait again.
  notedSignal = 0;
}

bool waitForInput(int fd) {
  // The signals are let in only inside ppoll, so that one that comes before the wait ends it
  // as well as one that comes during it.
  const sigset_t held = beside_signals::endingSignals();
  sigset_t old;
  if (pthread_sigmask(SIG_BLOCK, &held, &old) != 0) return true;
  bool input = true;
  for (;;) {
    if (notedSignal) {
      input = false;
      break;
    }
    struct pollfd p = {fd, POLLIN, 0};
    // Never restarted after a handler: a noted signal is seen at the top.
    if (ppoll(&p, 1, nullptr, &old) >= 0 || errno != EINTR) break;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return input;
}

const char kBackupAsideName[] = "lmiaside.tmp";

bool goneFromDisk(const std::string& host, FileWay* way) {
  if (!way->walk(host, FileUse::kWrite, FileWay::kKeepLink))
    return way->problem() == kFileFolderMissing || way->problem() == kFileNotAFolder;
  return !way->exists();
}

bool removeHostEntry(const std::string& host, bool folder) {
  FileWay way;
  return way.walk(host, FileUse::kWrite, FileWay::kKeepLink) && way.remove(folder) == 0;
}

namespace {

// A descriptor open to read as a stream, which takes it: null, with *why, when it cannot.
FILE* streamOf(Fd* fd, std::string* why) {
  if (fd->get() < 0) return nullptr;
  FILE* f = fdopen(fd->get(), "rb");
  if (!f) {
    if (why) *why = strerror(errno);
    return nullptr;
  }
  fd->release();
  return f;
}

}  // namespace

FILE* openHostStream(const std::string& host, std::string* why) {
  Fd fd(openFileToRead(host, why));
  return streamOf(&fd, why);
}

int openRecord(const std::string& host, std::string* why) {
  FileWay way;
  const int fd = way.walk(host, FileUse::kRead, FileWay::kOwnFolders) ? way.openToRead() : -1;
  if (fd < 0 && why) *why = way.why();
  return fd;
}

FILE* openRecordStream(const std::string& host, std::string* why) {
  Fd fd(openRecord(host, why));
  return streamOf(&fd, why);
}

int openProgramToStart(const std::string& host, std::string* why) {
  FileWay way;
  Fd fd(way.walk(host, FileUse::kRead, FileWay::kOwnFolders) ? way.open(O_PATH) : -1);
  if (fd.get() < 0) {
    if (why) *why = way.why();
    return -1;
  }
  // What the open took, judged as a program (a folder or what is no file is named so).
  const WritersFound trust = judgeWriters(fd.get(), way.entry(), JudgedAs::kProgram);
  if (!trust.ok()) {
    if (why) *why = trust.text("it");
    return -1;
  }
  return fd.release();
}

std::string InstallerEngine::untrustedFolder(const std::string& path, bool* modeGiven) {
  if (modeGiven) *modeGiven = false;
  // Each folder level from the drive down, walked through the levels above it (which the walk
  // judges) and judged itself; the first that does not stand ends the look.
  const size_t leaf = path.find_last_of("\\/");
  if (leaf == std::string::npos) return std::string();
  for (size_t i = path.find_first_of("\\/"); i != std::string::npos && i <= leaf; i = path.find_first_of("\\/", i + 1)) {
    const std::string level = path.substr(0, i);
    if (level.empty() || level.back() == '\\' || level.back() == '/') continue;
    const std::string host = mapPath(level.c_str());
    if (host.empty()) return std::string();  // refused, and reported so where it is used
    FileWay way;
    WritersFound trust;
    if (way.walk(host + "/.", FileUse::kRead, FileWay::kOwnFolders))
      trust = judgeWriters(way.folder(), way.entry(), JudgedAs::kFolder);
    else
      trust.problem = way.problem(&trust.error);
    if (trust.ok()) continue;
    // Missing (the installation makes it), or not a folder (it fails there).
    if (!isWritersProblem(trust.problem)) return std::string();
    // A folder that its file system gives a mode others may write is said so, with what to do.
    const std::string given = trust.problem == kFileWritableByOthers && way.ok() ? modeGivenWordsOf(way.folder()) : "";
    if (modeGiven) *modeGiven = !given.empty();
    return trust.text("the folder " + level) + given;
  }
  return std::string();
}

namespace {

// Copies an open file into a file open for writing, which it closes; flushed to disk when sync
// is set.
bool copyIntoFile(int in, Fd* out, bool sync) {
  char buf[65536];
  ssize_t n = 0;
  bool ok = in >= 0;
  while (ok && (n = read(in, buf, sizeof buf)) > 0) ok = write(out->get(), buf, static_cast<size_t>(n)) == n;
  ok = ok && n == 0 && (!sync || fsync(out->get()) == 0);
  ok = close(out->release()) == 0 && ok;
  return ok;
}

}  // namespace

bool copyToNewFileAt(int from, int folder, const char* name, mode_t mode, bool sync, struct stat* made) {
  Fd out(from < 0 ? -1 : openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (out.get() < 0) return false;
  const bool ok = (!made || fstat(out.get(), made) == 0) && lseek(from, 0, SEEK_SET) == 0 && copyIntoFile(from, &out, sync);
  if (!ok) unlinkat(folder, name, 0);
  return ok;
}

bool copyToNewFile(const std::string& from, const std::string& to, mode_t mode, bool sync) {
  // Each name walked once: the copy read from a regular file only, never waiting, and made new
  // in the folder its walk reached, never through a link.
  const Fd in(openFileToRead(from));
  if (in.get() < 0) return false;
  FileWay copy;
  return copy.walk(to, FileUse::kWrite, FileWay::kKeepLink) && !copy.exists() &&
         copyToNewFileAt(in.get(), copy.folder(), copy.leaf().c_str(), mode, sync);
}

namespace {

// A move to another file system: a copy of its own beside the target, flushed, with the moved
// file's mode, owner, group and ACL, that replaces the target (or, unless mayReplace, takes the name
// only while it is free); then the unlink. Whatever already stands beside the target is not
// touched, and errno tells why a move failed.
bool copyAcross(FileWay* source, const FileWay& target, bool mayReplace) {
  const Fd in(source->openToRead());
  struct stat moved;
  if (in.get() < 0 || fstat(in.get(), &moved) != 0) return false;
  FileBeside temp;
  FileOrigin origin;
  origin.like = &moved;
  origin.likeFd = in.get();
  Fd out(temp.create(target, origin));
  FinishSteps how;
  if (!mayReplace)
    how.rename = [](int folder, const std::string& a, const std::string& b) {
      return moveToFreeNameAt(folder, a.c_str(), folder, b.c_str()) == 0;
    };
  if (out.get() < 0 || !copyIntoFile(in.get(), &out, true) || !temp.finish(how)) {
    const int err = errno;
    temp.remove();
    errno = err;
    return false;
  }
  return source->remove() == 0;
}

// The two names of a move, each walked once for writing (a symbolic link at either end is the
// entry itself): false with errno when a walk was refused.
bool walkBoth(const std::string& from, const std::string& to, FileWay* a, FileWay* b) {
  for (const auto& way : {std::make_pair(a, &from), std::make_pair(b, &to)})
    if (!way.first->walk(*way.second, FileUse::kWrite, FileWay::kKeepLink)) return false;  // errno the walk's
  return true;
}

}  // namespace

bool InstallerEngine::moveFileOver(FileWay* from, const FileWay& to) {
  errno = 0;
  if (renameWays(*from, to, false)) return true;
  return errno == EXDEV && copyAcross(from, to, true);
}

// Each name is walked once: the move, or its copy across file systems, is made between the
// folders those walks reached.
bool InstallerEngine::moveFileOver(const std::string& from, const std::string& to) {
  FileWay a, b;
  return walkBoth(from, to, &a, &b) && moveFileOver(&a, b);
}

bool InstallerEngine::moveFileToFreeName(const std::string& from, const std::string& to) {
  FileWay a, b;
  if (!walkBoth(from, to, &a, &b)) {
    // Another user's file there is a taken name like any other.
    if (a.ok() && b.problem() == kFileOthersFile) errno = EEXIST;
    return false;
  }
  errno = 0;
  if (renameWays(a, b, true)) return true;
  return errno == EXDEV && copyAcross(&a, b, false);
}

bool InstallerEngine::renameWays(const FileWay& from, const FileWay& to, bool freeName) {
  return (freeName ? moveWayToFreeName(from, to) : renameWay(from, to)) == 0;
}

bool InstallerEngine::removeWay(const FileWay& way) { return way.remove() == 0; }

bool InstallerEngine::nameBackupInLog(const std::string& logHost, const std::string& backup) {
  // Walked once: the log is read, and replaced, where the walk reached it.
  FileWay way;
  if (!way.walk(logHost, FileUse::kWrite)) return false;
  std::string text;
  struct stat st;
  {
    const Fd fd(way.openToRead());
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !readFdToEnd(fd.get(), &text)) return false;
  }
  const size_t first = text.find('\n');
  const size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
  if (second == std::string::npos) return false;
  text.replace(first + 1, second + 1 - (first + 1), backup + "\r\n");
  FileWriteFn writer = fileWriter();
  return replaceBeside(
      way,
      [&](HANDLE h) {
        DWORD done = 0;
        return writer(h, text.data(), static_cast<DWORD>(text.size()), &done) && done == text.size();
      },
      &st);
}

bool InstallerEngine::setFileMode(int fd, unsigned mode) { return fchmod(fd, static_cast<mode_t>(mode)) == 0; }

bool InstallerEngine::renameInFolder(int folder, const std::string& from, const std::string& to) {
  return renameat(folder, from.c_str(), folder, to.c_str()) == 0;
}

bool InstallerEngine::removeFolder(const std::string& host) { return removeHostEntry(host, true); }

bool InstallerEngine::replaceBeside(const std::string& host, const std::function<bool(HANDLE)>& write,
                                    const struct stat* keep) {
  FileWay way;
  way.walk(host, FileUse::kWrite);
  return replaceBeside(way, write, keep);
}

bool InstallerEngine::replaceBeside(const FileWay& way, const std::function<bool(HANDLE)>& write,
                                    const struct stat* keep, NewMode newMode) {
  // Another user's link on the way, or file at the name, in a folder open to all is not taken:
  // the walk refused it (EACCES), and a file beside a way whose walk failed fails with its errno.
  // A new file under a fresh name, written through the descriptor that made it, in the folder
  // the walk reached (an existing file reached through a symbolic link is replaced where it lies:
  // the link stays a link): nothing planted beside the target, or put at that name since, can
  // take the write.
  FileBeside temp;
  FileOrigin origin;
  origin.before = keep;
  origin.newMode = newMode;
  int fd = temp.create(way, origin);
  if (fd < 0) return false;
  Fd file(fd);
  HANDLE h = lumoAdoptFileDescriptor(fd, GENERIC_WRITE, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  file.release();  // the handle's now
  bool ok = write(h);
  ok = CloseHandle(h) && ok;
  // The replaced file's mode, owner and group, given through the file (without its mode the new
  // one would stay owner-only: that is a failure), then the move over the target; each step
  // with the system's faults.
  FinishSteps how;
  how.setMode = [this](int file, unsigned mode) { return setFileMode(file, mode); };
  how.rename = [this](int folder, const std::string& from, const std::string& to) {
    return renameInFolder(folder, from, to);
  };
  return ok && temp.finish(how);
}

bool InstallerEngine::makeDirectoryPath(const std::string& directory, int* count, std::string* made,
                                        std::string* why) {
  *count = 0;
  if (made) made->clear();
  if (why) why->clear();
  if (directory.size() < 4) return true;
  for (size_t i = 3; i < directory.size(); i++) {
    if (directory[i] != '\\' && directory[i] != '/') continue;
    // Each level walked once for writing, and made (mkdirat) in the folder the walk reached.
    const std::string name = directory.substr(0, i);
    const std::string host = mapPath(name.c_str());
    if (host.empty()) {
      if (why) *why = refusedText(name);
      return false;
    }
    FileWay level;
    if (!level.walk(host, FileUse::kWrite)) {
      if (why) *why = writeRefusal(level).empty() ? ": " + level.why() : writeRefusal(level);
      return false;
    }
    if (level.exists()) continue;
    // A folder someone else made there meanwhile is not one this installation made.
    if (level.makeFolder(0755) != 0) {
      if (errno == EEXIST) continue;
      if (why) *why = std::string(": ") + strerror(errno);
      return false;
    }
    (*count)++;
    // The levels made always end the path made so far: a folder below one that was missing
    // is missing too.
    if (made) *made = directory.substr(0, i + 1);
    // 0755 exactly, as install -d makes a folder, given through the folder just made (opened in
    // the folder the walk reached, never through a link): neither the creation mask nor a default
    // ACL of the folder above changes it, and that ACL's named entries are limited by its mask to
    // r-x. A folder someone else put there meanwhile is not this installation's to change; where
    // the file system keeps no mode changes (FAT), the folder keeps the mode it shows.
    const Fd folder(level.openFolder());
    struct stat st;
    if (folder.get() < 0 || fstat(folder.get(), &st) != 0 ||
        (st.st_uid == geteuid() && !setFileMode(folder.get(), 0755) && !modeChangeRefused(errno))) {
      if (why) *why = ": the mode of " + name + " cannot be set: " + errorWords(errno);
      return false;
    }
  }
  return true;
}

int InstallerEngine::install(InstallerUI* ui, int) {
  if (!ui) return -1;
  procedureErrors = 0;
  // From here on a signal that ends a run (Ctrl-C, a closed terminal's SIGHUP, SIGTERM, ...) ends
  // the installation as an error does: what it changed is taken back, then the signal ends the
  // process. Before anything is installed, the installation ends at the next step; an earlier
  // version's uninstaller, which gets the signal of the process's group too, is waited for.
  SignalsNoted signals(this, ui);
  // Where this run uninstalled an earlier version first, the line that ends an interrupted run
  // says so: what it undid leaves no version installed.
  bool previousUninstalled = false;
  auto setEnding = [&](const std::string& line) {
    signals.setEnding(previousUninstalled ? line + " The previous version was uninstalled before it began." : line);
  };
  setEnding("The installation was interrupted before it installed anything.");
  // The uninstaller needs all four: without them nothing is changed.
  char logFinal[512] = {0}, backupFinal[512] = {0}, uninstallXml[512] = {0}, uninstallCmd[512] = {0};
  const char* missing = getInstallLogFile(logFinal, 512) != 0 || !logFinal[0]               ? "InstallLogFile"
                        : getInstallBackupFile(backupFinal, 512) != 0 || !backupFinal[0]   ? "InstallBackupFile"
                        : getUninstallXmlFile(uninstallXml, 512) != 0 || !uninstallXml[0] ? "UninstallXmlFile"
                        : getUninstallCmd(uninstallCmd, 512) != 0 || !uninstallCmd[0]     ? "UninstallCmd"
                                                                                          : nullptr;
  if (missing) {
    std::string q = std::string("Installation script incomplete: it names no usable ") + missing +
                    ".\nNothing was changed on your system.";
    ui->ask(q.c_str(), 1);
    procedureErrors = 1;
    return -1;
  }

  // The uninstall command quotes these paths: a double quote inside would end the quoted
  // value and pass the rest as switches of their own.
  if (strchr(logFinal, '"') || strchr(uninstallCmd, '"')) {
    ui->ask("The installation folder must not contain a double quote (\").\nNothing was changed on your system.", 1);
    procedureErrors = 1;
    return -1;
  }

  // The action log, the backup, the uninstallation script and the uninstaller are trusted by
  // every later run (the uninstallation deletes and restores what the log names, with what the
  // backup holds): they are kept only in folders no one else may change.
  for (const char* record : {logFinal, backupFinal, uninstallXml, uninstallCmd}) {
    bool modeGiven = false;
    const std::string untrusted = untrustedFolder(record, &modeGiven);
    if (untrusted.empty()) continue;
    // (Where the file system gives every folder a mode others may write, no folder there would do:
    // the words say what would.)
    const std::string q = "The installation's records cannot be kept in " + std::string(record) + ": " + untrusted +
                          (modeGiven ? "." : ".\nChoose another folder and run the installation again.") +
                          "\nNothing was changed on your system.";
    ui->ask(q.c_str(), 1);
    procedureErrors = 1;
    return -1;
  }

  // An installation that was killed left its records in the temporary folder: what it
  // changed is taken back before anything is backed up again.
  if (!rollBackInterrupted(ui) || signals.caught()) {
    procedureErrors = 1;
    return -1;
  }

  // A. An earlier version.
  if (isInstalled()) {
    char name[512] = {0};
    getFullname(name, sizeof name);
    char text[512] = {0};
    formatBounded(text, sizeof text,
                  "A previous version of %s is already installed. This version must be\nuninstalled before the "
                  "installation can continue.\n\nPress Ok to uninstall the previous version or Cancel to abort "
                  "the installation.",
                  name);
    if (ui->ask(text, 0) == 0) {
      cancelled = 1;
      return -1;
    }
    // A signal that came by now leaves the earlier version installed.
    if (signals.caught()) {
      procedureErrors = 1;
      return -1;
    }
    std::string notStarted;
    const int ran = runPreviousUninstaller(&notStarted);
    if (!ran && !notStarted.empty()) listLine(ui, "FAILED to start the previous version's uninstaller " + notStarted);
    if (ran && !isInstalled()) {
      previousUninstalled = true;
      setEnding("The installation was interrupted before it installed anything.");
    }
    if (signals.caught()) {
      procedureErrors = 1;
      return -1;
    }
    if (!ran || isInstalled()) {
      if (ui->ask("The previous version was not uninstalled properly.\nPress Ok to continue this installation or "
                  "Cancel to abort.",
                  0) == 0) {
        cancelled = 1;
        return -1;
      }
    }
  }

  // Whatever stands at the backup's final name stays there, unless it is a backup that holds
  // nothing: an earlier installation's backup may be the only copy of files of the user's
  // that it could not put back (an uninstallation kept it, or an earlier version's
  // uninstaller failed). This installation's backup then goes to the first free name beside
  // it, which its action log names.
  {
    auto usable = [&](const std::string& name) {
      const std::string host = mapPath(name.c_str());
      FileWay way;
      return host.empty() || goneFromDisk(host, &way) || isEmptyBackup(host);
    };
    const std::string wanted = backupFinal;
    std::string chosen = wanted;
    for (int n = 1; !usable(chosen); n++) {
      chosen = numberedName(wanted, n);
      if (n > 99 || chosen.size() >= sizeof backupFinal) {
        const std::string q = "The installation's backup cannot go to " + wanted +
                              ": a file this installation did not make is there, and no free name was found "
                              "beside it.\nMove that file elsewhere and run the installation again.";
        ui->ask(q.c_str(), 1);
        procedureErrors = 1;
        return -1;
      }
    }
    if (chosen != wanted) {
      const std::string host = mapPath(wanted.c_str());
      const bool backup = BackupFile::read(host, [](const std::string&, uint64_t, uint32_t, HANDLE) {});
      listLine(ui, (backup ? "Kept the backup " + wanted +
                                 ": it holds the old contents of files an earlier installation did not restore"
                           : "Kept " + wanted + ": it is not a backup of this installation") +
                       "; this installation's backup is " + chosen);
      memcpy(backupFinal, chosen.c_str(), chosen.size() + 1);
    }
  }

  if (signals.caught()) {
    procedureErrors = 1;
    return -1;
  }

  // B. Temporary files.
  char tempLog[512] = {0}, tempBackup[512] = {0};
  // Nothing is changed yet: the line says why the installation cannot begin.
  auto noTempFile = [&]() {
    listLine(ui, "FAILED to make the installation's temporary files" +
                     (tempFileProblem.empty() ? std::string() : ": " + tempFileProblem));
    procedureErrors = 1;
    return -1;
  };
  tempFileProblem.clear();
  if (makeTempFileName(tempLog, sizeof tempLog) != 0) return noTempFile();
  std::string logAt = mapPath(tempLog);
  actionLog.setWriter(fileWriter());
  bool error = actionLog.open(logAt) != 0;
  if (makeTempFileName(tempBackup, sizeof tempBackup) != 0) {
    noTempFile();
    actionLog.close();
    removeHostEntry(logAt);
    return procedureErrors = 1, -1;
  }
  std::string backupAt = mapPath(tempBackup);
  BackupFile backup(fileWriter());
  backup.create(backupAt);
  installBackup = &backup;

  // C. Head of the action log.
  actionLog.print("%s", uninstallXml);
  actionLog.print("%s", backupFinal);
  actionLog.print("NUMVARS\t%i", variables.count());
  for (int i = 0; i < variables.count(); i++) actionLog.print("VAR\t%s\t%s", variables[i].name, variables[i].value);
  if (actionLog.failed()) error = true;

  // D. Files.
  int n = files.count();
  for (int i = 0; i < n && !signals.caught(); i++) {
    const FileRecord& f = files[i];
    if (!f.dest[0]) continue;
    if (f.condition[0] && testCondition(f.condition) == 0) continue;
    if (f.fileSet >= 0 && f.fileSet < fileSets.count() && fileSets[f.fileSet].condition[0] &&
        testCondition(fileSets[f.fileSet].condition) == 0)
      continue;
    char dirText[256];
    if (expandVariables(f.dest, dirText, sizeof dirText) != 0) {
      // The folder would be wherever the expansion stopped: the file has no place.
      error = true;
      listLine(ui, std::string("FAILED to expand ") + f.dest + " for " + f.fileName);
      continue;
    }
    std::string directory = collapsedSeparators(std::string(dirText) + "\\");
    std::string path = collapsedSeparators(directory + "\\" + f.fileName);
    if (f.refused) {
      error = true;
      listLine(ui, "FAILED to install " + path + ": not a file name");
      continue;
    }
    // A name that leads out of the sandbox has no place here: nothing is made for it.
    const std::string host = mapPath(path.c_str());
    if (host.empty()) {
      error = true;
      listLine(ui, "FAILED to install " + path + refusedText(path));
      continue;
    }
    int made = 0;
    std::string madePath, foldersWhy;
    const bool foldersMade = makeDirectoryPath(directory, &made, &madePath, &foldersWhy);
    if (!foldersMade) error = true;
    if (made > 0) {
      // The levels made, also when a deeper one could not be made.
      actionLog.print("%s%c%d%c%s", "DIR", '\t', made, '\t', madePath.c_str());
      if (actionLog.failed()) {
        // Unrecorded folders could never be removed: take them back now.
        error = true;
        DirUndoEntry entry;
        entry.path = madePath;
        entry.count = made;
        removeCreatedDirs(entry, nullptr);
        continue;
      }
    }
    // Nor is it written through what another user put in a folder open to all, now that its
    // folders are there. The name is walked once: what is backed up and what is replaced is what
    // this walk reached.
    FileWay target;
    target.walk(host, FileUse::kWrite);
    const std::string refused = writeRefusal(target);
    if (!refused.empty()) {
      error = true;
      listLine(ui, "FAILED to install " + path + refused);
      continue;
    }
    // Its folders stand, but one made could not be given its mode: nothing is written into it.
    if (!foldersMade && target.ok()) {
      listLine(ui, "FAILED to create " + directory + foldersWhy);
      continue;
    }
    ui->setStatusText(path.c_str());
    // A file is inflated piece by piece straight into its new copy; only a small file whose
    // references are expanded is held whole.
    const int entry = findEntry(f.key);
    const bool whole = f.expandVarsInFile && f.size < 512;
    uint32_t length = 0;
    uint8_t* data = entry >= 0 && whole ? inflateEntry(entry, &length) : nullptr;
    if (entry < 0 || (whole && !data)) {
      error = true;
      listLine(ui, "FAILED to unpack " + path);
      continue;
    }
    // A small file may carry references to expand; every byte is kept (a NUL byte too). A
    // name without a variable would leave the file cut at that reference: like a folder
    // that cannot be expanded, the file is not installed, before anything is touched.
    std::string expanded;
    const uint8_t* bytes = data;
    uint32_t count = length;
    if (data) {
      std::string text(reinterpret_cast<const char*>(data), length < f.size ? length : f.size);
      if (expandVariables(text, &expanded) != 0) {
        error = true;
        free(data);
        listLine(ui, "FAILED to expand " + path);
        continue;
      }
      bytes = reinterpret_cast<const uint8_t*>(expanded.data());
      count = static_cast<uint32_t>(expanded.size());
    }
    // What stands at the name is opened once, and the file looked at is the file backed up,
    // whatever is put at the name meanwhile (a FIFO put there is never waited for).
    struct stat old;
    HANDLE oldFile = INVALID_HANDLE_VALUE;
    if (!openToBackUp(&target, &oldFile, &old)) {
      error = true;
      free(data);
      listLine(ui, "FAILED to back up " + path + ": it cannot be opened (" + strerror(errno) + ")");
      continue;
    }
    const ClosedAtEnd oldFileClosed{oldFile};
    const bool exists = oldFile != INVALID_HANDLE_VALUE;
    if (exists) {
      // The checksum of the bytes that will be on disk, so that the uninstallation knows the
      // file as it left it (one whose references are expanded, after the expansion).
      uint32_t sum = count;
      if (data) {
        xorChecksum(&sum, bytes, static_cast<int>(count));
      } else {
        // The checksum of a streamed file takes a pass of its own, which also finds data that
        // does not inflate before the old file is touched.
        XorChecksum checksum;
        if (streamEntry(entry, [&](const uint8_t* piece, size_t n) { return checksum.add(piece, n), true; }) != 0) {
          error = true;
          listLine(ui, "FAILED to unpack " + path);
          continue;
        }
        sum = checksum.result();
      }
      pump(ui);
      std::string failure = backup.addFile(path.c_str(), oldFile, sum);
      listLine(ui, failure.empty() ? "Back up " + path : "FAILED to back up " + path + ": " + failure);
      if (!failure.empty()) {
        // Without its backup the old file would be lost for good: leave it in place.
        error = true;
        free(data);
        continue;
      }
    }
    actionLog.print("%s%c%s%c%s", "FILE", '\t', exists ? "OVER" : "CREATE", '\t', path.c_str());
    if (actionLog.failed()) {
      // A file the log does not name could not be taken back: do not write it.
      error = true;
      free(data);
      continue;
    }
    if (ui->pump(f.key, f.fileName, i, n) != 0) {
      free(data);
      break;
    }
    // The new contents go to a file beside the destination that replaces it only when whole,
    // so a failed write leaves the old file as it was. A file the installation makes gets the
    // mode an installer gives it (as install -m does): 0755 for a program, 0644 for any other,
    // exactly, whatever the creation mask or a default ACL of its folder would give.
    FileWriteFn writer = fileWriter();
    bool unpackFailed = false;
    const bool writeFailed = !replaceBeside(
        target,
        [&](HANDLE h) {
          DWORD done = 0;
          if (data) return count == 0 || (writer(h, bytes, count, &done) && done == count);
          const int rc = streamEntry(entry, [&](const uint8_t* piece, size_t n) {
            return writer(h, piece, static_cast<DWORD>(n), &done) && done == n;
          });
          unpackFailed = rc == -1;
          return rc == 0;
        },
        exists ? &old : nullptr, NewMode::exactly(isProgram(path.c_str()) ? 0755 : 0644));
    free(data);
    if (writeFailed) error = true;
    // Only a file the installation made gets the installed file's treatment (an overwritten
    // one keeps its own mode, which its restore keeps too); when that fails, so did the file.
    if (!writeFailed && !exists && !onFileInstalled(path.c_str(), f)) {
      error = true;
      listLine(ui, "FAILED to set the mode of " + path);
    }
    ui->setOverallProgress(static_cast<int>(static_cast<float>(i) / static_cast<float>(n) * 100.0f));
    std::string line = unpackFailed ? "FAILED to unpack " + path
                                    : std::string(writeFailed ? "FAILED to " : "") + (exists ? "Overwrite " : "Create ") + path;
    if (ui->addListLine(f.key, f.fileName, listLineText(line).c_str(), i, n) != 0) break;
  }

  // E. System edits, recorded in the action log like the files (not once the log has failed:
  // a change it cannot record could never be taken back).
  const struct {
    const char* status;
    int (InstallerEngine::*apply)(InstallerUI*);
  } edits[] = {{"Updating environment variables", &InstallerEngine::applyEnvironment},
               {"Updating .ini files", &InstallerEngine::applyIniFiles},
               {"Creating shortcuts", &InstallerEngine::applyShortcuts}};
  for (const auto& edit : edits) {
    if (actionLog.failed() || signals.caught()) break;
    ui->setStatusText(edit.status);
    if ((this->*edit.apply)(ui) != 0 || actionLog.failed()) error = true;
  }

  ui->setOverallProgress(100);
  installBackup = nullptr;
  if (!actionLog.close()) error = true;
  if (!backup.close()) error = true;
  if (signals.caught()) error = true;
  ui->setStatusText(error ? "There were errors during the installation." : "The installation was successful.");

  // F. Registration and final names. The product is registered before the action log and
  // the backup move to their final names, so that they are never there unregistered: an
  // installation killed before both have moved left its log in the temporary folder, where
  // the next installation takes it back (from the backup's final name when that one had
  // moved), and one killed after is complete. What stands at the backup's name (a backup
  // that holds nothing, see above) waits in the temporary folder (kBackupAsideName) until
  // both moves have succeeded, where that take-back finds it and puts it back. The action
  // log moves last, renamed over what stands at its name: once it is there, both are.
  const std::string logTemp = logAt, backupTemp = backupAt;
  std::string logHost = mapPath(logFinal), backupHost = mapPath(backupFinal);
  const std::string asideHost = backupTemp.substr(0, backupTemp.rfind('/') + 1) + kBackupAsideName;
  std::string backupAside;
  bool logMoved = false, backupMoved = false;
  const std::string takenText =
      "FAILED to move the backup to " + std::string(backupFinal) + ": a file this installation did not make is there now";
  auto place = [&](std::string* at, const std::string& final, bool* moved, std::string* aside) {
    if (*moved) return true;
    if (aside && hostExists(final)) {
      *aside = asideHost;
      if (!moveFileOver(final, *aside)) return aside->clear(), false;
      // What was found at the backup's name before the installation may have been replaced
      // since: what is set aside is looked at where nobody else can change it, and only a backup
      // that holds nothing waits there to be dropped; anything else goes back to its name.
      if (!isEmptyBackup(*aside)) {
        if (moveFileToFreeName(*aside, final)) aside->clear();
        listLine(ui, takenText);
        return false;
      }
    }
    // The backup goes only to a free name (the move refuses one taken since it was looked at);
    // the action log replaces what stands at its name.
    const bool placed = aside ? moveFileToFreeName(*at, final) : moveFileOver(*at, final);
    if (!placed && aside && errno == EEXIST) listLine(ui, takenText);
    if (!placed) {
      if (aside && !aside->empty() && moveFileToFreeName(*aside, final)) aside->clear();
      return false;
    }
    *at = final;
    return *moved = true;
  };
  // Back to the temporary folder, and what was set aside back to its name once that is free.
  auto unplace = [&](std::string* at, const std::string& temp, const std::string& final, bool* moved,
                     std::string* aside) {
    if (*moved && moveFileOver(*at, temp)) {
      *at = temp;
      *moved = false;
    }
    if (!*moved && aside && !aside->empty() && moveFileToFreeName(*aside, final)) aside->clear();
  };
  // The folders that hold the records are judged again before the product is registered and
  // before the records move there (one may have been made by someone else since the start).
  auto recordsTrusted = [&]() {
    for (const char* record : {logFinal, backupFinal, uninstallXml, uninstallCmd}) {
      const std::string untrusted = untrustedFolder(record);
      if (untrusted.empty()) continue;
      listLine(ui, "FAILED to keep the installation's records in " + std::string(record) + ": " + untrusted);
      return false;
    }
    return true;
  };
  auto moveBoth = [&]() {
    bool ok = recordsTrusted() && place(&backupAt, backupHost, &backupMoved, &backupAside) &&
              place(&logAt, logHost, &logMoved, nullptr);
    if (!ok) {
      const std::string refused = backupHost.empty() ? backupFinal : logHost.empty() ? logFinal : "";
      listLine(ui, "FAILED to move the action log and the backup file into place" +
                       (refused.empty() ? std::string() : " (" + refused + refusedText(refused) + ")"));
    }
    return ok;
  };
  auto dropAsides = [&]() {
    if (!backupAside.empty()) removeHostEntry(backupAside);
  };
  // The product is registered whole or not at all; without it the installation failed.
  bool registrationTried = false, registered = false;
  auto registerProduct = [&]() {
    registrationTried = true;
    registered = registerUninstall() != 0;
    if (!registered) listLine(ui, "FAILED to register the uninstaller");
    return registered;
  };
  // An installation kept after errors is registered only with an uninstaller there, as a later
  // run starts it (a record): one that was not installed (its entry failed, say) would leave a
  // registration that can neither remove the product nor be offered for its removal.
  auto uninstallerThere = [&]() {
    std::string why;
    const std::string program = mapPath(uninstallCmd);
    const Fd uninstaller(program.empty() ? -1 : openProgramToStart(program, &why));
    if (uninstaller.get() >= 0) return true;
    listLine(ui, "FAILED to register the uninstaller " + std::string(uninstallCmd) + ": " +
                     (program.empty() ? refusedText(uninstallCmd).substr(2) : why));
    return false;
  };
  // A signal that came by now undoes the installation: it is not registered.
  if (!error && (signals.caught() || !recordsTrusted() || !registerProduct())) error = true;
  if (!error && !moveBoth()) error = true;
  if (error) {
    procedureErrors = 1;
    // A signal, also while the question waits for its answer (waitForInput), undoes the
    // installation as a yes does.
    if (signals.caught() ||
        ui->ask("An error occurred during the installation.\nDo you want to undo changes made to your system?\n", 2) ||
        signals.caught()) {
      // Nothing may stay registered that is taken back.
      if (registered && !unregisterUninstall()) listLine(ui, "FAILED to remove the registration of the uninstaller");
      registered = false;
      // The uninstallation itself, on this installation's action log and backup, both back in
      // the temporary folder where an interrupted undo leaves them for the next installation.
      unplace(&backupAt, backupTemp, backupHost, &backupMoved, &backupAside);
      unplace(&logAt, logTemp, logHost, &logMoved, nullptr);
      const std::string logName = logMoved ? logFinal : tempLog, backupName = backupMoved ? backupFinal : tempBackup;
      FILE* log = openHostStream(logAt);
      int undone = -1;
      if (log) {
        uninstallLog = log;
        undone = uninstall(ui, backupName.c_str());
        fclose(log);
        uninstallLog = nullptr;
      }
      if (undone != 0) {
        // Something could not be taken back: its records stay for another attempt, the log
        // naming the backup where it is.
        const bool named = nameBackupInLog(logAt, backupName);
        listLine(ui, "FAILED to undo the installation; its action log stays at " + logName + ", its backup at " +
                         backupName);
        if (!named) listLine(ui, "FAILED to name the backup " + backupName + " in the action log " + logName);
        if (!logMoved && !backupMoved) listLine(ui, "The next installation takes it back first.");
        setEnding("The installation was interrupted; what it changed could not all be undone.");
      } else {
        removeHostEntry(logAt);
        if (backupKept)
          listLine(ui, "Kept the backup " + backupName + ": it holds the old contents of files that were not restored");
        else removeHostEntry(backupAt);
        setEnding("The installation was interrupted; what it changed was undone.");
      }
      signals.endProcess();
      return -1;
    }
    setEnding("The installation was interrupted once it was kept as it is.");
    // Kept: registered first as well (when not tried yet, and only with its uninstaller there),
    // and not left registered when the records cannot reach their names.
    if (!registrationTried && uninstallerThere() && !registerProduct())
      ui->setStatusText("There were errors during the installation.");
    if (!moveBoth()) {
      if (registered && !unregisterUninstall())
        listLine(ui, "FAILED to remove the registration of the uninstaller");
      return -1;
    }
    dropAsides();
    signals.endProcess();
    return 0;
  }
  dropAsides();
  signals.setEnding("The installation was interrupted once it was complete; it stays installed.");
  signals.endProcess();
  return 0;
}
