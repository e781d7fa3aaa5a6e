/*
 * Maps load faults to the host's reports and messages, converts float components to 16 bits,
 * answers the size query through RIFile's tag index, and loads an image with one forward walk over
 * the tags. Loader::run reads the header, then visits each tag up to exactly the end of the file:
 * the first resolution allocates the target, and each colour or alpha 3-float region is clipped to
 * the image, read in chunks and merged into the target with getLine and putLine. at_ remembers
 * where the stream stands so reads that follow each other skip the seek.
 */
#include "rawimage/loader/rawload.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// I/O-like faults become the generic report, NoMemory the memory report, and every other fault,
// the query's NoIndex included, falls to the default and becomes the format report.
RawLoadReport rawLoadReport(RawLoadFault fault) {
  switch (fault) {
    case RawLoadFault::None: return RawLoadReport::None;
    case RawLoadFault::Open:
    case RawLoadFault::ShortPayload:
    case RawLoadFault::SkipFailed:
    case RawLoadFault::NotAtEnd: return RawLoadReport::Generic;
    case RawLoadFault::NoMemory: return RawLoadReport::Memory;
    default: return RawLoadReport::Format;
  }
}

// Each enumerator has its own text; the return after the switch covers values outside the enum.
const char* rawLoadFaultText(RawLoadFault fault) {
  switch (fault) {
    case RawLoadFault::None: return "No error";
    case RawLoadFault::Open: return "The file cannot be opened";
    case RawLoadFault::NotRawImage: return "Not a raw image file";
    case RawLoadFault::NoIndex: return "The tag index cannot be loaded";
    case RawLoadFault::NoResolution: return "The file has no resolution";
    case RawLoadFault::BadResolution: return "Image width or height outside 1 to 65535";
    case RawLoadFault::RegionBeforeResolution: return "Image data before the resolution";
    case RawLoadFault::TagTooSmall: return "A tag is smaller than its header";
    case RawLoadFault::BadRegion: return "A region does not fit its tag";
    case RawLoadFault::ShortPayload: return "A region's data cannot be read in full";
    case RawLoadFault::SkipFailed: return "A tag cannot be skipped";
    case RawLoadFault::NotAtEnd: return "The tags do not end at the end of the file";
    case RawLoadFault::NoMemory: return "Not enough memory for the image";
  }
  return "Unknown error";
}

namespace {

// [0, 1]; NaN becomes 0 (every comparison with it is false).
inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

inline bool sizeOk(int v) { return v >= 1 && v <= RAWLOAD_MAX_SIZE; }

// Elements read from a region row per stream call.
constexpr int kChunkElements = 4096;

struct Float3 {
  float c[3];
};
// Elements are read as raw bytes straight into Float3 arrays, so Float3 must be exactly the file's
// three packed floats.
static_assert(sizeof(Float3) == 12, "region element layout");

}  // namespace

// floor, not rounding: 0.5 gives 32767.5 and so 32767; 1.7 clamps to 1 and gives 65535.
uint16_t rawColor16(float c) { return (uint16_t)std::floor(clamp01(c) * 65535.0f); }

// Each component is clamped before the mean: (1, 0.5, 0) gives 0.5 and so 32767.
uint16_t rawAlpha16(float r, float g, float b) {
  float mean = (clamp01(r) + clamp01(g) + clamp01(b)) / 3.0f;
  return (uint16_t)std::floor(mean * 65535.0f);
}

RawLoadFault rawQueryInfo(RIFile& file, const char* name, PStream* stream, int* width,
                          int* height) {
  *width = 0;
  *height = 0;
  ErrorMsg err = file.Open(name, stream);
  bool opened = !err.failed();
  releaseErrorPtr(&err);
  if (!opened) {
    // Close runs even after a failed open, so the file ends closed on every path.
    err = file.Close();
    releaseErrorPtr(&err);
    return RawLoadFault::Open;
  }
  RawLoadFault fault = RawLoadFault::None;
  int w = 0, h = 0;
  // Any failure to get the index, whether stored or scanned, is reported as NoIndex; a wrong magic
  // also ends here in the query, unlike the load's NotRawImage.
  if (file.ReadInfoTags(nullptr) != 0) {
    fault = RawLoadFault::NoIndex;
  } else {
    // A negative index means the index holds no resolution tag; p[0] is the width and p[1] the
    // height.
    int i = file.FindTag(TAG_RESOLUTION, 0);
    if (i < 0) {
      fault = RawLoadFault::NoResolution;
    } else {
      w = file.indexRecord(i).header.p[0];
      h = file.indexRecord(i).header.p[1];
      if (!sizeOk(w) || !sizeOk(h)) fault = RawLoadFault::BadResolution;
    }
  }
  // The file is closed before the outputs are set, and they are set only when nothing failed.
  err = file.Close();
  releaseErrorPtr(&err);
  if (fault == RawLoadFault::None) {
    *width = w;
    *height = h;
  }
  return fault;
}

