// The uninstallation procedure: takes back what an installation recorded in its action log
// and its backup file.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/file_replace.h"
#include "installer/engine.h"

namespace {

int64_t hostFileSize(HANDLE h) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return -1;
  return size.QuadPart;
}

}  // namespace

int InstallerEngine::runProgramList(const char* element) {
  for (int e = 0; e < script.count(); e++) {
    if (strcmp(script.name(e), element) != 0) continue;
    PList<int> kids(16);
    script.children(e, &kids);
    for (int i = kids.count(); i-- > 0;) {
      int node = kids[i];
      const char* text = script.value(node);
      if (!text || !*text) continue;
      const char* condition = script.getAttribute(node, "Condition");
      if (condition && testCondition(condition) == 0) continue;
      bool document = strcasecmp(script.name(node), "OpenDocument") == 0;
      if (!document && strcasecmp(script.name(node), "RunProgram") != 0) continue;
      char target[512];
      // A reference without a variable would leave a half-made path: passed over.
      if (expandVariables(text, target, sizeof target) != 0) continue;
      collapseSeparators(target);
      // The arguments are split before their references are expanded, so that a value with
      // blanks or quotes stays one argument; double quotes group and are dropped.
      std::vector<std::string> arguments;
      const char* args = script.getAttribute(node, "Arguments");
      bool bad = false;
      if (args && !document) {
        std::string token;
        bool quoted = false, any = false;
        for (const char* c = args;; c++) {
          if (*c == '"') {
            quoted = !quoted;
            any = true;
          } else if (*c && (quoted || (*c != ' ' && *c != '\t'))) {
            token += *c;
            any = true;
          } else if (any) {
            char value[512];
            if (expandVariables(token.c_str(), value, sizeof value) != 0) bad = true;
            arguments.push_back(value);
            token.clear();
            any = false;
          }
          if (!*c) break;
        }
      }
      if (bad) continue;
      runProgram(target, document ? 1 : 0, document ? nullptr : &arguments);
    }
  }
  return 0;
}

int InstallerEngine::applyEnvironment(InstallerUI* ui) {
  bool failed = false, logged = false;
  for (int e = 0; e < script.count(); e++) {
    if (strcmp(script.name(e), "Environment") != 0) continue;
    // A failure leaves only the rest of its element, but once the log has failed nothing more
    // is changed: a change it cannot record could never be taken back.
    if (actionLog.failed()) break;
    PList<int> kids(16);
    script.children(e, &kids);
    for (int i = 0; i < kids.count(); i++) {
      int node = kids[i];
      const char* name = script.getAttribute(node, "VarName");
      const char* text = script.value(node);
      if (!name || !text) continue;
      int mode = strcasecmp(script.name(node), "Append") == 0    ? 2
                 : strcasecmp(script.name(node), "Replace") == 0 ? 1
                 : strcasecmp(script.name(node), "Insert") == 0  ? 3
                                                                 : 0;
      if (!mode) continue;
      char expanded[512];
      if (expandVariables(text, expanded, sizeof expanded) != 0) {
        listLine(ui, std::string("FAILED to expand ") + text + " for " + name);
        failed = true;
        break;
      }
      collapseSeparators(expanded);
      // The line goes first (a system that does not hand it over gets it written after the
      // change).
      std::string description;
      bool recorded = false;
      auto record = [&](const std::string& d) {
        recorded = true;
        actionLog.print("%s%c%s", "ENV", '\t', d.c_str());
        return !actionLog.failed();
      };
      if (!setEnvironmentVariable(name, expanded, mode, &description, ui, script.getAttribute(node, "IsPath") ? 1 : 0,
                                  record)) {
        failed = true;
        break;
      }
      if (!recorded) actionLog.print("%s%c%s", "ENV", '\t', description.c_str());
      if (actionLog.failed()) {
        // A change the log does not record could never be taken back: undone at once.
        undoEnvironmentVariable(description.c_str(), nullptr);
        failed = true;
        break;
      }
      logged = true;
    }
  }
  if (!failed && logged && broadcastEnvironment() != 0) failed = true;
  return failed ? 1 : 0;
}

