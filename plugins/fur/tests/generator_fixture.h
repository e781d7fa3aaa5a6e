// A hair generator and a hair mapper for tests: the generator answers from a plain parameter
// record, the mapper answers "no map" unless a test switches on its position-dependent maps.
#pragma once

#include <cmath>

#include "plugins/fur/generator.h"

// The generator returns these values unchanged; defaults are 5 knots, unit length and gravity
// straight down the z axis.
struct TestFurParams {
  int numKnots = 5;
  float thickness = 0.02f;
  LUtils::Vector gravity{0.0f, 0.0f, -1.0f};
  float length = 1.0f;
  float bend = 0.0f;
  float taper = 0.0f;
  float lengthVar = 0.0f;
  float directionVar = 0.0f;
  float thicknessVar = 0.0f;
  float gravityVar = 0.0f;
  int flatNormals = 0;
};

class TestHairMapper : public HairMapper {
 public:
  // Position-dependent maps on every lookup (all deterministic functions of the arguments).
  bool maps = false;
  // Density, length and thickness multipliers answered when maps are off (1 = no map).
  float density = 1.0f;
  float lengthMult = 1.0f;
  float thicknessMult = 1.0f;

  // With maps on, the result lies between 0.5 and 1 and depends only on the point's x and y.
  float getLengthMult(int, const Vector&, const Vector& p, const Vector&) const override {
    return maps ? 0.5f + 0.5f * std::fabs(std::sin(p.x * 3.0f + p.y)) : lengthMult;
  }
  // With maps off, the bend direction is the normal itself.
  Vector getBendDir(int, const Vector& b, const Vector&, const Vector& n,
                    const Vector[3]) const override {
    return maps ? n + Vector(b.y - 0.5f, b.z - 0.5f, 0.25f) : n;
  }
  Vector getInitialDir(int, const Vector& b, const Vector&, const Vector& n,
                       const Vector[3]) const override {
    return maps ? n + Vector(0.3f * b.x, -0.2f * b.y, 0.1f) : n;
  }
  // With maps on, the multiplier grows linearly with the first barycentric coordinate, from 0.5
  // upward.
  float getBendMult(int, const Vector& b, const Vector&, const Vector&) const override {
    return maps ? 0.5f + b.x : 1.0f;
  }
  float getGravityMult(int, const Vector& b, const Vector&, const Vector&) const override {
    return maps ? 2.0f * b.z : 1.0f;
  }
  // With maps on, every face whose local index is a multiple of 5 (0, 5, 10, ...) gets density 0.
  // The others get 0.3 plus the second barycentric coordinate.
  float getDensity(int face, const Vector& b, const Vector&, const Vector&) const override {
    return maps ? ((face % 5) == 0 ? 0.0f : 0.3f + b.y) : density;
  }
  float getThicknessMult(int, const Vector& b, const Vector&, const Vector&) const override {
    return maps ? 0.5f + b.z : thicknessMult;
  }
};

class TestHairGenerator : public LUtils::HairGenerator {
 public:
  using Vector = LUtils::Vector;
  TestFurParams p;
  // Held by pointer, so the mapper must outlive the generator.
  const HairMapper* mapper;
  float cosTable[4], sinTable[4];

  explicit TestHairGenerator(const HairMapper& m, const TestFurParams& params = TestFurParams())
      : p(params), mapper(&m) {
    for (int i = 0; i < 4; ++i) {
      // Four angles a quarter turn apart; float rounding leaves the cosine and sine entries for 90
      // and 270 degrees close to, but not exactly, zero.
      const float angle = static_cast<float>(i) * 6.2831855f * 0.25f;
      cosTable[i] = std::cos(angle);
      sinTable[i] = std::sin(angle);
    }
  }
  int getNumSides() const override { return 4; }
  int getNumKnots() const override { return p.numKnots; }
  void getSideTables(const float** c, const float** s) const override {
    *c = cosTable;
    *s = sinTable;
  }
  float getThickness() const override { return p.thickness; }
  Vector getGravity() const override { return p.gravity; }
  float getLength() const override { return p.length; }
  float getBend() const override { return p.bend; }
  float getTaper() const override { return p.taper; }
  float getLengthVar() const override { return p.lengthVar; }
  float getDirectionVar() const override { return p.directionVar; }
  float getThicknessVar() const override { return p.thicknessVar; }
  float getGravityVar() const override { return p.gravityVar; }
  int getFlatNormals() const override { return p.flatNormals; }
  bool generateStrand(int face, int hair, const Vector corners[3], const Vector normals[3],
                      Vector* knots, Vector* sideA, Vector* sideB) const override {
    // Forwards to the shared strand builder with this generator's parameters and its mapper.
    return ::generateStrand(*this, *mapper, face, hair, corners, normals, knots, sideA, sideB);
  }
  Vector getRandomPoint(int face, int hair) const override {
    return ::randomFacePoint(*this, *mapper, face, hair);
  }
};
