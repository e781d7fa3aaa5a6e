// The mesh source for PLY files (ascii, binary little and big endian). init reads the header
// and all vertices (with optional vertex colours); the faces stay in the file and are read
// chunk by chunk, at most kChunkFaces face records per voxel, when the writer asks for each
// voxel in turn. The last voxel is a preview of at most 10000 triangles.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/buffered_stream.h"
#include "base/stream.h"
#include "meshconv/mesh.h"

class InputCursor;
class ProgressLog;

struct PlyElement {
  char name[128];
  int count;
  int firstProperty;
  int endProperty;
};

struct PlyProperty {
  char name[128];
  int type;       // of the value, or of a list's items
  int isList;
  int countType;  // of a list's item count
};

// Type codes.
enum {
  kPlyNone = 0,
  kPlyChar = 1,
  kPlyUChar = 2,
  kPlyShort = 3,
  kPlyUShort = 4,
  kPlyInt = 5,
  kPlyUInt = 6,
  kPlyFloat = 7,
  kPlyDouble = 8,
};

// The type code of a type name (compared without regard to case), 0 for an unknown one.
int plyTypeFromName(const char* name);

class PlyInterface final : public MeshInterface {
 public:
  static const int kChunkFaces = 10000000;
  enum Result {
    kOk = 0,
    kCannotOpen = 1,
    kWrongFormat = 2,  // not a PLY file this source can read, or malformed data
    kReadError = 3,    // the file could not be read, or memory ran out
  };
  enum Format { kAscii = 0, kBinaryBigEndian = 1, kBinaryLittleEndian = 2 };

  explicit PlyInterface(ProgressLog* log);
  ~PlyInterface();
  PlyInterface(const PlyInterface&) = delete;
  PlyInterface& operator=(const PlyInterface&) = delete;

  // Reads the header and the vertices. One of Result.
  int init(const char* fileName, float scale);
  // The same for the file open for reading as fd, which the source takes (-1: a file that could
  // not be opened, kCannotOpen); fileName names it.
  int init(int fd, const char* fileName, float scale);
  // Why a face chunk could not be built (getVoxel returned null): one of Result.
  int failure() const { return failure_; }

  int getNumFrames() override { return 1; }
  void setFrame(float) override {}
  int getNumVoxels() override { return numVoxels_; }
  float* getVoxelBBox(float box[6], int voxel) override;
  uint32_t getVoxelFlags(int voxel) override;
  MeshVoxel* getVoxel(int voxel, int option) override;
  void releaseVoxel(MeshVoxel* voxel, int option) override;

  int format() const { return format_; }
  int vertexCount() const { return vertexCount_; }
  int faceCount() const { return faceCount_; }
  const float* vertices() const { return vertices_; }
  const float* colors() const { return colors_; }
  const float* meshBox() const { return box_; }
  const std::vector<PlyElement>& elements() const { return elements_; }
  const std::vector<PlyProperty>& properties() const { return properties_; }

 private:
  struct Value {
    double f;
    int64_t i;
  };
  int readHeader();
  // What a vertex property gives.
  enum VertexRole { kNoRole = -1, kX, kY, kZ, kRed, kGreen, kBlue, kDiffRed, kDiffGreen, kDiffBlue };
  int readVertices(const PlyElement& e, float scale);
  bool readVertexRecord(const PlyElement& e, const int* role, float xyz[3], int rgb[3],
                        int diffuse[3]);
  int skipRecords(const PlyElement& e);
  bool readValue(int type, Value* v);
  bool readListCount(const PlyProperty& p, int64_t* count);
  bool skipProperty(const PlyProperty& p);
  int readChunk(MeshVoxel* v, int chunk);
  // One face record, property by property: its triangles join the chunk, and corners
  // receives the first three indices. One of Result.
  int readFaceRecord(int32_t corners[3]);
  // Makes room in the chunk for at least more ints behind the used ones.
  void growChunk(size_t more);
  void closeReader();
  // Reads the header and the vertices of the open file_ (init's work once the file is open).
  int readOpened(float scale);

  // Header and ascii helpers.
  void skipPlySpace();
  int readPlyToken(char* buf, int capacity);  // 1 a word, 0 none, -1 too long
  bool readPlyFloat(float* out);
  bool readAsciiInt(int type, int64_t* out);
  void skipLine();
  const PlyElement* findPlyElement(const char* name) const;

  std::vector<std::unique_ptr<MeshVoxel>> voxels_;
  int numVoxels_ = 0;
  PFileStream file_;
  PBufferedStream reader_;
  std::unique_ptr<InputCursor> in_;
  int format_ = kAscii;
  std::vector<PlyElement> elements_;
  std::vector<PlyProperty> properties_;
  ProgressLog* log_;
  float box_[6];
  int vertexCount_ = 0;
  int faceCount_ = 0;
  float* vertices_ = nullptr;
  float* colors_ = nullptr;
  int previewVertexCount_ = 0;
  int previewFaceCount_ = 0;
  float* previewVertices_ = nullptr;
  int32_t* previewFaces_ = nullptr;

  const PlyElement* faceElement_ = nullptr;
  int indexProperty_ = -1;     // the face element's list of vertex indices
  int64_t faceDataStart_ = 0;  // file position of the first face record
  int nextChunk_ = 0;          // chunks are read in order, each once
  int failure_ = kOk;
  std::vector<int32_t> chunkFaces_;  // the chunk's triangles: the first chunkUsed_ ints
  size_t chunkUsed_ = 0;
  std::vector<int64_t> items_;  // the last index list read
};
