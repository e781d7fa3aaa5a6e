// Fixed-size block pools: elements of one size handed out from 65536-byte chunks with a free
// list inside every chunk, for the objects render threads create and drop by the thousand.
#pragma once

#include <cstdint>

#include "base/sync.h"

class FixedBlockPool;

// Header of one 65536-byte chunk; the elements follow it.
struct FixedBlockChunk {
  int32_t capacity;      // elements in the chunk
  int32_t used;          // elements handed out
  int32_t firstFree;     // most recently released element, -1 when none waits
  int32_t highWater;     // first element never handed out
  FixedBlockChunk* prev;      // pool's list of all chunks
  FixedBlockChunk* next;
  FixedBlockChunk* prevRoom;  // pool's list of chunks with at least one free element
  FixedBlockChunk* nextRoom;
  FixedBlockPool* owner;
};

// Aligned to a cache line so that the lock and the list heads that every operation touches
// share one line and no neighbouring pool's.
class alignas(64) FixedBlockPool {
 public:
  static constexpr int kChunkBytes = 65536;
  static constexpr int kHeaderBytes = static_cast<int>(sizeof(FixedBlockChunk));
  static constexpr int kElementHeaderBytes = 8;

  // elementSize is the pooled object's size plus the 8-byte element header; it is rounded
  // up to a multiple of 8 so that every object is 8-aligned.
  explicit FixedBlockPool(int elementSize, bool threadSafe = true);
  // Frees every chunk, also those whose elements are still handed out.
  ~FixedBlockPool();
  FixedBlockPool(const FixedBlockPool&) = delete;
  FixedBlockPool& operator=(const FixedBlockPool&) = delete;

  // Uninitialised, 8-aligned storage of (elementSize - 8) bytes; null when the heap cannot
  // supply a chunk (the pool is then unchanged) or the element does not fit a chunk.
  void* allocate();
  // Gives back storage that allocate() of any pool returned; runs no destructor. Null is
  // ignored.
  static void release(void* p);

  int elementSize() const { return elementSize_; }
  // Elements per chunk: (65536 - header) / elementSize.
  int chunkCapacity() const;
  // Introspection (take no lock; for tests and statistics between uses).
  const FixedBlockChunk* firstChunk() const { return chunks_; }
  const FixedBlockChunk* firstChunkWithRoom() const { return room_; }
  int chunkCount() const;

 private:
  void enter() {
    if (threadSafe_) lock_.enter();
  }
  void leave() {
    if (threadSafe_) lock_.leave();
  }

  int32_t elementSize_;
  FixedBlockChunk* chunks_ = nullptr;
  FixedBlockChunk* room_ = nullptr;
  int32_t threadSafe_;
  SpinCriticalSection lock_;
};
