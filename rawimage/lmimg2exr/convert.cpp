// Conversion of one raw image file into one scan-line OpenEXR file, band by band.
//
// Every pass reads the input's regions that meet the current band into
// per-channel band buffers and appends the band's scan lines to the EXR file, so
// that each channel needs at most the -bufsize megabytes. The first pass walks
// and checks every tag, and the tag index against them; later passes revisit the
// regions it found.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>
#include <half.h>
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <thread>

#include "base/file_replace.h"
#include "base/stream.h"
#include "base/sync.h"
#include "rawimage/lmimg2exr/exr_output.h"
#include "rawimage/lmimg2exr/lmimg2exr.h"

namespace {

// Largest width or height that OpenEXR accepts: it keeps window coordinates
// below INT_MAX / 2.
constexpr int kExrMaxSide = INT32_MAX / 2;

// Bytes of one band-buffer element of an output type.
size_t outElementSize(int type) {
  switch (type) {
    case RI_CHAN_FLOAT:
    case RI_CHAN_INT: return 4;
    case RI_CHAN_RGB:
    case RI_CHAN_VECTOR3: return 12;
    case RI_CHAN_VECTOR2: return 8;
    default: return 0;
  }
}

// Data type of the pixels of a region tag.
int regionDataType(uint32_t id) {
  switch (id) {
    case TAG_3FLOAT: return RI_CHAN_RGB;
    case TAG_2FLOAT: return RI_CHAN_VECTOR2;
    case TAG_FLOAT: return RI_CHAN_FLOAT;
    case TAG_INT: return RI_CHAN_INT;
    default: return 0;
  }
}

bool sameNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

void copyBounded(char* dst, size_t size, const char* src) {
  std::snprintf(dst, size, "%s", src);
}

// Reads exactly bytes bytes at offset of the file open as fd, whatever the descriptor's own
// position (threads read one descriptor at once).
bool readAt(int fd, uint64_t offset, unsigned char* buf, size_t bytes) {
  while (bytes > 0) {
    const ssize_t n = pread(fd, buf, std::min(bytes, (size_t)1 << 30), (off_t)offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf += n;
    bytes -= (size_t)n;
    offset += (uint64_t)n;
  }
  return true;
}

// Is the walk's or the open's failure a refusal of what stands at the name (not a regular file,
// another user's link, a name too long), rather than a file that is missing or cannot be opened?
bool refusedWay(const FileWay& way) {
  return way.problem() != kFileOk && way.problem() != kFileSystemError && way.problem() != kFileFolderMissing &&
         way.problem() != kFileMissing;
}

// Reads exactly bytes bytes, in pieces that fit the stream's int counts.
bool readFully(PFileStream& f, unsigned char* buf, size_t bytes) {
  const size_t piece = (size_t)1 << 30;
  while (bytes > 0) {
    int n = (int)std::min(bytes, piece), done = 0;
    if (f.read(buf, n, &done) != 0 || done != n) return false;
    buf += n;
    bytes -= (size_t)n;
  }
  return true;
}

// A zero-filled band buffer. Large ones are aligned to and advised as huge pages:
// touching tens of megabytes page by page costs more than the copying itself.
unsigned char* allocBand(size_t bytes) {
  const size_t huge = (size_t)2 << 20;
  void* p = nullptr;
  if (bytes >= huge) {
    const size_t rounded = (bytes + huge - 1) / huge * huge;
    if (posix_memalign(&p, huge, rounded) != 0) throw std::bad_alloc();
    madvise(p, rounded, MADV_HUGEPAGE);
  } else {
    p = std::malloc(bytes ? bytes : 1);
    if (!p) throw std::bad_alloc();
  }
  std::memset(p, 0, bytes);
  return static_cast<unsigned char*>(p);
}

}  // namespace

ChannelRegistry::~ChannelRegistry() {
  for (int i = 0; i < records.count(); ++i) std::free(records[i].buffer);
}

ChannelRecord* ChannelRegistry::find(int index, int alias) {
  for (int i = 0; i < records.count(); ++i)
    if (records[i].index == index && records[i].alias == alias) return &records[i];
  return nullptr;
}

bool ChannelRegistry::hasName(const char* name) const {
  for (int i = 0; i < records.count(); ++i)
    if (std::strcmp(records[i].name, name) == 0) return true;
  return false;
}

ExrWriterState::ExrWriterState() = default;
ExrWriterState::~ExrWriterState() = default;

const char* Converter::legacyChannelName(int alias) const {
  return riAliasName(alias, legacyNaming_);
}

bool Converter::takesData(const ChannelRecord& rec) const {
  return !settings_.hasChannel() || sameNoCase(rec.name, settings_.channel);
}

bool Converter::ensureBuffer(ChannelRecord& rec) {
  if (rec.buffer) return true;
  const int64_t e = (int64_t)outElementSize(rec.outType);
  if (e == 0 || width_ <= 0 || bandLimit_ <= 0) return false;
  // -bufsize caps each channel's buffer: a channel whose single row exceeds it
  // cannot be converted in any number of passes.
  const int64_t cap = (int64_t)settings_.bufsizeMB * 1048576;
  const int64_t row = (int64_t)width_ * e;
  if (row > cap) {
    if (refusal_.empty()) {
      char text[512];
      std::snprintf(text, sizeof(text),
                    "one row of channel \"%s\" takes %lld bytes (%i pixels of %i bytes), more "
                    "than the buffer size of %i MB per channel (-bufsize).",
                    rec.name, (long long)row, width_, (int)e, settings_.bufsizeMB);
      refusal_ = text;
    }
    return false;
  }
  // The band limit keeps width × rows × 12 bytes within the cap (or is one row).
  const int64_t bytes = row * bandLimit_;
  if (bytes > cap) return false;
  rec.buffer = allocBand((size_t)bytes);
  rec.bufferBytes = (size_t)bytes;
  return true;
}

ChannelRecord* Converter::addRecord(ChannelRegistry& reg, int type, int channelIndex, int alias,
                                    const char* name) {
  ChannelRecord rec;
  std::memset(&rec, 0, sizeof(rec));
  rec.outType = settings_.hasChannel() ? RI_CHAN_RGB : type;
  rec.dataType = type;
  rec.alias = alias;
  rec.index = channelIndex;
  if (reg.hasName(name)) {
    ++reg.duplicates;
    std::snprintf(rec.name, sizeof(rec.name), "%.180s_%02i", name, reg.duplicates);
  } else {
    copyBounded(rec.name, sizeof(rec.name), name);
  }
  rec.buffer = nullptr;
  rec.minX = rec.minY = INT32_MAX;
  rec.maxX = rec.maxY = 0;
  reg.records.append(rec);
  return &reg.records[reg.records.count() - 1];
}

void Converter::copyRegionPixels(ChannelRecord& rec, const unsigned char* data, int x, int y,
                                 int width, int height, int origin, int bandStart, int bandEnd) {
  if (!takesData(rec)) return;
  if (!ensureBuffer(rec)) return;
  const bool channelMode = settings_.hasChannel();
  const bool alpha = riIsAlphaAlias(rec.alias);
  const size_t inSize = (size_t)riTypeElementSize(rec.dataType);
  const size_t outSize = outElementSize(rec.outType);
  // The part of the region that lies in the image's columns and in the band's
  // rows (which the buffer holds from image row origin on), clipped before any
  // pointer is formed.
  const int64_t colFirst = std::max<int64_t>(0, -(int64_t)x);
  const int64_t colEnd = std::min<int64_t>(width, (int64_t)width_ - x);
  const int64_t rowFirst = std::max<int64_t>(0, (int64_t)std::max(bandStart, origin) - y);
  const int64_t rowEnd =
      std::min<int64_t>(height, std::min<int64_t>(bandEnd, (int64_t)origin + bandLimit_) - y);
  if (width <= 0 || colFirst >= colEnd || rowFirst >= rowEnd) return;
  const int c0 = (int)colFirst;
  const int count = (int)(colEnd - colFirst);
  for (int i = (int)rowFirst; i < (int)rowEnd; ++i) {
    const int iy = y + i;
    const unsigned char* src = data + ((size_t)i * (size_t)width + (size_t)c0) * inSize;
    unsigned char* dst =
        rec.buffer + ((size_t)(iy - origin) * (size_t)width_ + (size_t)(x + c0)) * outSize;
    switch (rec.dataType) {
      case RI_CHAN_FLOAT:
        if (channelMode) {
          for (int c = 0; c < count; ++c, src += 4, dst += 12) {
            std::memcpy(dst, src, 4);
            std::memcpy(dst + 4, src, 4);
            std::memcpy(dst + 8, src, 4);
          }
        } else {
          std::memcpy(dst, src, (size_t)count * 4);
        }
        break;
      case RI_CHAN_RGB:
      case RI_CHAN_VECTOR3:
        if (alpha) {
          for (int c = 0; c < count; ++c, src += 12, dst += 12) {
            float v[3];
            std::memcpy(v, src, 12);
            float a = (v[0] + v[1] + v[2]) / 3;
            float o[3] = {a, a, a};
            std::memcpy(dst, o, 12);
            if (a > 1e-12f) {
              int px = x + c0 + c;
              rec.minX = std::min(rec.minX, px);
              rec.minY = std::min(rec.minY, iy);
              rec.maxX = std::max(rec.maxX, px);
              rec.maxY = std::max(rec.maxY, iy);
            }
          }
        } else if (channelMode && rec.dataType == RI_CHAN_VECTOR3) {
          for (int c = 0; c < count; ++c, src += 12, dst += 12) {
            float v[3];
            std::memcpy(v, src, 12);
            for (float& f : v) f = f * 0.5f + 0.5f;
            std::memcpy(dst, v, 12);
          }
        } else {
          std::memcpy(dst, src, (size_t)count * 12);
        }
        break;
      case RI_CHAN_VECTOR2:
        if (channelMode) {
          for (int c = 0; c < count; ++c, src += 8, dst += 12) {
            float v[2];
            std::memcpy(v, src, 8);
            float o[3] = {v[0] + 0.5f, v[1] + 0.5f, 0.0f};
            std::memcpy(dst, o, 12);
          }
        } else {
          std::memcpy(dst, src, (size_t)count * 8);
        }
        break;
      case RI_CHAN_INT:
        if (channelMode) {
          for (int c = 0; c < count; ++c, src += 4, dst += 12) {
            uint32_t n;
            std::memcpy(&n, src, 4);
            unsigned rgb[3] = {0, 0, 0};
            for (int k = 0; k < 8; ++k)
              for (int j = 0; j < 3; ++j)
                if (n & (1u << (3 * k + j))) rgb[j] |= 1u << (7 - k);
            float o[3] = {rgb[0] / 256.0f, rgb[1] / 256.0f, rgb[2] / 256.0f};
            std::memcpy(dst, o, 12);
          }
        } else {
          std::memcpy(dst, src, (size_t)count * 4);
        }
        break;
      default: break;
    }
  }
}

namespace {

// Runs worker on min(jobs, processors) threads, this one included, and waits for
// them all. Workers take their jobs from a shared counter.
template <class Worker>
void runWorkers(size_t jobs, Worker&& worker) {
  const size_t threads = std::min(jobs, (size_t)std::max(1, numProcessors));
  std::vector<std::thread> pool;
  for (size_t i = 1; i < threads; ++i) pool.emplace_back([&worker]() { worker(); });
  if (threads > 0) worker();
  for (std::thread& t : pool) t.join();
}

bool meetsBand(const TAGHEADER& h, int bandStart, int bandEnd) {
  return !((int64_t)h.p[2] >= bandEnd || (int64_t)bandStart >= (int64_t)h.p[2] + h.p[4]);
}
}  // namespace

ChannelRecord* Converter::regionRecord(ChannelRegistry& reg, const TAGHEADER& h) {
  ChannelRecord* rec = reg.find(h.p[7], h.p[0]);
  // A region whose elements are not the size of its channel's type cannot be
  // read as that type: it is skipped.
  if (rec && riTypeElementSize(rec->dataType) != riTagElementSize(h.id)) return nullptr;
  return rec;
}

bool Converter::copyBand(ChannelRegistry& reg, int origin, int bandStart, int bandEnd,
                         bool clear) {
  // The regions that meet the band, grouped by channel in file order. Channels
  // are independent, so several threads copy them at once, each channel's
  // regions in the order of the file.
  const int n = reg.records.count();
  std::vector<std::vector<const WalkedTag*>> groups((size_t)n);
  for (const WalkedTag& t : walk_) {
    if (!meetsBand(t.header, bandStart, bandEnd)) continue;
    ChannelRecord* rec = regionRecord(reg, t.header);
    if (!rec || !takesData(*rec)) continue;
    groups[(size_t)(rec - &reg.records[0])].push_back(&t);
  }
  std::vector<int> work;
  for (int i = 0; i < n; ++i) {
    ChannelRecord& rec = reg.records[i];
    if (!groups[(size_t)i].empty() && ensureBuffer(rec))
      work.push_back(i);  // its worker clears it
    else if (clear && rec.buffer)
      std::memset(rec.buffer, 0, rec.bufferBytes);
  }
  if (work.empty()) return true;

  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto worker = [&]() {
    std::vector<unsigned char> payload;
    for (size_t k; !failed && (k = next++) < work.size();) {
      ChannelRecord& rec = reg.records[work[k]];
      if (clear) std::memset(rec.buffer, 0, rec.bufferBytes);
      for (const WalkedTag* t : groups[(size_t)work[k]]) {
        const TAGHEADER& h = t->header;
        const size_t bytes = (size_t)riRegionPayloadBytes(h);
        try {
          if (payload.size() < bytes) payload.resize(bytes);
        } catch (const std::bad_alloc&) {
          failed = true;
          return;
        }
        if (!readAt(input_.get(), (uint64_t)t->payloadOffset, payload.data(), bytes)) {
          failed = true;
          return;
        }
        copyRegionPixels(rec, payload.data(), h.p[1], h.p[2], h.p[3], h.p[4], origin, bandStart,
                         bandEnd);
      }
    }
  };
  runWorkers(work.size(), worker);
  return !failed;
}

// The tags of the file by reading every tag header from the first tag on. False
// for a tag too small to advance the walk, or a walk that stops inside the file.
bool Converter::scanWalk(PFileStream& f, int64_t fileSize, std::vector<WalkedTag>& tags) {
  int64_t pos = RI_HEADER_SIZE;
  TAGHEADER h;
  int done = 0;
  if (f.seek((uint64_t)pos) != 0) return false;
  while (f.read(&h, sizeof(h), &done) == 0 && done == (int)sizeof(h)) {
    const int64_t payload = riTagPayload(h);
    if (payload < 0) return false;
    tags.push_back({h, pos + RI_TAGHEADER_SIZE});
    pos += RI_TAGHEADER_SIZE + payload;
    if (f.seek((uint64_t)pos) != 0) return false;
  }
  const int64_t end = f.tell();
  return end >= 0 && end >= fileSize;
}

// Checks the file's tag index against the walk. An index that lists every tag
// before it, at the offsets the walk found, and is itself the last tag must copy
// each of those headers exactly: one that differs is damage. An index that does
// not cover the file that way (tags appended after it, a tag written outside it,
// an offset that leads nowhere) is not the file's description and is passed over.
bool Converter::indexAgrees(PFileStream& f, const RIHEADER& fh, int64_t fileSize,
                            const std::vector<WalkedTag>& tags) {
  if (fh.indexOffset == 0 || tags.empty()) return true;
  const WalkedTag& last = tags.back();
  const TAGHEADER& h = last.header;
  if (h.id != TAG_INFOTAGS || last.payloadOffset - RI_TAGHEADER_SIZE != fh.indexOffset ||
      h.p[0] != (int64_t)tags.size() - 1 ||
      riTagPayload(h) != (int64_t)h.p[0] * RI_INFOTAG_SIZE ||
      !riRecordsFit(h, RI_INFOTAG_SIZE, fileSize - last.payloadOffset))
    return true;
  std::vector<INFOTAG> index((size_t)h.p[0]);
  if (f.seek((uint64_t)last.payloadOffset) != 0 ||
      !readFully(f, reinterpret_cast<unsigned char*>(index.data()), index.size() * sizeof(INFOTAG)))
    return false;
  for (size_t i = 0; i < index.size(); ++i)
    if (index[i].offset != tags[i].payloadOffset - RI_TAGHEADER_SIZE) return true;
  for (size_t i = 0; i < index.size(); ++i)
    if (std::memcmp(&index[i].header, &tags[i].header, sizeof(TAGHEADER)) != 0) return false;
  return true;
}

int Converter::openInput(PFileStream& f, const char* input) {
  if (input_.get() < 0) return -1;
  Fd fd(fcntl(input_.get(), F_DUPFD_CLOEXEC, 0));
  if (fd.get() < 0) return inputWhy_ = errorWords(errno), -1;
  HANDLE h = lumoAdoptFileDescriptor(fd.get(), GENERIC_READ, FILE_SHARE_READ);
  if (h == INVALID_HANDLE_VALUE) return inputWhy_ = errorWords(errno), -1;
  fd.release();
  f.attach(h, input);
  return f.seek(0);
}

namespace {

// What is wrong with an input, beside "Error opening file".
const char kCutShort[] = "it is cut short";
const char kDamaged[] = "it is damaged";
const char kUnreadable[] = "it could not be read";

}  // namespace

void Converter::readBand(const char* input, BandState& band, ChannelRegistry& reg) {
  // Each failure with its words: the file as a whole, or what of it could not be used.
  auto fail = [&band](int code, const std::string& why) {
    band.error = code;
    band.why = why;
  };
  PFileStream f;
  if (openInput(f, input) != 0) return fail(1, inputWhy_);
  RIHEADER fh;
  int done = 0;
  if (f.read(&fh, sizeof(fh), &done) != 0) return fail(2, kUnreadable);
  if (done < 4 || fh.magic != RI_MAGIC) return fail(3, done == 0 ? "it is empty" : "it is not a raw image file");
  if (done < (int)sizeof(fh)) return fail(2, kCutShort);
  const int bandStart = band.start + band.rows;
  int bandEnd = (int)std::min<int64_t>((int64_t)bandStart + bandLimit_, height_);
  const int64_t fileSize = f.size();
  if (fileSize < 0) return fail(2, kUnreadable);

  if (band.firstPass) {
    // The first pass walks and checks every tag, sets up the channels and
    // remembers where the regions are; every pass (this one too) then reads only
    // the payloads of the regions that meet its band.
    walk_.clear();
    std::vector<WalkedTag> tags;
    const bool walked = scanWalk(f, fileSize, tags);
    // A last tag that reaches past the end of the file: the file was cut short. Any other fault
    // of its tags is damage.
    const char* const damage =
        !tags.empty() && tags.back().payloadOffset + riTagPayload(tags.back().header) > fileSize ? kCutShort : kDamaged;
    if (!walked || !indexAgrees(f, fh, fileSize, tags)) return fail(2, damage);
    bool resolutionSeen = false;
    for (const WalkedTag& t : tags) {
      const TAGHEADER& h = t.header;
      const int64_t payloadOffset = t.payloadOffset;
      const int64_t left = fileSize > payloadOffset ? fileSize - payloadOffset : 0;
      if (h.id == TAG_RESOLUTION) {
        // A size of 0 or less, or a second resolution that differs from the
        // first, leaves no sound way to place the pixels.
        if (h.p[0] <= 0 || h.p[1] <= 0 || (resolutionSeen && (h.p[0] != width_ || h.p[1] != height_)))
          return fail(2, damage);
        // OpenEXR keeps every window coordinate below INT_MAX / 2.
        if (h.p[0] > kExrMaxSide || h.p[1] > kExrMaxSide) {
          char text[256];
          std::snprintf(text, sizeof(text),
                        "an image of %i x %i pixels is larger than the OpenEXR format's limit "
                        "of %i pixels per side.",
                        h.p[0], h.p[1], kExrMaxSide);
          refusal_ = text;
          return fail(1, std::string());
        }
        resolutionSeen = true;
        width_ = h.p[0];
        height_ = h.p[1];
        int64_t limit = ((int64_t)settings_.bufsizeMB * 1048576 / 12) / width_;
        limit = std::max<int64_t>(1, std::min<int64_t>(limit, height_));
        bandLimit_ = (int)limit;
        bandEnd = (int)std::min<int64_t>((int64_t)bandStart + bandLimit_, height_);
      } else if (riIsRegionTag(h.id)) {
        if (!riRegionFits(h, left)) return fail(2, damage);
        // Without a resolution a region has no place in the image.
        if (resolutionSeen) {
          walk_.push_back({h, payloadOffset});
          if (meetsBand(h, bandStart, bandEnd)) {
            if (!reg.find(h.p[7], h.p[0]))
              addRecord(reg, regionDataType(h.id), h.p[7], h.p[0], legacyChannelName(h.p[0]));
          } else if (!reg.find(h.p[7], h.p[0])) {
            pending_.push_back({regionDataType(h.id), h.p[7], h.p[0]});
          }
        }
      } else if (h.id == TAG_CHANNELINFO) {
        legacyNaming_ = false;
        // The writer gives every record 80 bytes and one of the five types: a list
        // that does not is damage, said as such (the output is not to blame).
        char text[160];
        if (h.p[1] != RI_CHANNELINFO_SIZE) {
          std::snprintf(text, sizeof(text),
                        "the file is damaged (its channel list has records of %i bytes, not %i).",
                        h.p[1], RI_CHANNELINFO_SIZE);
          refusal_ = text;
          return fail(2, std::string());
        }
        if (!riRecordsFit(h, RI_CHANNELINFO_SIZE, left) || f.seek((uint64_t)payloadOffset) != 0)
          return fail(2, damage);
        for (int j = 0; j < h.p[0]; ++j) {
          CHANNELINFO rec;
          if (f.read(&rec, sizeof(rec), &done) != 0 || done != (int)sizeof(rec)) continue;
          if (riTypeElementSize(rec.type) == 0) {
            std::snprintf(text, sizeof(text),
                          "the file is damaged (channel %i of its channel list has the unknown "
                          "type %i).",
                          j, rec.type);
            refusal_ = text;
            return fail(2, std::string());
          }
          char name[64];
          riCopyName(name, sizeof(name), rec.name);
          if (ChannelRecord* existing = reg.find(j, rec.alias)) {
            if (reg.hasName(name)) {
              ++reg.duplicates;
              std::snprintf(existing->name, sizeof(existing->name), "%s_%02i", name, reg.duplicates);
            } else {
              copyBounded(existing->name, sizeof(existing->name), name);
            }
          } else {
            addRecord(reg, rec.type, j, rec.alias, name);
          }
          if (bandLimit_ > 0 && j < reg.records.count()) ensureBuffer(reg.records[j]);
        }
      }
    }
    // A file without a resolution is damaged.
    if (!resolutionSeen) return fail(2, damage);
    if (!refusal_.empty()) {
      band.error = 1;
      return;
    }
  }
  f.close();
  // Each pass starts from zeroed band buffers (fresh ones are zero already).
  if (!copyBand(reg, bandStart, bandStart, bandEnd, !band.firstPass)) return fail(2, kUnreadable);
  if (band.firstPass) {
    // Channels whose regions all lie below the first band still get their output
    // channels, after the channels of the first band.
    for (const Pending& p : pending_) {
      ChannelRecord* rec = reg.find(p.index, p.alias);
      if (!rec) rec = addRecord(reg, p.dataType, p.index, p.alias, legacyChannelName(p.alias));
      if (takesData(*rec)) ensureBuffer(*rec);
    }
    pending_.clear();
  }
  if (!refusal_.empty()) {
    band.error = 1;
    return;
  }
  band.firstPass = false;
  band.start = bandStart;
  band.rows = bandEnd - bandStart;
  band.lastPass = bandEnd >= height_;
  if (!band.lastPass && band.rows <= 0) fail(2, kDamaged);
}

namespace {

// EXR channel names of one record: a prefix ("" or "Name.") and components.
struct ExrName {
  std::string name;
  int offset;
};

bool nameTaken(const Imf::ChannelList& list, const std::string& n) {
  return list.findChannel(n.c_str()) != nullptr;
}

// Makes the names of one record's channels unique in the list: when any of them
// is taken, all get the smallest "_NN" suffix (before the layer's dot) that frees
// them all.
void makeUnique(const Imf::ChannelList& list, std::vector<ExrName>& names) {
  bool clash = false;
  for (const ExrName& n : names) clash = clash || nameTaken(list, n.name);
  if (!clash) return;
  for (int k = 1;; ++k) {
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), "_%02i", k);
    std::vector<ExrName> tried = names;
    bool free = true;
    for (ExrName& n : tried) {
      size_t dot = n.name.rfind('.');
      if (dot == std::string::npos)
        n.name += suffix;
      else
        n.name.insert(dot, suffix);
      free = free && !nameTaken(list, n.name);
    }
    if (free) {
      names = tried;
      return;
    }
  }
}

}  // namespace

