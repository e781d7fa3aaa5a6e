// Signals that end a run (SIGINT, SIGTERM, a closed terminal's SIGHUP, a closed pipe's SIGPIPE,
// a size limit's SIGXFSZ, ...) sent to a process that writes files beside their targets on
// several threads: however many come, together or one after another, to the process or its
// group, the process ends by the signal only once every file it was writing beside a target is
// gone; a fault or an abort removes them too, at once, and ends the process as it would; a
// program's own handler, or a signal it ignores, is left alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/beside_signals.h"
#include "base/file_replace.h"
#include "base/tests/call_hooks.h"
#include "base/tests/folder_entries.h"
#include "base/tests/watchdog.h"
#include "platform/win32/tests/temp_root.h"

namespace {

// In a forked child: the signals that end a run at their default actions where the test runner
// ignores them (a background job's SIGINT, nohup's SIGHUP), so that the files' clean-up takes them
// as a program would; and no core dumped by those whose default action dumps one (SIGQUIT,
// SIGXFSZ) or by a fault.
void signalsAtDefault() {
  const sigset_t ending = beside_signals::endingSignals();
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now;
    if (sigismember(&ending, sig) == 1 && sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
      signal(sig, SIG_DFL);
  }
  const struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// A signal's name, as a failure shows it.
std::string signalName(int sig) {
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : std::to_string(sig);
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
// Each signal that ends a run, alone, and several of them at once.
TEST(FileBesideSignals, SignalWhileAnotherThreadMakesItsFileWaitsForIt) {
  const struct {
    const char* name;
    std::vector<int> signals;
  } cases[] = {
      {"SIGINT", {SIGINT}},
      {"SIGTERM", {SIGTERM}},
      {"several", {SIGTERM, SIGINT, SIGTERM, SIGINT}},
      {"SIGHUP", {SIGHUP}},
      {"SIGQUIT", {SIGQUIT}},
      {"SIGPIPE", {SIGPIPE}},
      {"SIGXFSZ", {SIGXFSZ}},
      {"SIGUSR1", {SIGUSR1}},
      {"SIGALRM", {SIGALRM}},
      {"a real-time signal", {SIGRTMIN + 3}},
      {"several kinds", {SIGPIPE, SIGHUP, SIGRTMAX, SIGINT, SIGXFSZ}},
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
    EXPECT_EQ(signalName(WTERMSIG(status)), signalName(c.signals.front()));
    EXPECT_EQ(folderEntries(dir), std::vector<std::string>{});
  }
}

void ownHandler(int) {}

// A program's own handler of a signal that ends a run or of a fault, or a signal it ignores (as
// nohup ignores SIGHUP), is left as the program set it when a file beside a target is made; a
// signal at its default action gets the layer's handler (which removes the file before the
// process ends).
TEST(FileBesideSignals, AProgramsOwnHandlerOrIgnoredSignalIsLeftAlone) {
  enum Set { kDefault, kIgnored, kOwn };
  const struct {
    const char* what;
    std::vector<std::pair<int, Set>> set;
    const char* found;  // what each has once the file is made
  } cases[] = {
      {"SIGINT handled, SIGTERM ignored", {{SIGINT, kOwn}, {SIGTERM, kIgnored}}, "SIGINT: own, SIGTERM: ignored"},
      {"SIGINT ignored, SIGTERM at its default",
       {{SIGINT, kIgnored}, {SIGTERM, kDefault}},
       "SIGINT: ignored, SIGTERM: the layer's"},
      {"SIGINT at its default, SIGTERM handled",
       {{SIGINT, kDefault}, {SIGTERM, kOwn}},
       "SIGINT: the layer's, SIGTERM: own"},
      {"nohup: SIGHUP ignored; SIGPIPE handled; SIGXFSZ, SIGUSR2 at their defaults",
       {{SIGHUP, kIgnored}, {SIGPIPE, kOwn}, {SIGXFSZ, kDefault}, {SIGUSR2, kDefault}},
       "SIGHUP: ignored, SIGPIPE: own, SIGXFSZ: the layer's, SIGUSR2: the layer's"},
      {"SIGQUIT and a real-time signal ignored, SIGALRM handled",
       {{SIGQUIT, kIgnored}, {SIGRTMIN + 1, kIgnored}, {SIGALRM, kOwn}},
       "SIGQUIT: ignored, SIGRTMIN+1: ignored, SIGALRM: own"},
      {"faults: SIGSEGV handled, SIGABRT ignored, SIGILL at its default",
       {{SIGSEGV, kOwn}, {SIGABRT, kIgnored}, {SIGILL, kDefault}},
       "SIGSEGV: own, SIGABRT: ignored, SIGILL: the layer's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    const std::string dir = root.path("out");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    // In a child of its own: the layer installs its handlers once a process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(said[0]);
      for (const auto& [sig, set] : c.set)
        signal(sig, set == kOwn ? ownHandler : set == kIgnored ? SIG_IGN : SIG_DFL);
      FileBeside file;
      std::string text = file.create(dir + "/t") >= 0 ? "" : "not made";
      for (const auto& [sig, set] : c.set) {
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) != 0) _exit(1);
        text += std::string(text.empty() ? "" : ", ") + signalName(sig) + ": " +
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

// A fault or an abort while files are written beside their targets, on a thread inside a step
// that holds the signals that end a run: the files are removed at once (the fault waits for no
// step, and no step holds it), and the fault ends the process as it would have (the status says
// it). A fault the instruction makes (a bad address, an invalid instruction) is made again once
// the files are gone; one sent or raised is raised again. Where the fault is not at its default
// action in the child (a sanitizer's runtime handles it), it is the runtime's and the case is
// passed over.
const int kOtherHandler = 7;
TEST(FileBesideSignals, AFaultRemovesTheFilesAtOnceAndEndsTheProcessAsItWould) {
  const struct {
    const char* name;
    int sig;
    void (*fault)();
  } cases[] = {
      {"a bad address", SIGSEGV,
       [] {
         volatile int* volatile nowhere = nullptr;
         *nowhere = 1;
       }},
#if defined(__x86_64__)
      {"an invalid instruction", SIGILL, [] { __builtin_trap(); }},
#else
      {"SIGILL raised", SIGILL, [] { raise(SIGILL); }},
#endif
      {"abort", SIGABRT, [] { abort(); }},
      {"SIGBUS sent", SIGBUS, [] { kill(getpid(), SIGBUS); }},
      {"SIGFPE raised", SIGFPE, [] { raise(SIGFPE); }},
      {"SIGTRAP raised", SIGTRAP, [] { raise(SIGTRAP); }},
      {"SIGSYS raised", SIGSYS, [] { raise(SIGSYS); }},
  };
  int passedOver = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    const std::string dir = root.path("out");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signalsAtDefault();
      struct sigaction before;
      if (sigaction(c.sig, nullptr, &before) != 0 || (before.sa_flags & SA_SIGINFO) || before.sa_handler != SIG_DFL)
        _exit(kOtherHandler);
      // Two files, one being written on another thread that stays inside a step.
      FileBeside first, second;
      const int fd = first.create(dir + "/a");
      if (fd < 0 || !writeAll(fd, std::string(kFileSize, 'a'))) _exit(3);
      int inside[2];
      if (pipe(inside) != 0) _exit(3);
      std::thread other([&] {
        if (second.create(dir + "/b") < 0) _exit(3);
        beside_signals::SignalsHeld held;
        char byte = 'i';
        if (write(inside[1], &byte, 1) != 1) _exit(3);
        for (;;) pause();
      });
      char byte;
      if (!inputWithin(inside[0]) || read(inside[0], &byte, 1) != 1) _exit(5);
      beside_signals::SignalsHeld held;
      c.fault();
      _exit(4);  // not reached
    }
    int status = 0;
    ASSERT_TRUE(endedWithin(child, &status));
    if (WIFEXITED(status) && WEXITSTATUS(status) == kOtherHandler) {
      ++passedOver;
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(signalName(WTERMSIG(status)), signalName(c.sig));
    }
    EXPECT_EQ(folderEntries(dir), std::vector<std::string>{});
  }
  EXPECT_LE(passedOver, 3) << "the faults that sanitizers handle (SIGSEGV, SIGBUS, SIGFPE), and no others, are theirs";
}

}  // namespace
