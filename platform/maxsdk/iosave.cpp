// Chunked save and load streams of the host SDK stand-in.
#include "platform/maxsdk/iosave.h"

#include <cstring>

PostLoadCallback::~PostLoadCallback() = default;

namespace {
// Bit 31 of a header's length word marks a container chunk; HEADER is the 2-byte id plus the
// 4-byte length.
constexpr uint32_t CONTAINER_BIT = 0x80000000u;
constexpr size_t HEADER = 6;

// These helpers store and read integers little endian, low byte first.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
}  // namespace

ISave::~ISave() = default;

void ISave::BeginChunk(USHORT id) {
  if (!open.empty()) {
    // The enclosing chunk holds chunks.
    size_t at = open.back() + 2;
    uint32_t len = get32(&bytes[at]);
    put32(bytes, at, len | CONTAINER_BIT);
  }
  size_t at = bytes.size();
  bytes.resize(at + HEADER);
  put16(bytes, at, id);
  // The length stays 0 until EndChunk, the first point at which the chunk's extent is known.
  put32(bytes, at + 2, 0);
  open.push_back(at);
}

IOResult ISave::EndChunk() {
  if (open.empty()) return IO_ERROR;
  size_t at = open.back();
  open.pop_back();
  // The length counts the header: a chunk with 4 payload bytes gets 10.
  size_t len = bytes.size() - at;
  if (len >= CONTAINER_BIT) return IO_ERROR;
  uint32_t flag = get32(&bytes[at + 2]) & CONTAINER_BIT;
  put32(bytes, at + 2, uint32_t(len) | flag);
  return IO_OK;
}

IOResult ISave::Write(const void* buf, ULONG n, ULONG* nwrit) {
  if (nwrit) *nwrit = 0;
  if (n == 0) return IO_OK;
  if (!buf) return IO_ERROR;
  const auto* p = static_cast<const uint8_t*>(buf);
  bytes.insert(bytes.end(), p, p + n);
  if (nwrit) *nwrit = n;
  return IO_OK;
}

IOResult ISave::WriteCString(const char* s) {
  ULONG w;
  // A null string is written as an empty one, a single zero byte; the terminator is always
  // written.
  if (!s) s = "";
  return Write(s, ULONG(std::strlen(s) + 1), &w);
}

ILoad::ILoad(const uint8_t* d, size_t n) : data(d), size(d ? n : 0) {}
ILoad::~ILoad() = default;

IOResult ILoad::OpenChunk() {
  // A data chunk's payload is never parsed as headers, so opening inside it ends at once.
  if (!open.empty() && !open.back().container) return IO_END;
  size_t end = limit();
  if (pos == end) return IO_END;
  if (end - pos < HEADER) return IO_ERROR;
  uint16_t id = get16(data + pos);
  uint32_t raw = get32(data + pos + 2);
  uint32_t len = raw & ~CONTAINER_BIT;
  // A length below 6 cannot cover its own header. Example: a length of 10 at offset 0 gives
  // payload 6 and end 10.
  if (len < HEADER || len > end - pos) return IO_ERROR;
  open.push_back(Open{id, pos + HEADER, pos + len, (raw & CONTAINER_BIT) != 0});
  pos += HEADER;
  return IO_OK;
}

USHORT ILoad::CurChunkID() const { return open.empty() ? 0 : open.back().id; }

ULONG ILoad::CurChunkLength() const {
  return open.empty() ? 0 : ULONG(open.back().end - open.back().payload);
}

IOResult ILoad::CloseChunk() {
  if (open.empty()) return IO_ERROR;
  // Jumping to the recorded end skips any unread payload, so callers need not read a chunk fully.
  pos = open.back().end;
  open.pop_back();
  return IO_OK;
}

size_t ILoad::Remaining() const { return limit() - pos; }

IOResult ILoad::Read(void* buf, ULONG n, ULONG* nread) {
  if (nread) *nread = 0;
  if (n == 0) return IO_OK;
  if (!buf || Remaining() < n) return IO_ERROR;
  std::memcpy(buf, data + pos, n);
  pos += n;
  if (nread) *nread = n;
  return IO_OK;
}

IOResult ILoad::ReadCString(std::string& s) {
  size_t end = limit();
  if (pos >= end) return IO_ERROR;
  // The string must end inside the current chunk; the position then moves past its zero byte.
  const void* z = std::memchr(data + pos, 0, end - pos);
  if (!z) return IO_ERROR;
  size_t n = size_t(static_cast<const uint8_t*>(z) - (data + pos));
  s.assign(reinterpret_cast<const char*>(data + pos), n);
  pos += n + 1;
  return IO_OK;
}

void ILoad::RegisterPostLoadCallback(PostLoadCallback* cb) {
  if (cb) callbacks.push_back(cb);
}

void ILoad::RunPostLoadCallbacks() {
  // The list is moved out and cleared first, so callbacks registered during a proc wait for a
  // later run instead of changing this loop.
  auto list = std::move(callbacks);
  callbacks.clear();
  for (PostLoadCallback* cb : list) cb->proc(this);
}

std::vector<PostLoadCallback*> ILoad::TakePostLoadCallbacks() {
  auto list = std::move(callbacks);
  callbacks.clear();
  return list;
}
