// Access control lists of files and folders, read and given through descriptors (libacl): who
// besides the owner, the owning group and others may use a file, and what a folder's default ACL
// gives the files made in it.
#pragma once

#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>

// An ACL that frees itself.
class Acl {
 public:
  Acl() {}
  explicit Acl(acl_t acl) : acl_(acl) {}
  ~Acl() { reset(); }
  Acl(Acl&& other) noexcept : acl_(other.acl_) { other.acl_ = nullptr; }
  Acl& operator=(Acl&& other) noexcept;
  Acl(const Acl&) = delete;
  Acl& operator=(const Acl&) = delete;
  acl_t get() const { return acl_; }
  explicit operator bool() const { return acl_ != nullptr; }
  void reset(acl_t acl = nullptr);
  // Adds an entry (acl_create_entry) or computes the mask (acl_calc_mask): false with errno where
  // that failed.
  bool createEntry(acl_entry_t* entry) { return acl_create_entry(&acl_, entry) == 0; }
  bool calcMask() { return acl_calc_mask(&acl_) == 0; }

 private:
  acl_t acl_ = nullptr;
};

// What a read of an ACL found.
enum class AclFound {
  kNone,        // the file system keeps no ACLs, or the object has none beyond its mode (no default
                // ACL, for a folder's default)
  kAcl,         // an ACL with entries beyond the mode's (named users or groups, a mask), or a default
  kUnreadable,  // it could not be read (errno says why)
};

// Reads the access ACL of the object open as fd (ACL_TYPE_ACCESS), or the default ACL of the folder
// open as fd (ACL_TYPE_DEFAULT), into *acl where one is found. An O_PATH descriptor has no ACL
// calls of its own: it is read through its name in /proc and, where there is no /proc, through
// the object opened again, a folder through the descriptor itself (its "."), a file by its name
// `leaf` in the folder open as `folder` where they are given (checked to be the same file), else
// through the descriptor where the kernel reads attributes so (getxattrat; errno ENOENT where it
// does not).
AclFound readAcl(int fd, acl_type_t type, Acl* acl, int folder = -1, const char* leaf = nullptr);

// The ACL that an attribute's bytes hold as the kernel keeps them ("system.posix_acl_access" and
// "system.posix_acl_default": a version of 2, then per entry a tag, its permissions and an id, all
// little-endian), built through libacl's own reading of its text form. Null with errno (EINVAL)
// where the bytes are no such ACL.
Acl aclFromAttribute(const void* bytes, size_t size);

// An entry of an ACL as a walk over its entries shows it: its tag (ACL_USER_OBJ, ACL_USER ...),
// the user or group a named entry names (-1 for the others), its permission bits (read 4, write 2,
// execute 1) and libacl's handle of it, through which it may be changed.
struct AclEntry {
  acl_tag_t tag;
  id_t id;
  unsigned bits;
  acl_entry_t entry;
};

// Gives each entry of the ACL in turn to `each`, which answers whether to go on: false where
// `each` stopped the walk, or with errno EINVAL where an entry could not be read.
bool forEachAclEntry(acl_t acl, const std::function<bool(const AclEntry&)>& each);

// Gives an entry of an ACL the permission bits (read 4, write 2, execute 1): false where it failed.
bool setAclEntryBits(acl_entry_t entry, unsigned bits);

// The permission bits an ACL gives, as the mode shows them: its owner's, its mask's (its owning
// group's where it has no mask) and others'.
mode_t aclModeBits(acl_t acl);

// Who the file that is replaced belonged to: its owner and group (-1 for either: the same as the
// new file's).
struct OldIds {
  uid_t owner;
  gid_t group;
};
// Who the file that takes its place belongs to.
struct NewIds {
  uid_t owner;
  gid_t group;
};

// The ACL for a file of `now`'s that takes the place of one of `was`'s whose ACL is `old`, with
// no entries of its own added: its named entries and mask as they are; its owner's, owning
// group's and others' entries giving no one more than that file gave them (the bits of
// boundedBits below, that file's group taken to have what its entry gave it as far as the mask
// let it through). It is the whole of what may be given where the file system keeps no ACLs.
// Null with errno where it cannot be made.
Acl aclInPlaceOf(acl_t old, OldIds was, NewIds now);

// The ACL `bounded` (aclInPlaceOf's) with what the file of `was` whose ACL was `old` (its mode's
// where it had none) gave its owner and its group kept, no more and no less, where they are not
// the new file's: its owner (root aside, whom no permission bit binds) keeps its owner's bits
// through a named entry of its own wherever it would otherwise get other bits (by others' entry,
// or by that of a group it may be in) or had a named entry already; its group keeps what it had
// (what its entry gave it as far as the mask let it through, and its named entry's) through a
// named entry of its own wherever others get other bits or it had one already. Its members are
// then no longer among others, and others get what that file gave them (no more than its owner
// had, where the owner is another). The mask grows for those entries only: where it has to, every
// other entry it limits is limited by the old mask first, so that no one else gets more than
// before. Null with errno where it cannot be made.
Acl aclKeepingAccess(acl_t bounded, acl_t old, OldIds was, NewIds now);

// The permission bits (of 0777) that a file of `now`'s may have so that it gives no one more than
// a file of that mode of `was`'s gives them: its owner gets that file's owner's bits; its group
// and others get no more than that file gives the users they may hold, which, where the group
// differs, may be that file's group as well as its others, and, where the owner differs, that
// file's owner.
unsigned boundedBits(unsigned mode, OldIds was, NewIds now);
