// Feeds arbitrary bytes to the bitmap loader: the load into an image that traps on
// any access outside itself, and the image-information query through the tag index.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rawimage/loader/rawload.h"

namespace {

// Read-only stream over the fuzzer's bytes.
class BytesStream : public PStream {
 public:
  // Only the pointer is kept: the bytes stay owned by the fuzzer and must outlive the stream.
  BytesStream(const uint8_t* d, size_t n) : data_(d), size_((int64_t)n) {}
  int open() override { open_ = 1; return 0; }
  int close() override { open_ = 0; return 0; }
  int flush() override { return 1; }
  // Writing is refused with nothing written, so the loader can only read.
  int write(const void*, int, int* done) override { *done = 0; return -1; }
  int writeString(const char*) override { return -1; }
  int read(void* buf, int n, int* done) override {
    // A read at or past the end, or with n not above 0, succeeds with done 0, so a short file
    // shows only through done and never through the status.
    const int64_t can = (pos_ >= size_ || n <= 0) ? 0 : std::min<int64_t>(n, size_ - pos_);
    if (can > 0) std::memcpy(buf, data_ + pos_, (size_t)can);
    pos_ += can;
    *done = (int)can;
    return 0;
  }
  int seek(uint64_t p) override {
    // A position past the end is accepted and later reads return 0 bytes; only a position that
    // does not fit int64 fails, with 131.
    if (p > (uint64_t)INT64_MAX) return 131;
    pos_ = (int64_t)p;
    return 0;
  }
  int seekCur(int64_t d) override {
    // Refuses a move that would overflow forwards or go before byte 0.
    if ((d > 0 && pos_ > INT64_MAX - d) || pos_ + d < 0) return 131;
    pos_ += d;
    return 0;
  }
  int seekEnd(int64_t d) override {
    if (size_ + d < 0) return 131;
    pos_ = size_ + d;
    return 0;
  }
  int64_t size() override { return size_; }
  int64_t tell() override { return pos_; }
  int eof() override { return pos_ >= size_; }
  int isOpen() override { return open_; }

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t pos_ = 0;
  // Starts open, so the stream can be read without calling open first.
  int open_ = 1;
};

// An image of at most 1 Mpixel (larger ones take the out-of-memory path); any run
// outside it stops the fuzzer.
class CheckedImage : public RawImageTarget {
 public:
  bool allocate(int w, int h) override {
    // Traps when allocate is called twice or with a size outside 1 to 65535, which holds the
    // loader to the RawImageTarget contract.
    if (allocated_ || w < 1 || h < 1 || w > RAWLOAD_MAX_SIZE || h > RAWLOAD_MAX_SIZE) __builtin_trap();
    allocated_ = true;
    // The 64-bit product matters: 65535 × 65535 does not fit an int. allocated_ is already set, so
    // a second call traps even after this refusal.
    if ((int64_t)w * h > (1 << 20)) return false;
    width_ = w;
    height_ = h;
    pixels_.assign((size_t)w * (size_t)h, RawPixel64{0, 0, 0, 0});
    return true;
  }
  void getLine(int x, int y, int n, RawPixel64* line) override {
    check(x, y, n);
    std::memcpy(line, &pixels_[(size_t)y * width_ + x], (size_t)n * sizeof(RawPixel64));
  }
  void putLine(int x, int y, int n, const RawPixel64* line) override {
    check(x, y, n);
    std::memcpy(&pixels_[(size_t)y * width_ + x], line, (size_t)n * sizeof(RawPixel64));
  }

 private:
  void check(int x, int y, int n) const {
    // Widening x before adding n keeps x + n from overflowing near INT_MAX.
    if (x < 0 || y < 0 || y >= height_ || n < 1 || (int64_t)x + n > width_) __builtin_trap();
  }
  bool allocated_ = false;
  int width_ = 0, height_ = 0;
  std::vector<RawPixel64> pixels_;
};

}  // namespace

// Two independent runs over the same bytes, each with its own stream starting at position 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    BytesStream s(data, size);
    CheckedImage img;
    // The fault is ignored: only traps in the target, or in the loader itself, stop the fuzzer.
    rawLoadImage(s, img);
  }
  {
    BytesStream s(data, size);
    RIFile f;
    int w = 0, h = 0;
    // A query that reports success must also report a size in range, or the fuzzer stops.
    if (rawQueryInfo(f, "fuzz", &s, &w, &h) == RawLoadFault::None &&
        (w < 1 || h < 1 || w > RAWLOAD_MAX_SIZE || h > RAWLOAD_MAX_SIZE))
      __builtin_trap();
  }
  return 0;
}
