// A reader of proxy-mesh files for the tests, written from the file description alone (it
// shares no code with the writer): header, voxel table with its frames, voxel blocks with
// zlib channels, and the per-channel checksums, all verified.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lmtest {

struct Channel {
  uint32_t elementSize = 0, numElements = 0;
  uint16_t id = 0, linkId = 0;
  uint32_t flags = 0;
  std::vector<uint8_t> data;  // uncompressed
  uint32_t storedChecksum = 0;

  const float* floats() const { return reinterpret_cast<const float*>(data.data()); }
  const int32_t* ints() const { return reinterpret_cast<const int32_t*>(data.data()); }
};

struct Voxel {
  uint64_t offset = 0;
  float box[6] = {0, 0, 0, 0, 0, 0};
  uint32_t flags = 0;
  std::vector<Channel> channels;
  const Channel* find(uint16_t id) const {
    for (const Channel& c : channels)
      if (c.id == id) return &c;
    return nullptr;
  }
};

struct File {
  bool oldHeader = false;
  uint32_t version = 0;
  uint64_t tableOffset = 0;
  uint64_t tableBytes = 0;
  bool terminated = false;  // the table ends with a count of 0
  std::vector<std::vector<Voxel>> frames;
  uint64_t fileSize = 0;
};

inline uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

inline std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes;
  // In blocks: the files of the large-mesh tests run to hundreds of megabytes.
  for (char block[1 << 16]; f.read(block, sizeof block) || f.gcount() > 0;)
    bytes.insert(bytes.end(), block, block + f.gcount());
  return bytes;
}

// Sum of the header fields, the little-endian words of the data and its trailing bytes.
inline uint32_t checksumOf(const Channel& c) {
  uint32_t s = c.elementSize + c.numElements + c.id + c.linkId + c.flags;
  size_t n = c.data.size();
  for (size_t i = 0; i + 4 <= n; i += 4) s += le32(&c.data[i]);
  for (size_t i = n - n % 4; i < n; ++i) s += c.data[i];
  return s;
}

// Reads and checks one voxel's block at v->offset into v->channels.
inline std::string readBlock(const std::vector<uint8_t>& b, Voxel* v) {
  size_t q = size_t(v->offset);
  if (q + 4 > b.size()) return "block offset beyond the file";
  uint32_t n = le32(&b[q]);
  q += 4;
  if (q + 16ull * n > b.size()) return "channel headers run past the end";
  v->channels.assign(n, Channel());
  for (Channel& c : v->channels) {
    c.elementSize = le32(&b[q]);
    c.numElements = le32(&b[q + 4]);
    c.id = le16(&b[q + 8]);
    c.linkId = le16(&b[q + 10]);
    c.flags = le32(&b[q + 12]);
    q += 16;
    if (!(c.flags & 0x10)) return "channel without the compressed flag";
  }
  for (Channel& c : v->channels) {
    if (q + 4 > b.size()) return "channel size past the end";
    uint32_t packed = le32(&b[q]);
    q += 4;
    if (q + packed > b.size()) return "channel data past the end";
    uLongf size = uLongf(uint64_t(c.elementSize) * c.numElements);
    c.data.resize(size + 1);
    if (uncompress(c.data.data(), &size, &b[q], packed) != Z_OK) return "zlib data broken";
    if (size != uint64_t(c.elementSize) * c.numElements) return "channel size mismatch";
    c.data.resize(size);
    q += packed;
  }
  for (Channel& c : v->channels) {
    if (q + 4 > b.size()) return "checksum past the end";
    c.storedChecksum = le32(&b[q]);
    q += 4;
    if (c.storedChecksum != checksumOf(c)) return "checksum mismatch";
  }
  return "";
}

