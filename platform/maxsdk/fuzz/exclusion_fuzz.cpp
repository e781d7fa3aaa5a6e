// The exclusion-list reader: the input is a chunk's payload, read as a list (flags, count,
// names) and as the older bare name table; a list that loads saves and loads back the same.
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/maxsdk/light.h"

namespace {
std::vector<uint8_t> chunk(const uint8_t* data, size_t size) {
  std::vector<uint8_t> c(6 + size);
  const uint16_t id = 0x200;
  const uint32_t len = uint32_t(6 + size);
  std::memcpy(c.data(), &id, 2);
  std::memcpy(c.data() + 2, &len, 4);
  if (size) std::memcpy(c.data() + 6, data, size);
  return c;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::vector<uint8_t> c = chunk(data, size);
  ExclList list;
  {
    ILoad in(c.data(), c.size());
    if (in.OpenChunk() == IO_OK && list.Load(&in) == IO_OK) {
      ISave s;
      s.BeginChunk(0x200);
      list.Save(&s);
      s.EndChunk();
      ExclList back;
      ILoad again(s.Bytes().data(), s.Bytes().size());
      if (again.OpenChunk() != IO_OK || back.Load(&again) != IO_OK || back.Count() != list.Count() ||
          back.Flags() != list.Flags())
        __builtin_trap();
    }
  }
  ILoad in(c.data(), c.size());
  if (in.OpenChunk() == IO_OK) list.LoadNameTable(&in);
  return 0;
}
