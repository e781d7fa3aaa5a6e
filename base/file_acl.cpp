#include "base/file_acl.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <acl/libacl.h>

#include <cerrno>
#include <cstdint>
#include <string>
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

// The user or group a named entry names, or -1 for an entry that names none.
id_t qualifierOf(acl_entry_t entry) {
  void* q = acl_get_qualifier(entry);
  if (!q) return id_t(-1);
  const id_t id = *static_cast<const id_t*>(q);
  acl_free(q);
  return id;
}

}  // namespace

bool forEachAclEntry(acl_t acl, const std::function<bool(const AclEntry&)>& each) {
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    AclEntry e;
    if (acl_get_tag_type(entry, &e.tag) != 0) return errno = EINVAL, false;
    e.id = e.tag == ACL_USER || e.tag == ACL_GROUP ? qualifierOf(entry) : id_t(-1);
    e.bits = permsOf(entry);
    e.entry = entry;
    if (!each(e)) return false;
  }
  return true;
}

bool setAclEntryBits(acl_entry_t entry, unsigned bits) {
  acl_permset_t p;
  if (acl_get_permset(entry, &p) != 0 || acl_clear_perms(p) != 0) return false;
  if ((bits & 4) && acl_add_perm(p, ACL_READ) != 0) return false;
  if ((bits & 2) && acl_add_perm(p, ACL_WRITE) != 0) return false;
  if ((bits & 1) && acl_add_perm(p, ACL_EXECUTE) != 0) return false;
  return acl_set_permset(entry, p) == 0;
}

