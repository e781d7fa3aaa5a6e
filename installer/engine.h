// The installer engine: InstallerBase (every operation harmless), InstallerEngine (the
// script-driven logic; operations that touch the system are left to a subclass) and the
// tables it reads from the installation script and the payload archive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/file_replace.h"
#include "base/stream.h"
#include "installer/action_log.h"
#include "installer/archive.h"
#include "installer/backup.h"
#include "installer/logger.h"
#include "installer/records.h"
#include "installer/ui.h"
#include "installer/xml.h"

// One entry of the loaded archive: where its header starts in the archive and a copy of the
// header.
struct ArchiveEntry {
  uint32_t position;
  uint8_t header[archive::kEntryHeaderSize];
  uint32_t uncompressedSize() const { return archive::get32(header + 4); }
  uint32_t compressedSize() const { return archive::get32(header + 8); }
  uint32_t flags() const { return archive::get32(header + 12); }
  std::string key() const { return archive::entryKey(header); }
};

class InstallerBase {
 public:
  virtual ~InstallerBase() {}
  virtual int getFullname(char*, int) { return -1; }
  virtual int getMajorVersion(char*, int) { return -1; }
  virtual int getVersionString(char*, int) { return -1; }
  virtual int getWebsite(char*, int) { return -1; }
  virtual int getSupportEmail(char*, int) { return -1; }
  virtual uint8_t* loadAppIcon() { return nullptr; }
  virtual int getInstallLogFile(char*, int) { return -1; }
  virtual int getInstallBackupFile(char*, int) { return -1; }
  virtual int getUninstallCmd(char*, int) { return -1; }
  virtual int getUninstallXmlFile(char*, int) { return -1; }
  virtual int makeTempFileName(char*, int) { return -1; }
  virtual int getInstallHelpURL(char*, int) { return -1; }
  virtual uint8_t* loadImage(const char*, uint32_t*) { return nullptr; }
  virtual DialogRecord getDialog(int) { return DialogRecord(); }
  virtual int dialogCount() { return 0; }
  virtual int currentPage() { return -1; }
  virtual PageControl getPageControl(int) { return PageControl(); }
  virtual int pageControlCount() { return 0; }
  virtual FieldRecord getField(int) { return FieldRecord(); }
  virtual int fieldCount() { return 0; }
  virtual int isCancelled() { return 0; }
  virtual int isFinished() { return 0; }
  virtual int getVariable(const char*, char*, int) { return -1; }
  virtual int setVariable(const char*, const char*) { return -1; }
  virtual int showHelp() { return 0; }
  virtual int back(InstallerUI*) { return 0; }
  virtual int next(InstallerUI*) { return 0; }
  virtual int cancel(InstallerUI*) { return 0; }
  virtual int showPage(int, InstallerUI*) { return 0; }
};

// The archive key of a file set's file: its alias when it has one, else its path inside the
// package with every '/' and '\' left out.
std::string fileArchiveKey(const char* text, const char* alias);

// The separator clean-up of stored values and paths: every run of two or more '/' and '\'
// is reduced to its last character, in place.
void collapseSeparators(char* text);
// The same clean-up of a path held in a string.
std::string collapsedSeparators(const std::string& path);

