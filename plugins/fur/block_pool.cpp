/*
 * Hands out fixed-size elements carved from malloc'd 64 KiB chunks. Each element begins with an
 * 8-byte header holding its chunk's address, which lets the static release find the chunk and,
 * through it, the owning pool. A chunk serves released elements first, from a free list threaded
 * through their first four bytes, and untouched ones from highWater after that. Every chunk is on
 * the all-chunks list, and chunks with a free element are also on the room list, whose head
 * allocate draws from; a chunk whose last element comes back is unlinked and freed.
 */
#include "plugins/fur/block_pool.h"

#include <cstdlib>
#include <cstring>

static_assert(sizeof(FixedBlockChunk) % 8 == 0, "elements must stay 8-aligned");

namespace {

inline char* elementAt(FixedBlockChunk* chunk, int index, int elementSize) {
  return reinterpret_cast<char*>(chunk) + FixedBlockPool::kHeaderBytes +
         static_cast<size_t>(index) * static_cast<size_t>(elementSize);
}

}  // namespace

FixedBlockPool::FixedBlockPool(int elementSize, bool threadSafe)
    : elementSize_(elementSize < 16 ? 16 : (elementSize + 7) & ~7),
      threadSafe_(threadSafe ? 1 : 0) {
  lock_.init();
}

FixedBlockPool::~FixedBlockPool() {
  enter();
  FixedBlockChunk* c = chunks_;
  while (c) {
    FixedBlockChunk* next = c->next;
    std::free(c);
    c = next;
  }
  chunks_ = nullptr;
  room_ = nullptr;
  leave();
  lock_.free();
}

int FixedBlockPool::chunkCapacity() const {
  return (kChunkBytes - kHeaderBytes) / elementSize_;
}

int FixedBlockPool::chunkCount() const {
  int n = 0;
  for (const FixedBlockChunk* c = chunks_; c; c = c->next) ++n;
  return n;
}

void* FixedBlockPool::allocate() {
  if (elementSize_ > kChunkBytes - kHeaderBytes) return nullptr;  // not even one fits a chunk
  enter();
  if (!room_) {
    auto* chunk = static_cast<FixedBlockChunk*>(std::malloc(kChunkBytes));
    if (!chunk) {
      leave();
      return nullptr;
    }
    chunk->capacity = chunkCapacity();
    chunk->used = 0;
    chunk->firstFree = -1;
    chunk->highWater = 0;
    chunk->prev = nullptr;
    // room_ was null here, so the new chunk goes to the front of the all-chunks list and is the
    // only chunk with room.
    chunk->next = chunks_;
    if (chunks_) chunks_->prev = chunk;
    chunks_ = chunk;
    chunk->prevRoom = nullptr;
    chunk->nextRoom = nullptr;
    room_ = chunk;
    chunk->owner = this;
  }
  FixedBlockChunk* chunk = room_;
  char* element;
  // Released elements are reused before untouched ones; highWater only grows while the chunk
  // lives.
  if (chunk->firstFree >= 0) {
    element = elementAt(chunk, chunk->firstFree, elementSize_);
    int32_t nextFree;
    std::memcpy(&nextFree, element, sizeof nextFree);
    chunk->firstFree = nextFree;
  } else {
    element = elementAt(chunk, chunk->highWater, elementSize_);
    ++chunk->highWater;
  }
  ++chunk->used;
  std::memcpy(element, &chunk, sizeof chunk);
  // A full chunk leaves the room list; release pushes it back at the head when one of its elements
  // returns.
  if (chunk->used == chunk->capacity) {
    room_ = chunk->nextRoom;
    if (room_) room_->prevRoom = nullptr;
    chunk->nextRoom = nullptr;
  }
  leave();
  return element + kElementHeaderBytes;
}

void FixedBlockPool::release(void* p) {
  if (!p) return;
  char* element = static_cast<char*>(p) - kElementHeaderBytes;
  FixedBlockChunk* chunk;
  std::memcpy(&chunk, element, sizeof chunk);
  // The chunk's owner and the element's index never change while the element is handed
  // out, so they are worked out before the lock is taken.
  FixedBlockPool* pool = chunk->owner;
  const auto offset = static_cast<uint32_t>(element - reinterpret_cast<char*>(chunk) - kHeaderBytes);
  const auto index = static_cast<int32_t>(offset / static_cast<uint32_t>(pool->elementSize_));
  pool->enter();
  if (chunk->used == chunk->capacity) {
    chunk->prevRoom = nullptr;
    chunk->nextRoom = pool->room_;
    if (pool->room_) pool->room_->prevRoom = chunk;
    pool->room_ = chunk;
  }
  // The released element's first four bytes now hold the previous free index, overwriting its
  // chunk pointer.
  std::memcpy(element, &chunk->firstFree, sizeof chunk->firstFree);
  chunk->firstFree = index;
  --chunk->used;
  const bool empty = chunk->used == 0;
  if (empty) {
    if (chunk->prev)
      chunk->prev->next = chunk->next;
    else
      pool->chunks_ = chunk->next;
    if (chunk->next) chunk->next->prev = chunk->prev;
    if (chunk->prevRoom)
      chunk->prevRoom->nextRoom = chunk->nextRoom;
    else if (pool->room_ == chunk)
      pool->room_ = chunk->nextRoom;
    if (chunk->nextRoom) chunk->nextRoom->prevRoom = chunk->prevRoom;
  }
  pool->leave();
  // Unlinked above, so no other thread can reach it any more: back to the heap at once, but
  // without keeping the other threads waiting.
  if (empty) std::free(chunk);
}
