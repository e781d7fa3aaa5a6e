// A byte cursor over a PStream for the mesh readers: takes the stream in large chunks into
// its own window, so that the parsers can look at bytes and whole lines in memory without a
// virtual call per byte. It only reads; seek() repositions it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

class PStream;

class InputCursor {
 public:
  static const int kChunk = 1 << 20;

  // size: the stream's size in bytes (used to check counts against what remains).
  InputCursor(PStream* stream, int64_t size);

  // The next byte, or -1 at the end of the data (or after a read error: see status()).
  int peek() {
    if (pos_ < end_) return buf_[pos_];
    return fill(1) ? buf_[pos_] : -1;
  }
  int get() {
    if (pos_ < end_) return buf_[pos_++];
    return fill(1) ? buf_[pos_++] : -1;
  }
  void skip() { ++pos_; }  // after peek() returned a byte
  // Skips n bytes; false when the data ends first.
  bool skipBytes(uint64_t n);
  // Makes at least n bytes available at data() when the stream holds them; returns how many
  // are available (fewer only at the end of the data).
  size_t ensure(size_t n) {
    if (end_ - pos_ >= n) return end_ - pos_;
    fill(n);
    return end_ - pos_;
  }
  const uint8_t* data() const { return buf_.get() + pos_; }
  void advance(size_t n) { pos_ += n; }

  int64_t position() const { return base_ + int64_t(pos_); }
  int64_t remaining() const { return size_ - position(); }
  bool atEnd() { return peek() < 0; }
  // Moves to an absolute position of the stream.
  bool seek(int64_t position);
  // 0, or the status of the stream's failed read.
  int status() const { return status_; }

 private:
  // Tries to make at least n bytes available; false when none at all could be had.
  bool fill(size_t n);

  PStream* stream_;
  int64_t size_;
  std::unique_ptr<uint8_t[]> buf_;  // not cleared: only bytes read are looked at
  size_t capacity_ = 0;
  size_t pos_ = 0;
  size_t end_ = 0;
  int64_t base_ = 0;  // stream position of buf_[0]
  bool eof_ = false;
  int status_ = 0;
};