// Copies a host file to a new file of that mode (created exclusively, never through a link),
// flushed to disk when sync is set; a failed copy leaves no new file behind. The file copied is
// a regular file, never waited for.
bool copyToNewFile(const std::string& from, const std::string& to, mode_t mode, bool sync);
// The same from a file open to read, into a new file of a folder open as a descriptor; *made
// (where given) the new file as it was made.
bool copyToNewFileAt(int from, int folder, const char* name, mode_t mode, bool sync, struct stat* made = nullptr);
// Whether anything (a symbolic link too) stands at a host path, as one walk finds it.
bool hostExists(const std::string& host);
// Removes what stands at a host path (a symbolic link itself, or with folder an empty folder)
// in the folder one walk for writing reached: false with errno when that failed. (The files and
// records of a product go through the system's removeWay, with its fault.)
bool removeHostEntry(const std::string& host, bool folder = false);
// Opens a host file to read as a stream (FileWay::openToRead: a regular file only, never
// waiting for a FIFO's writer): null, with *why saying why, when it cannot be.
FILE* openHostStream(const std::string& host, std::string* why = nullptr);
// A record a later run trusts (an action log, a backup, an uninstallation script, the registered
// uninstaller): walked once through folders no one else may change (FileWay::kOwnFolders) to a
// file that is this user's or root's, and opened to read where that walk reached it (a regular
// file only, never waiting). A descriptor, or -1 with *why saying why.
int openRecord(const std::string& host, std::string* why = nullptr);
// The same as a stream: null, with *why, when it cannot be opened.
FILE* openRecordStream(const std::string& host, std::string* why = nullptr);
// A program a later run starts (the registered uninstaller): walked as a record is, held as the
// file that walk judged without being opened to read (O_PATH: running it is the only right it
// needs), and taken only where no one but this user or root may write it (judgeWriters as a
// program: its mode, its ACL, every group of its id; its sticky bit excuses nothing). A
// descriptor, or -1 with *why saying why ("it may be written by other users", "it belongs to
// another user", "the permissions of it cannot be read (...)").
int openProgramToStart(const std::string& host, std::string* why = nullptr);

// Waits until a descriptor has input to read, or until a signal has come while an installation
// or uninstallation notes them (SignalsNoted: it then goes on as the signal asks, whatever the
// question waited for): true when there is input, or the descriptor cannot be waited on (its
// read says why).
bool waitForInput(int fd);

class InstallerEngine;

// While the outermost one lives, every signal that ends a run as Ctrl-C does
// (beside_signals::endingSignals(): a closed terminal's SIGHUP, Ctrl-\'s SIGQUIT, SIGTERM, ...)
// is only noted, the first that came kept (a signal the process ignores stays ignored), so that
// an installation ends as after an error and is undone, and an uninstallation goes on to its end;
// then the signal ends the process, as it would have at once. One made while another lives (the
// uninstallation that undoes an installation, or that an uninstall run runs) notes into the
// outer one and leaves the end to it.
class SignalsNoted {
 public:
  explicit SignalsNoted(InstallerEngine* engine = nullptr, InstallerUI* ui = nullptr);
  ~SignalsNoted();
  SignalsNoted(const SignalsNoted&) = delete;
  SignalsNoted& operator=(const SignalsNoted&) = delete;
  bool caught() const;
  // The line the list ends with when a noted signal ends the process.
  void setEnding(const std::string& line) { ending_ = line; }
  // The run has ended (the outermost one's only): the signals get back what they had, and a
  // signal that came ends the process now, after the ending line and the engine's temporary
  // folder. Where the program handles that signal itself, the signal is spent and the process
  // goes on.
  void endProcess();

 private:
  InstallerEngine* engine_;
  InstallerUI* ui_;
  bool outermost_;
  std::string ending_;
};

// The name, in an installation's private temporary folder, of what stood at the backup's
// final name while the installation's own backup and action log move to their final names.
extern const char kBackupAsideName[];

// Whether nothing stands at a host path any more (it, or a folder on its way, is missing), through
// a walk of the name for writing (a symbolic link at the end is the entry itself) that the caller
// keeps, to delete through it what it looked at: true when nothing stands there; otherwise
// way->entry() describes what is there where way->ok().
bool goneFromDisk(const std::string& host, FileWay* way);

// A line of the progress list, cut to the 511 bytes a list line holds.
std::string listLineText(const std::string& line);
// Adds a line to the progress list (cut like listLineText); nothing without an interface.
void listLine(InstallerUI* ui, const std::string& line);
// Lets the interface handle its events during a long step; nothing without an interface.
void pump(InstallerUI* ui);
// The condition language: an expanded condition evaluated from *position, which advances.
int evalCondition(const char* text, int* position);
int evalConditionOperand(const char* text, int* position);

