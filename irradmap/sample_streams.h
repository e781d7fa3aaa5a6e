// Sample streams: a map's samples as a plain byte stream of 84-byte records, and the
// visitors that merging and saving use.
#pragma once

#include "base/sequence.h"
#include "base/stream.h"
#include "irradmap/irradiance_map.h"
#include "irradmap/multithread_lock.h"

class ProgressLog;

namespace LUtils {

class DefaultIrradianceMap;

class SampleStream : public PStream {
 public:
  // Makes the stream forget its map; every later operation that needs it fails.
  virtual void detach() = 0;
};

// Reads the samples of a map in list order.
class SampleReaderStream : public SampleStream {
 public:
  explicit SampleReaderStream(DefaultIrradianceMap* map);
  ~SampleReaderStream() override;

  int open() override;
  int close() override;
  int flush() override { return 0; }
  int write(const void*, int, int*) override { return -1; }
  int writeString(const char*) override { return -1; }
  int read(void* buf, int n, int* done) override;
  int seek(uint64_t) override { return -1; }
  int seekCur(int64_t) override { return -1; }
  int seekEnd(int64_t) override { return -1; }
  int64_t size() override;
  int truncate() override { return -1; }
  int64_t tell() override { return position_; }
  int eof() override { return current_ ? 0 : 1; }
  int isOpen() override { return open_; }
  void detach() override;

 private:
  DefaultIrradianceMap* map_;
  _SequenceBlock<IrradianceSample>::Iterator cursor_;
  const IrradianceSample* current_ = nullptr;
  int offset_ = 0;
  int32_t position_ = 0;
  int open_ = 0;
  CritSection lock_;
};

// Empties a map when opened and turns every 84 bytes written into a new sample.
class SampleWriterStream : public SampleStream {
 public:
  explicit SampleWriterStream(IrradianceMap* map);
  ~SampleWriterStream() override;

  int open() override;
  int close() override;
  int flush() override;
  int write(const void* buf, int n, int* done) override;
  int writeString(const char*) override { return -1; }
  int read(void*, int, int*) override { return -1; }
  int seek(uint64_t) override { return -1; }
  int seekCur(int64_t) override { return -1; }
  int seekEnd(int64_t) override { return -1; }
  int64_t size() override { return position_; }
  int truncate() override { return -1; }
  int64_t tell() override { return position_; }
  int eof() override { return 1; }
  int isOpen() override { return open_; }
  void detach() override;

 private:
  IrradianceMap* map_;
  unsigned char record_[sizeof(IrradianceSample)];
  int fill_ = 0;
  int32_t position_ = 0;
  int open_ = 0;
  CritSection lock_;
};

// Appends a copy of every visited sample to a target map and reports the count.
class SampleMergeVisitor : public SampleVisitor {
 public:
  SampleMergeVisitor(DefaultIrradianceMap* target, ProgressLog* progress);
  ~SampleMergeVisitor();
  int visit(const IrradianceSample* sample) override;
  void flush();  // appends what is still buffered; the owner calls it after the walk
  int visited() const { return counter_; }

 private:
  static const int kBatch = 256;
  DefaultIrradianceMap* target_;
  ProgressLog* progress_;
  int counter_ = 0;
  int buffered_ = 0;
  IrradianceSample buffer_[kBatch];
};

// Writes runs of consecutive records to a stream, one write per run.
class SampleBlockWriter {
 public:
  explicit SampleBlockWriter(PStream* out) : out_(out) {}
  int visit(const IrradianceSample* records, int count);  // 1 to go on, 0 to stop
  bool failed() const { return error_; }

 private:
  PStream* out_;
  bool error_ = false;
};

}  // namespace LUtils
