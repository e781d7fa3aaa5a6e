// Byte streams: the abstract PStream and PFileStream over a Win32 file handle.
// Operations return 0 for success, a Win32 error code from GetLastError after a failing
// system call, or -1 for a failure the system did not report (short counted block,
// capacity exceeded, operation not supported). flush() alone returns a success flag.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

class PStream {
 public:
  virtual ~PStream() {}
  virtual int open() = 0;
  virtual int close() = 0;
  virtual int flush() = 0;  // nonzero on success
  virtual int write(const void* buf, int n, int* done) = 0;
  virtual int writeString(const char* s) = 0;
  // A little-endian uint16 byte count followed by the n bytes; done counts the prefix too.
  virtual int writeBlock16(const void* buf, uint16_t n, int* done);
  virtual int read(void* buf, int n, int* done) = 0;
  // Reads a counted block into buf, which must hold 65535 bytes; *size receives the count.
  virtual int readBlock16(void* buf, uint16_t* size, int* done);
  // On entry *length is the capacity of buf; the string is stored terminated and *length
  // receives its length. A stored length above capacity - 1 gives -1.
  virtual int readString16(char* buf, uint16_t* length, int* done);
  virtual int seek(uint64_t position) = 0;
  virtual int seekCur(int64_t delta) = 0;
  virtual int seekEnd(int64_t delta) = 0;
  virtual int64_t size() = 0;     // -1 on failure
  virtual int truncate();          // -1: not supported by this stream
  virtual int64_t tell() = 0;      // -1 on failure
  virtual int eof() = 0;
  virtual int isOpen() = 0;

  // Counted block into a buffer of capacity bytes: -1 when the stored count exceeds it
  // (the payload is then left unread).
  int readBlock16(void* buf, uint16_t capacity, uint16_t* size, int* done);
};

class PFileStream : public PStream {
 public:
  // Open modes: 2 opens or creates (OPEN_ALWAYS), 3 creates or empties (CREATE_ALWAYS),
  // any other value opens an existing file only (OPEN_EXISTING).
  enum { ModeOpenExisting = 0, ModeOpenAlways = 2, ModeCreateAlways = 3 };
  // Longest name accepted: the host's limit for a path (Windows' own was 259 characters).
  static const int kMaxName = LUMO_MAX_HOST_PATH;

  PFileStream();
  ~PFileStream() override;

  int open() override;
  int close() override;
  int flush() override;
  int write(const void* buf, int n, int* done) override;
  int writeString(const char* s) override;
  int read(void* buf, int n, int* done) override;
  int seek(uint64_t position) override;
  int seekCur(int64_t delta) override;
  int seekEnd(int64_t delta) override;
  int64_t size() override;
  int truncate() override;
  int64_t tell() override;
  int eof() override;
  int isOpen() override;

  // setName, then open.
  virtual int openFile(const char* name, uint32_t access, uint32_t share, int mode);
  // Size of a named file without opening it; -1 when there is none.
  virtual int64_t fileSize(const char* name);
  // Stores the name and the three values; opens nothing. A name longer than kMaxName is
  // refused: the call returns ERROR_FILENAME_EXCED_RANGE and so does every open of it.
  virtual int setName(const char* name, uint32_t access, uint32_t share, int mode);
  // Opens for reading and writing, shared for reading: append 1 opens or creates and moves
  // to the end, any other value creates or empties.
  virtual int openWrite(const char* name, int append);
  // Takes an open file handle (one made from a descriptor that created the file) as the
  // stream's own, under the given name: the file is not opened again by name. Opening again
  // later opens the name, for reading and writing.
  void attach(HANDLE handle, const char* name);

  const char* name() const { return name_; }
  HANDLE handle() const { return handle_; }

 private:
  int openHandle(uint32_t access, uint32_t share, uint32_t creation);

  int openCount_;
  char name_[kMaxName + 1];
  uint32_t access_;
  uint32_t share_;
  int mode_;
  HANDLE handle_;
  bool nameTooLong_;
};
