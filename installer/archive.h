// The payload archive appended to setupkit: byte format, the marker through which the
// program finds its own archive, and the pieces shared by the loader and the packer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace archive {

const uint32_t kMagic1 = 0x63276327u;
const uint32_t kMagic2 = 0x75092612u;
const uint32_t kMagic3 = 0x78011813u;
const uint32_t kEntryTag = 0x63270010u;
const uint32_t kEndTag = 0x63270003u;
const size_t kHeaderSize = 64;
const size_t kEntryHeaderSize = 608;
const size_t kSourceNameOffset = 32, kSourceNameSize = 300;
const size_t kKeyOffset = 332, kKeySize = 276;
const uint32_t kFlagImage = 1;
// Every number of the format is 32 bits wide, positions included.
const uint64_t kMaxArchiveSize = 0xFFFFFFFFull;

// The marker text in the program's data; the packer overwrites its first four bytes with the
// archive's file offset.
extern const char kMarker[20];

inline uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The key of an entry header: up to its NUL or its 276 bytes, whichever comes first.
inline std::string entryKey(const uint8_t* header) {
  const char* k = reinterpret_cast<const char*>(header + kKeyOffset);
  size_t n = 0;
  while (n < kKeySize && k[n]) n++;
  return std::string(k, n);
}

// MD5 (RFC 1321) of bytes that come in pieces: update with each, then final.
class Md5 {
 public:
  void update(const void* data, size_t length);
  void final(uint8_t digest[16]);

 private:
  uint32_t h_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  uint64_t length_ = 0;
  uint8_t pending_[64];  // the start of a block that the next piece completes
  size_t pendingCount_ = 0;
};

// A checked picture entry: width and height both above 0, the pixels' size without
// overflow, and the pixels inside the inflated bytes. The shipped archives record their
// pictures six bytes short (width * height * 4 + 2 inflated bytes); such a picture is still
// accepted, its missing last bytes reading as the loader's zero padding.
bool pictureFits(const uint8_t* buffer, uint32_t inflated, uint32_t* width, uint32_t* height);

}  // namespace archive
