// Test helper: the files opened in a folder while the object watches it (inotify), by name,
// one entry for each open.
#pragma once

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

class OpenedFiles {
 public:
  explicit OpenedFiles(const std::string& folder) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Closes too: identical events in a row are reported once.
    if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE) < 0) {
      // The machine's limit of watches is the machine's; a folder that cannot be watched is the
      // test's fault, which fails it.
      if (errno != ENOSPC) ADD_FAILURE() << "cannot watch " << folder << ": " << std::strerror(errno);
      close(fd_);
      fd_ = -1;
    }
  }
  ~OpenedFiles() {
    if (fd_ >= 0) close(fd_);
  }
  OpenedFiles(const OpenedFiles&) = delete;
  OpenedFiles& operator=(const OpenedFiles&) = delete;

  // False where the machine has no inotify for this test (none, or none left: its limits).
  bool watching() const { return fd_ >= 0; }
  // The opens seen since the last call.
  std::vector<std::string> take() {
    alignas(struct inotify_event) char buf[4096];
    std::vector<std::string> opened;
    for (ssize_t n; fd_ >= 0 && (n = read(fd_, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n;) {
        const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(p);
        if (e->len && (e->mask & IN_OPEN)) opened.push_back(e->name);
        p += sizeof *e + e->len;
      }
    }
    return opened;
  }

 private:
  int fd_ = -1;
};
