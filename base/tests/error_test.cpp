/*
 * Tests the error chain: formatError fills a record with where, code and printf-style text and
 * links it as the head of an ErrorMsg. Records chain through cause, outermost first.
 * errorChainText writes the chain into a bounded, always-terminated buffer, and release calls drop
 * reference counts. While lumo_testing::failErrorAllocations is true, record allocation fails, and
 * formatError falls back to a shared out-of-memory record. The last test routes debugPrint through
 * a capturing sink.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/win32.h"

namespace lumo_testing {
extern bool failErrorAllocations;
}

namespace {

std::string text(const ErrorMsg& e, int size = 2048) {
  // The buffer is pre-filled with '#', so any missing terminator or overrun would show as '#'
  // characters in the result.
  std::string buf(static_cast<size_t>(size), '#');
  errorChainText(&e, &buf[0], size);
  return std::string(buf.c_str());
}

// Three records: outer (with where), middle (without), inner (with where).
ErrorMsg chainOfThree() {
  ErrorMsg inner, middle, outer;
  formatError(&inner, "PFileStream::open", 2, "Could not open \"%s\".", "a.obj");
  formatError(&middle, nullptr, -1, "Reading failed.");
  middle.head->cause = inner.head;
  formatError(&outer, "LUtils::ObjInterface::init", 3, "Error %d.", 3);
  outer.head->cause = middle.head;
  return outer;
}

TEST(ErrorChain, EmptyChainText) {
  ErrorMsg none;
  EXPECT_FALSE(none.failed());
  EXPECT_EQ(text(none, 512), "No error");
  // Size 4 leaves room for 3 characters and the terminator.
  EXPECT_EQ(text(none, 4), "No ");
  EXPECT_EQ(text(none, 1), "");
  char untouched = 'x';
  // A size of 0 writes nothing, not even a terminator.
  errorChainText(&none, &untouched, 0);
  EXPECT_EQ(untouched, 'x');
}

TEST(ErrorChain, RecordFields) {
  ErrorMsg e;
  ErrorMsg* r = formatError(&e, "where", 42, "%s-%d", "abc", 7);
  EXPECT_EQ(r, &e);
  ASSERT_TRUE(e.failed());
  EXPECT_STREQ(e.head->where, "where");
  EXPECT_STREQ(e.head->text, "abc-7");
  EXPECT_EQ(e.head->code, 42);
  EXPECT_EQ(e.head->cause, nullptr);
  EXPECT_EQ(e.head->refCount, 1);
  EXPECT_EQ(text(e), "[where] abc-7");
  releaseErrorPtr(&e);
  EXPECT_FALSE(e.failed());
}

TEST(ErrorChain, MessageWithoutWhereAndLongMessages) {
  ErrorMsg e;
  formatError(&e, nullptr, 0, "%s", "just the message");
  EXPECT_EQ(text(e), "just the message");
  releaseErrorPtr(&e);

  std::string big(600, 'm');
  formatError(&e, nullptr, 0, "%s", big.c_str());
  // The text is cut to 511 characters.
  EXPECT_EQ(std::string(e.head->text), big.substr(0, 511));
  releaseErrorPtr(&e);
}

TEST(ErrorChain, ChainTextAndBounds) {
  ErrorMsg e = chainOfThree();
  const std::string full =
      "[LUtils::ObjInterface::init] Error 3.\n"
      "Reading failed.\n"
      "[PFileStream::open] Could not open \"a.obj\".";
  EXPECT_EQ(text(e), full);
  // Every buffer size gets the first size - 1 characters, terminated.
  for (int size : {1, 2, 3, 29, 30, 38, 39, 40, 60, static_cast<int>(full.size()),
                   static_cast<int>(full.size()) + 1}) {
    // For example, size 30 gives the first 29 characters of the first line.
    EXPECT_EQ(text(e, size), full.substr(0, static_cast<size_t>(size - 1))) << size;
  }
  char guard[12];
  std::memset(guard, '#', sizeof(guard));
  errorChainText(&e, guard, 8);
  // A size of 8 gives 7 characters plus the terminator at index 7.
  EXPECT_EQ(guard[7], 0);
  EXPECT_EQ(guard[8], '#') << "nothing is written past the buffer";
  releaseErrorPtr(&e);  // frees all three (the sanitizer build checks for leaks)
  EXPECT_EQ(e.head, nullptr);
  // Releasing an ErrorMsg whose head is already null leaves it null.
  releaseErrorPtr(&e);
  EXPECT_EQ(e.head, nullptr);
}

TEST(ErrorChain, ReleaseRespectsTheCount) {
  ErrorMsg e;
  formatError(&e, "w", 1, "shared");
  e.head->refCount = 2;  // a second holder
  ErrorRecord* r = e.head;
  // The count drops from 2 to 1 and the holder forgets the record; releaseError then drops the
  // last reference.
  releaseErrorPtr(&e);
  EXPECT_EQ(e.head, nullptr);
  EXPECT_EQ(r->refCount, 1);
  releaseError(r);
}

TEST(ErrorChain, AllocationFailureIsStillAFailure) {
  lumo_testing::failErrorAllocations = true;
  ErrorMsg e;
  formatError(&e, "PFileStream::open", 5, "Could not open.");
  va_list none{};
  EXPECT_EQ(newErrorRecord("w", 1, "x", none), nullptr);
  lumo_testing::failErrorAllocations = false;
  ASSERT_TRUE(e.failed());
  EXPECT_NE(text(e), "No error");
  // The caller's text is lost, but failed() still holds, so an out-of-memory record never reads as
  // "No error".
  EXPECT_EQ(text(e), "[formatError] Out of memory while reporting an error");
  releaseErrorPtr(&e);
  EXPECT_FALSE(e.failed());
  // The shared record survives its releases.
  lumo_testing::failErrorAllocations = true;
  formatError(&e, nullptr, 0, "again");
  lumo_testing::failErrorAllocations = false;
  EXPECT_EQ(text(e), "[formatError] Out of memory while reporting an error");
  releaseErrorPtr(&e);
}

TEST(DebugPrint, GoesToTheDebuggerOutputCutAt511) {
  std::string captured;
  lumoSetDebugSink([](const char* t, void* u) { *static_cast<std::string*>(u) += t; }, &captured);
  debugPrint("Ply vertices: %i\n", 12);
  EXPECT_EQ(captured, "Ply vertices: 12\n");
  captured.clear();
  debugPrint("%s", std::string(700, 'd').c_str());
  EXPECT_EQ(captured.size(), 511u);
  // The sink is cleared because captured goes out of scope when this test ends.
  lumoSetDebugSink(nullptr, nullptr);
}

}  // namespace
