/*
 * Tests a Logger that writes printf-style lines ending in CRLF, optionally prefixed by a line
 * counter and a timestamp, and the truncating formatter formatBounded. Each LoggerTest case writes
 * into its own mkstemp file, which SetUp creates and TearDown unlinks.
 */
#include "installer/logger.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp rewrites the six X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/loggertest-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
  }
  void TearDown() override { unlink(path_.c_str()); }
  std::string path_;
};

TEST_F(LoggerTest, LineFormats) {
  {
    Logger log;
    ASSERT_EQ(log.open(path_.c_str(), 0), 0);
    log.prefixFlags = 0;
    log.print("a %d", 1);
    log.print("%s", "b");
    log.close();
  }
  EXPECT_EQ(slurp(path_), "a 1\r\nb\r\n");
  {
    Logger log;
    ASSERT_EQ(log.open(path_.c_str(), 1), 0);  // appends
    log.prefixFlags = Logger::kLineNumbers;
    // The prefix shows the counter's value before each print and widens past four digits: 9999,
    // then 10000.
    log.lineCounter = 9999;
    log.print("x");
    log.print("y");
  }  // the destructor closes the stream
  EXPECT_EQ(slurp(path_), "a 1\r\nb\r\n9999:  x\r\n10000:  y\r\n");
  {
    Logger log;
    ASSERT_EQ(log.open(path_.c_str(), 0), 0);
    log.print("%s", std::string(2000, 'm').c_str());
  }
  std::string all = slurp(path_);
  // Default prefixes give a four-wide count from 0 and a bracketed timestamp, and the
  // 2000-character message is cut to 1023 characters.
  std::regex line("   0:  \\[\\d{4}/(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)/\\d{1,2}\\|\\d\\d:\\d\\d:\\d\\d\\]    m{1023}\r\n");
  EXPECT_TRUE(std::regex_match(all, line)) << all.substr(0, 60);
}

int openFiles() {
  int n = 0;
  // The count includes ".", ".." and opendir's own descriptor; these extras cancel because only
  // differences between calls are compared.
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) n++;
    closedir(d);
  }
  return n;
}

TEST_F(LoggerTest, DestroyingALoggerClosesItsFile) {
  int before = openFiles();
  {
    Logger log;
    ASSERT_EQ(log.open(path_.c_str(), 0), 0);
    EXPECT_EQ(openFiles(), before + 1);
  }
  EXPECT_EQ(openFiles(), before);
}

TEST_F(LoggerTest, WithoutAFileLinesAreCountedAndDropped) {
  Logger log;
  log.print("lost");
  EXPECT_EQ(log.lineCounter, 1u);
  EXPECT_EQ(log.close(), -1);
  EXPECT_NE(log.open("/nonexistent-dir/x.log", 0), 0);
  log.print("lost too");
}

TEST(FormatBounded, Table) {
  char buf[16];
  memset(buf, 'z', sizeof buf);
  EXPECT_EQ(formatBounded(buf, 0, "abc"), 0);
  EXPECT_EQ(buf[0], 'z');
  // On truncation it returns -1 and keeps size-1 characters plus the terminator: "0123456" in 8
  // bytes.
  EXPECT_EQ(formatBounded(buf, 8, "%s", "01234567890123456789"), -1);
  EXPECT_STREQ(buf, "0123456");
  EXPECT_EQ(formatBounded(buf, 8, "%d", 42), 2);
  EXPECT_STREQ(buf, "42");
  EXPECT_EQ(formatBounded(buf, 8, "1234567"), 7);
}

}  // namespace
