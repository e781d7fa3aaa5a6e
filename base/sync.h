// SpinCriticalSection, the lock the system's other locks build on, and the processor count.
#pragma once

#include "platform/win32/win32.h"

class SpinCriticalSection {
 public:
  static const DWORD kSpinCount = 2000;
  static const int kTries = 1500;

  void init();   // InitializeCriticalSectionAndSpinCount with 2000
  // Up to 1500 try-enters, then up to 1500 each followed by Sleep(0), then a blocking enter.
  // The first try is made here, so that a free section costs its caller no further call.
  void enter() {
    if (!TryEnterCriticalSection(&cs)) enterAfterFirstTry();
  }
  void leave() { LeaveCriticalSection(&cs); }
  void free();

  CRITICAL_SECTION cs;

 private:
  void enterAfterFirstTry();
};

// The machine's processor count, set before main runs.
extern int numProcessors;
void initProcessorCount();
