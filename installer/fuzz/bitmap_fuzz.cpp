// Feeds arbitrary bytes to the packer's bitmap reader as a BMP file; a picture it makes holds
// exactly its header and four bytes a pixel.
#include <cstddef>
#include <cstdint>
#include <string>

#include "installer/archive.h"
#include "installer/pack/pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bmp(reinterpret_cast<const char*>(data), size), picture, error;
  if (!bitmapToPicture(bmp, &picture, &error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  if (picture.size() < 8) __builtin_trap();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(picture.data());
  uint64_t w = archive::get32(p), h = archive::get32(p + 4);
  if (w == 0 || h == 0 || picture.size() != 8 + w * h * 4) __builtin_trap();
  return 0;
}
