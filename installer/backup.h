// The backup file: the old contents of every file an installation overwrites, each with the
// checksum of the new contents that replaced it, so that an uninstallation restores a file
// only where it still holds what the installation wrote.
//
// Layout (little-endian): the header text and its NUL; records of u16 name length (NUL
// included), the name, u64 size, u32 checksum and the size bytes of old contents; an end
// record of u16 1 and a NUL.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "base/file_way.h"
#include "platform/win32/win32.h"

extern const char kBackupHeader[41];  // "Tessary Software installer backup file.\n"

// The write primitive of a file layer (WriteFile, or the system layer's with its faults).
typedef BOOL (*FileWriteFn)(HANDLE, LPCVOID, DWORD, LPDWORD);
BOOL plainWriteFile(HANDLE file, LPCVOID buf, DWORD n, LPDWORD done);

// Folds data into the accumulator: whole little-endian words, then the 0 to 3 bytes left.
void xorChecksum(uint32_t* accumulator, const void* data, int length);

// The same checksum over data that comes in pieces: result() equals xorChecksum over all the
// pieces together, seeded with their total length.
class XorChecksum {
 public:
  void add(const void* data, size_t length);
  uint32_t result() const;

 private:
  uint32_t acc_ = 0;
  uint64_t total_ = 0;
  uint8_t carry_[4] = {0, 0, 0, 0};  // the start of a word that the next piece completes
  size_t carried_ = 0;
};

// Copies count bytes from one handle to another in chunks; 0, or the system error of the
// read or write that failed. A short read is no error: the caller compares the counters.
int copyStream(HANDLE to, HANDLE from, int64_t count, int64_t* read, int64_t* written, int chunk,
               FileWriteFn writer = plainWriteFile);

// The checksum of a whole file on the host (seeded with its size), opened once to read
// (FileWay::openToRead: a regular file only, never waiting for a FIFO's writer); false when
// unreadable, with *why saying why ("it is a FIFO", "it does not exist").
bool fileChecksum(const std::string& hostPath, uint32_t* sum, int64_t* size, std::string* why = nullptr);
// The same over an open descriptor, read from its start.
bool fileChecksum(int fd, uint32_t* sum, int64_t* size);

// Whether a host path is a regular file that holds a backup of no record: exactly the header
// and the end record. The name is opened once (never through a link, never waiting for a
// FIFO's writer) and what was opened is both checked and read.
bool isEmptyBackup(const std::string& hostPath);
// The same for a file open as a descriptor.
bool isEmptyBackup(int fd);

// Opens, once, what stands at a host path that is about to be replaced, so that its backup
// holds the file that was looked at, whatever is put at the name meanwhile: symbolic links
// followed (a file reached through a link is written through it), a FIFO's writer never
// waited for. *file is a handle for reading a regular file that stands there, *st its status;
// INVALID_HANDLE_VALUE where none does (nothing there, st_mode 0, or something else, st its
// status). False, with errno, when what stands there cannot be opened.
// The name walked by the caller (for writing, since the file is about to be replaced): what the
// way reached is opened.
bool openToBackUp(FileWay* way, HANDLE* file, struct stat* st);
// The same after a walk of the host path for writing (false when the walk is refused).
bool openToBackUp(const std::string& hostPath, HANDLE* file, struct stat* st);

class BackupFile {
 public:
  // Longest name a record holds (the reader's buffer is 512 bytes).
  static const int kMaxName = 511;
  explicit BackupFile(FileWriteFn writer = plainWriteFile) : writer_(writer) {}
  ~BackupFile() { close(); }
  BackupFile(const BackupFile&) = delete;
  BackupFile& operator=(const BackupFile&) = delete;

  // Creates (or empties) the file at a host path and writes the header; a failure sets the
  // failed flag, so that every later addFile is refused.
  void create(const std::string& hostPath);
  // Appends the record of a file about to be overwritten: its name as the installation
  // wrote it, the old contents read from a handle open on it at its start (openToBackUp), which
  // stays open. Empty on success, else the error text.
  std::string addFile(const char* name, HANDLE old, uint32_t checksum);
  // The same for the regular file at a host path, opened once (openToBackUp).
  std::string addFile(const char* name, const std::string& hostPath, uint32_t checksum);
  // In write mode writes the end record. False when that or the close failed.
  bool close();
  bool failed() const { return failed_; }

  // Reading: calls visit(name, size, checksum, handle) for every record, with the handle at
  // the record's data; visit may read the data or not. False when the file is not a backup.
  template <class F>
  static bool read(const std::string& hostPath, F visit);
  // The same over a handle open for reading at the file's start (which stays the caller's).
  template <class F>
  static bool readOpen(HANDLE h, F visit);

 private:
  bool put(const void* data, DWORD n);
  FileWriteFn writer_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  int mode_ = 0;  // 0 none, 1 read, 2 write
  bool failed_ = false;
};

// Reader helpers (backup.cpp).
bool backupReadRecordHead(HANDLE file, std::string* name, uint64_t* size, uint32_t* checksum);
bool backupCheckHeader(HANDLE file);
int64_t backupTell(HANDLE file);
bool backupSeek(HANDLE file, int64_t position);

template <class F>
bool BackupFile::readOpen(HANDLE h, F visit) {
  bool ok = backupCheckHeader(h);
  if (ok) {
    std::string name;
    uint64_t size = 0;
    uint32_t sum = 0;
    while (backupReadRecordHead(h, &name, &size, &sum)) {
      int64_t start = backupTell(h);
      visit(name, size, sum, h);
      if (start < 0 || !backupSeek(h, start + static_cast<int64_t>(size))) break;
    }
  }
  return ok;
}

template <class F>
bool BackupFile::read(const std::string& hostPath, F visit) {
  HANDLE h = CreateFileA(hostPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = readOpen(h, visit);
  CloseHandle(h);
  return ok;
}
