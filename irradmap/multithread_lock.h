// MultiThreadLock: the map's per-thread shared and exclusive lock. Every searching thread
// holds it shared through its own entry only, so searchers never contend with each other;
// one thread at a time appends under an exclusive hold that waits until no other thread is
// searching and keeps them out until it ends. Exclusive holds are re-entrant per index.
//
// CritSection: a plain Win32 critical section behind thin wrappers, for the map lock and
// the stream locks.
#pragma once

#include "base/sync.h"

namespace LUtils {

class CritSection {
 public:
  CritSection() { InitializeCriticalSection(&cs_); }
  ~CritSection() { DeleteCriticalSection(&cs_); }
  CritSection(const CritSection&) = delete;
  CritSection& operator=(const CritSection&) = delete;
  void enter() { EnterCriticalSection(&cs_); }
  void leave() { LeaveCriticalSection(&cs_); }

 private:
  CRITICAL_SECTION cs_;
};

class CritSectionHold {
 public:
  explicit CritSectionHold(CritSection& cs) : cs_(cs) { cs_.enter(); }
  ~CritSectionHold() { cs_.leave(); }
  CritSectionHold(const CritSectionHold&) = delete;
  CritSectionHold& operator=(const CritSectionHold&) = delete;

 private:
  CritSection& cs_;
};

class MultiThreadLock {
 public:
  MultiThreadLock() = default;
  MultiThreadLock(const MultiThreadLock&) = delete;
  MultiThreadLock& operator=(const MultiThreadLock&) = delete;

  // Main lock initialised, no entries, nobody holding.
  void init();
  // Replaces the entries by n fresh ones (n below 1 is taken as 1). Nobody may hold the
  // lock meanwhile.
  void setThreadCount(int n);
  // Deletes the entries and the main lock.
  void destroy();

  // Thread indices run from 0 to threadCount() - 1; other indices are refused (false).
  bool acquireShared(int t);
  void releaseShared(int t);
  bool lockExclusive(int t);
  void unlockExclusive(int t);

  int threadCount() const { return threadCount_; }
  int sharedCount(int t) const;  // for tests: thread t's shared count
  int owner() const { return owner_; }

 private:
  struct alignas(64) Entry {
    int shared;
    int parked;
    SpinCriticalSection lock;
  };

  bool validIndex(int t) const { return t >= 0 && t < threadCount_; }
  void deleteEntries();

  SpinCriticalSection main_;
  int recursion_ = 0;
  int owner_ = -1;
  int threadCount_ = 0;
  Entry* entries_ = nullptr;
  bool initialised_ = false;
};

// Holds a MultiThreadLock exclusively for a scope when the map is multithreaded.
class ExclusiveHold {
 public:
  ExclusiveHold(MultiThreadLock& lock, bool use, int t) : lock_(lock), t_(t) {
    held_ = use && lock_.lockExclusive(t_);
  }
  ~ExclusiveHold() {
    if (held_) lock_.unlockExclusive(t_);
  }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;

 private:
  MultiThreadLock& lock_;
  int t_;
  bool held_;
};

}  // namespace LUtils
