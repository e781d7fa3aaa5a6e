/*
 * Reads a text OBJ mesh into growing record lists, then copies them into flat malloc'd arrays and
 * serves them as a source of two voxels: the whole mesh and a small preview. init opens the file
 * by name or takes a descriptor, and readOpened runs parse, which cuts the input into lines for
 * parseLine; face lines go to parseFace, which fans polygons into triangles in the face,
 * texture-face and normal-face lists. makeArrays then replaces the lists by arrays, the box is
 * taken from the vertices, and smooth may replace the normals by per-vertex ones. Channels of both
 * voxels borrow the source's arrays, so releaseVoxel clears their data pointers before releasing.
 * Format and open errors come back as ErrorMsg values; allocation failures throw std::bad_alloc.
 */
#include "meshconv/obj_source.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/file_replace.h"
#include "base/progress.h"
#include "meshconv/input_cursor.h"
#include "meshconv/numbers.h"
#include "meshconv/preview.h"
#include "meshconv/reader_buffer.h"

namespace LUtils {

namespace {

const char* const kWhere = "LUtils::ObjInterface::init";

// Error codes passed to formatError with each message.
enum { kErrOpen = 1, kErrFormat = 2, kErrRead = 3, kErrArgument = 4 };

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Copies the list's records in iteration order into one malloc'd array, then clears the list so
// its memory goes before the next copy. An empty list still gets room for one record, so the
// result is not null for a successful allocation; a failed one throws std::bad_alloc.
template <class T>
T* copyList(_SequenceBlock<T>& list) {
  size_t n = size_t(list.count());
  T* out = static_cast<T*>(std::malloc(n ? n * sizeof(T) : sizeof(T)));
  if (!out) throw std::bad_alloc();
  typename _SequenceBlock<T>::Iterator it(list);
  size_t i = 0;
  while (T* r = it.next()) out[i++] = *r;
  list.clear();
  return out;
}

// Reads one face index field: an optional sign and decimal digits. Returns false when the
// field holds something else; *present is false for an empty field.
bool readIndexField(const char*& p, const char* end, int64_t* value, bool* present) {
  *present = false;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) {
    negative = *p == '-';
    ++p;
    // A sign alone, or a sign before a non-digit, is invalid, while an empty unsigned field is
    // valid but not present, as the middle field of "3//5".
    if (p == end || *p < '0' || *p > '9') return false;
  }
  int64_t v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    // Past 2^40 further digits are dropped, so a huge index stays far above any int count and
    // resolveIndex rejects it instead of wrapping.
    if (v < (int64_t(1) << 40)) v = v * 10 + (*p - '0');  // saturates far out of range
    ++p;
    *present = true;
  }
  *value = negative ? -v : v;
  // True even when no digit was read; *present then tells the caller whether the field was empty.
  return true;
}

// The 0-based index of a 1-based (or negative, relative) OBJ index into a list of count
// records, or -1 when it names no record.
int32_t resolveIndex(int64_t v, int count) {
  // With count 5: 1 gives 0 and 5 gives 4, -1 gives 4 and -5 gives 0, while 0, 6 and -6 give -1.
  if (v > 0 && v <= count) return int32_t(v - 1);
  if (v < 0 && -v <= count) return int32_t(count + v);
  return -1;
}

}  // namespace

ObjInterface::ObjInterface(ProgressLog* log)
    : vertices_(kRecordsPerBlock),
      texVertices_(kRecordsPerBlock),
      normals_(kRecordsPerBlock),
      faces_(kRecordsPerBlock),
      normalFaces_(kRecordsPerBlock),
      texFaces_(kRecordsPerBlock),
      log_(log) {
  // Until a file is read, the source's box is the empty box.
  emptyBox(box_);
}

ObjInterface::~ObjInterface() {
  // Releasing the voxels first clears their borrowed pointers, so each array below is freed only
  // once.
  for (int i = 0; i < 2; ++i) releaseVoxel(&voxels_[i], 0);
  freeArrays();
  std::free(previewVertexData_);
  std::free(previewFaceData_);
}

