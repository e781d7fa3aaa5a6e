// Mesh sources, voxels and channels, and the proxy-mesh (.lmmesh) writer that every source
// shares.
//
// A source presents its mesh as voxels, per animation frame; a voxel is a list of typed
// data channels. The channel ids, links and flags below are those stored in the file.
//
// File layout (all numbers little-endian, floats IEEE single precision):
//   header      "lmmesh\0", uint32 version 4096, uint64 offset of the voxel table
//               (older files: "lumo", uint64 table offset; accepted when appending)
//   blocks      per voxel: uint32 n; n channel headers (uint32 elementSize, uint32
//               numElements, uint16 id, uint16 linkId, uint32 flags with 0x10);
//               per channel uint32 c and c bytes of zlib data; per channel uint32 checksum
//   table       per frame: uint32 k, then k entries (uint64 block offset, 6 float box,
//               uint32 flags); a uint32 0 after the last frame
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class PStream;

// Channel flags.
enum : uint32_t {
  kChannelPerVertex = 1,  // addressed through the face channel whose id is linkId
  kChannelFaces = 2,      // three 32-bit vertex indices per face
  kChannelWhole = 4,      // belongs to the voxel as a whole; leaves copy it unchanged
  kChannelPerFace = 8,    // one element per face, in face order
  kChannelCompressed = 0x10,
};

// Channel ids.
enum : uint16_t {
  kChannelVertices = 0,
  kChannelGeometryFaces = 1,
  kChannelNormals = 4,
  kChannelNormalFaces = 5,
  kChannelVelocities = 7,
  kChannelMapVertices = 1000,  // + mapping channel
  kChannelMapFaces = 2000,     // + mapping channel
};

// Voxel flags.
enum : uint32_t {
  kVoxelGeometry = 1,
  kVoxelPreview = 2,
};

const uint32_t kMeshFileVersion = 4096;
const int kMeshHeaderSize = 19;
const int kVoxelEntrySize = 36;
// The largest mapping channel whose ids (1000 + c, 2000 + c) fit the 16-bit channel id.
const int kMaxMapChannel = 0xFFFF - 2000;
// A channel whose data holds more bytes than this cannot be stored (the sizes of the format
// are 32-bit).
const uint64_t kMaxChannelBytes = 0xFFFFFFFFull;

struct MeshChannel {
  uint32_t elementSize;
  uint32_t numElements;
  uint16_t id;
  uint16_t linkId;
  uint32_t flags;
  void* data;  // elementSize * numElements bytes; malloc'd when the voxel owns it

  uint64_t byteSize() const { return uint64_t(elementSize) * numElements; }
};

class SDTree;

// Sum of the header fields and of the data taken as little-endian 32-bit words (the 0 to 3
// bytes after the last whole word added one by one), modulo 2^32. flags as stored.
uint32_t channelChecksum(uint32_t elementSize, uint32_t numElements, uint16_t id,
                         uint16_t linkId, uint32_t flags, const void* data, uint64_t bytes);

struct MeshVoxel {
  SDTree* tree = nullptr;
  void (*treeDeleter)(SDTree*) = nullptr;  // set by whoever attaches a tree
  int index = 0;
  int numChannels = 0;
  MeshChannel* channels = nullptr;
  bool sorted = false;

  MeshVoxel() = default;
  ~MeshVoxel() { release(); }
  MeshVoxel(const MeshVoxel&) = delete;
  MeshVoxel& operator=(const MeshVoxel&) = delete;

  // Frees every channel's data, the channel array and the tree; leaves an empty voxel.
  // A source whose channels borrow its own arrays clears those data pointers first.
  void release();
  // Replaces the channels by n zeroed ones (no data); false when out of memory.
  bool setChannelCount(int n);
  // The channel with that id, or null (binary search when sorted, else the first match).
  MeshChannel* findChannel(int id);
  // Sets a channel's fields; data may be null.
  static void setChannel(MeshChannel* c, uint32_t elementSize, uint32_t numElements,
                         uint16_t id, uint16_t linkId, uint32_t flags, void* data);
};

struct VoxelEntry {
  float box[6];
  uint32_t flags;
  uint64_t offset;
};

struct VoxelTable {
  std::vector<std::vector<VoxelEntry>> frames;
  PStream* stream = nullptr;    // not owned
  int64_t offsetField = 0;      // position of the header's table-offset field
};

// Writes all of a buffer through a stream's write (which takes at most 2^31 - 1 bytes a
// call). True when every byte was written.
bool writeAll(PStream* s, const void* data, uint64_t n);

// The bytes of a voxel's block, flags stored with 0x10. False when a channel could not be
// compressed or is too large for the format (out is then unspecified).
bool encodeVoxelBlock(const MeshVoxel& voxel, std::vector<uint8_t>* out);
// Writes the voxel's block at the stream's position, first setting 0x10 in the voxel's own
// channel flags. 1 on success, 0 when a channel could not be compressed or a write failed.
int writeVoxelBlock(MeshVoxel* voxel, PStream* stream);

// Fills box with the empty box (minimum 1e20, maximum -1e20 on every axis).
void emptyBox(float box[6]);
// The empty box widened by n points of three floats (coordinates that are not numbers
// leave it unchanged).
void boxOfPoints(const float* points, size_t n, float box[6]);

class MeshInterface {
 public:
  virtual int getNumFrames() = 0;
  virtual void setFrame(float frame) = 0;
  virtual int getNumVoxels() = 0;
  virtual float* getVoxelBBox(float box[6], int voxel) = 0;
  virtual uint32_t getVoxelFlags(int voxel) = 0;
  // The voxel, valid until it is handed back; null when it cannot be built (the source
  // then knows why).
  virtual MeshVoxel* getVoxel(int voxel, int option) = 0;
  virtual void releaseVoxel(MeshVoxel* voxel, int option) = 0;

  // Writes the source whole, unsplit, one frame without the table's terminating 0.
  // 1 on success, 0 when a voxel could not be built or a write or seek failed.
  virtual int saveToStream(PStream* stream);
  // saveToStream into a new file; 1 when the open, the save and the close succeeded.
  virtual int saveToFile(const char* name);
  // Union of all voxel boxes of the current frame, starting from the empty box.
  virtual float* getBBox(float box[6]);
  // A new table on the stream (append 0: a new header written at the stream's position),
  // or null when an appended file is not acceptable or a write failed.
  virtual VoxelTable* beginWrite(PStream* stream, int append);
  // Appends an entry to the last frame and writes the block. 1, or 0 on failure.
  virtual int writeVoxel(MeshVoxel* voxel, const float box[6], uint32_t flags,
                         VoxelTable* table);
  virtual int newFrame(VoxelTable* table);
  // Writes the table behind the last block, then fills in the header's table offset, and
  // frees the table. 1, or 0 when a write, seek or flush failed (the table is freed too).
  virtual int finishWrite(VoxelTable* table);

 protected:
  ~MeshInterface() = default;
};

// Writes already encoded block bytes as the next voxel of the table's last frame.
int writeEncodedVoxel(const std::vector<uint8_t>& block, const float box[6], uint32_t flags,
                      VoxelTable* table);
