#include "plugins/lights/ies_profile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "base/file_way.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kRadToDeg = 57.29578f;

// ---------------------------------------------------------------------------------------
// Reading

// The numbers after the TILT= line, one token at a time. Blanks, line ends and commas all
// separate numbers (LM-63-2002 allows commas). Numbers are read without the C library's
// locale, so neither the caller's numeric locale nor other threads matter.
class TokenReader {
 public:
  TokenReader(const char* p, const char* end) : p_(p), end_(end) {}

  static bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == '\f' || c == '\v';
  }

  bool next(std::string_view* token) {
    while (p_ < end_ && isSeparator(*p_)) ++p_;
    if (p_ == end_) return false;
    const char* start = p_;
    while (p_ < end_ && !isSeparator(*p_)) ++p_;
    *token = std::string_view(start, static_cast<size_t>(p_ - start));
    return true;
  }

  // The next token as the text of a number: [b, e) without a leading '+', which may stand once
  // (std::from_chars takes only '-'). False at the end of the input or on a lone or doubled '+'.
  bool nextNumber(const char** b, const char** e) {
    std::string_view t;
    if (!next(&t)) return false;
    *b = t.data();
    *e = *b + t.size();
    if (*b < *e && **b == '+') ++*b;
    return *b != *e && **b != '+';
  }

  // A decimal number (optional sign, digits, fraction, exponent), finite, as a float.
  bool readFloat(float* out) {
    const char *b = nullptr, *e = nullptr;
    if (!nextNumber(&b, &e)) return false;
    // from_chars accepts "inf" and "nan"; an LM-63 file holds plain decimals only.
    for (const char* q = b; q < e; ++q) {
      char c = *q;
      if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
        return false;
      }
    }
    float v = 0.0f;
    auto r = std::from_chars(b, e, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) return false;
    *out = v;
    return true;
  }

  // A decimal integer with an optional sign.
  bool readInt(long long* out) {
    const char *b = nullptr, *e = nullptr;
    if (!nextNumber(&b, &e)) return false;
    long long v = 0;
    auto r = std::from_chars(b, e, v, 10);
    if (r.ec != std::errc() || r.ptr != e) return false;
    *out = v;
    return true;
  }

  // Upper bound on the numbers still in the input: each takes a character and all but the
  // last a separator.
  long long maxNumbersLeft() const { return (static_cast<long long>(end_ - p_) + 1) / 2; }

 private:
  const char* p_;
  const char* end_;
};

bool startsWithNoCase(std::string_view s, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = s[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != prefix[i]) return false;
  }
  return true;
}

bool equalsNoCase(std::string_view s, const char* word) {
  return s.size() == std::strlen(word) && startsWithNoCase(s, word);
}

int signOf(float x) { return x > 0.0f ? 1 : (x < 0.0f ? -1 : 0); }

ErrorMsg fail(const char* format, const char* name) {
  ErrorMsg e;
  formatError(&e, nullptr, -1, format, name);
  return e;
}

// Tilt data for TILT=INCLUDE: lamp-to-luminaire geometry, the number of pairs, the angles and
// the factors, read as numbers wherever the lines break. They are never applied.
bool skipTiltData(TokenReader* in) {
  float geometry = 0.0f;
  long long count = 0;
  if (!in->readFloat(&geometry) || !in->readInt(&count)) return false;
  if (count < 0 || count > in->maxNumbersLeft() / 2) return false;
  for (long long k = 0; k < 2 * count; ++k) {
    float ignored = 0.0f;
    if (!in->readFloat(&ignored)) return false;
  }
  return true;
}

}  // namespace

IESShape iesShapeFromDimensions(float width, float length, float height) {
  const int w = signOf(width), l = signOf(length), h = signOf(height);
  if (w == 0 && l == 0 && h == 0) return IESShape::Point;
  if (w >= 0 && l >= 0 && h >= 0) return IESShape::Rectangle;
  if (w < 0 && l == 0 && h == 0) return IESShape::Disc;
  if (w < 0 && l == 0 && h < 0) return IESShape::Sphere;
  if (w < 0 && l == 0 && h > 0) return IESShape::VerticalCylinder;
  if (w == 0 && l > 0 && h < 0) return IESShape::CylinderAlongLength;
  if (w > 0 && l == 0 && h < 0) return IESShape::CylinderAlongWidth;
  if (w < 0 && l > 0 && h >= 0) return IESShape::EllipseWidthNeg;
  if (w > 0 && l < 0 && h >= 0) return IESShape::EllipseLengthNeg;
  if (w < 0 && l > 0 && h < 0) return IESShape::EllipsoidWidthNeg;
  if (w > 0 && l < 0 && h < 0) return IESShape::EllipsoidLengthNeg;
  return IESShape::Point;
}