void ObjInterface::freeArrays() {
  // After smooth the normal faces are faceData_ itself, so they are freed only when they are a
  // separate array.
  if (normalFaceData_ != faceData_) std::free(normalFaceData_);
  std::free(vertexData_);
  std::free(texVertexData_);
  std::free(normalData_);
  std::free(faceData_);
  std::free(texFaceData_);
  vertexData_ = texVertexData_ = normalData_ = nullptr;
  faceData_ = texFaceData_ = normalFaceData_ = nullptr;
}

ErrorMsg ObjInterface::init(const char* fileName, float scale, int smoothNormals,
                            int flipNormals, int mapChannel) {
  ErrorMsg err;
  // Checked first, since the map channel ids 1000 + c and 2000 + c must fit 16 bits.
  if (mapChannel < 0 || mapChannel > kMaxMapChannel) {
    formatError(&err, kWhere, kErrArgument, "Mapping channel %i cannot be stored", mapChannel);
    return err;
  }
  if (file_.openFile(fileName, GENERIC_READ, FILE_SHARE_READ, PFileStream::ModeOpenExisting) !=
      0) {
    formatError(&err, kWhere, kErrOpen, "Cannot open file \"%s\"", fileName);
    return err;
  }
  return readOpened(fileName, scale, smoothNormals, flipNormals, mapChannel);
}

ErrorMsg ObjInterface::init(int fd, const char* fileName, float scale, int smoothNormals,
                            int flipNormals, int mapChannel) {
  ErrorMsg err;
  if (mapChannel < 0 || mapChannel > kMaxMapChannel) {
    // The descriptor was never handed to file_, so it is closed here on this early return.
    if (fd >= 0) ::close(fd);
    formatError(&err, kWhere, kErrArgument, "Mapping channel %i cannot be stored", mapChannel);
    return err;
  }
  if (!adoptMeshInput(&file_, fd, fileName)) {
    formatError(&err, kWhere, kErrOpen, "Cannot open file \"%s\"", fileName);
    return err;
  }
  return readOpened(fileName, scale, smoothNormals, flipNormals, mapChannel);
}

ErrorMsg ObjInterface::readOpened(const char* fileName, float scale, int smoothNormals,
                                  int flipNormals, int mapChannel) {
  ErrorMsg err;
  // The read buffer is sized from the file's size; a failure to set it up throws std::bad_alloc.
  if (reader_.setStream(&file_, meshReaderBufferSize(file_.size())) != 0) throw std::bad_alloc();
  hasTexture_ = hasNormals_ = 0;
  mapChannel_ = mapChannel;

  err = parse(fileName, scale, flipNormals);
  file_.close();
  // Freeing the read buffer before makeArrays keeps it out of the peak when lists and arrays
  // coexist.
  reader_.setStream(nullptr, 1);  // gives back the read buffer before the lists are copied
  if (err.failed()) return err;    // the reading ends with its error, not with "done"
  if (log_) log_->endProgress();

  makeArrays();
  // makeArrays never leaves vertexData_ null, so a file without vertices yields the empty box.
  boxOfPoints(vertexData_->v, numVertices_, box_);
  if (smoothNormals) smooth();

  previewVertices_ = previewFaces_ = 0;
  // Room for three vertices per preview face, since fillPreview copies every corner of every
  // picked face.
  previewVertexData_ = static_cast<ObjVec3*>(std::malloc(sizeof(ObjVec3) * 3 * kPreviewFaces));
  previewFaceData_ = static_cast<ObjTriangle*>(std::malloc(sizeof(ObjTriangle) * kPreviewFaces));
  if (!previewVertexData_ || !previewFaceData_) throw std::bad_alloc();
  // Voxel 0 holds the mesh, voxel 1 the preview; getVoxelFlags marks the last one as preview.
  numVoxels_ = 2;

  if (log_) {
    log_->indent();
    log_->printInfo("Number of faces: %u\n", numFaces_);
    log_->printInfo("Number of vertices: %u\n", numVertices_);
    log_->printInfo("Number of texture vertices: %u\n", numTexVertices_);
    log_->printInfo("Number of vertex normals: %u\n", numNormals_);
    log_->unindent();
  }
  return err;
}

