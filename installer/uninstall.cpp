// The uninstallation procedure: takes back what an installation recorded in its action log
// and its backup file.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "installer/engine.h"

namespace {

std::string cut(const std::string& s) { return s.size() > 511 ? s.substr(0, 511) : s; }

void listLine(InstallerUI* ui, const std::string& line) {
  if (ui) ui->addListLine(nullptr, nullptr, cut(line).c_str(), 0, 0);
}
void pump(InstallerUI* ui) {
  if (ui) ui->pump(nullptr, nullptr, 0, 0);
}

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
      std::string description;
      if (!setEnvironmentVariable(name, expanded, mode, &description, ui,
                                  script.getAttribute(node, "IsPath") ? 1 : 0)) {
        failed = true;
        break;
      }
      actionLog.print("%s%c%s", "ENV", '\t', description.c_str());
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

bool InstallerEngine::saveAside(const std::string& host, const struct stat& st, std::string* copyHost) {
  char temp[512];
  if (!S_ISREG(st.st_mode) || !installBackup || installBackup->failed() || makeTempFileName(temp, sizeof temp) != 0)
    return false;
  *copyHost = mapPath(temp);
  HANDLE from = CreateFileA(host.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  HANDLE to = CreateFileA(copyHost->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  int64_t got = 0, put = 0;
  bool ok = from != INVALID_HANDLE_VALUE && to != INVALID_HANDLE_VALUE &&
            copyStream(to, from, static_cast<int64_t>(st.st_size), &got, &put, 32768, fileWriter()) == 0 &&
            got == static_cast<int64_t>(st.st_size) && put == got;
  if (from != INVALID_HANDLE_VALUE) CloseHandle(from);
  if (to != INVALID_HANDLE_VALUE && !CloseHandle(to)) ok = false;
  ok = ok && chmod(copyHost->c_str(), st.st_mode & 07777) == 0;
  if (!ok) {
    unlink(copyHost->c_str());
    copyHost->clear();
  }
  return ok;
}

int InstallerEngine::applyIniFiles(InstallerUI* ui) {
  bool failed = false;
  for (int e = 0; e < script.count(); e++) {
    if (strcmp(script.name(e), "IniFiles") != 0) continue;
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
      std::string description;
      if (!setIniValue(fileName, sectionName, keyName, value, 1, &description, ui,
                       script.getAttribute(node, "IsPath") ? 1 : 0, beforeKey)) {
        failed = true;
        break;
      }
      actionLog.print("%s%c%s", "INI", '\t', description.c_str());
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
      std::string folderWork = std::string(folderText) + "\\";
      std::vector<char> folderBuf(folderWork.begin(), folderWork.end());
      folderBuf.push_back(0);
      collapseSeparators(folderBuf.data());
      std::string folder = folderBuf.data();
      std::string path = folder + text;
      if (path.size() > 511) {
        // Cut, the shortcut would be made at another name.
        listLine(ui, "FAILED to create  shortcut " + path);
        failed = true;
        break;
      }
      int made = 0;
      if (!makeDirectoryPath(folder, &made)) {
        listLine(ui, "FAILED to create " + folder);
        failed = true;
        break;
      }
      if (made > 0) {
        actionLog.print("%s%c%d%c%s", "DIR", '\t', made, '\t', folder.c_str());
        if (actionLog.failed()) {
          DirUndoEntry entry;
          entry.path = folder;
          entry.count = made;
          removeCreatedDirs(entry, nullptr);
          failed = true;
          break;
        }
      }
      // A file already at the shortcut's name (an earlier version's shortcut, say) is saved
      // in the backup like an overwritten file, so that taking the installation back
      // restores it rather than deleting it.
      std::string host = mapPath(path.c_str());
      struct stat st;
      bool exists = lstat(host.c_str(), &st) == 0;
      std::string oldCopy;
      if (exists && !saveAside(host, st, &oldCopy)) {
        listLine(ui, "FAILED to back up " + path);
        failed = true;
        break;
      }
      std::string change;
      if (!createShortcut(kind, path.c_str(), targetText, description ? description : "Tessary Group installer shortcut",
                          arguments, workingDirectory, &change, ui)) {
        if (!oldCopy.empty()) unlink(oldCopy.c_str());
        failed = true;
        break;
      }
      if (exists) {
        uint32_t sum = 0;
        std::string failure = fileChecksum(host, &sum, nullptr) ? installBackup->addFile(path.c_str(), oldCopy, sum)
                                                                : std::string("cannot read the new shortcut");
        if (failure.empty()) {
          listLine(ui, "Back up " + path);
          actionLog.print("%s%c%s%c%s", "FILE", '\t', "OVER", '\t', path.c_str());
        }
        if (!failure.empty() || actionLog.failed()) {
          // Not recorded: the old file goes back at once.
          if (!failure.empty()) listLine(ui, "FAILED to back up " + path + ": " + failure);
          if (!moveFileOver(oldCopy, host)) listLine(ui, "FAILED to restore " + path);
          failed = true;
          break;
        }
        unlink(oldCopy.c_str());
        continue;
      }
      actionLog.print("%s%c%s", "SHORTCUT", '\t', change.c_str());
      if (actionLog.failed()) {
        removeShortcut(change.c_str(), nullptr);
        failed = true;
        break;
      }
    }
  }
  return failed ? 1 : 0;
}

int InstallerEngine::removeCreatedDirs(const DirUndoEntry& entry, InstallerUI* ui) {
  if (entry.path.empty() || entry.count <= 0) return 0;
  std::string path = entry.path;
  int count = entry.count, result = 0;
  for (size_t i = path.size(); i-- > 1 && count > 0;) {
    if (path[i] != '\\' && path[i] != '/') continue;
    count--;
    path.resize(i);
    pump(ui);
    bool ok = rmdir(mapPath(path.c_str()).c_str()) == 0;
    if (!ok && errno == ENOENT) {
      listLine(ui, "Missing " + path);  // removed by an earlier run
      continue;
    }
    listLine(ui, (ok ? "Remove " : "FAILED to remove ") + path);
    if (!ok) result = 1;
  }
  return result;
}

int InstallerEngine::uninstall(InstallerUI* ui, const char* backupPath) {
  if (!uninstallLog) return -1;
  bool error = false, environment = false;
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

  // D. Backups.
  BackupFile::read(mapPath(backup.c_str()), [&](const std::string& name, uint64_t size, uint32_t sum, HANDLE from) {
    if (size == 0) return;
    if (!overwritten.count(name)) {
      listLine(ui, "Left " + name);
      return;
    }
    std::string host = mapPath(name.c_str());
    uint32_t now = 0;
    if (!fileChecksum(host, &now, nullptr)) now = 0;
    pump(ui);
    if (now != sum) {
      listLine(ui, "Left " + name);
      return;
    }
    // The record must hold all its bytes; the old contents go to a file beside the target
    // that replaces it only when whole.
    int64_t at = backupTell(from), total = hostFileSize(from);
    bool ok = at >= 0 && total >= at && size <= static_cast<uint64_t>(total - at);
    std::string temp = host + ".~lmrestore";
    if (ok) {
      HANDLE to = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      ok = to != INVALID_HANDLE_VALUE;
      if (ok) {
        int64_t got = 0, put = 0;
        ok = copyStream(to, from, static_cast<int64_t>(size), &got, &put, 32768, fileWriter()) == 0 &&
             put == static_cast<int64_t>(size);
        ok = CloseHandle(to) && ok;
        struct stat st;
        if (ok && stat(host.c_str(), &st) == 0) chmod(temp.c_str(), st.st_mode & 07777);
        ok = ok && moveFileOver(temp, host);
        if (!ok) unlink(temp.c_str());
      }
    }
    if (!ok) error = true;
    listLine(ui, (ok ? "Restore " : "FAILED to restore ") + name);
  });

  // E. Action lines.
  if (ui) ui->setStatusText("Uninstalling");
  std::vector<DirUndoEntry> dirs;
  for (const std::string& l : actions) {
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
      if (!uninstallScriptFile.empty() && strcasecmp(path.c_str(), uninstallScriptFile.c_str()) == 0) continue;
      pump(ui);
      std::string host = mapPath(path.c_str());
      struct stat st;
      if (lstat(host.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        // Already removed (by an earlier uninstallation that stopped, or by the user), or
        // never made (its write failed): nothing left to take back.
        listLine(ui, "Missing " + path);
        continue;
      }
      bool ok = !S_ISDIR(st.st_mode) && unlink(host.c_str()) == 0;
      if (!ok) error = true;
      listLine(ui, (ok ? "Delete " : "FAILED to delete ") + path);
    } else if (l.compare(0, 4, "ENV\t") == 0) {
      environment = true;
      // A variable left changed is an error of the run, which can then be repeated.
      if (!undoEnvironmentVariable(l.substr(skipField(l, 0)).c_str(), ui)) error = true;
    } else if (l.compare(0, 4, "INI\t") == 0) {
      // Like a variable, a key left changed is an error of the run, which can be repeated.
      if (!undoIniValue(l.substr(skipField(l, 0)).c_str(), ui)) error = true;
    } else if (l.compare(0, 9, "SHORTCUT\t") == 0) {
      if (!removeShortcut(l.substr(skipField(l, 0)).c_str(), ui)) error = true;
    }
  }

  // The installed action log and backup (they often lie in the product's folder) go once
  // every file is back; with errors they stay for another run.
  if (!error && !removeRegistration()) {
    error = true;
    listLine(ui, "FAILED to remove the product's registration");
  }
  if (!error) {
    // A backup the caller named (the undo of a failed installation) is the caller's.
    for (const std::string& f : {uninstallScriptFile, installedLogFile, backupPath ? std::string() : backup}) {
      if (f.empty()) continue;
      std::string host = mapPath(f.c_str());
      struct stat st;
      if (lstat(host.c_str(), &st) != 0) continue;
      bool ok = unlink(host.c_str()) == 0;
      if (!ok) error = true;
      listLine(ui, (ok ? "Delete " : "FAILED to delete ") + f);
    }
  }

  // F. Directories and end.
  for (size_t k = dirs.size(); k-- > 0;)
    if (removeCreatedDirs(dirs[k], ui) == 1) error = true;
  if (environment) {
    if (ui) ui->setStatusText("Updating environment");
    broadcastEnvironment();
  }
  if (ui) ui->setStatusText(error ? "There were errors during the uninstall." : "The uninstall was successful.");
  return error ? -1 : 0;
}
