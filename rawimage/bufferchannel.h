// BufferChannel: the pixels of one channel of one region, kept in equal blocks so
// that no channel ever needs one contiguous allocation.
#pragma once

#include <cstdint>

class BufferChannel {
 public:
  // Largest block in bytes.
  static constexpr int MAX_BLOCK_BYTES = 32 * 1024 * 1024;

  BufferChannel() = default;
  BufferChannel(const BufferChannel&) = delete;
  BufferChannel& operator=(const BufferChannel&) = delete;
  ~BufferChannel() { release(); }

  // Releases what the channel held, then allocates room for n elements of
  // elementSize bytes: blocks of min(n × size, 32 MiB) bytes (at least 64, a
  // whole number of elements). With n <= 0 nothing is allocated. Returns false
  // (and holds nothing) when memory could not be had or elementSize < 1.
  bool prepare(int n, int elementSize);

  // Frees every block and the table; all counts become 0.
  void release();

  // Element i (0 <= i < allocated elements), or null outside.
  void* element(int i);
  const void* element(int i) const;

  int blockCount() const { return blockCount_; }
  unsigned char* block(int i) const { return (i >= 0 && i < blockCount_) ? blocks_[i] : nullptr; }
  int elementCount() const { return elementCount_; }
  int allocatedElements() const { return allocated_; }
  int elementsPerBlock() const { return perBlock_; }
  int blockBytes() const { return blockBytes_; }
  int elementSize() const { return elementSize_; }

 private:
  bool appendBlock();

  int blockCount_ = 0;
  int step_ = 100;
  int capacity_ = 0;
  unsigned char** blocks_ = nullptr;
  int elementCount_ = 0;
  int allocated_ = 0;
  int perBlock_ = 0;
  int blockBytes_ = 0;
  int elementSize_ = 0;
};
