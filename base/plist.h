// PList: growable array of plain fixed-size records with a growth step.
#pragma once

#include <cstring>
#include <new>
#include <type_traits>

template <class T>
class PList {
  static_assert(std::is_trivially_copyable<T>::value, "PList holds plain records");

 public:
  explicit PList(int step = 100) : step_(step > 0 ? step : 1) {}
  PList(const PList&) = delete;
  PList& operator=(const PList&) = delete;
  virtual ~PList() { clear(); }

  virtual T* items() { return items_; }
  virtual int count() const { return count_; }

  const T* items() const { return items_; }
  int capacity() const { return capacity_; }
  int step() const { return step_; }
  T& operator[](int i) { return items_[i]; }
  const T& operator[](int i) const { return items_[i]; }

  // Appends a copy of item. A full list grows to count + step records, zero-filled.
  void append(const T& item) {
    if (count_ >= capacity_) grow(count_ + step_);
    items_[count_++] = item;
  }

  // Makes room for exactly n records (does nothing when there is room already).
  // Returns false when the memory could not be had.
  bool reserve(int n) {
    if (n <= capacity_) return true;
    return tryGrow(n);
  }

  // Forgets the records but keeps the array.
  void reset() { count_ = 0; }

  // Frees the array; count and capacity become 0.
  void clear() {
    delete[] items_;
    items_ = nullptr;
    count_ = 0;
    capacity_ = 0;
  }

 private:
  void grow(int n) {
    if (!tryGrow(n)) throw std::bad_alloc();
  }
  bool tryGrow(int n) {
    T* fresh = new (std::nothrow) T[n];
    if (!fresh) return false;
    std::memset(static_cast<void*>(fresh), 0, sizeof(T) * (size_t)n);
    if (count_ > 0) std::memcpy(static_cast<void*>(fresh), items_, sizeof(T) * (size_t)count_);
    delete[] items_;
    items_ = fresh;
    capacity_ = n;
    return true;
  }

  T* items_ = nullptr;
  int capacity_ = 0;
  int count_ = 0;
  int step_;
};