namespace {

class Loader {
 public:
  Loader(PStream& s, RawImageTarget& t) : s_(s), t_(t) {}

  RawLoadFault run() {
    RIHEADER fh;
    int done = 0;
    // The load always starts at byte 0, wherever the caller left the stream; a failed seek or read
    // status counts as an open failure.
    if (s_.seek(0) != 0) return RawLoadFault::Open;
    int status = s_.read(&fh, sizeof(fh), &done);
    if (status != 0) return RawLoadFault::Open;
    // A file shorter than the header, such as one holding just "PMLM", is not a raw image.
    if (done != (int)sizeof(fh) || fh.magic != RI_MAGIC) return RawLoadFault::NotRawImage;

    // The tags must end exactly at the end of the file: bytes after the last tag that are no
    // whole tag, or a tag whose size runs past the end, are damage.
    const int64_t size = s_.size();
    if (size < 0) return RawLoadFault::Open;
    for (;;) {
      const int64_t here = s_.tell();
      if (here < 0) return RawLoadFault::SkipFailed;
      // Each step seeks to the end of the tag just checked to lie in the file, so the walk ends by
      // landing exactly on size.
      if (here == size) break;
      TAGHEADER h;
      status = s_.read(&h, sizeof(h), &done);
      // Fewer bytes left than a whole tag header, such as three trailing bytes, is damage.
      if (status != 0 || done != (int)sizeof(h)) return RawLoadFault::NotAtEnd;
      const int64_t payload = riTagPayload(h);
      // A total size below the tag header's own size gives a negative payload.
      if (payload < 0) return RawLoadFault::TagTooSmall;
      const int64_t start = here + (int64_t)sizeof(h);

      // Only 3-float tags whose alias is colour or alpha are loaded; other tag types with those
      // aliases, and 3-float tags with other aliases, are skipped by size.
      if (h.id == TAG_3FLOAT && (riIsColorAlias(h.p[0]) || riIsAlphaAlias(h.p[0]))) {
        RawLoadFault f = region(h, payload, start);
        if (f != RawLoadFault::None) return f;
      } else if (h.id == TAG_RESOLUTION && !allocated_) {
        if (!sizeOk(h.p[0]) || !sizeOk(h.p[1])) return RawLoadFault::BadResolution;
        if (!t_.allocate(h.p[0], h.p[1])) return RawLoadFault::NoMemory;
        width_ = h.p[0];
        height_ = h.p[1];
        allocated_ = true;
      }
      // Checked after the region is handled, so a region tag that runs past the end has already
      // failed as ShortPayload; any other tag fails here. The test is a difference, not start +
      // payload.
      if (payload > size - start) return RawLoadFault::NotAtEnd;
      // The next tag is found from the tag's size, whatever the region reading consumed.
      if (s_.seek((uint64_t)(start + payload)) != 0) return RawLoadFault::SkipFailed;
    }
    // A file with a header and no resolution tag ends here.
    if (!allocated_) return RawLoadFault::NoResolution;
    return RawLoadFault::None;
  }