namespace {

// The bits of the owner's, owning group's, mask's and others' entries.
struct BaseEntries {
  unsigned owner = 0, group = 0, mask = 0, others = 0;
  bool hasMask = false;
  // What the owning group's entry lets through the mask.
  unsigned groupReach() const { return group & (hasMask ? mask : 7u); }
};

BaseEntries baseEntries(acl_t acl) {
  BaseEntries b;
  forEachAclEntry(acl, [&](const AclEntry& e) {
    if (e.tag == ACL_USER_OBJ) b.owner = e.bits;
    if (e.tag == ACL_GROUP_OBJ) b.group = e.bits;
    if (e.tag == ACL_OTHER) b.others = e.bits;
    if (e.tag == ACL_MASK) b.mask = e.bits, b.hasMask = true;
    return true;
  });
  return b;
}

// Is the tag that of an entry the mask limits: a named user's, the owning group's, a named group's?
bool maskLimits(acl_tag_t tag) { return tag == ACL_USER || tag == ACL_GROUP_OBJ || tag == ACL_GROUP; }

bool ownerChanges(OldIds was, NewIds now) { return was.owner != uid_t(-1) && was.owner != now.owner; }
bool groupChanges(OldIds was, NewIds now) { return was.group != gid_t(-1) && was.group != now.group; }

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

Acl aclInPlaceOf(acl_t old, OldIds was, NewIds now) {
  const BaseEntries b = baseEntries(old);
  const unsigned bits = boundedBits((b.owner << 6) | (b.groupReach() << 3) | b.others, was, now);
  Acl acl(acl_dup(old));
  if (!acl) return acl;
  const bool done = forEachAclEntry(acl.get(), [&](const AclEntry& e) {
    unsigned give = e.bits;
    if (e.tag == ACL_USER_OBJ) give = (bits >> 6) & 7;
    if (e.tag == ACL_GROUP_OBJ) give = (bits >> 3) & 7;
    if (e.tag == ACL_OTHER) give = bits & 7;
    return give == e.bits || setAclEntryBits(e.entry, give);
  });
  return done ? std::move(acl) : (errno = EINVAL, Acl());
}

Acl aclKeepingAccess(acl_t bounded, acl_t old, OldIds was, NewIds now) {
  const BaseEntries had = baseEntries(old), mine = baseEntries(bounded);
  // What the mask lets through: the old one's (aclInPlaceOf keeps it), all where there is none.
  const unsigned limit = mine.hasMask ? mine.mask : 7u;
  // Others: what that file gave them, no more than its owner had where the owner is another (who
  // may be among them).
  const unsigned others = had.others & (ownerChanges(was, now) ? had.owner : 7u);
  // The old group, where it is another: what it had through the owning group's entry and, where
  // it has one, its named entry; an entry of its own wherever others get other bits.
  bool groupEntry = false;
  unsigned groupBits = had.groupReach();
  forEachAclEntry(bounded, [&](const AclEntry& e) {
    if (e.tag == ACL_GROUP && e.id == id_t(was.group)) groupEntry = true, groupBits |= e.bits & limit;
    return true;
  });
  const bool keepGroup = groupChanges(was, now) && (groupEntry || groupBits != others);
  // The old owner, where it is another (root aside): its owner's bits through an entry of its own
  // wherever it would otherwise get other bits, by others' entry or by that of a group it may be in
  // (the old group's among them), or wherever it has a named entry already.
  bool ownerKept = ownerChanges(was, now) && was.owner != 0;
  if (ownerKept) {
    bool same = others == had.owner && (!keepGroup || groupBits == had.owner);
    forEachAclEntry(bounded, [&](const AclEntry& e) {
      const bool kept = keepGroup && e.tag == ACL_GROUP && e.id == id_t(was.group);
      if (e.tag == ACL_USER && e.id == id_t(was.owner)) same = false;
      if ((e.tag == ACL_GROUP_OBJ || e.tag == ACL_GROUP) && !kept && (e.bits & limit) != had.owner) same = false;
      return same;
    });
    ownerKept = !same;
  }
  auto isKept = [&](const AclEntry& e) {
    return (ownerKept && e.tag == ACL_USER && e.id == id_t(was.owner)) ||
           (keepGroup && e.tag == ACL_GROUP && e.id == id_t(was.group));
  };
  Acl kept(acl_dup(bounded));
  if (!kept) return kept;
  // Their named entries, where they have them, and others' entry.
  bool ownerFound = false, groupFound = false;
  if (!forEachAclEntry(kept.get(), [&](const AclEntry& e) {
        unsigned give = e.bits;
        if (e.tag == ACL_OTHER) give = others;
        if (isKept(e)) {
          give = e.tag == ACL_USER ? had.owner : groupBits;
          (e.tag == ACL_USER ? ownerFound : groupFound) = true;
        }
        return give == e.bits || setAclEntryBits(e.entry, give);
      }))
    return errno = EINVAL, Acl();
  // Else new ones.
  struct Named {
    bool wanted;
    acl_tag_t tag;
    id_t id;
    unsigned bits;
  };
  for (const Named& named : {Named{ownerKept && !ownerFound, ACL_USER, id_t(was.owner), had.owner},
                             Named{keepGroup && !groupFound, ACL_GROUP, id_t(was.group), groupBits}}) {
    acl_entry_t entry;
    if (named.wanted && (!kept.createEntry(&entry) || acl_set_tag_type(entry, named.tag) != 0 ||
                         acl_set_qualifier(entry, &named.id) != 0 || !setAclEntryBits(entry, named.bits)))
      return errno = EINVAL, Acl();
  }
  const unsigned needed = (ownerKept ? had.owner : 0u) | (keepGroup ? groupBits : 0u);
  if ((mine.hasMask && (needed & ~mine.mask) == 0) || (!mine.hasMask && !ownerKept && !keepGroup)) return kept;
  // The mask grows for them: every other entry it limits is limited by the old mask itself.
  if (!forEachAclEntry(kept.get(), [&](const AclEntry& e) {
        return !maskLimits(e.tag) || isKept(e) || (e.bits & ~limit) == 0 || setAclEntryBits(e.entry, e.bits & limit);
      }))
    return errno = EINVAL, Acl();
  if (!kept.calcMask()) return Acl();
  return kept;
}

unsigned boundedBits(unsigned mode, OldIds was, NewIds now) {
  const unsigned u = (mode >> 6) & 7, g = (mode >> 3) & 7, o = mode & 7;
  const unsigned cap = ownerChanges(was, now) ? u : 7u;
  unsigned groupBits = g & cap, otherBits = o & cap;
  if (groupChanges(was, now)) groupBits = otherBits = g & o & cap;
  return (u << 6) | (groupBits << 3) | otherBits;
}