ErrorMsg ObjInterface::parse(const char* fileName, float scale, int flipNormals) {
  ErrorMsg err;
  int64_t size = reader_.size();
  if (log_) {
    log_->setTitle("Reading .obj file");
    // Progress counts units of 10000 bytes, clamped to INT_MAX for the log's int.
    log_->setTotal(int(size / 10000 > INT_MAX ? INT_MAX : size / 10000));
    log_->beginProgress();
  }
  InputCursor in(&reader_, size);
  // A UTF-8 byte order mark written by some editors is not part of the first line.
  if (in.ensure(3) >= 3 && std::memcmp(in.data(), "\xEF\xBB\xBF", 3) == 0) in.advance(3);
  int64_t lineNo = 0;
  for (;;) {
    // Zero bytes means the end of the data or a failed read; status() below tells them apart.
    size_t avail = in.ensure(1);
    if (avail == 0) break;
    // Find the end of the line: a CR, an LF, or CR LF (one line end).
    size_t k = 0;
    size_t lineLen = 0, consumed = 0;
    for (;;) {
      const uint8_t* d = in.data();
      while (k < avail && d[k] != '\n' && d[k] != '\r') ++k;
      if (k < avail) {
        lineLen = k;
        consumed = k + 1;
        if (d[k] == '\r') {
          // A CR at the window's end fetches one more byte, so a CR LF split across windows still
          // counts as one line end; e.g. "a\r\nb" yields "a" with 3 bytes consumed.
          if (k + 1 >= avail) avail = in.ensure(k + 2);
          if (k + 1 < avail && in.data()[k + 1] == '\n') consumed = k + 2;
        }
        break;
      }
      // No line end in the window: ask for a further chunk behind the bytes already held.
      size_t more = in.ensure(avail + InputCursor::kChunk);
      if (more <= avail) {  // the last line, without a line end
        lineLen = consumed = avail;
        break;
      }
      avail = more;
    }
    ++lineNo;
    // The view points into the cursor's window and is valid only until the cursor moves or
    // refills; parseLine copies what it keeps.
    std::string_view line(reinterpret_cast<const char*>(in.data()), lineLen);
    if (!parseLine(line, lineNo, scale, flipNormals, &err)) return err;
    in.advance(consumed);
    if (log_ && lineNo % 10000 == 0) {
      int64_t p = in.position() / 10000;
      log_->setProgress(int(p > INT_MAX ? INT_MAX : p));
    }
  }
  // A failed read ends the loop like the end of the data, and is reported here even though the
  // lines before it were parsed.
  if (in.status() != 0) {
    formatError(&err, kWhere, kErrRead, "Cannot read file \"%s\": %s", fileName,
                fileErrorText(in.status()).c_str());
  }
  return err;
}