int Converter::createExrOutput(ExrWriterState& w, ChannelRegistry& reg, int minX, int minY,
                               int maxX, int maxY) {
  try {
    Imath::Box2i display(Imath::V2i(0, 0), Imath::V2i(width_ - 1, height_ - 1));
    Imath::Box2i data(Imath::V2i(minX, minY), Imath::V2i(maxX, maxY));
    w.header.reset(new Imf::Header(display, data, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y,
                                   (Imf::Compression)settings_.compression));
    w.frameBuffer.reset(new Imf::FrameBuffer());
    const Imf::PixelType floatType = settings_.half ? Imf::HALF : Imf::FLOAT;
    Imf::ChannelList& list = w.header->channels();
    for (int i = 0; i < reg.records.count(); ++i) {
      ChannelRecord& rec = reg.records[i];
      if (!rec.buffer || !takesData(rec)) continue;
      std::vector<ExrName> names;
      Imf::PixelType type = floatType;
      size_t stride = outElementSize(rec.outType);
      const std::string base = rec.name;
      switch (rec.outType) {
        case RI_CHAN_FLOAT: {
          bool z = legacyNaming_ ? rec.alias == 4
                                 : (rec.alias == RI_ALIAS_ZDEPTH_LEGACY || rec.alias == RI_ALIAS_ZDEPTH);
          names.push_back({z ? std::string("Z") : base, 0});
          break;
        }
        case RI_CHAN_RGB:
        case RI_CHAN_VECTOR3: {
          if (riIsAlphaAlias(rec.alias) &&
              (!settings_.hasChannel() || !sameNoCase(settings_.channel, "alpha"))) {
            names.push_back({"A", 0});
            break;
          }
          const bool vec = rec.outType == RI_CHAN_VECTOR3;
          const char* comp[3] = {vec ? "X" : "R", vec ? "Y" : "G", vec ? "Z" : "B"};
          const bool plain = settings_.hasChannel() || riIsColorAlias(rec.alias);
          if (settings_.hasChannel()) channelMatched_ = true;
          for (int c = 0; c < 3; ++c)
            names.push_back({plain ? std::string(comp[c]) : base + "." + comp[c], 4 * c});
          break;
        }
        case RI_CHAN_VECTOR2:
          names.push_back({base + ".X", 0});
          names.push_back({base + ".Y", 4});
          break;
        case RI_CHAN_INT:
          type = Imf::UINT;
          names.push_back({base, 0});
          break;
        default: continue;
      }
      // Two output channels never share a name: the later one gets a suffix.
      makeUnique(list, names);
      for (const ExrName& n : names) {
        list.insert(n.name.c_str(), Imf::Channel(type, 1, 1));
        w.frameBuffer->insert(n.name.c_str(),
                              Imf::Slice(type, (char*)rec.buffer + n.offset, stride,
                                         stride * (size_t)width_, 1, 1, 0.0));
      }
    }
    if (settings_.hasChannel() && !channelMatched_) return 1;
    // Written beside the target (begun before the first pass), which it replaces only when
    // complete.
    w.file.reset(new Imf::OutputFile(*w.output, *w.header, Imf::globalThreadCount()));
    w.file->setFrameBuffer(*w.frameBuffer);
    w.bandStart = 0;
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    w.file.reset();
    return 1;
  }
}