// A directory an installation made: its path as the DIR line gives it (ending in '\\') and
// the number of levels it created.
struct DirUndoEntry {
  std::string path;
  int count = 0;
};
// What an archive of `length` bytes whose index failed with loadArchive's result (-4 to -9)
// holds, as a clause for a message ("it is empty", "it holds no installation archive", "it is
// cut short", "it is damaged").
std::string archiveProblemText(int result, uint64_t length);

// Why InstallerEngine::run would refuse to install from this script before it shows a page, as
// a clause for a message ("it has no Dialogs element"); empty when it would not. The
// configuration file is the installing machine's and is not looked at.
std::string installScriptProblem(const XmlDocument& script);

// The levels an entry made (Windows paths), the deepest first.
std::vector<std::string> createdLevels(const DirUndoEntry& entry);

class InstallerEngine : public InstallerBase {
 public:
  InstallerEngine();
  ~InstallerEngine() override;
  InstallerEngine(const InstallerEngine&) = delete;
  InstallerEngine& operator=(const InstallerEngine&) = delete;

  // ---- archive (mode 0) or action log (mode 1) ----
  // Mode 0 reads the entry headers and keeps the file open: the entries' data is read from
  // it, piece by piece, when they are inflated.
  int loadArchive(const char* fileName, uint64_t offset, int mode);
  // Why the last loadArchive failed, as a clause for a message ("it is a FIFO", "the file does
  // not exist", "it is cut short"); empty when it did not.
  const std::string& loadProblem() const { return loadProblem_; }
  int closeArchive();
  // Checks and indexes an archive already in memory (allocated with malloc; the engine takes
  // it and frees it on failure). The results of loadArchive from -5 on.
  int indexArchive(uint8_t* data, uint64_t length);
  // The index of the last entry with this key, or -1.
  int findEntry(const char* key) const;
  const PList<ArchiveEntry>& archiveEntries() const { return entries; }

  // ---- script ----
  int run(InstallerUI* ui, Logger* debugLog);
  int readFileSets();
  int readFields(int uninstallMode);
  int readDefaultValues(XmlDocument* document);

  // ---- InstallerBase ----
  int getFullname(char* buffer, int size) override;
  int getMajorVersion(char* buffer, int size) override;
  int getVersionString(char* buffer, int size) override;
  int getWebsite(char* buffer, int size) override;
  int getSupportEmail(char* buffer, int size) override;
  uint8_t* loadAppIcon() override;
  int getInstallLogFile(char* buffer, int size) override;
  int getInstallBackupFile(char* buffer, int size) override;
  int getUninstallCmd(char* buffer, int size) override;
  int getUninstallXmlFile(char* buffer, int size) override;
  int getInstallHelpURL(char* buffer, int size) override;
  uint8_t* loadImage(const char* key, uint32_t* size) override;
  DialogRecord getDialog(int index) override;
  int dialogCount() override { return dialogs.count(); }
  int currentPage() override { return currentPage_; }
  PageControl getPageControl(int index) override;
  int pageControlCount() override { return pageControls.count(); }
  FieldRecord getField(int index) override;
  int fieldCount() override { return fields.count(); }
  int isCancelled() override { return cancelled; }
  int isFinished() override { return finished; }
  int getVariable(const char* name, char* value, int size) override;
  int setVariable(const char* name, const char* value) override;

  // ---- navigation and page display ----
  int next(InstallerUI* ui) override;
  int back(InstallerUI* ui) override;
  int cancel(InstallerUI* ui) override;
  int showPage(int page, InstallerUI* ui) override;
  int firstOrdinaryPage();
  int lastOrdinaryPage();
  // Starts the programs and opens the documents of every list of that name (PostInstall,
  // PreUninstall), the last entry of each list first. Always 0.
  virtual int runProgramList(const char* element);

