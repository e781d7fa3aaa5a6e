/*
 * Tests PFileStream, a file stream that takes Windows-style access flags, sharing flags, open
 * modes and error codes, run against files in a TempRoot. It also tests the counted blocks of the
 * stream base, where a two-byte count comes before the payload. MemoryStream stands in where a
 * stream must be cut short or may take only so many bytes. PFileStream calls answer 0 or a Windows
 * error code, while the counted-block and string reads answer -1 on failure.
 */
#include "base/stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/tests/memory_stream.h"
#include "platform/win32/tests/temp_root.h"

namespace {

// Builds a counted block by hand with the count low byte first, for payloads up to 65535 bytes:
// "0123456789" becomes bytes 10, 0 and then the ten characters, 12 bytes in all.
std::string counted(const std::string& payload) {
  std::string s;
  s += static_cast<char>(payload.size() & 0xFF);
  s += static_cast<char>(payload.size() >> 8);
  return s + payload;
}

// Open modes against an existing and a missing file.
TEST(PFileStream, OpenModes) {
  // mode is openFile's last argument; the table shows 0 opening only an existing file, 2 opening
  // or creating, and 3 creating or emptying.
  struct Case {
    int mode;
    bool exists;
    int status;
    int64_t sizeAfter;  // -1: no file
  };
  // For example, mode 3 on an existing "hello" opens at size 0, so the file is emptied, and mode 2
  // on a missing file creates an empty one.
  const Case cases[] = {
      {0, true, 0, 5},  {0, false, ERROR_FILE_NOT_FOUND, -1},
      {1, false, ERROR_FILE_NOT_FOUND, -1},
      {2, true, 0, 5},  {2, false, 0, 0},
      {3, true, 0, 0},  {3, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " exists " << c.exists);
    // A fresh TempRoot for each case keeps a file made by an "exists" case out of the next
    // "missing" case.
    TempRoot root;
    if (c.exists) TempRoot::writeFile(lumoWin32Path("c:/f.bin"), "hello");
    PFileStream s;
    EXPECT_EQ(s.openFile(lumoWin32Path("c:/f.bin").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, c.mode), c.status);
    EXPECT_EQ(s.isOpen(), c.status == 0 ? 1 : 0);
    EXPECT_EQ(s.handle() != nullptr, c.status == 0);
    if (c.status == 0) {
      EXPECT_EQ(s.size(), c.sizeAfter);
      EXPECT_EQ(s.close(), 0);
      EXPECT_EQ(s.isOpen(), 0);
    }
    // This is checked even after a failed open, to show that the failure left no file behind (-1).
    EXPECT_EQ(s.fileSize(lumoWin32Path("c:/f.bin").c_str()), c.sizeAfter);
  }
}

TEST(PFileStream, DefaultsAndReopen) {
  TempRoot root;
  PFileStream s;
  EXPECT_EQ(s.isOpen(), 0);
  EXPECT_STREQ(s.name(), "");
  // Defaults: read and write, shared for reading, open or create.
  EXPECT_EQ(s.setName(lumoWin32Path("c:/d.bin").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, 2), 0);
  EXPECT_EQ(s.open(), 0);
  EXPECT_EQ(s.writeString("abc"), 0);
  EXPECT_EQ(s.close(), 0);
  EXPECT_EQ(s.close(), static_cast<int>(ERROR_INVALID_HANDLE)) << "closing twice";
  EXPECT_EQ(s.open(), 0) << "a closed stream opens again";
  EXPECT_EQ(s.size(), 3);
}

// Two opens without a close raise the open count to 2 (callers rely on the count); a file
// held for writing cannot be opened for writing a second time.
TEST(PFileStream, SecondOpenWithoutClose) {
  TempRoot root;
  TempRoot::writeFile(lumoWin32Path("c:/r.bin"), "0123456789");
  PFileStream reader;
  EXPECT_EQ(reader.openFile(lumoWin32Path("c:/r.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, 0), 0);
  EXPECT_EQ(reader.open(), 0);
  // isOpen counts opens rather than holding a flag: openFile and then open give 2, and one close
  // brings it back to 1 while the file stays readable.
  EXPECT_EQ(reader.isOpen(), 2);
  char buf[4];
  int done = 0;
  EXPECT_EQ(reader.read(buf, 4, &done), 0);
  EXPECT_EQ(done, 4);
  EXPECT_EQ(reader.close(), 0);
  EXPECT_EQ(reader.isOpen(), 1);

  PFileStream writer;
  EXPECT_EQ(writer.openFile(lumoWin32Path("c:/r.bin").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, 0), 0);
  // The reader still holds the file, so this second open fails; the count stays at 1 and no handle
  // is left.
  EXPECT_EQ(writer.open(), static_cast<int>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(writer.isOpen(), 1);
  EXPECT_EQ(writer.handle(), nullptr);
}

TEST(PFileStream, OpenWriteAppendKeepsOtherwiseEmpties) {
  TempRoot root;
  TempRoot::writeFile(lumoWin32Path("c:/w.txt"), "abc");
  PFileStream s;
  // A second argument of 1 appends, so the position starts at the end (3) and the old bytes stay;
  // 0 empties the file.
  EXPECT_EQ(s.openWrite(lumoWin32Path("c:/w.txt").c_str(), 1), 0);
  EXPECT_EQ(s.tell(), 3);
  EXPECT_EQ(s.writeString("def"), 0);
  EXPECT_EQ(s.close(), 0);
  EXPECT_EQ(TempRoot::readFile(lumoWin32Path("c:/w.txt")), "abcdef");

  EXPECT_EQ(s.openWrite(lumoWin32Path("c:/w.txt").c_str(), 0), 0);
  EXPECT_EQ(s.size(), 0);
  EXPECT_EQ(s.close(), 0);
  EXPECT_EQ(s.openWrite(lumoWin32Path("c:/new.txt").c_str(), 1), 0) << "append creates a missing file";
  EXPECT_EQ(s.tell(), 0);
  EXPECT_EQ(s.close(), 0);

  // A file held without write sharing cannot be emptied through openWrite.
  TempRoot::writeFile(lumoWin32Path("c:/held.txt"), "precious");
  PFileStream holder, other;
  EXPECT_EQ(holder.openWrite(lumoWin32Path("c:/held.txt").c_str(), 1), 0);
  // The holder does not share writing, so this openWrite is refused before it can empty the file,
  // and "precious" survives.
  EXPECT_EQ(other.openWrite(lumoWin32Path("c:/held.txt").c_str(), 0), static_cast<int>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(other.isOpen(), 0);
  EXPECT_EQ(holder.close(), 0);
  EXPECT_EQ(TempRoot::readFile(lumoWin32Path("c:/held.txt")), "precious");
}

// Names of any length up to Linux's limit for a path (4095 characters) open; a longer one is
// refused, never cut: the cut name may be another file.
TEST(PFileStream, OverlongNamesAreRefused) {
  TempRoot root;
  std::string folder = root.dir();
  // Nests 200-character folders while one more still fits, then pads the last name so that cut is
  // exactly kMaxName (4095) characters long.
  while (folder.size() + 201 < size_t(PFileStream::kMaxName)) {
    folder += "/" + std::string(200, 'd');
    mkdir(folder.c_str(), 0777);
  }
  std::string cut = folder + "/" + std::string(PFileStream::kMaxName - folder.size() - 1, 'n');
  ASSERT_EQ(cut.size(), 4095u);
  TempRoot::writeFile(cut, "other file");
  // longName has 4096 characters; cut to 4095, it would name the "other file", and the readFile
  // check below shows that file untouched.
  std::string longName = cut + "x";

  PFileStream s;
  EXPECT_EQ(s.setName(longName.c_str(), GENERIC_READ, FILE_SHARE_READ, 0),
            static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(s.open(), static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(s.openFile(longName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, 3),
            static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(s.openWrite(longName.c_str(), 0), static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(s.isOpen(), 0);
  EXPECT_EQ(s.fileSize(longName.c_str()), -1);
  EXPECT_EQ(TempRoot::readFile(cut), "other file");

  EXPECT_EQ(s.openFile(cut.c_str(), GENERIC_READ, FILE_SHARE_READ, 0), 0) << "4095 is fine";
  EXPECT_EQ(s.size(), 10);
}

TEST(PFileStream, SeeksPastTheEndAndEof) {
  TempRoot root;
  PFileStream s;
  ASSERT_EQ(s.openWrite(lumoWin32Path("c:/s.bin").c_str(), 0), 0);
  EXPECT_EQ(s.eof(), 1) << "an empty file is at its end at once";
  int done = 0;
  EXPECT_EQ(s.write("0123456789", 10, &done), 0);
  EXPECT_EQ(done, 10);
  // Seeking past the end is allowed: eof reports 1 at 100 and a read there gives 0 bytes, while a
  // write at 100 grows the file to 101.
  EXPECT_EQ(s.seek(100), 0);
  EXPECT_EQ(s.tell(), 100);
  EXPECT_EQ(s.eof(), 1);
  char buf[8];
  EXPECT_EQ(s.read(buf, 8, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(s.size(), 10) << "seeking alone does not grow the file";
  EXPECT_EQ(s.write("!", 1, &done), 0);
  EXPECT_EQ(s.size(), 101);
  EXPECT_EQ(s.seekCur(-101), 0);
  EXPECT_EQ(s.tell(), 0);
  // A seek before the start is refused with ERROR_NEGATIVE_SEEK and the position stays at 0.
  EXPECT_EQ(s.seekCur(-1), static_cast<int>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(s.tell(), 0);
  EXPECT_EQ(s.seekEnd(-1), 0);
  EXPECT_EQ(s.read(buf, 8, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(buf[0], '!');
  EXPECT_EQ(s.seek(5), 0);
  EXPECT_EQ(s.truncate(), 0);
  EXPECT_EQ(s.size(), 5);
  EXPECT_NE(s.flush(), 0);
  EXPECT_EQ(s.close(), 0);
  // Once closed, the stream has no file, so size and tell both give -1.
  EXPECT_EQ(s.size(), -1) << "no size without a file";
  EXPECT_EQ(s.tell(), -1);
}

// Counted blocks of 0, 1 and 65535 bytes round-trip with done = n + 2.
TEST(CountedBlocks, RoundTrip) {
  TempRoot root;
  for (int n : {0, 1, 65535}) {
    SCOPED_TRACE(n);
    std::string payload(static_cast<size_t>(n), 'a');
    // Bytes of i*7 differ from their neighbours, so a read shifted by one would not match; at n =
    // 65535 both count bytes are 0xFF.
    for (int i = 0; i < n; ++i) payload[static_cast<size_t>(i)] = static_cast<char>(i * 7);
    PFileStream s;
    ASSERT_EQ(s.openWrite(lumoWin32Path("c:/b.bin").c_str(), 0), 0);
    int done = -1;
    EXPECT_EQ(s.writeBlock16(payload.data(), static_cast<uint16_t>(n), &done), 0);
    EXPECT_EQ(done, n + 2);
    EXPECT_EQ(s.size(), n + 2);
    EXPECT_EQ(s.seek(0), 0);
    std::vector<char> buf(65535, 'z');
    // size starts at 77 to show that readBlock16 overwrites it with the count read.
    uint16_t size = 77;
    EXPECT_EQ(s.readBlock16(buf.data(), &size, &done), 0);
    EXPECT_EQ(size, n);
    EXPECT_EQ(done, n + 2);
    EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(n)), payload);
    EXPECT_EQ(s.eof(), 1);
  }
}

TEST(CountedBlocks, ShortPayloadsFail) {
  // The count says 10 but only 4 bytes follow.
  MemoryStream cut(counted("0123456789").substr(0, 6));
  char buf[65535];
  uint16_t size = 0;
  int done = 0;
  EXPECT_EQ(cut.readBlock16(buf, &size, &done), -1);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(done, 6);
  cut.pos = 0;
  uint16_t length = 64;
  EXPECT_EQ(cut.readString16(buf, &length, &done), -1);
  // A failed readString16 leaves length at the capacity passed in.
  EXPECT_EQ(length, 64);

  // Only one byte of the count.
  MemoryStream half(std::string(1, '\x05'));
  EXPECT_EQ(half.readBlock16(buf, &size, &done), -1);

  // A stream that takes 7 bytes: the count and 5 of 10 payload bytes.
  MemoryStream full;
  // A limit of 7 takes the two count bytes and 5 of the 10 payload bytes, and done reports those
  // 7.
  full.writeLimit = 7;
  EXPECT_EQ(full.writeBlock16("0123456789", 10, &done), -1);
  EXPECT_EQ(done, 7);
  full.writeLimit = 1;
  full.data.clear();
  full.pos = 0;
  EXPECT_EQ(full.writeBlock16("x", 1, &done), -1) << "short count prefix";
}

TEST(CountedBlocks, CapacityForm) {
  MemoryStream s(counted("abcdef") + counted("xy"));
  char buf[8] = {0};
  uint16_t size = 99;
  int done = 0;
  // A payload of 6 into a capacity of 5 fails without touching buf, which stays all zeros, so
  // std::string(buf) is empty.
  EXPECT_EQ(s.readBlock16(buf, 5, &size, &done), -1) << "6 bytes do not fit in 5";
  EXPECT_EQ(size, 0);
  EXPECT_EQ(std::string(buf), "") << "nothing is written past the capacity";
  s.pos = 0;
  EXPECT_EQ(s.readBlock16(buf, 6, &size, &done), 0);
  EXPECT_EQ(size, 6);
  // done = 8 is the 6 payload bytes plus the 2 count bytes; the position is now at the "xy" block,
  // which a capacity of 0 cannot take.
  EXPECT_EQ(done, 8);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  EXPECT_EQ(s.readBlock16(buf, 0, &size, &done), -1);
}

TEST(CountedBlocks, Strings) {
  struct Case {
    std::string stored;
    uint16_t capacity;
    int status;
    uint16_t length;
    std::string text;
  };
  // readString16 needs one byte for the terminating zero, so 10 characters need a capacity of 11;
  // at 10 it fails, leaves length and buf as they were, and an empty string still writes the zero.
  const Case cases[] = {
      {"0123456789", 10, -1, 10, ""},
      {"0123456789", 11, 0, 10, "0123456789"},
      {"a", 0, -1, 0, ""},
      {"", 16, 0, 16, ""},  // an empty string leaves the length as it was
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored + " in " + std::to_string(c.capacity));
    MemoryStream w;
    int done = 0;
    EXPECT_EQ(w.writeBlock16(c.stored.data(), static_cast<uint16_t>(c.stored.size()), &done), 0);
    MemoryStream r(w.data);
    char buf[32];
    std::memset(buf, 'z', sizeof(buf));
    uint16_t length = c.capacity;
    EXPECT_EQ(r.readString16(buf, &length, &done), c.status);
    EXPECT_EQ(length, c.length);
    if (c.status == 0) {
      EXPECT_EQ(std::string(buf), c.text);
      EXPECT_EQ(done, static_cast<int>(c.stored.size()) + 2);
    }
    if (c.capacity == 10) {
      EXPECT_EQ(buf[0], 'z') << "the string stays unread";
    }
  }
}

TEST(PStream, UnsupportedTruncate) {
  MemoryStream s("abc");
  // MemoryStream cannot truncate: it answers -1 and leaves its data whole.
  EXPECT_EQ(s.truncate(), -1);
  EXPECT_EQ(s.data, "abc");
}

}  // namespace
