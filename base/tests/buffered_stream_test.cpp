/*
 * Tests that PBufferedStream reads an inner stream through a buffer of whole, aligned blocks of
 * the size given to setStream, with a lazy seek that costs no inner call. The MemoryStream tests
 * count the inner reads and seeks to show when the buffer is reused and when it is refilled.
 * Writes go straight through to the inner stream and drop the buffer. Calls fail with -1 while no
 * stream or buffer is attached. A file-backed case shows how reads behave at the end of the data.
 */
#include "base/buffered_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "base/tests/memory_stream.h"
#include "platform/win32/tests/temp_root.h"

namespace {

// Byte i is 'a' + i % 26, so a position maps to a known letter: 6 is 'g', 15 is 'p', 3 is 'd'.
std::string bytes(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

TEST(PBufferedStream, ReadAcrossABlockBoundary) {
  MemoryStream inner(bytes(20));
  PBufferedStream b;
  ASSERT_EQ(b.setStream(&inner, 8), 0);
  EXPECT_EQ(b.seek(6), 0);
  EXPECT_EQ(inner.seeks, 0) << "seek is lazy";
  char buf[4];
  int done = 0;
  // Bytes 6..9 span the blocks 0..7 and 8..15 of an 8-byte buffer, so the read needs two inner
  // reads and leaves the second block buffered.
  EXPECT_EQ(b.read(buf, 4, &done), 0);
  EXPECT_EQ(done, 4);
  EXPECT_EQ(std::string(buf, 4), "ghij");
  EXPECT_EQ(inner.reads, 2);
  EXPECT_EQ(b.tell(), 10);
  // The second block (8..15) stays buffered.
  EXPECT_EQ(b.seek(15), 0);
  EXPECT_EQ(b.read(buf, 1, &done), 0);
  EXPECT_EQ(buf[0], 'p');
  EXPECT_EQ(inner.reads, 2);
  // Back before the buffer: refilled from the aligned block holding the position.
  EXPECT_EQ(b.seek(3), 0);
  EXPECT_EQ(b.read(buf, 2, &done), 0);
  EXPECT_EQ(std::string(buf, 2), "de");
  EXPECT_EQ(inner.reads, 3);
  EXPECT_EQ(inner.pos, 8) << "the block 0..7 was read whole";
  // From position 5, after "de" was read at 3, going back 5 lands at 0, which lies inside the
  // buffered block 0..7, so no fourth inner read is made.
  EXPECT_EQ(b.seekCur(-5), 0);
  EXPECT_EQ(b.tell(), 0);
  EXPECT_EQ(b.read(buf, 1, &done), 0);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(inner.reads, 3);
}

TEST(PBufferedStream, EndOfData) {
  TempRoot root;
  TempRoot::writeFile(lumoWin32Path("c:/ten.bin"), "0123456789");
  PFileStream file;
  ASSERT_EQ(file.openFile(lumoWin32Path("c:/ten.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, 0), 0);
  PBufferedStream b;
  ASSERT_EQ(b.setStream(&file, PBufferedStream::kReaderBufferSize), 0);
  char buf[16];
  int done = 0;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b.read(buf + i, 1, &done), 0);
  EXPECT_EQ(b.tell(), 5);
  EXPECT_EQ(b.seek(0), 0);
  // Asking for 16 from a 10-byte file is not an error: done reports the 10 that existed, and eof
  // turns on.
  EXPECT_EQ(b.read(buf, 16, &done), 0);
  EXPECT_EQ(done, 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_EQ(b.eof(), 1);
  // A read at the end returns 0 with nothing done, rather than failing.
  EXPECT_EQ(b.read(buf, 16, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(b.size(), 10);
  EXPECT_EQ(b.isOpen(), 1);
}

TEST(PBufferedStream, WritesGoThroughAndInvalidate) {
  MemoryStream inner(bytes(16));
  PBufferedStream b;
  ASSERT_EQ(b.setStream(&inner, 8), 0);
  char buf[8];
  int done = 0;
  EXPECT_EQ(b.read(buf, 3, &done), 0);
  // The write lands at the logical position 3, not where the buffer left the inner stream after
  // its 8-byte block read.
  EXPECT_EQ(b.write("XY", 2, &done), 0);
  EXPECT_EQ(done, 2);
  EXPECT_EQ(inner.data.substr(0, 6), "abcXYf") << "written at the logical position";
  EXPECT_EQ(b.tell(), inner.tell());
  // The tell of 6 shows that the string put one byte, with no terminator, after position 5.
  EXPECT_EQ(b.writeString("Z"), 0);
  EXPECT_EQ(b.tell(), 6);
  EXPECT_EQ(b.seek(2), 0);
  EXPECT_EQ(b.read(buf, 4, &done), 0);
  EXPECT_EQ(std::string(buf, 4), "cXYZ") << "the old buffer is not served after a write";
  EXPECT_EQ(b.seekEnd(-1), 0);
  EXPECT_EQ(b.tell(), 15);
  EXPECT_EQ(b.read(buf, 4, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(b.truncate(), -1);
}

TEST(PBufferedStream, CountedBlocksThroughTheBuffer) {
  MemoryStream inner;
  int done = 0;
  inner.writeBlock16("hello", 5, &done);
  inner.writeBlock16("world!", 6, &done);
  PBufferedStream b;
  ASSERT_EQ(b.setStream(&inner, 4), 0);
  char buf[65535];
  uint16_t size = 0;
  // The 4-byte buffer is smaller than either counted block, so the blocks have to be assembled
  // from several refills.
  EXPECT_EQ(b.readBlock16(buf, &size, &done), 0);
  EXPECT_EQ(std::string(buf, size), "hello");
  uint16_t length = 7;
  EXPECT_EQ(b.readString16(buf, &length, &done), 0);
  EXPECT_EQ(std::string(buf), "world!");
  // 15 is 2 + 5 for "hello" and 2 + 6 for "world!", that is, a 2-byte count before each block.
  EXPECT_EQ(b.tell(), 15);
}

TEST(PBufferedStream, WithoutAStreamOrBuffer) {
  PBufferedStream b;
  char buf[4];
  // done starts at 7 to show that a failed read resets it to 0.
  int done = 7;
  EXPECT_EQ(b.read(buf, 4, &done), -1);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(b.write("x", 1, &done), -1);
  EXPECT_EQ(b.seek(0), -1);
  EXPECT_EQ(b.seekCur(0), -1);
  EXPECT_EQ(b.seekEnd(0), -1);
  EXPECT_EQ(b.open(), -1);
  EXPECT_EQ(b.close(), -1);
  EXPECT_EQ(b.size(), 0);
  EXPECT_EQ(b.isOpen(), 0);

  // A buffer of no bytes is refused and leaves no stream attached.
  MemoryStream inner("abc");
  for (int size : {0, -8}) {
    EXPECT_EQ(b.setStream(&inner, size), -1);
    // The failed setStream leaves nothing attached, so the read still fails.
    EXPECT_EQ(b.read(buf, 1, &done), -1);
  }
  EXPECT_EQ(b.setStream(&inner, 2), 0);
  // A buffer of 2 still serves a read of 3 by refilling.
  EXPECT_EQ(b.read(buf, 3, &done), 0);
  EXPECT_EQ(std::string(buf, 3), "abc");
  // Switching streams starts over at position 0.
  MemoryStream other("xyz");
  EXPECT_EQ(b.setStream(&other, 2), 0);
  EXPECT_EQ(b.read(buf, 1, &done), 0);
  EXPECT_EQ(buf[0], 'x');
}

TEST(PBufferedStream, SeekBeforeTheStartFailsOnRead) {
  MemoryStream inner("abc");
  PBufferedStream b;
  ASSERT_EQ(b.setStream(&inner, 4), 0);
  // The lazy seek accepts a position before the start; the error only surfaces when a read tries
  // to reach it.
  EXPECT_EQ(b.seekCur(-2), 0);
  char c;
  int done = 0;
  EXPECT_EQ(b.read(&c, 1, &done), static_cast<int>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(done, 0);
}

}  // namespace
