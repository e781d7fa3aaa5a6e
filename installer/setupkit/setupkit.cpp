#include "installer/setupkit/setupkit.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <linux/magic.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/beside_signals.h"
#include "base/file_replace.h"
#include "installer/archive.h"
#include "installer/sandbox_folders.h"
#include "installer/console_ui.h"
#include "installer/system_installer.h"
#include "installer/window_ui.h"
#include "platform/gui/fltk_toolkit.h"
#include "platform/winsys/winsys.h"

// The marker in initialised data; setupkit-pack overwrites its first four bytes with the
// offset of the appended archive.
volatile char setupkitMarker[20] = "_BINARYIMAGEOFFSET_";

uint32_t setupkitArchiveOffset() {
  uint8_t b[4];
  for (int i = 0; i < 4; i++) b[i] = static_cast<uint8_t>(setupkitMarker[i]);
  return archive::get32(b);
}

// ---------------------------------------------------------------- switches

int OptionTable::parse(const char* line, char escape) {
  if (!line) return 0;
  size_t p = 0, n = strlen(line);
  auto blanks = [&]() {
    while (p < n && line[p] == ' ') p++;
  };
  while (p < n && (line[p] == ' ' || line[p] == '\t')) p++;
  if (p < n && line[p] == '"') {
    p++;
    while (p < n && line[p] != '"') p++;
    if (p < n) p++;
  } else {
    while (p < n && line[p] != ' ' && line[p] != '\t') p++;
  }
  while (p < n && (line[p] == ' ' || line[p] == '\t')) p++;
  while (p < n) {
    bool quotedSwitch = false;
    if (line[p] == '"') {
      quotedSwitch = true;
      p++;
    }
    if (p >= n || line[p] != '-') return -1;
    p++;
    if (p < n && line[p] == '-') p++;
    size_t start = p;
    while (p < n && line[p] != ' ' && line[p] != '=') p++;
    std::string name(line + start, p - start);
    blanks();
    std::string value;
    if (p < n && line[p] == '=') {
      while (p < n && (line[p] == '=' || line[p] == ' ')) p++;
      bool quoted = quotedSwitch;
      if (p < n && line[p] == '"') {
        quoted = true;
        p++;
      }
      size_t v = p;
      if (!quoted) {
        while (p < n && line[p] != ' ') p++;
        value.assign(line + v, p - v);
      } else {
        while (p < n && !(line[p] == '"' && (p == v || line[p - 1] != escape))) p++;
        if (p >= n) return -2;
        for (size_t i = v; i < p; i++)
          if (!(line[i] == escape && i + 1 < n && line[i + 1] == '"')) value += line[i];
        p++;
      }
    } else if (quotedSwitch && p < n && line[p] == '"') {
      p++;
    }
    blanks();
    entries_.emplace_back(name, value);
  }
  return 0;
}

int OptionTable::getString(const char* name, const char** value) const {
  for (const auto& e : entries_)
    if (strcasecmp(e.first.c_str(), name) == 0) {
      *value = e.second.c_str();
      return 1;
    }
  return 0;
}

int OptionTable::getInt(const char* name, int* value) const {
  const char* text = nullptr;
  if (!getString(name, &text)) return 0;
  *value = atoi(text);
  return 1;
}

std::string commandLineOf(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; i++) {
    if (i) line += ' ';
    std::string a = argv[i];
    if (a.find(' ') != std::string::npos && a.find('"') == std::string::npos)
      line += '"' + a + '"';
    else
      line += a;
  }
  return line;
}

// ---------------------------------------------------------------- entry

