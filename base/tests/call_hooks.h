// Test helper: a test program linked with call_hooks.cpp has its own flock(), open(), openat(),
// fopen(), stat(), lstat(), rename(), renameat(), renameat2(), getrandom(), getxattr() and
// fgetxattr(), which pass through to the system unless
// a test sets a hook, so that a test can act at exactly the moment a file is looked at, opened,
// renamed or locked (between a check of a name and what is done with it, say), or lock as a file
// system that emulates flock would, or draw the numbers it chooses, or give an attribute bytes
// that the kernel would never store.
#pragma once

#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <string>

// Called instead of the kernel's flock while set.
extern std::function<int(int fd, int op)> flockHook;
// Called before each open (also the one of an fopen, and an openat, whose name is the one given
// in its folder), with its name, while set; not for an O_PATH open, which only looks a name up.
extern std::function<void(const char* path)> beforeOpen;
// Called after each open (also the one of an fopen), with its result and errno, while set.
extern std::function<void(const char* path, int result, int err)> afterOpen;
// Called before each rename and renameat2 of a name (relative to the current folder, or with
// a folder's descriptor), with the two names, while set.
extern std::function<void(const char* from, const char* to)> beforeRename;
// Called after each stat (follows true) and lstat (false) of a name, with its result and
// errno, while set.
extern std::function<void(const char* path, bool follows, int result, int err)> afterStat;
// Called instead of the kernel's getrandom while set.
extern std::function<ssize_t(void* buf, size_t size, unsigned flags)> getrandomHook;
// Asked at each getxattr and fgetxattr, with the attribute's name, while set: where it answers
// true, the attribute holds the bytes it gave, whatever file is read, and the read is answered
// as the kernel answers it (the size alone for a size of 0, ERANGE for a buffer too small).
extern std::function<bool(const char* name, std::string* bytes)> attributeBytes;
// Called, while set, once attributeBytes has answered a read of an attribute's size alone (a size
// of 0), with the attribute's name: as another process that changes the attribute between a read
// of its size and the read of its bytes would, it may change what attributeBytes gives next.
extern std::function<void(const char* name)> afterAttributeSize;
// Sets attributeBytes so that the access ACL of the file that stands at `path` now (that file, by
// whatever name or descriptor it is read) holds bytes that are no ACL (version 3, which no reader
// takes): an ACL that cannot be read (EINVAL). Other files' attributes are the kernel's.
void accessAclUnreadable(const std::string& path);

// Sets getrandomHook to draw these 64-bit numbers in turn (then the last one again), one a call
// of 8 bytes; the kernel's for other sizes.
void drawNumbers(std::initializer_list<unsigned long long> numbers);

// The kernel's own flock.
int kernelFlock(int fd, int op);
// flock as a file system that emulates it by byte-range locks does (NFS): a lock of the open
// file as a whole, an exclusive one only on a file open for writing (EBADF otherwise).
int byteRangeFlock(int fd, int op);
// The name an open descriptor was opened by (for a hook to tell which file it is called on).
std::string nameOf(int fd);
// The last part of the name an open is made by, as a hook is given it: a file is opened by its
// name in its folder, or, where it stands there already, again through the descriptor of the
// entry a walk judged ("/proc/self/fd/N"), whose file's last part this is.
std::string openedLeaf(const char* path);
