// SystemInstaller: the engine's operations on the system, over the installer's system layer
// (platform/winsys: sandboxed drives, registry, events and journal).
#pragma once

#include <string>
#include <vector>

#include "installer/engine.h"

// The name of an installation's private temporary folder begins with this.
extern const char kInstallFolderPrefix[];
// The key under HKEY_LOCAL_MACHINE that lists the installed products.
extern const char kUninstallKey[];
// A product name usable as a key name below it: not empty, no '\\' or '/'.
bool validProductKeyName(const char* name);
// The command the registration of a product names (its UninstallString); false when the
// product is not registered or the value is no text.
bool registeredUninstallString(const std::string& product, std::string* command);
// Makes a new private folder (mode 0700) in the system's temporary folder, named by the prefix
// and six random characters: its Windows path (without a final '\') and its host path; false
// when it cannot. The temporary folder is walked once and the folder made in it (mkdirat);
// where asked, *folder is the new folder open (O_RDONLY | O_DIRECTORY) and *parent the
// temporary folder open, both the caller's to close, and *why says why it cannot (a clause for
// a message: "the folder /x/c/Temp belongs to another user").
bool makePrivateTempFolder(const char* prefix, std::string* windowsPath, std::string* hostPath,
                           int* folder = nullptr, int* parent = nullptr, std::string* why = nullptr);
// A command line as the program and its arguments: the first token (quoted or not) is the
// program; the rest split at blanks outside double quotes, each kept as written.
std::vector<std::string> splitCommandLine(const std::string& line);

// Whether the directory a text names is one of the directories of a ';'-separated list,
// by identity on disk (device and inode); nothing is written. Windows paths.
bool pathListHasDirectory(const char* text, const char* list);
// Whether two texts name the same existing directory, by identity on disk. Windows paths.
bool sameDirectoryOnDisk(const char* a, const char* b);

class SystemInstaller : public InstallerEngine {
 public:
  SystemInstaller() {}
  ~SystemInstaller() override { releaseTempFiles(); }

  // The path given with the configFile switch (empty: none).
  void setConfigFile(const char* path) { configFile_ = path ? path : ""; }

  // The interface the installer runs with (0: console), passed on to an earlier version's
  // uninstaller.
  void setGui(int gui) { gui_ = gui; }
  int makeTempFileName(char* buffer, int size) override;
  bool isProgram(const char* path) override;
  bool onFileInstalled(const char* path, const FileRecord& file) override;
  int isInstalled() override;
  int runPreviousUninstaller(std::string* why) override;
  int registerUninstall() override;
  bool unregisterUninstall() override;
  // The registration an uninstallation removes (the uninstall run's -uninstallApp).
  void setUninstallApp(const std::string& name) { uninstallApp_ = name; }
  bool removeRegistration() override;
  int findRunningApps(const char* name) override;
  bool setEnvironmentVariable(const char* name, const char* text, int mode, std::string* description,
                              InstallerUI* ui, int isPath, const ChangeRecorder& record = nullptr) override;
  bool undoEnvironmentVariable(const char* lineText, InstallerUI* ui) override;
  int broadcastEnvironment() override;
  bool setIniValue(const char* file, const char* section, const char* key, const char* value, int mode,
                   std::string* description, InstallerUI* ui, int isPath, const char* beforeKey,
                   const ChangeRecorder& record = nullptr) override;
  bool undoIniValue(const char* lineText, InstallerUI* ui) override;
  bool removeMadeIniFiles(const std::vector<std::string>& lines, InstallerUI* ui) override;
  bool createShortcut(int kind, const char* path, const char* target, const char* description, const char* arguments,
                      const char* workingDirectory, std::string* change, InstallerUI* ui) override;
  bool removeShortcut(const char* lineText, InstallerUI* ui) override;
  // Opens the product's help address in the program registered for ".htm" files.
  int showHelp() override;
  int runProgram(const char* path, int isDocument, const std::vector<std::string>* arguments) override;
  int getConfigFile(char* buffer, int size) override;
  int queryRegistryValue(const char* root, const char* keyPath, const char* valueName, uint8_t* data,
                         uint32_t* size) override;
  std::string mapPath(const char* path) override;
  std::string pathRefusal(const char* path) override;
  FileWriteFn fileWriter() override;
  void releaseTempFiles() override;
  bool setFileMode(int fd, unsigned mode) override;
  bool renameInFolder(int folder, const std::string& from, const std::string& to) override;
  bool removeWay(const FileWay& way) override;
  bool renameWays(const FileWay& from, const FileWay& to, bool freeName) override;
  bool removeFolder(const std::string& host) override;
  // Takes back every installation whose private temporary folder nobody holds any more (the
  // installation was killed, or its undo could not finish) and that left an action log.
  bool rollBackInterrupted(InstallerUI* ui) override;

 private:
  // The uninstaller's program, the product's name and the switches that make the program
  // remove the product: -uninstall="<InstallLogFile>" -uninstallApp="<Fullname>". False
  // when a value is missing or holds a double quote (it would end the quoted value early and
  // pass the rest as switches of their own).
  bool uninstallSwitches(std::string* program, std::string* name, std::string* switches);
  // The private folder of this installer's temporary files (Windows path ending in '\'),
  // and the descriptor that holds its lock while the installer lives.
  // What the last registration wrote, to take it back: the product's key name, whether the
  // key was made, how many values were written and what each value held before.
  struct Registration {
    std::string name;
    bool madeKey = false;
    int written = 0;
    struct {
      bool present = false;
      DWORD type = 0;
      std::vector<BYTE> data;
    } old[6];
  };
  Registration registration_;
  std::string tempFolder_;
  int tempLock_ = -1;
  // The folder open (to make the temporary files in), the temporary folder that holds it open
  // and its name there (to remove it).
  int tempDir_ = -1;
  int tempParent_ = -1;
  std::string tempName_;
  std::string configFile_;
  int gui_ = 1;
  std::string uninstallApp_;
};
