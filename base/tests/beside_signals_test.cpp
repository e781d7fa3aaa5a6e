// SIGINT and SIGTERM sent to a process that writes files beside their targets on several
// threads: however many come, together or one after another, to the process or its group,
// the process ends by the signal only once every file it was writing beside a target is gone;
// a program's own handler, or a signal it ignores, is left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/file_replace.h"
#include "base/tests/call_hooks.h"
#include "base/tests/folder_entries.h"
#include "base/tests/watchdog.h"
#include "platform/win32/tests/temp_root.h"

namespace {

// In a forked child: SIGINT and SIGTERM at their default actions where the test runner ignores
// them (a background job's SIGINT), so that the files' clean-up takes them as a program would.
void signalsAtDefault() {
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction now;
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) signal(sig, SIG_DFL);
  }
}

bool writeAll(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

const size_t kFileSize = 4096;

// The child's writers: each thread makes, writes and closes a file beside its own target, and
// then renames it over the target or removes it, over and over; after each file it writes a byte
// to progress (never waiting: the test reads only as far as it needs). Never returns: only a
// signal ends it (exit 3: a file could not be written or finished).
[[noreturn]] void writeUntilEnded(const std::string& dir, int threads, int progress) {
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([=] {
      const std::string target = dir + "/t" + std::to_string(t);
      const std::string bytes(kFileSize, char('a' + t));
      for (unsigned i = 0;; ++i) {
        FileBeside file;
        const int fd = file.create(target);
        if (fd < 0) _exit(3);
        const bool written = writeAll(fd, bytes);
        close(fd);
        if (!written) _exit(3);
        if (i % 3 == 2)
          file.remove();
        else if (!file.finish())
          _exit(3);
        const char step = 's';
        (void)!write(progress, &step, 1);
      }
    });
  for (std::thread& w : writers) w.join();
  _exit(4);
}

// A threaded run sent SIGINT and SIGTERM, each to the process and to its group at once (as
// `timeout` and service managers send them), at moments that vary from run to run, many runs over:
// each run ends by one of the signals, and leaves its targets, each a whole file, and nothing else.
TEST(FileBesideSignals, RepeatedSignalsToAThreadedRunLeaveOnlyTargets) {
  const int kRuns = 120, kThreads = 4;
  int failed = 0;
  std::string first;
  TempRoot root;
  for (int run = 0; run < kRuns; ++run) {
    const std::string dir = root.path("out" + std::to_string(run));
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    int progress[2];
    ASSERT_EQ(pipe2(progress, O_CLOEXEC), 0);
    // The writers never wait for the test to read.
    ASSERT_EQ(fcntl(progress[1], F_SETFL, O_NONBLOCK), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setpgid(0, 0);
      close(progress[0]);
      signalsAtDefault();
      writeUntilEnded(dir, kThreads, progress[1]);
    }
    setpgid(child, child);
    close(progress[1]);
    // The signals come once the writers have made a number of files that varies with the run
    // (the first signal either before any handler was installed, or while files are written).
    const int steps = run % 13;
    char got[16];
    for (int seen = 0; seen < steps;) {
      const ssize_t n = readWithin(progress[0], got, std::min<size_t>(sizeof got, size_t(steps - seen)));
      if (n <= 0) break;
      seen += int(n);
    }
    const int a = run % 2 ? SIGTERM : SIGINT, b = a == SIGINT ? SIGTERM : SIGINT;
    kill(child, a);
    kill(-child, a);
    kill(child, b);
    kill(-child, b);
    int status = 0;
    ASSERT_TRUE(endedWithin(child, &status));
    close(progress[0]);
    std::string wrong;
    if (!WIFSIGNALED(status) || (WTERMSIG(status) != SIGINT && WTERMSIG(status) != SIGTERM))
      wrong = "ended with status " + std::to_string(status);
    for (const std::string& name : folderEntries(dir)) {
      struct stat st;
      if (name.size() != 2 || name[0] != 't' || name[1] < '0' || name[1] >= char('0' + kThreads))
        wrong += " left " + name;
      else if (stat((dir + "/" + name).c_str(), &st) != 0 || size_t(st.st_size) != kFileSize)
        wrong += " " + name + " is not whole";
    }
    if (!wrong.empty()) {
      if (first.empty()) first = "run " + std::to_string(run) + ":" + wrong;
      ++failed;
    }
  }
  EXPECT_EQ(failed, 0) << failed << " of " << kRuns << " runs went wrong; the first, " << first;
}

// A signal handled on one thread while another is inside a step that holds signals (here: its
// new file beside the target made, but not yet locked and armed for removal) ends the process
// only once that step is over, and the file removed: the process still ends by the first signal.
TEST(FileBesideSignals, SignalWhileAnotherThreadMakesItsFileWaitsForIt) {
  const struct {
    const char* name;
    std::vector<int> signals;
  } cases[] = {
      {"SIGINT", {SIGINT}},
      {"SIGTERM", {SIGTERM}},
      {"several", {SIGTERM, SIGINT, SIGTERM, SIGINT}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const std::string dir = root.path("out");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    int inside[2], go[2];
    ASSERT_EQ(pipe(inside), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signalsAtDefault();
      // The file's lock is taken in the step that holds signals: there the writer says so and
      // waits until the signals have been sent.
      flockHook = [&](int fd, int op) {
        char byte = 'i';
        if (write(inside[1], &byte, 1) != 1 || !inputWithin(go[0]) || read(go[0], &byte, 1) != 1) _exit(6);
        return kernelFlock(fd, op);
      };
      std::thread writer([&] {
        FileBeside file;
        file.create(dir + "/t");
        _exit(4);  // not reached: the signal ends the process as the step ends
      });
      char byte;
      if (!inputWithin(inside[0]) || read(inside[0], &byte, 1) != 1) _exit(5);
      for (int sig : c.signals) raise(sig);
      if (write(go[1], &byte, 1) != 1) _exit(5);
      writer.join();
      _exit(4);
    }
    close(inside[1]);
    close(go[0]);
    int status = 0;
    ASSERT_TRUE(endedWithin(child, &status));
    close(inside[0]);
    close(go[1]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.signals.front());
    EXPECT_EQ(folderEntries(dir), std::vector<std::string>{});
  }
}

void ownHandler(int) {}

// A program's own handler of SIGINT or SIGTERM, or a signal it ignores, is left as the program set
// it when a file beside a target is made; a signal at its default action gets the layer's handler
// (which removes the file before the process ends).
TEST(FileBesideSignals, AProgramsOwnHandlerOrIgnoredSignalIsLeftAlone) {
  enum Set { kDefault, kIgnored, kOwn };
  const struct {
    const char* what;
    Set sigint, sigterm;
    const char* found;  // what each of the two has once the file is made
  } cases[] = {
      {"SIGINT handled, SIGTERM ignored", kOwn, kIgnored, "SIGINT: own, SIGTERM: ignored"},
      {"SIGINT ignored, SIGTERM at its default", kIgnored, kDefault, "SIGINT: ignored, SIGTERM: the layer's"},
      {"SIGINT at its default, SIGTERM handled", kDefault, kOwn, "SIGINT: the layer's, SIGTERM: own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    const std::string dir = root.path("out");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    // In a child of its own: the layer installs its handler once a process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(said[0]);
      for (const auto& [sig, set] : {std::pair<int, Set>{SIGINT, c.sigint}, {SIGTERM, c.sigterm}})
        signal(sig, set == kOwn ? ownHandler : set == kIgnored ? SIG_IGN : SIG_DFL);
      FileBeside file;
      std::string text = file.create(dir + "/t") >= 0 ? "" : "not made";
      for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) != 0) _exit(1);
        text += std::string(text.empty() ? "" : ", ") + (sig == SIGINT ? "SIGINT: " : "SIGTERM: ") +
                (now.sa_handler == ownHandler ? "own"
                 : now.sa_handler == SIG_IGN  ? "ignored"
                 : now.sa_handler == SIG_DFL  ? "at its default"
                                              : "the layer's");
      }
      file.remove();
      _exit(write(said[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(said[1]);
    std::string text;
    EXPECT_TRUE(readToEnd(said[0], &text));
    close(said[0]);
    int status = 0;
    ASSERT_TRUE(endedWithin(child, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text, c.found);
  }
}

}  // namespace
