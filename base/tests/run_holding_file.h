// Test helper: a run of another process that writes a file beside a target (FileBeside) and
// holds it under a name of the test's (a process id that does not run here, as a run of
// another namespace names its files) until the test lets it end. Every wait of the test and of
// the run has the watchdog's limit (watchdog.h).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/file_replace.h"
#include "base/tests/watchdog.h"

class RunHoldingAFileBeside {
 public:
  RunHoldingAFileBeside(const std::string& target, const std::string& name, const std::string& bytes) {
    // Close-on-exec: a program the test starts meanwhile (and whatever that leaves running)
    // must not hold the writing end of done_, or the run would never see its end of input.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(done_, O_CLOEXEC) != 0) {
      close(ready[0]);
      close(ready[1]);
      done_[0] = done_[1] = -1;
      return;
    }
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      close(done_[1]);
      FileBeside file;
      const int fd = file.create(target);
      char c = 0;
      if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || close(fd) != 0 ||
          std::rename(file.name().c_str(), name.c_str()) != 0 || write(ready[1], "r", 1) != 1)
        _exit(1);
      _exit(inputWithin(done_[0]) && read(done_[0], &c, 1) == 0 ? 0 : 2);
    }
    close(ready[1]);
    close(done_[0]);
    done_[0] = -1;
    char c = 0;
    holding_ = child_ > 0 && readWithin(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~RunHoldingAFileBeside() { end(); }
  RunHoldingAFileBeside(const RunHoldingAFileBeside&) = delete;
  RunHoldingAFileBeside& operator=(const RunHoldingAFileBeside&) = delete;

  // Is the run holding its file?
  bool holding() const { return holding_; }
  // Lets the run end (its file stays, as a killed run's); true when it ended well.
  bool end() {
    if (done_[1] >= 0) close(done_[1]);
    done_[1] = -1;
    int status = 0;
    const bool ended = child_ > 0 && endedWithin(child_, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    child_ = -1;
    holding_ = false;
    return ended;
  }

 private:
  pid_t child_ = -1;
  int done_[2] = {-1, -1};
  bool holding_ = false;
};
