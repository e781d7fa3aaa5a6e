// Test helper: the environment of a run that takes the default sandbox root (neither
// LUMO_WIN32_ROOT nor HOME set), with TMPDIR naming a private temporary folder that everyone
// may write in and that is sticky, as /tmp is: the default root is <that folder>/lumo-win32,
// never the machine's own /tmp/lumo-win32. The environment is put back and the folder removed
// when the object ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/tests/ordinary_user.h"

class DefaultRootEnvironment {
 public:
  DefaultRootEnvironment() {
    for (Saved& s : saved_) {
      const char* v = getenv(s.name);
      s.set = v != nullptr;
      if (v) s.value = v;
    }
    char tmpl[] = "/tmp/lumo-default-root-XXXXXX";
    const char* d = mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    temp_ = d ? d : "";
    EXPECT_EQ(chmod(temp_.c_str(), 01777), 0);
    setenv("TMPDIR", temp_.c_str(), 1);
    unsetenv("LUMO_WIN32_ROOT");
    unsetenv("HOME");
  }
  ~DefaultRootEnvironment() {
    for (const Saved& s : saved_) {
      if (s.set)
        setenv(s.name, s.value.c_str(), 1);
      else
        unsetenv(s.name);
    }
    if (temp_.empty()) return;
    const std::string cmd = "rm -rf '" + temp_ + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", temp_.c_str());
  }
  DefaultRootEnvironment(const DefaultRootEnvironment&) = delete;
  DefaultRootEnvironment& operator=(const DefaultRootEnvironment&) = delete;

  // The temporary folder (TMPDIR) and the default root in it.
  const std::string& temp() const { return temp_; }
  std::string root() const { return temp_ + "/lumo-win32"; }

  // The default root made first by another user (the ordinary one), with links at the registry's
  // HKLM hive and at the journal to files of this user's, a folder of this user's in the temporary
  // folder: the hive (*hive, a registry of one key, mode 0640) and another file (*journal). 0 once
  // made, kCannotBecomeOrdinaryUser where root may not change its ids, else another number.
  int madeByAnotherUser(std::string* hive, std::string* journal) const {
    const std::string own = temp_ + "/own", made = root();
    *hive = own + "/settings";
    *journal = own + "/notes";
    if (mkdir(own.c_str(), 0700) != 0) return 1;
    std::ofstream(*hive) << "K 4b\n";
    std::ofstream(*journal) << "notes\n";
    if (chmod(hive->c_str(), 0640) != 0) return 1;
    const std::string h = *hive, j = *journal;
    return runAsOrdinaryUser([&] {
      return mkdir(made.c_str(), 0755) == 0 && mkdir((made + "/registry").c_str(), 0755) == 0 &&
                     symlink(h.c_str(), (made + "/registry/HKLM.reg").c_str()) == 0 &&
                     symlink(j.c_str(), (made + "/journal.log").c_str()) == 0
                 ? 0
                 : 1;
    });
  }

 private:
  struct Saved {
    const char* name;
    bool set;
    std::string value;
  };
  Saved saved_[3] = {{"TMPDIR", false, ""}, {"LUMO_WIN32_ROOT", false, ""}, {"HOME", false, ""}};
  std::string temp_;
};
