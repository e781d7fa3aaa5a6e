// Helpers of the installer tests: a sandbox folder, where the built programs and the sources
// are, archives written to files, a UI that records what the engine asked of it.
#pragma once

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "installer/pack/pack.h"
#include "installer/ui.h"

// A word for the shell: the text in single quotes, its own single quotes escaped.
inline std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Removes a file or a folder with everything in it; true when the removal ran cleanly.
inline bool removeTree(const std::string& path) { return system(("rm -rf " + shellQuote(path)).c_str()) == 0; }

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/installer-test-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~TempDir() {
    if (!removeTree(path)) fprintf(stderr, "cannot remove %s\n", path.c_str());
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// The folder of the built programs (LUMO_BIN_DIR); empty when it is not set.
inline std::string binDir() {
  const char* b = getenv("LUMO_BIN_DIR");
  return b ? b : "";
}

// The source tree: LUMO_SOURCE_DIR, else worked out from this file's own path.
inline std::string sourceDir();

// True when the tests know where the built programs and the sources are; a failure that says
// what is missing otherwise (the test harness sets both: a test that needs them fails without).
inline bool requireBinDir() {
  if (!binDir().empty() && !sourceDir().empty()) return true;
  ADD_FAILURE() << "LUMO_BIN_DIR and LUMO_SOURCE_DIR name the built programs and the sources";
  return false;
}

inline std::string sourceDir() {
  const char* s = getenv("LUMO_SOURCE_DIR");
  if (s && *s) return s;
  const std::string here = __FILE__, tail = "/installer/tests/test_util.h";
  if (here.size() > tail.size() && here.compare(here.size() - tail.size(), tail.size(), tail) == 0)
    return here.substr(0, here.size() - tail.size());
  return "";
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Text of at least `size` bytes that compresses like a product's text: words from a fixed
// pseudo-random sequence, lines of varying length (the same text every time).
inline std::string wordText(size_t size) {
  std::string text;
  for (uint32_t x = 2463534242u; text.size() < size;) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    text += "word" + std::to_string(x % 4096) + (x & 64 ? "\n" : " ");
  }
  return text;
}

// Every file and folder below `host`, keyed by its path under it ("/a/b"), with its mode and, for
// files, its contents (for links, what they name): two snapshots of a sandbox compare byte for
// byte.
inline void snapshotTree(const std::string& host, const std::string& rel,
                         std::map<std::string, std::string>* out) {
  DIR* d = opendir(host.c_str());
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::string h = host + "/" + n, r = rel + "/" + n;
    struct stat st;
    lstat(h.c_str(), &st);
    std::string data;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t len = readlink(h.c_str(), target, sizeof target);
      data.assign(target, len > 0 ? static_cast<size_t>(len) : 0);  // a link by what it names
    } else if (!S_ISDIR(st.st_mode)) {
      data = readFile(h);
    }
    (*out)[r] = std::to_string(st.st_mode) + ":" + data;
    if (S_ISDIR(st.st_mode)) snapshotTree(h, r, out);
  }
  closedir(d);
}

// The entries that differ between two snapshots, by name (contents left out).
inline std::string snapshotDifferences(const std::map<std::string, std::string>& a,
                                       const std::map<std::string, std::string>& b) {
  std::string out;
  for (const auto& e : a) {
    auto it = b.find(e.first);
    if (it == b.end()) out += "gone " + e.first + "\n";
    else if (it->second != e.second) out += "changed " + e.first + "\n";
  }
  for (const auto& e : b)
    if (!a.count(e.first)) out += "new " + e.first + "\n";
  return out;
}

// The <Uninstall> element of a test product's script: its action log, backup, uninstallation
// script and uninstaller in one folder (C:\P by default).
inline std::string uninstallElement(const std::string& folder = "C:\\P") {
  return "<Uninstall><InstallLogFile>" + folder + "\\i.log</InstallLogFile><InstallBackupFile>" + folder +
         "\\i.bak</InstallBackupFile><UninstallXmlFile>" + folder + "\\u.xml</UninstallXmlFile><UninstallCmd>" +
         folder + "\\s.exe</UninstallCmd></Uninstall>";
}

inline PackInput input(const std::string& key, const std::string& data, uint32_t flags = 0) {
  PackInput in;
  in.key = key;
  in.sourceName = key;
  in.data = data;
  in.flags = flags;
  return in;
}

