/*
 * Each thread index counts its shared holds in its own entry, under that entry's spin lock. An
 * exclusive hold takes the main lock, then enters every other entry once its shared count is zero,
 * and keeps them all entered. New shared holds by other threads therefore wait in acquireShared
 * until unlockExclusive leaves those entries. The owner's own shared count is parked while it
 * holds the lock and restored on its last release.
 */
#include "irradmap/multithread_lock.h"

#include <new>

namespace LUtils {

void MultiThreadLock::init() {
  main_.init();
  initialised_ = true;
  recursion_ = 0;
  owner_ = -1;
  threadCount_ = 0;
  entries_ = nullptr;
}

void MultiThreadLock::deleteEntries() {
  for (int i = 0; i < threadCount_; ++i) entries_[i].lock.free();
  delete[] entries_;
  entries_ = nullptr;
  threadCount_ = 0;
}

void MultiThreadLock::setThreadCount(int n) {
  // Old entries are freed before the new array is made, so earlier counts are lost.
  if (n < 1) n = 1;
  deleteEntries();
  entries_ = new Entry[static_cast<size_t>(n)];
  for (int i = 0; i < n; ++i) {
    entries_[i].shared = 0;
    entries_[i].parked = 0;
    entries_[i].lock.init();
  }
  threadCount_ = n;
}

void MultiThreadLock::destroy() {
  deleteEntries();
  if (initialised_) main_.free();
  initialised_ = false;
}

bool MultiThreadLock::acquireShared(int t) {
  if (!validIndex(t)) return false;
  Entry& e = entries_[t];
  // This waits while an exclusive holder of another index keeps this entry entered.
  e.lock.enter();
  ++e.shared;
  e.lock.leave();
  return true;
}

void MultiThreadLock::releaseShared(int t) {
  if (!validIndex(t)) return;
  Entry& e = entries_[t];
  e.lock.enter();
  --e.shared;
  e.lock.leave();
}

int MultiThreadLock::sharedCount(int t) const {
  if (!validIndex(t)) return 0;
  Entry& e = entries_[t];
  e.lock.enter();
  int c = e.shared;
  e.lock.leave();
  return c;
}

bool MultiThreadLock::lockExclusive(int t) {
  if (!validIndex(t)) return false;
  Entry& me = entries_[t];
  // Park the caller's own shared holds so that they never block it.
  me.lock.enter();
  const int c = me.shared;
  me.shared = 0;
  me.lock.leave();

  main_.enter();
  if (owner_ == t) {
    ++recursion_;  // the main lock is now entered once more
    return true;
  }
  me.parked = c;
  // With three entries and t = 1, entries 0 and 2 are taken in that order, each one retried with
  // Sleep(0) until its shared count is zero.
  for (int i = 0; i < threadCount_; ++i) {
    if (i == t) continue;
    Entry& other = entries_[i];
    for (;;) {
      other.lock.enter();
      if (other.shared == 0) break;  // keep its entry lock until the exclusive hold ends
      other.lock.leave();
      Sleep(0);
    }
  }
  ++recursion_;
  owner_ = t;
  return true;
}

void MultiThreadLock::unlockExclusive(int t) {
  // Calls by an index that is not the owner, or with no hold, are ignored. Each lockExclusive
  // entered main_ once, so each unlock leaves it once. Only the last unlock restores the parked
  // count and leaves the other entries.
  if (!validIndex(t) || owner_ != t || recursion_ < 1) return;
  if (--recursion_ == 0) {
    owner_ = -1;
    Entry& me = entries_[t];
    me.lock.enter();
    me.shared = me.parked;
    me.lock.leave();
    for (int i = 0; i < threadCount_; ++i)
      if (i != t) entries_[i].lock.leave();
  }
  main_.leave();
}

}  // namespace LUtils
