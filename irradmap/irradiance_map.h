// The irradiance-map interface: parameter block, visitor, the abstract map and the
// functions that create and destroy maps. DefaultIrradianceMap (default_map.h) is the one
// implementation.
#pragma once

#include <cstdint>

#include "irradmap/irradiance_sample.h"

class ProgressLog;

#if defined(__GNUC__)
#define LUMO_IRRADMAP_EXPORT __attribute__((visibility("default")))
#else
#define LUMO_IRRADMAP_EXPORT
#endif

namespace LUtils {

// 22 four-byte fields. Fields 17, 18 and 21 are not stored in files.
struct IrradianceMapParams {
  float param0;            // setParameters: (param0^1.7)^2
  float param1;            // setParameters: 1 - param1
  float param2;            // setParameters: param2^0.09
  float param3;
  int32_t param4;
  int32_t radiusScale;     // factor of the quadrant radius rule
  int32_t neighbourCount;  // neighbours gathered by the radius rules (taken as at least 1)
  int32_t param7;
  int32_t param8;
  int32_t radiusMode;      // 2 quadrant rule, 3 nearest rule, else none
  int32_t param10;
  int32_t param11;
  int32_t param12;
  int32_t param13;         // param17 = 2^-param13
  int32_t param14;         // param18 = 2^-param14
  int32_t param15;
  int32_t param16;
  float param17;
  float param18;
  int32_t perIdBoxes;      // nonzero: per-id boxes, and radius rules keep to one id
  int32_t animated;
  int32_t param21;
};
static_assert(sizeof(IrradianceMapParams) == 88, "22 four-byte fields");

// The block of a newly constructed map.
IrradianceMapParams defaultIrradianceMapParams();

// Error codes of the map's file operations.
enum {
  kMapOk = 0,
  kMapNoFileName = -1,
  kMapOpenError = -2,
  kMapFormatError = -3,
  kMapReadError = -4,
  kMapWriteError = -5,
};

class SampleVisitor {
 public:
  // Nonzero to go on, 0 to stop.
  virtual int visit(const IrradianceSample* sample) = 0;

 protected:
  ~SampleVisitor() = default;
};

class SampleStream;

// The map interface. It has no virtual destructor: a map made by newDefaultIrradianceMap
// is destroyed with deleteDefaultIrradianceMap only.
class IrradianceMap {
 public:
  virtual void setParameters(int threadCount, const IrradianceMapParams* params,
                             int clearSamples) = 0;
  virtual void freeMem() = 0;
  virtual float* reservedVector1(float* result) = 0;
  virtual float* reservedVector2(float* result) = 0;
  // Builds the lookup tree and per-id boxes; stage kPrepareFull also computes radii.
  virtual void prepare(int stage) = 0;
  virtual int load(const char* fileName, int buildTree, float timeOffset) = 0;
  virtual IrradianceMapParams* getFileParameters() = 0;
  virtual int save(const char* fileName) = 0;
  virtual int merge(IrradianceMap* other, ProgressLog* progress) = 0;
  virtual const char* getErrorText(int code) = 0;
  virtual IrradianceMapParams* getParameters() = 0;
  // Without a visitor: the sample count minus start. With one: visits from record start
  // on until the visitor returns 0; returns the number of visits.
  virtual int enumSamples(int start, SampleVisitor* visitor) = 0;
  virtual void addSample(const IrradianceSample* sample) = 0;
  virtual SampleStream* newSampleReader() = 0;
  virtual void deleteSampleReader(SampleStream* stream) = 0;
  virtual SampleStream* newSampleWriter() = 0;
  virtual void deleteSampleWriter(SampleStream* stream) = 0;
  virtual int loadAndMerge(const char* fileName, float timeOffset) = 0;

  // The animated flag of a version-11 file; 0 for anything else or a file that cannot
  // be opened.
  LUMO_IRRADMAP_EXPORT static int isFileAnimated(const char* fileName);

  static const int kPrepareFull = 0x7fff;

 protected:
  ~IrradianceMap() = default;
};

// Null when the map cannot be allocated.
LUMO_IRRADMAP_EXPORT IrradianceMap* newDefaultIrradianceMap();
// Destroys a map made by newDefaultIrradianceMap; nothing for null.
LUMO_IRRADMAP_EXPORT void deleteDefaultIrradianceMap(IrradianceMap* map);

}  // namespace LUtils
