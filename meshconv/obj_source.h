// The mesh source for Wavefront OBJ files: the whole file is parsed up front, polygons are
// split into triangle fans, and vertex normals can be computed from the faces. Voxel 0 is
// the whole mesh, voxel 1 a preview of at most 10000 triangles picked evenly from it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/buffered_stream.h"
#include "base/error.h"
#include "base/sequence.h"
#include "base/stream.h"
#include "meshconv/mesh.h"

class ProgressLog;

namespace LUtils {

struct ObjVec3 {
  float v[3];
};
struct ObjTriangle {
  int32_t i[3];
};

class ObjInterface final : public MeshInterface {
 public:
  static const int kRecordsPerBlock = 20000;

  explicit ObjInterface(ProgressLog* log);
  ~ObjInterface();
  ObjInterface(const ObjInterface&) = delete;
  ObjInterface& operator=(const ObjInterface&) = delete;

  // Parses the file. Empty on success; else code 1 (cannot open), 2 (malformed line, with
  // its number), 3 (read failure) or 4 (a mapping channel the format cannot hold).
  ErrorMsg init(const char* fileName, float scale, int smoothNormals, int flipNormals,
                int mapChannel);
  // The same for the file open for reading as fd, which the source takes (-1: a file that could
  // not be opened); fileName names it in messages.
  ErrorMsg init(int fd, const char* fileName, float scale, int smoothNormals, int flipNormals,
                int mapChannel);

  int getNumFrames() override { return 1; }
  void setFrame(float) override {}
  int getNumVoxels() override { return numVoxels_; }
  float* getVoxelBBox(float box[6], int voxel) override;
  uint32_t getVoxelFlags(int voxel) override;
  MeshVoxel* getVoxel(int voxel, int option) override;
  void releaseVoxel(MeshVoxel* voxel, int option) override;

  uint32_t numFaces() const { return numFaces_; }
  uint32_t numVertices() const { return numVertices_; }
  uint32_t numTextureVertices() const { return numTexVertices_; }
  uint32_t numNormals() const { return numNormals_; }
  int previewFaceCount() const { return previewFaces_; }
  const float* meshBox() const { return box_; }

 private:
  // Parses the open file_ (init's work once the file is open).
  ErrorMsg readOpened(const char* fileName, float scale, int smoothNormals, int flipNormals,
                      int mapChannel);
  ErrorMsg parse(const char* fileName, float scale, int flipNormals);
  // One line of text (without its end); returns false with *err set on a malformed line.
  bool parseLine(std::string_view line, int64_t lineNo, float scale, int flipNormals,
                 ErrorMsg* err);
  bool parseFace(std::string_view rest, int64_t lineNo, int flipNormals, ErrorMsg* err);
  void makeArrays();
  void smooth();
  void fillPreview();
  void freeArrays();

  MeshVoxel voxels_[2];
  int numVoxels_ = 0;
  PFileStream file_;
  PBufferedStream reader_;
  _SequenceBlock<ObjVec3> vertices_, texVertices_, normals_;
  _SequenceBlock<ObjTriangle> faces_, normalFaces_, texFaces_;
  int hasTexture_ = 0;
  int hasNormals_ = 0;
  int mapChannel_ = 1;
  bool vertexSeen_ = false;
  ProgressLog* log_;
  float box_[6];
  int previewVertices_ = 0;
  int previewFaces_ = 0;
  ObjVec3* previewVertexData_ = nullptr;
  ObjTriangle* previewFaceData_ = nullptr;

  // After parsing, each list lives in one contiguous array that voxel 0 borrows.
  ObjVec3* vertexData_ = nullptr;
  ObjVec3* texVertexData_ = nullptr;
  ObjVec3* normalData_ = nullptr;
  ObjTriangle* faceData_ = nullptr;
  ObjTriangle* texFaceData_ = nullptr;
  ObjTriangle* normalFaceData_ = nullptr;  // may be faceData_ itself (smoothed normals)
  uint32_t numVertices_ = 0, numTexVertices_ = 0, numNormals_ = 0, numFaces_ = 0;

  // Scratch for one face line's corners.
  struct Corner {
    int32_t v, t, n;
  };
  std::vector<Corner> corners_;
};

}  // namespace LUtils
