#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <locale.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ies_fixtures.h"
#include "plugins/lights/ies_profile.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

std::string chainText(const ErrorMsg& e) {
  char buf[600];
  errorChainText(&e, buf, sizeof buf);
  return buf;
}

// Loads text; returns the error text or "" on success.
std::string loadText(IESProfile* p, const std::string& text, const char* name = "t.ies") {
  ErrorMsg e = p->loadFromMemory(text.data(), text.size(), name);
  std::string out = e.failed() ? chainText(e) : "";
  releaseErrorPtr(&e);
  return out;
}

// Light-space direction of type C angles (degrees).
void dirC(double h, double v, float d[3]) {
  d[0] = static_cast<float>(std::sin(v * kDeg) * std::cos(h * kDeg));
  d[1] = static_cast<float>(std::sin(v * kDeg) * std::sin(h * kDeg));
  d[2] = static_cast<float>(-std::cos(v * kDeg));
}
// Type B: h turns about y... the lateral axis is y, v rises towards x.
void dirB(double h, double v, float d[3]) {
  d[0] = static_cast<float>(std::sin(v * kDeg));
  d[1] = static_cast<float>(std::cos(v * kDeg) * std::sin(h * kDeg));
  d[2] = static_cast<float>(-std::cos(v * kDeg) * std::cos(h * kDeg));
}
// Type A: lateral axis x, v rises towards y.
void dirA(double h, double v, float d[3]) {
  d[0] = static_cast<float>(std::cos(v * kDeg) * std::sin(h * kDeg));
  d[1] = static_cast<float>(std::sin(v * kDeg));
  d[2] = static_cast<float>(-std::cos(v * kDeg) * std::cos(h * kDeg));
}

float cosineLobe(float, float v) {
  return v < 90.0f ? 1000.0f * static_cast<float>(std::cos(v * kDeg)) : 0.0f;
}

void expectCleared(const IESProfile& p) {
  EXPECT_FALSE(p.hasGrid());
  EXPECT_EQ(p.photometricType(), 2);
  EXPECT_EQ(p.numHorizontal(), 0);
  EXPECT_EQ(p.numVertical(), 0);
  EXPECT_EQ(p.getTotalLumens(), 0.0f);
  EXPECT_TRUE(p.horizontalAngles().empty());
  EXPECT_TRUE(p.verticalAngles().empty());
  float d[3] = {0, 0, -1};
  EXPECT_EQ(p.getIntensity(d, 1), 1.0f);
}

}  // namespace

TEST(IESProfile, UnloadedProfileAnswersOneAndUnknownModesZero) {
  IESProfile p;
  expectCleared(p);
  IESProfile q;
  ASSERT_EQ(loadText(&q, iesFixtureFrom(1, {0.0f}, iesAngles(0, 180, 37), cosineLobe).text()), "");
  float d[3] = {0, 0, -1};
  EXPECT_EQ(q.getIntensity(d, 3), 0.0f);
  EXPECT_EQ(q.getIntensity(d, -1), 0.0f);
  EXPECT_NEAR(q.getIntensity(d, 1), 1000.0 / kPi, 1e-3);
}