void Converter::rebaseFrameBuffer(ExrWriterState& w, int newStart) {
  for (Imf::FrameBuffer::Iterator it = w.frameBuffer->begin(); it != w.frameBuffer->end(); ++it) {
    Imf::Slice& s = it.slice();
    // Row y of the image lives at buffer row y - newStart. The base may point
    // outside the buffer, as OpenEXR expects; computed on integers.
    intptr_t delta = (intptr_t)(w.bandStart - newStart) * (intptr_t)s.yStride;
    s.base = (char*)((intptr_t)s.base + delta);
  }
  w.bandStart = newStart;
  w.file->setFrameBuffer(*w.frameBuffer);
}

void Converter::bendColours(ChannelRegistry& reg, int firstRow, int rows) {
  if (!settings_.sRGB && !settings_.gammaSet) return;
  std::vector<float*> planes;
  for (int i = 0; i < reg.records.count(); ++i) {
    ChannelRecord& rec = reg.records[i];
    if (rec.outType != RI_CHAN_RGB || !rec.buffer) continue;
    // Alpha is coverage, not colour: it is bent only when -channel chose it.
    if (riIsAlphaAlias(rec.alias) && !settings_.hasChannel()) continue;
    planes.push_back(reinterpret_cast<float*>(rec.buffer) + (size_t)firstRow * width_ * 3);
  }
  // One job per row of each channel.
  const size_t jobs = planes.size() * (size_t)std::max(rows, 0);
  const size_t n = (size_t)width_ * 3;
  std::atomic<size_t> next{0};
  runWorkers(jobs, [&]() {
    for (size_t k; (k = next++) < jobs;) {
      float* p = planes[k % planes.size()] + (k / planes.size()) * n;
      if (settings_.sRGB) {
        // The curve from sRGB-encoded to linear values, threshold 0.03928, applied
        // as the program always has (stored renders rely on its result).
        for (size_t i = 0; i < n; ++i) {
          const float c = p[i];
          p[i] = c > 0.03928f ? std::pow((c + 0.055f) / 1.055f, 2.4f) : c / 12.92f;
        }
      }
      if (settings_.gammaSet) {
        // The exponent itself, not its inverse, as the program always has.
        for (size_t i = 0; i < n; ++i)
          if (p[i] > 0) p[i] = std::pow(p[i], settings_.gamma);
      }
    }
  });
}

