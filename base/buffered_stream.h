// A PStream that reads another stream through one buffer, refilled a whole aligned block
// at a time. Writes pass straight through to the inner stream. The inner stream is never
// owned, opened, closed or deleted by this class.
#pragma once

#include <cstdint>

#include "base/stream.h"

class PBufferedStream : public PStream {
 public:
  static const int kReaderBufferSize = 0xA00000;  // 10 MiB, the size the readers use

  PBufferedStream();
  ~PBufferedStream() override;
  PBufferedStream(const PBufferedStream&) = delete;
  PBufferedStream& operator=(const PBufferedStream&) = delete;

  // Attaches the inner stream (may be null) with a buffer of size bytes. Returns 0, or -1
  // when size is 0 or less or the buffer cannot be allocated; the stream is then left with
  // no inner stream, so every later operation fails with -1.
  int setStream(PStream* inner, int size);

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

 private:
  void moveTo(int64_t position);
  int refill();

  uint8_t* buffer_;
  int bufferSize_;
  PStream* inner_;
  int64_t bufferStart_;
  uint32_t offset_;
  int filled_;
  bool valid_;
  bool atEnd_;
};
