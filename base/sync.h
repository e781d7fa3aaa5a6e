// SpinCriticalSection, the lock the system's other locks build on, and the processor count.
#pragma once

#include "platform/win32/win32.h"

class SpinCriticalSection {
 public:
  static const DWORD kSpinCount = 2000;
  static const int kTries = 1500;

  void init();   // InitializeCriticalSectionAndSpinCount with 2000
  // Up to 1500 try-enters, then up to 1500 each followed by Sleep(0), then a blocking enter.
  void enter();
  void leave();
  void free();

  CRITICAL_SECTION cs;
};

// The machine's processor count, set before main runs.
extern int numProcessors;
void initProcessorCount();