namespace {

// A word for a shell, in single quotes where it holds anything but letters, digits and "/._-".
std::string shellWord(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-") ==
                           std::string::npos)
    return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

const char kProgramFilesKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// The lumo-reg command line that sets the sandbox's program folder, for a POSIX shell: with the
// sandbox that LUMO_WIN32_ROOT names, when it names one (the default sandbox is lumo-reg's too).
std::string setProgramFolderCommand() {
  const char* named = getenv("LUMO_WIN32_ROOT");
  const std::string root = named && *named ? "LUMO_WIN32_ROOT=" + shellWord(named) + " " : std::string();
  return root + "lumo-reg set " + shellWord(std::string("HKLM\\") + kProgramFilesKey) +
         " ProgramFilesDir sz 'C:\\Program Files'";
}

// What a sandbox whose registry names no program folder lacks (the value, missing or empty), and
// how it gets it: the lumo-reg command line that sets it and the folder that must exist.
std::string noProgramFolder(bool empty) {
  const std::string key = std::string("HKLM\\") + kProgramFilesKey;
  const std::string folder = sysPath("C:\\Program Files");
  return "the registry names no program folder: " + key + (empty ? " has an empty value" : " has no value") +
         " ProgramFilesDir; set it with " + setProgramFolderCommand() +
         (folder.empty() ? std::string() : " and make sure the folder " + folder + " exists");
}

// The commands that set such a sandbox up, each on a line of its own indented by four blanks,
// every word quoted where it must be, so that each runs as it stands when pasted into a POSIX
// shell (with the tools' folder on the PATH): the program folder set, and made.
std::string setUpCommands() {
  std::string folder = sysPath("C:\\Program Files");
  // (A relative name that begins with '-' is no option of mkdir.)
  if (!folder.empty() && folder[0] == '-') folder = "./" + folder;
  return "    " + setProgramFolderCommand() + "\n" + (folder.empty() ? "" : "    mkdir -p " + shellWord(folder) + "\n");
}

// The process may change the machine when the program folder is known and a new file can be
// made in it. The probe file is made beside the name "lmprobe" in that folder, as a file beside
// a target is: removed at once, and also should a signal that ends a run end the process while it
// stands; one that a killed run left is swept before the probe. *cause says why the check could
// not be made where that is known ("too many open files", a registry or a program folder that
// another user arranged, named with what they did); *lack what the sandbox lacks where its
// registry names no program folder (noProgramFolder).
bool adminRights(std::string* cause, std::string* lack) {
  cause->clear();
  lack->clear();
  // A Win32 code of the registry (with what the registry said of it), an errno of the files.
  auto failed = [&](long code, int err) {
    if (code == ERROR_TOO_MANY_OPEN_FILES || err == EMFILE || err == ENFILE) *cause = "too many open files";
    else if (code != 0) *cause = sysRegistryProblem();
    // A registry read whole that has no such key or value: a sandbox not set up yet.
    if (code == ERROR_FILE_NOT_FOUND && cause->empty()) *lack = noProgramFolder(false);
    return false;
  };
  HKEY key;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProgramFilesKey, 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return failed(rc, 0);
  char dir[260] = {0};
  DWORD size = sizeof dir - 1;
  rc = RegQueryValueExA(key, "ProgramFilesDir", nullptr, nullptr, reinterpret_cast<BYTE*>(dir), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return failed(rc, 0);
  // An empty value names no folder either.
  if (!dir[0]) {
    *lack = noProgramFolder(true);
    return false;
  }
  const std::string folder = sysPath(dir);
  if (folder.empty()) return false;
  // The folder walked once for writing; the probe made in it and removed from there.
  const std::string probe = folder + "/lmprobe";
  removeFilesLeftBeside({probe});
  FileWay way;
  if (!way.walk(probe, FileUse::kWrite, FileWay::kKeepLink)) {
    const int err = errno;
    if (way.problem() != kFileSystemError) *cause = way.why();
    return failed(0, err);
  }
  FileBeside made;
  const Fd fd(made.create(way));
  if (fd.get() < 0) return failed(0, errno);
  return true;
}

// Was the check of the rights not made (`cause`) because the registry folder's file system gives it
// a mode others may write and keeps no change of it? Then no rights are missing: the refusal
// says what the mount needs.
bool refusedByMount(const std::string& cause) {
  return !cause.empty() && sysRegistryFolderModeGiven() && cause == sysRegistryProblem();
}

// The refusal as a message box says it: a sentence of its own.
std::string asSentence(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(toupper(static_cast<unsigned char>(text[0])));
  return text + ".";
}

// Descriptors an installation or uninstallation holds open at once, beyond those open when it
// starts, at most: the archive, the action log, the backup, the files beside their targets with
// their locks and folders, a registry hive and its lock, the debug log.
const int kDescriptorsNeeded = 24;

// Can the process open that many more descriptors? Where the limit (ulimit -n) leaves fewer, an
// installation would fail part-way, and its undo as well: it is not begun.
bool descriptorsToSpare() {
  Fd held[kDescriptorsNeeded];
  for (Fd& fd : held) {
    fd.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 && (errno == EMFILE || errno == ENFILE)) return false;
  }
  return true;
}

// The debug log's file, made new or emptied, never through a link: the name walked once and
// opened where the walk reached it, and the logger writes through that descriptor (a name
// opened again could be a link by then). The open does not wait for a reader of a FIFO found
// there; only a regular file is taken, and not another user's file, or a way through another
// user's link, in a folder open to all.
bool openDebugLog(Logger* log) {
  std::string host = sysPath("c:/setupkit.log.txt");
  FileWay way;
  Fd fd(way.walk(host, FileUse::kWrite, FileWay::kKeepLink) ? way.open(O_WRONLY | O_CREAT, 0600) : -1);
  if (fd.get() < 0) return false;
  struct stat st;
  HANDLE h = INVALID_HANDLE_VALUE;
  if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd.get(), 0) == 0)
    h = lumoAdoptFileDescriptor(fd.get(), GENERIC_WRITE, FILE_SHARE_READ);
  if (h == INVALID_HANDLE_VALUE) return false;
  fd.release();  // the handle's now
  log->attach(h, host.c_str());
  return true;
}

