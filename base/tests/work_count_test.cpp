#include "base/tests/work_count.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

// Called through volatile pointers, so that the compiler cannot drop an ask whose block is
// only given back.
void* (*volatile mallocOf)(size_t) = malloc;
void* (*volatile callocOf)(size_t, size_t) = calloc;
void* (*volatile reallocOf)(void*, size_t) = realloc;
int (*volatile posixMemalignOf)(void**, size_t, size_t) = posix_memalign;
void* (*volatile alignedAllocOf)(size_t, size_t) = aligned_alloc;
void* (*volatile memalignOf)(size_t, size_t) = memalign;
void* (*volatile vallocOf)(size_t) = valloc;
void* (*volatile pvallocOf)(size_t) = pvalloc;
void (*volatile freeOf)(void*) = free;

}  // namespace

// Every function of the C allocator counts its ask, and one beyond the budget fails as memory
// that ran out does (a null block and ENOMEM) while nothing else is refused.
TEST(WorkCount, EveryAllocatorCountsAndRefusesBeyondTheBudget) {
  struct Way {
    const char* name;
    void* (*ask)(size_t);
  };
  static void* grown = nullptr;
  const Way ways[] = {
      {"malloc", [](size_t n) { return mallocOf(n); }},
      {"calloc", [](size_t n) { return callocOf(n / 8, 8); }},
      {"realloc", [](size_t n) {
         void* p = reallocOf(grown, n);
         if (p) grown = nullptr;  // given back or moved into p
         return p;
       }},
      {"realloc of nothing", [](size_t n) { return reallocOf(nullptr, n); }},
      {"posix_memalign", [](size_t n) {
         void* p = &grown;
         errno = posixMemalignOf(&p, 64, n);
         return errno == 0 ? p : nullptr;
       }},
      {"aligned_alloc", [](size_t n) { return alignedAllocOf(64, n); }},
      {"memalign", [](size_t n) { return memalignOf(64, n); }},
      {"valloc", [](size_t n) { return vallocOf(n); }},
      {"pvalloc", [](size_t n) { return pvallocOf(n); }},
  };
  // A refused realloc leaves the block it was given as it was, to be given back here.
  const size_t small = 4096, large = size_t(100) << 20;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    grown = mallocOf(16);
    ASSERT_NE(grown, nullptr);
    void* p = nullptr;
    const BudgetedRun within = withinBudget(1 << 20, [&] { p = way.ask(small); });
    EXPECT_NE(p, nullptr);
    EXPECT_FALSE(within.exceeded) << within.said();
    EXPECT_EQ(within.asked, small) << within.said();
    freeOf(p);

    p = nullptr;
    int error = 0;
    const BudgetedRun beyond = withinBudget(1 << 20, [&] {
      errno = 0;
      p = way.ask(large);
      error = errno;
    });
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(error, ENOMEM);
    EXPECT_TRUE(beyond.exceeded) << beyond.said();
    EXPECT_EQ(beyond.largest, large) << beyond.said();
    freeOf(p);
    freeOf(grown);
  }
}
