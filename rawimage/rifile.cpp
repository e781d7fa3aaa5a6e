/*
 * Writes raw image files as a fixed header followed by tags, each a header whose size counts
 * itself plus its payload, and reads them back either tag by tag through an RIReadCallback or
 * through a loaded tag index. WriteTagHeader records each written tag's offset in index_. Close
 * writes index_ as a TAG_INFOTAGS tag and stores that tag's offset at byte 12 of the header.
 * ReadInfoTags loads index_ from that offset, or by scanning when the offset is 0, and FindTag
 * searches it.
 */
#include "rawimage/rifile.h"

#include <cstring>

#include "rawimage/rierror.h"

// Every default accepts and ignores its event, so a listener overrides only what it needs and the
// readers keep going.
bool RIReadCallback::onTag(const TAGHEADER&, void*) { return true; }
bool RIReadCallback::onResolution(int, int, float) { return true; }
bool RIReadCallback::onChannelCount(int) { return true; }
bool RIReadCallback::onChannelInfo(int, int, int, const char*) { return true; }
bool RIReadCallback::onRegion(BufferChannel*, int, int, int, int, int, int, int, int) { return true; }

void RIRegion::addChannel(int type, const char* name, int alias, BufferChannel* data, int extra) {
  RIRegionChannel c;
  // Zeroing first leaves the bytes after the stored name zero, so later 64-byte copies of the name
  // carry no stale data.
  std::memset(&c, 0, sizeof(c));
  c.type = type;
  riStoreName(c.name, name);
  c.alias = alias;
  c.data = data;
  c.extra = extra;
  entries_.append(c);
}

namespace {
const char* const kNoStream = "No file stream";
// Largest payload a tag's 32-bit total size can announce.
const int64_t kMaxPayload = (int64_t)UINT32_MAX - RI_TAGHEADER_SIZE;
}  // namespace

// Only a stream this object created is deleted; a caller's stream is left to the caller.
RIFile::~RIFile() {
  delete owned_;
  index_.clear();
}

// A write succeeds only when the stream reports no error and took every byte: a
// short count with a zero status would otherwise leave a damaged file behind a
// success.
bool RIFile::writeAll(const void* buf, int n, int* status) {
  int done = 0;
  int s = stream_->write(buf, n, &done);
  if (status) *status = s;
  return s == 0 && done == n;
}

// Returns 0 when size or position is unknown or the position lies past the end, so fit checks
// never get a negative count.
int64_t RIFile::bytesLeft() {
  int64_t size = stream_->size();
  int64_t pos = stream_->tell();
  if (size < 0 || pos < 0 || pos > size) return 0;
  return size - pos;
}

// Create and Open: a caller's stream is used as it is; otherwise a new owned file
// stream is created or emptied (write) or opened for reading.
ErrorMsg RIFile::attach(const char* name, PStream* stream, bool write, const char* where) {
  ErrorMsg result;
  // A stream owned from an earlier attach is released first, and index_ is emptied below, so each
  // Create or Open starts with no tag records.
  delete owned_;
  owned_ = nullptr;
  if (stream) {
    stream_ = stream;
    lastError_ = 0;
  } else {
    owned_ = new PFileStream();
    stream_ = owned_;
    if (write) {
      lastError_ = owned_->openWrite(name, 0);
    } else {
      lastError_ = owned_->setName(name, GENERIC_READ, FILE_SHARE_READ, 0);
      if (lastError_ == 0) lastError_ = owned_->open();
    }
  }
  writeMode_ = write;
  index_.reset();
  if (lastError_ != 0)
    formatError(&result, where, lastError_, "Error creating file \"%s\" (%i)", name ? name : "",
                lastError_);
  return result;
}

ErrorMsg RIFile::Create(const char* name, PStream* stream) {
  return attach(name, stream, true, "RIFile::Create");
}

ErrorMsg RIFile::Open(const char* name, PStream* stream) {
  return attach(name, stream, false, "RIFile::Open");
}

