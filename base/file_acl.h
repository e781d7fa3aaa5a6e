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

// The access ACL a plain creation asking `asked` (0666 for a file, 0777 for a program) gives a file
// in a folder with the default ACL `folderDefault`: that ACL, its owner's, mask's (owning group's
// without a mask) and others' entries limited to the bits asked, as the kernel makes it (the
// creation mask plays no part). Null with errno where it cannot be made.
Acl aclAsCreated(acl_t folderDefault, mode_t asked);

// The ACL for a file that takes the place of one whose ACL is `old`, where the new file's owner
// or group (uid, gid) may not be that file's (owner, group): its named entries and mask as they
// are; its owner's, owning group's and others' entries giving no one more than that file gave
// them (the bits of boundedBits below). Null with errno where it cannot be made.
Acl aclInPlaceOf(acl_t old, uid_t owner, gid_t group, uid_t uid, gid_t gid);

// The permission bits (of 0777) that a file of owner uid and group gid may have so that it gives
// no one more than a file of that mode, owner and group gives them: its owner gets that file's
// owner's bits; its group and others get no more than that file gives the users they may hold,
// which, where the group differs, may be that file's group as well as its others, and, where the
// owner differs, that file's owner. An owner or group of -1 is taken to be the file's.
unsigned boundedBits(unsigned mode, uid_t owner, gid_t group, uid_t uid, gid_t gid);
