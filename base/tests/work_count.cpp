#include "base/tests/work_count.h"

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// The program's allocation functions are these: each counts its ask and passes it on to the
// allocator that stands behind the program (the C library's, or a sanitizer's in front of it),
// found by name past this program (RTLD_NEXT) the first time one is called. The lookup itself
// may allocate; those few asks are served from a small fixed block that is never given back.
// A sanitizer's own versions of functions that allocate without calling malloc (strdup, say)
// are not seen; the program's and its libraries' asks all are.
//
// A sanitizer's runtime allocates while it starts, before its shadow memory exists, and these
// functions are called then: they and all they call are built without the sanitizers'
// checks (Unchecked), and they keep their counts with the compiler's atomic built-ins, which
// are no calls into checked code.

#define Unchecked __attribute__((no_sanitize("address", "undefined", "thread"), noinline))

namespace {

// Read and written with __atomic built-ins only.
bool armed = false;
uint64_t budget = 0;
uint64_t asked = 0;
uint64_t largest = 0;
bool exceeded = false;

// Counts an ask while a budget is armed; false when it goes beyond the budget.
Unchecked bool count(std::size_t n) {
  if (!__atomic_load_n(&armed, __ATOMIC_RELAXED)) return true;
  const uint64_t total = __atomic_add_fetch(&asked, n, __ATOMIC_SEQ_CST);
  uint64_t big = __atomic_load_n(&largest, __ATOMIC_SEQ_CST);
  while (n > big && !__atomic_compare_exchange_n(&largest, &big, n, true, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
  if (total <= __atomic_load_n(&budget, __ATOMIC_SEQ_CST)) return true;
  __atomic_store_n(&exceeded, true, __ATOMIC_SEQ_CST);
  return false;
}

struct Allocator {
  void* (*malloc)(size_t);
  void* (*calloc)(size_t, size_t);
  void* (*realloc)(void*, size_t);
  void (*free)(void*);
  int (*posixMemalign)(void**, size_t, size_t);
  void* (*alignedAlloc)(size_t, size_t);
  void* (*memalign)(size_t, size_t);
  void* (*valloc)(size_t);
  void* (*pvalloc)(size_t);
};

Allocator next;
bool found = false;
bool finding = false;

// The block for the asks made while the allocator is looked up: each piece has a header of 16
// bytes before it that holds its size.
alignas(16) unsigned char early[64 << 10];
size_t earlyUsed = 0;

Unchecked bool isEarly(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return b >= early && b < early + sizeof early;
}

Unchecked void* earlyPiece(size_t n, size_t alignment) {
  if (alignment < 16) alignment = 16;
  if (n > sizeof early || alignment > sizeof early) return nullptr;
  const size_t room = 16 + n + alignment;
  const size_t at = __atomic_fetch_add(&earlyUsed, room, __ATOMIC_SEQ_CST);
  if (at + room > sizeof early) return nullptr;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(early + at) + 16;
  unsigned char* p = reinterpret_cast<unsigned char*>((begin + alignment - 1) / alignment * alignment);
  __builtin_memcpy(p - 16, &n, sizeof n);
  return p;
}

Unchecked size_t earlySize(const void* p) {
  size_t n = 0;
  __builtin_memcpy(&n, static_cast<const unsigned char*>(p) - 16, sizeof n);
  return n;
}

template <class F>
Unchecked void look(F* f, const char* name) {
  *f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The allocator behind this program, or null while it is being looked up (by this thread or,
// for a moment at the program's start, another one).
Unchecked const Allocator* behind() {
  if (__atomic_load_n(&found, __ATOMIC_ACQUIRE)) return &next;
  if (__atomic_exchange_n(&finding, true, __ATOMIC_SEQ_CST)) return nullptr;
  look(&next.malloc, "malloc");
  look(&next.calloc, "calloc");
  look(&next.realloc, "realloc");
  look(&next.free, "free");
  look(&next.posixMemalign, "posix_memalign");
  look(&next.alignedAlloc, "aligned_alloc");
  look(&next.memalign, "memalign");
  look(&next.valloc, "valloc");
  look(&next.pvalloc, "pvalloc");
  if (!next.malloc || !next.calloc || !next.realloc || !next.free || !next.posixMemalign || !next.alignedAlloc ||
      !next.memalign || !next.valloc || !next.pvalloc) {
    static const char said[] = "work_count: the allocator behind the program was not found\n";
    (void)!write(2, said, sizeof said - 1);
    abort();
  }
  __atomic_store_n(&found, true, __ATOMIC_RELEASE);
  return &next;
}

Unchecked void* refused() {
  errno = ENOMEM;
  return nullptr;
}

// Uncounted asks, for operator new, which counts its own.
Unchecked void* take(size_t n) {
  const Allocator* a = behind();
  return a ? a->malloc(n) : earlyPiece(n, 16);
}

Unchecked void* takeAligned(size_t alignment, size_t n) {
  const Allocator* a = behind();
  return a ? a->alignedAlloc(alignment, n) : earlyPiece(n, alignment);
}

Unchecked void* allocate(std::size_t n) { return count(n) ? take(n ? n : 1) : nullptr; }

Unchecked void* allocateAligned(std::size_t n, std::align_val_t al) {
  const std::size_t a = static_cast<std::size_t>(al);
  if (!count(n)) return nullptr;
  return takeAligned(a, (n + a - 1) / a * a);
}

}  // namespace

extern "C" {

Unchecked void* malloc(size_t n) noexcept {
  if (!count(n)) return refused();
  return take(n);
}

Unchecked void* calloc(size_t k, size_t n) noexcept {
  size_t bytes = 0;
  if (__builtin_mul_overflow(k, n, &bytes)) return refused();
  if (!count(bytes)) return refused();
  const Allocator* a = behind();
  // The early block is static, so zero already.
  return a ? a->calloc(k, n) : earlyPiece(bytes, 16);
}

Unchecked void* realloc(void* p, size_t n) noexcept {
  if (!p) return malloc(n);
  // Giving a block back asks for nothing.
  if (n != 0 && !count(n)) return refused();
  if (isEarly(p)) {
    void* q = take(n ? n : 1);
    if (q) __builtin_memcpy(q, p, earlySize(p) < n ? earlySize(p) : n);
    return q;
  }
  return behind()->realloc(p, n);
}

Unchecked void free(void* p) noexcept {
  if (!p || isEarly(p)) return;
  behind()->free(p);
}

Unchecked int posix_memalign(void** out, size_t alignment, size_t n) noexcept {
  if (!count(n)) return ENOMEM;
  const Allocator* a = behind();
  if (a) return a->posixMemalign(out, alignment, n);
  *out = earlyPiece(n, alignment);
  return *out ? 0 : ENOMEM;
}

Unchecked void* aligned_alloc(size_t alignment, size_t n) noexcept {
  if (!count(n)) return refused();
  return takeAligned(alignment, n);
}

Unchecked void* memalign(size_t alignment, size_t n) noexcept {
  if (!count(n)) return refused();
  const Allocator* a = behind();
  return a ? a->memalign(alignment, n) : earlyPiece(n, alignment);
}

Unchecked void* valloc(size_t n) noexcept {
  if (!count(n)) return refused();
  const Allocator* a = behind();
  return a ? a->valloc(n) : earlyPiece(n, 4096);
}

Unchecked void* pvalloc(size_t n) noexcept {
  if (!count(n)) return refused();
  const Allocator* a = behind();
  return a ? a->pvalloc(n) : earlyPiece(n, 4096);
}

}  // extern "C"

AllocationBudget::AllocationBudget(uint64_t bytes) {
  __atomic_store_n(&::asked, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&::largest, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&::exceeded, false, __ATOMIC_SEQ_CST);
  __atomic_store_n(&::budget, bytes, __ATOMIC_SEQ_CST);
  __atomic_store_n(&::armed, true, __ATOMIC_SEQ_CST);
}

AllocationBudget::~AllocationBudget() { __atomic_store_n(&::armed, false, __ATOMIC_SEQ_CST); }

uint64_t AllocationBudget::asked() const { return __atomic_load_n(&::asked, __ATOMIC_SEQ_CST); }
uint64_t AllocationBudget::largest() const { return __atomic_load_n(&::largest, __ATOMIC_SEQ_CST); }
bool AllocationBudget::exceeded() const { return __atomic_load_n(&::exceeded, __ATOMIC_SEQ_CST); }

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
