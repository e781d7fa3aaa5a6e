/*
 * Channel roles, element sizes and size checks for the raw image layout. The alias table maps each
 * role name to its current id and to its legacy bit. riAliasName searches that table from the top,
 * so the first matching row wins. riTypeElementSize passes through riTypeTag into
 * riTagElementSize, so one switch decides every element size. The two fit checks keep readers from
 * trusting sizes that a damaged tag announces. The name helpers copy the fixed 64-byte name field
 * in both directions.
 */
#include "rawimage/riformat.h"

#include <cstring>

// Row order matters because riAliasName returns the first match. Rows with legacy value 0 never
// match a legacy lookup.
const RIAlias riAliasTable[] = {
    {"Atmosphere", 100, 0x2000},
    {"Background", 124, 0x4000},
    {"Diffuse", 101, 0x8000},
    {"Reflect", 102, 0x10000},
    {"Refract", 103, 0x20000},
    {"SelfIllum", 104, 0x40000},
    {"Shadow", 105, 0x80000},
    {"Specular", 106, 0x100000},
    {"Light", 107, 0x200000},
    {"GI", 108, 0x400000},
    {"Caustics", 109, 0x800000},
    {"RawGI", 110, 0x1000000},
    {"RawLight", 111, 0x2000000},
    {"RealColor", 122, 0x100},
    {"MtlID", 115, 0x10},
    {"RenderID", 114, 0x400},
    {"ObjectID", 116, 0x8},
    {"Color", 126, 0x1},
    {"Alpha", 125, 0x2},
    {"ReflectFilter", 118, 0},
    {"RefractFilter", 120, 0},
    {"RawReflect", 119, 0},
    {"RawRefract", 121, 0},
    {"RawShadow", 112, 0},
    {"Normal", 123, 0},
    {"ZDepth", 117, 0x5},
};
const int riAliasCount = (int)(sizeof(riAliasTable) / sizeof(riAliasTable[0]));

const char* riAliasName(int alias, bool legacy) {
  for (int i = 0; i < riAliasCount; ++i) {
    const RIAlias& a = riAliasTable[i];
    // Roles without a legacy bit never match in legacy naming.
    if (legacy ? (a.legacyValue != 0 && a.legacyValue == alias) : a.id == alias) return a.name;
  }
  // Example: alias 1000 matches no row and gives "REG_CHAN_USER", while 99 gives "unknown".
  return alias >= RI_ALIAS_USER ? "REG_CHAN_USER" : "unknown";
}

int riTagElementSize(uint32_t id) {
  switch (id) {
    case TAG_3FLOAT: return 12;
    case TAG_2FLOAT: return 8;
    case TAG_FLOAT: return 4;
    case TAG_INT: return 4;
    default: return 0;
  }
}

uint32_t riTypeTag(int type) {
  switch (type) {
    case RI_CHAN_FLOAT: return TAG_FLOAT;
    case RI_CHAN_RGB:
    case RI_CHAN_VECTOR3: return TAG_3FLOAT;
    case RI_CHAN_VECTOR2: return TAG_2FLOAT;
    case RI_CHAN_INT: return TAG_INT;
    default: return 0;
  }
}

int riTypeElementSize(int type) { return riTagElementSize(riTypeTag(type)); }

const char* riTypeName(int type) {
  switch (type) {
    case RI_CHAN_FLOAT: return "float";
    case RI_CHAN_RGB: return "RGB color";
    case RI_CHAN_VECTOR2: return "2D vector";
    case RI_CHAN_INT: return "integer";
    case RI_CHAN_VECTOR3: return "3D vector";
    default: return "unknown";
  }
}

int64_t riRegionPayloadBytes(const TAGHEADER& h) {
  int e = riTagElementSize(h.id);
  // -1 covers ids that are not one of the four region tags (element size 0) and negative width or
  // height. Callers reject it before multiplying.
  if (e == 0 || h.p[3] < 0 || h.p[4] < 0) return -1;
  const int64_t n = (int64_t)h.p[3] * (int64_t)h.p[4];
  // After the sign checks, width and height are each at most 2^31 - 1, so their product fits in 64
  // bits. Only the multiply by the element size can overflow, and that saturates. Example: 60000 ×
  // 60000 × 12 = 43200000000 bytes.
  return n > INT64_MAX / e ? INT64_MAX : n * e;  // beyond any file either way
}

bool riRegionFits(const TAGHEADER& h, int64_t bytesLeft) {
  int64_t bytes = riRegionPayloadBytes(h);
  // A tag shorter than its header makes riTagPayload return -1, and no byte count of 0 or more is
  // at most -1, so such a tag never fits.
  return bytes >= 0 && bytes <= riTagPayload(h) && bytes <= bytesLeft;
}

bool riRecordsFit(const TAGHEADER& h, int recordSize, int64_t bytesLeft) {
  if (h.p[0] < 0) return false;
  // p0 is a non-negative int32 here, so for any int record size the 64-bit product cannot
  // overflow.
  int64_t bytes = (int64_t)h.p[0] * recordSize;
  return bytes <= riTagPayload(h) && bytes <= bytesLeft;
}

void riCopyName(char* dst, size_t dstSize, const char (&src)[64]) {
  if (dstSize == 0) return;
  // Stops at the first zero, at the field's 64 bytes, or when only room for the terminator is
  // left. So an unterminated field still ends in a terminated dst.
  size_t n = 0;
  while (n < sizeof(src) && n + 1 < dstSize && src[n] != 0) ++n;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

void riStoreName(char (&dst)[64], const char* src) {
  // Zero-filling first leaves every byte after the name zero, and a null src leaves an empty name.
  std::memset(dst, 0, sizeof(dst));
  if (!src) return;
  // strnlen reads at most 63 bytes, so the last of the 64 bytes always stays zero.
  size_t n = strnlen(src, RI_NAME_CHARS);
  std::memcpy(dst, src, n);
}
