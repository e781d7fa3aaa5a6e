// The .lmmap file: the reader of all eleven versions and the version-11 writer.
//
// Versions 1 to 10: version word (n << 16), record count, records of the version's size.
// Version 11: version word 0x000B0000, record count, parameter byte count P, P bytes of
// parameters, then 84-byte sample records exactly as they are kept in memory.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/file_replace.h"
#include "base/stream.h"
#include "irradmap/default_map.h"
#include "irradmap/sample_streams.h"

namespace LUtils {

namespace {

const uint32_t kVersion11 = 0x000B0000u;
const int kRecordSize = static_cast<int>(sizeof(IrradianceSample));
const int kStoredParamFields = 19;
const uint32_t kStoredParamBytes = 4 * kStoredParamFields;  // 76
const int kChunkRecords = 2048;                             // old records read per call
const char* const kNoMemory = "[_SequenceBlock] Could not allocate memory";

// Record sizes of versions 1 to 10 (index = version).
const int kLegacySize[11] = {0, 56, 92, 96, 100, 112, 148, 148, 76, 80, 84};

// Index into the 22 fields of IrradianceMapParams of stored field k.
int storedFieldIndex(int k) { return k < 17 ? k : k + 2; }  // 17 -> 19, 18 -> 20

uint32_t* paramField(IrradianceMapParams* block, int index) {
  return reinterpret_cast<uint32_t*>(block) + index;
}

float readF32(const unsigned char* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

void readF3(const unsigned char* p, float out[3]) { std::memcpy(out, p, 12); }

int32_t readI32(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint16_t readU16(const unsigned char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

PackedColor packAt(const unsigned char* p) {
  float c[3];
  readF3(p, c);
  return packColor(c);
}

void encodeDirectionAt(const unsigned char* p, uint16_t* z, uint16_t* phi) {
  float d[3];
  readF3(p, d);
  encodeDirection(d, z, phi);
}

// Converts one record of versions 1 to 10 into a sample.
void convertLegacyRecord(int version, const unsigned char* r, IrradianceSample* s) {
  std::memset(s, 0, sizeof *s);
  s->distance = 1e18f;
  if (version == 10) {
    std::memcpy(s, r, sizeof *s);
    s->id = 0;
    s->time = 0.0f;
  } else {
    readF3(r + 0, s->position);
    readF3(r + 12, s->normal);
    s->radius = readF32(r + 24);
    if (version <= 4) {
      s->irradiance = packAt(r + 28);
      encodeDirectionAt(r + 40, &s->dirZCode, &s->dirPhiCode);
      if (version >= 2)
        for (int i = 0; i < 3; ++i) s->packedColors[i] = packAt(r + 56 + 12 * i);
      if (version >= 3) s->level = readI32(r + 92);
    } else if (version <= 7) {
      s->irradiance = packAt(r + 28);
      s->secondColor = packAt(r + 40);
      encodeDirectionAt(r + 52, &s->dirZCode, &s->dirPhiCode);
      const int colours = version == 5 ? 3 : 6;
      for (int i = 0; i < colours; ++i) s->packedColors[i] = packAt(r + 68 + 12 * i);
      if (version == 5) {
        s->level = readI32(r + 104);
      } else {
        s->level = readI32(r + 140);
        s->distance = readF32(r + 144);
      }
    } else {  // 8 and 9
      std::memcpy(&s->irradiance, r + 28, 4);
      std::memcpy(&s->secondColor, r + 32, 4);
      s->dirZCode = readU16(r + 36);
      s->dirPhiCode = readU16(r + 38);
      std::memcpy(s->packedColors, r + 44, 24);
      s->level = readI32(r + 68);
      s->distance = readF32(r + 72);
    }
  }
  // The normal codes are always encoded anew from the normal.
  encodeDirection(s->normal, &s->normalZCode, &s->normalPhiCode);
}

bool readWhole(PStream* in, void* buf, int n) {
  int done = 0;
  return in->read(buf, n, &done) == 0 && done == n;
}

bool readU32(PStream* in, uint32_t* v) {
  unsigned char b[4];
  if (!readWhole(in, b, 4)) return false;
  std::memcpy(v, b, 4);
  return true;
}

// Bytes between the current position and the end, or -1 when the stream cannot tell.
int64_t bytesLeft(PStream* in) {
  int64_t size = in->size();
  int64_t pos = in->tell();
  if (size < 0 || pos < 0) return -1;
  return size > pos ? size - pos : 0;
}

// How many of count records of recordSize bytes the rest of the stream can hold.
uint32_t recordsAvailable(PStream* in, uint32_t count, int recordSize) {
  int64_t left = bytesLeft(in);
  if (left < 0) return count;
  int64_t fit = left / recordSize;
  return fit < static_cast<int64_t>(count) ? static_cast<uint32_t>(fit) : count;
}

// Reads count records of recordSize bytes in chunks, as many as the rest of the stream holds
// (the count is checked against the bytes present before anything is allocated), and appends
// them. convert(raw, n, samples) turns n records read into n samples.
template <class Convert>
int readRecords(DefaultIrradianceMap* map, PStream* in, uint32_t count, int recordSize,
                Convert convert) {
  const uint32_t available = recordsAvailable(in, count, recordSize);
  const size_t chunk = available < static_cast<uint32_t>(kChunkRecords) ? available : kChunkRecords;
  std::unique_ptr<unsigned char[]> raw(new unsigned char[static_cast<size_t>(recordSize) * chunk]);
  std::unique_ptr<IrradianceSample[]> samples(new IrradianceSample[chunk]);
  uint32_t done = 0;
  while (done < available) {
    const int n = static_cast<int>(available - done < static_cast<uint32_t>(kChunkRecords)
                                       ? available - done
                                       : static_cast<uint32_t>(kChunkRecords));
    int got = 0;
    if (in->read(raw.get(), n * recordSize, &got) != 0) got = 0;
    const int whole = got / recordSize;
    convert(raw.get(), whole, samples.get());
    map->appendSamples(samples.get(), whole);
    done += static_cast<uint32_t>(whole);
    if (whole < n) return kMapReadError;
  }
  return done < count ? kMapReadError : kMapOk;
}

// Version-11 records are sample records: they are read straight into the map's list, a
// block at a time, with no copy in between.
int readSampleRecords(DefaultIrradianceMap* map, PStream* in, uint32_t count, float timeOffset) {
  const uint32_t available = recordsAvailable(in, count, kRecordSize);
  SampleStore& store = map->store();
  const int start = store.sampleCount();
  std::vector<SampleStore::SampleRun> runs;
  uint32_t done = 0;
  while (done < available) {
    const int want = static_cast<int>(
        std::min<uint32_t>(available - done, static_cast<uint32_t>(SampleStore::kRecordsPerBlock)));
    ExclusiveHold hold(store.threadLock(), store.multithreaded(), 0);
    bool outOfMemory = false;
    store.reserveRuns(want, runs, &outOfMemory);
    bool failed = false;
    for (const SampleStore::SampleRun& run : runs) {
      int got = 0;
      if (!failed && in->read(run.first, run.count * kRecordSize, &got) != 0) got = 0;
      const int whole = failed ? 0 : got / kRecordSize;
      // Adding 0 would turn a stored -0 into +0: the records stay as stored then.
      if (timeOffset != 0.0f)
        for (int i = 0; i < whole; ++i) run.first[i].time += timeOffset;
      done += static_cast<uint32_t>(whole);
      if (whole < run.count) failed = true;
    }
    if (failed || outOfMemory) {
      // Reserved records that were not read must not stay in the map.
      store.truncateSamples(start + static_cast<int>(done));
      if (outOfMemory && !failed) throw kNoMemory;
      return kMapReadError;
    }
  }
  return done < count ? kMapReadError : kMapOk;
}

int readLegacyRecords(DefaultIrradianceMap* map, PStream* in, int version) {
  uint32_t count = 0;
  if (!readU32(in, &count)) return kMapReadError;
  const int size = kLegacySize[version];
  return readRecords(map, in, count, size,
                     [version, size](const unsigned char* raw, int n, IrradianceSample* out) {
                       for (int i = 0; i < n; ++i)
                         convertLegacyRecord(version, raw + static_cast<size_t>(i) * size, &out[i]);
                     });
}

int readVersion11(DefaultIrradianceMap* map, PStream* in, float timeOffset) {
  uint32_t count = 0, paramBytes = 0;
  if (!readU32(in, &count) || !readU32(in, &paramBytes)) return kMapReadError;
  readParameterBlock(map->getFileParameters(), in, paramBytes);
  // The records follow the block whatever its length; a block that reaches beyond the end
  // of the file leaves no records to read, which is an error only when some are counted.
  const uint64_t recordsAt = 12u + static_cast<uint64_t>(paramBytes);
  if (in->seek(recordsAt) != 0) return kMapReadError;
  return readSampleRecords(map, in, count, timeOffset);
}

}  // namespace

int readParameterBlock(IrradianceMapParams* block, PStream* stream, uint32_t byteCount) {
  for (int k = 0; k < kStoredParamFields; ++k) {
    if (byteCount < 4u * static_cast<uint32_t>(k + 1)) return -1;
    uint32_t v;
    if (!readU32(stream, &v)) return -1;
    *paramField(block, storedFieldIndex(k)) = v;
  }
  return 0;
}

int readIrradianceMap(DefaultIrradianceMap* map, PStream* stream, int buildTree,
                      float timeOffset) {
  *map->getFileParameters() = defaultIrradianceMapParams();
  uint32_t word = 0;
  if (!readU32(stream, &word)) return kMapReadError;
  const uint32_t version = word >> 16;
  if ((word & 0xffffu) != 0 || version < 1 || version > 11) return kMapFormatError;
  // The map is emptied before the records are read, so that a read failure leaves it with
  // the records read so far (callers rely on this).
  map->freeMem();
  const int rc = version == 11 ? readVersion11(map, stream, timeOffset)
                               : readLegacyRecords(map, stream, static_cast<int>(version));
  if (rc != kMapOk) return rc;
  if (buildTree) map->prepare(IrradianceMap::kPrepareFull);
  return kMapOk;
}

int writeIrradianceMap(DefaultIrradianceMap* map, PStream* out) {
  const int count = map->store().sampleCount();
  uint32_t header[3 + kStoredParamFields];
  header[0] = kVersion11;
  header[1] = static_cast<uint32_t>(count);
  header[2] = kStoredParamBytes;
  IrradianceMapParams* params = map->getParameters();
  for (int k = 0; k < kStoredParamFields; ++k) header[3 + k] = *paramField(params, storedFieldIndex(k));
  int done = 0;
  if (out->write(header, static_cast<int>(sizeof header), &done) != 0 ||
      done != static_cast<int>(sizeof header))
    return kMapWriteError;
  // Exactly the records counted in the header, one write per run of consecutive records.
  SampleBlockWriter writer(out);
  int left = count;
  map->store().forEachRun([&](const IrradianceSample* records, int n) {
    if (n > left) n = left;
    left -= n;
    return writer.visit(records, n) != 0 && left > 0;
  });
  if (writer.failed() || left != 0) return kMapWriteError;
  return kMapOk;
}

// ---- the map's file operations ----

int DefaultIrradianceMap::load(const char* fileName, int buildTree, float timeOffset) {
  if (!fileName) return kMapNoFileName;
  PFileStream file;
  if (file.openFile(fileName, GENERIC_READ, FILE_SHARE_READ, PFileStream::ModeOpenExisting) != 0)
    return kMapOpenError;
  int rc = readIrradianceMap(this, &file, buildTree, timeOffset);
  if (file.close() != 0) rc = kMapReadError;
  return rc;
}

int DefaultIrradianceMap::save(const char* fileName) { return saveIrradianceMapFile(this, fileName, nullptr); }

int saveIrradianceMapFile(DefaultIrradianceMap* map, const char* fileName, std::string* why) {
  if (!fileName) return kMapNoFileName;
  // The target is walked once, and everything after is done through that walk. A name the file
  // layer would refuse, or a target that is not a regular file (a folder, a device, a FIFO), one
  // this process may not write or what another user put in a folder open to all, is refused
  // before anything is written. The file is written beside the target, which it replaces only
  // when complete; on any failure the temporary file goes and the previous file stays. A failed
  // save leaves its reason as the thread's last error, and in *why.
  FileReplacer file;
  auto failed = [&](int status, int rc) {
    SetLastError(static_cast<DWORD>(status));
    if (why) *why = file.why(status);
    return rc;
  };
  if (int st = file.begin(fileName)) return failed(st, kMapOpenError);
  // A target that exists must be one this process may open for writing (not held here without
  // write sharing): the finished file replaces it only then. The file the walk reached is
  // opened through it, never by its name again.
  FileWay& target = file.way();
  if (target.exists()) {
    const int fd = target.open(O_RDWR);
    if (fd >= 0) {
      HANDLE h = lumoAdoptFileDescriptor(fd, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
      if (h == INVALID_HANDLE_VALUE) {
        const int st = static_cast<int>(GetLastError());
        ::close(fd);
        return failed(st, kMapOpenError);
      }
      CloseHandle(h);
    } else if (errno != ENOENT) {
      return failed(static_cast<int>(lumoErrnoToWin32(errno)), kMapOpenError);
    }
  }
  int rc = writeIrradianceMap(map, &file.stream());
  if (rc == kMapOk && file.stream().size() <= 0) rc = kMapWriteError;
  if (rc != kMapOk) {
    if (why) {
      const DWORD st = GetLastError();
      *why = st ? fileErrorText(static_cast<int>(st)) : std::string();
    }
    return rc;
  }
  if (int st = file.commit()) return failed(st, kMapWriteError);
  return kMapOk;
}

int IrradianceMap::isFileAnimated(const char* fileName) {
  if (!fileName) return 0;
  PFileStream file;
  if (file.openFile(fileName, GENERIC_READ, FILE_SHARE_READ, PFileStream::ModeOpenExisting) != 0)
    return 0;
  int animated = 0;
  uint32_t word = 0;
  if (readU32(&file, &word) && word == kVersion11) {
    uint32_t count = 0, paramBytes = 0;
    if (!readU32(&file, &count) || !readU32(&file, &paramBytes)) paramBytes = 0;
    IrradianceMapParams block = defaultIrradianceMapParams();
    readParameterBlock(&block, &file, paramBytes);
    animated = block.animated;
  }
  file.close();
  return animated;
}

}  // namespace LUtils