ErrorMsg RIFile::Close() {
  ErrorMsg result;
  if (!stream_) {
    formatError(&result, "RIFile::Close", -1, "No file stream.\n");
  } else {
    if (stream_->isOpen() && writeMode_) {
      // pos is where the TAG_INFOTAGS header starts; ReadInfoTags seeks there and expects that id.
      int64_t pos = stream_->tell();
      // n is counted before WriteTagHeader appends the index tag's own record, so exactly the n
      // earlier records are written, matching the header's count.
      int n = index_.count();
      ErrorMsg head;
      if ((int64_t)n * RI_INFOTAG_SIZE > kMaxPayload)
        formatError(&head, "RIFile::Close", -1, "Too many tags (%i).", n);
      else
        head = WriteTagHeader(TAG_INFOTAGS, n * RI_INFOTAG_SIZE, n);
      if (head.failed()) {
        result = head;
      } else if (n > 0 && !writeAll(index_.items(), n * RI_INFOTAG_SIZE, nullptr)) {
        addErrorContext(&result, "RIFile::Close", -1, "Error writing info tags buffer.");
      } else if (stream_->seek(12) != 0) {
        addErrorContext(&result, "RIFile::Close", -1, "Error seeking for info tags offset.");
      } else if (!writeAll(&pos, 8, nullptr)) {
        addErrorContext(&result, "RIFile::Close", -1, "Error writing info tags offset.");
      }
    }
    // The stream is closed even when the index failed; addErrorContext puts a close failure in
    // front of any earlier record, so one chain reports both.
    if (stream_->isOpen() && stream_->close() != 0)
      addErrorContext(&result, "RIFile::Close", -1, "Error closing stream.");
    // owned_ stays allocated until the next attach or the destructor, and later writes fail with
    // the no-stream error.
    stream_ = nullptr;
  }
  index_.clear();
  return result;
}

ErrorMsg RIFile::WriteHeader() {
  ErrorMsg result;
  if (!stream_) return *formatError(&result, "RIFile::WriteHeader", -1, "%s", kNoStream);
  RIHEADER h;
  std::memset(&h, 0, sizeof(h));
  h.magic = RI_MAGIC;
  h.one = 1;
  h.two = 2;
  // An offset of 0 marks a file without an index, which ReadInfoTags then scans; Close fills it
  // in.
  h.indexOffset = 0;
  if (!writeAll(&h, sizeof(h), nullptr))
    formatError(&result, "RIFile::WriteHeader", -1, "Error writing to stream.");
  return result;
}

ErrorMsg RIFile::WriteTagHeader(uint32_t id, int payloadSize, int p0, int p1, int p2, int p3,
                                int p4, int p5, int p6, int p7) {
  ErrorMsg result;
  if (!stream_) return *formatError(&result, "RIFile::WriteTagHeader", -1, "%s", kNoStream);
  if (payloadSize < 0)
    return *formatError(&result, "RIFile::WriteTagHeader", -1, "Invalid payload size %i.",
                        payloadSize);
  INFOTAG rec;
  std::memset(&rec, 0, sizeof(rec));
  // The offset is taken before writing, so the index entry points at the tag's header, not its
  // payload.
  rec.offset = stream_->tell();
  rec.header.id = id;
  // The stored size counts the header too, so a tag with no payload has size RI_TAGHEADER_SIZE;
  // callers keep payloadSize within kMaxPayload so the sum fits 32 bits.
  rec.header.size = (uint32_t)payloadSize + RI_TAGHEADER_SIZE;
  const int p[8] = {p0, p1, p2, p3, p4, p5, p6, p7};
  std::memcpy(rec.header.p, p, sizeof(p));
  int status = 0;
  if (!writeAll(&rec.header, sizeof(rec.header), &status))
    return *formatError(&result, "RIFile::WriteTagHeader", -1, "Error writing to stream (%i).",
                        status);
  // A tag enters the index only when its header was written in full.
  index_.append(rec);
  return result;
}

ErrorMsg RIFile::WTResolution(int width, int height) {
  ErrorMsg result;
  if (!stream_) return *formatError(&result, "RIFile::WTResolution", -1, "%s", kNoStream);
  // Width and height go in p0 and p1, which decodeTag passes to onResolution.
  return WriteTagHeader(TAG_RESOLUTION, 0, width, height);
}