// Sets a named event another process created; nothing when there is none.
void signalEvent(const char* name) {
  HANDLE e = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
  if (!e) return;
  SetEvent(e);
  sysCloseEvent(e);
}

const char kPrivatePrefix[] = "lmuninst-";
// The file whose lock stands for a private folder's where the folder cannot be locked itself
// (lockFolder).
const char kPrivateLockName[] = "lmulock.tmp";

// Whether a product name given to an uninstallation may be used: a product key, without a double
// quote (it is quoted on the command line of the uninstaller's copy).
bool productNameUsable(const char* app) { return app && validProductKeyName(app) && !strchr(app, '"'); }

// An action log named by its Windows path, opened as a record (openRecord); -1 where it cannot
// be, *why then saying why (also for a name the sandbox refuses, as one leading out of it).
int openNamedRecord(const char* windowsPath, std::string* why) {
  const std::string host = sysPath(windowsPath ? windowsPath : "");
  if (!host.empty()) return openRecord(host, why);
  if (why) *why = sysPathRefusal(windowsPath ? windowsPath : "");
  return -1;
}

// This program's file, which holds the installation archive; empty where the kernel does not
// name it, *why then saying why (/proc, which names it, not mounted, say).
std::string ownProgram(std::string* why) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    const int err = n < 0 ? errno : ENOENT;
    struct statfs fs;
    const bool mounted = statfs("/proc", &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
    *why = "the program cannot find its own file: " + (mounted ? errorWords(err) : std::string("/proc is not mounted"));
    return std::string();
  }
  self[n] = 0;
  return self;
}

}  // namespace

