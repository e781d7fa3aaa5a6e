/*
 * Checks blackBodyColor against stored colours, its finiteness and unit mean for any input
 * including NaN, the column order of xyzToCieRgb, and agreement with a double-precision evaluation
 * over full tables read from disk. The static Init object runs initColorSpaces before the tests,
 * since the matrix is zero until then.
 */
#include "plugins/cameras/colour/color_temperature.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using LUtils::BlackBodyRgb;
using LUtils::blackBodyColor;

struct Init {
  Init() { LUtils::initColorSpaces(); }
} init;

TEST(BlackBodyColor, KnownTemperatures) {
  struct Case {
    float kelvin;
    float r, g, b;
  };
  // Each row sums to about 3, e.g. 2.6341 + 0.3649 + 0.0010 = 3.0000.
  const Case cases[] = {
      {1000.0f, 2.6341f, 0.3649f, 0.0010f},    {3000.0f, 1.6191f, 0.9674f, 0.4135f},
      {5002.7817f, 1.0696f, 1.0373f, 0.8931f}, {6503.616f, 0.8625f, 1.0254f, 1.1121f},
      {10000.0f, 0.6374f, 0.9863f, 1.3763f},
  };
  for (const Case& c : cases) {
    const BlackBodyRgb rgb = blackBodyColor(c.kelvin);
    EXPECT_NEAR(rgb.r, c.r, 1e-4) << c.kelvin;
    EXPECT_NEAR(rgb.g, c.g, 1e-4) << c.kelvin;
    EXPECT_NEAR(rgb.b, c.b, 1e-4) << c.kelvin;
  }
}

TEST(BlackBodyColor, ChannelsSumToThreeAndStayFiniteDownToZeroAndBelow) {
  // The inputs are negative, zero, below and above the 500 K floor, very hot, and NaN. Every
  // result must be finite with channels summing to 3.
  const float temps[] = {-100.0f, 0.0f, 1.0f, 100.0f, 149.0f, 499.0f, 500.0f, 800.0f,
                         2000.0f, 6500.0f, 25000.0f, 1e6f, NAN};
  for (float t : temps) {
    const BlackBodyRgb rgb = blackBodyColor(t);
    ASSERT_TRUE(std::isfinite(rgb.r) && std::isfinite(rgb.g) && std::isfinite(rgb.b)) << t;
    EXPECT_NEAR(rgb.r + rgb.g + rgb.b, 3.0f, 1e-5) << t;
  }
  // Everything at or under 500 K is the 500 K colour.
  const BlackBodyRgb at500 = blackBodyColor(500.0f);
  // Exact equality holds because each input below 500 K is replaced by 500 K before any
  // arithmetic.
  for (float t : {0.0f, -1.0f, 120.0f, 499.9f}) {
    const BlackBodyRgb rgb = blackBodyColor(t);
    EXPECT_EQ(rgb.r, at500.r);
    EXPECT_EQ(rgb.g, at500.g);
    EXPECT_EQ(rgb.b, at500.b);
  }
}

TEST(XyzToCieRgb, StoredByColumnsAndEqualEnergyWhiteIsGrey) {
  // Index 1 holds the G coefficient of X and index 3 the R coefficient of Y, which pins the column
  // order.
  EXPECT_FLOAT_EQ(LUtils::xyzToCieRgb[0], 2.3706727f);
  EXPECT_FLOAT_EQ(LUtils::xyzToCieRgb[1], -0.5138832f);
  EXPECT_FLOAT_EQ(LUtils::xyzToCieRgb[3], -0.9000386f);
  const BlackBodyRgb w = LUtils::applyXyzToCieRgb(1.0f, 1.0f, 1.0f);
  EXPECT_NEAR(w.r, 1.0f, 1e-3);
  EXPECT_NEAR(w.g, 1.0f, 1e-3);
  EXPECT_NEAR(w.b, 1.0f, 1e-3);
}

// The colour-matching table is the 10-degree observer rounded to two decimals, integrated over
// 360-710 nm. An independent evaluation with the full-precision 1964 tables (360-830 nm, 5 nm,
// double precision) must agree to about 0.02 per channel. The tables come from Debian's
// colord-data package.
std::vector<std::vector<double>> readCmf(const std::string& path) {
  // Keeps only the lines between one starting BEGIN_DATA and one starting END_DATA (ignoring
  // FORMAT lines) and splits each into doubles. A missing file gives no rows, which the caller's
  // size check reports.
  std::ifstream in(path);
  std::vector<std::vector<double>> rows;
  std::string line;
  bool data = false;
  while (std::getline(in, line)) {
    if (line.rfind("BEGIN_DATA", 0) == 0 && line.find("FORMAT") == std::string::npos) {
      data = true;
      continue;
    }
    if (line.rfind("END_DATA", 0) == 0 && line.find("FORMAT") == std::string::npos) break;
    if (!data) continue;
    std::istringstream ls(line);
    std::vector<double> row;
    double v;
    while (ls >> v) row.push_back(v);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

TEST(BlackBodyColor, AgreesWithFullPrecisionCie1964Tables) {
  const std::string path = "/usr/share/colord/cmf/CIE1964-10deg-XYZ.cmf";
  const auto rows = readCmf(path);
  // There is one row per function with 95 samples each, covering 360 to 830 nm in 5 nm steps.
  ASSERT_EQ(rows.size(), 3u) << "needs Debian's colord-data (" << path << ")";
  ASSERT_EQ(rows[0].size(), 95u);
  // This is the plug-in's matrix transposed to rows, so row r holds the X, Y and Z coefficients of
  // channel r.
  const double m[3][3] = {{2.3706727, -0.9000386, -0.47063425},
                          {-0.5138832, 1.4253021, 0.08858115},
                          {0.0052981423, -0.014694885, 1.0093969}};
  for (double T : {1000.0, 2000.0, 3000.0, 4000.0, 5000.0, 6500.0, 8000.0, 10000.0, 20000.0}) {
    double xyz[3] = {0, 0, 0};
    for (size_t i = 0; i < 95; ++i) {
      const double l = (360.0 + 5.0 * i) * 1e-9;
      // expm1 keeps precision where the exponent is small, at long wavelengths and high
      // temperatures.
      const double L = 3.7417712843186317e-16 / std::pow(l, 5) /
                       std::expm1(1.9864455003959036e-25 / (l * 1.380649e-23 * T));
      for (int c = 0; c < 3; ++c) xyz[c] += rows[c][i] * L;
    }
    double rgb[3];
    for (int r = 0; r < 3; ++r) rgb[r] = m[r][0] * xyz[0] + m[r][1] * xyz[1] + m[r][2] * xyz[2];
    const double mean = (rgb[0] + rgb[1] + rgb[2]) / 3.0;
    const BlackBodyRgb ours = blackBodyColor(static_cast<float>(T));
    EXPECT_NEAR(ours.r, rgb[0] / mean, 0.02) << T;
    EXPECT_NEAR(ours.g, rgb[1] / mean, 0.02) << T;
    EXPECT_NEAR(ours.b, rgb[2] / mean, 0.02) << T;
  }
}

}  // namespace
