/*
 * Computes MD5 digests of bytes that arrive in pieces and checks a picture entry's size fields
 * against its inflated size. update passes each complete 64-byte block to block and holds a
 * partial block in pending_ until a later piece or final completes it; final pads that remainder,
 * appends the bit length and writes the state words out little-endian.
 */
#include "installer/archive.h"

#include <algorithm>
#include <cstring>

namespace archive {

const char kMarker[20] = "_BINARYIMAGEOFFSET_";

namespace {
// The additive constant and rotation count of each step, indexed by the step number 0 to 63 in
// block.
const uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
const int kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                    14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                    4,  11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

inline uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// Mixes one 64-byte block into the four state words: sixteen little-endian message words, 64 steps
// in four groups of 16, each group with its own function and word order, then the results added
// back into h.
void block(uint32_t h[4], const uint8_t* p) {
  uint32_t m[16];
  for (int i = 0; i < 16; i++) m[i] = get32(p + 4 * i);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (int i = 0; i < 64; i++) {
    uint32_t f;
    int g;
    if (i < 16) f = (b & c) | (~b & d), g = i;
    else if (i < 32) f = (d & b) | (~d & c), g = (5 * i + 1) & 15;
    else if (i < 48) f = b ^ c ^ d, g = (3 * i + 5) & 15;
    else f = c ^ (b | ~d), g = (7 * i) & 15;
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + kT[i] + m[g], kS[i]);
    a = t;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d;
}
}  // namespace

// A held partial block is topped up first and processed only once it reaches 64 bytes; whole
// blocks then come straight from the input and the tail is held. Example: with 60 bytes held and
// 10 arriving, 4 complete the block and 6 are held.
void Md5::update(const void* data, size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  length_ += length;
  if (pendingCount_ > 0) {
    const size_t take = std::min(length, 64 - pendingCount_);
    memcpy(pending_ + pendingCount_, p, take);
    pendingCount_ += take;
    p += take;
    length -= take;
    if (pendingCount_ < 64) return;
    block(h_, pending_);
    pendingCount_ = 0;
  }
  const size_t full = length / 64;
  for (size_t i = 0; i < full; i++) block(h_, p + 64 * i);
  pendingCount_ = length - full * 64;
  if (pendingCount_) memcpy(pending_, p + full * 64, pendingCount_);
}

// With at most 55 bytes left, the 0x80 byte and the 8-byte bit length fit in one block; from 56 on
// they need a second. Example: 56 held bytes put 0x80 at 56 and the length at 120 to 127.
void Md5::final(uint8_t digest[16]) {
  uint8_t tail[128] = {0};
  const size_t rest = pendingCount_;
  if (rest) memcpy(tail, pending_, rest);
  tail[rest] = 0x80;
  size_t tailLen = rest < 56 ? 64 : 128;
  uint64_t bits = length_ * 8;
  for (int i = 0; i < 8; i++) tail[tailLen - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  block(h_, tail);
  if (tailLen == 128) block(h_, tail + 64);
  for (int i = 0; i < 4; i++) put32(digest + 4 * i, h_[i]);
}

// The limit on pixels keeps pixels * 4 + 2 from overflowing, since two 32-bit sizes multiply to
// nearly 2^64. Example: a 2 by 3 picture is accepted from 26 inflated bytes and refused at 25.
bool pictureFits(const uint8_t* buffer, uint32_t inflated, uint32_t* width, uint32_t* height) {
  if (!buffer || inflated < 8) return false;
  uint32_t w = get32(buffer), h = get32(buffer + 4);
  if (w == 0 || h == 0) return false;
  uint64_t pixels = static_cast<uint64_t>(w) * h;
  if (pixels > (UINT64_MAX / 4)) return false;
  // The pixels end at 8 + w*h*4; shipped pictures inflate to six bytes less.
  if (pixels * 4 + 2 > inflated) return false;
  if (width) *width = w;
  if (height) *height = h;
  return true;
}

}  // namespace archive
