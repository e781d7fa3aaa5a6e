#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "plugins/matte/matte_element.h"
#include "plugins/matte/tests/matte_scene.h"

namespace {

using lumomatte::MatteParams;

TEST(MatteRule, BlueOverGreenOverRed) {
  struct Case {
    int rOn, rId, gOn, gId, bOn, bId, id;
    float r, g, b;
  } cases[] = {
      {0, 1, 1, 2, 0, 3, 2, 0, 1, 0},  // the defaults: only green with id 2
      {0, 1, 1, 2, 0, 3, 1, 0, 0, 0},
      {0, 1, 1, 2, 0, 3, 3, 0, 0, 0},
      {1, 5, 1, 5, 0, 5, 5, 0, 1, 0},  // red and green on one id: green
      {1, 5, 1, 5, 1, 5, 5, 0, 0, 1},  // all three: blue
      {1, 5, 0, 5, 1, 5, 5, 0, 0, 1},
      {1, 5, 1, 6, 0, 7, 5, 1, 0, 0},  // green on another id leaves red
      {1, 5, 1, 6, 1, 7, 7, 0, 0, 1},
      {1, 5, 0, 5, 0, 5, 5, 1, 0, 0},
      {0, 5, 0, 5, 0, 5, 5, 0, 0, 0},
      {1, -4, 0, 0, 0, 0, -4, 1, 0, 0},  // integer compare, any id
  };
  for (const Case& c : cases) {
    MatteParams p;
    p.rOn = c.rOn;
    p.rId = c.rId;
    p.gOn = c.gOn;
    p.gId = c.gId;
    p.bOn = c.bOn;
    p.bId = c.bId;
    float out[3] = {9, 9, 9};
    lumomatte::matteSample(p, c.id, out);
    EXPECT_EQ(out[0], c.r) << c.id;
    EXPECT_EQ(out[1], c.g) << c.id;
    EXPECT_EQ(out[2], c.b) << c.id;
  }
}

TEST(MatteRule, IdChannelFollowsMaterialSwitch) {
  MatteParams p;
  EXPECT_EQ(lumomatte::idChannel(p), 116);
  p.matId = 1;
  EXPECT_EQ(lumomatte::idChannel(p), 115);
}

TEST(MatteAccumulate, ModesAndMultiply) {
  const float src[3] = {1, 0.5f, 0.25f};
  const float w[3] = {0.2f, 0.4f, 0.6f};
  float d[3] = {0.1f, 0.1f, 0.1f};
  lumomatte::accumulateSample(d, src, w, 7, 0);  // mean weight 0.4
  EXPECT_FLOAT_EQ(d[0], 0.5f);
  EXPECT_FLOAT_EQ(d[1], 0.3f);
  EXPECT_FLOAT_EQ(d[2], 0.2f);
  float e[3] = {0.1f, 0.2f, 0.3f};
  lumomatte::accumulateSample(e, src, w, 1, 1);  // not the first sample: unchanged
  EXPECT_EQ(e[1], 0.2f);
  lumomatte::accumulateSample(e, src, w, 0, 1);
  EXPECT_EQ(e[0], 1.0f);
  EXPECT_EQ(e[2], 0.25f);
  float f[3] = {0.1f, 0.2f, 0.3f};
  for (int mode : {2, -1, 99}) lumomatte::accumulateSample(f, src, w, 0, mode);
  EXPECT_EQ(f[0], 0.1f);
  EXPECT_EQ(f[1], 0.2f);
  EXPECT_EQ(f[2], 0.3f);
  lumomatte::multiplyColor(f, src);
  EXPECT_FLOAT_EQ(f[0], 0.1f);
  EXPECT_FLOAT_EQ(f[1], 0.1f);
  EXPECT_FLOAT_EQ(f[2], 0.075f);
}

// The scene's matte through the renderer's callback list must equal the coverage of the chosen
// ids in a separate id render.
void renderMatte(const MatteParams& p, int w, int h, int grid, lumomatte::MatteImage& image) {
  lumomatte::MatteChannelCallback cb;
  cb.setParams(p);
  image.reset(w, h);
  cb.setTarget(&image);
  LUtils::RegionChannelCallbackList list(10);
  list.append(&cb);
  mattescene::dispatchScene(list, w, h, grid);
}

TEST(MatteRender, ThreeObjectsGiveExactMattesWithFilterOnAndOff) {
  const int w = 64, h = 64;
  for (int matId : {0, 1}) {
    for (int filter : {1, 0}) {
      MatteParams p;
      p.rOn = p.gOn = p.bOn = 1;
      p.matId = matId;
      p.filterOn = filter;
      const int base = matId ? 10 : 0;
      p.rId = base + 1;
      p.gId = base + 2;
      p.bId = base + 3;
      const int grid = filter ? 4 : 1;
      lumomatte::MatteImage image;
      renderMatte(p, w, h, grid, image);
      // The id render: coverage of each id per pixel (fractions with the filter, the first
      // sample without).
      double coverage[3] = {0, 0, 0}, sums[3] = {0, 0, 0};
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          double cov[4];
          mattescene::coverage(x, y, grid, cov);
          for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(image.rgb[(size_t(y) * w + x) * 3 + c], cov[c + 1], 1e-5)
                << "pixel " << x << "," << y << " channel " << c;
            coverage[c] += cov[c + 1];
            sums[c] += image.rgb[(size_t(y) * w + x) * 3 + c];
          }
        }
      for (int c = 0; c < 3; ++c) {
        EXPECT_GT(coverage[c], 100.0);
        EXPECT_NEAR(sums[c], coverage[c], 1e-2);
      }
    }
  }
}

TEST(MatteRender, OtherChannelAndOutsideSamplesAreIgnored) {
  lumomatte::MatteChannelCallback cb;
  lumomatte::MatteImage image;
  image.reset(2, 2);
  cb.setTarget(&image);
  LUtils::RegionSample s;
  s.x = 5;  // outside
  cb.channelValue(116, 2, s, 0);
  s.x = 1;
  cb.channelValue(115, 2, s, 0);  // not the element's channel
  for (float v : image.rgb) EXPECT_EQ(v, 0.0f);
  cb.channelValue(116, 2, s, 0);
  EXPECT_EQ(image.rgb[1 * 3 + 1], 1.0f);
  lumomatte::MatteChannelCallback noTarget;
  noTarget.channelValue(116, 2, s, 0);  // nothing to write into
}

}  // namespace
