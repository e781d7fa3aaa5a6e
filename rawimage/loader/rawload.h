// The bitmap loader's own logic: the image-information query and the load of a raw
// image file's colour and alpha into a 16-bit-per-component RGBA image. The host
// plug-in (rawimage/lumoraw) maps the host's calls onto these functions; tests and
// the fuzzer call them directly with their own pixel targets.
//
// What a load does: it walks the file tag by tag; the first TAG_RESOLUTION gives
// the image size, and every TAG_3FLOAT region whose alias is the main colour
// (126 or legacy 1) or alpha (125 or legacy 2) is written into the image. Colour
// components become floor(c × 65535) of the component clamped to [0, 1]; alpha
// becomes floor((r + g + b) / 3 × 65535) of the clamped components; a NaN
// component counts as 0. The other components of a pixel keep what the target
// held. Every other tag is skipped by its size; the tag index is not used.
#pragma once

#include <cstdint>

#include "base/stream.h"
#include "rawimage/rifile.h"

// One pixel of the host's 64-bit storage.
struct RawPixel64 {
  uint16_t r, g, b, a;
};

// Where a load puts the image.
class RawImageTarget {
 public:
  virtual ~RawImageTarget() {}
  // Called once with the image size (1 to 65535 each way) before any pixel.
  // False when no storage can be had.
  virtual bool allocate(int width, int height) = 0;
  // A run of n pixels of row y from column x; the run always lies inside the image.
  virtual void getLine(int x, int y, int n, RawPixel64* line) = 0;
  virtual void putLine(int x, int y, int n, const RawPixel64* line) = 0;
};

// Why a query or a load failed.
enum class RawLoadFault {
  None,
  Open,                    // the file cannot be opened
  NotRawImage,             // fewer than 32 header bytes or a magic other than "PMLM"
  NoIndex,                 // the tag index cannot be loaded (query)
  NoResolution,            // no TAG_RESOLUTION
  BadResolution,           // width or height outside 1 to 65535
  RegionBeforeResolution,  // a colour or alpha region before the resolution
  TagTooSmall,             // a total size below the tag header's 40 bytes
  BadRegion,               // negative region size, or a payload larger than its tag
  ShortPayload,            // a region payload runs past the end of the file or reads short
  SkipFailed,              // a tag cannot be skipped
  NotAtEnd,                // the tags do not end at the end of the file
  NoMemory                 // the image storage cannot be allocated
};

// How the host is told about a fault.
enum class RawLoadReport {
  None,
  Generic,  // the host's generic I/O message
  Format,   // the host's bad-file code (13)
  Memory    // the host's memory code (3)
};

RawLoadReport rawLoadReport(RawLoadFault fault);
const char* rawLoadFaultText(RawLoadFault fault);

// Largest width and height of the host's storage (its 16-bit fields).
constexpr int RAWLOAD_MAX_SIZE = 65535;

// The documented component conversions.
uint16_t rawColor16(float c);
uint16_t rawAlpha16(float r, float g, float b);

// Image size through the file's tag index (RIFile::ReadInfoTags: the stored index,
// else a scan). file is opened on name (or on stream when given) and is closed
// again before the call returns, whatever the outcome.
RawLoadFault rawQueryInfo(RIFile& file, const char* name, PStream* stream, int* width,
                          int* height);

// Loads the image from a stream positioned anywhere (the load starts at byte 0).
// On failure the target may hold part of the image; the caller drops it.
RawLoadFault rawLoadImage(PStream& stream, RawImageTarget& target);