bool ObjInterface::parseLine(std::string_view line, int64_t lineNo, float scale,
                             int flipNormals, ErrorMsg* err) {
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  // Blank lines and comment lines are skipped.
  if (i == line.size() || line[i] == '#') return true;
  const char c0 = line[i];
  const char c1 = i + 1 < line.size() ? line[i + 1] : '\0';
  const char* p = line.data() + i;
  const char* end = line.data() + line.size();

  // Any line starting with v other than vt and vn is read as a vertex and needs three numbers
  // right after the v; further numbers on the line are ignored.
  if (c0 == 'v' && c1 != 't' && c1 != 'n') {
    vertexSeen_ = true;
    // The lists count in int, so the records of each kind stop at INT_MAX.
    if (vertices_.count() == INT_MAX) {
      formatError(err, kWhere, kErrFormat, "Too many vertices at line %lld", (long long)lineNo);
      return false;
    }
    float v[3];
    if (parseFloats(p + 1, end, v, 3) < 3) {
      formatError(err, kWhere, kErrFormat, "Error in vertex definition at line %lld",
                  (long long)lineNo);
      return false;
    }
    ObjVec3* r = vertices_.append();
    for (int a = 0; a < 3; ++a) r->v[a] = v[a] * scale;
    return true;
  }
  if (c0 == 'v' && c1 == 't') {
    // Texture vertices first seen after faces are refused: the earlier faces added no texture
    // faces, so the texture face list would not match the face list.
    if (!hasTexture_ && faces_.count() > 0) {
      formatError(err, kWhere, kErrFormat, "Texture vertex defined after faces at line %lld",
                  (long long)lineNo);
      return false;
    }
    if (texVertices_.count() == INT_MAX) {
      formatError(err, kWhere, kErrFormat, "Too many texture vertices at line %lld",
                  (long long)lineNo);
      return false;
    }
    hasTexture_ = 1;
    ObjVec3* r = texVertices_.append();
    // Missing coordinates stay 0 and any count of numbers is accepted: "vt 0.5 0.25" gives (0.5,
    // 0.25, 0).
    r->v[0] = r->v[1] = r->v[2] = 0.0f;
    parseFloats(p + 2, end, r->v, 3);
    return true;
  }
  if (c0 == 'v' && c1 == 'n') {
    if (!hasNormals_ && faces_.count() > 0) {
      formatError(err, kWhere, kErrFormat, "Normal defined after faces at line %lld",
                  (long long)lineNo);
      return false;
    }
    if (normals_.count() == INT_MAX) {
      formatError(err, kWhere, kErrFormat, "Too many normals at line %lld", (long long)lineNo);
      return false;
    }
    hasNormals_ = 1;
    float v[3];
    if (parseFloats(p + 2, end, v, 3) < 3) {
      formatError(err, kWhere, kErrFormat, "Error in normal definition at line %lld",
                  (long long)lineNo);
      return false;
    }
    ObjVec3* r = normals_.append();
    // Subtracting from 0.0f turns a zero component into +0 rather than -0.
    for (int a = 0; a < 3; ++a) r->v[a] = flipNormals ? 0.0f - v[a] : v[a];
    return true;
  }
  if (c0 == 'f') {
    // A face must come after at least one v line, though its indices are checked against the
    // vertex count separately.
    if (!vertexSeen_) {
      formatError(err, kWhere, kErrFormat, "No vertices defined for face at line %lld",
                  (long long)lineNo);
      return false;
    }
    return parseFace(std::string_view(p + 1, size_t(end - (p + 1))), lineNo, flipNormals, err);
  }
  return true;  // groups, objects, smoothing groups, materials, lines, points
}

bool ObjInterface::parseFace(std::string_view rest, int64_t lineNo, int flipNormals,
                             ErrorMsg* err) {
  const char* p = rest.data();
  const char* end = p + rest.size();
  corners_.clear();
  // Counts at this line: negative indices are relative to the records defined so far.
  const int nv = vertices_.count(), nt = texVertices_.count(), nn = normals_.count();
  auto fail = [&](const char* format) {
    formatError(err, kWhere, kErrFormat, format, (long long)lineNo);
    return false;
  };
  for (;;) {
    while (p < end && isBlank(*p)) ++p;
    // A # ends the face as it ends the line.
    if (p == end || *p == '#') break;
    // One corner: vertex[/texture[/normal]].
    int64_t f[3] = {0, 0, 0};
    bool present[3] = {false, false, false};
    int fields = 0;
    for (;;) {
      if (!readIndexField(p, end, &f[fields], &present[fields]))
        return fail("Invalid face definition at line %lld");
      ++fields;
      // At most three fields; a fourth slash is left in place and rejected below.
      if (p < end && *p == '/' && fields < 3) {
        ++p;
        continue;
      }
      break;
    }
    // A corner must end at a blank, a # or the line's end, so "1x" or "1/2/3/4" is refused.
    if (p < end && !isBlank(*p) && *p != '#') return fail("Invalid face definition at line %lld");
    if (!present[0]) return fail("Invalid face definition at line %lld");
    Corner c;
    c.v = resolveIndex(f[0], nv);
    if (c.v < 0) return fail("Face index out of range at line %lld");
    c.t = c.n = -1;
    // Once texture vertices exist every corner needs a texture index, so "f 1 2 3" after a vt line
    // fails; normals likewise below.
    if (hasTexture_) {
      if (!present[1]) return fail("Missing texture index for face at line %lld");
      c.t = resolveIndex(f[1], nt);
      if (c.t < 0) return fail("Face index out of range at line %lld");
    }
    if (hasNormals_) {
      if (!present[2]) return fail("Missing normal index for face at line %lld");
      c.n = resolveIndex(f[2], nn);
      if (c.n < 0) return fail("Face index out of range at line %lld");
    }
    corners_.push_back(c);
  }
  if (corners_.empty()) return fail("No vertex info for face at line %lld");
  const size_t n = corners_.size();
  // A face of one or two corners is accepted but adds no triangle.
  if (n < 3) return true;
  // Checked before any triangle is appended, so the face lists never hold part of a polygon.
  if (int64_t(faces_.count()) + int64_t(n - 2) > INT_MAX)
    return fail("Too many faces at line %lld");
  // A fan from the first corner: corners 0 1 2 3 give (0,1,2) and (0,2,3); flipping swaps the last
  // two, giving (0,2,1) and (0,3,2), the opposite winding.
  for (size_t t = 1; t + 1 < n; ++t) {
    const Corner& a = corners_[0];
    const Corner& b = corners_[flipNormals ? t + 1 : t];
    const Corner& c = corners_[flipNormals ? t : t + 1];
    ObjTriangle* tri = faces_.append();
    tri->i[0] = a.v, tri->i[1] = b.v, tri->i[2] = c.v;
    if (hasTexture_) {
      ObjTriangle* tt = texFaces_.append();
      tt->i[0] = a.t, tt->i[1] = b.t, tt->i[2] = c.t;
    }
    if (hasNormals_) {
      ObjTriangle* nt3 = normalFaces_.append();
      nt3->i[0] = a.n, nt3->i[1] = b.n, nt3->i[2] = c.n;
    }
  }
  return true;
}

