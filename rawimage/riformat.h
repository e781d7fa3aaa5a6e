// Layout of the renderer's raw image file (.lmimg): a 32-byte header followed by
// tags, each a 40-byte tag header and its payload. This header is the one place
// that defines the layout; the writer, RIFile's readers and lmimg2exr's readers
// all use it.
//
// All numbers are little-endian, floats are IEEE single precision, nothing is
// padded: each tag starts right after the previous one.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "raw image records are read and written as little-endian memory images");

// "PMLM" read as a little-endian 32-bit word.
constexpr uint32_t RI_MAGIC = 0x4D4C4D50u;

enum : uint32_t {
  TAG_RESOLUTION = 256,   // p0 width, p1 height
  TAG_AUX = 257,          // p0..p2 given by the writer's caller
  TAG_3FLOAT = 258,       // region of 12-byte elements
  TAG_2FLOAT = 259,       // region of 8-byte elements
  TAG_FLOAT = 260,        // region of 4-byte float elements
  TAG_INT = 261,          // region of 4-byte integer elements
  TAG_CHANNELINFO = 262,  // p0 record count, p1 record size (80)
  TAG_INFOTAGS = 263      // p0 record count; the tag index
};

// Channel types as stored in CHANNELINFO records.
enum : int {
  RI_CHAN_FLOAT = 1,
  RI_CHAN_RGB = 2,
  RI_CHAN_VECTOR2 = 3,
  RI_CHAN_INT = 4,
  RI_CHAN_VECTOR3 = 5
};

#pragma pack(push, 1)
struct RIHEADER {
  uint32_t magic;        // RI_MAGIC
  uint32_t one;          // written as 1, ignored on reading
  uint32_t two;          // written as 2, ignored on reading
  int64_t indexOffset;   // offset of the TAG_INFOTAGS header, 0 without index
  uint8_t reserved[12];  // zero
};

// Region tags use p0 alias, p1 x, p2 y, p3 width, p4 height, p5/p6 caller
// values, p7 channel index.
struct TAGHEADER {
  uint32_t id;
  uint32_t size;  // total size of the tag, this header included
  int32_t p[8];
};

struct CHANNELINFO {
  int32_t index;
  int32_t type;
  int32_t alias;
  int32_t extra;
  char name[64];  // at most 63 characters, zero-filled after the terminator
};

// One entry of the tag index: a tag's header as written and where it starts.
struct INFOTAG {
  TAGHEADER header;
  int64_t offset;
};
#pragma pack(pop)

static_assert(sizeof(RIHEADER) == 32, "RIHEADER layout");
static_assert(sizeof(TAGHEADER) == 40, "TAGHEADER layout");
static_assert(sizeof(CHANNELINFO) == 80, "CHANNELINFO layout");
static_assert(sizeof(INFOTAG) == 48, "INFOTAG layout");

constexpr int RI_HEADER_SIZE = 32;
constexpr int RI_TAGHEADER_SIZE = 40;
constexpr int RI_CHANNELINFO_SIZE = 80;
constexpr int RI_INFOTAG_SIZE = 48;
constexpr int RI_NAME_CHARS = 63;  // longest channel name stored

// Aliases of the main colour and alpha channels, in both file generations.
constexpr int RI_ALIAS_COLOR = 126;
constexpr int RI_ALIAS_COLOR_LEGACY = 0x1;
constexpr int RI_ALIAS_ALPHA = 125;
constexpr int RI_ALIAS_ALPHA_LEGACY = 0x2;
constexpr int RI_ALIAS_ZDEPTH = 117;
constexpr int RI_ALIAS_ZDEPTH_LEGACY = 0x5;
constexpr int RI_ALIAS_USER = 1000;  // aliases from here up are user channels

inline bool riIsColorAlias(int alias) { return alias == RI_ALIAS_COLOR || alias == RI_ALIAS_COLOR_LEGACY; }
inline bool riIsAlphaAlias(int alias) { return alias == RI_ALIAS_ALPHA || alias == RI_ALIAS_ALPHA_LEGACY; }

// One row of the alias table. legacyValue is 0 for roles without a legacy bit.
struct RIAlias {
  const char* name;
  int id;
  int legacyValue;
};

// The alias table in its fixed order; lookups search it from the top.
extern const RIAlias riAliasTable[];
extern const int riAliasCount;  // 26

// Name of the row whose id (legacy: legacy value) equals alias; else
// "REG_CHAN_USER" for user aliases, else "unknown".
const char* riAliasName(int alias, bool legacy);

// True for the four region tag ids.
inline bool riIsRegionTag(uint32_t id) { return id >= TAG_3FLOAT && id <= TAG_INT; }

// Element size in bytes of a region tag id (12, 8, 4, 4); 0 for other ids.
int riTagElementSize(uint32_t id);

// Region tag id that carries channels of a type; 0 for unknown types.
uint32_t riTypeTag(int type);

// Element size of a channel type (4, 12, 8, 4, 12); 0 for unknown types.
int riTypeElementSize(int type);

// Type name as the converter prints it; "unknown" for other values.
const char* riTypeName(int type);

// Payload bytes that a region tag's fields announce (width × height × element
// size), in 64 bits; -1 when width or height is negative or the id is no region.
int64_t riRegionPayloadBytes(const TAGHEADER& h);

// True when a region tag's announced payload (riRegionPayloadBytes) is not
// negative, fits in the tag's own payload and in the bytes left in the file
// after the tag header.
bool riRegionFits(const TAGHEADER& h, int64_t bytesLeft);

// True when a TAG_CHANNELINFO or TAG_INFOTAGS tag's record count times the
// record size fits in the tag's payload and in the bytes left after its header.
bool riRecordsFit(const TAGHEADER& h, int recordSize, int64_t bytesLeft);

// Payload of a tag (total size - 40), or -1 when the total size is below 40:
// such a tag would step a scan backwards or keep it in place, so every reader
// treats it as damage.
inline int64_t riTagPayload(const TAGHEADER& h) {
  return h.size < (uint32_t)RI_TAGHEADER_SIZE ? -1 : (int64_t)h.size - RI_TAGHEADER_SIZE;
}

// Copies a stored channel name (64 bytes, maybe unterminated) into dst, at most
// dstSize - 1 characters and always terminated.
void riCopyName(char* dst, size_t dstSize, const char (&src)[64]);

// Fills a stored name field from a string: at most 63 characters, zero-filled.
void riStoreName(char (&dst)[64], const char* src);
