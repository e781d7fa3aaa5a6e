#include "base/tests/work_count.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<bool> armed{false};
std::atomic<uint64_t> budget{0};
std::atomic<uint64_t> asked{0};
std::atomic<uint64_t> largest{0};
std::atomic<bool> exceeded{false};

// Counts an ask while a budget is armed; false when it goes beyond the budget.
bool count(std::size_t n) {
  if (!armed.load(std::memory_order_relaxed)) return true;
  const uint64_t total = asked.fetch_add(n) + n;
  uint64_t big = largest.load();
  while (n > big && !largest.compare_exchange_weak(big, n)) {
  }
  if (total <= budget.load()) return true;
  exceeded = true;
  return false;
}

void* allocate(std::size_t n) { return count(n) ? std::malloc(n ? n : 1) : nullptr; }

void* allocateAligned(std::size_t n, std::align_val_t al) {
  const std::size_t a = static_cast<std::size_t>(al);
  if (!count(n)) return nullptr;
  return std::aligned_alloc(a, (n + a - 1) / a * a);
}

}  // namespace

AllocationBudget::AllocationBudget(uint64_t bytes) {
  ::asked = 0;
  ::largest = 0;
  ::exceeded = false;
  ::budget = bytes;
  ::armed = true;
}

AllocationBudget::~AllocationBudget() { armed = false; }

uint64_t AllocationBudget::asked() const { return ::asked.load(); }
uint64_t AllocationBudget::largest() const { return ::largest.load(); }
bool AllocationBudget::exceeded() const { return ::exceeded.load(); }

std::string BudgetedRun::said() const {
  return std::to_string(asked) + " bytes asked, the largest ask " + std::to_string(largest);
}

BudgetedRun withinBudget(uint64_t bytes, const std::function<void()>& run) {
  BudgetedRun out;
  {
    AllocationBudget memory(bytes);
    try {
      run();
    } catch (const std::bad_alloc&) {
      out.ranOut = true;
    }
    out.exceeded = memory.exceeded();
    out.asked = memory.asked();
    out.largest = memory.largest();
  }
  return out;
}

bool processReads(ReadCount* c) {
  FILE* f = std::fopen("/proc/self/io", "re");
  if (!f) return false;
  bool calls = false, bytes = false;
  char line[128];
  unsigned long long v = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "syscr: %llu", &v) == 1) c->calls = v, calls = true;
    if (std::sscanf(line, "rchar: %llu", &v) == 1) c->bytes = v, bytes = true;
  }
  std::fclose(f);
  return calls && bytes;
}

void* operator new(std::size_t n) {
  void* p = allocate(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  void* p = allocateAligned(n, a);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocateAligned(n, a);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
