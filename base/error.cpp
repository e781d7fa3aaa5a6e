#include "base/error.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/win32/win32.h"

namespace lumo_testing {
// Set by tests to make record allocation fail.
bool failErrorAllocations = false;
}  // namespace lumo_testing

namespace {

// Handed out when a record cannot be allocated, so that the failure still reads as one.
// It is shared and never freed.
ErrorRecord outOfMemoryRecord = {"formatError", "Out of memory while reporting an error", -1,
                                 nullptr, 1};

// Appends src to buf[0..size) at *pos, never past the last byte, always terminated.
void append(char* buf, int size, int* pos, const char* src) {
  int room = size - 1 - *pos;
  if (room <= 0) return;
  int n = static_cast<int>(std::strlen(src));
  if (n > room) n = room;
  std::memcpy(buf + *pos, src, static_cast<size_t>(n));
  *pos += n;
  buf[*pos] = 0;
}

}  // namespace

ErrorRecord* outOfMemoryErrorRecord() { return &outOfMemoryRecord; }

ErrorRecord* newErrorRecord(const char* where, int code, const char* format, va_list args) {
  if (lumo_testing::failErrorAllocations) return nullptr;
  ErrorRecord* r = new (std::nothrow) ErrorRecord;
  if (!r) return nullptr;
  r->where = where;
  r->code = code;
  r->cause = nullptr;
  r->refCount = 1;
  r->text[0] = 0;
  if (format) std::vsnprintf(r->text, sizeof(r->text), format, args);
  return r;
}

ErrorMsg* formatError(ErrorMsg* out, const char* where, int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ErrorRecord* r = newErrorRecord(where, code, format, args);
  va_end(args);
  // A non-empty handle is overwritten, not released: callers hand in empty handles, and
  // that is how the operation has always behaved.
  out->head = r ? r : outOfMemoryErrorRecord();
  return out;
}

void deleteErrorMsg(ErrorRecord* record) {
  if (record != &outOfMemoryRecord) delete record;
}

void releaseError(ErrorRecord* record) {
  if (!record || record == &outOfMemoryRecord) return;
  if (record->cause) {
    releaseError(record->cause);
    record->cause = nullptr;
  }
  if (--record->refCount <= 0) deleteErrorMsg(record);
}

void releaseErrorPtr(ErrorMsg* handle) {
  if (!handle) return;
  releaseError(handle->head);
  handle->head = nullptr;
}

void errorChainText(const ErrorMsg* chain, char* buf, int size) {
  if (!buf || size <= 0) return;
  buf[0] = 0;
  int pos = 0;
  const ErrorRecord* r = chain ? chain->head : nullptr;
  if (!r) {
    append(buf, size, &pos, "No error");
    return;
  }
  for (; r; r = r->cause) {
    if (r->where) {
      append(buf, size, &pos, "[");
      append(buf, size, &pos, r->where);
      append(buf, size, &pos, "] ");
    }
    append(buf, size, &pos, r->text);
    if (r->cause) append(buf, size, &pos, "\n");
  }
}

void debugPrint(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  OutputDebugStringA(text);
}
