// RIFile: reads and writes raw image files (.lmimg, layout in riformat.h).
//
// The writer is what the renderer drives while it renders: Create, WriteHeader,
// WTResolution, WTChannelInfo, one WTRegion per bucket, Close (which appends the
// tag index). The readers walk a file tag by tag and hand each tag to an
// RIReadCallback, or load the tag index for random access.
//
// Every operation that returns an ErrorMsg returns an empty chain on success; its
// records carry code -1 unless stated, and their reporter is "RIFile::" plus the
// operation's name.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/plist.h"
#include "base/stream.h"
#include "rawimage/bufferchannel.h"
#include "rawimage/riformat.h"

// Listener of RIFile's readers. Each operation returns false to stop the reader.
class RIReadCallback {
 public:
  virtual ~RIReadCallback() {}
  // Every tag, before it is decoded. Read passes null as second; ReadTag passes
  // the listener itself.
  virtual bool onTag(const TAGHEADER& header, void* second);
  // TAG_RESOLUTION; one is always 1.0.
  virtual bool onResolution(int width, int height, float one);
  // TAG_CHANNELINFO with 80-byte records, before its records.
  virtual bool onChannelCount(int n);
  // Once per channel record; name is terminated.
  virtual bool onChannelInfo(int index, int type, int alias, const char* name);
  // A region whose data was read in full. The buffer belongs to the reader and is
  // released when this returns. The region's alias is in the header given to onTag.
  virtual bool onRegion(BufferChannel* data, int elements, int channel, int x, int y, int width,
                        int height, int p5, int p6);
};

// One channel of a region handed to the writer.
struct RIRegionChannel {
  int type;              // channel type (RI_CHAN_*)
  char name[64];
  int alias;
  BufferChannel* data;   // null: no data for this region
  int extra;             // stored in CHANNELINFO, read by nobody
};

// A rectangle of the image and its channel table.
class RIRegion {
 public:
  RIRegion(int x = 0, int y = 0, int width = 0, int height = 0)
      : x(x), y(y), width(width), height(height), entries_(16) {}
  virtual ~RIRegion() {}
  virtual int channelCount() const { return entries_.count(); }
  // Entry i, or null outside the table.
  virtual const RIRegionChannel* channel(int i) const {
    return (i >= 0 && i < entries_.count()) ? &entries_[i] : nullptr;
  }
  // Appends an entry (name cut to 63 characters).
  void addChannel(int type, const char* name, int alias, BufferChannel* data, int extra = 0);
  RIRegionChannel* entry(int i) { return (i >= 0 && i < entries_.count()) ? &entries_[i] : nullptr; }

  int x, y, width, height;

 private:
  PList<RIRegionChannel> entries_;
};

// A channel description of an RIChannelList.
class RIChannelObject {
 public:
  virtual ~RIChannelObject() {}
  virtual int type() const = 0;
  virtual int alias() const = 0;
  virtual const char* name() const = 0;
  virtual int extra() const = 0;
};

// The channels of an image, given by the writer's caller.
struct RIChannelList {
  int count = 0;
  const RIChannelObject* const* objects = nullptr;
};

class RIFileBase {
 public:
  virtual ~RIFileBase() {}
  virtual ErrorMsg Create(const char* name, PStream* stream) = 0;
  virtual ErrorMsg Open(const char* name, PStream* stream) = 0;
  virtual ErrorMsg Close() = 0;
  virtual int Read(RIReadCallback& cb) = 0;
  virtual ErrorMsg WriteHeader() = 0;
  virtual ErrorMsg WTResolution(int width, int height) = 0;
  virtual ErrorMsg WTAux(int a, int b, int c) = 0;
  virtual ErrorMsg WTRegion(RIRegion* region, int reserved, int p5, int p6) = 0;
  virtual ErrorMsg WTChannelInfo(RIChannelList* list) = 0;
  virtual ErrorMsg WTChannelInfo(RIRegion* region) = 0;
};

class RIFile : public RIFileBase {
 public:
  RIFile() : index_(100) {}
  ~RIFile() override;
  RIFile(const RIFile&) = delete;
  RIFile& operator=(const RIFile&) = delete;

  // Attaches for writing: a caller's stream as it is, else a new file created or
  // emptied. Writes nothing; the caller writes the header next.
  ErrorMsg Create(const char* name, PStream* stream) override;
  // Attaches for reading: a caller's stream, else an existing file opened for reading.
  ErrorMsg Open(const char* name, PStream* stream) override;
  // In write mode appends the tag index and points the header at it; closes the stream.
  ErrorMsg Close() override;
  // Walks the whole file: 0 at a clean end, -1 on damage, a failed read or a listener's false.
  int Read(RIReadCallback& cb) override;

  ErrorMsg WriteHeader() override;
  ErrorMsg WTResolution(int width, int height) override;
  ErrorMsg WTAux(int a, int b, int c) override;
  ErrorMsg WTRegion(RIRegion* region, int reserved, int p5, int p6) override;
  // Channel descriptions from a list; this tag gets no index entry.
  ErrorMsg WTChannelInfo(RIChannelList* list) override;
  // Channel descriptions from a region's channel table.
  ErrorMsg WTChannelInfo(RIRegion* region) override;

  // Decodes one tag whose header the caller has read, the stream at its payload.
  int ReadTag(const TAGHEADER& header, RIReadCallback& cb);
  // First index record at or after start with this id; -1 when none.
  int FindTag(uint32_t id, int start) const;
  // Loads the tag index (from the file's index, else by scanning). 0 on success,
  // a stream status, or: -1 no stream; -2 short header or wrong magic; -3 scan
  // stopped before the end (also a tag too small to advance); -4 a payload could
  // not be skipped, or the index records could not be read in full; -5 no valid
  // TAG_INFOTAGS tag at the index offset. legacyFlags receives the union of all
  // region aliases when the file is scanned.
  int ReadInfoTags(int* legacyFlags);
  ErrorMsg WriteTagHeader(uint32_t id, int payloadSize, int p0 = 0, int p1 = 0, int p2 = 0,
                          int p3 = 0, int p4 = 0, int p5 = 0, int p6 = 0, int p7 = 0);
  ErrorMsg WTChan(BufferChannel* data, int reserved, int channelIndex, const char* name, int alias,
                  int type, int x, int y, int width, int height, int p5, int p6);

  PStream* stream() const { return stream_; }
  int lastError() const { return lastError_; }
  bool writeMode() const { return writeMode_; }
  int indexCount() const { return index_.count(); }
  const INFOTAG& indexRecord(int i) const { return index_[i]; }

 private:
  ErrorMsg attach(const char* name, PStream* stream, bool write, const char* where);
  int decodeTag(const TAGHEADER& h, RIReadCallback& cb);
  int readRegion(const TAGHEADER& h, RIReadCallback& cb);
  int readChannelInfo(const TAGHEADER& h, RIReadCallback& cb);
  int64_t bytesLeft();
  bool writeAll(const void* buf, int n, int* status);

  PStream* stream_ = nullptr;
  PFileStream* owned_ = nullptr;
  int lastError_ = 0;
  bool writeMode_ = false;
  PList<INFOTAG> index_;
};
