#include "base/sequence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "base/math.h"
#include "base/memory.h"
#include "base/sync.h"

namespace {

struct Vec3 {
  float x, y, z;
};

TEST(SequenceBlock, BlocksFillThenGrow) {
  _SequenceBlock<Vec3> list(20000);
  Vec3* first = nullptr;
  Vec3* last = nullptr;
  for (int i = 0; i < 20001; ++i) {
    Vec3* v = list.append();
    v->x = static_cast<float>(i);
    if (i == 0) first = v;
    last = v;
  }
  EXPECT_EQ(list.count(), 20001);
  EXPECT_EQ(list.at(0), first) << "records never move";
  EXPECT_EQ(list.at(19999), first + 19999);
  EXPECT_EQ(list.at(20000), last) << "slot 0 of the second block";
  EXPECT_NE(last, first + 20000);
  EXPECT_EQ(list.at(20000)->x, 20000.0f);
  EXPECT_EQ(list.at(20001), nullptr);
  EXPECT_EQ(list.at(-1), nullptr);
  EXPECT_EQ(list.at(-20001), nullptr);
}

TEST(SequenceBlock, WalkingAcrossBlocks) {
  _SequenceBlock<int> list(3);
  list.rewind();
  EXPECT_EQ(list.next(), nullptr) << "empty list";
  for (int i = 0; i < 7; ++i) *list.append() = i;
  list.rewind();
  for (int i = 0; i < 7; ++i) {
    int* p = list.next();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, i);
  }
  EXPECT_EQ(list.next(), nullptr);
  EXPECT_EQ(list.next(), nullptr) << "stays at the end until rewound";
  list.rewind();
  EXPECT_EQ(*list.next(), 0);
  // An iterator of its own walks independently of the list's cursor.
  _SequenceBlock<int>::Iterator it(list);
  int sum = 0;
  while (int* p = it.next()) sum += *p;
  EXPECT_EQ(sum, 21);
  EXPECT_EQ(*list.next(), 1);
}

TEST(SequenceBlock, ClearAndAppendAgain) {
  _SequenceBlock<int> list(4);
  for (int i = 0; i < 10; ++i) *list.append() = i;
  list.clear();
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.at(0), nullptr);
  list.rewind();
  EXPECT_EQ(list.next(), nullptr);
  for (int i = 0; i < 5; ++i) *list.append() = 100 + i;
  EXPECT_EQ(list.count(), 5);
  EXPECT_EQ(*list.at(4), 104);
  EXPECT_EQ(list.recordsPerBlock(), 4);
}

TEST(SequenceBlock, NonPositiveBlockSizeStillWorks) {
  for (int perBlock : {0, -5}) {
    _SequenceBlock<int> list(perBlock);
    EXPECT_EQ(list.recordsPerBlock(), 1);
    for (int i = 0; i < 3; ++i) *list.append() = i;
    EXPECT_EQ(list.count(), 3);
    EXPECT_EQ(*list.at(2), 2);
  }
}

TEST(SequenceBlock, EmptyListIsDestroyedCleanly) {
  _SequenceBlock<Vec3>* list = new _SequenceBlock<Vec3>(20000);
  EXPECT_EQ(list->count(), 0);
  delete list;
}

#if defined(__SANITIZE_ADDRESS__)
#define LUMO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMO_ASAN 1
#endif
#endif

#ifndef LUMO_ASAN
// The sanitizer build reports oversized requests instead of failing them, so this runs in
// the normal build only.
TEST(SequenceBlock, AllocationFailureThrows) {
  struct Huge {
    char bytes[1 << 20];
  };
  _SequenceBlock<Huge> list(1 << 30);  // 2^50 bytes per block
  try {
    list.append();
    FAIL() << "no exception";
  } catch (const char* what) {
    EXPECT_STREQ(what, "[_SequenceBlock] Could not allocate memory");
  }
  EXPECT_EQ(list.count(), 0);
}
#endif

TEST(SpinCriticalSection, ReentrantForItsOwner) {
  SpinCriticalSection lock;
  lock.init();
  lock.enter();
  lock.enter();
  lock.leave();
  lock.leave();
  lock.free();
}

TEST(Utilities, ProcessorCountIsSetBeforeMain) {
  EXPECT_EQ(numProcessors, static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_GE(numProcessors, 1);
}

TEST(Utilities, MathConstants) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(identityMatrix3.m[r][c], r == c ? 1.0f : 0.0f);
      EXPECT_EQ(zeroMatrix3.m[r][c], 0.0f);
    }
  identityMatrix3.m[0][1] = 5.0f;
  zeroMatrix3.m[2][2] = 3.0f;
  initIdentityConstants();
  EXPECT_EQ(identityMatrix3.m[0][1], 0.0f);
  EXPECT_EQ(zeroMatrix3.m[2][2], 0.0f);
}

TEST(SequenceBlock, RunsStacksAndReuse) {
  _SequenceBlock<int> list(4);
  int* a = list.appendRun(3);
  int* b = list.appendRun(2);  // one slot left in the first block: a new block
  ASSERT_TRUE(a && b);
  EXPECT_EQ(list.count(), 5);
  EXPECT_EQ(list.at(3), b) << "the slot the run could not use stays empty";
  int* big = list.appendRun(9);  // longer than a block: a block of its own size
  big[8] = 42;
  EXPECT_EQ(list.count(), 14);
  EXPECT_EQ(*list.at(13), 42);
  EXPECT_EQ(list.appendRun(0), nullptr);

  // As a stack: the last record first, across blocks, then appends go where pops left off.
  _SequenceBlock<int> stack(2);
  for (int i = 0; i < 5; ++i) *stack.append() = i;
  for (int i = 4; i >= 2; --i) EXPECT_EQ(*stack.removeLast(), i);
  *stack.append() = 7;
  EXPECT_EQ(*stack.at(2), 7);
  EXPECT_EQ(stack.count(), 3);
  while (stack.count()) stack.removeLast();
  EXPECT_EQ(stack.removeLast(), nullptr);

  // reset keeps the blocks: the same slots are handed out again.
  int* first = stack.append();
  stack.reset();
  EXPECT_EQ(stack.count(), 0);
  EXPECT_EQ(stack.at(0), nullptr);
  EXPECT_EQ(stack.append(), first);

  // Records that ask for more alignment than the heap's default get it.
  struct alignas(64) Line {
    char bytes[64];
  };
  _SequenceBlock<Line> lines(3);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(reinterpret_cast<uintptr_t>(lines.append()) % 64, 0u) << i;
}

TEST(Utilities, MemoryBlock) {
  MemoryBlock block;
  void* p = block.allocate(1000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(block.data, p);
  EXPECT_EQ(block.size, 1000);
  ASSERT_NE(block.allocator, nullptr);
  EXPECT_EQ(block.allocator->refCount, 1);
  std::memset(p, 0xAB, 1000);
  EXPECT_NE(block.allocate(16), nullptr) << "a second allocate releases the first block";
  block.release();
  EXPECT_EQ(block.data, nullptr);
  EXPECT_EQ(block.allocator, nullptr);
  EXPECT_EQ(block.size, 0);
  block.release();  // harmless when empty
  EXPECT_EQ(block.allocate(0), nullptr);
  EXPECT_EQ(block.allocator, nullptr);

  // With a second holder of the allocator the data stays until the last release.
  block.allocate(8);
  MemoryBlock other = block;
  ++block.allocator->refCount;
  block.release();
  EXPECT_EQ(other.allocator->refCount, 1);
  static_cast<char*>(other.data)[7] = 1;
  other.release();
}

}  // namespace