ErrorMsg RIFile::WTAux(int a, int b, int c) {
  ErrorMsg result;
  if (!stream_) return *formatError(&result, "RIFile::WTAux", -1, "%s", kNoStream);
  return WriteTagHeader(TAG_AUX, 0, a, b, c);
}

ErrorMsg RIFile::WTChannelInfo(RIRegion* region) {
  const char* where = "RIFile::WTChannelInfo";
  ErrorMsg result;
  if (!region) return *formatError(&result, where, -1, "No region data.");
  if (!stream_) return *formatError(&result, where, -1, "%s", kNoStream);
  int n = region->channelCount();
  if (n < 0 || (int64_t)n * RI_CHANNELINFO_SIZE > kMaxPayload)
    return *formatError(&result, where, -1, "Invalid channel count %i.", n);
  // p1 holds the record size; readChannelInfo skips a tag whose p1 is not RI_CHANNELINFO_SIZE.
  ErrorMsg head = WriteTagHeader(TAG_CHANNELINFO, n * RI_CHANNELINFO_SIZE, n, RI_CHANNELINFO_SIZE);
  if (head.failed()) {
    wrapError(&result, &head, where, -1, "Error writing tag header.");
    lastError_ = getErrorCode(&result, 0);
    return result;
  }
  for (int i = 0; i < n; ++i) {
    CHANNELINFO rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.index = i;
    // A table that reports more entries than it holds gets empty records for the
    // missing ones, so that the tag keeps the size its header announces.
    if (const RIRegionChannel* c = region->channel(i)) {
      rec.type = c->type;
      rec.alias = c->alias;
      rec.extra = c->extra;
      char name[65];
      // All 64 stored bytes go into a 65-byte buffer and are terminated, so a name filling the
      // field still reaches riStoreName terminated.
      std::memcpy(name, c->name, 64);
      name[64] = 0;
      riStoreName(rec.name, name);
    }
    if (!writeAll(&rec, sizeof(rec), nullptr)) {
      formatError(&result, where, -1, "Error writing info for channel %i.", i);
      break;
    }
  }
  // An empty chain yields code 0, so lastError_ is 0 on success.
  lastError_ = getErrorCode(&result, 0);
  return result;
}

ErrorMsg RIFile::WTChannelInfo(RIChannelList* list) {
  const char* where = "RIFile::WTChannelInfo";
  ErrorMsg result;
  if (!list) return *formatError(&result, where, -1, "No channel list.");
  if (!stream_) return *formatError(&result, where, -1, "%s", kNoStream);
  int n = list->count;
  if (n < 0 || (n > 0 && !list->objects) || (int64_t)n * RI_CHANNELINFO_SIZE > kMaxPayload)
    return *formatError(&result, where, -1, "Invalid channel count %i.", n);
  TAGHEADER h;
  std::memset(&h, 0, sizeof(h));
  h.id = TAG_CHANNELINFO;
  // Written directly rather than through WriteTagHeader, so this tag gets no index entry;
  // lastError_ is also left unchanged.
  h.size = (uint32_t)(RI_TAGHEADER_SIZE + n * RI_CHANNELINFO_SIZE);
  h.p[0] = n;
  h.p[1] = RI_CHANNELINFO_SIZE;
  if (!writeAll(&h, sizeof(h), nullptr))
    return *formatError(&result, where, -1, "Error writing tag header.");
  for (int i = 0; i < n; ++i) {
    CHANNELINFO rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.index = i;
    // A null object still gets a record holding only its index, keeping the payload at its
    // announced size.
    if (const RIChannelObject* o = list->objects[i]) {
      rec.type = o->type();
      rec.alias = o->alias();
      rec.extra = o->extra();
      riStoreName(rec.name, o->name());
    }
    if (!writeAll(&rec, sizeof(rec), nullptr))
      return *formatError(&result, where, -1, "Error writing channel %i", i);
  }
  return result;
}