  // ---- installation ----
  // The installation procedure: 0 with the files in place, -1 when abandoned or undone.
  int install(InstallerUI* ui, int unused);
  // The uninstallation procedure over the open action log (uninstallLog, past its first
  // line): restores variables, runs PreUninstall, restores the overwritten files that still
  // hold what was installed (a failed restore is tried again after the deletions), deletes
  // the created ones, undoes the system edits and removes the directories made that hold
  // none of the records below; then, when nothing failed and every directory made can go,
  // names what is left, removes the registration (removeRegistration; when that fails
  // everything left stays, for another run) and deletes the backup (unless the caller named
  // it, or it holds files not restored: backupKept), the uninstallation script, the installed
  // action log (installedLogFile) and the uninstaller (uninstallProgramFile), that last, and
  // removes the directories that held them. 0, or -1 when anything failed.
  int uninstall(InstallerUI* ui, const char* backupPath);
  // Removes the levels of one DIR entry, deepest first: 0, or 1 when a removal failed.
  int removeCreatedDirs(const DirUndoEntry& entry, InstallerUI* ui);
  // Removes the product's registration once everything else of the uninstallation is done
  // but the deletion of its records (the system's; true when done or nothing to do).
  virtual bool removeRegistration() { return true; }
  // Removes a host folder (the system's, with its fault); false with errno set when that failed.
  virtual bool removeFolder(const std::string& host);
  // Deletes the file a walk reached, in the folder it reached (the system's, with its fault):
  // what was looked at through the walk is what goes. False with errno set when that failed.
  virtual bool removeWay(const FileWay& way);
  // Moves what one walk reached to the name another reached, over what stands there, or only
  // while nothing stands there (freeName: errno EEXIST when the name is taken), in the folders
  // the walks reached (the system's, with its fault). False with errno set when that failed.
  virtual bool renameWays(const FileWay& from, const FileWay& to, bool freeName);
  // The installed action log (Windows path) an uninstallation removes at its end.
  std::string installedLogFile;
  // The uninstallation script the run read (the action log's first line): it goes last, with
  // the installed action log, so that a run that met errors can be repeated.
  std::string uninstallScriptFile;
  // The product's own copy of the uninstaller (Windows path), which runs the uninstallation
  // again after errors: it is deleted last of all, and only by a run without errors.
  std::string uninstallProgramFile;
  // The write primitive for the files the procedure writes (the system's, with its faults).
  virtual FileWriteFn fileWriter() { return plainWriteFile; }
  // Moves a file over another (host paths, each walked once): rename, or across file systems copy,
  // flush and unlink. False when any step failed (the target is then not half-written).
  virtual bool moveFileOver(const std::string& from, const std::string& to);
  // The same between the folders two walks reached (renameWays, or across file systems a flushed
  // copy beside the target with the moved file's mode, owner and group, renamed over it, then the
  // unlink): what was looked at through the walk is what moves. False with errno set.
  bool moveFileOver(FileWay* from, const FileWay& to);
  // Moves a file to a name where nothing stands (host paths): the move itself refuses a name
  // that is taken (false, errno EEXIST), so that nothing put there after a look at the name is
  // replaced.
  virtual bool moveFileToFreeName(const std::string& from, const std::string& to);
  // Deletes the private temporary folder when the engine made one.
  virtual void releaseTempFiles() {}
  // Sets the permission bits of an open host file through its descriptor (the system's, with its
  // faults); false when that failed.
  virtual bool setFileMode(int fd, unsigned mode);
  // Renames a file over another in one folder open as a descriptor (the system's, with its
  // rename fault); false with errno set when that failed.
  virtual bool renameInFolder(int folder, const std::string& from, const std::string& to);
  // Rewrites line 2 of an action log (host path) to name the backup file (Windows path)
  // where it is; false when that failed.
  bool nameBackupInLog(const std::string& logHost, const std::string& backup);
  // Set by the last uninstallation when the backup holds files it could not restore (changed
  // since, or gone): the backup must then stay.
  bool backupKept = false;

