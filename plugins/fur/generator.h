// The strand source interfaces and the shared strand routine of the fur.
#pragma once

#include "platform/renderer/primitive.h"
#include "platform/renderer/vector.h"

namespace LUtils {

// The fur parameters of one evaluation, as the strand routine and the render-time faces,
// strands and segments ask for them. The operations keep this order.
class HairGenerator {
 public:
  virtual int getNumSides() const = 0;
  virtual int getNumKnots() const = 0;
  // Hands out the cross-section tables cos(i * 2pi / 4) and sin(i * 2pi / 4); may be null.
  virtual void getSideTables(const float** cosTable, const float** sinTable) const = 0;
  virtual float getThickness() const = 0;
  virtual Vector getGravity() const = 0;
  virtual float getLength() const = 0;
  virtual float getBend() const = 0;
  virtual float getTaper() const = 0;
  virtual float getLengthVar() const = 0;
  virtual float getDirectionVar() const = 0;
  virtual float getThicknessVar() const = 0;
  virtual float getGravityVar() const = 0;
  virtual int getFlatNormals() const = 0;
  // The strand of a hair; implementations forward to ::generateStrand with themselves and
  // their mapper.
  virtual bool generateStrand(int face, int hair, const Vector corners[3],
                              const Vector cornerNormals[3], Vector* knots, Vector* sideA,
                              Vector* sideB) const = 0;
  // The barycentric root point of a hair; forwards to ::randomFacePoint.
  virtual Vector getRandomPoint(int face, int hair) const = 0;

 protected:
  ~HairGenerator() = default;
};

// Dynamic primitives that are also hair generators, and hand out knot records to the
// strands they produce.
class StaticHairGenerator : public DynamicPrimitive<StaticBox>, public HairGenerator {
 public:
  virtual void* allocKnotData(int threadIndex) = 0;
  virtual void freeKnotData(void* record, int threadIndex) = 0;

 protected:
  ~StaticHairGenerator() = default;
};

class MovingHairGenerator : public DynamicPrimitive<MovingBox>, public HairGenerator {
 public:
  virtual void* allocKnotData(int threadIndex) = 0;
  virtual void freeKnotData(void* record, int threadIndex) = 0;

 protected:
  ~MovingHairGenerator() = default;
};

}  // namespace LUtils

// Texture lookups at one hair root. `bary` holds the weights of corners 0, 1 and 2, `normal`
// the surface direction given by the strand routine. With no map the scalar lookups answer 1
// and the direction lookups the given normal.
class HairMapper {
 public:
  using Vector = LUtils::Vector;
  virtual float getLengthMult(int face, const Vector& bary, const Vector& point,
                              const Vector& normal) const = 0;
  virtual Vector getBendDir(int face, const Vector& bary, const Vector& point,
                            const Vector& normal, const Vector corners[3]) const = 0;
  virtual Vector getInitialDir(int face, const Vector& bary, const Vector& point,
                               const Vector& normal, const Vector corners[3]) const = 0;
  virtual float getBendMult(int face, const Vector& bary, const Vector& point,
                            const Vector& normal) const = 0;
  virtual float getGravityMult(int face, const Vector& bary, const Vector& point,
                               const Vector& normal) const = 0;
  virtual float getDensity(int face, const Vector& bary, const Vector& point,
                           const Vector& normal) const = 0;
  virtual float getThicknessMult(int face, const Vector& bary, const Vector& point,
                                 const Vector& normal) const = 0;

 protected:
  ~HairMapper() = default;
};

// The strand of hair `hair` on mesh face `face`: n = getNumKnots() knots (root first) and,
// unless sideA or sideB is null, two cross-section vectors per knot whose length is the
// half-width there. Returns false when the hair is rejected; the arrays are then meaningless.
bool generateStrand(const LUtils::HairGenerator& gen, const HairMapper& mapper, int face,
                    int hair, const LUtils::Vector corners[3],
                    const LUtils::Vector cornerNormals[3], LUtils::Vector* knots,
                    LUtils::Vector* sideA, LUtils::Vector* sideB);

// Barycentric weights of the root of that hair; the same root generateStrand uses.
LUtils::Vector randomFacePoint(const LUtils::HairGenerator& gen, const HairMapper& mapper,
                               int face, int hair);

// Largest number of hairs one face carries (the top of the per-face count's range).
constexpr int kMaxHairsPerFace = 1000000;

// The per-area hair count floor(area * perArea) + 1 in single precision, clamped to
// [1, kMaxHairsPerFace]; a NaN or infinite product gives 1.
int hairCountPerArea(float area, float perArea);