ErrorMsg RIFile::WTRegion(RIRegion* region, int /*reserved*/, int p5, int p6) {
  const char* where = "RIFile::WTRegion";
  ErrorMsg result;
  if (!region) return *formatError(&result, where, -1, "No region data.");
  if (!stream_) return *formatError(&result, where, -1, "%s", kNoStream);
  // Channels are written from the last entry to the first; entries without a data buffer get no
  // region tag.
  for (int i = region->channelCount() - 1; i >= 0; --i) {
    const RIRegionChannel* c = region->channel(i);
    if (!c || !c->data) continue;
    char name[65];
    std::memcpy(name, c->name, 64);
    name[64] = 0;
    ErrorMsg chan = WTChan(c->data, 0, i, name, c->alias, c->type, region->x, region->y,
                           region->width, region->height, p5, p6);
    if (chan.failed()) {
      // On a failed channel the file is closed at once, which in write mode still writes the index
      // of the tags written so far; Close's own result is released and the channel's chain is
      // wrapped under this operation's record.
      ErrorMsg closed = Close();
      releaseErrorPtr(&closed);
      wrapError(&result, &chan, where, -1, "Error writing channel buffer.");
      return result;
    }
  }
  return result;
}

ErrorMsg RIFile::WTChan(BufferChannel* data, int /*reserved*/, int channelIndex,
                        const char* /*name*/, int alias, int type, int x, int y, int width,
                        int height, int p5, int p6) {
  ErrorMsg result;
  // Every outcome, the early ones included, sets the last error code.
  if (!data || data->allocatedElements() == 0) {
    formatError(&result, "RIFile::WTChan", -1, "No buffer channel.");
    lastError_ = getErrorCode(&result, 0);
    return result;
  }
  const char* where;
  switch (type) {
    case RI_CHAN_FLOAT: where = "RIFile::WTFloat"; break;
    case RI_CHAN_RGB:
    case RI_CHAN_VECTOR3: where = "RIFile::WT3Float"; break;
    case RI_CHAN_VECTOR2: where = "RIFile::WT2Float"; break;
    case RI_CHAN_INT: where = "RIFile::WTInt"; break;
    default:  // types without a region tag write nothing
      lastError_ = 0;
      return result;
  }
  uint32_t id = riTypeTag(type);
  int e = riTagElementSize(id);
  if (!stream_) {
    formatError(&result, where, -1, "%s", kNoStream);
  } else if (width < 0 || height < 0 || (int64_t)width * height > kMaxPayload / e) {
    formatError(&result, where, -1, "Invalid region size %i x %i.", width, height);
  } else if (data->elementSize() != e) {
    // The payload is sized by the tag's element size; another element size would
    // mix up the pixels or read past the blocks.
    formatError(&result, where, -1, "Buffer element size %i differs from the tag's %i.",
                data->elementSize(), e);
  } else if ((int64_t)data->elementCount() < (int64_t)width * height) {
    formatError(&result, where, -1, "Buffer holds %i elements, the region needs %lld.",
                data->elementCount(), (long long)width * height);
  } else {
    int n = width * height;
    // The tag's parameters are p0 alias, p1 x, p2 y, p3 width, p4 height, then p5, p6 and p7
    // channel index, the order readRegion hands to onRegion.
    ErrorMsg head = WriteTagHeader(id, n * e, alias, x, y, width, height, p5, p6, channelIndex);
    if (head.failed()) {
      wrapError(&result, &head, where, -1, "Error writing tag header.");
    } else {
      int written = 0;
      // Each block supplies its share in turn: with 1024 elements per block and n = 2500, counts
      // are 1024, 1024 and 452 from blocks 0, 1 and 2.
      for (int b = 0; written < n; ++b) {
        int count = n - written < data->elementsPerBlock() ? n - written : data->elementsPerBlock();
        int done = 0;
        int status = stream_->write(data->block(b), count * e, &done);
        // done / e counts only whole elements taken; a short or failed write stops the loop, and
        // written != n then reports it.
        written += done / e;
        if (status != 0 || done != count * e) break;
      }
      if (written != n) formatError(&result, where, -1, "Error writing data buffer.");
    }
  }
  lastError_ = getErrorCode(&result, 0);
  return result;
}