// An archive written as the packer writes it, into a file (a temporary one that goes with the
// object), and read back whole.
class ArchiveInFile {
 public:
  explicit ArchiveInFile(uint64_t limit = 0xFFFFFFFFull)
      : file_(tmpfile()), sink_(file_ ? fileno(file_) : -1, 0), writer_(&sink_, limit) {}
  ~ArchiveInFile() {
    if (file_) fclose(file_);
  }
  ArchiveWriter& writer() { return writer_; }
  std::string bytes() const {
    std::string out;
    char buf[65536];
    ssize_t n;
    for (off_t at = 0; file_ && (n = pread(fileno(file_), buf, sizeof buf, at)) > 0; at += n)
      out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  FILE* file_;
  FileSink sink_;
  ArchiveWriter writer_;
};

inline std::string buildArchive(const std::vector<PackInput>& inputs) {
  ArchiveInFile archive;
  std::string error;
  for (const PackInput& in : inputs) EXPECT_TRUE(archive.writer().add(in, &error)) << error;
  EXPECT_TRUE(archive.writer().finish(&error)) << error;
  return archive.bytes();
}

// The archive of a test product of one file, e.txt ("installed") in C:\P, with its
// uninstallation records there and the other installation elements given.
inline std::string oneFileProduct(const std::string& moreInstallation = "") {
  const std::string script =
      "<TessaryGroupInstallation><Desc><ProductDesc><Fullname>P</Fullname></ProductDesc></Desc><DefValues>"
      "</DefValues><Installation>" + uninstallElement() + moreInstallation +
      "</Installation><FileSet Name=\"S\"><FN Dest=\"C:\\P\">e.txt</FN></FileSet>"
      "<Dialogs><Welcome></Welcome><CopyProgress></CopyProgress><Finish></Finish></Dialogs>"
      "</TessaryGroupInstallation>";
  return buildArchive({input("install.xml", script), input("e.txt", "installed")});
}

// Records every button, text, progress value, list line and question; answers questions
// from a queue (1 when it is empty).
class RecordingUI : public InstallerUI {
 public:
  int run() override { return calls.push_back("run"), runResult; }
  int endUI(int how) override { return calls.push_back("endUI " + std::to_string(how)), 0; }
  int showPage(int page) override { return calls.push_back("showPage " + std::to_string(page)), 0; }
  int createControl(int page) override { return calls.push_back("createControl " + std::to_string(page)), 0; }
  int storeFields() override { return 0; }
  int leavePage(int) override { return 0; }
  int confirmCancel() override { return calls.push_back("confirmCancel"), next(); }
  int setHelpButtonText(const char* t) override { return rec("helpText", t); }
  int setBackButtonText(const char* t) override { return rec("backText", t); }
  int setNextButtonText(const char* t) override { return rec("nextText", t); }
  int setCancelButtonText(const char* t) override { return rec("cancelText", t); }
  int enableHelpButton(bool on) override { return buttons[0] = on, 0; }
  int enableBackButton(bool on) override { return buttons[1] = on, 0; }
  int enableNextButton(bool on) override { return buttons[2] = on, 0; }
  int enableCancelButton(bool on) override { return buttons[3] = on, 0; }
  int showHelpButton(bool) override { return 0; }
  int showBackButton(bool) override { return 0; }
  int showNextButton(bool) override { return 0; }
  int showCancelButton(bool) override { return 0; }
  int setOverallProgress(int p) override { return progress.push_back(p), 0; }
  int setCurrentProgress(int) override { return 0; }
  int setStatusText(const char* t) override { return status.push_back(t ? t : ""), 0; }
  int pump(const char*, const char*, int, int) override { return 0; }
  int addListLine(const char*, const char*, const char* text, int, int) override {
    return list.push_back(text ? text : ""), 0;
  }
  int ask(const char* text, int type) override {
    return calls.push_back("ask " + std::to_string(type) + " " + text), next();
  }
  // Help, Back, Next, Cancel as "hbnc" with '-' for a disabled button.
  std::string buttonState() const {
    std::string s = "hbnc";
    for (int i = 0; i < 4; i++)
      if (!buttons[i]) s[i] = '-';
    return s;
  }
  std::vector<std::string> calls, status, list;
  std::vector<int> progress, answers;
  bool buttons[4] = {true, true, true, true};
  std::string nextText;
  int runResult = 0;

 private:
  int next() {
    if (answers.empty()) return 1;
    int a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  int rec(const char* what, const char* t) {
    if (std::string(what) == "nextText") nextText = t ? t : "";
    return calls.push_back(std::string(what) + " " + (t ? t : "")), 0;
  }
};
