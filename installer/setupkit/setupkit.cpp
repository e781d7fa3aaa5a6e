#include "installer/setupkit/setupkit.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "installer/archive.h"
#include "installer/console_ui.h"
#include "installer/system_installer.h"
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

// The process may change the machine when the program folder is known and a new file can be
// made in it; the probe file has a name of its own and is removed at once.
bool adminRights() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  char dir[260] = {0};
  DWORD size = sizeof dir - 1;
  LONG rc = RegQueryValueExA(key, "ProgramFilesDir", nullptr, nullptr, reinterpret_cast<BYTE*>(dir), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return false;
  std::string pattern = sysPath(dir) + "/lmprobe-XXXXXX";
  std::vector<char> t(pattern.begin(), pattern.end());
  t.push_back(0);
  int fd = mkstemp(t.data());
  if (fd < 0) return false;
  close(fd);
  unlink(t.data());
  return true;
}

// The debug log's file, made new or emptied, never through a link.
bool openDebugLog(Logger* log) {
  std::string host = sysPath("c:/setupkit.log.txt");
  int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st;
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) == 0;
  close(fd);
  return regular && log->open(host.c_str(), 1) == 0;
}

}  // namespace

int setupkitMain(const char* commandLine, FILE* in, FILE* out, FILE* err) {
  if (!adminRights()) {
    sysMessageBox("This program requires Administrative privileges.\nPlease right-click the installer and select "
                  "\"Run as Administrator...\"",
                  "Tessary Software installer", 0x10);
    fprintf(err, "setupkit: this program requires administrative privileges\n");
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
  (void)uninstallApp;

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
  if (!adminRights()) {
    if (gui == 0)
      fprintf(out, "This program requires administrative privileges.\n");
    else
      sysMessageBox("This program requires administrative privileges", "Tessary Group installer", 0x30);
    return -1;
  }
  if (uninstall || uninstallFile) {
    fprintf(err, "setupkit: uninstalling is not available in this build\n");
    return 1;
  }
  if (gui != 0) {
    fprintf(err, "setupkit: the window interface is not available in this build; use -gui=0\n");
    return 2;
  }

  int result;
  std::string file;
  uint64_t offset = 0;
  if (bin) {
    file = bin;
  } else {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      self[n] = 0;
      file = self;
    }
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
  ConsoleUI console(in, out);
  if (result != 0) {
    failure = "cannot read the installation archive";
  } else {
    console.attach(&engine);
    console.setQuiet(quiet != 0);
    result = engine.run(&console, &debugLog);
    if (result != 0)
      failure = "the installation could not run";
    else if (engine.isCancelled())
      failure = "the installation was cancelled";
    else if (console.stuck())
      failure = "installation cannot continue";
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