void IESProfile::clear() {
  horizontalAngles_ = std::vector<float>();
  verticalAngles_ = std::vector<float>();
  candela_ = std::vector<float>();
  photometricType_ = 2;
  numHorizontal_ = 0;
  numVertical_ = 0;
  totalLumens_ = 0.0f;
}

ErrorMsg IESProfile::load(const char* path) {
  clear();
  if (path == nullptr || path[0] == '\0') {
    ErrorMsg e;
    formatError(&e, nullptr, -1, "No IES profile specified");
    return e;
  }
  // Opened through one walk of the name, never waiting: a FIFO or a device is no file to read.
  const int fd = openFileToRead(path);
  if (fd < 0) return fail("Cannot open IES profile \"%s\"", path);
  ErrorMsg e = loadFromFile(fd, path);
  ::close(fd);
  return e;
}

ErrorMsg IESProfile::loadFromFile(int fd, const char* name) {
  clear();
  // One byte beyond the largest file tells a larger one.
  std::vector<char> bytes;
  bool ok = true;
  try {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      bytes.insert(bytes.end(), buf, buf + n);
      if (static_cast<long long>(bytes.size()) > kMaxFileBytes) {
        ok = false;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) return fail("Error in IES profile format \"%s\"", name);
  return loadFromMemory(bytes.data(), bytes.size(), name);
}

ErrorMsg IESProfile::loadFromMemory(const char* data, size_t size, const char* name) {
  clear();
  ErrorMsg e = parse(data, size, name);
  if (e.failed()) clear();
  return e;
}

ErrorMsg IESProfile::parse(const char* data, size_t size, const char* name) {
  const char* const formatMsg = "Error in IES profile format \"%s\"";
  if (static_cast<long long>(size) > kMaxFileBytes) return fail(formatMsg, name);
  const char* p = data;
  const char* const end = data + size;

  // The identification line and the keyword lines come before the TILT= line; they are not
  // read.
  std::string_view tiltLine;
  bool found = false;
  while (p < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (lineEnd == nullptr) lineEnd = end;
    std::string_view line(p, static_cast<size_t>(lineEnd - p));
    p = lineEnd < end ? lineEnd + 1 : end;
    if (startsWithNoCase(line, "TILT=")) {
      tiltLine = line.substr(5);
      found = true;
      break;
    }
  }
  if (!found) return fail("File \"%s\" does not contain photometric data", name);

  // The word after TILT=: INCLUDE brings tilt data; NONE or a tilt file name bring none.
  std::string_view word;
  {
    size_t i = 0;
    while (i < tiltLine.size() && (tiltLine[i] == ' ' || tiltLine[i] == '\t')) ++i;
    size_t j = i;
    while (j < tiltLine.size() && tiltLine[j] != ' ' && tiltLine[j] != '\t' &&
           tiltLine[j] != '\r') {
      ++j;
    }
    word = tiltLine.substr(i, j - i);
  }

  TokenReader in(p, end);
  if (equalsNoCase(word, "INCLUDE") && !skipTiltData(&in)) return fail(formatMsg, name);

  long long lamps = 1, numVertical = 0, numHorizontal = 0, type = 0, unitsType = 1;
  float lumensPerLamp = 0.0f, multiplier = 1.0f, width = 0.0f, length = 0.0f, height = 0.0f;
  if (!in.readInt(&lamps) || !in.readFloat(&lumensPerLamp) || !in.readFloat(&multiplier) ||
      !in.readInt(&numVertical) || !in.readInt(&numHorizontal) || !in.readInt(&type) ||
      !in.readInt(&unitsType) || !in.readFloat(&width) || !in.readFloat(&length) ||
      !in.readFloat(&height)) {
    return fail(formatMsg, name);
  }
  float ballast = 1.0f, ballastLamp = 1.0f, watts = 0.0f;
  if (!in.readFloat(&ballast) || !in.readFloat(&ballastLamp) || !in.readFloat(&watts)) {
    return fail(formatMsg, name);
  }
  // Counts: at least one angle each, a grid of sane size, and no more numbers than the rest
  // of the file can hold.
  if (numVertical < 1 || numHorizontal < 1 || numVertical > kMaxGridValues ||
      numHorizontal > kMaxGridValues || numVertical * numHorizontal > kMaxGridValues ||
      numVertical + numHorizontal + numVertical * numHorizontal > in.maxNumbersLeft() ||
      lamps < -0x7fffffffLL || lamps > 0x7fffffffLL || type < -0x7fffffffLL ||
      type > 0x7fffffffLL) {
    return fail(formatMsg, name);
  }

  photometricType_ = static_cast<int>(type);
  totalLumens_ = static_cast<float>(lamps) * lumensPerLamp;
  units_ = unitsType == 1 ? 1 : 2;
  width_ = width;
  length_ = length;
  height_ = height;
  shape_ = iesShapeFromDimensions(width, length, height);

  const int nV = static_cast<int>(numVertical);
  const int nH = static_cast<int>(numHorizontal);
  try {
    verticalAngles_.assign(static_cast<size_t>(nV), 0.0f);
  } catch (const std::bad_alloc&) {
    ErrorMsg e;
    formatError(&e, nullptr, -1,
                "Could not allocate memory for %i vertical angles for IES profile \"%s\"", nV, name);
    return e;
  }
  for (int k = 0; k < nV; ++k) {
    if (!in.readFloat(&verticalAngles_[k])) return fail(formatMsg, name);
  }
  try {
    horizontalAngles_.assign(static_cast<size_t>(nH), 0.0f);
  } catch (const std::bad_alloc&) {
    ErrorMsg e;
    formatError(&e, nullptr, -1,
                "Could not allocate memory for %i horizontal angles for IES profile \"%s\"", nH,
                name);
    return e;
  }
  for (int k = 0; k < nH; ++k) {
    if (!in.readFloat(&horizontalAngles_[k])) return fail(formatMsg, name);
  }
  // The lookups search the lists by bisection: they must ascend.
  for (int k = 1; k < nV; ++k) {
    if (!(verticalAngles_[k - 1] <= verticalAngles_[k])) return fail(formatMsg, name);
  }
  for (int k = 1; k < nH; ++k) {
    if (!(horizontalAngles_[k - 1] <= horizontalAngles_[k])) return fail(formatMsg, name);
  }
  numVertical_ = nV;
  numHorizontal_ = nH;

  lastHorizontal_ = horizontalAngles_[nH - 1];
  firstHorizontal_ = horizontalAngles_[0];
  horizontalOffset_ = 0.0f;
  foldX_ = foldY_ = false;
  if (photometricType_ == 1) {
    if (lastHorizontal_ < 90.001f) {
      foldY_ = foldX_ = true;
    } else if (lastHorizontal_ < 180.001f) {
      foldY_ = true;
    } else if (std::fabs(lastHorizontal_ - 270.0f) < 1e-6f &&
               std::fabs(firstHorizontal_ - 90.0f) < 0.001f) {
      foldX_ = true;
      horizontalOffset_ = 90.0f;
    }
  } else if (photometricType_ == 2 || photometricType_ == 3) {
    if (std::fabs(firstHorizontal_) < 1e-5f && lastHorizontal_ <= 90.0001f) foldY_ = true;
  }

  std::vector<float> grid;
  try {
    grid.assign(static_cast<size_t>(nV) * static_cast<size_t>(nH), 0.0f);
  } catch (const std::bad_alloc&) {
    return fail(formatMsg, name);
  }
  const float factor = multiplier * ballast;
  for (float& c : grid) {
    float value = 0.0f;
    if (!in.readFloat(&value)) return fail(formatMsg, name);
    c = value * factor;
  }
  candela_ = std::move(grid);
  return ErrorMsg();
}

// ---------------------------------------------------------------------------------------
// Lookups

int IESProfile::findBracket(const float* x, int n, float a) {
  if (a <= x[0]) return 0;
  if (a >= x[n - 1]) return n - 1;
  int lo = 0, hi = n - 1;
  while (hi - lo > 1) {
    int mid = (lo + hi) / 2;
    if (x[mid] < a) {
      lo = mid;
    } else if (x[mid] == a) {
      return mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// The knot after horizontal index k. Past the last angle: a file ending at 90, 180, 270 or
// 360 degrees continues mirrored about its last angle (a full-circle file ending at 360 too);
// any other file wraps to its first value at 360.
IESProfile::Knot IESProfile::nextHorizontal(int k) const {
  const int n = numHorizontal_;
  const float* x = horizontalAngles_.data();
  if (k < n - 1) return {k + 1, x[k + 1]};
  const float last = x[n - 1];
  if (n >= 2 && (std::fabs(last - 360.0f) < 1e-6f || std::fabs(last - 180.0f) < 1e-6f ||
                 std::fabs(last - 90.0f) < 1e-6f || std::fabs(last - 270.0f) < 1e-6f)) {
    return {n - 2, 2.0f * last - x[n - 2]};
  }
  return {0, 360.0f};
}

// The knot before horizontal index k: index k-1, or before the first knot the second knot
// mirrored about the first angle (for lists starting at 0 that is index 1 at -x[1]).
IESProfile::Knot IESProfile::previousHorizontal(int k) const {
  const float* x = horizontalAngles_.data();
  if (k > 0) return {k - 1, x[k - 1]};
  return {1, 2.0f * x[0] - x[1]};
}

float iesQuadraticStep(float k0, float k1, float k2, float k3, float q0, float q1, float q2,
                       float q3, float a, bool horizontal) {
  auto mod360 = [](float x) { return x - 360.0f * std::floor(x * 0.0027777778f); };
  float X1 = k1 - k0, X2 = k2 - k0, X3 = k3 - k0, A = a - k0;
  if (horizontal) {
    X1 = mod360(X1);
    X2 = mod360(X2);
    X3 = mod360(X3);
  }
  A = mod360(A);
  if (X2 - X1 < 1e-5f) return q1;
  const float E = (X2 - X1) / (X2 + (X3 - X1));
  const float c0 = X1 + E * X2;
  const float c1 = X2 - E * (X3 - X1);
  const float d0 = q1 + E * (q2 - q0);
  const float d1 = q2 - E * (q3 - q1);
  const float B = (c0 + c1) * 0.5f - X1;
  const float F = X1 + X2 - c0 - c1;
  float p;
  if (std::fabs(F) > 1e-5f) {
    const float D = B * B - (X1 - A) * F;
    if (D < 0.0f) return q1;
    p = (std::sqrt(D) - B) / F;
  } else if (std::fabs(B) > 1e-5f) {
    p = (A - X1) * 0.5f / B;
  } else {
    return q1;
  }
  const float L0 = q1 + (d0 - q1) * p;
  const float L1 = d1 + (q2 - d1) * p;
  return L0 + (L1 - L0) * p;
}

float IESProfile::bilinear(float h, float v, int i, int j) const {
  const float* x = horizontalAngles_.data();
  const float* y = verticalAngles_.data();
  int i2 = i;
  float s = 0.0f;
  if (numHorizontal_ > 1) {
    Knot next = nextHorizontal(i);
    i2 = next.index;
    const float span = next.angle - x[i];
    if (span > 1e-6f) s = (h - x[i]) / span;
  }
  const int j2 = j < numVertical_ - 1 ? j + 1 : numVertical_ - 1;
  float t = 0.0f;
  const float vspan = y[j2] - y[j];
  if (vspan > 1e-6f) t = (v - y[j]) / vspan;
  // Outside the data the weights stop at the outermost knot instead of extrapolating.
  s = std::clamp(s, 0.0f, 1.0f);
  t = std::clamp(t, 0.0f, 1.0f);
  return ((1.0f - t) * at(i, j) + t * at(i, j2)) * (1.0f - s) +
         ((1.0f - t) * at(i2, j) + t * at(i2, j2)) * s;
}

// Quadratic along the horizontal axis at vertical index j.
float IESProfile::quadraticHorizontalAt(float h, int i, int j) const {
  const Knot k0 = previousHorizontal(i);
  const Knot k2 = nextHorizontal(i);
  const Knot k3 = nextHorizontal(k2.index);
  return iesQuadraticStep(k0.angle, horizontalAngles_[i], k2.angle, k3.angle, at(k0.index, j),
                          at(i, j), at(k2.index, j), at(k3.index, j), h, true);
}

float IESProfile::interpolateQuadratic(float h, float v, int i, int j) const {
  const int nV = numVertical_;
  const int j0 = std::max(j - 1, 0);
  const int j2 = std::min(j + 1, nV - 1);
  const int j3 = std::min(j2 + 1, nV - 1);
  const float* y = verticalAngles_.data();
  const float q0 = quadraticHorizontalAt(h, i, j0);
  const float q1 = quadraticHorizontalAt(h, i, j);
  const float q2 = quadraticHorizontalAt(h, i, j2);
  const float q3 = quadraticHorizontalAt(h, i, j3);
  return iesQuadraticStep(y[j0], y[j], y[j2], y[j3], q0, q1, q2, q3, v, false);
}

float IESProfile::interpolateQuadraticVertical(float h, float v, int i, int j) const {
  const int nV = numVertical_;
  const float* x = horizontalAngles_.data();
  const float* y = verticalAngles_.data();
  int i2 = i;
  float s = 0.0f;
  if (numHorizontal_ > 1) {
    const Knot next = nextHorizontal(i);
    i2 = next.index;
    float span = next.angle - x[i];
    span = span - 360.0f * std::floor(span * 0.0027777778f);
    if (span > 1e-6f) s = std::clamp((h - x[i]) / span, 0.0f, 1.0f);
  }
  auto across = [&](int jj) { return (1.0f - s) * at(i, jj) + s * at(i2, jj); };
  const int j0 = std::max(j - 1, 0);
  const int j2 = std::min(j + 1, nV - 1);
  const int j3 = std::min(j2 + 1, nV - 1);
  return iesQuadraticStep(y[j0], y[j], y[j2], y[j3], across(j0), across(j), across(j2),
                          across(j3), v, false);
}

float IESProfile::getIntensity(const float dir[3], int mode) const {
  if (candela_.empty()) return 1.0f;
  if (photometricType_ < 1 || photometricType_ > 3) return 1.0f;
  if (mode < 0 || mode > 2) return 0.0f;
  const float x = dir[0], y = dir[1], z = dir[2];
  float h, v;
  if (photometricType_ == 1) {
    float xs = foldX_ ? std::fabs(x) : x;
    const float ys = foldY_ ? std::fabs(y) : y;
    // A web from 90 to 270 degrees covers the half space x <= 0 and is symmetric about the
    // 90-270 plane: directions with x > 0 are mirrored onto it, so h always lies in
    // [90, 270] and the stored angles are used as they are.
    if (horizontalOffset_ != 0.0f) xs = -std::fabs(x);
    h = std::atan2(ys, xs);
    if (h < 0.0f) h += 2.0f * kPi;
    v = std::acos(std::clamp(-z, -1.0f, 1.0f));
  } else {
    // Types B and A: the horizontal angle turns about the lateral axis (y for B, x for A),
    // the vertical angle rises towards that axis. With lateral symmetry the web covers
    // horizontal angles 0..90: the lateral component is folded onto its positive side, so h
    // lies in 0..180; past the last angle the horizontal closure applies as for every web
    // (a web ending at 90 continues mirrored about 90).
    const float lateral = photometricType_ == 2 ? y : x;
    const float upward = photometricType_ == 2 ? x : y;
    h = std::atan2(foldY_ ? std::fabs(lateral) : lateral, -z);
    v = std::asin(std::clamp(upward, -1.0f, 1.0f));
  }
  h *= kRadToDeg;
  v *= kRadToDeg;
  const int nH = numHorizontal_, nV = numVertical_;
  const float* xs = horizontalAngles_.data();
  const float* ys = verticalAngles_.data();
  const int i = findBracket(xs, nH, h);
  const int j = findBracket(ys, nV, v);
  float value;
  if (mode == 0) {
    value = at(i, j);
  } else {
    // Below the first angle of a list the lookups hold the first knot's value.
    h = std::max(h, xs[0]);
    v = std::clamp(v, ys[0], ys[nV - 1]);
    if (mode == 1 || (nH < 4 && nV < 4)) {
      value = bilinear(h, v, i, j);
    } else if (nH < 4) {
      value = interpolateQuadraticVertical(h, v, i, j);
    } else if (nV < 4) {
      const int j2 = j < nV - 1 ? j + 1 : nV - 1;
      const float a = quadraticHorizontalAt(h, i, j);
      const float b = quadraticHorizontalAt(h, i, j2);
      float t = 0.0f;
      const float span = ys[j2] - ys[j];
      if (span > 1e-6f) t = std::clamp((v - ys[j]) / span, 0.0f, 1.0f);
      value = (1.0f - t) * a + t * b;
    } else {
      value = interpolateQuadratic(h, v, i, j);
    }
  }
  return std::max(value, 0.0f) / kPi;
}

// ---------------------------------------------------------------------------------------
// Shape

IESPoint IESProfile::sampleShapePoint(float u, float v, float unitScale) const {
  const float w = width_, l = length_, hgt = height_;
  const float phiU = 2.0f * kPi * u, phiV = 2.0f * kPi * v;
  const float r = std::sqrt(u);
  const float z = 2.0f * u - 1.0f;
  const float s = std::sqrt(std::max(0.0f, 1.0f - z * z));
  IESPoint p{0.0f, 0.0f, 0.0f};
  switch (shape_) {
    case IESShape::Point:
      break;
    case IESShape::Rectangle:
      p = {(u - 0.5f) * w, (v - 0.5f) * l, 0.0f};
      break;
    case IESShape::Disc:
      p = {r * std::cos(phiV) * (-w / 2), r * std::sin(phiV) * (-w / 2), 0.0f};
      break;
    case IESShape::Sphere:
      p = {s * std::cos(phiV) * (-w / 2), s * std::sin(phiV) * (-w / 2), z * (-w / 2)};
      break;
    case IESShape::VerticalCylinder:
      p = {std::cos(phiU) * (-w / 2), std::sin(phiU) * (-w / 2), (v - 0.5f) * hgt};
      break;
    case IESShape::CylinderAlongLength:
      p = {std::cos(phiU) * (-hgt / 2), (v - 0.5f) * l, std::sin(phiU) * (-hgt / 2)};
      break;
    case IESShape::CylinderAlongWidth:
      p = {(v - 0.5f) * w, std::cos(phiU) * (-hgt / 2), std::sin(phiU) * (-hgt / 2)};
      break;
    case IESShape::EllipseWidthNeg:
      p = {r * std::cos(phiV) * (-w / 2), r * std::sin(phiV) * (l / 2), 0.0f};
      break;
    case IESShape::EllipseLengthNeg:
      p = {r * std::cos(phiV) * (w / 2), r * std::sin(phiV) * (-l / 2), 0.0f};
      break;
    case IESShape::EllipsoidWidthNeg:
      p = {s * std::cos(phiV) * (-w / 2), s * std::sin(phiV) * (l / 2), z * (-hgt / 2)};
      break;
    case IESShape::EllipsoidLengthNeg:
      p = {s * std::cos(phiV) * (w / 2), s * std::sin(phiV) * (-l / 2), z * (-hgt / 2)};
      break;
  }
  // A zero or negative scale has no size to divide by: the shape collapses to its centre.
  if (!(unitScale > 0.0f)) return {0.0f, 0.0f, 0.0f};
  const float toMetres = units_ == 1 ? 0.3048f : 1.0f;
  p.x = p.x * toMetres / unitScale;
  p.y = p.y * toMetres / unitScale;
  p.z = p.z * toMetres / unitScale;
  return p;
}

IESShapeSize IESProfile::getShapeSize(IESShape* kind) const {
  if (kind != nullptr) *kind = shape_;
  const float k = units_ == 1 ? 0.3048f : 1.0f;
  return {width_ * k, length_ * k, height_ * k};
}