// Reads and checks the header and the voxel table, and hands every voxel, read and checked,
// to visit(frame index, voxel) one at a time (for files too large to hold decompressed).
// visit returns an empty string or what is wrong. out receives the table without channels.
template <class Visit>
inline std::string scan(const std::string& path, File* out, Visit visit) {
  std::vector<uint8_t> b = fileBytes(path);
  *out = File();
  out->fileSize = b.size();
  size_t fieldAt;
  if (b.size() >= 12 && std::memcmp(b.data(), "lumo", 4) == 0) {
    out->oldHeader = true;
    fieldAt = 4;
  } else {
    if (b.size() < 19 || std::memcmp(b.data(), "lmmesh\0", 7) != 0) return "bad magic";
    out->version = le32(&b[7]);
    fieldAt = 11;
  }
  out->tableOffset = le64(&b[fieldAt]);
  size_t p = size_t(out->tableOffset);
  if (p > b.size()) return "table offset beyond the file";
  for (bool firstFrame = true;; firstFrame = false) {
    if (p + 4 > b.size()) break;  // a table without the terminating 0
    uint32_t k = le32(&b[p]);
    p += 4;
    if (k == 0) {
      out->terminated = true;
      if (firstFrame) out->frames.emplace_back();
      break;
    }
    if (p + uint64_t(k) * 36 > b.size()) return "table runs past the end";
    std::vector<Voxel> frame;
    for (uint32_t i = 0; i < k; ++i, p += 36) {
      Voxel v;
      v.offset = le64(&b[p]);
      std::memcpy(v.box, &b[p + 8], 24);
      v.flags = le32(&b[p + 32]);
      frame.push_back(v);
    }
    out->frames.push_back(frame);
  }
  out->tableBytes = b.size() - out->tableOffset;
  for (size_t f = 0; f < out->frames.size(); ++f) {
    for (Voxel& v : out->frames[f]) {
      Voxel read = v;
      std::string err = readBlock(b, &read);
      if (err.empty()) err = visit(f, read);
      if (!err.empty()) return err;
    }
  }
  return "";
}

// Reads and checks the whole file; returns an empty string or what is wrong.
inline std::string read(const std::string& path, File* out) {
  std::vector<std::vector<Voxel>> frames;
  std::string err = scan(path, out, [&](size_t f, Voxel& v) {
    if (frames.size() <= f) frames.resize(f + 1);
    frames[f].push_back(std::move(v));
    return std::string();
  });
  if (err.empty()) {
    for (size_t f = 0; f < frames.size(); ++f) out->frames[f] = std::move(frames[f]);
  }
  return err;
}

using Triangle = std::array<float, 9>;

// The triangles of one voxel as vertex coordinates.
inline std::vector<Triangle> trianglesOf(const Voxel& v) {
  std::vector<Triangle> out;
  const Channel* pos = v.find(0);
  const Channel* faces = v.find(1);
  if (!pos || !faces) return out;
  for (uint32_t f = 0; f < faces->numElements; ++f) {
    Triangle t;
    for (int k = 0; k < 3; ++k) {
      int32_t i = faces->ints()[3 * f + k];
      if (i < 0 || uint32_t(i) >= pos->numElements) return {};
      for (int a = 0; a < 3; ++a) t[size_t(3 * k + a)] = pos->floats()[3 * i + a];
    }
    out.push_back(t);
  }
  return out;
}

// The triangles of every geometry voxel of a frame, sorted (for comparison as a multiset).
inline std::vector<Triangle> geometryTriangles(const std::vector<Voxel>& frame) {
  std::vector<Triangle> all;
  for (const Voxel& v : frame) {
    if (!(v.flags & 1)) continue;
    std::vector<Triangle> t = trianglesOf(v);
    all.insert(all.end(), t.begin(), t.end());
  }
  std::sort(all.begin(), all.end());
  return all;
}

// True when every leaf box is the exact bounds of its own vertices' positions.
inline bool boxesTight(const std::vector<Voxel>& frame) {
  for (const Voxel& v : frame) {
    if (!(v.flags & 1)) continue;
    const Channel* pos = v.find(0);
    if (!pos || pos->numElements == 0) return false;
    float b[6] = {1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
    for (uint32_t i = 0; i < pos->numElements; ++i)
      for (int a = 0; a < 3; ++a) {
        b[a] = std::min(b[a], pos->floats()[3 * i + a]);
        b[a + 3] = std::max(b[a + 3], pos->floats()[3 * i + a]);
      }
    for (int a = 0; a < 6; ++a)
      if (b[a] != v.box[a]) return false;
  }
  return true;
}

}  // namespace lmtest
