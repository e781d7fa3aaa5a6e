/*
 * Writes and reads backup files and computes the XOR checksum their records carry.
 * BackupFile::create writes the header, each addFile appends one record copied from a handle that
 * openToBackUp opened on the file about to be replaced, and close writes the end record and cuts
 * the file there; a record that fails is rewound so that later bytes overwrite it. The read
 * helpers let the header's templates walk records one head at a time, seeking past data the
 * visitor left unread.
 */
#include "installer/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/file_replace.h"

const char kBackupHeader[41] = "Tessary Software installer backup file.\n";

BOOL plainWriteFile(HANDLE file, LPCVOID buf, DWORD n, LPDWORD done) { return WriteFile(file, buf, n, done, nullptr); }

// Does nothing on a null pointer or a length of 0 or less. Trailing bytes each fold into the low
// byte: 01 02 03 04 05 from a zero seed give 0x04030201 ^ 0x05 = 0x04030204.
void xorChecksum(uint32_t* accumulator, const void* data, int length) {
  if (!accumulator || !data || length <= 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t acc = *accumulator;
  int words = length / 4;
  for (int i = 0; i < words; i++, p += 4)
    acc ^= static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
  for (int i = words * 4; i < length; i++) acc ^= *p++;
  *accumulator = acc;
}

static inline uint32_t littleWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Bytes carried from an earlier piece are completed first, so any split gives the words of one
// call: pieces of 3 and 5 bytes carry 3, the next byte completes that word, and the other 4 make
// one more.
void XorChecksum::add(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  total_ += length;
  while (carried_ > 0 && carried_ < 4 && length > 0) {
    carry_[carried_++] = *p++;
    length--;
  }
  if (carried_ == 4) {
    acc_ ^= littleWord(carry_);
    carried_ = 0;
  }
  const size_t words = length / 4;
  uint32_t acc = acc_;
  for (size_t i = 0; i < words; i++, p += 4) acc ^= littleWord(p);
  acc_ = acc;
  for (size_t i = words * 4; i < length; i++) carry_[carried_++] = *p++;
}

// Folds in the low 32 bits of the total length, and each carried byte into the low byte, as
// xorChecksum does with its trailing bytes.
uint32_t XorChecksum::result() const {
  uint32_t acc = acc_ ^ static_cast<uint32_t>(total_);
  for (size_t i = 0; i < carried_; i++) acc ^= carry_[i];
  return acc;
}

int copyStream(HANDLE to, HANDLE from, int64_t count, int64_t* read, int64_t* written, int chunk,
               FileWriteFn writer) {
  *read = 0;
  *written = 0;
  if (count < 1) return 0;
  // The chunk is 32768 bytes when unset and at most 32 MiB.
  if (chunk <= 0) chunk = 32768;
  if (chunk > 33554432) chunk = 33554432;
  std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
  int64_t remaining = count;
  while (remaining > 0) {
    DWORD want = static_cast<DWORD>(remaining < chunk ? remaining : chunk);
    DWORD got = 0;
    if (!ReadFile(from, buffer.data(), want, &got, nullptr)) return static_cast<int>(GetLastError());
    *read += got;
    DWORD put = 0;
    if (got > 0 && !writer(to, buffer.data(), got, &put)) return static_cast<int>(GetLastError());
    *written += put;
    remaining -= put;
    // A read shorter than asked means the source ended; the loop stops and the counters show the
    // shortfall.
    if (got < want) break;
  }
  return 0;
}

// Reads from offset 0 whatever the descriptor's position, retrying reads cut by a signal; the size
// is the count of bytes actually read.
bool fileChecksum(int fd, uint32_t* sum, int64_t* size) {
  if (lseek(fd, 0, SEEK_SET) != 0) return false;
  XorChecksum checksum;
  uint64_t total = 0;
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    checksum.add(buf, static_cast<size_t>(n));
    total += static_cast<uint64_t>(n);
  }
  *sum = checksum.result();
  if (size) *size = static_cast<int64_t>(total);
  return true;
}

bool fileChecksum(const std::string& hostPath, uint32_t* sum, int64_t* size, std::string* why) {
  const Fd fd(openFileToRead(hostPath, why));
  if (fd.get() < 0) return false;
  const bool ok = fileChecksum(fd.get(), sum, size);
  // A failed open leaves why as openFileToRead set it; only a failed seek or read gets
  // strerror(errno) here.
  if (!ok && why) *why = strerror(errno);
  return ok;
}

bool BackupFile::put(const void* data, DWORD n) {
  DWORD done = 0;
  return writer_(file_, data, n, &done) && done == n;
}

