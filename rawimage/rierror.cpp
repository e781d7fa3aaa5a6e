/*
 * Builds and reads chains of error records in which each record points at its cause. wrapError
 * moves a cause's chain under a new record in another message, addErrorContext pushes a record
 * onto a chain in place, and getErrorCode walks n links to read a code.
 */
#include "rawimage/rierror.h"

#include <cstdarg>

ErrorMsg* wrapError(ErrorMsg* out, ErrorMsg* cause, const char* where, int code,
                    const char* format, ...) {
  // The chain is taken out of cause before anything can fail, so no record stays reachable from
  // both messages.
  ErrorRecord* taken = cause ? cause->head : nullptr;
  if (cause) cause->head = nullptr;
  va_list args;
  va_start(args, format);
  ErrorRecord* rec = newErrorRecord(where, code, format, args);
  va_end(args);
  if (!rec) {
    // The cause's chain still tells of the failure; with none, the shared
    // out-of-memory record does.
    out->head = taken ? taken : outOfMemoryErrorRecord();
    return out;
  }
  rec->cause = taken;
  out->head = rec;
  return out;
}

ErrorMsg* addErrorContext(ErrorMsg* chain, const char* where, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ErrorRecord* rec = newErrorRecord(where, code, format, args);
  va_end(args);
  if (rec) {
    rec->cause = chain->head;
    chain->head = rec;
  } else if (!chain->head) {
    chain->head = outOfMemoryErrorRecord();
  }
  return chain;
}

int getErrorCode(const ErrorMsg* chain, int n) {
  const ErrorRecord* r = chain ? chain->head : nullptr;
  // Example: with n = 2 and a chain of one record, r becomes null after one step and 0 is
  // returned.
  for (int i = 0; r && i < n; ++i) r = r->cause;
  return r ? r->code : 0;
}
