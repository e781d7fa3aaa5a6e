// _SequenceBlock<T>: an append-only list of fixed-size records kept in blocks of a
// per-list size. Records never move: a record's address stays valid until the list is
// cleared. append, at and next take no lock; a list shared by threads is guarded by its
// users with lock() (or a lock of their own). clear and the destructor hold the lock.
#pragma once

#include <new>
#include <type_traits>

#include "base/sync.h"

template <class T>
class _SequenceBlock {
  static_assert(std::is_trivially_destructible<T>::value,
                "records are freed without running destructors");

 public:
  struct Block {
    Block* next;
    Block* previous;
    int used;
    int capacity;
    T* data;
  };

  // A walking position: the record under it, then advance; null at the end.
  class Iterator {
   public:
    Iterator() : block_(nullptr), index_(0) {}
    explicit Iterator(const _SequenceBlock& list) : block_(list.first_), index_(0) {}
    T* next() {
      while (block_ && index_ >= block_->used) {
        block_ = block_->next;
        index_ = 0;
      }
      if (!block_) return nullptr;
      return &block_->data[index_++];
    }

   private:
    Block* block_;
    int index_;
  };

  // A records-per-block of 0 or less is taken as 1, so that no empty block is ever made.
  explicit _SequenceBlock(int recordsPerBlock)
      : first_(nullptr),
        current_(nullptr),
        count_(0),
        recordsPerBlock_(recordsPerBlock > 0 ? recordsPerBlock : 1) {
    lock_.init();
  }
  ~_SequenceBlock() {
    clear();
    lock_.free();
  }
  _SequenceBlock(const _SequenceBlock&) = delete;
  _SequenceBlock& operator=(const _SequenceBlock&) = delete;

  // A new, uninitialised record at the end. Throws the C string
  // "[_SequenceBlock] Could not allocate memory" when no block can be allocated.
  T* append() {
    Block* b = current_;
    while (b && b->used >= b->capacity) b = b->next;
    if (!b) b = newBlock();
    current_ = b;
    ++count_;
    return &b->data[b->used++];
  }

  // A run of n contiguous new records: the current block if it has room for all of them,
  // else the next block that has, else a new block of max(n, records per block) records.
  // The rest of a block that cannot hold the run stays empty. Null when n < 1.
  T* appendRun(int n) {
    if (n < 1) return nullptr;
    Block* b = current_;
    while (b && b->capacity - b->used < n) b = b->next;
    if (!b) b = newBlock(n > recordsPerBlock_ ? n : recordsPerBlock_);
    current_ = b;
    count_ += n;
    T* run = &b->data[b->used];
    b->used += n;
    return run;
  }

  // Takes the last record off the list, as from a stack, and returns it (its slot stays
  // readable until the next append). Null when the list is empty.
  T* removeLast() {
    if (count_ == 0) return nullptr;
    Block* b = current_;
    while (b && b->used == 0) b = b->previous;
    if (!b) return nullptr;
    current_ = b;
    --count_;
    return &b->data[--b->used];
  }

  // Empties the list but keeps its blocks for the next appends.
  void reset() {
    for (Block* b = first_; b; b = b->next) b->used = 0;
    current_ = first_;
    cursor_ = Iterator();
    count_ = 0;
  }

  // Record i, or null when i is negative or not below count.
  T* at(int i) const {
    if (i < 0 || i >= count_) return nullptr;
    for (Block* b = first_; b; b = b->next) {
      if (i < b->used) return &b->data[i];
      i -= b->used;
    }
    return nullptr;
  }

  int count() const { return count_; }
  int recordsPerBlock() const { return recordsPerBlock_; }

  // The list's own walking position: rewind, then next until null.
  void rewind() { cursor_ = Iterator(*this); }
  T* next() { return cursor_.next(); }

  // Frees every block; records per block stays.
  void clear() {
    lock_.enter();
    Block* b = first_;
    while (b) {
      Block* n = b->next;
      freeData(b->data);
      delete b;
      b = n;
    }
    first_ = current_ = nullptr;
    cursor_ = Iterator();
    count_ = 0;
    lock_.leave();
  }

  SpinCriticalSection& lock() { return lock_; }

 private:
  // Record storage, aligned as the record type asks (a type may ask for more than the
  // heap's default, e.g. to keep records on cache lines).
  static constexpr bool kOverAligned = alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  static T* allocateData(int capacity) {
    const size_t bytes = sizeof(T) * static_cast<size_t>(capacity);
    if (kOverAligned)
      return static_cast<T*>(::operator new(bytes, std::align_val_t(alignof(T)), std::nothrow));
    return static_cast<T*>(::operator new(bytes, std::nothrow));
  }
  static void freeData(T* data) {
    if (kOverAligned)
      ::operator delete(static_cast<void*>(data), std::align_val_t(alignof(T)));
    else
      ::operator delete(static_cast<void*>(data));
  }

  Block* newBlock() { return newBlock(recordsPerBlock_); }
  Block* newBlock(int capacity) {
    Block* b = new (std::nothrow) Block;
    if (!b) throw "[_SequenceBlock] Could not allocate memory";
    b->data = allocateData(capacity);
    if (!b->data) {
      delete b;
      throw "[_SequenceBlock] Could not allocate memory";
    }
    b->next = nullptr;
    b->used = 0;
    b->capacity = capacity;
    Block* last = current_;
    while (last && last->next) last = last->next;
    b->previous = last;
    if (last)
      last->next = b;
    else
      first_ = b;
    return b;
  }

  Block* first_;
  Block* current_;
  Iterator cursor_;
  int count_;
  int recordsPerBlock_;
  SpinCriticalSection lock_;
};