void BackupFile::create(const std::string& hostPath) {
  close();
  // Write mode is set even when the file cannot be created, so close then reports false for the
  // missing handle.
  mode_ = 2;
  file_ = CreateFileA(hostPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A header that cannot be written makes the file useless: refuse every record.
  if (file_ == INVALID_HANDLE_VALUE || !put(kBackupHeader, sizeof kBackupHeader)) failed_ = true;
}

bool openToBackUp(FileWay* way, HANDLE* file, struct stat* st) {
  *file = INVALID_HANDLE_VALUE;
  *st = {};
  // Nothing there: a missing folder on the way, or no last part.
  if (!way->ok() && (way->problem() == kFileFolderMissing || way->problem() == kFileNotAFolder)) return true;
  const bool walked = way->ok();
  // After a successful walk, a name with nothing there is no error: true, no handle, st zeroed.
  if (walked && !way->exists()) return true;
  Fd fd(way->open(O_RDONLY));
  if (fd.get() < 0) {
    if (!walked) return false;  // through a way whose walk failed, the open fails with its errno
    // What is no file (a FIFO, a device) is said by what stands there, never opened.
    const FileProblem p = way->problem();
    if (isNotAFile(p)) {
      *st = way->entry();
      return true;
    }
    // Nothing there (a link that leads nowhere, or round in a loop, too).
    return p == kFileMissing || errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENXIO;
  }
  if (fstat(fd.get(), st) != 0) return false;
  // Something other than a regular file is reported by its status alone, without a handle.
  if (!S_ISREG(st->st_mode)) return true;
  HANDLE h = lumoAdoptFileDescriptor(fd.get(), GENERIC_READ, FILE_SHARE_READ);
  if (h == INVALID_HANDLE_VALUE) return errno = EACCES, false;
  fd.release();  // the handle's now
  *file = h;
  return true;
}

bool openToBackUp(const std::string& hostPath, HANDLE* file, struct stat* st) {
  FileWay way;
  way.walk(hostPath, FileUse::kWrite);
  return openToBackUp(&way, file, st);
}

std::string BackupFile::addFile(const char* name, const std::string& hostPath, uint32_t checksum) {
  HANDLE old = INVALID_HANDLE_VALUE;
  struct stat st;
  // The result is not looked at: with no handle the record below fails with "Error opening file",
  // whether the name was missing or could not be opened.
  openToBackUp(hostPath, &old, &st);
  std::string result = addFile(name, old, checksum);
  if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
  return result;
}

std::string BackupFile::addFile(const char* name, HANDLE old, uint32_t checksum) {
  const std::string origin = "[BackupFile::addFile] ";
  if (mode_ != 2) return origin + "Not in write mode";
  if (failed_) return origin + "There is a previous error";
  // A file that is itself a backup file is not backed up: its first line is the header.
  const DWORD headerLength = static_cast<DWORD>(strlen(kBackupHeader));
  if (old != INVALID_HANDLE_VALUE) {
    char head[sizeof kBackupHeader];
    DWORD got = 0;
    // Only the 40 text bytes are compared, not the NUL the header holds on disk; a match skips the
    // file and counts as success with nothing written.
    const bool same = ReadFile(old, head, headerLength, &got, nullptr) && got == headerLength &&
                      memcmp(head, kBackupHeader, headerLength) == 0;
    if (same) return "";
    // The header read moved the position and copying must start at byte 0; if the seek fails the
    // file is treated as unopened.
    if (!backupSeek(old, 0)) old = INVALID_HANDLE_VALUE;
  }
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  LARGE_INTEGER start;
  // The record's start is kept so that a failure can move back to it.
  SetFilePointerEx(file_, zero, &start, FILE_CURRENT);
  std::string error;
  size_t length = strlen(name);
  if (length > static_cast<size_t>(kMaxName)) {
    error = "File name too long";
  } else {
    // The length counts the NUL and is stored low byte first: "a.txt" gives 6, 0.
    uint8_t head[2] = {static_cast<uint8_t>((length + 1) & 0xFF), static_cast<uint8_t>((length + 1) >> 8)};
    if (!put(head, 2) || !put(name, static_cast<DWORD>(length + 1))) error = "Error writing file name";
  }
  int64_t size = -1;
  if (error.empty()) {
    LARGE_INTEGER s;
    if (old != INVALID_HANDLE_VALUE && GetFileSizeEx(old, &s)) size = s.QuadPart;
    uint8_t b[8];
    // A size of -1 (no handle, or the size unreadable) is stored as eight 0xFF bytes and then
    // fails the record below.
    for (int i = 0; i < 8; i++) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(size) >> (8 * i));
    if (!put(b, 8)) error = "Error writing file size";
  }
  if (error.empty()) {
    uint8_t b[4];
    for (int i = 0; i < 4; i++) b[i] = static_cast<uint8_t>(checksum >> (8 * i));
    if (!put(b, 4)) error = "Error writing check sum";
  }
  if (error.empty() && size != 0) {
    if (old == INVALID_HANDLE_VALUE || size < 0) {
      error = "Error opening file";
    } else {
      int64_t got = 0, wrote = 0;
      // The data goes through writer_ too, so one write primitive serves every byte of the file.
      int rc = copyStream(file_, old, size, &got, &wrote, 32768, writer_);
      char text[200];
      if (rc != 0) {
        snprintf(text, sizeof text, "Error copying stream (%i): %s", rc, fileErrorText(rc).c_str());
        error = text;
      } else if (got != size || wrote != size) {
        snprintf(text, sizeof text, "Copy stream mismatch: wanted %lld bytes, read %lld, written %lld",
                 static_cast<long long>(size), static_cast<long long>(got), static_cast<long long>(wrote));
        error = text;
      }
    }
  }
  if (error.empty()) return "";
  // The failed flag refuses every later record until close, and the pointer goes back to the
  // record's start, leaving its partial bytes to be overwritten.
  failed_ = true;
  SetFilePointerEx(file_, start, nullptr, FILE_BEGIN);
  return origin + error;
}