void ObjInterface::makeArrays() {
  // Counts are taken before copyList clears the lists.
  numVertices_ = uint32_t(vertices_.count());
  numTexVertices_ = uint32_t(texVertices_.count());
  numNormals_ = uint32_t(normals_.count());
  numFaces_ = uint32_t(faces_.count());
  // Largest lists first, each list freed as soon as it is copied.
  faceData_ = copyList(faces_);
  texFaceData_ = copyList(texFaces_);
  normalFaceData_ = copyList(normalFaces_);
  vertexData_ = copyList(vertices_);
  texVertexData_ = copyList(texVertices_);
  normalData_ = copyList(normals_);
}

void ObjInterface::smooth() {
  hasNormals_ = 1;
  if (normalFaceData_ != faceData_) std::free(normalFaceData_);
  std::free(normalData_);
  normalFaceData_ = nullptr;
  // Zeroed accumulators, with room for one record when there are no vertices, so the pointer is
  // not null.
  normalData_ = static_cast<ObjVec3*>(std::calloc(numVertices_ ? numVertices_ : 1, sizeof(ObjVec3)));
  if (!normalData_) throw std::bad_alloc();
  numNormals_ = numVertices_;
  // Normal i belongs to vertex i, so the normal faces are the faces themselves.
  normalFaceData_ = faceData_;
  if (log_) {
    log_->setTitle("Calculating vertex normals");
    log_->beginProgress();
  }
  for (uint32_t f = 0; f < numFaces_; ++f) {
    const int32_t* idx = faceData_[f].i;
    const float* p0 = vertexData_[idx[0]].v;
    const float* p1 = vertexData_[idx[1]].v;
    const float* p2 = vertexData_[idx[2]].v;
    float e1[3], e2[3];
    for (int a = 0; a < 3; ++a) {
      e1[a] = p1[a] - p0[a];
      e2[a] = p2[a] - p0[a];
    }
    float n[3];
    // The unnormalised cross product, its products in double, weights each face by twice its area;
    // e1 (1,0,0) and e2 (0,1,0) give (0,0,1). A face whose winding parseFace flipped gives the
    // opposite direction.
    n[0] = float(double(e1[1]) * e2[2] - double(e2[1]) * e1[2]);
    n[1] = float(double(e1[2]) * e2[0] - double(e2[2]) * e1[0]);
    n[2] = float(double(e1[0]) * e2[1] - double(e2[0]) * e1[1]);
    // A face with a coordinate that is not a finite number adds nothing: its neighbours
    // keep sound normals.
    if (!std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2])) continue;
    for (int k = 0; k < 3; ++k) {
      float* v = normalData_[idx[k]].v;
      v[0] += n[0], v[1] += n[1], v[2] += n[2];
    }
  }
  // Each vertex's sum of face normals is scaled to unit length.
  for (uint32_t i = 0; i < numNormals_; ++i) {
    float* v = normalData_[i].v;
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 0.0f) {
      v[0] /= len, v[1] /= len, v[2] /= len;
    } else {
      v[0] = v[1] = v[2] = 0.0f;  // no face gives this vertex a direction
    }
  }
  if (log_) log_->endProgress();
}