  // ---- system operations ----
  virtual int isInstalled() { return 0; }
  // Starts the registered uninstaller of an earlier installation and waits for it: 1 once it
  // ran; 0 when there is none to start or it could not be started (*why then says why, naming
  // the program, where one was named).
  virtual int runPreviousUninstaller(std::string* why) {
    (void)why;
    return 1;
  }
  virtual int registerUninstall() { return 1; }
  // Takes back what the last registerUninstall wrote (the key it made, or the values it
  // replaced); true when done or nothing to do.
  virtual bool unregisterUninstall() { return true; }
  virtual int findRunningApps(const char* name) = 0;
  // Takes the description of a change before the change is made (the action log records it
  // first, so that a process killed in between leaves nothing unrecorded); false stops the
  // change.
  typedef std::function<bool(const std::string& description)> ChangeRecorder;
  // Changes one system environment variable (mode 1 Replace, 2 Append, 3 Insert) and
  // describes the change for the action log's ENV line, handing it to record (when given)
  // before anything changes; true when written or nothing to do.
  virtual bool setEnvironmentVariable(const char* name, const char* text, int mode, std::string* description,
                                      InstallerUI* ui, int isPath, const ChangeRecorder& record = nullptr) = 0;
  // Undoes one ENV line (the text from its second field on); true when done.
  virtual bool undoEnvironmentVariable(const char* lineText, InstallerUI* ui) = 0;
  virtual int broadcastEnvironment() = 0;
  // The script's Environment entries: sets each variable and logs its ENV line; 0, or 1 when
  // a change failed.
  int applyEnvironment(InstallerUI* ui);
  // Sets one key of an INI file (mode 1, the only one) and describes the change for the
  // action log's INI line ("REPLACE", "CREATE" or "NONE" with their fields; "CREATEFILE"
  // when the file is created with the key, "CREATESECTION" when the section's header is
  // added with it, both read as "CREATE" by the prefix), handing it to record (when given)
  // before anything changes; true when written or nothing to do.
  virtual bool setIniValue(const char* file, const char* section, const char* key, const char* value, int mode,
                           std::string* description, InstallerUI* ui, int isPath, const char* beforeKey,
                           const ChangeRecorder& record = nullptr) = 0;
  // Undoes one INI line (the text from its second field on); true when done.
  virtual bool undoIniValue(const char* lineText, InstallerUI* ui) = 0;
  // Once every INI line of an uninstallation is undone (the lines' texts from their second
  // field on): deletes each file the installation created that holds nothing but headers of
  // the sections its lines named, and from any other file the headers the installation added
  // whose sections are empty. True when nothing failed.
  virtual bool removeMadeIniFiles(const std::vector<std::string>& lines, InstallerUI* ui) {
    return (void)lines, (void)ui, true;
  }
  // The script's IniFiles entries: sets each key and logs its INI line; 0, or 1 when an
  // entry failed.
  int applyIniFiles(InstallerUI* ui);
  // Creates a shortcut file of a kind (1 link, 2 Internet shortcut, 3 link to the
  // uninstaller) at its full path and describes it for the SHORTCUT line; true when made.
  virtual bool createShortcut(int kind, const char* path, const char* target, const char* description,
                              const char* arguments, const char* workingDirectory, std::string* change,
                              InstallerUI* ui) = 0;
  // Undoes one SHORTCUT line (the text from its second field on); true when done.
  virtual bool removeShortcut(const char* lineText, InstallerUI* ui) = 0;
  // The script's Shortcuts entries: makes each folder and shortcut and logs their DIR and
  // SHORTCUT lines; 0, or 1 when an entry failed.
  int applyShortcuts(InstallerUI* ui);
  // Opens a document (1 when accepted) or starts a program with its arguments, each one
  // argument, without a shell and without waiting (0).
  virtual int runProgram(const char* path, int isDocument, const std::vector<std::string>* arguments) = 0;
  virtual int getConfigFile(char* buffer, int size) = 0;
  // Is the file the installation makes at this name a program of the product (made as a
  // program is, so that it can be started also where the file system keeps no mode changes)?
  virtual bool isProgram(const char* path) { return (void)path, false; }
  // Called for each file the installation made; false when what it does failed (the file's
  // installation then failed).
  virtual bool onFileInstalled(const char* path, const FileRecord& file) { return (void)path, (void)file, true; }
  // Takes back installations that were killed before they ended, whose action logs and backups
  // are still in the temporary folder; false (with a message) when one could not be.
  virtual bool rollBackInterrupted(InstallerUI* ui) { return (void)ui, true; }
  // The data of a registry value as the engine reads default values: root key by name
  // ("HKEY_LOCAL_MACHINE" ...), key path with '\' separators, value name ("" for the
  // default value). On entry *size is the buffer's capacity; 0 with *size the byte count,
  // 1 when the key does not open, 2 when the value cannot be read (missing or too large).
  virtual int queryRegistryValue(const char* root, const char* keyPath, const char* valueName, uint8_t* data,
                                 uint32_t* size) = 0;

