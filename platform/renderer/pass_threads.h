// The tracing threads of one render, kept from pass to pass. Rendering stops every thread at
// each safe point; starting fresh threads for every pass costs the pass their start-up (tens
// of microseconds each, one after another on the calling thread) and leaves the new threads
// to find a free core. These threads wait between passes instead.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lrender {

class PassThreads {
 public:
  // `threads` threads in all, the calling one included.
  explicit PassThreads(int threads);
  ~PassThreads();
  PassThreads(const PassThreads&) = delete;
  PassThreads& operator=(const PassThreads&) = delete;

  int count() const { return static_cast<int>(threads_.size()) + 1; }
  // Runs work(index) on every thread, index 0 on the calling one, and returns when all are done.
  void run(const std::function<void(int)>& work);

 private:
  void loop(int index);

  std::mutex m_;
  std::condition_variable start_, done_;
  const std::function<void(int)>* work_ = nullptr;
  uint64_t generation_ = 0;
  int running_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace lrender
