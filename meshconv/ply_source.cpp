/*
 * Reads a PLY mesh in three steps: readHeader turns the header into elements_ and properties_,
 * readOpened checks the declared counts against the bytes left, reads the vertex element into
 * vertices_ (and colors_ when it has red or diffuse_red), and leaves the cursor at the start of
 * the face data, and getVoxel then reads the faces chunk by chunk. Voxels 0 to numVoxels_ - 2 are
 * face chunks that must be requested in order, each once, because the faces are only read forward.
 * The last voxel is a preview that grows as chunks are read. Every voxel borrows its arrays, and
 * the first failure is kept in failure_, after which getVoxel returns null.
 */
#include "meshconv/ply_source.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/error.h"
#include "base/progress.h"
#include "meshconv/input_cursor.h"
#include "meshconv/preview.h"
#include "meshconv/reader_buffer.h"

namespace {

// Byte size of each type code that plyTypeFromName gives (1 to 8, char to double). Entry 0 belongs
// to no type in that table.
const int kTypeBytes[9] = {0, 1, 1, 2, 2, 4, 4, 4, 8};

// Keywords and property names compare case-insensitively, so "PLY" or "Vertex" match as well.
bool sameWord(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// A word starts with a letter or underscore and may go on with digits, as isWordByte allows.
inline bool isWordStart(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool isWordByte(int c) { return isWordStart(c) || (c >= '0' && c <= '9'); }
// Relies on the integer codes being contiguous, as plyTypeFromName numbers them 1 to 6.
inline bool isIntegerType(int t) { return t >= kPlyChar && t <= kPlyUInt; }

// A count or index from a value slot: integers as they are, floats truncated toward zero;
// false when a float is not a number or beyond the 64-bit range.
bool slotToInteger(int type, double f, int64_t i, int64_t* out) {
  if (isIntegerType(type)) {
    *out = i;
    return true;
  }
  // Written as a negated comparison so that NaN fails as well as infinities and values of 9e18 or
  // more. For example, 3.7 gives 3 and -2.5 gives -2.
  if (!(std::fabs(f) < 9.0e18)) return false;
  *out = int64_t(f);
  return true;
}

// A binary value of an integer type (1 to 6) at p, in the file's byte order.
inline int64_t decodeInt(int type, const uint8_t* p, bool big) {
  // Four bytes are enough because only integer types (at most 4 bytes) may be passed here. A
  // big-endian value is reversed into b so the reads below see little-endian order.
  uint8_t b[4];
  const int n = kTypeBytes[type];
  if (big) {
    for (int k = 0; k < n; ++k) b[k] = p[n - 1 - k];
    p = b;
  }
  switch (type) {
    case kPlyChar: return int8_t(p[0]);
    case kPlyUChar: return p[0];
    case kPlyShort: { int16_t x; std::memcpy(&x, p, 2); return x; }
    case kPlyUShort: { uint16_t x; std::memcpy(&x, p, 2); return x; }
    case kPlyInt: { int32_t x; std::memcpy(&x, p, 4); return x; }
    // Covers kPlyUInt, the only type code left in the integer range.
    default: { uint32_t x; std::memcpy(&x, p, 4); return x; }
  }
}

// A binary value of any type (1 to 8) at p as a double.
inline double decodeReal(int type, const uint8_t* p, bool big) {
  if (type == kPlyFloat || type == kPlyDouble) {
    uint8_t b[8];
    const int n = kTypeBytes[type];
    if (big) {
      for (int k = 0; k < n; ++k) b[k] = p[n - 1 - k];
      p = b;
    }
    if (type == kPlyFloat) {
      float x;
      std::memcpy(&x, p, 4);
      return x;
    }
    double x;
    std::memcpy(&x, p, 8);
    return x;
  }
  // Integer types go through decodeInt, so every supported type reaches a double.
  return double(decodeInt(type, p, big));
}

}  // namespace

// Each type has its classic name and a sized alias. An unknown word gives kPlyNone, which
// readHeader treats as a wrong format.
int plyTypeFromName(const char* name) {
  static const struct {
    const char* name;
    int code;
  } kNames[] = {{"char", 1},   {"int8", 1},    {"uchar", 2},   {"uint8", 2},
                {"short", 3},  {"int16", 3},   {"ushort", 4},  {"uint16", 4},
                {"int", 5},    {"int32", 5},   {"uint", 6},    {"uint32", 6},
                {"float", 7},  {"float32", 7}, {"double", 8},  {"float64", 8}};
  for (const auto& n : kNames)
    if (sameWord(name, n.name)) return n.code;
  return kPlyNone;
}

PlyInterface::PlyInterface(ProgressLog* log) : log_(log) { emptyBox(box_); }

PlyInterface::~PlyInterface() {
  // Voxels are released before the arrays they borrow are freed. free on a pointer that was never
  // allocated is a no-op for null.
  for (auto& v : voxels_) releaseVoxel(v.get(), 0);
  closeReader();
  std::free(vertices_);
  std::free(colors_);
  std::free(previewVertices_);
  std::free(previewFaces_);
}

void PlyInterface::closeReader() {
  // The cursor reads through reader_, which reads file_, so it is dropped before the file is
  // closed.
  in_.reset();
  if (file_.isOpen()) file_.close();
}

// ---- spacing, words and ascii numbers ----

void PlyInterface::skipPlySpace() {
  for (;;) {
    int c = in_->peek();
    if (c == 9 || c == 10 || c == 13 || c == 32) {
      in_->skip();
      continue;
    }
    if (c != '/' || in_->ensure(2) < 2) return;
    int d = in_->data()[1];
    if (d == '/') {
      in_->advance(2);
      // Stops before the line end; the next round of the loop skips it as spacing.
      for (c = in_->peek(); c >= 0 && c != '\r' && c != '\n'; c = in_->peek()) in_->skip();
    } else if (d == '*') {
      in_->advance(2);
      int prev = 0;
      for (;;) {
        c = in_->get();
        // An unterminated block comment consumes everything to the end of the data.
        if (c < 0 || (prev == '*' && c == '/')) break;
        prev = c;
      }
    } else {
      return;
    }
  }
}

// Returns 1 with the word in buf, 0 when the next byte after spacing cannot start a word, or -1
// when the word needs more than capacity - 1 bytes (then the bytes read so far are consumed). With
// a 512-byte buffer, a word of up to 511 bytes fits.
int PlyInterface::readPlyToken(char* buf, int capacity) {
  skipPlySpace();
  if (!isWordStart(in_->peek())) return 0;
  int n = 0;
  for (int c = in_->peek(); c >= 0 && isWordByte(c); c = in_->peek()) {
    if (n + 1 >= capacity) return -1;
    buf[n++] = char(c);
    in_->skip();
  }
  buf[n] = '\0';
  return 1;
}

// A hand-written decimal reader accumulating in float. It accepts "5", "5." and ".5", an optional
// sign, and an exponent that may be preceded by spacing. For "-1.5e2", value is 1.5 and exponent
// is 2, so the result is -150. Returns false when no digit appears, after any sign has been
// consumed.
bool PlyInterface::readPlyFloat(float* out) {
  skipPlySpace();
  float sign = 1.0f;
  int c = in_->peek();
  if (c == '+' || c == '-') {
    if (c == '-') sign = -1.0f;
    in_->skip();
    c = in_->peek();
  }
  float value = 0.0f;
  bool digits = false;
  for (; c >= '0' && c <= '9'; c = in_->peek()) {
    value = value * 10.0f + float(c - '0');
    digits = true;
    in_->skip();
  }
  if (c == '.') {
    in_->skip();
    float weight = 0.1f;
    for (c = in_->peek(); c >= '0' && c <= '9'; c = in_->peek()) {
      value += float(c - '0') * weight;
      weight *= 0.1f;
      digits = true;
      in_->skip();
    }
  }
  if (!digits) return false;
  if (c == 'e' || c == 'E') {
    in_->skip();
    skipPlySpace();
    int esign = 1;
    c = in_->peek();
    if (c == '+' || c == '-') {
      if (c == '-') esign = -1;
      in_->skip();
      c = in_->peek();
    }
    int exponent = 0;
    for (; c >= '0' && c <= '9'; c = in_->peek()) {
      // Saturated: no float exponent is that large, and it keeps huge exponents cheap.
      if (exponent < 100000) exponent = exponent * 10 + (c - '0');
      in_->skip();
    }
    // Zero is left alone so that a huge exponent cannot turn 0 times infinity into NaN. An 'e'
    // without digits gives exponent 0.
    if (value != 0.0f) value *= std::pow(10.0f, float(esign * exponent));
  }
  *out = sign * value;
  return true;
}

// Digits accumulate modulo 2^64 and are then cut to the type's width. For example, "300" as uchar
// gives 44 and "-1" as uchar gives 255. Only integer types reach this method, because readValue
// sends floats to readPlyFloat.
bool PlyInterface::readAsciiInt(int type, int64_t* out) {
  skipPlySpace();
  bool negative = false;
  int c = in_->peek();
  if (c == '+' || c == '-') {
    negative = c == '-';
    in_->skip();
    c = in_->peek();
  }
  uint64_t v = 0;
  bool digits = false;
  for (; c >= '0' && c <= '9'; c = in_->peek()) {
    v = v * 10u + uint64_t(c - '0');  // wraps, as the type's width does below
    digits = true;
    in_->skip();
  }
  if (!digits) return false;
  if (negative) v = 0u - v;
  switch (type) {
    case kPlyChar: *out = int8_t(uint8_t(v)); break;
    case kPlyUChar: *out = uint8_t(v); break;
    case kPlyShort: *out = int16_t(uint16_t(v)); break;
    case kPlyUShort: *out = uint16_t(v); break;
    case kPlyInt: *out = int32_t(uint32_t(v)); break;
    default: *out = uint32_t(v); break;
  }
  return true;
}

// Stops before the line end, leaving it for skipPlySpace.
void PlyInterface::skipLine() {
  for (int c = in_->peek(); c >= 0 && c != '\r' && c != '\n'; c = in_->peek()) in_->skip();
}

// With duplicate names, the first element declared wins.
const PlyElement* PlyInterface::findPlyElement(const char* name) const {
  for (const PlyElement& e : elements_)
    if (sameWord(e.name, name)) return &e;
  return nullptr;
}

// ---- values ----

bool PlyInterface::readValue(int type, Value* v) {
  // Ascii doubles are read at float precision. For float types, i is 0, so callers take
  // coordinates from f and colours and indices from i.
  if (format_ == kAscii) {
    if (type == kPlyFloat || type == kPlyDouble) {
      float f;
      if (!readPlyFloat(&f)) return false;
      v->f = f;
      v->i = 0;
      return true;
    }
    if (!readAsciiInt(type, &v->i)) return false;
    v->f = double(v->i);
    return true;
  }
  const int n = kTypeBytes[type];
  // Fewer bytes than the type needs means the data ended inside the value.
  if (in_->ensure(size_t(n)) < size_t(n)) return false;
  uint8_t b[8];
  const uint8_t* src = in_->data();
  if (format_ == kBinaryBigEndian) {
    for (int k = 0; k < n; ++k) b[k] = src[n - 1 - k];
  } else {
    std::memcpy(b, src, size_t(n));
  }
  in_->advance(size_t(n));
  switch (type) {
    case kPlyChar: v->i = int8_t(b[0]); break;
    case kPlyUChar: v->i = b[0]; break;
    case kPlyShort: { int16_t x; std::memcpy(&x, b, 2); v->i = x; break; }
    case kPlyUShort: { uint16_t x; std::memcpy(&x, b, 2); v->i = x; break; }
    case kPlyInt: { int32_t x; std::memcpy(&x, b, 4); v->i = x; break; }
    case kPlyUInt: { uint32_t x; std::memcpy(&x, b, 4); v->i = x; break; }
    case kPlyFloat: { float x; std::memcpy(&x, b, 4); v->f = x; v->i = 0; return true; }
    default: { double x; std::memcpy(&x, b, 8); v->f = x; v->i = 0; return true; }
  }
  v->f = double(v->i);
  return true;
}

// Float counts are truncated, and negative or non-number counts are refused. The count must also
// fit in the bytes left: in binary with int items and 100 bytes remaining, at most 25 items pass.
// This bounds items_.resize in readFaceRecord and the skips below.
bool PlyInterface::readListCount(const PlyProperty& p, int64_t* count) {
  Value v;
  if (!readValue(p.countType, &v) || !slotToInteger(p.countType, v.f, v.i, count) || *count < 0)
    return false;
  // Every item takes at least one byte (ascii) or its size (binary).
  int64_t least = format_ == kAscii ? 1 : kTypeBytes[p.type];
  return *count <= in_->remaining() / least;
}

bool PlyInterface::skipProperty(const PlyProperty& p) {
  Value v;
  if (!p.isList) return readValue(p.type, &v);
  int64_t count;
  if (!readListCount(p, &count)) return false;
  // Binary list items have fixed size, so the whole list is skipped in one step.
  if (format_ != kAscii) return in_->skipBytes(uint64_t(count) * uint64_t(kTypeBytes[p.type]));
  for (int64_t k = 0; k < count; ++k)
    if (!readValue(p.type, &v)) return false;
  return true;
}

int PlyInterface::skipRecords(const PlyElement& e) {
  for (int r = 0; r < e.count; ++r)
    for (int k = e.firstProperty; k < e.endProperty; ++k)
      if (!skipProperty(properties_[size_t(k)])) return in_->status() ? kReadError : kWrongFormat;
  return kOk;
}

// ---- header and vertices ----

int PlyInterface::readHeader() {
  char word[512];
  // The header must open with "ply", "format", one of the three format names and exactly version
  // 1.0.
  if (readPlyToken(word, sizeof word) != 1 || !sameWord(word, "ply")) return kWrongFormat;
  if (readPlyToken(word, sizeof word) != 1 || !sameWord(word, "format")) return kWrongFormat;
  if (readPlyToken(word, sizeof word) != 1) return kWrongFormat;
  if (sameWord(word, "ascii"))
    format_ = kAscii;
  else if (sameWord(word, "binary_big_endian"))
    format_ = kBinaryBigEndian;
  else if (sameWord(word, "binary_little_endian"))
    format_ = kBinaryLittleEndian;
  else
    return kWrongFormat;
  float version;
  if (!readPlyFloat(&version) || version != 1.0f) return kWrongFormat;

  // r always holds the word read ahead. After an element's property list ends, the word that ended
  // it ("element", "end_header" or another) is handled by the next round of this loop.
  int r = readPlyToken(word, sizeof word);
  for (;;) {
    // A word too long for the buffer makes the header malformed.
    if (r < 0) return kWrongFormat;
    if (r == 0) {
      // No word here: the header ended early, or a line of something else.
      if (in_->atEnd()) return in_->status() ? kReadError : kWrongFormat;
      skipLine();
      r = readPlyToken(word, sizeof word);
      continue;
    }
    if (sameWord(word, "end_header")) break;
    if (!sameWord(word, "element")) {
      skipLine();  // comment, obj_info, or a property outside an element
      r = readPlyToken(word, sizeof word);
      continue;
    }
    PlyElement e;
    // An element name longer than e.name can hold gives -1 and is refused.
    if (readPlyToken(e.name, sizeof e.name) != 1) return kWrongFormat;
    // The count: decimal digits, no larger than a signed 32-bit number.
    skipPlySpace();
    int64_t count = 0;
    bool digits = false;
    for (int c = in_->peek(); c >= '0' && c <= '9'; c = in_->peek()) {
      // The clamp at INT_MAX + 1 keeps long digit strings from overflowing while still being
      // refused. For example, "3000000000" stops at 2147483648, which is above INT_MAX.
      count = std::min<int64_t>(count * 10 + (c - '0'), int64_t(INT_MAX) + 1);
      digits = true;
      in_->skip();
    }
    if (!digits || count > INT_MAX) return kWrongFormat;
    e.count = int(count);
    // The element's properties are the half-open range [firstProperty, endProperty) of
    // properties_.
    e.firstProperty = int(properties_.size());
    for (;;) {
      r = readPlyToken(word, sizeof word);
      if (r == 1 && (sameWord(word, "comment") || sameWord(word, "obj_info"))) {
        skipLine();  // comments among the property lines leave the list going on
        continue;
      }
      // Any word other than "property" ends this element's list; r keeps it for the outer loop.
      if (r != 1 || !sameWord(word, "property")) break;
      PlyProperty p;
      p.isList = 0;
      p.countType = kPlyNone;
      if (readPlyToken(word, sizeof word) != 1) return kWrongFormat;
      if (sameWord(word, "list")) {
        p.isList = 1;
        if (readPlyToken(word, sizeof word) != 1) return kWrongFormat;
        // A list property names its count type first, then its item type.
        p.countType = plyTypeFromName(word);
        if (p.countType == kPlyNone) return kWrongFormat;
        if (readPlyToken(word, sizeof word) != 1) return kWrongFormat;
      }
      p.type = plyTypeFromName(word);
      if (p.type == kPlyNone) return kWrongFormat;
      if (readPlyToken(p.name, sizeof p.name) != 1) return kWrongFormat;
      properties_.push_back(p);
    }
    e.endProperty = int(properties_.size());
    elements_.push_back(e);
  }
  // The data begins behind the line feed that ends the end_header line.
  for (int c = in_->get(); c >= 0 && c != '\n'; c = in_->get()) {
  }
  // The cursor now stands at the first byte of the element data.
  return kOk;
}

// Matches the vertex element's properties to roles, allocates vertices_ (and colors_), then reads
// every record, scaling the positions and turning colours into 0..1 values.
int PlyInterface::readVertices(const PlyElement& e, float scale) {
  static const char* const kRoleNames[] = {"x",   "y",    "z",           "red",
                                           "green", "blue", "diffuse_red", "diffuse_green",
                                           "diffuse_blue"};
  const int np = e.endProperty - e.firstProperty;
  std::vector<int> role(size_t(np), kNoRole);
  bool hasColor = false;
  for (int r = 0; r < 9; ++r) {
    for (int k = 0; k < np; ++k) {
      const PlyProperty& p = properties_[size_t(e.firstProperty + k)];
      // Each role takes the first property of its name. The break below ends the search even when
      // the type is refused, so a float "red" is skipped rather than used.
      if (!sameWord(p.name, kRoleNames[r])) continue;
      // Coordinates of any numeric type; colours as bytes.
      if (!p.isList && (r <= kZ || p.type == kPlyUChar)) {
        role[size_t(k)] = r;
        // Colours are kept only when red or diffuse_red is present; green or blue alone give none.
        if (r == kRed || r == kDiffRed) hasColor = true;
      }
      break;
    }
  }
  const size_t n = size_t(vertexCount_);
  // Three floats per vertex, with at least 12 bytes so an empty mesh still gets an array.
  vertices_ = static_cast<float*>(std::malloc(n ? n * 12 : 12));
  if (!vertices_) return kReadError;
  if (hasColor) {
    colors_ = static_cast<float*>(std::malloc(n ? n * 12 : 12));
    if (!colors_) return kReadError;
  }
  if (log_) {
    log_->setTitle("Reading ply vertices");
    log_->setTotal(vertexCount_);
    log_->beginProgress();
  }
  // Binary records of scalars only have one size: each is decoded in place from the
  // reader's window, the properties at fixed offsets.
  bool fixed = format_ != kAscii;
  std::vector<int> offset(size_t(np), 0);
  size_t recordBytes = 0;
  // A single list property makes records variable in size and turns the fast path off.
  for (int k = 0; k < np && fixed; ++k) {
    const PlyProperty& p = properties_[size_t(e.firstProperty + k)];
    fixed = !p.isList && p.type != kPlyNone;
    offset[size_t(k)] = int(recordBytes);
    recordBytes += size_t(kTypeBytes[p.type]);
  }
  const bool big = format_ == kBinaryBigEndian;
  for (size_t i = 0; i < n; ++i) {
    float xyz[3] = {0, 0, 0};
    // -1 marks a diffuse channel that the record did not give.
    int rgb[3] = {0, 0, 0}, diffuse[3] = {-1, -1, -1};
    // The fast path needs the whole record in the reader's window; near the window's end or the
    // data's end the record is read property by property instead.
    if (fixed && in_->ensure(recordBytes) >= recordBytes) {
      const uint8_t* d = in_->data();
      for (int k = 0; k < np; ++k) {
        const int r = role[size_t(k)];
        if (r == kNoRole) continue;
        const PlyProperty& p = properties_[size_t(e.firstProperty + k)];
        const uint8_t* at = d + offset[size_t(k)];
        if (r <= kZ)
          xyz[r] = float(decodeReal(p.type, at, big));
        else if (r <= kBlue)
          rgb[r - kRed] = int(decodeInt(p.type, at, big));
        else
          diffuse[r - kDiffRed] = int(decodeInt(p.type, at, big));
      }
      in_->advance(recordBytes);
    } else {
      if (!readVertexRecord(e, role.data(), xyz, rgb, diffuse))
        return in_->status() ? kReadError : kWrongFormat;
    }
    float* out = vertices_ + 3 * i;
    for (int a = 0; a < 3; ++a) out[a] = xyz[a] * scale;
    if (colors_) {
      // A diffuse colour overrides the plain one. For example, 255 gives 1.0 and 51 gives 0.2.
      for (int a = 0; a < 3; ++a) colors_[3 * i + a] = float(diffuse[a] >= 0 ? diffuse[a] : rgb[a]) / 255.0f;
    }
    // Progress is reported once every 1024 vertices.
    if (log_ && (i & 1023) == 0) log_->setProgress(int(i));
  }
  if (log_) log_->endProgress();
  return kOk;
}

// One vertex record read property by property (ascii, lists, or the end of the data).
bool PlyInterface::readVertexRecord(const PlyElement& e, const int* role, float xyz[3],
                                    int rgb[3], int diffuse[3]) {
  // Properties without a role are skipped. Lists can only be skipped here, because roles are given
  // only to scalars.
  for (int k = 0; k < e.endProperty - e.firstProperty; ++k) {
    const PlyProperty& p = properties_[size_t(e.firstProperty + k)];
    const int r = role[k];
    if (r == kNoRole) {
      if (!skipProperty(p)) return false;
      continue;
    }
    Value v;
    if (!readValue(p.type, &v)) return false;
    if (r <= kZ)
      xyz[r] = float(v.f);
    else if (r <= kBlue)
      rgb[r - kRed] = int(v.i);
    else
      diffuse[r - kDiffRed] = int(v.i);
  }
  return true;
}

int PlyInterface::init(const char* fileName, float scale) {
  // A file that cannot be opened gives kCannotOpen; the header is not touched.
  if (file_.openFile(fileName, GENERIC_READ, FILE_SHARE_READ, PFileStream::ModeOpenExisting) != 0)
    return kCannotOpen;
  return readOpened(scale);
}

int PlyInterface::init(int fd, const char* fileName, float scale) {
  // The descriptor form reports the same code when adoptMeshInput refuses it.
  if (!adoptMeshInput(&file_, fd, fileName)) return kCannotOpen;
  return readOpened(scale);
}

int PlyInterface::readOpened(float scale) {
  // The buffer size is chosen from the file's size.
  if (reader_.setStream(&file_, meshReaderBufferSize(file_.size())) != 0) {
    closeReader();
    return kReadError;
  }
  // The cursor is told the total size, so remaining() measures what is left of the file.
  in_.reset(new InputCursor(&reader_, reader_.size()));
  vertexCount_ = faceCount_ = 0;
  int result = readHeader();
  // A header that failed together with a read error is reported as a read error, not a wrong
  // format.
  if (result != kOk && in_->status() != 0) result = kReadError;  // not the format: the reading
  const PlyElement* vertexEl = findPlyElement("vertex");
  faceElement_ = findPlyElement("face");
  if (result == kOk && (!vertexEl || !faceElement_)) result = kWrongFormat;
  if (result == kOk) {
    // The face indices come from the first integer-item list named vertex_indices or vertex_index.
    for (int k = faceElement_->firstProperty; k < faceElement_->endProperty; ++k) {
      const PlyProperty& p = properties_[size_t(k)];
      if (p.isList && isIntegerType(p.type) &&
          (sameWord(p.name, "vertex_indices") || sameWord(p.name, "vertex_index"))) {
        indexProperty_ = k;
        break;
      }
    }
    if (indexProperty_ < 0) result = kWrongFormat;
  }
  if (result != kOk) {
    closeReader();
    return result;
  }
  vertexCount_ = vertexEl->count;
  faceCount_ = faceElement_->count;
  debugPrint("Ply vertices: %i\n", vertexCount_);
  debugPrint("Ply faces: %i\n", faceCount_);

  // Every record of the elements read takes at least a byte per property (ascii) or the
  // sizes of its scalars and list counts (binary): counts beyond what the file can hold
  // are refused before anything is allocated.
  const size_t lastNeeded = size_t(std::max(vertexEl, faceElement_) - elements_.data());
  int64_t least = 0;
  for (size_t i = 0; i <= lastNeeded; ++i) {
    const PlyElement& e = elements_[i];
    int64_t bytes = 0;
    for (int k = e.firstProperty; k < e.endProperty; ++k) {
      const PlyProperty& p = properties_[size_t(k)];
      // In binary a list counts only its count's bytes, because it may hold no items. For example,
      // 1000 binary vertices of float x, y, z need at least 12000 bytes, and the same in ascii
      // need 3000.
      bytes += format_ == kAscii ? 1 : kTypeBytes[p.isList ? p.countType : p.type];
    }
    // A record without properties is counted as one byte.
    least += int64_t(e.count) * std::max<int64_t>(bytes, 1);
  }
  if (least > in_->remaining()) {
    closeReader();
    return kWrongFormat;
  }

  // Walk the elements in file order: the vertices are read, the position of the faces is
  // kept, other elements are read and skipped.
  bool haveVertices = false, haveFaces = false;
  // When the faces come after the vertices, the walk stops at the face element without reading it.
  // When they come first, they are skipped now and sought back to later.
  for (size_t i = 0; i <= lastNeeded && result == kOk; ++i) {
    const PlyElement& e = elements_[i];
    if (&e == vertexEl) {
      result = readVertices(e, scale);
      haveVertices = true;
    } else if (&e == faceElement_) {
      faceDataStart_ = in_->position();
      haveFaces = true;
      if (!haveVertices) result = skipRecords(e);  // faces first: read them later
    } else {
      result = skipRecords(e);
    }
  }
  // The seek returns to the face data whichever order the elements came in; a failed seek is a
  // read error.
  if (result == kOk && (!haveVertices || !haveFaces || !in_->seek(faceDataStart_)))
    result = kReadError;
  if (result != kOk) {
    closeReader();
    return result;
  }

  voxels_.clear();
  // One chunk voxel per full kChunkFaces faces plus one more, then the preview. When faceCount_
  // equals kChunkFaces, chunk 1 gets no faces.
  numVoxels_ = faceCount_ / kChunkFaces + 2;
  for (int i = 0; i < numVoxels_; ++i) voxels_.emplace_back(new MeshVoxel);

  // The box is taken over the scaled positions.
  boxOfPoints(vertices_, size_t(vertexCount_), box_);
  previewVertexCount_ = previewFaceCount_ = 0;
  // Each preview triangle gets its own three vertices, so the preview holds 9 floats per face.
  previewVertices_ = static_cast<float*>(std::malloc(sizeof(float) * 9 * kPreviewFaces));
  previewFaces_ = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * 3 * kPreviewFaces));
  if (!previewVertices_ || !previewFaces_) {
    closeReader();
    return kReadError;
  }
  return kOk;
}

