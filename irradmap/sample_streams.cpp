/*
 * Streams the map's sample list out as raw record bytes and takes it back in, and hands samples on
 * to another map or to a byte sink. The reader walks the list record by record and keeps its place
 * inside a record between reads. The writer gathers bytes into one record and adds it to the map
 * once a later byte arrives or on flush. Both serialise calls on lock_, and detach() cuts the map
 * off so later locked calls fail.
 */
#include "irradmap/sample_streams.h"

#include <cstring>

#include "base/progress.h"
#include "irradmap/default_map.h"

namespace LUtils {

namespace {
// Records are copied as their in-memory bytes, and positions count bytes, not records.
const int kRecordSize = static_cast<int>(sizeof(IrradianceSample));
}

// ---- reader ----

SampleReaderStream::SampleReaderStream(DefaultIrradianceMap* map) : map_(map) {}

SampleReaderStream::~SampleReaderStream() = default;

int SampleReaderStream::open() {
  CritSectionHold hold(lock_);
  if (!map_) return -1;
  // Reopening restarts at the first record; a null current_ means the list is empty.
  cursor_ = _SequenceBlock<IrradianceSample>::Iterator(map_->store().sampleList());
  current_ = cursor_.next();
  offset_ = 0;
  position_ = 0;
  open_ = 1;
  return 0;
}

int SampleReaderStream::close() {
  if (!open_) return -1;
  current_ = nullptr;
  offset_ = 0;
  position_ = 0;
  open_ = 0;
  return 0;
}

int SampleReaderStream::read(void* buf, int n, int* done) {
  if (!open_) return -1;
  // At the end of the list a read succeeds with 0 bytes done, without taking the lock.
  if (!current_) {
    if (done) *done = 0;
    return 0;
  }
  CritSectionHold hold(lock_);
  if (!map_) return -1;
  unsigned char* out = static_cast<unsigned char*>(buf);
  int copied = 0;
  while (copied < n) {
    // A finished record moves the cursor on, and offset_ carries a partly read record over to the
    // next call. Example: a 10-byte read with 6 bytes of the record left takes those 6, then 4
    // from the next record.
    if (offset_ >= kRecordSize) {
      current_ = cursor_.next();
      offset_ = 0;
      if (!current_) break;
    }
    int take = kRecordSize - offset_;
    if (take > n - copied) take = n - copied;
    std::memcpy(out + copied, reinterpret_cast<const unsigned char*>(current_) + offset_,
                static_cast<size_t>(take));
    offset_ += take;
    copied += take;
    // The byte position wraps modulo 2^32 instead of overflowing a signed int.
    position_ = static_cast<int32_t>(static_cast<uint32_t>(position_) + static_cast<uint32_t>(take));
  }
  if (done) *done = copied;
  return 0;
}

int64_t SampleReaderStream::size() {
  CritSectionHold hold(lock_);
  if (!map_) return 0;
  return static_cast<int64_t>(map_->store().sampleCount()) * kRecordSize;
}

void SampleReaderStream::detach() {
  CritSectionHold hold(lock_);
  map_ = nullptr;
}

// ---- writer ----

SampleWriterStream::SampleWriterStream(IrradianceMap* map) : map_(map) {}

SampleWriterStream::~SampleWriterStream() = default;

int SampleWriterStream::open() {
  CritSectionHold hold(lock_);
  if (!map_) return -1;
  map_->freeMem();
  open_ = 1;
  fill_ = 0;
  position_ = 0;
  return 0;
}

int SampleWriterStream::close() {
  if (!open_) return -1;
  // Any complete record still held is added before the partial tail is dropped.
  flush();
  fill_ = 0;  // a partial record is dropped
  open_ = 0;
  return 0;
}

int SampleWriterStream::flush() {
  if (!open_) return -1;
  CritSectionHold hold(lock_);
  if (!map_) return -1;
  if (fill_ == kRecordSize) {
    IrradianceSample s;
    std::memcpy(&s, record_, sizeof s);
    map_->addSample(&s);
    fill_ = 0;
  }
  return 0;
}

int SampleWriterStream::write(const void* buf, int n, int* done) {
  if (!open_) return -1;
  CritSectionHold hold(lock_);
  if (!map_) return -1;
  const unsigned char* in = static_cast<const unsigned char*>(buf);
  int taken = 0;
  while (taken < n) {
    if (fill_ == kRecordSize) {
      // A whole record is appended only when the next byte arrives (or at flush).
      IrradianceSample s;
      std::memcpy(&s, record_, sizeof s);
      map_->addSample(&s);
      fill_ = 0;
    }
    int take = kRecordSize - fill_;
    if (take > n - taken) take = n - taken;
    std::memcpy(record_ + fill_, in + taken, static_cast<size_t>(take));
    fill_ += take;
    taken += take;
    position_ = static_cast<int32_t>(static_cast<uint32_t>(position_) + static_cast<uint32_t>(take));
  }
  // done reports every byte taken, since an incomplete record is held in record_ rather than
  // refused.
  if (done) *done = n > 0 ? n : 0;
  return 0;
}

void SampleWriterStream::detach() {
  CritSectionHold hold(lock_);
  map_ = nullptr;
}

// ---- visitors ----

SampleMergeVisitor::SampleMergeVisitor(DefaultIrradianceMap* target, ProgressLog* progress)
    : target_(target), progress_(progress) {}

SampleMergeVisitor::~SampleMergeVisitor() = default;

int SampleMergeVisitor::visit(const IrradianceSample* sample) {
  // Copies are buffered and appended in small batches under one exclusive hold each.
  std::memcpy(&buffer_[buffered_], sample, sizeof(IrradianceSample));
  // Records still in the buffer are appended only when flush() is called; the defaulted destructor
  // does not flush.
  if (++buffered_ == kBatch) flush();
  ++counter_;
  if (progress_) progress_->setProgress(counter_);
  return 1;
}

void SampleMergeVisitor::flush() {
  if (buffered_ == 0) return;
  target_->appendSamples(buffer_, buffered_);
  buffered_ = 0;
}

int SampleBlockWriter::visit(const IrradianceSample* records, int count) {
  if (count <= 0) return 1;
  const int64_t bytes = static_cast<int64_t>(count) * kRecordSize;
  // One write per run; runs longer than an int can count are split.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(records);
  int64_t left = bytes;
  while (left > 0) {
    // Chunks are at most 2^30 bytes. Example: a run of 2^30 + 10 bytes goes out as one write of
    // 2^30 and one of 10.
    int chunk = left > (1 << 30) ? (1 << 30) : static_cast<int>(left);
    int done = 0;
    // A failed or short write sets error_ and returns 0 instead of the 1 that a completed run
    // returns.
    if (out_->write(p, chunk, &done) != 0 || done != chunk) {
      error_ = true;
      return 0;
    }
    p += chunk;
    left -= chunk;
  }
  return 1;
}

}  // namespace LUtils