namespace {

// Rounds a strided row of floats to 16-bit floats in place (the first two bytes
// of each element), bit for bit as half(float) does: round to nearest even,
// overflow to infinity. The processor's conversion instruction is used where
// it exists; NaNs always take half's own path.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("f16c"))) void rowToHalfF16C(char* row, int width, size_t stride) {
  for (int x = 0; x < width; ++x) {
    char* e = row + (size_t)x * stride;
    float f;
    std::memcpy(&f, e, 4);
    const unsigned short bits = f == f ? _cvtss_sh(f, 0) : half(f).bits();
    std::memcpy(e, &bits, 2);
  }
}
#endif

void rowToHalfPlain(char* row, int width, size_t stride) {
  for (int x = 0; x < width; ++x) {
    char* e = row + (size_t)x * stride;
    float f;
    std::memcpy(&f, e, 4);
    const unsigned short bits = half(f).bits();
    std::memcpy(e, &bits, 2);
  }
}

using RowToHalf = void (*)(char*, int, size_t);

RowToHalf pickRowToHalf() {
#if defined(__x86_64__) && defined(__GNUC__)
  // F16C, and an operating system that keeps the vector registers it needs.
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C) && (c & bit_OSXSAVE)) {
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6) == 6) return rowToHalfF16C;
  }
