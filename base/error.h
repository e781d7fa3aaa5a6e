// Error chains: an ErrorMsg is a handle of one pointer to the head ErrorRecord of a chain,
// null for success, returned by value. The head is the outermost report; following cause
// leads to the first failure. Whoever holds a non-empty handle drops it with
// releaseErrorPtr.
#pragma once

#include <cstdarg>

struct ErrorRecord {
  const char* where;  // reporting function, a static string not owned; may be null
  char text[512];     // the message, at most 511 characters, always terminated
  int code;
  ErrorRecord* cause;  // owned
  int refCount;        // 1 at creation
};

struct ErrorMsg {
  ErrorRecord* head = nullptr;
  bool failed() const { return head != nullptr; }
};
static_assert(sizeof(ErrorMsg) == sizeof(void*), "an ErrorMsg is one pointer, passed by value");

#if defined(__GNUC__)
#define LUMO_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define LUMO_PRINTF(fmt, args)
#endif

// Creates a record (count 1, no cause) and stores it in *out, overwriting what the handle
// held without releasing it; returns out. When no record can be allocated, *out receives
// a shared static record "Out of memory while reporting an error" instead, so that a
// failure never reads as success.
ErrorMsg* formatError(ErrorMsg* out, const char* where, int code, const char* format, ...)
    LUMO_PRINTF(4, 5);
// The shared record formatError hands out when it cannot allocate one ("Out of memory
// while reporting an error"); never freed. Operations that build on records use it the
// same way, so that a failure never leaves an empty chain.
ErrorRecord* outOfMemoryErrorRecord();
// The allocating step of formatError: a new record (count 1, no cause) or null when it
// cannot be allocated.
ErrorRecord* newErrorRecord(const char* where, int code, const char* format, va_list args);
// Releases the cause first, then lowers the count and deletes the record at 0.
void releaseError(ErrorRecord* record);
// releaseError on the head, if any, then empties the handle.
void releaseErrorPtr(ErrorMsg* handle);
// Frees a record's memory (never the shared out-of-memory record).
void deleteErrorMsg(ErrorRecord* record);
// The chain as text: "No error" when empty, else one line per record, "[where] " before the
// text when where is set. At most size - 1 characters, terminated when size > 0.
void errorChainText(const ErrorMsg* chain, char* buf, int size);
// Formats at most 511 characters and sends them to the debugger output.
void debugPrint(const char* format, ...) LUMO_PRINTF(1, 2);
