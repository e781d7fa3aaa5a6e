// Test helper: FUSE mounts a test makes of its own folders (bindfs, as they are or refusing or
// ignoring mode changes) or of a FAT image (fusefat), unmounted again; a machine without FUSE, or
// without the program, or one that refuses the mount, is said, for the test to skip.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/tests/file_text.h"
#include "base/tests/watchdog.h"

// A word for the shell: the text in single quotes, its own single quotes escaped.
inline std::string shellWord(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What a FUSE mount is: bindfs of a folder as it is, or refusing mode changes (--chmod-deny), or
// making as if it made them (--chmod-ignore), or refusing them and giving every file and folder
// made through it the mode 0777 (--chmod-deny --create-with-perms=a+rwx); or a FAT file system
// (FAT32, made in an image) through fusefat, which keeps no modes at all (every file shows as
// 0700, a mode change answers ENOSYS) and has no hard links.
enum class FuseKind { kBindfs, kChmodDeny, kChmodIgnore, kChmodDenyMadeOpenToAll, kFat };

// A FUSE mount at `at` of the folder `from` (bindfs) or of a FAT image made at `from` (fusefat),
// unmounted again; mounted() false, with missing() saying what, where the machine has no FUSE,
// no bindfs or no fusefat, or the mount is refused here. A FAT mount shows every file and folder
// with the mode 0777 less `fatUmask` (its umask option; by default fusefat's own, 0700).
class FuseMount {
 public:
  FuseMount(const std::string& from, const std::string& at, FuseKind kind = FuseKind::kBindfs, int fatUmask = -1) : at_(at) {
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      missing_ = "no FUSE here (/dev/fuse)";
      return;
    }
    const bool fat = kind == FuseKind::kFat;
    if (std::system(fat ? "command -v fusefat >/dev/null 2>&1" : "command -v bindfs >/dev/null 2>&1") != 0) {
      missing_ = fat ? "no fusefat here" : "no bindfs here";
      return;
    }
    const std::string said = at + ".said";
    std::string command;
    if (fat) {
      // The image is the set-up's to make (dosfstools): a machine with fusefat and without
      // mkfs.vfat fails here rather than skip.
      const int made = systemWithin("truncate -s 64M " + shellWord(from) + " && PATH=\"$PATH:/usr/sbin:/sbin\" mkfs.vfat -F 32 " +
                                    shellWord(from) + " >" + shellWord(said) + " 2>&1");
      if (made != 0) {
        ADD_FAILURE() << "no FAT file system made in " << from << ": " << fileText(said);
        missing_ = "no FAT image";
        return;
      }
      // fusefat tells what it mounted on its standard output.
      char umaskOption[32] = "";
      if (fatUmask >= 0) std::snprintf(umaskOption, sizeof umaskOption, ",umask=%03o", unsigned(fatUmask));
      command = std::string("fusefat -o rw+") + umaskOption + " " + shellWord(from) + " " + shellWord(at) + " >/dev/null";
    } else {
      const char* option = kind == FuseKind::kChmodDeny               ? "--chmod-deny "
                           : kind == FuseKind::kChmodIgnore            ? "--chmod-ignore "
                           : kind == FuseKind::kChmodDenyMadeOpenToAll ? "--chmod-deny --create-with-perms=a+rwx "
                                                                       : "";
      command = std::string("bindfs ") + option + shellWord(from) + " " + shellWord(at);
    }
    EXPECT_EQ(mkdir(at.c_str(), 0755), 0) << at;
    mounted_ = std::system((command + " 2>" + shellWord(said)).c_str()) == 0;
    if (!mounted_) missing_ = "the FUSE mount was refused here: " + fileText(said);
  }
  ~FuseMount() {
    if (mounted_ &&
        std::system(("umount " + shellWord(at_) + " 2>/dev/null || fusermount3 -u " + shellWord(at_) + " 2>/dev/null || fusermount -u " +
                     shellWord(at_))
                        .c_str()) != 0)
      ADD_FAILURE() << "cannot unmount " << at_;
  }
  bool mounted() const { return mounted_; }
  const std::string& missing() const { return missing_; }
 private:
  std::string at_, missing_;
  bool mounted_ = false;
};

