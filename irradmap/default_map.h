// DefaultIrradianceMap: the irradiance map kept in memory, with its file reader and
// writer, merging, lookup tree, radius rules and sample streams.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "irradmap/irradiance_map.h"
#include "irradmap/multithread_lock.h"
#include "irradmap/sample_store.h"

class PStream;

namespace LUtils {

class SampleWriterStream;

struct SampleBox {
  float min[3];
  float max[3];
};

class DefaultIrradianceMap final : public IrradianceMap {
 public:
  static const int kReaderGrowth = 100;

  DefaultIrradianceMap();
  ~DefaultIrradianceMap();
  DefaultIrradianceMap(const DefaultIrradianceMap&) = delete;
  DefaultIrradianceMap& operator=(const DefaultIrradianceMap&) = delete;

  void setParameters(int threadCount, const IrradianceMapParams* params,
                     int clearSamples) override;
  void freeMem() override;
  float* reservedVector1(float* result) override;
  float* reservedVector2(float* result) override;
  void prepare(int stage) override;
  int load(const char* fileName, int buildTree, float timeOffset) override;
  IrradianceMapParams* getFileParameters() override { return &fileParams_; }
  int save(const char* fileName) override;
  int merge(IrradianceMap* other, ProgressLog* progress) override;
  const char* getErrorText(int code) override;
  IrradianceMapParams* getParameters() override { return &params_; }
  int enumSamples(int start, SampleVisitor* visitor) override;
  void addSample(const IrradianceSample* sample) override;
  SampleStream* newSampleReader() override;
  void deleteSampleReader(SampleStream* stream) override;
  SampleStream* newSampleWriter() override;
  void deleteSampleWriter(SampleStream* stream) override;
  int loadAndMerge(const char* fileName, float timeOffset) override;

  // ---- for the library's own parts, the renderer side and tests ----
  SampleStore& store() { return store_; }
  bool multithreaded() const { return store_.multithreaded(); }
  int threadCount() const { return threadCount_; }
  // Appends n records under one exclusive hold (thread index 0) when multithreaded.
  void appendSamples(const IrradianceSample* samples, int n);
  // The box of the samples with this id, from the last prepare with per-id boxes.
  bool idBox(int id, SampleBox* box) const;
  size_t idBoxCount() const { return idBoxes_.size(); }
  int readerCount() const { return readerCount_; }
  int readerCapacity() const { return readerCapacity_; }

  // k-nearest and quadrant lookups as the radius rules make them, for sample s.
  int nearestRule(const IrradianceSample& s, int thread, float* radius2);
  int quadrantRule(const IrradianceSample& s, int thread, float* largestBound);

 private:
  void computeRadii(int mode);
  void buildIdBoxes();

  SampleStore store_;
  std::unordered_map<int32_t, SampleBox> idBoxes_;
  CritSection mapLock_;
  IrradianceMapParams params_;
  IrradianceMapParams fileParams_;
  int threadCount_ = 1;
  SampleWriterStream* writer_ = nullptr;
  SampleStream** readers_ = nullptr;
  int readerCount_ = 0;
  int readerCapacity_ = 0;
};

// The file reader behind load, loadAndMerge and isFileAnimated (map_file.cpp).
int readIrradianceMap(DefaultIrradianceMap* map, PStream* stream, int buildTree,
                      float timeOffset);
// Reads the stored fields that byteCount holds whole, in file order; -1 when one does not
// fit or does not come whole, else 0. Fields not read keep their values.
int readParameterBlock(IrradianceMapParams* block, PStream* stream, uint32_t byteCount);
// Writes the map as a version-11 file to an open stream; 0 or kMapWriteError.
int writeIrradianceMap(DefaultIrradianceMap* map, PStream* stream);
// The save behind DefaultIrradianceMap::save: the named file replaced by the map as a version-11
// file, its name walked once. One of the map's codes; on failure *why (when given) says why in
// words for a message ("the folder /x does not exist", "it is a FIFO", "the disk is full"),
// empty where nothing tells.
int saveIrradianceMapFile(DefaultIrradianceMap* map, const char* fileName, std::string* why);

}  // namespace LUtils