void ObjInterface::fillPreview() {
  previewVertices_ = previewFaces_ = 0;
  const int64_t count = numFaces_;
  // previewPicks decides which faces join, stopping at kPreviewFaces; each picked face copies its
  // three vertices, so the first one indexes preview vertices 0, 1 and 2.
  for (int64_t j = 0; j < count && previewFaces_ < kPreviewFaces; ++j) {
    if (!previewPicks(j, count)) continue;
    const int32_t* idx = faceData_[j].i;
    ObjTriangle& t = previewFaceData_[previewFaces_++];
    for (int k = 0; k < 3; ++k) {
      previewVertexData_[previewVertices_] = vertexData_[idx[k]];
      t.i[k] = previewVertices_++;
    }
  }
}

float* ObjInterface::getVoxelBBox(float box[6], int) {
  // Every voxel reports the whole mesh's box.
  std::memcpy(box, box_, sizeof box_);
  return box;
}

uint32_t ObjInterface::getVoxelFlags(int voxel) {
  return voxel == numVoxels_ - 1 ? kVoxelPreview : kVoxelGeometry;
}

MeshVoxel* ObjInterface::getVoxel(int index, int) {
  if (index < 0 || index >= numVoxels_) return nullptr;
  MeshVoxel* v = &voxels_[index];
  // Drops the voxel's previous channels; their borrowed pointers are cleared first.
  releaseVoxel(v, 0);
  v->index = index;
  const uint32_t E = sizeof(ObjVec3);
  if (index == 1) {
    if (!v->setChannelCount(2)) return nullptr;
    MeshVoxel::setChannel(&v->channels[0], E, uint32_t(previewVertices_), kChannelVertices,
                          kChannelGeometryFaces, kChannelPerVertex, previewVertexData_);
    MeshVoxel::setChannel(&v->channels[1], E, uint32_t(previewFaces_), kChannelGeometryFaces, 0,
                          kChannelFaces, previewFaceData_);
    return v;
  }
  // Voxel 0: the whole mesh, its channels borrowing the source's arrays.
  int n = 2 + (hasTexture_ ? 2 : 0) + (hasNormals_ ? 2 : 0);
  if (!v->setChannelCount(n)) return nullptr;
  MeshChannel* c = v->channels;
  MeshVoxel::setChannel(c++, E, numVertices_, kChannelVertices, kChannelGeometryFaces,
                        kChannelPerVertex, vertexData_);
  MeshVoxel::setChannel(c++, E, numFaces_, kChannelGeometryFaces, 0, kChannelFaces, faceData_);
  if (hasTexture_) {
    // Map channel 3 gives ids 1003 and 2003; init bounded the channel so these fit 16 bits.
    const uint16_t tv = uint16_t(kChannelMapVertices + mapChannel_);
    const uint16_t tf = uint16_t(kChannelMapFaces + mapChannel_);
    MeshVoxel::setChannel(c++, E, numTexVertices_, tv, tf, kChannelPerVertex, texVertexData_);
    MeshVoxel::setChannel(c++, E, numFaces_, tf, 0, kChannelFaces, texFaceData_);
  }
  if (hasNormals_) {
    MeshVoxel::setChannel(c++, E, numNormals_, kChannelNormals, kChannelNormalFaces,
                          kChannelPerVertex, normalData_);
    MeshVoxel::setChannel(c++, E, numFaces_, kChannelNormalFaces, 0, kChannelFaces,
                          normalFaceData_);
  }
  // The preview is rebuilt on each request for voxel 0, so voxel 1 is empty until voxel 0 has been
  // requested.
  fillPreview();
  return v;
}

void ObjInterface::releaseVoxel(MeshVoxel* voxel, int) {
  // Every channel of both voxels borrows the source's arrays.
  for (int i = 0; i < voxel->numChannels; ++i) voxel->channels[i].data = nullptr;
  // With every data pointer cleared, release frees only the channel array and any tree.
  voxel->release();
}

}  // namespace LUtils
