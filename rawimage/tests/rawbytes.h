// Hand-made raw image files for tests: any header, any tag, any payload, so that
// damaged files of every kind can be built byte by byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rawimage/riformat.h"

struct RawBytes {
  std::vector<unsigned char> bytes;

  RawBytes& header(int64_t indexOffset = 0, uint32_t magic = RI_MAGIC) {
    RIHEADER h;
    std::memset(&h, 0, sizeof(h));
    h.magic = magic;
    h.one = 1;
    h.two = 2;
    h.indexOffset = indexOffset;
    return put(&h, sizeof(h));
  }
  // A tag header with an explicit total size.
  RawBytes& tag(uint32_t id, uint32_t size, std::initializer_list<int> p = {}) {
    TAGHEADER h;
    std::memset(&h, 0, sizeof(h));
    h.id = id;
    h.size = size;
    int i = 0;
    for (int v : p) h.p[i++] = v;
    return put(&h, sizeof(h));
  }
  RawBytes& resolution(int w, int h) { return tag(TAG_RESOLUTION, 40, {w, h}); }
  // A region tag with its payload: floats (or integer patterns) in element order.
  RawBytes& region(uint32_t id, int alias, int x, int y, int w, int h, int channel,
                   const std::vector<float>& values) {
    uint32_t payload = (uint32_t)(values.size() * 4);
    tag(id, 40 + payload, {alias, x, y, w, h, 0, 0, channel});
    return put(values.data(), payload);
  }
  RawBytes& channelInfo(const std::vector<CHANNELINFO>& recs) {
    tag(TAG_CHANNELINFO, (uint32_t)(40 + recs.size() * 80), {(int)recs.size(), 80});
    return put(recs.data(), recs.size() * 80);
  }
  RawBytes& put(const void* p, size_t n) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    bytes.insert(bytes.end(), c, c + n);
    return *this;
  }
  bool save(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
  }
};

inline CHANNELINFO channelRecord(int index, int type, int alias, const char* name) {
  CHANNELINFO c;
  std::memset(&c, 0, sizeof(c));
  c.index = index;
  c.type = type;
  c.alias = alias;
  riStoreName(c.name, name);
  return c;
}

inline std::vector<unsigned char> readFileBytes(const std::string& path) {
  std::vector<unsigned char> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// A fresh folder for one test's files.
inline std::string makeTempDir(const char* tag) {
  std::string t = std::string("/tmp/lumo_ri_") + tag + "_XXXXXX";
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back(0);
  const char* d = mkdtemp(buf.data());
  return d ? std::string(d) : std::string("/tmp");
}
