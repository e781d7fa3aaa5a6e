// libFuzzer target of the OBJ mesh source.
#include <cstddef>
#include <cstdint>

#include "base/error.h"
#include "meshconv/fuzz/fuzz_common.h"
#include "meshconv/obj_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const meshfuzz::ScratchInput input(".obj", data, size);
  const std::string& name = input.name();
  // The first byte picks the options.
  const int options = size ? data[0] : 0;
  // A null log, so the source reports no progress while the input is read.
  LUtils::ObjInterface source(nullptr);
  try {
    // Bit 0 of the first byte smooths normals, bit 1 flips them, bits 2 and 3 pick mapping channel
    // 0 to 3; e.g. 0x0D gives smoothing, no flip, channel 3.
    ErrorMsg err = source.init(name.c_str(), 1.0f, options & 1, options & 2, (options >> 2) & 3);
    if (err.failed()) {
      char text[512];
      errorChainText(&err, text, sizeof text);
      releaseErrorPtr(&err);
      return 0;
    }
  } catch (const char*) {
    return 0;
  }
  meshfuzz::consume(&source);
  return 0;
}
