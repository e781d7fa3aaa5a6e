#include "meshconv/input_cursor.h"

#include <algorithm>

#include "base/stream.h"

InputCursor::InputCursor(PStream* stream, int64_t size)
    : stream_(stream), size_(size < 0 ? 0 : size) {}

bool InputCursor::fill(size_t n) {
  if (eof_ || status_ != 0) return pos_ < end_;
  // Keep the unread bytes, move them to the front and read behind them.
  size_t keep = end_ - pos_;
  if (pos_ > 0) {
    if (keep) std::memmove(buf_.get(), buf_.get() + pos_, keep);
    base_ += int64_t(pos_);
    pos_ = 0;
    end_ = keep;
  }
  // A window of kChunk bytes, less for a small stream, more for a long line.
  size_t want = std::max(n, size_t(std::min<int64_t>(kChunk, std::max<int64_t>(4096, size_ + 1))));
  if (capacity_ < want) {
    want = std::max(want, 2 * capacity_);
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[want]);
    if (end_) std::memcpy(bigger.get(), buf_.get(), end_);
    buf_.swap(bigger);
    capacity_ = want;
  }
  while (end_ < n || end_ == keep) {
    size_t room = capacity_ - end_;
    int ask = int(std::min(room, size_t(1) << 30));
    if (ask <= 0) break;
    int done = 0;
    int st = stream_->read(buf_.get() + end_, ask, &done);
    if (st != 0) {
      status_ = st;
      break;
    }
    if (done <= 0) {
      eof_ = true;
      break;
    }
    end_ += size_t(done);
    if (done < ask) {  // a short read: the data has ended
      eof_ = true;
      break;
    }
  }
  return pos_ < end_;
}

bool InputCursor::skipBytes(uint64_t n) {
  while (n > 0) {
    if (pos_ >= end_ && !fill(1)) return false;
    size_t k = size_t(std::min<uint64_t>(n, end_ - pos_));
    pos_ += k;
    n -= k;
  }
  return true;
}

bool InputCursor::seek(int64_t position) {
  if (position >= base_ && position <= base_ + int64_t(end_)) {
    pos_ = size_t(position - base_);
    return true;
  }
  if (position < 0 || stream_->seek(uint64_t(position)) != 0) return false;
  base_ = position;
  pos_ = end_ = 0;
  eof_ = false;
  status_ = 0;
  return true;
}
