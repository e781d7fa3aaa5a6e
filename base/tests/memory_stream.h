// Test double: a PStream over bytes in memory that counts the calls made on it and can be
// told to stop writing or reading after a number of bytes (a full disk, a cut file).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "base/stream.h"

class MemoryStream : public PStream {
 public:
  explicit MemoryStream(std::string bytes = "") : data(std::move(bytes)) {}

  std::string data;
  int64_t pos = 0;
  int64_t writeLimit = -1;  // total bytes the stream accepts; -1 = no limit
  int seeks = 0, reads = 0, writes = 0;

  int open() override { return 0; }
  int close() override { return 0; }
  int flush() override { return 1; }
  int write(const void* buf, int n, int* done) override {
    ++writes;
    int64_t room = writeLimit < 0 ? n : std::max<int64_t>(0, writeLimit - pos);
    int k = static_cast<int>(std::min<int64_t>(n, room));
    if (pos + k > static_cast<int64_t>(data.size())) data.resize(static_cast<size_t>(pos + k));
    std::memcpy(&data[static_cast<size_t>(pos)], buf, static_cast<size_t>(k));
    pos += k;
    if (done) *done = k;
    return 0;
  }
  int writeString(const char* s) override {
    int done;
    return write(s, static_cast<int>(std::strlen(s)), &done);
  }
  int read(void* buf, int n, int* done) override {
    ++reads;
    int64_t left = std::max<int64_t>(0, static_cast<int64_t>(data.size()) - pos);
    int k = static_cast<int>(std::min<int64_t>(n, left));
    if (k > 0) std::memcpy(buf, data.data() + pos, static_cast<size_t>(k));
    pos += k;
    if (done) *done = k;
    return 0;
  }
  int seek(uint64_t p) override {
    ++seeks;
    pos = static_cast<int64_t>(p);
    return 0;
  }
  int seekCur(int64_t d) override {
    ++seeks;
    pos += d;
    return 0;
  }
  int seekEnd(int64_t d) override {
    ++seeks;
    pos = static_cast<int64_t>(data.size()) + d;
    return 0;
  }
  int64_t size() override { return static_cast<int64_t>(data.size()); }
  int64_t tell() override { return pos; }
  int eof() override { return pos >= static_cast<int64_t>(data.size()); }
  int isOpen() override { return 1; }
};
