// Fuzzes the reader of an ACL's attribute bytes (what a folder's default ACL or a file's ACL
// holds where there is no /proc to read them through): any bytes, and what an ACL read from them
// gives a file in place of a file that had it, that file's owner and group keeping their access.
#include <cstddef>
#include <cstdint>

#include "base/file_acl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Acl acl = aclFromAttribute(data, size);
  if (!acl) return 0;
  (void)aclModeBits(acl.get());
  const OldIds was{1000, 1000};
  const NewIds now{65534, 65534};
  const Acl inPlace = aclInPlaceOf(acl.get(), was, now);
  if (!inPlace) return 0;
  (void)aclModeBits(inPlace.get());
  const Acl kept = aclKeepingAccess(inPlace.get(), acl.get(), was, now);
  if (kept) (void)aclModeBits(kept.get());
  return 0;
}