bool BackupFile::close() {
  bool ok = true;
  if (mode_ == 2 && file_ != INVALID_HANDLE_VALUE) {
    // The end record is a name length of 1 followed by the NUL alone.
    uint8_t end[3] = {1, 0, 0};
    ok = put(end, 3);
    // Cut whatever a dropped record left behind the end record.
    ok = SetEndOfFile(file_) && ok;
  }
  if (file_ != INVALID_HANDLE_VALUE) ok = CloseHandle(file_) && ok;
  else if (mode_ == 2) ok = false;
  file_ = INVALID_HANDLE_VALUE;
  mode_ = 0;
  failed_ = false;
  return ok;
}

bool isEmptyBackup(int fd) {
  // The header with its NUL (41 bytes) plus the 3-byte end record makes 44; asking pread for one
  // byte more makes a file that grew after fstat fail the count check.
  const size_t size = sizeof kBackupHeader + 3;
  struct stat st;
  char data[sizeof kBackupHeader + 3 + 1];
  const bool whole = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == size &&
                     pread(fd, data, sizeof data, 0) == static_cast<ssize_t>(size);
  return whole && memcmp(data, kBackupHeader, sizeof kBackupHeader) == 0 &&
         memcmp(data + sizeof kBackupHeader, "\x01\x00\x00", 3) == 0;
}

bool isEmptyBackup(const std::string& hostPath) {
  // A link at the name is not followed: what stands there itself is looked at.
  FileWay way;
  if (!way.walk(hostPath, FileUse::kRead, FileWay::kKeepLink)) return false;
  const Fd fd(way.openToRead());
  return fd.get() >= 0 && isEmptyBackup(fd.get());
}

static bool readExact(HANDLE h, void* buf, DWORD n) {
  DWORD got = 0;
  return ReadFile(h, buf, n, &got, nullptr) && got == n;
}

bool backupCheckHeader(HANDLE file) {
  char head[sizeof kBackupHeader];
  return readExact(file, head, sizeof head) && memcmp(head, kBackupHeader, sizeof head) == 0;
}

bool backupReadRecordHead(HANDLE file, std::string* name, uint64_t* size, uint32_t* checksum) {
  uint8_t len[2];
  if (!readExact(file, len, 2)) return false;
  unsigned n = len[0] | static_cast<unsigned>(len[1]) << 8;
  // A length of 1 is the end record and 0 is invalid, so both stop the reader loop, as does a name
  // longer than kMaxName.
  if (n <= 1 || n > static_cast<unsigned>(BackupFile::kMaxName) + 1) return false;
  char buf[BackupFile::kMaxName + 1];
  // The name fills its field: a NUL before its end would make it read as another name.
  if (!readExact(file, buf, n) || buf[n - 1] != 0 || memchr(buf, 0, n - 1)) return false;
  *name = buf;
  uint8_t b[12];
  if (!readExact(file, b, 12)) return false;
  *size = 0;
  // The eight size bytes are little-endian, so they are assembled from the last one down.
  for (int i = 7; i >= 0; i--) *size = *size << 8 | b[i];
  *checksum = static_cast<uint32_t>(b[8]) | static_cast<uint32_t>(b[9]) << 8 | static_cast<uint32_t>(b[10]) << 16 |
              static_cast<uint32_t>(b[11]) << 24;
  // Sizes from 2^62 up are refused, so readOpen's start + size cannot overflow an int64_t.
  return *size < (1ull << 62);
}

int64_t backupTell(HANDLE file) {
  LARGE_INTEGER zero, at;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(file, zero, &at, FILE_CURRENT)) return -1;
  return at.QuadPart;
}

bool backupSeek(HANDLE file, int64_t position) {
  LARGE_INTEGER to;
  to.QuadPart = position;
  return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}