#endif
  return rowToHalfPlain;
}

}  // namespace

void floatRowToHalf(char* row, int width, size_t stride, bool fast) {
  static const RowToHalf best = pickRowToHalf();
  (fast ? best : rowToHalfPlain)(row, width, stride);
}

void Converter::convertToHalf(ExrWriterState& w, int firstRow, int rows) {
  std::vector<const Imf::Slice*> slices;
  for (Imf::FrameBuffer::ConstIterator it = w.frameBuffer->begin(); it != w.frameBuffer->end(); ++it)
    if (it.slice().type == Imf::HALF) slices.push_back(&it.slice());
  // Each element of the pass's rows becomes a 16-bit float in the first two
  // bytes of its own element; the slices are split over the processors.
  const size_t jobs = slices.size() * (size_t)rows;
  std::atomic<size_t> next{0};
  auto worker = [&]() {
    for (size_t k; (k = next++) < jobs;) {
      const Imf::Slice& s = *slices[k % slices.size()];
      const int r = (int)(k / slices.size());
      // Buffer row firstRow + r is image row firstRow + r + bandStart.
      char* row = (char*)((intptr_t)s.base + (intptr_t)(firstRow + r + w.bandStart) * (intptr_t)s.yStride);
      floatRowToHalf(row, width_, s.xStride, true);
    }
  };
  runWorkers(jobs, worker);
}

