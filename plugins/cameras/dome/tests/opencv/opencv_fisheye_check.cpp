// The dome camera's projection against OpenCV's equidistant fisheye model: with no distortion
// coefficients OpenCV places a ray at theta from the axis at radius f * theta from the principal
// point, which is what the dome camera inverts. Every direction the dome gives for a pixel
// within 90 degrees of the axis must project back to that pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "plugins/cameras/dome/dome_render.h"

namespace {

struct Source : lumodome::DomeParamSource {
  lumodome::DomeValues values;
  lumodome::DomeValues valuesAt(int) const override { return values; }
};

TEST(DomeFisheye, MatchesOpenCvEquidistantModel) {
  for (float fov : {0.7853981633974483f, 2.0f, 3.14159265f}) {
    Source source;
    source.values.fov = fov;
    LUtils::LumoRenderer r;
    r.frame.width = 640;
    r.frame.height = 400;
    lumodome::DomeCameraRender cam(&source);
    cam.frameBegin(&r);

    std::vector<cv::Point3d> dirs;
    std::vector<cv::Point2d> pixels;
    for (double y = 3.5; y < 400; y += 37) {
      for (double x = 1.25; x < 640; x += 41) {
        const LUtils::Vector d = cam.domeDirection(x, y);
        if (std::acos(-double(d.z)) >= 1.5) continue;  // under 90 degrees (and clear of it)
        // OpenCV's camera looks along +z with y downwards; ours along -z with y upwards.
        dirs.emplace_back(d.x, -d.y, -d.z);
        pixels.emplace_back(x, y);
      }
    }
    ASSERT_GT(dirs.size(), 20u);
    // The image radius grows by (W/2) / (fov/2) pixels per radian horizontally, (H/2) / (fov/2)
    // vertically.
    const cv::Matx33d K(640.0 / fov, 0, 320, 0, 400.0 / fov, 200, 0, 0, 1);
    const cv::Vec4d D(0, 0, 0, 0);
    std::vector<cv::Point2d> projected;
    cv::fisheye::projectPoints(dirs, projected, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, D);
    ASSERT_EQ(projected.size(), pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i) {
      EXPECT_NEAR(projected[i].x, pixels[i].x, 2e-3) << fov;
      EXPECT_NEAR(projected[i].y, pixels[i].y, 2e-3) << fov;
    }
  }
}

}  // namespace
