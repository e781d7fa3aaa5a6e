/*
 * A PStream can write and read counted blocks: a two-byte little-endian count, then that many
 * payload bytes, with done counting prefix and payload together. PFileStream carries these over a
 * Win32 file handle. setName stores a name and the open settings, and open, openFile or openWrite
 * then make the handle, which close releases. openCount_ goes up for each handle taken and down
 * for each one closed. Status is 0 on success, otherwise a Win32 error code or -1.
 */
#include "base/stream.h"

#include <cstring>

namespace {

// Status of a failed Win32 call: its error code, or -1 if the system reported none.
int lastStatus() {
  // Callers treat any nonzero status as failure, so a failure must never report 0.
  DWORD e = GetLastError();
  return e ? static_cast<int>(e) : -1;
}

int readCount(PStream* s, uint16_t* n, int* done) {
  uint8_t prefix[2];
  int st = s->read(prefix, 2, done);
  if (st) return st;
  // A prefix cut short, as at the end of the stream, is a failure even though the read itself
  // succeeded.
  if (*done < 2) return -1;
  *n = static_cast<uint16_t>(prefix[0] | (prefix[1] << 8));
  return 0;
}

// Reads exactly n payload bytes after a count prefix; done also counts the prefix.
int readPayload(PStream* s, void* buf, int n, int* done) {
  int st = s->read(buf, n, done);
  // read sets done to the payload count alone, so the two prefix bytes are added back: a 10-byte
  // payload gives done 12.
  int got = *done;
  *done += 2;
  if (st) return st;
  return got < n ? -1 : 0;
}

}  // namespace

// ---------------------------------------------------------------- counted blocks

int PStream::writeBlock16(const void* buf, uint16_t n, int* done) {
  int local = 0;
  if (!done) done = &local;
  *done = 0;
  // n = 300 = 0x012C is written as 0x2C, then 0x01.
  const uint8_t prefix[2] = {static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)};
  int st = write(prefix, 2, done);
  if (st) return st;
  if (*done < 2) return -1;
  // An empty block is only its prefix, and done is 2.
  if (n == 0) return 0;
  st = write(buf, n, done);
  int put = *done;
  *done += 2;
  if (st) return st;
  return put < n ? -1 : 0;  // a short payload is a failure, not a success
}

int PStream::readBlock16(void* buf, uint16_t* size, int* done) {
  // 65535 is the largest count a prefix can hold, so no count is refused, and buf must have room
  // for 65535 bytes.
  return readBlock16(buf, 65535, size, done);
}

int PStream::readBlock16(void* buf, uint16_t capacity, uint16_t* size, int* done) {
  int local = 0;
  uint16_t localSize = 0;
  if (!done) done = &local;
  if (!size) size = &localSize;
  *done = 0;
  *size = 0;
  uint16_t n = 0;
  int st = readCount(this, &n, done);
  // A count of 0 succeeds with size 0 and leaves buf untouched.
  if (st || n == 0) return st;
  // A count above capacity fails with done 2, and its payload is left unread in the stream.
  if (n > capacity) return -1;
  st = readPayload(this, buf, n, done);
  if (st == 0) *size = n;
  return st;
}

int PStream::readString16(char* buf, uint16_t* length, int* done) {
  int local = 0;
  if (!done) done = &local;
  *done = 0;
  // *length is the buffer's capacity on entry and the string's length on success; the capacity
  // includes the terminating zero.
  const int capacity = length ? *length : 0;
  uint16_t n = 0;
  int st = readCount(this, &n, done);
  if (st) return st;
  if (n == 0) {
    // The length is left as it was; the buffer receives an empty string.
    if (capacity > 0) buf[0] = 0;
    return 0;
  }
  // With capacity 10, counts up to 9 are accepted, and buf[9] then holds the zero.
  if (capacity < 1 || n > capacity - 1) return -1;
  st = readPayload(this, buf, n, done);
  if (st) {
    // A failed payload read leaves buf as an empty string and *length unchanged.
    buf[0] = 0;
    return st;
  }
  buf[n] = 0;
  *length = n;
  return 0;
}

int PStream::truncate() { return -1; }

// ---------------------------------------------------------------- PFileStream

PFileStream::PFileStream()
    : openCount_(0),
      access_(GENERIC_READ | GENERIC_WRITE),
      share_(FILE_SHARE_READ),
      mode_(ModeOpenAlways),
      handle_(nullptr),
      nameTooLong_(false) {
  name_[0] = 0;
}

PFileStream::~PFileStream() {
  if (handle_ && CloseHandle(handle_)) --openCount_;
  handle_ = nullptr;
}

// Any other mode, ModeOpenExisting among them, opens only a file that already exists.
static uint32_t creationFor(int mode) {
  if (mode == PFileStream::ModeOpenAlways) return OPEN_ALWAYS;
  if (mode == PFileStream::ModeCreateAlways) return CREATE_ALWAYS;
  return OPEN_EXISTING;
}

int PFileStream::openHandle(uint32_t access, uint32_t share, uint32_t creation) {
  HANDLE h = INVALID_HANDLE_VALUE;
  // A name too long to store never reaches CreateFileA; setting the error lets lastStatus report
  // it.
  if (nameTooLong_)
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
  else
    h = CreateFileA(name_, access, share, nullptr, creation, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    int st = lastStatus();
    // A failed open leaves the stream closed, its open count unchanged.
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
    return st;
  }
  // Opening again without close raises the open count to 2, as callers of this class
  // have always seen; the handle opened before is closed here rather than leaked.
  if (handle_) CloseHandle(handle_);
  handle_ = h;
  ++openCount_;
  return 0;
}

