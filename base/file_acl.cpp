#include "base/file_acl.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <acl/libacl.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "base/file_way.h"

namespace {

// What a file system that keeps no ACLs answers, and what reading one without an ACL answers.
bool keepsNone(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS || err == ENODATA; }

// An attribute read whole into *bytes through `get`, which reads it as getxattr does (into a
// buffer of a size, or its size alone for a size of 0): its size asked, a buffer of that size
// made and the attribute read into it, all over again where it grew in between (ERANGE), so
// that an ACL of however many entries is read. False with errno.
template <typename Get>
bool readWhole(Get get, std::vector<unsigned char>* bytes) {
  for (int tries = 0; tries < 16; ++tries) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return false;
    bytes->resize(size_t(size));
    if (size == 0) return true;
    const ssize_t n = get(bytes->data(), bytes->size());
    if (n >= 0) {
      bytes->resize(size_t(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return errno = ERANGE, false;
}

// The attribute that holds an ACL of the type.
const char* attributeOf(acl_type_t type) {
  return type == ACL_TYPE_ACCESS ? "system.posix_acl_access" : "system.posix_acl_default";
}

// The ACL an attribute holds, read whole through `get` (readWhole), where libacl's reads of an ACL
// ask its size again at most once and fail where it grew again.
template <typename Get>
AclFound readAttributeAcl(Get get, Acl* acl) {
  std::vector<unsigned char> bytes;
  if (!readWhole(get, &bytes)) return keepsNone(errno) ? AclFound::kNone : AclFound::kUnreadable;
  if (bytes.empty()) return AclFound::kNone;
  *acl = aclFromAttribute(bytes.data(), bytes.size());
  return *acl ? AclFound::kAcl : AclFound::kUnreadable;
}

// The ACL of an object open for reading or writing (never O_PATH).
AclFound readOpen(int fd, acl_type_t type, Acl* acl) {
  return readAttributeAcl([fd, type](void* value, size_t size) { return fgetxattr(fd, attributeOf(type), value, size); },
                          acl);
}

// getxattrat(2), which reads an attribute through an O_PATH descriptor on kernels that allow it,
// by its number where the C library's headers do not name it yet (one number on every
// architecture).
#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif

// The access ACL of a file held O_PATH, read through the descriptor itself: kUnreadable with
// errno ENOSYS or EBADF where the kernel reads no attribute so.
AclFound readPathDescriptor(int fd, Acl* acl) {
  auto get = [fd](void* value, size_t size) {
    struct {
      uint64_t value;
      uint32_t size;
      uint32_t flags;
    } args = {reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
    return static_cast<ssize_t>(
        syscall(SYS_getxattrat, fd, "", AT_EMPTY_PATH, "system.posix_acl_access", &args, sizeof args));
  };
  std::vector<unsigned char> bytes;
  if (!readWhole(get, &bytes)) return keepsNone(errno) ? AclFound::kNone : AclFound::kUnreadable;
  *acl = aclFromAttribute(bytes.data(), bytes.size());
  return *acl ? AclFound::kAcl : AclFound::kUnreadable;
}

bool sameFileAt(int a, int b) {
  struct stat sa, sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sameFile(sa, sb);
}

}  // namespace

Acl& Acl::operator=(Acl&& other) noexcept {
  if (this != &other) {
    reset(other.acl_);
    other.acl_ = nullptr;
  }
  return *this;
}

void Acl::reset(acl_t acl) {
  if (acl_) acl_free(acl_);
  acl_ = acl;
}

namespace {

// The ACL of an object held O_PATH where there is no /proc to read it through: the object opened
// again, a folder through its descriptor ("."), a file by its name in its folder where they are
// given (checked to be the same file), else through the descriptor itself where the kernel reads
// attributes so (errno ENOENT where it does not).
AclFound readWithoutProc(int fd, acl_type_t type, Acl* acl, int folder, const char* leaf) {
  struct stat st;
  if (fstat(fd, &st) != 0) return AclFound::kUnreadable;
  int again = -1;
  if (S_ISDIR(st.st_mode)) {
    again = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else if (folder >= 0 && leaf) {
    for (int how : {O_RDONLY, O_WRONLY}) {
      again = openat(folder, leaf, how | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (again >= 0 || errno != EACCES) break;
    }
    if (again >= 0 && !sameFileAt(again, fd)) {
      ::close(again);
      return errno = ESTALE, AclFound::kUnreadable;
    }
  } else if (type == ACL_TYPE_ACCESS) {
    const AclFound found = readPathDescriptor(fd, acl);
    if (found == AclFound::kUnreadable && (errno == ENOSYS || errno == EBADF)) errno = ENOENT;
    return found;
  } else {
    return errno = ENOENT, AclFound::kUnreadable;
  }
  if (again < 0) return AclFound::kUnreadable;
  const AclFound found = readOpen(again, type, acl);
  const int err = errno;
  ::close(again);
  errno = err;
  return found;
}

}  // namespace

AclFound readAcl(int fd, acl_type_t type, Acl* acl, int folder, const char* leaf) {
  acl->reset();
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return AclFound::kUnreadable;
  AclFound found;
  if (!(flags & O_PATH)) {
    found = readOpen(fd, type, acl);
  } else {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    found = readAttributeAcl(
        [&proc, type](void* value, size_t size) { return getxattr(proc.c_str(), attributeOf(type), value, size); }, acl);
    if (found == AclFound::kUnreadable && (errno == ENOENT || errno == ENOTDIR))
      found = readWithoutProc(fd, type, acl, folder, leaf);
  }
  if (found != AclFound::kAcl) {
    acl->reset();
    return found;
  }
  // An access ACL of the mode's entries alone, or an empty default, is none.
  if (type == ACL_TYPE_ACCESS ? acl_equiv_mode(acl->get(), nullptr) == 0 : acl_entries(acl->get()) <= 0) {
    acl->reset();
    return AclFound::kNone;
  }
  return AclFound::kAcl;
}

namespace {

unsigned permsOf(acl_entry_t entry) {
  acl_permset_t p;
  if (acl_get_permset(entry, &p) != 0) return 0;
  return (acl_get_perm(p, ACL_READ) == 1 ? 4u : 0u) | (acl_get_perm(p, ACL_WRITE) == 1 ? 2u : 0u) |
         (acl_get_perm(p, ACL_EXECUTE) == 1 ? 1u : 0u);
}

bool setPerms(acl_entry_t entry, unsigned bits) {
  acl_permset_t p;
  if (acl_get_permset(entry, &p) != 0 || acl_clear_perms(p) != 0) return false;
  if ((bits & 4) && acl_add_perm(p, ACL_READ) != 0) return false;
  if ((bits & 2) && acl_add_perm(p, ACL_WRITE) != 0) return false;
  if ((bits & 1) && acl_add_perm(p, ACL_EXECUTE) != 0) return false;
  return acl_set_permset(entry, p) == 0;
}

// The user or group a named entry names, or -1 for an entry that names none.
id_t qualifierOf(acl_entry_t entry) {
  void* q = acl_get_qualifier(entry);
  if (!q) return id_t(-1);
  const id_t id = *static_cast<const id_t*>(q);
  acl_free(q);
  return id;
}

// The bits of the owner's, owning group's, mask's and others' entries.
struct BaseEntries {
  unsigned owner = 0, group = 0, mask = 0, others = 0;
  bool hasMask = false;
};

BaseEntries baseEntries(acl_t acl) {
  BaseEntries b;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) continue;
    if (tag == ACL_USER_OBJ) b.owner = permsOf(entry);
    if (tag == ACL_GROUP_OBJ) b.group = permsOf(entry);
    if (tag == ACL_OTHER) b.others = permsOf(entry);
    if (tag == ACL_MASK) b.mask = permsOf(entry), b.hasMask = true;
  }
  return b;
}

// A copy of the ACL with its owner's, owning group's (and where asked, its mask's) and others'
// entries given new bits by `bitsOf` (given the tag and the bits it has).
template <typename F>
Acl withBaseEntries(acl_t from, F bitsOf) {
  Acl acl(acl_dup(from));
  if (!acl) return acl;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl.get(), which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) return errno = EINVAL, Acl();
    const unsigned has = permsOf(entry);
    const unsigned bits = bitsOf(tag, has);
    if (bits != has && !setPerms(entry, bits)) return errno = EINVAL, Acl();
  }
  return acl;
}

}  // namespace

Acl aclFromAttribute(const void* data, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  auto number = [&](size_t at, int width) {
    uint32_t n = 0;
    for (int i = width - 1; i >= 0; --i) n = (n << 8) | bytes[at + size_t(i)];
    return n;
  };
  if (size < 4 || (size - 4) % 8 != 0 || number(0, 4) != 2) return errno = EINVAL, Acl();
  std::string text;
  for (size_t at = 4; at < size; at += 8) {
    const uint32_t tag = number(at, 2), perm = number(at + 2, 2), id = number(at + 4, 4);
    std::string entry;
    switch (tag) {
      case 0x01: entry = "u::"; break;
      case 0x02: entry = "u:" + std::to_string(id) + ":"; break;
      case 0x04: entry = "g::"; break;
      case 0x08: entry = "g:" + std::to_string(id) + ":"; break;
      case 0x10: entry = "m::"; break;
      case 0x20: entry = "o::"; break;
      default: return errno = EINVAL, Acl();
    }
    entry += (perm & 4) ? 'r' : '-';
    entry += (perm & 2) ? 'w' : '-';
    entry += (perm & 1) ? 'x' : '-';
    text += (text.empty() ? "" : ",") + entry;
  }
  return Acl(acl_from_text(text.c_str()));
}

mode_t aclModeBits(acl_t acl) {
  const BaseEntries b = baseEntries(acl);
  return mode_t((b.owner << 6) | ((b.hasMask ? b.mask : b.group) << 3) | b.others);
}

Acl aclInPlaceOf(acl_t old, uid_t owner, gid_t group, uid_t uid, gid_t gid) {
  const BaseEntries b = baseEntries(old);
  const unsigned bits = boundedBits((b.owner << 6) | (b.group << 3) | b.others, owner, group, uid, gid);
  return withBaseEntries(old, [&](acl_tag_t tag, unsigned has) {
    switch (tag) {
      case ACL_USER_OBJ: return (bits >> 6) & 7;
      case ACL_GROUP_OBJ: return (bits >> 3) & 7;
      case ACL_OTHER: return bits & 7;
      default: return has;
    }
  });
}

Acl aclKeepingAccess(acl_t acl, acl_t old, uid_t owner, gid_t group, uid_t uid, gid_t gid) {
  const BaseEntries was = baseEntries(old), now = baseEntries(acl);
  // What the mask let through: the old one's (aclInPlaceOf keeps it), all where there is none.
  const unsigned limit = now.hasMask ? now.mask : 7u;
  const unsigned groupHad = was.group & (was.hasMask ? was.mask : 7u);
  const bool keepOwner = owner != uid_t(-1) && owner != uid && owner != 0 && (was.owner & ~now.others) != 0;
  const bool keepGroup = group != gid_t(-1) && group != gid && (groupHad & ~now.others) != 0;
  Acl kept(acl_dup(acl));
  if (!kept || (!keepOwner && !keepGroup)) return kept;
  auto isKept = [&](acl_tag_t tag, id_t id) {
    return (keepOwner && tag == ACL_USER && id == owner) || (keepGroup && tag == ACL_GROUP && id == group);
  };
  // Their named entries where they have them: the owner its owner's bits; the group what it had
  // through the owning group's entry and its own.
  bool ownerFound = false, groupFound = false;
  unsigned needed = 0;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(kept.get(), which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) return errno = EINVAL, Acl();
    if (!isKept(tag, qualifierOf(entry))) continue;
    const unsigned bits = tag == ACL_USER ? was.owner : groupHad | (permsOf(entry) & limit);
    if (!setPerms(entry, bits)) return errno = EINVAL, Acl();
    (tag == ACL_USER ? ownerFound : groupFound) = true;
    needed |= bits;
  }
  // Else new ones.
  for (const auto& named : {std::make_tuple(keepOwner && !ownerFound, ACL_USER, id_t(owner), was.owner),
                            std::make_tuple(keepGroup && !groupFound, ACL_GROUP, id_t(group), groupHad)}) {
    if (!std::get<0>(named)) continue;
    const id_t id = std::get<2>(named);
    if (!kept.createEntry(&entry) || acl_set_tag_type(entry, std::get<1>(named)) != 0 ||
        acl_set_qualifier(entry, &id) != 0 || !setPerms(entry, std::get<3>(named)))
      return errno = EINVAL, Acl();
    needed |= std::get<3>(named);
  }
  if (now.hasMask && (needed & ~now.mask) == 0) return kept;
  // The mask grows for them: every other entry it limits is limited by the old mask itself.
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(kept.get(), which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) return errno = EINVAL, Acl();
    if ((tag != ACL_USER && tag != ACL_GROUP && tag != ACL_GROUP_OBJ) || isKept(tag, qualifierOf(entry))) continue;
    if (!setPerms(entry, permsOf(entry) & limit)) return errno = EINVAL, Acl();
  }
  if (!kept.calcMask()) return Acl();
  return kept;
}

unsigned boundedBits(unsigned mode, uid_t owner, gid_t group, uid_t uid, gid_t gid) {
  const unsigned u = (mode >> 6) & 7, g = (mode >> 3) & 7, o = mode & 7;
  unsigned cap = 7;
  if (owner != uid_t(-1) && owner != uid) cap &= u;
  unsigned groupBits = g & cap, otherBits = o & cap;
  if (group != gid_t(-1) && group != gid) groupBits = otherBits = g & o & cap;
  return (u << 6) | (groupBits << 3) | otherBits;
}