// ---- voxels ----

float* PlyInterface::getVoxelBBox(float box[6], int) {
  // Every voxel reports the whole mesh's box.
  std::memcpy(box, box_, sizeof box_);
  return box;
}

uint32_t PlyInterface::getVoxelFlags(int voxel) {
  return voxel == numVoxels_ - 1 ? kVoxelPreview : kVoxelGeometry;
}

int PlyInterface::readChunk(MeshVoxel* v, int chunk) {
  // n is the number of faces in this chunk, clamped to 0 for a chunk past the last face.
  const int64_t f0 = int64_t(chunk) * kChunkFaces;
  const int64_t n = std::max<int64_t>(0, std::min<int64_t>(f0 + kChunkFaces, faceCount_) - f0);
  // Room for one triangle a face; polygons make more room as they come.
  chunkFaces_.clear();
  chunkFaces_.resize(size_t(n) * 3);
  chunkUsed_ = 0;
  int32_t* faceData = chunkFaces_.data();
  size_t faceRoom = chunkFaces_.size();
  if (log_) {
    log_->setTitle("Reading ply faces");
    log_->setTotal(int(n));
    log_->beginProgress();
  }
  const PlyElement& e = *faceElement_;
  const PlyProperty& list = properties_[size_t(indexProperty_)];
  // Binary triangles whose other properties are scalars are decoded in place from the
  // reader's window: a record of fixed size when its list holds three indices. Any other
  // record (a polygon, ascii, the end of the data) is read property by property.
  bool fixed = format_ != kAscii && isIntegerType(list.countType);
  // before and after sum the sizes of the scalar properties on each side of the index list; any
  // list among them turns the fast path off.
  size_t before = 0, after = 0;
  for (int k = e.firstProperty; k < e.endProperty && fixed; ++k) {
    const PlyProperty& p = properties_[size_t(k)];
    if (k == indexProperty_) continue;
    fixed = !p.isList && p.type != kPlyNone;
    (k < indexProperty_ ? before : after) += size_t(kTypeBytes[p.type]);
  }
  const size_t countBytes = size_t(kTypeBytes[list.countType]);
  const size_t itemBytes = size_t(kTypeBytes[list.type]);
  // For example, a uchar count with int indices and no other properties gives 1 + 12 = 13 bytes.
  const size_t triangleBytes = before + countBytes + 3 * itemBytes + after;
  const bool big = format_ == kBinaryBigEndian;
  const int64_t vertexCount = vertexCount_;
  int64_t nextPick = nextPreviewPick(f0, faceCount_);
  int32_t corners[3];
  for (int64_t i = 0; i < n; ++i) {
    bool done = false;
    if (fixed && in_->ensure(triangleBytes) >= triangleBytes) {
      const uint8_t* d = in_->data() + before;
      // A count other than 3 leaves the cursor where it was, and the record is then read in full
      // by readFaceRecord.
      if (decodeInt(list.countType, d, big) == 3) {
        d += countBytes;
        for (int c = 0; c < 3; ++c, d += itemBytes) {
          const int64_t index = decodeInt(list.type, d, big);
          // An index outside the vertex array makes the file malformed.
          if (index < 0 || index >= vertexCount) return kWrongFormat;
          corners[c] = int32_t(index);
        }
        // Keeps the triangle count of the chunk within int range.
        if (chunkUsed_ / 3 >= size_t(INT_MAX)) return kWrongFormat;
        if (chunkUsed_ + 3 > faceRoom) {
          // Growing may move the array, so the local pointer and size are reloaded.
          growChunk(3);
          faceData = chunkFaces_.data();
          faceRoom = chunkFaces_.size();
        }
        std::memcpy(faceData + chunkUsed_, corners, sizeof corners);
        chunkUsed_ += 3;
        in_->advance(triangleBytes);
        done = true;
      }
    }
    if (!done) {
      const int r = readFaceRecord(corners);
      if (r != kOk) return r;
      // readFaceRecord may have grown chunkFaces_, moving its data.
      faceData = chunkFaces_.data();
      faceRoom = chunkFaces_.size();
    }
    const int64_t g = f0 + i;
    // nextPreviewPick gives the next face the preview takes from a face index on; asking from g +
    // 1 moves past the face just taken.
    if (g == nextPick) {
      nextPick = nextPreviewPick(g + 1, faceCount_);
      // Picks beyond kPreviewFaces are dropped.
      if (previewFaceCount_ < kPreviewFaces) {
        // The first triangle of the face stands for it in the preview.
        int32_t* pf = previewFaces_ + 3 * previewFaceCount_++;
        for (int c = 0; c < 3; ++c) {
          // Positions are copied from vertices_, which already holds scaled values.
          std::memcpy(previewVertices_ + 3 * previewVertexCount_, vertices_ + 3 * size_t(corners[c]),
                      12);
          pf[c] = previewVertexCount_++;
        }
      }
    }
    if (log_ && (i & 1023) == 0) log_->setProgress(int(i));
  }
  if (log_) log_->endProgress();

  // Trims the array to the triangles actually written.
  chunkFaces_.resize(chunkUsed_);
  const uint32_t faces = uint32_t(chunkUsed_ / 3);
  // All chunks share vertices_ and colors_. The face channel points into chunkFaces_, which is
  // valid only until the next chunk is read or this voxel is released.
  const int n_channels = colors_ ? 3 : 2;
  if (!v->setChannelCount(n_channels)) return kReadError;
  MeshVoxel::setChannel(&v->channels[0], 12, uint32_t(vertexCount_), kChannelVertices,
                        kChannelGeometryFaces, kChannelPerVertex, vertices_);
  MeshVoxel::setChannel(&v->channels[1], 12, faces, kChannelGeometryFaces, 0, kChannelFaces,
                        chunkFaces_.data());
  if (colors_)
    MeshVoxel::setChannel(&v->channels[2], 12, uint32_t(vertexCount_), kChannelMapVertices,
                          kChannelGeometryFaces, kChannelPerVertex, colors_);
  return kOk;
}

