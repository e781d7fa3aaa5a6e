// Access control lists of files and folders, read and given through descriptors (libacl): who
// besides the owner, the owning group and others may use a file, and what a folder's default ACL
// gives the files made in it.
#pragma once

#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/types.h>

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

// The permission bits an ACL gives, as the mode shows them: its owner's, its mask's (its owning
// group's where it has no mask) and others'.
mode_t aclModeBits(acl_t acl);

// The ACL for a file that takes the place of one whose ACL is `old`, where the new file's owner
// or group (uid, gid) may not be that file's (owner, group): its named entries and mask as they
// are; its owner's, owning group's and others' entries giving no one more than that file gave
// them (the bits of boundedBits below). Null with errno where it cannot be made.
Acl aclInPlaceOf(acl_t old, uid_t owner, gid_t group, uid_t uid, gid_t gid);

// The ACL `acl` (aclInPlaceOf's) for a file of owner uid and group gid that takes the place of
// one of owner `owner` and group `group` whose ACL was `old` (its mode's where it had none), with
// what that file gave its owner and its group kept: where the owner is another, that user keeps
// its owner's bits through a named entry of its own (root aside, whom no permission bit binds);
// where the group is another, that group keeps what its entry gave it (as far as the mask let it
// through), through a named entry of its own; each only where the new file's others' entry gives
// them less. The mask lets those entries through; where it has to grow for them, every other
// entry it limits is limited by the old mask first, so that no one else gets more than before.
// Null with errno where it cannot be made.
Acl aclKeepingAccess(acl_t acl, acl_t old, uid_t owner, gid_t group, uid_t uid, gid_t gid);

// The permission bits (of 0777) that a file of owner uid and group gid may have so that it gives
// no one more than a file of that mode, owner and group gives them: its owner gets that file's
// owner's bits; its group and others get no more than that file gives the users they may hold,
// which, where the group differs, may be that file's group as well as its others, and, where the
// owner differs, that file's owner. An owner or group of -1 is taken to be the file's.
unsigned boundedBits(unsigned mode, uid_t owner, gid_t group, uid_t uid, gid_t gid);
