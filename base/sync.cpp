/*
 * Sets numProcessors from GetSystemInfo before main runs, and gives SpinCriticalSection its slow
 * enter path: spinning try-enters, then try-enters that yield with Sleep(0), then a blocking
 * enter.
 */
#include "base/sync.h"

int numProcessors = 1;

void initProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // A reported count of zero is stored as 1.
  numProcessors = info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

namespace {
// Sets the count before main runs.
struct ProcessorCountInit {
  ProcessorCountInit() { initProcessorCount(); }
} processorCountInit;
}  // namespace

void SpinCriticalSection::init() { InitializeCriticalSectionAndSpinCount(&cs, kSpinCount); }

void SpinCriticalSection::enterAfterFirstTry() {
  // Starts at 1 because enter() already made the first try, so this phase makes kTries tries in
  // all.
  for (int i = 1; i < kTries; ++i)
    if (TryEnterCriticalSection(&cs)) return;
  for (int i = 0; i < kTries; ++i) {
    if (TryEnterCriticalSection(&cs)) return;
    Sleep(0);
  }
  EnterCriticalSection(&cs);
}

void SpinCriticalSection::free() { DeleteCriticalSection(&cs); }