void PlyInterface::growChunk(size_t more) {
  // Grows to at least the room needed, otherwise by half again.
  chunkFaces_.resize(std::max(chunkUsed_ + more, chunkFaces_.size() + chunkFaces_.size() / 2));
}

// Reads one face record, skipping every property other than the index list, and appends the
// polygon as a fan of count - 2 triangles. For example, a quad a b c d becomes (a, b, c) and (a,
// c, d). corners gets the first three indices, the fan's first triangle, for the preview.
int PlyInterface::readFaceRecord(int32_t corners[3]) {
  const PlyElement& e = *faceElement_;
  const int64_t vertexCount = vertexCount_;
  for (int k = e.firstProperty; k < e.endProperty; ++k) {
    const PlyProperty& p = properties_[size_t(k)];
    if (k != indexProperty_) {
      if (!skipProperty(p)) return in_->status() ? kReadError : kWrongFormat;
      continue;
    }
    int64_t count;
    if (!readListCount(p, &count)) return in_->status() ? kReadError : kWrongFormat;
    // A face of fewer than three indices cannot give a triangle and is refused.
    if (count < 3) return kWrongFormat;  // not a polygon
    items_.resize(size_t(count));
    for (int64_t c = 0; c < count; ++c) {
      Value val;
      if (!readValue(p.type, &val)) return in_->status() ? kReadError : kWrongFormat;
      if (val.i < 0 || val.i >= vertexCount) return kWrongFormat;
      items_[size_t(c)] = val.i;
    }
    // Keeps the chunk's triangle count within int range before the growth below.
    if (chunkUsed_ / 3 + size_t(count - 2) > size_t(INT_MAX)) return kWrongFormat;
    if (chunkUsed_ + 3 * size_t(count - 2) > chunkFaces_.size()) growChunk(3 * size_t(count - 2));
    int32_t* out = chunkFaces_.data() + chunkUsed_;
    for (int64_t t = 1; t + 1 < count; ++t, out += 3) {  // a fan, as polygons of OBJ files
      out[0] = int32_t(items_[0]);
      out[1] = int32_t(items_[size_t(t)]);
      out[2] = int32_t(items_[size_t(t + 1)]);
    }
    chunkUsed_ += 3 * size_t(count - 2);
    for (int c = 0; c < 3; ++c) corners[c] = int32_t(items_[size_t(c)]);
  }
  return kOk;
}

