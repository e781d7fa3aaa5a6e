// Writes a product for the installer benchmark: <dir>/install.xml and <files> files of about
// <MB> MB in all under <dir>/files/sub0 ... sub9, half of them text that compresses about
// 3:1 and half incompressible bytes. The script installs every file into C:\Bench.
// Usage: setupkit_product <dir> [files] [MB]
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/common/product_content.h"

namespace {

bool writeFile(const std::string& path, const std::string& data) {
  FILE* f = fopen(path.c_str(), "wb");
  bool ok = f && fwrite(data.data(), 1, data.size(), f) == data.size();
  if (f && fclose(f) != 0) ok = false;
  if (!ok) fprintf(stderr, "setupkit_product: cannot write %s\n", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: setupkit_product <dir> [files] [MB]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int files = argc > 2 ? atoi(argv[2]) : 200;
  const double mb = argc > 3 ? atof(argv[3]) : 100;
  if (files < 1 || mb <= 0) return 2;
  const size_t each = static_cast<size_t>(mb * 1e6 / files);
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/files").c_str(), 0755);
  for (int d = 0; d < 10; d++) mkdir((dir + "/files/sub" + std::to_string(d)).c_str(), 0755);
  std::string script =
      "<TessaryGroupInstallation><Desc><ProductDesc><Fullname>Bench</Fullname></ProductDesc></Desc>"
      "<Installation><Uninstall><InstallLogFile>[INSTALLDIR]\\install.log</InstallLogFile>"
      "<InstallBackupFile>[INSTALLDIR]\\install.bak</InstallBackupFile><UninstallXmlFile>[INSTALLDIR]\\u.xml"
      "</UninstallXmlFile><UninstallCmd>[INSTALLDIR]\\setupkit.exe</UninstallCmd></Uninstall></Installation>"
      "<DefValues><Value Name=\"INSTALLDIR\" DataType=\"value\">C:\\Bench</Value></DefValues>\n<FileSet Name=\"All\">\n";
  for (int i = 0; i < files; i++) {
    const std::string sub = "sub" + std::to_string(i % 10), name = "f" + std::to_string(i) + ".dat";
    if (!writeFile(dir + "/files/" + sub + "/" + name, productFileContent(i, each))) return 1;
    script += "<FN Dest=\"[INSTALLDIR]\\" + sub + "\">files/" + sub + "/" + name + "</FN>\n";
  }
  script += "</FileSet><Dialogs><Welcome></Welcome><CopyProgress></CopyProgress><Finish></Finish></Dialogs>"
            "</TessaryGroupInstallation>\n";
  return writeFile(dir + "/install.xml", script) ? 0 : 1;
}