TEST(IESProfile, FileLayoutsAndHeaderFieldsReadAlike) {
  // 1986 (free lines), 1991, 1995 and 2002 identification lines; keyword lines are skipped.
  const char* headers[] = {
      "A luminaire from 1986\nno keywords at all\n",
      "IESNA91\n[TEST] 91\n[LUMINAIRE] TILT=NONE in a keyword is no tilt line\n",
      "IESNA:LM-63-1995\n[TEST] 95\n[MORE] x\n",
      "IESNA:LM-63-2002\r\n[TEST] 2002\r\n",
  };
  IesFixture fx = iesFixtureFrom(1, iesAngles(0, 90, 3), iesAngles(0, 90, 4), cosineLobe);
  fx.lamps = 2;
  fx.lumensPerLamp = 850.0f;
  fx.multiplier = 2.0f;
  fx.ballast = 0.5f;
  fx.units = 1;
  fx.width = -0.5f;
  for (const char* h : headers) {
    SCOPED_TRACE(h);
    fx.header = h;
    IESProfile p;
    ASSERT_EQ(loadText(&p, fx.text()), "");
    EXPECT_EQ(p.photometricType(), 1);
    EXPECT_EQ(p.numHorizontal(), 3);
    EXPECT_EQ(p.numVertical(), 4);
    EXPECT_FLOAT_EQ(p.getTotalLumens(), 1700.0f);
    EXPECT_EQ(p.units(), 1);
    EXPECT_EQ(p.shape(), IESShape::Disc);
    // Multiplier x ballast = 1: the grid holds the file's values.
    EXPECT_FLOAT_EQ(p.candela()[0], 1000.0f);
    IESShape kind;
    IESShapeSize s = p.getShapeSize(&kind);
    EXPECT_EQ(kind, IESShape::Disc);
    EXPECT_FLOAT_EQ(s.width, -0.5f * 0.3048f);
  }
  // CR LF line ends, commas and tabs as separators.
  fx.header = "IESNA:LM-63-2002\r\n";
  fx.separator = ",\t";
  fx.multiplier = 3.0f;
  IESProfile p;
  ASSERT_EQ(loadText(&p, fx.text()), "");
  EXPECT_FLOAT_EQ(p.candela()[0], 1500.0f);
}

TEST(IESProfile, TiltIncludeDataMayWrapAndIsNeverApplied) {
  IesFixture fx = iesFixtureFrom(1, {0.0f}, iesAngles(0, 90, 4), cosineLobe);
  IESProfile plain;
  ASSERT_EQ(loadText(&plain, fx.text()), "");
  fx.tilt = "include";
  // Seven pairs with the angles and factors spread over several lines.
  fx.tiltData = "1\n7\n0 15 30\n45 60\n75 90\n0.1 0.2 0.3 0.4\n0.5 0.6 0.7\n";
  IESProfile tilted;
  ASSERT_EQ(loadText(&tilted, fx.text()), "");
  EXPECT_EQ(tilted.candela(), plain.candela());
  EXPECT_EQ(tilted.verticalAngles(), plain.verticalAngles());
  // A tilt file name of any length is just a word: nothing is skipped.
  fx.tilt = std::string(5000, 'x') + ".tlt";
  fx.tiltData.clear();
  IESProfile named;
  ASSERT_EQ(loadText(&named, fx.text()), "");
  EXPECT_EQ(named.candela(), plain.candela());
}

TEST(IESProfile, KnotsAreExactInEveryMode) {
  // A full-circle web whose values vary with both angles.
  auto f = [](float h, float v) {
    return static_cast<float>((2.0 + std::cos(h * kDeg)) * 100.0 * (1.0 + std::cos(v * kDeg)));
  };
  IESProfile p;
  ASSERT_EQ(loadText(&p, iesFixtureFrom(1, iesAngles(0, 350, 36), iesAngles(0, 180, 19), f).text()), "");
  EXPECT_FALSE(p.foldX());
  EXPECT_FALSE(p.foldY());
  for (float h : {0.0f, 10.0f, 90.0f, 180.0f, 270.0f, 340.0f}) {
    for (float v : {30.0f, 90.0f, 170.0f}) {
      for (int mode = 0; mode < 3; ++mode) {
        // Mode 0 takes the knot at or below the angle: step a hair above it, since the angle
        // found from a float direction may land a rounding below.
        const double nudge = mode == 0 ? 1e-3 : 0.0;
        float d[3];
        dirC(h + nudge, v + nudge, d);
        EXPECT_NEAR(p.getIntensity(d, mode) * kPi, f(h, v), 2e-3 * f(h, v))
            << "h " << h << " v " << v << " mode " << mode;
      }
    }
  }
  // At the pole every horizontal angle meets: the lookup reads horizontal angle 0.
  for (float h : {0.0f, 90.0f}) {
    float d[3];
    dirC(h, 0, d);
    EXPECT_NEAR(p.getIntensity(d, 1) * kPi, f(0, 0), 1e-3 * f(0, 0));
  }
}

