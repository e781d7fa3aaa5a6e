/*
 * Keeps one channel's elements in equal-sized heap blocks listed in a growable pointer table.
 * prepare fixes the block size, then calls appendBlock once per block; element maps an index to a
 * block and an offset; release frees everything and zeroes every count.
 */
#include "rawimage/bufferchannel.h"

#include <algorithm>
#include <cstring>
#include <new>

bool BufferChannel::appendBlock() {
  if (blockCount_ >= capacity_) {
    // The table grows to the next multiple of its step above the new count.
    int want = ((blockCount_ + 1) / step_ + 1) * step_;
    unsigned char** table = new (std::nothrow) unsigned char*[want];
    if (!table) return false;
    std::fill(table, table + want, nullptr);
    if (blockCount_ > 0) std::memcpy(table, blocks_, sizeof(unsigned char*) * blockCount_);
    delete[] blocks_;
    blocks_ = table;
    capacity_ = want;
  }
  unsigned char* b = new (std::nothrow) unsigned char[blockBytes_];
  if (!b) return false;
  blocks_[blockCount_++] = b;
  return true;
}

bool BufferChannel::prepare(int n, int elementSize) {
  release();
  if (elementSize < 1) return false;
  int64_t bytes = std::min<int64_t>((int64_t)elementSize * (n > 0 ? n : 0), MAX_BLOCK_BYTES);
  bytes = std::max<int64_t>(bytes, 64);
  // For n = 1 and size 12: 12 rises to 64, then drops to 60, so five elements fit per block.
  if (elementSize > 1) bytes -= bytes % elementSize;
  if (bytes == 0) bytes = elementSize;
  elementSize_ = elementSize;
  blockBytes_ = (int)bytes;
  perBlock_ = blockBytes_ / elementSize;
  if (n <= 0) return true;
  // Ceiling division, so the allocated elements may exceed n, up to the last block's end.
  int blocks = (n - 1) / perBlock_ + 1;
  for (int i = 0; i < blocks; ++i) {
    if (!appendBlock()) {
      release();
      return false;
    }
  }
  elementCount_ = n;
  allocated_ = blockCount_ * perBlock_;
  return true;
}

void BufferChannel::release() {
  for (int i = 0; i < blockCount_; ++i) delete[] blocks_[i];
  delete[] blocks_;
  blocks_ = nullptr;
  blockCount_ = 0;
  capacity_ = 0;
  elementCount_ = 0;
  allocated_ = 0;
  perBlock_ = 0;
  blockBytes_ = 0;
  elementSize_ = 0;
}

void* BufferChannel::element(int i) {
  if (i < 0 || i >= allocated_) return nullptr;
  return blocks_[i / perBlock_] + (size_t)(i % perBlock_) * elementSize_;
}

const void* BufferChannel::element(int i) const {
  return const_cast<BufferChannel*>(this)->element(i);
}