MeshVoxel* PlyInterface::getVoxel(int index, int) {
  // Once any chunk has failed, every request, the preview included, gets null.
  if (index < 0 || index >= numVoxels_ || failure_ != kOk) return nullptr;
  MeshVoxel* v = voxels_[size_t(index)].get();
  // Clears whatever the voxel held before it is filled again.
  releaseVoxel(v, 0);
  v->index = index;
  // The preview holds only the faces picked from the chunks read so far.
  if (index == numVoxels_ - 1) {
    if (!v->setChannelCount(2)) return nullptr;
    MeshVoxel::setChannel(&v->channels[0], 12, uint32_t(previewVertexCount_), kChannelVertices,
                          kChannelGeometryFaces, kChannelPerVertex, previewVertices_);
    MeshVoxel::setChannel(&v->channels[1], 12, uint32_t(previewFaceCount_),
                          kChannelGeometryFaces, 0, kChannelFaces, previewFaces_);
    return v;
  }
  // The faces are read forward from the file: chunks come in order, each once.
  if (index != nextChunk_ || !in_) {
    failure_ = kReadError;
    return nullptr;
  }
  ++nextChunk_;
  int r;
  try {
    r = readChunk(v, index);
  } catch (const std::bad_alloc&) {
    r = kReadError;
  }
  if (r != kOk) {
    failure_ = r;
    releaseVoxel(v, 0);
    // Assigning an empty vector gives the memory of the chunk's faces back.
    chunkFaces_ = std::vector<int32_t>();
    return nullptr;
  }
  return v;
}

void PlyInterface::releaseVoxel(MeshVoxel* voxel, int) {
  // Every channel borrows: the vertices, colours and preview arrays, and the chunk's faces.
  for (int i = 0; i < voxel->numChannels; ++i) voxel->channels[i].data = nullptr;
  // Only a filled chunk voxel owns the use of chunkFaces_, so releasing the preview or an empty
  // voxel keeps the current chunk's faces.
  if (voxel->numChannels > 0 && voxel->index != numVoxels_ - 1)
    chunkFaces_ = std::vector<int32_t>();
  voxel->release();
}
