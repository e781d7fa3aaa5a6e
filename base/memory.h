// A temporary buffer taken from a reference-counted allocator and released in one call.
#pragma once

class MemoryAllocator {
 public:
  MemoryAllocator() : refCount(1) {}
  virtual void* alloc(int size);
  virtual void free(void* p);
  virtual void destroy();  // deletes the allocator itself

  int refCount;

 protected:
  virtual ~MemoryAllocator() {}
};

struct MemoryBlock {
  void* data = nullptr;
  MemoryAllocator* allocator = nullptr;
  int size = 0;

  // Takes size bytes from a new allocator with count 1 (releasing a block held before).
  // Returns the data, or null when size is 0 or less or nothing could be allocated.
  void* allocate(int size);
  // Lowers the allocator's count; below 1 frees the data and destroys the allocator.
  // Always leaves the block empty.
  void release();
};
