// Test helper: another process that takes something (a file, a lock) and holds it until the
// test lets it end. Every wait of the test and of the child has the watchdog's limit.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "base/tests/watchdog.h"

class HoldingChild {
 public:
  // Runs body in a child process. Once it holds what it took, body calls hold with a character
  // for the test (what said() answers), and hold returns when the test lets the child end (end(),
  // or the object's end): the child then ends with what body returns. A body that returns without
  // holding ends the child at once, and said() answers 0.
  using Hold = std::function<int(char)>;
  explicit HoldingChild(const std::function<int(const Hold& hold)>& body) {
    // Close-on-exec: a program the test starts meanwhile (and whatever that leaves running) must
    // not hold the writing end of done_, or the child would never see its end of input.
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
      const int done = done_[0];
      _exit(body([&](char c) {
        char none = 0;
        if (write(ready[1], &c, 1) != 1) return 1;
        return inputWithin(done) && read(done, &none, 1) == 0 ? 0 : 2;
      }));
    }
    close(ready[1]);
    close(done_[0]);
    done_[0] = -1;
    if (child_ > 0 && readWithin(ready[0], &said_, 1) != 1) said_ = 0;
    close(ready[0]);
  }
  ~HoldingChild() { end(); }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  // What the child said once it held what it took; 0 when it holds nothing.
  char said() const { return said_; }
  // Lets the child end; true when it ended with 0.
  bool end() {
    if (done_[1] >= 0) close(done_[1]);
    done_[1] = -1;
    int status = 0;
    const bool ended = child_ > 0 && endedWithin(child_, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    child_ = -1;
    said_ = 0;
    return ended;
  }

 private:
  pid_t child_ = -1;
  int done_[2] = {-1, -1};
  char said_ = 0;
};
