#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "plugins/fur/block_pool.h"

namespace {

const char* chunkBase(const FixedBlockChunk* c) { return reinterpret_cast<const char*>(c); }

TEST(FixedBlockPool, ChunkLayoutAndCapacities) {
  EXPECT_EQ(FixedBlockPool::kHeaderBytes, 56);
  struct Case {
    int elementSize, capacity;
  } cases[] = {{48, 1364}, {104, 629}, {144, 454}};
  for (const Case& c : cases) EXPECT_EQ(FixedBlockPool(c.elementSize).chunkCapacity(), c.capacity);
}

TEST(FixedBlockPool, FirstElementAndChunkRelease) {
  FixedBlockPool pool(48);
  EXPECT_EQ(pool.chunkCount(), 0);
  void* p = pool.allocate();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(pool.chunkCount(), 1);
  const FixedBlockChunk* chunk = pool.firstChunk();
  EXPECT_EQ(static_cast<char*>(p), chunkBase(chunk) + FixedBlockPool::kHeaderBytes + 8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  EXPECT_EQ(chunk->used, 1);
  EXPECT_EQ(chunk->owner, &pool);
  // Releasing the only element frees the chunk; the next allocate adds a new one.
  FixedBlockPool::release(p);
  EXPECT_EQ(pool.chunkCount(), 0);
  EXPECT_EQ(pool.firstChunkWithRoom(), nullptr);
  void* q = pool.allocate();
  EXPECT_EQ(pool.chunkCount(), 1);
  EXPECT_EQ(pool.firstChunk()->used, 1);
  FixedBlockPool::release(q);
  FixedBlockPool::release(nullptr);
}

TEST(FixedBlockPool, LastReleasedIsReusedFirst) {
  FixedBlockPool pool(104);
  void* keep = pool.allocate();
  void* a = pool.allocate();
  void* b = pool.allocate();
  FixedBlockPool::release(a);
  FixedBlockPool::release(b);
  EXPECT_EQ(pool.allocate(), b);
  EXPECT_EQ(pool.allocate(), a);
  EXPECT_EQ(pool.firstChunk()->highWater, 3);
  FixedBlockPool::release(a);
  FixedBlockPool::release(b);
  FixedBlockPool::release(keep);
  EXPECT_EQ(pool.chunkCount(), 0);
}

// Release works out each element's index from its address: fill a chunk, give back all
// elements but the first in a shuffled order, and they must come back in exactly the
// reverse order, for sizes from the smallest to one element per chunk.
TEST(FixedBlockPool, EveryElementIndexIsFoundOnRelease) {
  for (int size : {16, 32, 48, 104, 144, 200, 1000, 4104, 32744, 65480}) {
    SCOPED_TRACE(size);
    FixedBlockPool pool(size);
    const int cap = pool.chunkCapacity();
    std::vector<void*> all;
    for (int i = 0; i < cap; ++i) all.push_back(pool.allocate());
    ASSERT_EQ(pool.chunkCount(), 1);
    std::vector<void*> order(all.begin() + 1, all.end());
    std::mt19937 rng(static_cast<unsigned>(size));
    std::shuffle(order.begin(), order.end(), rng);
    for (void* p : order) FixedBlockPool::release(p);
    for (auto it = order.rbegin(); it != order.rend(); ++it) ASSERT_EQ(pool.allocate(), *it);
    EXPECT_EQ(pool.firstChunk()->highWater, cap);
    for (void* p : all) FixedBlockPool::release(p);
    EXPECT_EQ(pool.chunkCount(), 0);
  }
}

TEST(FixedBlockPool, FullChunkLeavesAndReturnsToTheRoomList) {
  FixedBlockPool pool(48);
  const int cap = pool.chunkCapacity();
  std::vector<void*> first;
  for (int i = 0; i < cap; ++i) first.push_back(pool.allocate());
  const FixedBlockChunk* full = pool.firstChunk();
  EXPECT_EQ(pool.chunkCount(), 1);
  EXPECT_EQ(full->used, cap);
  EXPECT_EQ(pool.firstChunkWithRoom(), nullptr);
  // Element cap + 1 opens a second chunk at the front of both lists.
  void* extra = pool.allocate();
  EXPECT_EQ(pool.chunkCount(), 2);
  const FixedBlockChunk* second = pool.firstChunk();
  EXPECT_NE(second, full);
  EXPECT_EQ(pool.firstChunkWithRoom(), second);
  EXPECT_EQ(second->next, full);
  EXPECT_EQ(full->prev, second);
  // One element of the full chunk goes back: that chunk heads the room list again and the
  // next allocate reuses exactly that element.
  void* back = first[500];
  FixedBlockPool::release(back);
  EXPECT_EQ(pool.firstChunkWithRoom(), full);
  EXPECT_EQ(full->nextRoom, second);
  EXPECT_EQ(pool.allocate(), back);
  EXPECT_EQ(pool.firstChunkWithRoom(), second);
  // Emptying the older chunk frees it and unlinks it from the middle of nothing but the list.
  for (void* p : first) FixedBlockPool::release(p);
  EXPECT_EQ(pool.chunkCount(), 1);
  EXPECT_EQ(pool.firstChunk(), second);
  EXPECT_EQ(second->next, nullptr);
  EXPECT_EQ(second->prev, nullptr);
  FixedBlockPool::release(extra);
  EXPECT_EQ(pool.chunkCount(), 0);
}

TEST(FixedBlockPool, MiddleChunkUnlinksCleanly) {
  FixedBlockPool pool(144);
  const int cap = pool.chunkCapacity();
  std::vector<std::vector<void*>> chunks(3);
  for (auto& c : chunks)
    for (int i = 0; i < cap; ++i) c.push_back(pool.allocate());
  ASSERT_EQ(pool.chunkCount(), 3);
  // Give back one element of chunks 0 and 2 so that both sit in the room list, then empty
  // chunk 1 (in the middle of the chunk list).
  FixedBlockPool::release(chunks[0].back());
  chunks[0].pop_back();
  FixedBlockPool::release(chunks[2].back());
  chunks[2].pop_back();
  for (void* p : chunks[1]) FixedBlockPool::release(p);
  EXPECT_EQ(pool.chunkCount(), 2);
  int roomCount = 0;
  for (const FixedBlockChunk* c = pool.firstChunkWithRoom(); c; c = c->nextRoom) {
    if (c->nextRoom) {
      EXPECT_EQ(c->nextRoom->prevRoom, c);
    }
    ++roomCount;
  }
  EXPECT_EQ(roomCount, 2);
  for (int k : {0, 2})
    for (void* p : chunks[k]) FixedBlockPool::release(p);
  EXPECT_EQ(pool.chunkCount(), 0);
  EXPECT_EQ(pool.firstChunkWithRoom(), nullptr);
}

TEST(FixedBlockPool, ReleaseFindsTheOwningPool) {
  FixedBlockPool small(48), large(144);
  void* a = small.allocate();
  void* b = large.allocate();
  FixedBlockPool::release(b);
  EXPECT_EQ(large.chunkCount(), 0);
  EXPECT_EQ(small.chunkCount(), 1);
  FixedBlockPool::release(a);
  EXPECT_EQ(small.chunkCount(), 0);
}

TEST(FixedBlockPool, OddSizesStayAlignedAndOversizeFails) {
  FixedBlockPool odd(27);
  EXPECT_EQ(odd.elementSize(), 32);
  void* p = odd.allocate();
  void* q = odd.allocate();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 8, 0u);
  FixedBlockPool::release(p);
  FixedBlockPool::release(q);
  FixedBlockPool huge(70000);
  EXPECT_EQ(huge.allocate(), nullptr);
  EXPECT_EQ(huge.chunkCount(), 0);
  // The largest element that still fits a chunk once, and the next size (rounded up to 8).
  FixedBlockPool largest(65480);
  void* only = largest.allocate();
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(largest.firstChunk()->capacity, 1);
  EXPECT_EQ(largest.firstChunkWithRoom(), nullptr);
  FixedBlockPool::release(only);
  EXPECT_EQ(largest.chunkCount(), 0);
  FixedBlockPool tooLarge(65481);
  EXPECT_EQ(tooLarge.allocate(), nullptr);
  EXPECT_EQ(tooLarge.chunkCount(), 0);
}

TEST(FixedBlockPool, DestructionFreesChunksStillInUse) {
  // Run under the leak checker: elements still handed out go with their chunks.
  FixedBlockPool pool(48);
  for (int i = 0; i < 3000; ++i) ASSERT_NE(pool.allocate(), nullptr);
  EXPECT_EQ(pool.chunkCount(), 3);
}

}  // namespace
