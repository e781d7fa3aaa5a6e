#include "meshconv/mesh.h"

#include <libdeflate.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/file_replace.h"
#include "base/stream.h"

namespace {

void putU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void putU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t getU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t getU64(const uint8_t* p) { return uint64_t(getU32(p)) | uint64_t(getU32(p + 4)) << 32; }

// Reads exactly n bytes; false on a failed or short read.
bool readExact(PStream* s, void* buf, int n) {
  int done = 0;
  return s->read(buf, n, &done) == 0 && done == n;
}

void appendTableFrame(std::vector<uint8_t>* out, const std::vector<VoxelEntry>& frame) {
  size_t at = out->size();
  out->resize(at + 4 + frame.size() * kVoxelEntrySize);
  uint8_t* p = out->data() + at;
  putU32(p, uint32_t(frame.size()));
  p += 4;
  for (const VoxelEntry& e : frame) {
    putU64(p, e.offset);
    std::memcpy(p + 8, e.box, 24);
    putU32(p + 32, e.flags);
    p += kVoxelEntrySize;
  }
}

bool writeU64At(PStream* s, int64_t position, uint64_t value) {
  uint8_t b[8];
  putU64(b, value);
  return s->seek(uint64_t(position)) == 0 && writeAll(s, b, 8);
}

// A new header at the stream's position, its table offset 0; *offsetField receives the
// position of that field.
bool writeHeader(PStream* s, int64_t* offsetField) {
  uint8_t header[kMeshHeaderSize] = {'l', 'm', 'm', 'e', 's', 'h', 0};
  putU32(header + 7, kMeshFileVersion);
  int64_t start = s->tell();
  if (start < 0 || !writeAll(s, header, sizeof header)) return false;
  *offsetField = start + 11;
  return true;
}

}  // namespace

uint32_t channelChecksum(uint32_t elementSize, uint32_t numElements, uint16_t id,
                         uint16_t linkId, uint32_t flags, const void* data, uint64_t bytes) {
  uint32_t sum = elementSize + numElements + id + linkId + flags;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t words = bytes / 4;
  for (uint64_t i = 0; i < words; ++i) sum += getU32(p + 4 * i);
  for (uint64_t i = words * 4; i < bytes; ++i) sum += p[i];
  return sum;
}

void emptyBox(float box[6]) {
  for (int i = 0; i < 3; ++i) {
    box[i] = 1e20f;
    box[i + 3] = -1e20f;
  }
}

void boxOfPoints(const float* points, size_t n, float box[6]) {
  emptyBox(box);
  for (size_t i = 0; i < n; ++i) {
    const float* v = points + 3 * i;
    for (int a = 0; a < 3; ++a) {
      if (v[a] < box[a]) box[a] = v[a];
      if (v[a] > box[a + 3]) box[a + 3] = v[a];
    }
  }
}

// ---- MeshVoxel ----

void MeshVoxel::release() {
  for (int i = 0; i < numChannels; ++i) std::free(channels[i].data);
  delete[] channels;
  channels = nullptr;
  numChannels = 0;
  sorted = false;
  if (tree && treeDeleter) treeDeleter(tree);
  tree = nullptr;
  treeDeleter = nullptr;
}

bool MeshVoxel::setChannelCount(int n) {
  release();
  if (n <= 0) return true;
  channels = new (std::nothrow) MeshChannel[n];
  if (!channels) return false;
  std::memset(static_cast<void*>(channels), 0, sizeof(MeshChannel) * size_t(n));
  numChannels = n;
  return true;
}