int PFileStream::open() { return openHandle(access_, share_, creationFor(mode_)); }

int PFileStream::close() {
  // The handle is forgotten even when closing fails, but the open count is lowered only on
  // success.
  BOOL ok = CloseHandle(handle_);
  handle_ = nullptr;
  if (!ok) return lastStatus();
  --openCount_;
  return 0;
}

// Unlike the other calls, flush answers 1 on success and 0 on failure.
int PFileStream::flush() { return FlushFileBuffers(handle_) ? 1 : 0; }

int PFileStream::write(const void* buf, int n, int* done) {
  if (done) *done = 0;
  // A negative n is refused because cast to DWORD it would become a huge count.
  if (n < 0) return -1;
  DWORD put = 0;
  BOOL ok = WriteFile(handle_, buf, static_cast<DWORD>(n), &put, nullptr);
  if (done) *done = static_cast<int>(put);
  return ok ? 0 : lastStatus();
}

int PFileStream::writeString(const char* s) {
  int done = 0;
  return write(s, static_cast<int>(std::strlen(s)), &done);
}

int PFileStream::read(void* buf, int n, int* done) {
  if (done) *done = 0;
  if (n < 0) return -1;
  DWORD got = 0;
  BOOL ok = ReadFile(handle_, buf, static_cast<DWORD>(n), &got, nullptr);
  if (done) *done = static_cast<int>(got);
  return ok ? 0 : lastStatus();
}

static int moveFilePointer(HANDLE h, int64_t distance, DWORD method, int64_t* position) {
  // The 64-bit distance is split into its two 32-bit halves: 0x100000010 gives high 1 and low
  // 0x10.
  LONG high = static_cast<LONG>(static_cast<uint64_t>(distance) >> 32);
  DWORD low = SetFilePointer(h, static_cast<LONG>(distance & 0xFFFFFFFF), &high, method);
  // INVALID_SET_FILE_POINTER can also be a valid low half, so the error code decides whether the
  // call failed.
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
    return static_cast<int>(GetLastError());
  if (position)
    *position = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
  return 0;
}

int PFileStream::seek(uint64_t position) {
  return moveFilePointer(handle_, static_cast<int64_t>(position), FILE_BEGIN, nullptr);
}

int PFileStream::seekCur(int64_t delta) {
  return moveFilePointer(handle_, delta, FILE_CURRENT, nullptr);
}

int PFileStream::seekEnd(int64_t delta) {
  return moveFilePointer(handle_, delta, FILE_END, nullptr);
}

int64_t PFileStream::size() {
  DWORD high = 0;
  DWORD low = GetFileSize(handle_, &high);
  // As with the file pointer, INVALID_FILE_SIZE is a failure only when an error code was set.
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

int PFileStream::truncate() { return SetEndOfFile(handle_) ? 0 : lastStatus(); }

int64_t PFileStream::tell() {
  int64_t position = -1;
  if (moveFilePointer(handle_, 0, FILE_CURRENT, &position)) return -1;
  return position;
}

int PFileStream::eof() { return tell() >= size() ? 1 : 0; }

// Two opens without a close give 2.
int PFileStream::isOpen() { return openCount_; }

int PFileStream::openFile(const char* name, uint32_t access, uint32_t share, int mode) {
  setName(name, access, share, mode);
  return open();
}

int64_t PFileStream::fileSize(const char* name) {
  WIN32_FIND_DATAA data;
  // The size comes from a directory lookup without opening the file; -1 when no file matches.
  HANDLE find = FindFirstFileA(name, &data);
  if (find == INVALID_HANDLE_VALUE) return -1;
  FindClose(find);
  return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

int PFileStream::setName(const char* name, uint32_t access, uint32_t share, int mode) {
  access_ = access;
  share_ = share;
  mode_ = mode;
  // A longer name is never cut: the cut name could be a different, existing file.
  size_t len = name ? std::strlen(name) : 0;
  // A name of exactly kMaxName characters is still kept.
  nameTooLong_ = len > static_cast<size_t>(kMaxName);
  if (nameTooLong_) {
    name_[0] = 0;
    return ERROR_FILENAME_EXCED_RANGE;
  }
  std::memcpy(name_, name ? name : "", len);
  name_[len] = 0;
  return 0;
}

void PFileStream::attach(HANDLE handle, const char* name) {
  // An already open handle is taken over and counted as an open.
  setName(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, ModeOpenExisting);
  if (handle_) CloseHandle(handle_);
  handle_ = handle;
  ++openCount_;
}

int PFileStream::openWrite(const char* name, int append) {
  // The stored access, share and mode are kept; the handle is opened read-write with read sharing
  // regardless of them.
  uint32_t access = access_, share = share_;
  int mode = mode_;
  setName(name, access, share, mode);
  int st = openHandle(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                      append == 1 ? OPEN_ALWAYS : CREATE_ALWAYS);
  if (st == 0 && append == 1) {
    st = seekEnd(0);
    // When the seek to the end fails, the handle is closed and the count undone, so the stream is
    // left closed.
    if (st) {
      CloseHandle(handle_);
      handle_ = nullptr;
      --openCount_;
    }
  }
  return st;
}