  // Why the folders that are to hold a record a later run trusts (a Windows path) may not: the
  // first folder on its way, inside the sandbox, that is another user's, that others may write
  // (unless it has the sticky bit) or whose ACL cannot be read, as a clause that names it ("the folder C:\\P belongs to another
  // user", "the permissions of the folder C:\\P cannot be read (...)");
  // empty when every folder that stands is the user's or root's and written by no one else. A
  // folder that does not stand yet is one the installation makes. One that others may write only
  // as its file system gives it its mode (FAT mounted with umask=000) is said so, with what to do
  // (modeGivenWords), and *modeGiven set.
  std::string untrustedFolder(const std::string& path, bool* modeGiven = nullptr);
  // The host path of a path the script or the action log names (the system maps drive
  // letters; the default uses it as it is).
  virtual std::string mapPath(const char* path) { return path ? path : ""; }
  // Why mapPath refuses a path (gives an empty host path for it), as a clause for a message;
  // empty when it does not (the default never refuses).
  virtual std::string pathRefusal(const char* path) { return (void)path, std::string(); }
  // The end of a list line for a path that mapPath refused: ": refused, " and why.
  std::string refusedText(const std::string& path);
  // The same for a host path that may not be written because of what another user put in a
  // folder open to all on its way (as a walk for writing judges it); empty when it may.
  static std::string writeRefusal(const std::string& host);
  // The same for a walk for writing that was made already.
  static std::string writeRefusal(const FileWay& way);

  // ---- references and conditions ----
  // Expands the [name] references of a text into a buffer, cut to its capacity. -1 (with
  // the text expanded up to the reference) when a name has no variable.
  int expandVariables(const char* source, char* target, int capacity);
  // The same into a string of at most limit bytes (no limit by default).
  int expandVariables(const std::string& source, std::string* out, size_t limit = std::string::npos);
  int testCondition(const char* condition);

  const XmlDocument& scriptDocument() const { return script; }
  XmlDocument& scriptDocument() { return script; }
  const PList<FileSetRecord>& fileSetTable() const { return fileSets; }
  const PList<FileRecord>& fileTable() const { return files; }
  const PList<InstallerVariable>& variableTable() const { return variables; }
  int procedureResult = 0;
  // Set when the last installation met any error (also when the user kept its result).
  int procedureErrors = 0;
  // Why the last makeTempFileName that failed did (a clause for a message); empty when it did
  // not say.
  std::string tempFileProblem;

