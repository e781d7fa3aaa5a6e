#include "base/tests/watchdog.h"

#include <dirent.h>
#include <gtest/gtest-spi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Whether a process whose command line holds marker runs (a zombie does not count).
bool runs(const std::string& marker) {
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* e = readdir(proc)) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line, stat;
    if (FILE* f = std::fopen(("/proc/" + pid + "/cmdline").c_str(), "re")) {
      for (int c; (c = std::fgetc(f)) != EOF;) line += c ? char(c) : ' ';
      std::fclose(f);
    }
    if (FILE* f = std::fopen(("/proc/" + pid + "/stat").c_str(), "re")) {
      char buf[512] = {0};
      if (std::fgets(buf, sizeof buf, f)) stat = buf;
      std::fclose(f);
    }
    const size_t close = stat.rfind(')');
    const bool zombie = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
    if (line.find(marker) != std::string::npos && !zombie) found = true;
  }
  closedir(proc);
  return found;
}

}  // namespace

// A wait that never ends by itself ends at its limit, fails its test and says so, and takes
// nothing else with it: a process is killed and reaped, a pipe's text read so far is kept.
TEST(Watchdog, WaitsEndAtTheirLimit) {
  const pid_t stays = fork();
  ASSERT_GE(stays, 0);
  if (stays == 0) {
    for (;;) pause();
  }
  int status = 0;
  bool ended = true;
  EXPECT_NONFATAL_FAILURE(ended = endedWithin(stays, &status, 1), "did not end within 1 s");
  EXPECT_FALSE(ended);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(waitpid(stays, nullptr, WNOHANG), -1) << "reaped";

  int held[2];
  ASSERT_EQ(pipe2(held, O_CLOEXEC), 0);
  ASSERT_EQ(write(held[1], "so far", 6), 6);
  std::string text;
  EXPECT_NONFATAL_FAILURE(ended = readToEnd(held[0], &text, 1), "did not end within 1 s");
  EXPECT_FALSE(ended);
  EXPECT_EQ(text, "so far");
  char c = 0;
  ssize_t got = 0;
  EXPECT_NONFATAL_FAILURE(got = readWithin(held[0], &c, 1, 1), "nothing came from descriptor");
  EXPECT_EQ(got, -1);
  EXPECT_FALSE(inputWithin(held[0], 0));
  close(held[1]);
  EXPECT_TRUE(inputWithin(held[0], 1)) << "the end of the input";
  EXPECT_EQ(readWithin(held[0], &c, 1), 0);
  close(held[0]);
}

// Commands answer their wait status and output as system() and popen() do; one that does not
// end is ended with all it started, which would otherwise hold its output open.
TEST(Watchdog, CommandsWithinALimit) {
  EXPECT_EQ(systemWithin("exit 3"), 3 << 8);
  std::string out;
  EXPECT_EQ(outputWithin("echo said; echo not this >&2; exit 2", &out), 2 << 8);
  EXPECT_EQ(out, "said\n");

  const std::string marker = "987.654" + std::to_string(getpid());
  for (bool output : {false, true}) {
    SCOPED_TRACE(output ? "outputWithin" : "systemWithin");
    int status = 0;
    // Its child holds none of the test's own output, which would keep a runner reading it.
    const std::string command = "sleep " + marker + (output ? " 2>/dev/null" : " >/dev/null 2>&1") + "; true";
    if (output) {
      EXPECT_NONFATAL_FAILURE(status = outputWithin(command, &out, 1), "it was killed: " + command);
    } else {
      EXPECT_NONFATAL_FAILURE(status = systemWithin(command, 1), "it was killed: " + command);
    }
    EXPECT_EQ(status, -1);
    // The kill reaches the command's own child at once; the test waits to see it, within its
    // own limit.
    const auto end = watchdog::deadline(kWatchdogSeconds);
    while (runs("sleep " + marker) && watchdog::left(end) > 0) usleep(1000);
    EXPECT_FALSE(runs("sleep " + marker)) << "the command's child outlived it";
  }
}

// Threads are joined once they have ended; one that never ends ends the process, with a
// message, at the limit, instead of holding the run.
TEST(Watchdog, ThreadsWithinALimit) {
  std::atomic<int> ran{0};
  {
    WatchedThreads threads;
    for (int i = 0; i < 3; ++i) threads.start([&] { ++ran; });
    threads.join();
    EXPECT_EQ(ran.load(), 3);
    threads.start([&] { ++ran; });
  }  // joined as it goes
  EXPECT_EQ(ran.load(), 4);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        WatchedThreads threads;
        threads.start([] {});
        threads.start([] {
          for (;;) pause();
        });
        threads.join(1);
      },
      "threads still ran after 1 s");
}