TEST(IESProfile, BracketSearch) {
  const float x[] = {0, 10, 20, 30, 40};
  struct Case {
    float a;
    int k;
  } cases[] = {{-5, 0}, {0, 0}, {5, 0}, {10, 1}, {19.99f, 1}, {20, 2}, {30, 3}, {39, 3}, {40, 4}, {99, 4}};
  for (const Case& c : cases) EXPECT_EQ(IESProfile::findBracket(x, 5, c.a), c.k) << c.a;
  const float one[] = {7};
  EXPECT_EQ(IESProfile::findBracket(one, 1, 3), 0);
  EXPECT_EQ(IESProfile::findBracket(one, 1, 9), 0);
}

TEST(IESProfile, TypeCFoldsAndRotationalSymmetry) {
  struct Case {
    const char* what;
    float first, last;
    int count;
    bool foldX, foldY;
    float offset;
    float (*f)(float, float);
    // direction pairs that must read the same: sign flips of x and y
    bool flipX, flipY;
  } cases[] = {
      {"quadrant", 0, 90, 7, true, true, 0,
       [](float h, float v) { return static_cast<float>((2 + std::cos(2 * h * kDeg)) * (1 + std::cos(v * kDeg))); },
       true, true},
      {"half 0-180", 0, 180, 13, false, true, 0,
       [](float h, float v) { return static_cast<float>((2 + std::cos(h * kDeg)) * (1 + std::cos(v * kDeg))); },
       false, true},
      {"half 90-270", 90, 270, 13, true, false, 90,
       [](float h, float v) { return static_cast<float>((2 + std::sin(h * kDeg)) * (1 + std::cos(v * kDeg))); },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IESProfile p;
    ASSERT_EQ(loadText(&p, iesFixtureFrom(1, iesAngles(c.first, c.last, c.count), iesAngles(0, 180, 13), c.f).text()), "");
    EXPECT_EQ(p.foldX(), c.foldX);
    EXPECT_EQ(p.foldY(), c.foldY);
    EXPECT_EQ(p.horizontalOffset(), c.offset);
    for (double h = 0; h < 360; h += 17) {
      for (double v = 5; v < 180; v += 23) {
        float d[3];
        dirC(h, v, d);
        // The value of the full analytic distribution: each is symmetric as its web says.
        const float want = c.f(static_cast<float>(h), static_cast<float>(v));
        for (int mode = 1; mode < 3; ++mode) {
          const float got = p.getIntensity(d, mode) * static_cast<float>(kPi);
          EXPECT_NEAR(got, want, 0.15) << "h " << h << " v " << v << " mode " << mode;
          float m[3] = {c.flipX ? -d[0] : d[0], c.flipY ? -d[1] : d[1], d[2]};
          EXPECT_FLOAT_EQ(p.getIntensity(m, mode), p.getIntensity(d, mode));
        }
      }
    }
  }
  // One horizontal angle: the same value all around, in every mode.
  IESProfile round;
  ASSERT_EQ(loadText(&round, iesFixtureFrom(1, {0.0f}, iesAngles(0, 90, 10), cosineLobe).text()), "");
  for (int mode = 0; mode < 3; ++mode) {
    float d0[3];
    dirC(0, 37, d0);
    for (double h = 0; h < 360; h += 29) {
      float d[3];
      dirC(h, 37, d);
      EXPECT_NEAR(round.getIntensity(d, mode), round.getIntensity(d0, mode), 1e-4) << mode;
    }
  }
}

TEST(IESProfile, HorizontalClosureMirrorsAtSpecialAnglesAndWrapsOtherwise) {
  // 0..360 in steps of 90: past the last knot the web continues mirrored about 360, so the
  // quadratic step in the last span uses the 270 knot again beyond 360.
  const std::vector<float> vals = {10, 40, 20, 60, 30};
  IesFixture fx;
  fx.horizontal = {0, 90, 180, 270, 360};
  fx.vertical = {0, 90};
  for (float c : vals) {
    fx.candela.push_back(c);
    fx.candela.push_back(c);
  }
  IESProfile p;
  ASSERT_EQ(loadText(&p, fx.text()), "");
  float d[3];
  dirC(300, 45, d);
  const float mirrored = iesQuadraticStep(180, 270, 360, 450, 20, 60, 30, 60, 300, true);
  EXPECT_NEAR(p.getIntensity(d, 2) * kPi, mirrored, 1e-3);
  EXPECT_NEAR(p.getIntensity(d, 1) * kPi, 60 + (30 - 60) * (30.0 / 90.0), 1e-3);
  // 0..300 in steps of 60: past 300 the web wraps to its first value at 360.
  IesFixture wrap;
  wrap.horizontal = iesAngles(0, 300, 6);
  wrap.vertical = {0, 90};
  for (float c : {10.0f, 40.0f, 20.0f, 60.0f, 30.0f, 50.0f}) {
    wrap.candela.push_back(c);
    wrap.candela.push_back(c);
  }
  IESProfile q;
  ASSERT_EQ(loadText(&q, wrap.text()), "");
  dirC(330, 45, d);
  EXPECT_NEAR(q.getIntensity(d, 1) * kPi, 30.0, 1e-3);  // halfway between 50 and 10
}

TEST(IESProfile, TypesBAndALookupsAndLateralFold) {
  auto f = [](float h, float v) {
    return static_cast<float>((2 + std::cos(h * kDeg)) * (2 + std::sin(v * kDeg)) * 100);
  };
  for (int type : {2, 3}) {
    SCOPED_TRACE(type);
    auto dir = type == 2 ? dirB : dirA;
    IESProfile full;
    ASSERT_EQ(loadText(&full, iesFixtureFrom(type, iesAngles(-90, 90, 19), iesAngles(-90, 90, 19), f).text()), "");
    EXPECT_FALSE(full.foldY());
    IESProfile half;
    ASSERT_EQ(loadText(&half, iesFixtureFrom(type, iesAngles(0, 90, 10), iesAngles(-90, 90, 19), f).text()), "");
    EXPECT_TRUE(half.foldY());
    for (double h = -80; h <= 80; h += 20) {
      for (double v = -80; v <= 80; v += 20) {
        const float want = f(static_cast<float>(h), static_cast<float>(v));
        for (int mode = h >= 0 ? 0 : 1; mode < 3; ++mode) {
          // Mode 0 takes the knot at or below the angle: a hair above it (see above).
          const double nudge = mode == 0 ? 1e-3 : 0.0;
          float d[3];
          dir(h + nudge, v + nudge, d);
          EXPECT_NEAR(full.getIntensity(d, mode) * kPi, want, 1e-3 * want) << h << " " << v;
          EXPECT_NEAR(half.getIntensity(d, mode) * kPi, want, 1e-3 * want) << h << " " << v;
        }
      }
    }
    // Off the knots the folded half reads like the full web.
    float d[3];
    dir(-33, 47, d);
    EXPECT_NEAR(half.getIntensity(d, 1), full.getIntensity(d, 1), 1e-3);
    // Behind the luminaire (past 90) the weights stop at the last knot: no extrapolation.
    dir(-150, 10, d);
    EXPECT_NEAR(full.getIntensity(d, 1) * kPi, f(-90, 10), 1e-2);
  }
}

TEST(IESProfile, NegativeValuesReadAsZeroAndFluxMatchesTheDistribution) {
  IESProfile neg;
  ASSERT_EQ(loadText(&neg, iesFixtureFrom(1, {0.0f}, {0.0f, 90.0f}, [](float, float) { return -5.0f; }).text()), "");
  float down[3] = {0, 0, -1};
  for (int mode = 0; mode < 3; ++mode) EXPECT_EQ(neg.getIntensity(down, mode), 0.0f);

  // I0 cos v over the lower hemisphere carries pi I0 lumens; integrating the lookup over the
  // sphere finds it within the grid's quadrature error.
  IESProfile p;
  ASSERT_EQ(loadText(&p, iesFixtureFrom(1, iesAngles(0, 360, 25), iesAngles(0, 180, 37), cosineLobe).text()), "");
  for (int mode = 1; mode < 3; ++mode) {
    double flux = 0;
    const int nv = 360, nh = 72;
    for (int a = 0; a < nv; ++a) {
      const double v = (a + 0.5) * 180.0 / nv;
      for (int b = 0; b < nh; ++b) {
        const double h = (b + 0.5) * 360.0 / nh;
        float d[3];
        dirC(h, v, d);
        flux += p.getIntensity(d, mode) * kPi * std::sin(v * kDeg) * (kPi / nv) * (2 * kPi / nh);
      }
    }
    EXPECT_NEAR(flux, kPi * 1000.0, 0.01 * kPi * 1000.0) << mode;
  }
}

TEST(IESProfile, ShapeKindsFromSignsAndSampledPoints) {
  struct Case {
    float w, l, h;
    IESShape kind;
  } cases[] = {
      {0, 0, 0, IESShape::Point},
      {1, 2, 0, IESShape::Rectangle},
      {1, 2, 3, IESShape::Rectangle},
      {-1, 0, 0, IESShape::Disc},
      {-1, 0, -1, IESShape::Sphere},
      {-1, 0, 1, IESShape::VerticalCylinder},
      {0, 1, -1, IESShape::CylinderAlongLength},
      {1, 0, -1, IESShape::CylinderAlongWidth},
      {-1, 1, 0, IESShape::EllipseWidthNeg},
      {-1, 1, 1, IESShape::EllipseWidthNeg},
      {1, -1, 0, IESShape::EllipseLengthNeg},
      {-1, 1, -1, IESShape::EllipsoidWidthNeg},
      {1, -1, -1, IESShape::EllipsoidLengthNeg},
      {-1, -1, -1, IESShape::Point},
      {0, -1, 0, IESShape::Point},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(iesShapeFromDimensions(c.w, c.l, c.h), c.kind) << c.w << " " << c.l << " " << c.h;
  }

  // A disc of width -0.5 ft: radius up to 0.25 ft = 0.0762 m, then divided by the scale.
  IesFixture fx = iesFixtureFrom(1, {0.0f}, {0.0f, 90.0f}, cosineLobe);
  fx.units = 1;
  fx.width = -0.5f;
  IESProfile disc;
  ASSERT_EQ(loadText(&disc, fx.text()), "");
  float maxR = 0;
  for (int a = 0; a < 20; ++a) {
    for (int b = 0; b < 20; ++b) {
      IESPoint q = disc.sampleShapePoint(a / 20.0f + 0.025f, b / 20.0f, 1.0f);
      EXPECT_EQ(q.z, 0.0f);
      maxR = std::max(maxR, std::hypot(q.x, q.y));
    }
  }
  EXPECT_LE(maxR, 0.0762f * 1.0001f);
  EXPECT_GT(maxR, 0.07f);
  IESPoint scaled = disc.sampleShapePoint(0.81f, 0.0f, 0.01f);  // centimetres
  EXPECT_NEAR(scaled.x, 0.9 * 0.0762 / 0.01, 1e-3);
  // A zero scale never yields inf or NaN.
  IESPoint zero = disc.sampleShapePoint(0.5f, 0.5f, 0.0f);
  EXPECT_EQ(zero.x, 0.0f);

  // Every kind: points stay within the half sizes the display uses, with the signs of the
  // table (metres, no scale).
  struct Sample {
    float w, l, h;
    float u, v;
    IESPoint want;
  } samples[] = {
      {2, 4, 0, 0.75f, 0.25f, {0.5f, -1.0f, 0}},
      {-2, 0, -2, 1.0f, 0.0f, {0, 0, 1}},             // sphere: z = 2u - 1 scaled by -w/2
      {-2, 0, 4, 0.0f, 1.0f, {1, 0, 2}},              // vertical cylinder
      {0, 4, -2, 0.25f, 0.0f, {0, -2, 1}},            // along length: sin(pi/2) (-h/2)
      {4, 0, -2, 0.5f, 1.0f, {2, -1, 0}},               // along width: cos(pi) (-h/2)
      {-2, 4, 0, 1.0f, 0.25f, {0, 2, 0}},              // ellipse, width negative
      {2, -4, 0, 1.0f, 0.25f, {0, 2, 0}},              // ellipse, length negative
      {-2, 4, -6, 0.0f, 0.0f, {0, 0, -3}},              // ellipsoid, width negative: z (-h/2)
      {2, -4, -6, 1.0f, 0.0f, {0, 0, 3}},             // ellipsoid, length negative
  };
  for (const Sample& s : samples) {
    IesFixture g = iesFixtureFrom(1, {0.0f}, {0.0f, 90.0f}, cosineLobe);
    g.width = s.w;
    g.length = s.l;
    g.height = s.h;
    IESProfile p;
    ASSERT_EQ(loadText(&p, g.text()), "");
    IESPoint q = p.sampleShapePoint(s.u, s.v, 1.0f);
    EXPECT_NEAR(q.x, s.want.x, 1e-5) << static_cast<int>(p.shape());
    EXPECT_NEAR(q.y, s.want.y, 1e-5) << static_cast<int>(p.shape());
    EXPECT_NEAR(q.z, s.want.z, 1e-5) << static_cast<int>(p.shape());
  }
}

TEST(IESProfile, DamagedAndHostileFilesFailWithTheirTextAndLeaveTheProfileCleared) {
  const std::string fmt = "Error in IES profile format \"bad.ies\"";
  const std::string nodata = "File \"bad.ies\" does not contain photometric data";
  IesFixture good = iesFixtureFrom(1, iesAngles(0, 90, 3), iesAngles(0, 90, 4), cosineLobe);
  const std::string text = good.text();
  const std::string head = "IESNA:LM-63-2002\nTILT=NONE\n";
  struct Case {
    const char* what;
    std::string file;
    std::string error;
  } cases[] = {
      {"empty", "", nodata},
      {"binary junk", std::string("\x00\xff\x13\x37TILT\x01=NONE\n\x80\x81", 14), nodata},
      {"no numbers", head, fmt},
      {"fewer than ten", head + "1 1000 1 4 3 1 2\n", fmt},
      {"no ballast line", head + "1 1000 1 4 3 1 2 0 0 0\n", fmt},
      {"missing grid", head + "1 1000 1 2 1 1 2 0 0 0\n1 1 100\n0 90\n0\n", fmt},
      {"zero vertical angles", head + "1 1000 1 0 1 1 2 0 0 0\n1 1 100\n0\n", fmt},
      {"negative horizontal angles", head + "1 1000 1 1 -1 1 2 0 0 0\n1 1 100\n0\n", fmt},
      {"huge counts", head + "1 1000 1 100000 100000 1 2 0 0 0\n1 1 100\n0 1 2\n", fmt},
      {"overflowing product", head + "1 1000 1 65536 65536 1 2 0 0 0\n1 1 100\n", fmt},
      {"counts beyond 32 bits", head + "1 1000 1 4294967297 1 1 2 0 0 0\n1 1 100\n", fmt},
      {"more angles than numbers left", head + "1 1000 1 40 30 1 2 0 0 0\n1 1 100\n0 1 2 3\n", fmt},
      {"truncated angle list", text.substr(0, text.find("\n0 45 90\n") + 3), fmt},
      {"truncated grid", text.substr(0, text.size() - 12), fmt},
      {"letters in the grid", text.substr(0, text.size() - 2) + "x\n", fmt},
      {"nan in the grid", head + "1 1000 1 1 1 1 2 0 0 0\n1 1 100\n0\n0\nnan\n", fmt},
      {"inf multiplier", head + "1 1000 inf 1 1 1 2 0 0 0\n1 1 100\n0\n0\n5\n", fmt},
      {"fraction for a count", head + "1 1000 1 1.5 1 1 2 0 0 0\n1 1 100\n0\n0\n5\n", fmt},
      {"descending angles", head + "1 1000 1 2 1 1 2 0 0 0\n1 1 100\n90 0\n0\n5 5\n", fmt},
      {"wrapped tilt too short", "TILT=INCLUDE\n1\n3\n0 45\n", fmt},
      {"tilt count absurd", "TILT=INCLUDE\n1\n99999999\n0 45 90\n1 1 1\n", fmt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IESProfile p;
    // A profile that held a web before loses it.
    ASSERT_EQ(loadText(&p, text), "");
    EXPECT_EQ(loadText(&p, c.file, "bad.ies"), c.error);
    expectCleared(p);
  }
}

TEST(IESProfile, FilesFromDisk) {
  IESProfile p;
  ErrorMsg e = p.load(nullptr);
  EXPECT_EQ(chainText(e), "No IES profile specified");
  EXPECT_EQ(e.head->code, -1);
  releaseErrorPtr(&e);
  e = p.load("");
  EXPECT_EQ(chainText(e), "No IES profile specified");
  releaseErrorPtr(&e);
  e = p.load("/nonexistent/lamp.ies");
  EXPECT_EQ(chainText(e), "Cannot open IES profile \"/nonexistent/lamp.ies\"");
  releaseErrorPtr(&e);

  const std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "_ies_profile_disk.ies";
  ASSERT_TRUE(iesWriteFile(path, iesFixtureFrom(1, {0.0f}, iesAngles(0, 90, 4), cosineLobe).text()));
  e = p.load(path.c_str());
  EXPECT_FALSE(e.failed());
  releaseErrorPtr(&e);
  EXPECT_EQ(p.numVertical(), 4);
  std::remove(path.c_str());
}

TEST(IESProfile, NumbersReadAlikeUnderADecimalCommaLocaleWhichStaysSet) {
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8", "de_DE"};
  // The file is written under the "C" locale before the caller's locale changes.
  IesFixture fx = iesFixtureFrom(1, {0.0f}, {0.0f, 22.5f, 45.0f}, [](float, float v) { return 1234.5f + v; });
  fx.multiplier = 0.5f;
  const std::string text = fx.text();
  std::string before = std::setlocale(LC_NUMERIC, nullptr);
  const char* chosen = nullptr;
  for (const char* n : names) {
    if (std::setlocale(LC_NUMERIC, n) != nullptr) {
      chosen = n;
      break;
    }
  }
  if (chosen == nullptr) {
    // None installed: compile one into a private folder and point the C library at it.
    const std::string dir = ::testing::TempDir() + std::to_string(::getpid()) + "_ies_locales";
    const std::string cmd = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir +
                            "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
      setenv("LOCPATH", dir.c_str(), 1);
      if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) chosen = "de_DE.UTF-8";
    }
  }
  if (chosen != nullptr) {
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  }
  IESProfile p;
  const std::string during = std::setlocale(LC_NUMERIC, nullptr);
  const std::string error = loadText(&p, text);
  const std::string after = std::setlocale(LC_NUMERIC, nullptr);
  std::setlocale(LC_NUMERIC, before.c_str());
  ASSERT_EQ(error, "");
  EXPECT_EQ(after, during);
  EXPECT_FLOAT_EQ(p.verticalAngles()[1], 22.5f);
  EXPECT_FLOAT_EQ(p.candela()[1], (1234.5f + 22.5f) * 0.5f);
  std::setlocale(LC_NUMERIC, before.c_str());
  if (chosen == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma installed; read under \"" << during << "\"";
  }
}