namespace {

// Expands an entry's text; false (with a list line) when a reference names no variable, so
// that no entry is made at a place the script did not mean.
bool expandEntry(InstallerEngine* engine, InstallerUI* ui, const char* text, char* out, bool collapse) {
  if (engine->expandVariables(text ? text : "", out, 512) != 0) {
    listLine(ui, std::string("FAILED to expand ") + (text ? text : ""));
    return false;
  }
  if (collapse) collapseSeparators(out);
  return true;
}

}  // namespace

int InstallerEngine::applyIniFiles(InstallerUI* ui) {
  bool failed = false;
  for (int e = 0; e < script.count(); e++) {
    if (strcmp(script.name(e), "IniFiles") != 0) continue;
    // A failure leaves only the rest of its element, but once the log has failed nothing more
    // is changed: a change it cannot record could never be taken back.
    if (actionLog.failed()) break;
    PList<int> kids(16);
    script.children(e, &kids);
    for (int i = 0; i < kids.count(); i++) {
      int node = kids[i];
      const char* file = script.getAttribute(node, "FileName");
      const char* section = script.getAttribute(node, "Section");
      const char* key = script.getAttribute(node, "Key");
      const char* before = script.getAttribute(node, "BeforeKey");
      const char* condition = script.getAttribute(node, "Condition");
      const char* text = script.value(node);
      if (!file || !text || !section || !key) continue;
      if (condition && testCondition(condition) == 0) continue;
      if (strcasecmp(script.name(node), "Add") != 0) continue;
      char value[512], fileName[512], sectionName[512], keyName[512], beforeKey[512] = {0};
      if (!expandEntry(this, ui, text, value, true) || !expandEntry(this, ui, file, fileName, true) ||
          !expandEntry(this, ui, section, sectionName, false) || !expandEntry(this, ui, key, keyName, false) ||
          (before && !expandEntry(this, ui, before, beforeKey, false))) {
        failed = true;
        break;
      }
      // The line goes first, as for the environment.
      std::string description;
      bool recorded = false;
      auto record = [&](const std::string& d) {
        recorded = true;
        actionLog.print("%s%c%s", "INI", '\t', d.c_str());
        return !actionLog.failed();
      };
      if (!setIniValue(fileName, sectionName, keyName, value, 1, &description, ui,
                       script.getAttribute(node, "IsPath") ? 1 : 0, beforeKey, record)) {
        failed = true;
        break;
      }
      if (!recorded) actionLog.print("%s%c%s", "INI", '\t', description.c_str());
      if (actionLog.failed()) {
        undoIniValue(description.c_str(), nullptr);
        failed = true;
        break;
      }
    }
  }
  return failed ? 1 : 0;
}

