// Error-chain operations of the raw image library, on the records of base/error.h.
#pragma once

#include "base/error.h"

// Takes the chain out of *cause (which becomes empty), makes a record (where, code,
// formatted text of at most 511 characters) whose cause is that chain, and stores
// it in *out, overwriting what *out held. When no record can be allocated, *out
// receives the taken chain unchanged, or the shared out-of-memory record when that
// chain is empty.
ErrorMsg* wrapError(ErrorMsg* out, ErrorMsg* cause, const char* where, int code,
                    const char* format, ...) LUMO_PRINTF(5, 6);

// Puts a new record (where, code, text) in front of the chain, in place: the old
// head becomes its cause. Used to gather several failures of one operation. When no
// record can be allocated an empty chain gets the shared out-of-memory record.
ErrorMsg* addErrorContext(ErrorMsg* chain, const char* where, int code, const char* format, ...)
    LUMO_PRINTF(4, 5);

// Code of the n-th record from the head (0 = head); 0 when the chain is shorter.
int getErrorCode(const ErrorMsg* chain, int n);