int RIFile::ReadInfoTags(int* legacyFlags) {
  if (!stream_) return -1;
  index_.reset();
  RIHEADER fh;
  int done = 0;
  int status = stream_->seek(0);
  if (status == 0) status = stream_->read(&fh, sizeof(fh), &done);
  if (status != 0) {
    stream_->close();
    return status;
  }
  if (done < (int)sizeof(fh) || fh.magic != RI_MAGIC) {
    stream_->close();
    return -2;
  }

  if (fh.indexOffset != 0) {
    // A negative offset is rejected before the cast to uint64_t would turn it into a huge
    // position.
    if (fh.indexOffset < 0) return -5;
    status = stream_->seek((uint64_t)fh.indexOffset);
    if (status != 0) return status;
    TAGHEADER h;
    status = stream_->read(&h, sizeof(h), &done);
    if (status != 0) return status;
    // The header must be complete, carry TAG_INFOTAGS and pass riRecordsFit against the bytes left
    // before its count p0 is used to reserve and read.
    if (done != (int)sizeof(h) || h.id != TAG_INFOTAGS ||
        !riRecordsFit(h, RI_INFOTAG_SIZE, bytesLeft()))
      return -5;
    int n = h.p[0];
    if (!index_.reserve(n)) return -5;
    for (int i = 0; i < n; ++i) {
      INFOTAG rec;
      status = stream_->read(&rec, sizeof(rec), &done);
      if (status != 0 || done != (int)sizeof(rec)) {
        // A record read short is damage, never stale data.
        index_.reset();
        return status != 0 ? status : -4;
      }
      index_.append(rec);
    }
    if (writeMode_) {
      // Cut the old index off so that new tags replace it and the next Close writes
      // a complete one; the header's offset is cleared too, so that a writer that
      // stops before closing leaves a file that readers scan.
      int64_t zero = 0;
      status = stream_->seek((uint64_t)fh.indexOffset);
      if (status == 0) status = stream_->truncate();
      if (status == 0) status = stream_->seek(12);
      // A short write can leave status 0, so -1 is set to make it a failure.
      if (status == 0 && !writeAll(&zero, 8, &status) && status == 0) status = -1;
      // The stream is left at the old index offset, where the next tag written replaces the cut
      // index.
      if (status == 0) status = stream_->seek((uint64_t)fh.indexOffset);
      if (status != 0) return status;
    }
    // legacyFlags is not touched on this path.
    return 0;
  }

  if (legacyFlags) *legacyFlags = 0;
  // The scan starts right after the file header read above; position follows each tag's offset by
  // adding sizes instead of asking the stream.
  int64_t position = RI_HEADER_SIZE;
  for (;;) {
    TAGHEADER h;
    std::memset(&h, 0, sizeof(h));
    status = stream_->read(&h, sizeof(h), &done);
    // A failed or empty read ends the scan; the end-of-file test below decides between 0 and -3.
    if (status != 0 || done == 0) break;
    if (done < (int)sizeof(h)) {
      // A header cut by the end of the file is listed as read, its missing bytes
      // zero; it announces no payload, and the file ends there.
      INFOTAG rec;
      rec.header = h;
      rec.offset = position;
      index_.append(rec);
      // Region tags carry their alias in p0: aliases 1 and 4 in one file give legacyFlags 5.
      if (legacyFlags && riIsRegionTag(h.id)) *legacyFlags |= h.p[0];
      break;
    }
    if (riTagPayload(h) < 0) {
      // Too small to advance: the scan would loop or step backwards.
      stream_->close();
      return -3;
    }
    INFOTAG rec;
    rec.header = h;
    rec.offset = position;
    index_.append(rec);
    if (legacyFlags && riIsRegionTag(h.id)) *legacyFlags |= h.p[0];
    // h.size counts the header, so position reaches the next tag while the stream skips only the
    // payload still ahead.
    position += h.size;
    if (stream_->seekCur(riTagPayload(h)) != 0) {
      stream_->close();
      return -4;
    }
  }
  if (stream_->eof()) return 0;
  stream_->close();
  return -3;
}

int RIFile::FindTag(uint32_t id, int start) const {
  if (start < 0 || start >= index_.count()) return -1;
  // To visit every tag of one id, call again with the previous result plus one until -1.
  for (int i = start; i < index_.count(); ++i)
    if (index_[i].header.id == id) return i;
  return -1;
}

