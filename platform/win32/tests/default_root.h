// Test helper: the environment of a run that takes the default sandbox root (neither
// LUMO_WIN32_ROOT nor HOME set), with TMPDIR naming a private temporary folder that everyone
// may write in and that is sticky, as /tmp is: the default root is <that folder>/lumo-win32,
// never the machine's own /tmp/lumo-win32. The environment is put back and the folder removed
// when the object ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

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

 private:
  struct Saved {
    const char* name;
    bool set;
    std::string value;
  };
  Saved saved_[3] = {{"TMPDIR", false, ""}, {"LUMO_WIN32_ROOT", false, ""}, {"HOME", false, ""}};
  std::string temp_;
};
