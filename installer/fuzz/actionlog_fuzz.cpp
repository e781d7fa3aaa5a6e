// Feeds arbitrary text to the uninstallation as its action log: the lines read whole, the
// variables, the backup path, and every record (DIR, FILE, ENV, INI, SHORTCUT) taken back
// by the system's own undo steps, on a sandbox that holds what such a log names: a product
// folder with an overwritten and a created file, its backup, an INI file, a shortcut and
// the system environment.
//
// The undo steps delete, restore and rewrite what the records name. So that no record can
// reach outside the sandbox, the log is refused when it holds ".." or a name that begins with
// a separator, and each input runs with the sandbox as the working folder. A NUL may stand
// anywhere: the reader takes a line holding one as damage, no part of it as a name.
// Name the corpus and the artifacts with absolute paths.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "installer/system_installer.h"
#include "platform/winsys/fuzz/fuzz_sandbox.h"
#include "platform/winsys/winsys.h"

namespace {

class FuzzUninstaller : public SystemInstaller {
 public:
  FILE* log() { return uninstallLog; }
};

bool harmless(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; i++) {
    uint8_t c = data[i];
    if (c == '.' && i + 1 < size && data[i + 1] == '.') return false;
    if ((c == '/' || c == '\\') && (i == 0 || data[i - 1] < 0x20)) return false;
  }
  return true;
}

const char kOld[] = "the user's own text\r\n", kNew[] = "installed text\r\n";

// The sandbox's files as the installation left them (host path under the root, contents),
// and the registry's hive, made once.
struct Machine {
  std::string backup, hive;
  void make(const std::string& root) {
    writeText(root + "/c/old.txt", kOld);
    writeText(root + "/c/P/a.txt", kNew);
    uint32_t sum = 0;
    fileChecksum(root + "/c/P/a.txt", &sum, nullptr);
    BackupFile b;
    b.create(root + "/c/P/install.bak");
    b.addFile("C:\\P\\a.txt", root + "/c/old.txt", sum);
    b.close();
    backup = readText(root + "/c/P/install.bak");
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                        nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
      const char path[] = "C:\\Windows;C:\\P\\bin";
      RegSetValueExA(key, "Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path), sizeof path);
      RegSetValueExA(key, "LUMO", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\P"), 5);
      RegCloseKey(key);
    }
    hive = readText(root + "/registry/HKLM.reg");
  }
  void lay(const std::string& root) const {
    mkdir((root + "/c/P").c_str(), 0755);
    mkdir((root + "/c/P/bin").c_str(), 0755);
    writeText(root + "/c/P/a.txt", kNew);
    writeText(root + "/c/P/b.txt", kNew);
    writeText(root + "/c/P/bin/p.exe", kNew);
    writeText(root + "/c/P/x.ini", "[S]\r\nk=v\r\nold=1\r\n");
    writeText(root + "/c/P/link.lnk", "[LumoShellLink]\r\nTarget=C:\\P\\bin\\p.exe\r\nDescription=d\r\n");
    writeText(root + "/c/P/install.bak", backup);
    writeText(root + "/registry/HKLM.reg", hive);
  }
  static void writeText(const std::string& path, const std::string& text) {
    mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
    winsysfuzz::Sandbox::write(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  static std::string readText(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rbe");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static winsysfuzz::Sandbox sandbox;
  static Machine machine;
  static bool made = false;
  if (!harmless(data, size)) return 0;
  const std::string& root = sandbox.fresh();
  if (!made) {
    machine.make(root);
    made = true;
    sandbox.fresh();
  }
  machine.lay(root);
  const std::string log = sandbox.scratch("install.log");
  if (!winsysfuzz::Sandbox::write(log, data, size)) return 0;

  int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (here < 0 || chdir(root.c_str()) != 0) abort();
  {
    FuzzUninstaller engine;
    if (engine.loadArchive(log.c_str(), 0, 1) == 0) {
      // The run reads the script's name from the first line, the procedure the rest.
      char line[512];
      if (fgets(line, sizeof line, engine.log())) engine.uninstall(nullptr, nullptr);
    }
  }
  if (fchdir(here) != 0) abort();
  close(here);
  return 0;
}