 protected:
  bool uninstallMode() const { return uninstallLog != nullptr; }
  int readDialogs(int uninstallMode);
  // Reads one entry whole; null when missing or when it does not inflate.
  uint8_t* inflateEntry(int index, uint32_t* size);
  // Inflates one entry in pieces of at most kInflatePiece bytes, handing each to sink as it
  // comes, under the same rules as inflateEntry (at most the recorded size + 1023 bytes, the
  // whole stream). 0 when the entry inflated whole, -1 when it is missing or its data does
  // not inflate, -2 when sink refused a piece (false from it stops at once).
  int streamEntry(int index, const std::function<bool(const uint8_t*, size_t)>& sink);
  static const size_t kInflatePiece = 256 * 1024;
  int plainGetter(const char* path, char* buffer, int size);
  int expandingGetter(const char* path, char* buffer, int size);
  void freePageControls();
  // Makes every missing level of a directory path (Windows, ending in '\\'): true when all
  // exist. *count levels were made, the deepest of them *made (with its '\\'), also when
  // a later level failed; when a level fails, *why says why (": refused, ..." as refusedText).
  bool makeDirectoryPath(const std::string& directory, int* count, std::string* made = nullptr,
                         std::string* why = nullptr);
  // Replaces a host file by a new file written beside it through write, which takes the mode,
  // owner and group of the file it replaces (keep: that file when the writing began) and is
  // moved over the file only when whole (FileBeside::finish), so that a failure leaves the old
  // file as it was. False, with the file beside removed, when a step failed.
  bool replaceBeside(const std::string& host, const std::function<bool(HANDLE)>& write, const struct stat* keep);
  // The same where the host path was walked for writing already (the file beside is made, and
  // renamed over the target, in the folder that walk reached). A file that replaces none gets
  // newMode (what a plain creation gets in its folder, or a mode exactly).
  bool replaceBeside(const FileWay& way, const std::function<bool(HANDLE)>& write, const struct stat* keep,
                     NewMode newMode = NewMode::asCreated(0666));
  bool pageNamed(int page, const char* name);

  // The archive: in memory (indexArchive) or in the open file from archiveOffset_ on
  // (loadArchive).
  uint8_t* archiveData = nullptr;
  uint64_t archiveLength = 0;
  PList<ArchiveEntry> entries{5};
  XmlDocument script;
  PList<FileSetRecord> fileSets{5};
  PList<FileRecord> files{5};
  PList<InstallerVariable> variables{5};
  PList<DialogRecord> dialogs{5};
  PList<PageControl> pageControls{5};
  PList<FieldRecord> fields{5};
  ActionLog actionLog;
  FILE* uninstallLog = nullptr;
  // The installation's backup while its system edits run (a shortcut may replace a file).
  BackupFile* installBackup = nullptr;
  int currentPage_ = -1;
  int cancelled = 0;
  int finished = 0;

 private:
  // While an uninstallation removes the folders: the kept backup (host path, empty when none)
  // and every folder level the installation made (host paths).
  std::string keptBackupHost_;
  std::set<std::string> madeFolders_;
  // Removes one folder level the installation made (Windows path) and lists it: true when
  // removed, gone already, or kept for the kept backup.
  bool removeMadeFolder(const std::string& path, InstallerUI* ui);
  // Reads archive bytes at a position of the archive; false when they cannot all be read.
  bool readArchive(uint64_t position, void* buffer, size_t count);
  // Checks the magics and walks the entry headers, over readArchive: loadArchive's results.
  int indexEntries();
  // Inflates into `into` (room for `limit` bytes) or, without it, in pieces through sink.
  int inflateStream(int index, uint8_t* into, uint64_t limit, const std::function<bool(const uint8_t*, size_t)>* sink,
                    uint64_t* produced);
  PFileStream archiveFile_;
  std::string loadProblem_;
  bool archiveInFile_ = false;
  uint64_t archiveOffset_ = 0;
  // Reused by every inflation: the stream state and its input and output pieces.
  struct z_stream_s* inflater_ = nullptr;
  std::vector<uint8_t> inflateIn_, inflateOut_;
  // Last entry index of every key, built once per load.
  std::unordered_map<std::string, int> keyIndex_;
  // Variable index by name.
  std::unordered_map<std::string, int> variableIndex_;
};
