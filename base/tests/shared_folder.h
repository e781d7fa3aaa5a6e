// Test helper: a folder that all may write and that has the sticky bit (as /tmp), where another
// user (65534, "nobody") has put a symbolic link to a file of this process's user and a file of
// their own. Making it takes root, which can give links and files away.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct SharedFolder {
  std::string folder;  // mode 1777
  std::string link;    // folder/link.out: the other user's link to victim
  std::string theirs;  // folder/theirs.out: the other user's own file, holding "their own"
  std::string victim;  // beside folder: this process's file, mode 0600, holding "victim"

  // Makes it in a folder of the test's; false where the process is not root (or a step failed).
  bool make(const std::string& in) {
    if (geteuid() != 0) return false;
    folder = in + "/shared";
    link = folder + "/link.out";
    theirs = folder + "/theirs.out";
    victim = in + "/victim";
    std::ofstream(victim, std::ios::binary) << "victim";
    std::ofstream(in + "/theirs.tmp", std::ios::binary) << "their own";
    return chmod(in.c_str(), 0755) == 0 && chmod(victim.c_str(), 0600) == 0 && mkdir(folder.c_str(), 0700) == 0 &&
           chmod(folder.c_str(), 01777) == 0 && symlink(victim.c_str(), link.c_str()) == 0 &&
           lchown(link.c_str(), 65534, 65534) == 0 && rename((in + "/theirs.tmp").c_str(), theirs.c_str()) == 0 &&
           chown(theirs.c_str(), 65534, 65534) == 0 && chmod(theirs.c_str(), 0666) == 0;
  }
  // The two targets a writer refuses there, each with the reason it gives.
  struct Refused {
    std::string target, why;
  };
  std::vector<Refused> refused() const {
    return {{link, "a symbolic link on its way is another user's, in a folder open to all"},
            {theirs, "it is another user's file, in a folder open to all"}};
  }
  // Are the victim and the other user's file as they were made?
  bool untouched() const { return read(victim) == "victim" && read(theirs) == "their own"; }

  static std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
};
