/*
 * Each allocated block gets its own heap-made MemoryAllocator, counted 1, whose malloc gives the
 * bytes; release frees them through that same allocator and then has it delete itself.
 */
#include "base/memory.h"

#include <cstdlib>
#include <new>

void* MemoryAllocator::alloc(int size) {
  return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
}

void MemoryAllocator::free(void* p) { std::free(p); }

void MemoryAllocator::destroy() { delete this; }

void* MemoryBlock::allocate(int bytes) {
  release();
  if (bytes <= 0) return nullptr;
  MemoryAllocator* a = new (std::nothrow) MemoryAllocator;
  if (!a) return nullptr;
  void* p = a->alloc(bytes);
  if (!p) {
    // The allocator made for this block is deleted again, so nothing leaks when the bytes cannot
    // be had.
    a->destroy();
    return nullptr;
  }
  data = p;
  allocator = a;
  size = bytes;
  return p;
}

void MemoryBlock::release() {
  if (allocator && --allocator->refCount < 1) {
    allocator->free(data);
    allocator->destroy();
  }
  data = nullptr;
  allocator = nullptr;
  size = 0;
}
