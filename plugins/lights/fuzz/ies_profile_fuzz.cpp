// Feeds arbitrary bytes to the profile reader and looks up a few directions in every mode.
#include <cstddef>
#include <cstdint>

#include "plugins/lights/ies_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IESProfile profile;
  ErrorMsg e = profile.loadFromMemory(reinterpret_cast<const char*>(data), size, "fuzz.ies");
  releaseErrorPtr(&e);
  static const float dirs[][3] = {{0, 0, -1}, {0, 0, 1}, {1, 0, 0}, {-0.6f, 0.8f, 0},
                                  {0.36f, -0.48f, -0.8f}, {-0.48f, -0.36f, 0.8f}};
  for (const auto& d : dirs) {
    for (int mode = 0; mode < 3; ++mode) (void)profile.getIntensity(d, mode);
  }
  (void)profile.sampleShapePoint(0.3f, 0.7f, 1.0f);
  return 0;
}