bool Converter::refuseOutput(ExrOutput& out, const char* output) {
  // What stands at the target is judged as the output's walk reached it, and read through it.
  FileWay& target = out.replacer().way();
  if (!target.exists()) return false;
  struct stat in;
  if (input_.get() >= 0 && fstat(input_.get(), &in) == 0 && sameFile(in, target.entry())) {
    std::fprintf(stderr, "Output file \"%s\" is the input file; nothing converted.\n", output);
    return true;
  }
  const Fd fd(target.openToRead());
  if (fd.get() < 0) return false;
  uint32_t magic = 0;
  const bool raw = readAt(fd.get(), 0, reinterpret_cast<unsigned char*>(&magic), 4) && magic == RI_MAGIC;
  if (raw) {
    std::fprintf(stderr, "Output file \"%s\" is a raw image file; it is not overwritten.\n",
                 output);
    return true;
  }
  return false;
}

int Converter::convertFile(const char* input, const char* output) {
  FileWay in;
  in.walk(input, FileUse::kRead);
  return convertWay(in, input, -1, output, output);
}

namespace {

// "Error opening file" with the input's name, and why where it is known.
void sayOpeningFailed(const char* input, const std::string& why) {
  if (!why.empty())
    std::fprintf(stderr, "Error opening file \"%s\": %s.\n", input, why.c_str());
  else
    std::fprintf(stderr, "Error opening file \"%s\".\n", input);
}

}  // namespace