int InstallerEngine::applyShortcuts(InstallerUI* ui) {
  bool failed = false;
  for (int e = 0; e < script.count(); e++) {
    if (strcmp(script.name(e), "Shortcuts") != 0) continue;
    // A failure leaves only the rest of its element, but once the log has failed nothing more
    // is changed: a change it cannot record could never be taken back.
    if (actionLog.failed()) break;
    PList<int> kids(16);
    script.children(e, &kids);
    for (int i = 0; i < kids.count(); i++) {
      int node = kids[i];
      const char* type = script.getAttribute(node, "Type");
      const char* dest = script.getAttribute(node, "Dest");
      const char* target = script.getAttribute(node, "Target");
      const char* description = script.getAttribute(node, "Description");
      const char* arguments = script.getAttribute(node, "Arguments");
      const char* startPath = script.getAttribute(node, "StartPath");
      const char* condition = script.getAttribute(node, "Condition");
      const char* text = script.value(node);
      if (condition && testCondition(condition) == 0) continue;
      int kind = !type                          ? 0
                 : strcmp(type, "File") == 0      ? 1
                 : strcmp(type, "URL") == 0       ? 2
                 : strcmp(type, "Uninstall") == 0 ? 3
                                                  : 0;
      if (!kind || !dest || !text || (kind != 3 && !target)) continue;
      if (strcasecmp(script.name(node), "Add") != 0) continue;
      char folderText[512], workingDirectory[512] = {0}, targetText[512] = {0};
      if (!expandEntry(this, ui, dest, folderText, false) ||
          (startPath && !expandEntry(this, ui, startPath, workingDirectory, true)) ||
          (target && !expandEntry(this, ui, target, targetText, kind != 2))) {
        failed = true;
        break;
      }
      std::string folder = collapsedSeparators(std::string(folderText) + "\\");
      std::string path = folder + text;
      if (path.size() > 511) {
        // Cut, the shortcut would be made at another name.
        listLine(ui, "FAILED to create  shortcut " + path);
        failed = true;
        break;
      }
      // A folder or a name that leads out of the sandbox has no place here: nothing is made.
      std::string host = mapPath(path.c_str());
      if (host.empty()) {
        const bool folderRefused = mapPath(folder.c_str()).empty();
        listLine(ui, (folderRefused ? "FAILED to create " + folder : "FAILED to create  shortcut " + path) +
                         refusedText(folderRefused ? folder : path));
        failed = true;
        break;
      }
      int made = 0;
      std::string madePath, whyNot;
      const bool madeAll = makeDirectoryPath(folder, &made, &madePath, &whyNot);
      if (made > 0) {
        // The levels made, also when a deeper one could not be made.
        actionLog.print("%s%c%d%c%s", "DIR", '\t', made, '\t', madePath.c_str());
        if (actionLog.failed()) {
          DirUndoEntry entry;
          entry.path = madePath;
          entry.count = made;
          removeCreatedDirs(entry, nullptr);
          failed = true;
          break;
        }
      }
      if (!madeAll) {
        listLine(ui, "FAILED to create " + folder + whyNot);
        failed = true;
        break;
      }
      // Nor through what another user put in a folder open to all. The name is walked once: the
      // file looked at is the file backed up.
      FileWay at;
      at.walk(host, FileUse::kWrite);
      const std::string refused = writeRefusal(at);
      if (!refused.empty()) {
        listLine(ui, "FAILED to create  shortcut " + path + refused);
        failed = true;
        break;
      }
      // A file already at the shortcut's name (an earlier version's shortcut, say) is saved
      // in the backup like an overwritten file, so that taking the installation back
      // restores it rather than deleting it. Its record and its line come before the shortcut
      // replaces it, with the checksum of the shortcut as a copy in the temporary folder has
      // it: the old contents are never held by a file that no record names.
      // The file is opened once: the one found to be a regular file is the one backed up.
      struct stat st;
      bool exists = at.ok() && at.exists();
      if (exists) {
        uint32_t sum = 0;
        char probe[512];
        std::string failure = "cannot make the shortcut";
        std::string unused;
        HANDLE old = INVALID_HANDLE_VALUE;
        if (!openToBackUp(&at, &old, &st) || old == INVALID_HANDLE_VALUE || !installBackup) {
          failure = "not a file";
        } else if (makeTempFileName(probe, sizeof probe) == 0) {
          if (createShortcut(kind, probe, targetText, description ? description : "Tessary Group installer shortcut",
                             arguments, workingDirectory, &unused, nullptr) &&
              fileChecksum(mapPath(probe), &sum, nullptr))
            failure = installBackup->addFile(path.c_str(), old, sum);
          removeHostEntry(mapPath(probe));
        }
        if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
        if (failure.empty()) actionLog.print("%s%c%s%c%s", "FILE", '\t', "OVER", '\t', path.c_str());
        if (!failure.empty() || actionLog.failed()) {
          if (!failure.empty()) listLine(ui, "FAILED to back up " + path + ": " + failure);
          failed = true;
          break;
        }
      }
      // A new shortcut's line goes first: one that is then not made is found missing.
      if (!exists) {
        actionLog.print("%s%c%s%c%s", "SHORTCUT", '\t', "CREATE", '\t', path.c_str());
        if (actionLog.failed()) {
          failed = true;
          break;
        }
      }
      std::string change;
      if (!createShortcut(kind, path.c_str(), targetText, description ? description : "Tessary Group installer shortcut",
                          arguments, workingDirectory, &change, ui)) {
        failed = true;
        break;
      }
      if (exists) listLine(ui, "Back up " + path);
    }
  }
  return failed ? 1 : 0;
}