int startUninstallCopy(int program, const char* logFile, const char* app, int gui, std::string* why) {
  auto failed = [&](const std::string& text) {
    if (why) *why = text;
    return -1;
  };
  if (!productNameUsable(app)) return failed("the product name is not a product key");
  // The private folder is locked from its making until the uninstall run it serves ends (the run
  // is handed the lock): one that nobody holds is one a run left, which a later run removes
  // (removeLeftPrivateFolders). A folder that such a run took in the moment between its making
  // and the lock (and may be removing) is left to it, and another is made.
  std::string folder, hostFolder, folderName;
  Fd made, temp, lockFile;
  for (int attempt = 0;; attempt++) {
    int madeFd = -1, tempFd = -1;
    std::string tempWhy;
    if (attempt == 100 || !makePrivateTempFolder(kPrivatePrefix, &folder, &hostFolder, &madeFd, &tempFd, &tempWhy))
      return failed("no private folder can be made in the temporary folder" + (tempWhy.empty() ? "" : ": " + tempWhy));
    // The new folder is used through the descriptor that made it, whatever its name leads to by
    // now: the copies are made in it, and the program copy starts from there.
    made.reset(madeFd);
    temp.reset(tempFd);
    folderName = hostFolder.substr(hostFolder.rfind('/') + 1);
    const int locked = lockFolder(made.get(), LOCK_EX | LOCK_NB, kPrivateLockName);
    // Where there are no locks, no other run can hold the folder either.
    const bool ours = locked >= 0 || (errno != EWOULDBLOCK && errno != ENOENT);
    lockFile.reset(locked >= 0 && locked != made.get() ? locked : -1);
    struct stat own, now;
    if (ours && fstat(made.get(), &own) == 0 && fstatat(temp.get(), folderName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(own, now))
      break;
  }
  auto undo = [&](const std::string& text) {
    unlinkat(made.get(), "lumouninst.log", 0);
    unlinkat(made.get(), "lumouninst.dll", 0);
    unlinkat(made.get(), kPrivateLockName, 0);
    // The folder goes only where its name still leads to it.
    struct stat at, own;
    if (fstatat(temp.get(), folderName.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && fstat(made.get(), &own) == 0 &&
        sameFile(at, own))
      unlinkat(temp.get(), folderName.c_str(), AT_REMOVEDIR);
    return failed(text);
  };
  // The action log decides what the uninstallation deletes and restores: it is taken only where
  // no one else could have put it (a record: FileWay::kOwnFolders).
  std::string logWhy;
  const Fd log(openNamedRecord(logFile, &logWhy));
  if (log.get() < 0) return undo("cannot read the action log " + std::string(logFile) + ": " + logWhy);
  if (!copyToNewFileAt(log.get(), made.get(), "lumouninst.log", 0600, false)) return undo("cannot copy the action log");
  struct stat written;
  if (!copyToNewFileAt(program, made.get(), "lumouninst.dll", 0700, false, &written))
    return undo("cannot copy the uninstaller");
  // The copy as written, opened again to be started (a file open for writing cannot be).
  const Fd copy(openat(made.get(), "lumouninst.dll", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (copy.get() < 0 || fstat(copy.get(), &st) != 0 || !sameFile(st, written))
    return undo("cannot open the uninstaller's copy");
  const std::string logCopy = folder + "\\lumouninst.log", programCopy = folder + "\\lumouninst.dll";
  std::string line = "\"" + programCopy + "\" -uninstallFile=\"" + logCopy + "\" -uninstallApp=\"" + app + "\"";
  if (gui == 0) line += " -gui=0";
  if (line.size() > 511) return undo("the command line is too long");
  std::vector<std::string> argv = splitCommandLine(line);
  std::string joined;
  for (const std::string& a : argv) joined += (joined.empty() ? "" : " ") + a;
  argv[0] = hostFolder + "/lumouninst.dll";
  // The copy inherits the descriptor that holds the folder's lock, and with it the lock, which
  // it holds until it ends.
  const int holder = lockFile.get() >= 0 ? lockFile.get() : made.get();
  if (fcntl(holder, F_SETFD, 0) != 0) return undo(std::string("cannot hand on the lock of its folder: ") + strerror(errno));
  // The copy starts with the signals that end a run held, as they are here until it has started:
  // one that comes before the copy notes them (a terminal's, to the whole group) waits for it,
  // and the uninstallation then goes on to its end (uninstallRun lets them in once noted).
  const sigset_t ending = beside_signals::endingSignals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  const long started = sysSpawnProcessAt(copy.get(), argv, made.get(), joined);
  const int err = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (started < 0) return undo(std::string("cannot start it: ") + strerror(err));
  return 0;
}

namespace {

// The installed action log and uninstaller that the product's registration names (its
// -uninstall switch and its program); false, both empty, when no product of that name is
// registered.
bool registeredRecords(const char* app, std::string* log, std::string* program) {
  log->clear();
  program->clear();
  std::string command;
  if (!registeredUninstallString(app, &command)) return false;
  OptionTable options;
  options.parse(command.c_str(), kEscape);
  const char* value = nullptr;
  if (options.getString("uninstall", &value)) *log = value;
  std::vector<std::string> argv = splitCommandLine(command);
  if (!argv.empty()) *program = argv[0];
  return true;
}

// Why the product name an uninstallation is given is not the registration of the installation
// whose action log (a record: openRecord) was just opened as a descriptor: the registration of
// that name must name an action log that holds what this one holds (the log itself, or the
// uninstall run's copy of it). Empty when it is; *log and *program are then the registered action
// log and uninstaller (registeredRecords).
std::string notTheRegistration(const char* app, int logFd, std::string* log, std::string* program) {
  const std::string name = std::string("\"") + app + "\"";
  std::string text, registeredText, why;
  if (!registeredRecords(app, log, program)) return name + " is not registered";
  if (log->empty()) return "the registration " + name + " names no action log";
  const Fd registeredFd(openNamedRecord(log->c_str(), &why));
  if (registeredFd.get() < 0 || !readFdToEnd(registeredFd.get(), &registeredText))
    return "the registration " + name + " names the action log " + *log + ", which cannot be read" +
           (why.empty() ? std::string() : ": " + why);
  if (!readFdToEnd(logFd, &text) || text != registeredText)
    return "the registration " + name + " is another product's: it names the action log " + *log;
  return std::string();
}

// The uninstall bootstrap: copies the action log and this program (as it runs, whatever its
// name leads to by now) into a private folder of the temporary folder and starts the copy
// there; ends at once. A product name that is not the registration of this action log is
// refused before anything is copied.
int uninstallBootstrap(const char* logFile, const char* app, int gui, Logger* debugLog, std::string* why) {
  debugLog->print("%s", "Uninstalling");
  int rc = -1;
  const Fd log(openNamedRecord(logFile, nullptr));
  // (A log that cannot be read, or a name that is no product key, is refused by the copy.)
  std::string registeredLog, registeredProgram;
  if (log.get() >= 0 && productNameUsable(app))
    *why = notTheRegistration(app, log.get(), &registeredLog, &registeredProgram);
  if (why->empty()) {
    const Fd self(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    rc = self.get() < 0 ? -1 : startUninstallCopy(self.get(), logFile, app, gui, why);
  }
  if (rc != 0) signalEvent("LumoUninstallerEnd");
  return rc;
}

// Removes from the temporary folder the private folders of uninstall runs that no run holds:
// those of runs that were killed, and those that a run could not remove itself because the file
// system kept its running program's file until it ended (a FUSE mount). Only this user's folders
// are touched, each emptied and removed while this run holds its lock.
void removeLeftPrivateFolders() {
  char temp[256];
  const DWORD n = GetTempPathA(sizeof temp, temp);
  const std::string host = n == 0 || n >= sizeof temp ? std::string() : sysPath(temp);
  if (host.empty()) return;
  // The temporary folder walked once, as a private folder is made in it, and swept through its
  // descriptor.
  FileWay way;
  if (!way.walk(host + "/.", FileUse::kWrite)) return;
  const Fd tempDir(way.openFolder());
  if (tempDir.get() < 0) return;
  for (const std::string& name : folderNames(tempDir.get())) {
    if (name.compare(0, strlen(kPrivatePrefix), kPrivatePrefix) != 0) continue;
    const Fd folder(openat(tempDir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat made, now;
    if (folder.get() < 0 || fstat(folder.get(), &made) != 0 || made.st_uid != geteuid()) continue;
    const int locked = lockFolder(folder.get(), LOCK_EX | LOCK_NB, kPrivateLockName);
    if (locked < 0) continue;  // a run holds it (or it cannot be locked: it is left)
    const Fd lock(locked != folder.get() ? locked : -1);
    // Still the folder at that name (another run may have removed it before the lock).
    if (fstatat(tempDir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, made))
      continue;
    for (const std::string& entry : folderNames(folder.get())) {
      struct stat st;
      if (fstatat(folder.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
          st.st_uid == geteuid())
        unlinkat(folder.get(), entry.c_str(), 0);
    }
    unlinkat(tempDir.get(), name.c_str(), AT_REMOVEDIR);
  }
}

// Whether the page shown is the copy page or one after it: the procedure has run.
bool pastCopyPage(InstallerEngine* engine) {
  for (int i = 0; i < engine->dialogCount() && i <= engine->currentPage(); i++)
    if (strcmp(engine->getDialog(i).name, "CopyProgress") == 0) return true;
  return false;
}

// Runs the engine through the window (gui not 0) or the console. *unfinished: the console
// met a page it could not leave, or the window was closed before the files were copied.
int runInterface(InstallerEngine* engine, int gui, int quiet, Logger* debugLog, FILE* in, FILE* out,
                 bool* unfinished) {
  *unfinished = false;
  if (gui != 0) {
    std::unique_ptr<gui::Toolkit> toolkit = gui::makeFltkToolkit();
    SandboxFolderNames folders;
    WindowUI window(toolkit.get());
    window.attach(engine);
    window.setFolderNames(&folders);
    const int result = engine->run(&window, debugLog);
    *unfinished = result == 0 && !engine->isCancelled() && !engine->isFinished() && !pastCopyPage(engine);
    return result;
  }
  ConsoleUI console(in, out);
  console.attach(engine);
  console.setQuiet(quiet != 0);
  const int result = engine->run(&console, debugLog);
  *unfinished = console.stuck() != 0;
  return result;
}

// The uninstall run: the copy started by the bootstrap removes the product.
int uninstallRun(const char* logCopy, const char* app, int gui, int debug, int quiet, Logger* debugLog, FILE* in,
                 FILE* out, FILE* err) {
  debugLog->print("%s", "Real uninstall");
  // A signal that ends a run waits for the run's end: the uninstallation goes on to its end and
  // the run cleans up after itself and says it has ended (the installation that started it
  // waits for that), then the signal ends the process.
  SignalsNoted signals;
  // The bootstrap starts the run with those signals held, so that none comes before they are
  // noted: noted now, they are let in (one that came meanwhile is noted at once).
  const sigset_t ending = beside_signals::endingSignals();
  pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
  signalEvent("LumoUninstallerStart");
  int result = -1;
  const char* failure = nullptr;
  std::string failureText;
  SystemInstaller engine;
  engine.setGui(gui);
  if (!productNameUsable(app)) {
    failure = "the product name of -uninstallApp is not a product key";
  } else {
    result = engine.loadArchive(sysPath(logCopy).c_str(), 0, 1);
    if (result != 0) failure = "cannot read the action log";
    if (result != 0 && !engine.loadProblem().empty()) failureText = failure + std::string(": ") + engine.loadProblem();
  }
  // The product name must be the registration of this action log: another product's name, or
  // one that is not registered, would have the run delete this product's files and then fail to
  // remove a registration it was not given. The registered action log and uninstaller are the
  // records the run removes last.
  if (result == 0) {
    std::string why;
    const Fd copy(openNamedRecord(logCopy, &why));
    const std::string refused =
        copy.get() < 0 ? "cannot read the action log: " + why
                       : notTheRegistration(app, copy.get(), &engine.installedLogFile, &engine.uninstallProgramFile);
    if (!refused.empty()) {
      failureText = refused + "; nothing was removed";
      result = -1;
    }
  }
  if (result == 0) {
    engine.setUninstallApp(app);
    bool unfinished = false;
    result = runInterface(&engine, gui, quiet, debugLog, in, out, &unfinished);
    if (result != 0) failure = "the uninstallation could not run";
  }
  engine.closeArchive();
  // The procedure removes the registration itself, before the records it runs on: a product
  // whose files could not all be taken back stays registered, so that the uninstallation can
  // be run again.
  if (result == 0 && !engine.isCancelled() && engine.isFinished() && engine.procedureResult != 0) {
    failure = "the uninstallation failed";
    result = 1;
  }
  // The log copy, the program copy and their private folder go with the run (an executing file
  // may be unlinked here): nothing of the uninstallation stays behind. The folder is walked once
  // and the copies removed in it; the program only where what stands there is this program.
  std::string hostCopy = sysPath(logCopy);
  size_t slash = hostCopy.find_last_not_of('/', hostCopy.rfind('/'));
  std::string folder = slash == std::string::npos ? std::string() : hostCopy.substr(0, slash + 1);
  const char* base = strrchr(folder.c_str(), '/');
  FileWay way;
  const std::string logLeaf = hostCopy.substr(hostCopy.rfind('/') + 1);
  // (Through folders no one else may change, as the log was read.)
  const Fd dir(!debug && way.walk(folder, FileUse::kWrite, FileWay::kOwnFolders | FileWay::kKeepLink) ? way.openFolder()
                                                                                                      : -1);
  if (dir.get() >= 0) {
    unlinkat(dir.get(), logLeaf.c_str(), 0);
    struct stat copy, running;
    if (base && strncmp(base + 1, kPrivatePrefix, strlen(kPrivatePrefix)) == 0 &&
        fstatat(dir.get(), "lumouninst.dll", &copy, AT_SYMLINK_NOFOLLOW) == 0 && stat("/proc/self/exe", &running) == 0 &&
        sameFile(copy, running)) {
      unlinkat(dir.get(), "lumouninst.dll", 0);
      unlinkat(dir.get(), kPrivateLockName, 0);
      // (Where the file system keeps the running program's file until the run ends, as a FUSE
      // mount does, the folder stays, to be removed by a later run.)
      way.remove(true);
    }
  }
  signalEvent("LumoUninstallerEnd");
  if (!failureText.empty()) failure = failureText.c_str();
  if (failure) fprintf(err, "setupkit: %s\n", failure);
  if (signals.caught()) {
    fprintf(out, "The uninstallation was interrupted; it went on to its end first.\n");
    fflush(out);
  }
  signals.endProcess();
  return result == 0 ? 0 : -1;
}

}  // namespace

int setupkitMain(const char* commandLine, FILE* in, FILE* out, FILE* err) {
  // A sandbox that may not be used (a default one that another user made) is never changed.
  const std::string refused = sysRootRefusal();
  if (!refused.empty()) {
    fprintf(err, "setupkit: %s\n", refused.c_str());
    return 1;
  }
  std::string cause, lack;
  bool rights = adminRights(&cause, &lack);
  if (!rights && refusedByMount(cause)) {
    sysMessageBox(asSentence(cause).c_str(), "Tessary Software installer", 0x10);
    fprintf(err, "setupkit: %s\n", cause.c_str());
    return -1;
  }
  if (!rights) {
    sysMessageBox("This program requires Administrative privileges.\nPlease right-click the installer and select "
                  "\"Run as Administrator...\"",
                  "Tessary Software installer", 0x10);
    fprintf(err, "setupkit: this program requires administrative privileges%s\n",
            !cause.empty() ? (" (the check could not be made: " + cause + ")").c_str()
            : !lack.empty() ? (" (" + lack + ")").c_str()
                            : "");
    if (!lack.empty()) fputs(setUpCommands().c_str(), err);
    return -1;
  }
  OptionTable options;
  options.parse(commandLine, kEscape);
  int debug = 0, quiet = 0, gui = 1;
  options.getInt("debug", &debug);
  options.getInt("quiet", &quiet);
  options.getInt("gui", &gui);
  const char *configFile = nullptr, *bin = nullptr, *uninstall = nullptr, *uninstallApp = nullptr,
             *uninstallFile = nullptr;
  options.getString("configFile", &configFile);
  options.getString("bin", &bin);
  options.getString("uninstall", &uninstall);
  options.getString("uninstallApp", &uninstallApp);
  options.getString("uninstallFile", &uninstallFile);

  Logger debugLog;
  if (debug && !openDebugLog(&debugLog)) fprintf(err, "setupkit: cannot open the debug log\n");
  debugLog.print("%s", "Installation started");
  debugLog.print("%s", "Getting module handle");

  SystemInstaller engine;
  if (configFile) {
    std::string c(configFile);
    if (c.size() > 511) c.resize(511);
    engine.setConfigFile(c.c_str());
  }
  rights = adminRights(&cause, &lack);
  if (!rights && refusedByMount(cause)) {
    if (gui != 0) sysMessageBox(asSentence(cause).c_str(), "Tessary Group installer", 0x30);
    fprintf(err, "setupkit: %s\n", cause.c_str());
    return -1;
  }
  if (!rights) {
    if (gui == 0)
      fprintf(out, "This program requires administrative privileges.\n");
    else
      sysMessageBox("This program requires administrative privileges", "Tessary Group installer", 0x30);
    if (!cause.empty()) fprintf(err, "setupkit: the check of the rights could not be made: %s\n", cause.c_str());
    if (!lack.empty()) fprintf(err, "setupkit: %s\n%s", lack.c_str(), setUpCommands().c_str());
    return -1;
  }
  if (!descriptorsToSpare()) {
    fprintf(err, "setupkit: too many open files: the limit (ulimit -n) leaves fewer than the %d more the installer needs\n",
            kDescriptorsNeeded);
    return 1;
  }
  removeLeftPrivateFolders();
  engine.setGui(gui);
  if (gui != 0 && !gui::openWidgetDisplay()) {
    fprintf(err, "setupkit: no display for the installer's window; use -gui=0 to run in the console\n");
    return 2;
  }
  if (uninstall) {
    std::string why;
    int rc = uninstallBootstrap(uninstall, uninstallApp, gui, &debugLog, &why);
    if (rc != 0) fprintf(err, "setupkit: cannot start the uninstaller%s\n", why.empty() ? "" : (": " + why).c_str());
    return rc;
  }
  if (uninstallFile) return uninstallRun(uninstallFile, uninstallApp, gui, debug, quiet, &debugLog, in, out, err);

  int result;
  std::string file, noFile;
  uint64_t offset = 0;
  if (bin) {
    file = bin;
  } else {
    file = ownProgram(&noFile);
    offset = setupkitArchiveOffset();
  }
  if (file.empty()) {
    debugLog.print("%s", "Failed to obtain module file name");
    result = -1;
  } else {
    if (!bin) debugLog.print("Initializing with file=\"%s\", offset=%i", file.c_str(), static_cast<int>(offset));
    result = engine.loadArchive(file.c_str(), offset, 0);
  }
  const char* failure = nullptr;
  std::string failureText;
  if (result != 0) {
    failure = "cannot read the installation archive";
    // An archive named with -bin is named beside the words, whatever kept it from being read.
    const std::string named = bin ? std::string(" \"") + bin + "\"" : std::string();
    if (!engine.loadProblem().empty()) failureText = failure + named + ": " + engine.loadProblem();
    else if (!named.empty()) failureText = failure + named;
    if (file.empty() && !noFile.empty()) failureText = failure + std::string(": ") + noFile;
    if (!failureText.empty()) failure = failureText.c_str();
  } else {
    bool unfinished = false;
    result = runInterface(&engine, gui, quiet, &debugLog, in, out, &unfinished);
    if (result != 0)
      failure = "the installation could not run";
    else if (engine.isCancelled())
      failure = "the installation was cancelled";
    else if (unfinished)
      failure = gui != 0 ? "the window was closed before the installation finished" : "installation cannot continue";
    else if (engine.procedureResult != 0 || engine.procedureErrors)
      failure = "the installation failed";
  }
  debugLog.print("Installation finished (res=%i)", result);
  engine.closeArchive();
  if (failure) {
    if (result != 0)
      fprintf(err, "setupkit: %s (%d)\n", failure, result);
    else
      fprintf(err, "setupkit: %s\n", failure);
    return 1;
  }
  return 0;
}

int setupkitRun(int argc, char** argv) {
  std::string line = commandLineOf(argc, argv);
  return setupkitMain(line.c_str(), stdin, stdout, stderr);
}