int Converter::convertWay(FileWay& in, const char* input, int outStart, const char* outName,
                          const char* output) {
  if (settings_.info) {
    std::fprintf(stderr, "Option -info not supported in this mode\n");
    return -1;
  }
  // The input is open for this conversion alone: closed when it ends, however it ends.
  input_.reset(in.ok() ? in.openToRead() : -1);
  inputWhy_ = input_.get() < 0 ? in.why() : std::string();
  const int result = convertInput(in, input, outStart, outName, output);
  input_.reset();
  return result;
}

int Converter::convertInput(FileWay& in, const char* input, int outStart, const char* outName,
                            const char* output) {
  // Per-file state: nothing of a previous file carries over.
  legacyNaming_ = true;
  channelMatched_ = false;
  width_ = height_ = bandLimit_ = 0;
  pending_.clear();
  // Names are used as typed, each walked once. The input is opened through its way: one that is
  // not a regular file (a FIFO would never end), or that another user's link leads to, is
  // refused with the reason before the output is touched; a missing one is said when the first
  // pass cannot read it.
  if (input_.get() < 0 && refusedWay(in)) {
    sayOpeningFailed(input, inputWhy_);
    return 1;
  }
  // The output's one walk: a target that is a folder, a device or a FIFO, or what another user
  // put in a folder open to all, is refused with the reason before any work.
  ChannelRegistry reg;
  BandState band;
  ExrWriterState writer;  // goes before the band buffers its file was given
  writer.output.reset(new ExrOutput(outStart, outName, output));
  if (writer.output->open() != 0) return 1;
  refusal_.clear();
  // Refused before anything is written: the input itself, or any raw image file
  // (an unquoted wildcard expanded by the shell would otherwise name one).
  if (refuseOutput(*writer.output, output)) return 1;

  std::printf("\"%s\": Scanning...\r", input);
  std::fflush(stdout);
  int result = 0;
  int passes = 0;
  try {
    while (!band.lastPass) {
      readBand(input, band, reg);
      if (band.error) {
        if (!refusal_.empty())
          std::fprintf(stderr, "Cannot convert \"%s\": %s\n", input, refusal_.c_str());
        else
          sayOpeningFailed(input, band.why);
        return band.error;
      }
      int bufferRow0 = band.start;  // image row of buffer row 0
      if (!writer.file) {
        int minX = 0, minY = 0, maxX = width_ - 1, maxY = height_ - 1;
        if (settings_.dataWindow) {
          if (!band.lastPass) {
            std::fprintf(stderr,
                         "-useDataWindow specified but file could not be read in one pass.\n"
                         "Use -bufsize to increase buffer size.\n");
            return 1;
          }
          minX = width_;
          minY = height_;
          maxX = maxY = 0;
          for (int i = 0; i < reg.records.count(); ++i) {
            const ChannelRecord& r = reg.records[i];
            if (!r.buffer) continue;
            minX = std::min(minX, r.minX);
            minY = std::min(minY, r.minY);
            maxX = std::max(maxX, r.maxX);
            maxY = std::max(maxY, r.maxY);
          }
          // An empty axis becomes 0 to 1, inside the image when it is one pixel wide or high.
          if (maxX < minX) minX = 0, maxX = std::min(1, width_ - 1);
          if (maxY < minY) minY = 0, maxY = std::min(1, height_ - 1);
          band.start = minY;
          band.rows = maxY - minY + 1;
        }
        if (createExrOutput(writer, reg, minX, minY, maxX, maxY) != 0) {
          result = 1;
          break;
        }
      }
      if (settings_.dataWindow) bufferRow0 = 0;
      rebaseFrameBuffer(writer, bufferRow0);
      const int firstRow = band.start - bufferRow0;
      bendColours(reg, firstRow, band.rows);
      if (settings_.half) convertToHalf(writer, firstRow, band.rows);
      if (band.rows > 0) writer.file->writePixels(band.rows);
      ++passes;
      std::printf("\"%s\": %i%% done       \r", input,
                  (int)(((int64_t)band.start + band.rows) * 100 / height_));
      std::fflush(stdout);
    }
    writer.file.reset();  // completes the EXR file
  } catch (const std::exception& e) {
    // The partial EXR file is removed with the writer; the target stays as it was.
    std::fprintf(stderr, "%s\n", e.what());
    return -1;
  }
  if (result == 0 && writer.output && writer.output->finish() != 0) result = 1;
  if (settings_.hasChannel() && !channelMatched_) {
    std::printf(
        "Specified channel name \"%s\" not found or channel is not a RGB channel in file \"%s\".\n"
        "Use the -info option to list the available channels in this file.\n",
        settings_.channel, input);
    return 1;
  }
  if (result == 0)
    std::printf("\"%s\" -> \"%s\" in %i pass%s\n", input, output, passes, passes > 1 ? "es" : "");
  return result;
}
