/*
 * Keeps count minus one worker threads parked on a condition variable. run raises a generation
 * counter to release them all, does index 0 itself, then waits until the running count reaches
 * zero. The destructor sets stop and joins them.
 */
#include "platform/renderer/pass_threads.h"

#include <algorithm>

namespace lrender {

PassThreads::PassThreads(int threads) {
  // Asking for 0 or 1 threads creates no workers, and run then calls work(0) directly.
  const int extra = std::max(1, threads) - 1;
  threads_.reserve(static_cast<size_t>(extra));
  for (int i = 1; i <= extra; ++i) threads_.emplace_back([this, i] { loop(i); });
}

PassThreads::~PassThreads() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void PassThreads::run(const std::function<void(int)>& work) {
  if (threads_.empty()) {
    work(0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_);
    work_ = &work;
    running_ = static_cast<int>(threads_.size());
    ++generation_;
  }
  start_.notify_all();
  work(0);
  std::unique_lock<std::mutex> lock(m_);
  done_.wait(lock, [this] { return running_ == 0; });
  work_ = nullptr;
}

void PassThreads::loop(int index) {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    // The generation check makes each worker run each pass exactly once, even when woken
    // spuriously.
    start_.wait(lock, [&] { return stop_ || generation_ != seen; });
    if (stop_) return;
    seen = generation_;
    const std::function<void(int)>* work = work_;
    lock.unlock();
    (*work)(index);
    lock.lock();
    if (--running_ == 0) done_.notify_one();
  }
}

}  // namespace lrender