std::vector<std::string> createdLevels(const DirUndoEntry& entry) {
  std::vector<std::string> levels;
  if (entry.path.empty() || entry.count <= 0) return levels;
  std::string path = entry.path;
  int count = entry.count;
  for (size_t i = path.size(); i-- > 1 && count > 0;) {
    if (path[i] != '\\' && path[i] != '/') continue;
    count--;
    path.resize(i);
    levels.push_back(path);
  }
  return levels;
}

namespace {

// What stays in a folder the installation made (host path, open as dir) once the files in
// `going` are deleted and the made folders below it removed: 0 nothing, 1 the kept backup (or
// made folders that stay for it), 2 anything else (or the folder cannot be read). The folder is
// read through its descriptor, and the folders below it are opened from there.
int folderFate(int dir, const std::string& host, const std::set<std::string>& going,
               const std::set<std::string>& made, const std::string& kept) {
  Fd owned(dir);
  DIR* d = fdopendir(dir);
  if (!d) return 2;
  owned.release();  // the listing's now
  int fate = 0;
  while (struct dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string h = host + "/" + name;
    int f = 2;
    if (going.count(h)) {
      f = 0;
    } else if (!kept.empty() && h == kept) {
      f = 1;
    } else if (made.count(h)) {
      const int below = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (below >= 0) f = folderFate(below, h, going, made, kept);
    }
    if (f > fate) fate = f;
  }
  closedir(d);
  return fate;
}

int folderFate(const std::string& host, const std::set<std::string>& going, const std::set<std::string>& made,
               const std::string& kept) {
  FileWay way;
  if (!way.walk(host + "/.", FileUse::kRead))
    return way.problem() == kFileFolderMissing || way.problem() == kFileMissing ? 0 : 2;
  const int dir = way.openFolder();
  if (dir < 0) return errno == ENOENT ? 0 : 2;
  return folderFate(dir, host, going, made, kept);
}

// Whether an open file holds exactly the size bytes that follow in a file handle (which it
// reads), read from its start.
bool holdsSaved(int fd, HANDLE from, uint64_t size) {
  if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) return false;
  std::vector<char> saved(32768), now(32768);
  bool same = true;
  for (uint64_t left = size; same && left > 0;) {
    const DWORD want = static_cast<DWORD>(left < saved.size() ? left : saved.size());
    DWORD got = 0;
    same = ReadFile(from, saved.data(), want, &got, nullptr) && got == want &&
           read(fd, now.data(), want) == static_cast<ssize_t>(want) && memcmp(saved.data(), now.data(), want) == 0;
    left -= want;
  }
  char more;
  return same && read(fd, &more, 1) == 0;
}

// An installed file as one walk for writing reaches it, opened once to read (a regular file
// only, never waiting): what is compared with the installation's checksum and the backup is
// what a restore replaces.
struct InstalledFile {
  FileWay way;
  Fd file;
  int fd = -1;
  struct stat st = {};
  // Why it cannot be read, where something else than nothing stands there ("it is a FIFO").
  std::string why;
  explicit InstalledFile(const std::string& host) {
    way.walk(host, FileUse::kWrite);
    file.reset(way.ok() ? way.openToRead() : -1);
    if (file.get() >= 0 && fstat(file.get(), &st) != 0) file.reset();
    fd = file.get();
    const bool missing = way.problem() == kFileFolderMissing || way.problem() == kFileNotAFolder || way.problem() == kFileMissing;
    if (fd < 0 && !missing) why = way.why();
  }
  InstalledFile(const InstalledFile&) = delete;
  InstalledFile& operator=(const InstalledFile&) = delete;
  bool holds(uint32_t sum) {
    uint32_t now = 0;
    return fd >= 0 && fileChecksum(fd, &now, nullptr) && now == sum;
  }
};

}  // namespace

