// Test helper: a run of another process that writes a file beside a target (FileBeside) and
// holds it under a name of the test's (a process id that does not run here, as a run of
// another namespace names its files) until the test lets it end.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/file_replace.h"
#include "base/tests/holding_child.h"

class RunHoldingAFileBeside {
 public:
  RunHoldingAFileBeside(const std::string& target, const std::string& name, const std::string& bytes)
      : child_([&](const HoldingChild::Hold& hold) {
          FileBeside file;
          const int fd = file.create(target);
          if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
              close(fd) != 0 || std::rename(file.name().c_str(), name.c_str()) != 0)
            return 1;
          return hold('r');
        }) {}

  // Is the run holding its file?
  bool holding() const { return child_.said() == 'r'; }
  // Lets the run end (its file stays, as a killed run's); true when it ended well.
  bool end() { return child_.end(); }

 private:
  HoldingChild child_;
};

// Two runs that go on while a test looks at what a clean-up keeps: one of another process, its
// file named `foreign`, then one of this process.
struct LiveRunsBeside {
  LiveRunsBeside(const std::string& target, const std::string& foreign) : theirs(target, foreign, "theirs") {
    if (!theirs.holding()) return;
    const int fd = mine.create(target);
    made = fd >= 0;
    if (made) close(fd);
  }
  bool holding() const { return theirs.holding() && made; }

  RunHoldingAFileBeside theirs;
  FileBeside mine;
  bool made = false;
};