int RIFile::readRegion(const TAGHEADER& h, RIReadCallback& cb) {
  // Sizes come from the file: check them against the tag and the file first.
  if (!riRegionFits(h, bytesLeft())) return -1;
  int e = riTagElementSize(h.id);
  // p3 and p4 hold the width and height that WTChan stored, so n is the element count.
  int n = h.p[3] * h.p[4];
  BufferChannel buffer;
  if (!buffer.prepare(n, e)) return -1;
  int readCount = 0;
  bool failed = false;
  // Mirrors WTChan's write loop block by block; a short or failed read fails the region before the
  // listener sees it.
  for (int b = 0; readCount < n; ++b) {
    int count = n - readCount < buffer.elementsPerBlock() ? n - readCount : buffer.elementsPerBlock();
    int done = 0;
    int status = stream_->read(buffer.block(b), count * e, &done);
    readCount += done / e;
    if (status != 0 || done != count * e) {
      failed = true;
      break;
    }
  }
  if (failed || readCount != n) return -1;
  // The listener gets n, then p7 as channel index, then x, y, width, height, p5 and p6 in header
  // order.
  bool ok = cb.onRegion(&buffer, n, h.p[7], h.p[1], h.p[2], h.p[3], h.p[4], h.p[5], h.p[6]);
  return ok ? 0 : -1;
}

int RIFile::readChannelInfo(const TAGHEADER& h, RIReadCallback& cb) {
  // Another record size is passed over unread and counts as success; Read's seek then moves past
  // the payload.
  if (h.p[1] != RI_CHANNELINFO_SIZE) return 0;
  if (!riRecordsFit(h, RI_CHANNELINFO_SIZE, bytesLeft())) return -1;
  if (!cb.onChannelCount(h.p[0])) return -1;
  for (int i = 0; i < h.p[0]; ++i) {
    CHANNELINFO rec;
    int done = 0;
    int status = stream_->read(&rec, sizeof(rec), &done);
    if (status != 0 || done != (int)sizeof(rec)) continue;  // passed over
    char name[64];
    riCopyName(name, sizeof(name), rec.name);
    if (!cb.onChannelInfo(rec.index, rec.type, rec.alias, name)) return -1;
  }
  return 0;
}

int RIFile::decodeTag(const TAGHEADER& h, RIReadCallback& cb) {
  if (h.id == TAG_RESOLUTION) return cb.onResolution(h.p[0], h.p[1], 1.0f) ? 0 : -1;
  if (riIsRegionTag(h.id)) return readRegion(h, cb);
  if (h.id == TAG_CHANNELINFO) return readChannelInfo(h, cb);
  // Other ids return 0 without reading their payload.
  return 0;
}

int RIFile::ReadTag(const TAGHEADER& header, RIReadCallback& cb) {
  // The stream must already be at the payload; nothing here seeks, so it is left wherever the
  // decoder stopped.
  if (!stream_ || riTagPayload(header) < 0) return -1;
  if (!cb.onTag(header, &cb)) return -1;
  return decodeTag(header, cb);
}

int RIFile::Read(RIReadCallback& cb) {
  if (!stream_ || !stream_->isOpen()) return -1;
  RIHEADER fh;
  int done = 0;
  if (stream_->seek(0) != 0) return -1;
  if (stream_->read(&fh, sizeof(fh), &done) != 0 || done != (int)sizeof(fh) || fh.magic != RI_MAGIC)
    return -1;
  for (;;) {
    TAGHEADER h;
    if (stream_->read(&h, sizeof(h), &done) != 0 || done != (int)sizeof(h)) break;
    if (riTagPayload(h) < 0) return -1;  // cannot advance: damaged
    // pos is the payload's start, so the seek below reaches the next header however much decodeTag
    // read.
    int64_t pos = stream_->tell();
    if (pos < 0) return -1;
    if (!cb.onTag(h, nullptr)) return -1;
    if (decodeTag(h, cb) != 0) return -1;
    if (stream_->seek((uint64_t)(pos + riTagPayload(h))) != 0) return -1;
  }
  // The walk counts as complete only when the loop stopped at end of file.
  return stream_->eof() ? 0 : -1;
}
