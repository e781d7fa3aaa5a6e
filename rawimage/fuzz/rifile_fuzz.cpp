// Feeds arbitrary bytes to RIFile's readers: the tag walk with a listener and the
// index loader (from the file's index or by scanning).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rawimage/rifile.h"

namespace {

// Read-only stream over the fuzzer's bytes.
class BytesStream : public PStream {
 public:
  BytesStream(const uint8_t* d, size_t n) : data_(d), size_((int64_t)n) {}
  int open() override { return 0; }
  int close() override { open_ = 0; return 0; }
  int flush() override { return 1; }
  int write(const void*, int, int* done) override { *done = 0; return -1; }
  int writeString(const char*) override { return -1; }
  int read(void* buf, int n, int* done) override {
    // A read at or past the end reports zero bytes done and still returns 0, so the reader sees a
    // short read rather than an error.
    int64_t can = pos_ >= size_ ? 0 : std::min<int64_t>(n, size_ - pos_);
    if (can > 0) std::memcpy(buf, data_ + pos_, (size_t)can);
    pos_ += can;
    *done = (int)can;
    return 0;
  }
  int seek(uint64_t p) override { pos_ = (int64_t)p; return 0; }
  // Only a relative seek below 0 reports failure; absolute and end seeks accept any position, and
  // later reads give nothing.
  int seekCur(int64_t d) override { pos_ += d; return pos_ < 0 ? 131 : 0; }
  int seekEnd(int64_t d) override { pos_ = size_ + d; return 0; }
  int64_t size() override { return size_; }
  int64_t tell() override { return pos_; }
  int eof() override { return pos_ >= size_; }
  int isOpen() override { return open_; }

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t pos_ = 0;
  int open_ = 1;
};

struct Sink : RIReadCallback {
  uint64_t sum = 0;
  // A count beyond the channel's allocated elements makes element return null, and the dereference
  // ends the run where the fuzzer sees it.
  bool onRegion(BufferChannel* data, int elements, int, int, int, int, int, int, int) override {
    // Touch every element the reader claims to hold.
    for (int i = 0; i < elements; ++i)
      sum += *static_cast<const unsigned char*>(data->element(i));
    return true;
  }
  bool onChannelInfo(int, int, int, const char* name) override {
    sum += std::strlen(name);
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    // Each block uses a fresh stream and RIFile, so the listener walk and the index load both
    // start from offset 0.
    BytesStream s(data, size);
    RIFile f;
    ErrorMsg e = f.Open("fuzz", &s);
    // The error is released unchecked, so Read runs even after a failed Open.
    releaseErrorPtr(&e);
    Sink sink;
    f.Read(sink);
  }
  {
    BytesStream s(data, size);
    RIFile f;
    ErrorMsg e = f.Open("fuzz", &s);
    releaseErrorPtr(&e);
    int legacy = 0;
    // The empty loop only calls FindTag from each found index plus one until it returns a negative
    // value.
    if (f.ReadInfoTags(&legacy) == 0) {
      for (int i = f.FindTag(TAG_3FLOAT, 0); i >= 0; i = f.FindTag(TAG_3FLOAT, i + 1)) {
      }
    }
    e = f.Close();
    releaseErrorPtr(&e);
  }
  return 0;
}
