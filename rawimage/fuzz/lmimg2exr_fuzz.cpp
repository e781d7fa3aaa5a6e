// Feeds arbitrary bytes to lmimg2exr's own readers: the -info dump and a
// conversion in small bands.
#include <ImfThreading.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/sync.h"
#include "rawimage/lmimg2exr/lmimg2exr.h"

namespace {
std::string tempBase() {
  static std::string base = "/tmp/lmimg2exr_fuzz_" + std::to_string(getpid());
  return base;
}
// True when every resolution tag of the walk is small. Band buffers are as wide
// as the image whatever the file holds, so large resolutions would only measure
// the fuzzer's memory limit, not the reader.
bool smallImage(const uint8_t* data, size_t size) {
  size_t pos = RI_HEADER_SIZE;
  while (pos + sizeof(TAGHEADER) <= size) {
    TAGHEADER h;
    std::memcpy(&h, data + pos, sizeof(h));
    if (h.id == TAG_RESOLUTION && (int64_t)h.p[0] * h.p[1] > 16384) return false;
    if (h.size < sizeof(TAGHEADER)) break;
    pos += h.size;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The program's progress lines would drown the fuzzer's output.
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  // One thread: inputs are tiny, and thread start-ups would dominate each run.
  numProcessors = 1;
  Imf::setGlobalThreadCount(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = tempBase() + ".lmimg", out = tempBase() + ".exr";
  FILE* f = std::fopen(in.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  ConvertSettings s;
  s.info = true;
  Converter(s).printInfo(in.c_str());
  if (!smallImage(data, size)) {
    std::remove(in.c_str());
    return 0;
  }
  s.info = false;
  s.bufsizeMB = 1;
  s.sRGB = true;
  s.half = (size & 1) != 0;
  Converter(s).convertFile(in.c_str(), out.c_str());
  std::remove(out.c_str());
  std::remove(in.c_str());
  return 0;
}
