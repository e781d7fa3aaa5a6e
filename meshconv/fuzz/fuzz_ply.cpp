// libFuzzer target of the PLY mesh source.
#include <cstddef>
#include <cstdint>

#include "meshconv/fuzz/fuzz_common.h"
#include "meshconv/ply_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const meshfuzz::ScratchInput input(".ply", data, size);
  const std::string& name = input.name();
  PlyInterface source(nullptr);
  // Only a source whose init returns kOk is consumed.
  if (source.init(name.c_str(), 1.0f) != PlyInterface::kOk) return 0;
  meshfuzz::consume(&source);
  return 0;
}
