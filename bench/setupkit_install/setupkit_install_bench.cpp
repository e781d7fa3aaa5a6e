// Times `setupkit -gui=0 -quiet=1` installing a generated product of 200 files and about
// 100 MB (half text, half incompressible data) into a sandbox, beside a bare loop that
// inflates every entry of the same archive with zlib and writes the files.
// Usage: setupkit_install_bench [work dir] [repeats]   (prints the best of the repeats)
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/product_content.h"
#include "installer/archive.h"
#include "installer/fake_system.h"
#include "installer/pack/pack.h"


namespace {

double seconds(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

int run(const std::string& cmd) { return system(cmd.c_str()); }

}  // namespace

// Builds a 200-file product and packs it into an installer, then times each repeat two ways: the
// installer run silently into a fresh sandbox, and a bare loop that reads the same archive,
// inflates every entry with zlib and writes the files. Only the best time of each is kept.
int main(int argc, char** argv) {
  std::string work = argc > 1 ? argv[1] : "/tmp/setupkit-install-bench";
  int repeats = argc > 2 ? atoi(argv[2]) : 3;
  // atoi gives 0 for a non-number, so a bad or zero count becomes one repeat and both best times
  // get set.
  if (repeats < 1) repeats = 1;
  const std::string bin = LUMO_BENCH_BIN_DIR;
  run("rm -rf '" + work + "'");
  mkdir(work.c_str(), 0755);
  const std::string src = work + "/src", root = work + "/root";
  mkdir(src.c_str(), 0755);
  mkdir((src + "/files").c_str(), 0755);
  std::string script =
      "<TessaryGroupInstallation><Desc><ProductDesc><Fullname>Bench</Fullname></ProductDesc></Desc>"
      "<Installation><Uninstall><InstallLogFile>[INSTALLDIR]\\install.log</InstallLogFile>"
      "<InstallBackupFile>[INSTALLDIR]\\install.bak</InstallBackupFile><UninstallXmlFile>[INSTALLDIR]\\u.xml"
      "</UninstallXmlFile><UninstallCmd>[INSTALLDIR]\\setupkit.exe</UninstallCmd></Uninstall></Installation>"
      "<DefValues><Value Name=\"INSTALLDIR\" DataType=\"value\">C:\\Bench</Value></DefValues>\n<FileSet Name=\"All\">\n";
  const int files = 200;
  // 100 000 000 / 200 = 500 000 bytes per file, the size checked again after each install.
  const size_t each = 100u * 1000 * 1000 / files;
  for (int i = 0; i < files; i++) {
    std::string name = "f" + std::to_string(i) + ".dat";
    writeFile(src + "/files/" + name, productFileContent(i, each));
    // File i goes to sub(i % 10), so f199 lands in sub9, the file checked after each install.
    script += "<FN Dest=\"[INSTALLDIR]\\sub" + std::to_string(i % 10) + "\">files/" + name + "</FN>\n";
  }
  script += "</FileSet><Dialogs><Welcome></Welcome><CopyProgress></CopyProgress><Finish></Finish></Dialogs>"
            "</TessaryGroupInstallation>\n";
  writeFile(src + "/install.xml", script);
  if (run(bin + "/setupkit-pack " + src + "/install.xml " + src + " " + work + "/setup") != 0) return 1;
  std::ifstream stubIn(bin + "/setupkit", std::ios::binary | std::ios::ate);
  // Opening at the end makes tellg the stub's size; the bare loop reads the archive from this
  // offset in the packed setup.
  const uint64_t offset = static_cast<uint64_t>(stubIn.tellg());

  double bestKit = 1e30, bestLoop = 1e30;
  for (int r = 0; r < repeats; r++) {
    // Each repeat starts from an empty sandbox, with c/Temp made and ProgramFilesDir set before
    // the install runs.
    run("rm -rf '" + root + "'");
    run("mkdir -p '" + root + "/c/Temp' && LUMO_WIN32_ROOT='" + root + "' " + bin +
        "/lumo-reg set 'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion' ProgramFilesDir sz 'C:\\Temp'");
    // The timing covers the whole installer process, from its start to its exit.
    auto t0 = std::chrono::steady_clock::now();
    if (run("LUMO_WIN32_ROOT='" + root + "' " + work + "/setup -gui=0 -quiet=1 > /dev/null") != 0) return 1;
    bestKit = std::min(bestKit, seconds(t0));
    struct stat st;
    const std::string last = root + "/c/Bench/sub9/f199.dat";
    // A wrong size or a missing last file stops the bench instead of timing an install that did
    // not finish.
    if (stat(last.c_str(), &st) != 0 || static_cast<size_t>(st.st_size) != each) {
      fprintf(stderr, "setupkit did not install %s\n", last.c_str());
      return 1;
    }

    // The bare loop: the archive file's bytes, every entry inflated and written.
    run("rm -rf '" + work + "/bare'");
    // The bare loop's time also includes reading the whole setup file.
    t0 = std::chrono::steady_clock::now();
    FILE* f = fopen((work + "/setup").c_str(), "rb");
    if (!f) return 1;
    fseek(f, 0, SEEK_END);
    std::vector<uint8_t> bytes(static_cast<size_t>(ftell(f)));
    fseek(f, 0, SEEK_SET);
    if (fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
    fclose(f);
    FakeSystem engine;
    uint8_t* data = static_cast<uint8_t*>(malloc(bytes.size() - offset));
    memcpy(data, bytes.data() + offset, bytes.size() - offset);
    if (engine.indexArchive(data, bytes.size() - offset) != 0) return 1;
    mkdir((work + "/bare").c_str(), 0755);
    for (int d = 0; d < 10; d++) mkdir((work + "/bare/sub" + std::to_string(d)).c_str(), 0755);
    const PList<ArchiveEntry>& entries = engine.archiveEntries();
    std::vector<uint8_t> out;
    for (int i = 0; i < entries.count(); i++) {
      const ArchiveEntry& e = entries[i];
      // The 1024 spare bytes are slack; uncompress sets n to the bytes it actually wrote.
      out.resize(e.uncompressedSize() + 1024);
      uLongf n = static_cast<uLongf>(out.size());
      // An entry's compressed bytes follow its header, and its position counts from the archive's
      // start, not the file's.
      const uint8_t* in = bytes.data() + offset + e.position + archive::kEntryHeaderSize;
      if (uncompress(out.data(), &n, in, e.compressedSize()) != Z_OK) return 1;
      FILE* o = fopen((work + "/bare/sub" + std::to_string(i % 10) + "/" + e.key()).c_str(), "wb");
      if (!o || fwrite(out.data(), 1, n, o) != n) return 1;
      fclose(o);
    }
    bestLoop = std::min(bestLoop, seconds(t0));
  }
  // 200 files × 500 000 bytes / 1e6 = 100 MB.
  printf("install of %d files, %.0f MB\n", files, files * static_cast<double>(each) / 1e6);
  printf("  setupkit -gui=0 -quiet=1   %.3f s\n", bestKit);
  printf("  bare inflate-and-write     %.3f s\n", bestLoop);
  // A ratio above 1 is the installer's cost beyond plain inflating and writing.
  printf("  ratio                      %.2f\n", bestKit / bestLoop);
  run("rm -rf '" + work + "'");
  return 0;
}
