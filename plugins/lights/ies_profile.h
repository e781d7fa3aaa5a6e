// The photometric web of the IES light: an IESNA LM-63 file read into angle lists and a
// candela grid, candela lookups towards any light-space direction, and the luminous opening
// ("shape") of the luminaire.
//
// Light space: the light shines along -z; a type C vertical angle of 0 is -z; horizontal
// angle 0 lies along +x and 90 along +y.
//
// A loaded profile is never changed while others read it: the light loads a fresh profile
// and swaps it in by pointer (IESProfileSlot), so render threads may look up candela while
// the user picks another file.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "base/error.h"

enum class IESPhotometricType : int { C = 1, B = 2, A = 3 };

enum class IESShape : int {
  Point = 0,
  Rectangle = 1,
  Disc = 2,
  Sphere = 3,
  VerticalCylinder = 4,
  CylinderAlongLength = 5,
  CylinderAlongWidth = 6,
  EllipseWidthNeg = 7,
  EllipseLengthNeg = 8,
  EllipsoidWidthNeg = 9,
  EllipsoidLengthNeg = 10,
};

struct IESPoint {
  float x, y, z;
};

struct IESShapeSize {
  float width, length, height;  // metres, signs as in the file
};

class IESProfile {
 public:
  // Largest grid the reader accepts (vertical x horizontal angles); a tenth-of-a-degree web
  // over the whole sphere is 3601 x 1801.
  static constexpr long long kMaxGridValues = 1LL << 24;
  // Largest file the reader accepts.
  static constexpr long long kMaxFileBytes = 256LL << 20;

  IESProfile() = default;

  // Clears the profile and reads the file at path (opened through one walk of its name, never
  // waiting: a FIFO or a device does not open). Returns an empty chain on success, else one
  // record (code -1) with the reason; a failed load leaves the profile cleared.
  ErrorMsg load(const char* path);
  // The same reader on a file already open (fd, read from where it stands to its end; the
  // caller's to close); name stands for it in the messages.
  ErrorMsg loadFromFile(int fd, const char* name);
  // The same reader on a file's bytes already in memory; name stands for the path in the
  // messages.
  ErrorMsg loadFromMemory(const char* data, size_t size, const char* name);

  // Drops the lists and the grid; photometric type 2, counts 0, total lumens 0.
  void clear();

  // Candela towards the unit light-space direction dir (x, y, z) divided by pi, never
  // negative. mode 0: value at the bracketing knot, 1: bilinear, 2: quadratic; any other mode
  // gives 0. Without a grid (or with an unknown photometric type) every lookup gives 1.
  float getIntensity(const float dir[3], int mode) const;
  // The quadratic lookup at horizontal angle h and vertical angle v (degrees) given the
  // bracketing indices i (horizontal) and j (vertical).
  float interpolateQuadratic(float h, float v, int i, int j) const;
  // Linear across the horizontal angles, quadratic along the vertical ones.
  float interpolateQuadraticVertical(float h, float v, int i, int j) const;

  // A point on the luminous shape for u, v in [0,1), light space, divided by unitScale
  // (metres per scene unit) after conversion to metres.
  IESPoint sampleShapePoint(float u, float v, float unitScale) const;
  // Shape kind through *kind and the luminous dimensions in metres, signs kept.
  IESShapeSize getShapeSize(IESShape* kind) const;
  float getTotalLumens() const { return totalLumens_; }

  bool hasGrid() const { return !candela_.empty(); }
  int photometricType() const { return photometricType_; }
  int numHorizontal() const { return numHorizontal_; }
  int numVertical() const { return numVertical_; }
  const std::vector<float>& horizontalAngles() const { return horizontalAngles_; }
  const std::vector<float>& verticalAngles() const { return verticalAngles_; }
  // numHorizontal x numVertical values, horizontal-major, multiplier and ballast applied.
  const std::vector<float>& candela() const { return candela_; }
  bool foldX() const { return foldX_; }
  bool foldY() const { return foldY_; }
  float horizontalOffset() const { return horizontalOffset_; }
  float firstHorizontal() const { return firstHorizontal_; }
  float lastHorizontal() const { return lastHorizontal_; }
  IESShape shape() const { return shape_; }
  float width() const { return width_; }
  float length() const { return length_; }
  float height() const { return height_; }
  int units() const { return units_; }  // 1 feet, 2 metres

  // Bracket index of angle a in the ascending list x[0..n-1] (n >= 1): 0 at or below x[0],
  // n-1 at or above x[n-1], else k with x[k] <= a < x[k+1] or an exact match.
  static int findBracket(const float* x, int n, float a);

 private:
  struct Knot {
    int index;
    float angle;
  };
  ErrorMsg parse(const char* data, size_t size, const char* name);
  Knot nextHorizontal(int k) const;
  Knot previousHorizontal(int k) const;
  float at(int h, int v) const { return candela_[static_cast<size_t>(h) * numVertical_ + v]; }
  float bilinear(float h, float v, int i, int j) const;
  float quadraticHorizontalAt(float h, int i, int j) const;

  int photometricType_ = 2;
  int numHorizontal_ = 0;
  std::vector<float> horizontalAngles_;
  int numVertical_ = 0;
  std::vector<float> verticalAngles_;
  std::vector<float> candela_;
  bool foldY_ = false;
  bool foldX_ = false;
  float horizontalOffset_ = 0.0f;
  float lastHorizontal_ = 0.0f;
  float firstHorizontal_ = 0.0f;
  float totalLumens_ = 0.0f;
  IESShape shape_ = IESShape::Point;
  float width_ = 0.0f, length_ = 0.0f, height_ = 0.0f;
  int units_ = 2;
};

// The quadratic step along one axis through four knots (angles k0..k3, values q0..q3) at
// the query angle a. Along the horizontal axis every position is taken modulo 360.
float iesQuadraticStep(float k0, float k1, float k2, float k3, float q0, float q1, float q2,
                       float q3, float a, bool horizontal);

// Shape kind from the signs of the luminous width, length and height.
IESShape iesShapeFromDimensions(float width, float length, float height);

// The profile a light holds: readers take a reference to the current profile, a new load is
// published by replacing the pointer. Readers keep the profile they took alive.
class IESProfileSlot {
 public:
  IESProfileSlot() : profile_(std::make_shared<const IESProfile>()) {}
  std::shared_ptr<const IESProfile> get() const { return std::atomic_load(&profile_); }
  void set(std::shared_ptr<const IESProfile> p) { std::atomic_store(&profile_, std::move(p)); }

 private:
  std::shared_ptr<const IESProfile> profile_;
};