 private:
  RawLoadFault region(const TAGHEADER& h, int64_t payload, int64_t start) {
    if (!allocated_) return RawLoadFault::RegionBeforeResolution;
    // The position from an earlier region is stale, since run seeks between tags, so the first
    // read of each region must seek.
    at_ = -1;
    const int64_t bytes = riRegionPayloadBytes(h);
    // The region's bytes are computed apart from the tag size and must fit its payload: a tag of
    // exactly 40 bytes has a payload of 0, so any non-empty region fails.
    if (bytes < 0 || bytes > payload) return RawLoadFault::BadRegion;
    // The whole tag must lie in the file, not only the elements of the region.
    const int64_t size = s_.size();
    // A region that fits its payload still fails when the payload reaches past the file, before
    // any pixel is read.
    if (size < 0 || payload > size - start) return RawLoadFault::ShortPayload;
    const bool alpha = riIsAlphaAlias(h.p[0]);
    // 64-bit, so sums such as x + w do not overflow for x near INT_MAX.
    const int64_t x = h.p[1], y = h.p[2], w = h.p[3], rows = h.p[4];
    if (w == 0 || rows == 0) return RawLoadFault::None;

    // The part of the region that lies inside the image; nothing else is read or touched.
    const int64_t colBegin = std::max<int64_t>(0, -x);
    const int64_t colEnd = std::min<int64_t>(w, width_ - x);
    const int64_t rowBegin = std::max<int64_t>(0, -y);
    const int64_t rowEnd = std::min<int64_t>(rows, height_ - y);
    // A region wholly outside the image reads nothing and succeeds.
    if (colBegin >= colEnd || rowBegin >= rowEnd) return RawLoadFault::None;
    const int64_t rowBytes = w * (int64_t)sizeof(Float3);
    // Narrow regions wholly inside the image across are read several rows per call.
    const int64_t rowsPerRead =
        (colBegin == 0 && colEnd == w && w <= kChunkElements) ? kChunkElements / w : 1;
    for (int64_t i = rowBegin; i < rowEnd; i += rowsPerRead) {
      const int64_t k = std::min<int64_t>(rowsPerRead, rowEnd - i);
      for (int64_t c = colBegin; c < colEnd; c += kChunkElements) {
        // With k > 1 the row is whole and colEnd = w ≤ 4096, so the inner loop runs once with n =
        // w. Otherwise columns go in chunks: columns 500 to 9000 are read as 4096, 4096 and 308.
        const int64_t n = k > 1 ? w : std::min<int64_t>(kChunkElements, colEnd - c);
        // Elements are row-major at 12 bytes; n × k never exceeds 4096, so the int count cannot
        // overflow.
        if (!readElements(start + i * rowBytes + c * (int64_t)sizeof(Float3), (int)(n * k)))
          return RawLoadFault::ShortPayload;
        for (int64_t r = 0; r < k; ++r)
          convert(&elements_[(size_t)(r * n)], (int)(x + c), (int)(y + i + r), (int)n, alpha);
      }
    }
    return RawLoadFault::None;
  }

  // Reads n elements at offset, seeking only when the stream stands elsewhere.
  bool readElements(int64_t offset, int n) {
    // Reads that follow each other, such as whole rows of an unclipped region, find the stream
    // already in place and skip the seek.
    if (offset != at_ && s_.seek((uint64_t)offset) != 0) {
      at_ = -1;
      return false;
    }
    elements_.resize((size_t)n);
    int done = 0;
    const int want = n * (int)sizeof(Float3);
    const int status = s_.read(elements_.data(), want, &done);
    // A failed or short read leaves the position unknown, so the next read seeks again; the caller
    // turns false into ShortPayload.
    at_ = (status == 0 && done == want) ? offset + want : -1;
    return at_ >= 0;
  }

  // One run of n pixels at (px, py), inside the image.
  void convert(const Float3* e, int px, int py, int n, bool alpha) {
    line_.resize((size_t)n);
    t_.getLine(px, py, n, line_.data());
    for (int j = 0; j < n; ++j) {
      const float* c = e[j].c;
      RawPixel64& p = line_[(size_t)j];
      if (alpha) {
        p.a = rawAlpha16(c[0], c[1], c[2]);
      } else {
        p.r = rawColor16(c[0]);
        p.g = rawColor16(c[1]);
        p.b = rawColor16(c[2]);
      }
    }
    t_.putLine(px, py, n, line_.data());
  }

  PStream& s_;
  RawImageTarget& t_;
  bool allocated_ = false;
  int64_t width_ = 0, height_ = 0;
  int64_t at_ = -1;  // where the stream stands after the last element read; -1 unknown
  std::vector<Float3> elements_;
  std::vector<RawPixel64> line_;
};

}  // namespace

// A fresh Loader for each call, so no state carries over between loads.
RawLoadFault rawLoadImage(PStream& stream, RawImageTarget& target) {
  Loader loader(stream, target);
  return loader.run();
}