MeshChannel* MeshVoxel::findChannel(int id) {
  if (numChannels <= 0) return nullptr;
  if (sorted) {
    int lo = 0, hi = numChannels - 1, found = -1;
    while (lo <= hi) {  // the last channel whose id is not above the sought one
      int mid = lo + (hi - lo) / 2;
      if (channels[mid].id <= id) {
        found = mid;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    return found >= 0 && channels[found].id == id ? &channels[found] : nullptr;
  }
  for (int i = 0; i < numChannels; ++i)
    if (channels[i].id == id) return &channels[i];
  return nullptr;
}

void MeshVoxel::setChannel(MeshChannel* c, uint32_t elementSize, uint32_t numElements,
                           uint16_t id, uint16_t linkId, uint32_t flags, void* data) {
  c->elementSize = elementSize;
  c->numElements = numElements;
  c->id = id;
  c->linkId = linkId;
  c->flags = flags;
  c->data = data;
}

// ---- blocks ----

bool writeAll(PStream* s, const void* data, uint64_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    int chunk = n > (1u << 30) ? (1 << 30) : int(n);
    int done = 0;
    if (s->write(p, chunk, &done) != 0 || done != chunk) return false;
    p += chunk;
    n -= uint64_t(chunk);
  }
  return true;
}

namespace {

// Channels are compressed with libdeflate rather than zlib's compress(): it writes the same
// zlib stream format (RFC 1950, read by zlib's uncompress and by every other inflater), much
// faster. Its output depends only on the input and the level, so a file is byte for byte the
// same whatever the number of threads that compress its leaves. One compressor per thread.
// The level: on the channels of scanned and modelled surfaces (coordinates and vertex
// indices, smooth and noisy, with and without texture coordinates and normals) libdeflate's
// level 1 gives output within 1% of the size of zlib's default level 6 in a thirteenth of
// its time, while its levels 5 and up, whose lazy matching suits text better, are three
// times slower and 2 to 3% larger. Only coordinates on an exact lattice (few distinct
// values in long repeating patterns) come out larger, by up to a third.
const int kDeflateLevel = 1;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

libdeflate_compressor* threadCompressor() {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor;
  if (!compressor) compressor.reset(libdeflate_alloc_compressor(kDeflateLevel));
  return compressor.get();
}

}  // namespace

bool encodeVoxelBlock(const MeshVoxel& voxel, std::vector<uint8_t>* out) {
  const int n = voxel.numChannels;
  out->clear();
  out->resize(4 + 16 * size_t(n));
  putU32(out->data(), uint32_t(n));
  std::vector<uint32_t> sums(size_t(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) {
    const MeshChannel& c = voxel.channels[i];
    uint8_t* h = out->data() + 4 + 16 * size_t(i);
    uint32_t flags = c.flags | kChannelCompressed;
    putU32(h, c.elementSize);
    putU32(h + 4, c.numElements);
    putU16(h + 8, c.id);
    putU16(h + 10, c.linkId);
    putU32(h + 12, flags);
  }
  for (int i = 0; i < n; ++i) {
    const MeshChannel& c = voxel.channels[i];
    uint64_t bytes = c.byteSize();
    if (bytes > kMaxChannelBytes || (bytes > 0 && !c.data)) return false;
    static const uint8_t kNothing = 0;
    const uint8_t* src = bytes ? static_cast<const uint8_t*>(c.data) : &kNothing;
    libdeflate_compressor* compressor = threadCompressor();
    if (!compressor) return false;  // out of memory
    size_t bound = libdeflate_zlib_compress_bound(compressor, size_t(bytes));
    size_t at = out->size();
    out->resize(at + 4 + bound);
    size_t packed =
        libdeflate_zlib_compress(compressor, src, size_t(bytes), out->data() + at + 4, bound);
    if (packed == 0 || uint64_t(packed) > kMaxChannelBytes) return false;
    putU32(out->data() + at, uint32_t(packed));
    out->resize(at + 4 + size_t(packed));
    sums[size_t(i)] = channelChecksum(c.elementSize, c.numElements, c.id, c.linkId,
                                      c.flags | kChannelCompressed, src, bytes);
  }
  size_t at = out->size();
  out->resize(at + 4 * size_t(n));
  for (int i = 0; i < n; ++i) putU32(out->data() + at + 4 * size_t(i), sums[size_t(i)]);
  return true;
}

int writeVoxelBlock(MeshVoxel* voxel, PStream* stream) {
  for (int i = 0; i < voxel->numChannels; ++i) voxel->channels[i].flags |= kChannelCompressed;
  std::vector<uint8_t> block;
  if (!encodeVoxelBlock(*voxel, &block)) return 0;
  return writeAll(stream, block.data(), block.size()) ? 1 : 0;
}

int writeEncodedVoxel(const std::vector<uint8_t>& block, const float box[6], uint32_t flags,
                      VoxelTable* table) {
  int64_t at = table->stream->tell();
  if (at < 0) return 0;
  VoxelEntry e;
  std::memcpy(e.box, box, sizeof e.box);
  e.flags = flags;
  e.offset = uint64_t(at);
  table->frames.back().push_back(e);
  return writeAll(table->stream, block.data(), block.size()) ? 1 : 0;
}

// ---- MeshInterface: the writer ----

float* MeshInterface::getBBox(float box[6]) {
  emptyBox(box);
  int n = getNumVoxels();
  for (int i = 0; i < n; ++i) {
    float b[6];
    getVoxelBBox(b, i);
    for (int a = 0; a < 3; ++a) {
      if (b[a] < box[a]) box[a] = b[a];
      if (b[a + 3] > box[a + 3]) box[a + 3] = b[a + 3];
    }
  }
  return box;
}

VoxelTable* MeshInterface::beginWrite(PStream* stream, int append) {
  std::unique_ptr<VoxelTable> table(new VoxelTable);
  table->stream = stream;
  if (!append) {
    if (!writeHeader(stream, &table->offsetField)) return nullptr;
    table->frames.emplace_back();
    return table.release();
  }

  uint8_t magic[8];
  if (stream->seek(0) != 0 || !readExact(stream, magic, 4)) return nullptr;
  if (std::memcmp(magic, "lumo", 4) == 0) {
    table->offsetField = 4;
  } else {
    if (!readExact(stream, magic + 4, 3) || std::memcmp(magic, "lmmesh", 7) != 0)
      return nullptr;
    uint8_t v[4];
    if (!readExact(stream, v, 4) || getU32(v) > kMeshFileVersion) return nullptr;
    table->offsetField = 11;
  }
  uint8_t off[8];
  if (!readExact(stream, off, 8)) return nullptr;
  uint64_t tableOffset = getU64(off);
  int64_t fileSize = stream->size();
  if (fileSize < 0 || tableOffset > uint64_t(fileSize) || stream->seek(tableOffset) != 0)
    return nullptr;

  table->frames.emplace_back();
  bool first = true;
  for (;;) {
    uint8_t cb[4];
    if (!readExact(stream, cb, 4)) break;
    uint32_t count = getU32(cb);
    if (!first) table->frames.emplace_back();
    first = false;
    if (count == 0) break;
    int64_t at = stream->tell();
    if (at < 0 || uint64_t(count) * kVoxelEntrySize > uint64_t(fileSize - at)) return nullptr;
    std::vector<VoxelEntry>& frame = table->frames.back();
    frame.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t e[kVoxelEntrySize];
      if (!readExact(stream, e, kVoxelEntrySize)) return nullptr;
      VoxelEntry entry;
      entry.offset = getU64(e);
      std::memcpy(entry.box, e + 8, 24);
      entry.flags = getU32(e + 32);
      frame.push_back(entry);
    }
  }
  if (stream->seek(tableOffset) != 0) return nullptr;
  return table.release();
}

int MeshInterface::writeVoxel(MeshVoxel* voxel, const float box[6], uint32_t flags,
                              VoxelTable* table) {
  for (int i = 0; i < voxel->numChannels; ++i) voxel->channels[i].flags |= kChannelCompressed;
  std::vector<uint8_t> block;
  if (!encodeVoxelBlock(*voxel, &block)) return 0;
  return writeEncodedVoxel(block, box, flags, table);
}

int MeshInterface::newFrame(VoxelTable* table) {
  table->frames.emplace_back();
  return 1;
}

int MeshInterface::finishWrite(VoxelTable* table) {
  std::unique_ptr<VoxelTable> owned(table);
  PStream* s = table->stream;
  int64_t p = s->tell();
  if (p < 0) return 0;
  std::vector<uint8_t> bytes;
  for (const auto& frame : table->frames) appendTableFrame(&bytes, frame);
  bytes.resize(bytes.size() + 4, 0);  // the terminating count 0
  // The table goes to disk before the header points at it.
  if (!writeAll(s, bytes.data(), bytes.size())) return 0;
  if (!s->flush()) return 0;
  if (!writeU64At(s, table->offsetField, uint64_t(p))) return 0;
  if (!s->flush()) return 0;
  return 1;
}

int MeshInterface::saveToStream(PStream* stream) {
  int64_t offsetField;
  if (!writeHeader(stream, &offsetField)) return 0;
  std::vector<VoxelEntry> frame;
  int n = getNumVoxels();
  for (int i = 0; i < n; ++i) {
    VoxelEntry e;
    int64_t at = stream->tell();
    if (at < 0) return 0;
    e.offset = uint64_t(at);
    MeshVoxel* v = getVoxel(i, 0);
    if (!v) return 0;
    int ok = writeVoxelBlock(v, stream);
    releaseVoxel(v, 0);
    if (!ok) return 0;
    getVoxelBBox(e.box, i);
    e.flags = getVoxelFlags(i);
    frame.push_back(e);
  }
  int64_t t = stream->tell();
  if (t < 0) return 0;
  std::vector<uint8_t> bytes;
  appendTableFrame(&bytes, frame);
  if (!writeAll(stream, bytes.data(), bytes.size())) return 0;
  return writeU64At(stream, offsetField, uint64_t(t)) ? 1 : 0;
}

int MeshInterface::saveToFile(const char* name) {
  // Written beside the target, which it replaces only when complete. A failure leaves its
  // reason as the thread's last error (a failed write has set it already).
  FileReplacer file;
  if (int st = file.begin(name)) return SetLastError(static_cast<DWORD>(st)), 0;
  if (!saveToStream(&file.stream())) return 0;
  if (int st = file.commit()) return SetLastError(static_cast<DWORD>(st)), 0;
  return 1;
}
