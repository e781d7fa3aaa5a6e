// Test helper: names another user of the machine has arranged, as one table that the tests of
// every program that writes or reads a named file run it over.
//
// Writers: in a folder open to all (mode 1777, as /tmp), the other user (65534) puts their link
// at the target, their link at a folder on the way to it, their link at a folder that was missing
// when the program walked the name (made in the moment after the walk, through fileWayWalked),
// and their own folder holding their link. Each leads to a file or folder of this process's
// user outside (the victim), which must stay as it was, with nothing left in the victim's folder.
// Making them takes root, which can give links and folders away.
//
// Readers: a FIFO at the name, and a FIFO put in place of a file in the moment after the walk of
// its name; the program must end, and say so. These need no other user.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/file_way.h"

class ArrangedNames {
 public:
  struct Case {
    std::string what;
    std::string name;  // what the program is given
    std::string why;   // the clause its message holds (FileWay::why's words)
    // Done in the moment after the walk of that name (installed by arm()).
    std::function<void()> afterWalk;
  };

  // The folders under `in` (a folder of the test's): false where a step failed.
  bool makeForReaders(const std::string& in) {
    readers_ = in + "/readers";
    if (mkdir(readers_.c_str(), 0755) != 0 || mkfifo((readers_ + "/fifo").c_str(), 0600) != 0) return false;
    write(readers_ + "/swapped", "a file when the name was walked");
    return true;
  }
  // False where the process is not root (or a step failed).
  bool makeForWriters(const std::string& in) {
    if (geteuid() != 0) return false;
    shared_ = in + "/shared";
    victimFolder_ = in + "/victim-folder";
    victim_ = victimFolder_ + "/victim";
    if (mkdir(victimFolder_.c_str(), 0700) != 0) return false;
    write(victim_, "victim");
    if (chmod(victim_.c_str(), 0600) != 0 || mkdir(shared_.c_str(), 0755) != 0 || chmod(shared_.c_str(), 01777) != 0)
      return false;
    const std::string theirs = shared_ + "/theirs";
    return symlink(victim_.c_str(), (shared_ + "/link").c_str()) == 0 && give(shared_ + "/link") &&
           symlink(victimFolder_.c_str(), (shared_ + "/folder-link").c_str()) == 0 && give(shared_ + "/folder-link") &&
           mkdir(theirs.c_str(), 0755) == 0 && give(theirs) &&
           symlink(victim_.c_str(), (theirs + "/link").c_str()) == 0 && give(theirs + "/link");
  }

  // The targets of a writer, each with the words of its refusal; `leaf` is the name of the file
  // the program writes (an extension it insists on, say) where the target names a folder's file.
  std::vector<Case> writerCases(const std::string& leaf = "out") const {
    const std::string link = fileProblemText(kFileOthersLink);
    const std::string missing = shared_ + "/made-after-the-walk";
    return {
        {"another user's link at the target", shared_ + "/link", link, nullptr},
        {"another user's link at a folder on the way", shared_ + "/folder-link/" + leaf, link, nullptr},
        {"a folder missing at the walk, another user's link right after it", missing + "/" + leaf,
         "the folder " + missing + " does not exist",
         [this, missing] {
           if (symlink(victimFolder_.c_str(), missing.c_str()) != 0 || !give(missing)) failed_ = true;
         }},
        {"another user's folder holding their link", shared_ + "/theirs/link", link, nullptr},
    };
  }
  std::vector<Case> readerCases() const {
    const std::string swapped = readers_ + "/swapped";
    return {
        {"a FIFO at the name", readers_ + "/fifo", fileProblemText(kFileIsFifo), nullptr},
        {"a FIFO put in place of the file after the walk", swapped, fileProblemText(kFileIsFifo),
         [this, swapped] {
           if (unlink(swapped.c_str()) != 0 || mkfifo(swapped.c_str(), 0600) != 0) failed_ = true;
         }},
    };
  }

  // Runs the case's afterWalk once, right after the first walk of its name.
  void arm(const Case& c) const {
    fileWayWalked = nullptr;
    if (!c.afterWalk) return;
    const std::string name = c.name;
    const std::function<void()> act = c.afterWalk;
    fileWayWalked = [name, act](const std::string& walked) {
      if (walked != name) return;
      const std::function<void()> once = act;  // the hook itself goes with the next line
      fileWayWalked = nullptr;
      once();
    };
  }
  // Did the armed step run (where the case has one), and did every step of the fixture succeed?
  bool stepped() const { return !fileWayWalked && !failed_; }
  // Is the victim as it was, with nothing beside it?
  bool untouched() const {
    std::ifstream in(victim_, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct stat st;
    return text == "victim" && stat(victim_.c_str(), &st) == 0 && (st.st_mode & 07777) == 0600 &&
           st.st_nlink == 1 && entries(victimFolder_) == 1;
  }
  // The FIFO a reader case may have left, made a file again for the next program.
  void reset() {
    fileWayWalked = nullptr;
    const std::string swapped = readers_ + "/swapped";
    if (!readers_.empty()) {
      unlink(swapped.c_str());
      write(swapped, "a file when the name was walked");
    }
    if (!shared_.empty()) unlink((shared_ + "/made-after-the-walk").c_str());
  }

 private:
  static bool give(const std::string& path) { return lchown(path.c_str(), 65534, 65534) == 0; }
  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static int entries(const std::string& dir) {
    int n = 0;
    FileWay way;
    if (!way.walk(dir + "/.", FileUse::kRead)) return -1;
    const int fd = way.openFolder();
    if (fd < 0) return -1;
    if (DIR* d = fdopendir(fd)) {
      while (struct dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
      closedir(d);
    }
    return n;
  }

  std::string readers_, shared_, victim_, victimFolder_;
  mutable bool failed_ = false;
};
