// Fuzzes the reader of an ACL's attribute bytes (what a folder's default ACL or a file's ACL
// holds where there is no /proc to read them through): any bytes, and what an ACL read from them
// gives a file made in a folder with it as its default, or in place of a file that had it.
#include <cstddef>
#include <cstdint>

#include "base/file_acl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Acl acl = aclFromAttribute(data, size);
  if (!acl) return 0;
  (void)aclModeBits(acl.get());
  const Acl created = aclAsCreated(acl.get(), 0666);
  if (created) (void)aclModeBits(created.get());
  const Acl inPlace = aclInPlaceOf(acl.get(), 0, 0, 65534, 65534);
  if (inPlace) (void)aclModeBits(inPlace.get());
  return 0;
}
