// Test helper: the work a run does, counted rather than timed. Memory: every ask of the global
// operator new (all its forms) and of the C allocator (malloc, calloc, realloc, posix_memalign,
// aligned_alloc, memalign, valloc, pvalloc) while an AllocationBudget is armed; asks beyond the
// budget fail as memory that ran out does (std::bad_alloc from new, a null pointer or ENOMEM
// from the C functions), so that a run whose allocations grow without end stops. Link
// lumo_work_count into the test: it replaces the global operator new and delete and the C
// allocation functions, which pass each ask on to the allocator behind the program (a
// sanitizer's too). Reading: the read system calls and bytes read of the whole process, from
// the kernel's I/O accounting (process_reads.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/tests/process_reads.h"

// Counts the bytes asked of operator new and the C allocator, from every thread, while it lives (one at a time).
class AllocationBudget {
 public:
  explicit AllocationBudget(uint64_t bytes);
  ~AllocationBudget();
  AllocationBudget(const AllocationBudget&) = delete;
  AllocationBudget& operator=(const AllocationBudget&) = delete;

  // Bytes asked so far, the refused asks among them.
  uint64_t asked() const;
  // The largest single ask.
  uint64_t largest() const;
  // Whether an ask was refused for going beyond the budget.
  bool exceeded() const;
};

// What a run did within a budget of memory.
struct BudgetedRun {
  bool ranOut = false;    // it ended by an ask that was refused (std::bad_alloc)
  bool exceeded = false;  // an ask went beyond the budget
  uint64_t asked = 0;     // bytes asked, the refused asks among them
  uint64_t largest = 0;   // the largest single ask
  // "<asked> bytes asked, the largest ask <largest>"
  std::string said() const;
};

// Runs run while an AllocationBudget of the bytes is armed.
BudgetedRun withinBudget(uint64_t bytes, const std::function<void()>& run);