bool InstallerEngine::removeMadeFolder(const std::string& path, InstallerUI* ui) {
  pump(ui);
  const std::string host = mapPath(path.c_str());
  if (host.empty()) {
    listLine(ui, "FAILED to remove " + path + refusedText(path));
    return false;
  }
  bool ok = removeFolder(host);
  if (!ok && errno == ENOENT) {
    listLine(ui, "Missing " + path);  // removed by an earlier run
    return true;
  }
  if (!ok && !keptBackupHost_.empty() && folderFate(host, {}, madeFolders_, keptBackupHost_) == 1) {
    listLine(ui, "Kept " + path);  // it holds the kept backup
    return true;
  }
  listLine(ui, (ok ? "Remove " : "FAILED to remove ") + path);
  return ok;
}

int InstallerEngine::removeCreatedDirs(const DirUndoEntry& entry, InstallerUI* ui) {
  int result = 0;
  for (const std::string& path : createdLevels(entry))
    if (!removeMadeFolder(path, ui)) result = 1;
  return result;
}

int InstallerEngine::uninstall(InstallerUI* ui, const char* backupPath) {
  if (!uninstallLog) return -1;
  // A signal that ends a run (Ctrl-C, a closed terminal's SIGHUP, SIGTERM, ...) waits for the
  // uninstallation's end, which takes the product away whole or keeps it registered to be run
  // again, then ends the process (here, or at the end of the run this uninstallation is part of).
  SignalsNoted signals(nullptr, ui);
  signals.setEnding("The uninstallation was interrupted; it went on to its end first.");
  bool error = false, environment = false;
  backupKept = false;
  std::string line;

  // A. Backup path.
  std::string backup;
  if (backupPath) {
    backup = backupPath;
  } else if (readLogLine(uninstallLog, &line)) {
    trimRight(&line);
    backup = line;
  }
  if (backup.size() > 511) backup.resize(511);

  // B. Variables.
  if (readLogLine(uninstallLog, &line)) {
    trimRight(&line);
    int count = 0;
    if (sscanf(line.c_str(), "NUMVARS\t%i", &count) == 1) {
      for (int i = 0; i < count && readLogLine(uninstallLog, &line); i++) {
        trimRight(&line);
        std::string name, value;
        if (!parseVarLine(line, &name, &value) || value.empty() || name.size() > 255 || value.size() > 255) break;
        setVariable(name.c_str(), value.c_str());
      }
    }
  }

  // C. Programs.
  runProgramList("PreUninstall");

  // The action lines, read whole before anything changes: only a file the log records as
  // overwritten is ever restored from the backup.
  std::vector<std::string> actions;
  std::set<std::string> overwritten;
  while (readLogLine(uninstallLog, &line)) {
    trimRight(&line);
    if (line.compare(0, 5, "FILE\t") == 0) {
      size_t p = skipField(line, 0);
      if (line.compare(p, 5, "OVER\t") == 0) overwritten.insert(line.substr(skipField(line, p)));
    }
    actions.push_back(line);
  }

  // What an earlier run that was killed left beside the files it was replacing goes first.
  {
    std::vector<std::string> targets;
    for (const std::string& l : actions) {
      const size_t at = skipField(l, skipField(l, 0));
      std::string path;
      if (l.compare(0, 5, "FILE\t") == 0 || l.compare(0, 9, "SHORTCUT\t") == 0) path = l.substr(at);
      else if (l.compare(0, 4, "INI\t") == 0) path = l.substr(at, l.find('\t', at) - at);
      const std::string host = path.empty() ? std::string() : mapPath(path.c_str());
      // (Where it is a symbolic link, the folder of the file it leads to is swept too.)
      if (!host.empty()) targets.push_back(host);
    }
    removeFilesLeftBeside(targets);
  }

  // D. Backups. The old contents go to a file beside the target that replaces it only when
  // whole, and only where the file still holds what the installation wrote; the record must
  // hold all its bytes.
  auto putBack = [&](InstalledFile* at, uint64_t size, HANDLE from) {
    int64_t where = backupTell(from), total = hostFileSize(from);
    return where >= 0 && total >= where && size <= static_cast<uint64_t>(total - where) &&
           replaceBeside(at->way,
                         [&](HANDLE to) {
                           int64_t got = 0, put = 0;
                           return copyStream(to, from, static_cast<int64_t>(size), &got, &put, 32768,
                                             fileWriter()) == 0 &&
                                  put == static_cast<int64_t>(size);
                         },
                         at->fd >= 0 ? &at->st : nullptr);
  };
  // Records taken up again once the created files are gone: a restore that could not be
  // written (on a full disk they make the room), and a file that holds neither what was
  // installed nor its old contents (one the installation wrote twice holds the first record's
  // contents once the later record is back).
  struct Pending {
    std::string name;
    uint64_t size;
    uint32_t sum;
    int64_t at;
    bool failed;
  };
  std::vector<Pending> pending;
  const std::string backupHost = mapPath(backup.c_str());
  if (backupHost.empty() && !backup.empty()) {
    error = true;
    listLine(ui, "FAILED to read the backup " + backup + refusedText(backup));
  }
  // The backup is opened once (a regular file only, never waited for), and every record read,
  // now and when taken up again, from that open. Its contents go back into files anywhere on the
  // machine: it is taken only where no one else could have put it (FileWay::kOwnFolders).
  HANDLE backupFile = INVALID_HANDLE_VALUE;
  if (!backupHost.empty()) {
    FileWay way;
    Fd fd(way.walk(backupHost, FileUse::kRead, FileWay::kOwnFolders) ? way.openToRead() : -1);
    if (fd.get() >= 0) {
      backupFile = lumoAdoptFileDescriptor(fd.get(), GENERIC_READ, FILE_SHARE_READ);
      if (backupFile != INVALID_HANDLE_VALUE) fd.release();
    }
    const bool missing =
        way.ok() ? way.problem() == kFileMissing : way.problem() == kFileFolderMissing || way.problem() == kFileNotAFolder;
    if (backupFile == INVALID_HANDLE_VALUE && !missing) {
      // Something else than a file stands there (a FIFO, say), or another user could have put
      // it there: what it should hold stays unrestored.
      error = true;
      listLine(ui, "FAILED to read the backup " + backup + ": " + way.why());
    }
  }
  if (backupFile != INVALID_HANDLE_VALUE) BackupFile::readOpen(backupFile, [&](const std::string& name, uint64_t size, uint32_t sum, HANDLE from) {
    const std::string host = mapPath(name.c_str());
    const int64_t at = backupTell(from);
    pump(ui);
    if (!overwritten.count(name)) {
      // A file the log does not name as overwritten was never written (its line comes before
      // the write).
      listLine(ui, "Left " + name);
      return;
    }
    if (host.empty()) {
      // Its old contents stay in the backup, which the run keeps.
      error = true;
      backupKept = true;
      listLine(ui, "FAILED to restore " + name + refusedText(name));
      return;
    }
    InstalledFile installed(host);
    const std::string refused = writeRefusal(installed.way);
    if (!refused.empty()) {
      error = true;
      backupKept = true;
      listLine(ui, "FAILED to restore " + name + refused);
      return;
    }
    if (!installed.holds(sum)) {
      // Nothing is lost where the file holds its old contents still; what cannot be read (a FIFO
      // put there, say) is named, and its old contents stay in the backup.
      listLine(ui, "Left " + name + (installed.why.empty() ? std::string() : ": " + installed.why));
      if (!holdsSaved(installed.fd, from, size)) pending.push_back({name, size, sum, at, false});
      return;
    }
    if (putBack(&installed, size, from)) {
      listLine(ui, "Restore " + name);
      return;
    }
    pending.push_back({name, size, sum, at, true});
  });

  // E. Action lines. The environment and INI lines are undone in the reverse order of their
  // changes, in the place their run of lines takes, so that a value changed twice comes back
  // to what it was before the first change; every other line is undone in file order.
  if (ui) ui->setStatusText("Uninstalling");
  std::vector<DirUndoEntry> dirs;
  std::vector<std::string> iniLines;
  std::vector<size_t> edits;
  for (size_t k = 0; k < actions.size(); k++)
    if (actions[k].compare(0, 4, "ENV\t") == 0 || actions[k].compare(0, 4, "INI\t") == 0) edits.push_back(k);
  size_t nextEdit = edits.size();
  bool programMade = false;
  for (const std::string& action : actions) {
    const bool edit = action.compare(0, 4, "ENV\t") == 0 || action.compare(0, 4, "INI\t") == 0;
    const std::string& l = edit ? actions[edits[--nextEdit]] : action;
    if (l.compare(0, 4, "DIR\t") == 0) {
      size_t p = skipField(l, 0);
      DirUndoEntry e;
      e.count = atoi(l.c_str() + p);
      e.path = l.substr(skipField(l, p));
      dirs.push_back(e);
    } else if (l.compare(0, 5, "FILE\t") == 0) {
      size_t p = skipField(l, 0);
      if (l.compare(p, 7, "CREATE\t") != 0) continue;
      std::string path = l.substr(skipField(l, p));
      // The run's own script and program go at the end (the program only when the
      // installation made it).
      if (!uninstallScriptFile.empty() && strcasecmp(path.c_str(), uninstallScriptFile.c_str()) == 0) continue;
      if (!uninstallProgramFile.empty() && strcasecmp(path.c_str(), uninstallProgramFile.c_str()) == 0) {
        programMade = true;
        continue;
      }
      pump(ui);
      std::string host = mapPath(path.c_str());
      if (host.empty()) {
        error = true;
        listLine(ui, "FAILED to delete " + path + refusedText(path));
        continue;
      }
      // One walk: what it finds there is what goes.
      FileWay way;
      if (goneFromDisk(host, &way)) {
        // Already removed (by an earlier uninstallation that stopped, or by the user), or
        // never made (its write failed): nothing left to take back.
        listLine(ui, "Missing " + path);
        continue;
      }
      bool ok = way.ok() && !S_ISDIR(way.entry().st_mode) && removeWay(way);
      if (!ok) error = true;
      listLine(ui, (ok ? "Delete " : "FAILED to delete ") + path);
    } else if (l.compare(0, 4, "ENV\t") == 0) {
      environment = true;
      // A variable left changed is an error of the run, which can then be repeated.
      if (!undoEnvironmentVariable(l.substr(skipField(l, 0)).c_str(), ui)) error = true;
    } else if (l.compare(0, 4, "INI\t") == 0) {
      // Like a variable, a key left changed is an error of the run, which can be repeated.
      iniLines.push_back(l.substr(skipField(l, 0)));
      if (!undoIniValue(iniLines.back().c_str(), ui)) error = true;
    } else if (l.compare(0, 9, "SHORTCUT\t") == 0) {
      if (!removeShortcut(l.substr(skipField(l, 0)).c_str(), ui)) error = true;
    }
  }

  // An INI file the installation made goes once its keys are gone, before the folders.
  if (!iniLines.empty() && !removeMadeIniFiles(iniLines, ui)) error = true;

  // The pending records, the latest first.
  if (!pending.empty()) {
    HANDLE from = backupFile;
    for (size_t k = pending.size(); k-- > 0;) {
      const Pending& p = pending[k];
      const bool there = from != INVALID_HANDLE_VALUE && p.at >= 0 && backupSeek(from, p.at);
      pump(ui);
      InstalledFile installed(mapPath(p.name.c_str()));
      if (there && overwritten.count(p.name) && installed.holds(p.sum)) {
        const bool ok = putBack(&installed, p.size, from);
        if (!ok) error = true;
        listLine(ui, (ok ? "Restore " : "FAILED to restore ") + p.name);
      } else if (!there || !holdsSaved(installed.fd, from, p.size)) {
        if (p.failed) {
          error = true;
          listLine(ui, "FAILED to restore " + p.name);
        }
        backupKept = true;
      }
    }
  }
  if (backupFile != INVALID_HANDLE_VALUE) CloseHandle(backupFile);

  // F. The end, in an order that leaves a run stopped at any point either registered, with
  // what it needs to run again, or with nothing left but what it named: the folders the
  // installation made that hold none of its records go first, then the registration, then
  // the records of the installation this run works on (its backup, the uninstallation script,
  // the installed action log) and the product's own copy of the uninstaller, that last, and
  // the folders that held them. The records go only when everything else is back and every
  // folder the installation made can then go: a run that met errors (or cannot remove the
  // registration) keeps them and the registration, to be run again. A backup that holds files
  // not restored stays, with the folders that hold it.
  std::vector<std::string> records;
  if (!backupPath && !backupKept) records.push_back(backup);
  records.push_back(uninstallScriptFile);
  records.push_back(installedLogFile);
  if (programMade) records.push_back(uninstallProgramFile);
  std::set<std::string> going;
  for (const std::string& f : records)
    if (!f.empty()) going.insert(mapPath(f.c_str()));
  going.erase(std::string());
  keptBackupHost_ = backupKept && !backupPath ? backupHost : std::string();
  madeFolders_.clear();
  for (const DirUndoEntry& d : dirs)
    for (const std::string& level : createdLevels(d)) madeFolders_.insert(mapPath(level.c_str()));
  for (size_t k = 0; k < dirs.size() && !error; k++)
    for (const std::string& level : createdLevels(dirs[k]))
      if (folderFate(mapPath(level.c_str()), going, madeFolders_, keptBackupHost_) == 2) error = true;

  // The made folders, the latest line first and the deepest level first; one that holds a
  // record that goes waits for it.
  const bool recordsGo = !error;
  auto holdsRecord = [&](const std::string& host) {
    for (const std::string& r : going)
      if (!host.empty() && r.size() > host.size() && r.compare(0, host.size(), host) == 0 && r[host.size()] == '/')
        return true;
    return false;
  };
  std::vector<std::string> waiting;
  for (size_t k = dirs.size(); k-- > 0;)
    for (const std::string& level : createdLevels(dirs[k])) {
      if (recordsGo && holdsRecord(mapPath(level.c_str()))) waiting.push_back(level);
      else if (!removeMadeFolder(level, ui)) error = true;
    }

  // The registration, once what is left to delete after it is named.
  std::vector<std::string> last;
  for (const std::string& f : records)
    if (!f.empty() && hostExists(mapPath(f.c_str()))) last.push_back(f);
  if (!error) {
    for (const std::string& f : last) listLine(ui, "After the registration: delete " + f);
    for (const std::string& level : waiting) listLine(ui, "After the registration: remove " + level);
    if (!removeRegistration()) {
      error = true;
      listLine(ui, "FAILED to remove the registration; the installation's records stay, for another run");
    }
  }

  // The records and the folders that held them. A failure here leaves only what was named.
  if (!error) {
    for (const std::string& f : last) {
      pump(ui);
      // One walk: what it finds there is what goes (the system's deletion, as for the files).
      FileWay way;
      const bool gone = goneFromDisk(mapPath(f.c_str()), &way);
      const bool ok = !gone && way.ok() && removeWay(way);
      if (gone || (!ok && way.ok() && errno == ENOENT)) {
        listLine(ui, "Missing " + f);
        continue;
      }
      if (!ok) error = true;
      listLine(ui, (ok ? "Delete " : "FAILED to delete ") + f);
    }
    if (!keptBackupHost_.empty())
      listLine(ui, "Kept the backup " + backup + ": it holds the old contents of files that were not restored");
    for (const std::string& level : waiting)
      if (!removeMadeFolder(level, ui)) error = true;
  } else if (!keptBackupHost_.empty()) {
    listLine(ui, "Kept the backup " + backup + ": it holds the old contents of files that were not restored");
  }

  keptBackupHost_.clear();
  madeFolders_.clear();
  if (environment) {
    if (ui) ui->setStatusText("Updating environment");
    broadcastEnvironment();
  }
  if (ui) ui->setStatusText(error ? "There were errors during the uninstall." : "The uninstall was successful.");
  return error ? -1 : 0;
}
