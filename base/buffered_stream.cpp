/*
 * Reads come from one buffer that is filled from the inner stream a whole aligned block at a time,
 * and the logical position is always bufferStart_ + offset_. A seek inside the filled block only
 * moves offset_; any other seek marks the buffer invalid and records the new position, so the next
 * read refills there. write, writeString and seekEnd mark the buffer invalid, move the inner
 * stream to the logical position and pass straight through. Afterwards they take the inner
 * stream's own position as the new start.
 */
#include "base/buffered_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

PBufferedStream::PBufferedStream()
    : buffer_(nullptr),
      bufferSize_(0),
      inner_(nullptr),
      bufferStart_(0),
      offset_(0),
      filled_(0),
      valid_(false),
      atEnd_(false) {}

PBufferedStream::~PBufferedStream() { delete[] buffer_; }

int PBufferedStream::setStream(PStream* inner, int size) {
  inner_ = nullptr;
  bufferStart_ = 0;
  offset_ = 0;
  filled_ = 0;
  valid_ = false;
  atEnd_ = false;
  if (size <= 0) return -1;  // a buffer of no bytes could never be refilled
  // When the size is unchanged, the old buffer is kept; its stale bytes are never read, because
  // valid_ is already false.
  if (!buffer_ || size != bufferSize_) {
    delete[] buffer_;
    bufferSize_ = 0;
    buffer_ = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
    if (!buffer_) return -1;
    bufferSize_ = size;
  }
  inner_ = inner;
  return 0;
}

int PBufferedStream::open() { return inner_ ? inner_->open() : -1; }

int PBufferedStream::close() { return inner_ ? inner_->close() : -1; }

int PBufferedStream::flush() {
  valid_ = false;
  return inner_ ? inner_->flush() : 0;
}

int PBufferedStream::write(const void* buf, int n, int* done) {
  if (done) *done = 0;
  if (!inner_) return -1;
  valid_ = false;
  // A refill leaves the inner stream at the end of a block, so it must first be moved back to the
  // logical position.
  int st = inner_->seek(static_cast<uint64_t>(bufferStart_ + offset_));
  if (st) return st;
  st = inner_->write(buf, n, done);
  bufferStart_ = inner_->tell();
  offset_ = 0;
  return st;
}

int PBufferedStream::writeString(const char* s) {
  if (!inner_) return -1;
  valid_ = false;
  int st = inner_->seek(static_cast<uint64_t>(bufferStart_ + offset_));
  if (st) return st;
  st = inner_->writeString(s);
  bufferStart_ = inner_->tell();
  offset_ = 0;
  return st;
}

int PBufferedStream::refill() {
  int64_t p = bufferStart_ + offset_;
  if (p < 0) return ERROR_NEGATIVE_SEEK;
  // The block start is rounded down to a multiple of the buffer size. For example, with a size of
  // 4096 and a position of 10000, b is 8192 and offset_ is 1808.
  int64_t b = p - p % bufferSize_;
  int st = inner_->seek(static_cast<uint64_t>(b));
  if (st) return st;
  int got = 0;
  st = inner_->read(buffer_, bufferSize_, &got);
  // A negative count from the inner read is treated as no bytes.
  filled_ = std::max(got, 0);
  bufferStart_ = b;
  offset_ = static_cast<uint32_t>(p - b);
  valid_ = true;
  atEnd_ = inner_->eof() != 0;
  return st;
}

int PBufferedStream::read(void* buf, int n, int* done) {
  int local = 0;
  if (!done) done = &local;
  *done = 0;
  if (!inner_) return -1;
  uint8_t* out = static_cast<uint8_t*>(buf);
  int remaining = std::max(n, 0);
  while (remaining > 0) {
    if (offset_ >= static_cast<uint32_t>(filled_)) valid_ = false;
    bool refilled = false;
    if (!valid_) {
      int st = refill();
      if (st) return st;
      refilled = true;
    }
    int available = filled_ - static_cast<int>(offset_);
    int k = std::min(remaining, available);
    if (k > 0) {
      std::memcpy(out, buffer_ + offset_, static_cast<size_t>(k));
      offset_ += static_cast<uint32_t>(k);
      out += k;
      *done += k;
      remaining -= k;
    }
    // A fresh refill that yields nothing means the data has ended. read still returns 0, with
    // *done short of n.
    if (refilled && k <= 0) break;  // the data has ended
  }
  return 0;
}

void PBufferedStream::moveTo(int64_t position) {
  // The buffer is kept only when the position lies among the bytes actually filled; otherwise the
  // refill is deferred to the next read.
  if (valid_ && position >= bufferStart_ && position < bufferStart_ + filled_) {
    offset_ = static_cast<uint32_t>(position - bufferStart_);
    return;
  }
  valid_ = false;
  bufferStart_ = position;
  offset_ = 0;
}

int PBufferedStream::seek(uint64_t position) {
  if (!inner_) return -1;
  moveTo(static_cast<int64_t>(position));
  return 0;
}

int PBufferedStream::seekCur(int64_t delta) {
  if (!inner_) return -1;
  moveTo(bufferStart_ + offset_ + delta);
  return 0;
}

int PBufferedStream::seekEnd(int64_t delta) {
  if (!inner_) return -1;
  valid_ = false;
  int st = inner_->seekEnd(delta);
  bufferStart_ = inner_->tell();
  offset_ = 0;
  return st;
}

int64_t PBufferedStream::size() { return inner_ ? inner_->size() : 0; }

int PBufferedStream::truncate() { return -1; }

int64_t PBufferedStream::tell() { return inner_ ? bufferStart_ + offset_ : -1; }

int PBufferedStream::eof() {
  if (!inner_) return 1;
  // This is true only when the last refill reached the inner end and every byte it filled has been
  // consumed.
  return atEnd_ && offset_ >= static_cast<uint32_t>(filled_) ? 1 : 0;
}

int PBufferedStream::isOpen() { return inner_ ? inner_->isOpen() : 0; }
