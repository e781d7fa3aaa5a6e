// The cubic (radial) distortion against OpenCV's pinhole camera model: our worldToScreen with
// coefficient k and OpenCV's projectPoints with k1 = -4 k (v zoom / G)^2, which is the same
// radial law r' = r (1 + k1 r^2) written in normalised image coordinates.
#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <random>

#include "plugins/cameras/physical/lens_model.h"
#include "plugins/cameras/physical/tests/test_camera.h"

namespace {

TEST(OpenCvDistortion, CubicDistortionMatchesTheRadialPinholeModel) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> uni(-1.0, 1.0);
  for (float aspect : {1.0f, 1.2f}) {
    for (float k : {-0.08f, -0.02f, 0.0f, 0.03f, 0.1f}) {
      lumocam_test::TestRenderer rr;
      rr.frame.width = 800;
      rr.frame.height = 600;
      rr.frame.pixelAspect = aspect;
      lumocam_test::setCameraFrame(rr, LUtils::Vector(1, 0, 0), LUtils::Vector(0, 1, 0),
                                   LUtils::Vector(0, 0, 1), LUtils::Vector(0, 0, 0));
      lumocam::CameraRecord r;
      r.filmWidth = 0.036f;
      r.focalLength = 0.035f;
      r.focusDistance = 3.0f;
      r.imageDistance = r.focalLength * r.focusDistance / (r.focusDistance - r.focalLength);
      r.zoom = 1.3f;
      r.distortion = k;
      r.distortionType = 1;
      const double W = rr.frame.width, H = rr.frame.height;
      const double scale = double(r.imageDistance) * r.zoom / r.filmWidth;  // film widths per unit
      const double fx = scale * W, fy = scale * W * aspect;
      const cv::Matx33d K(fx, 0, W / 2, 0, fy, H / 2, 0, 0, 1);
      const double k1 = -4.0 * k * scale * scale;
      const std::vector<double> dist = {k1, 0.0, 0.0, 0.0, 0.0};
      std::vector<cv::Point3d> pts;
      std::vector<LUtils::Vector> ours;
      for (int i = 0; i < 50; ++i) {
        const double z = 2.0 + 8.0 * (uni(rng) + 1.0);
        const double x = uni(rng) * 0.4 * z, y = uni(rng) * 0.3 * z;
        ours.emplace_back(static_cast<float>(x), static_cast<float>(y), static_cast<float>(-z));
        pts.emplace_back(x, -y, z);  // OpenCV looks down +z with y downwards
      }
      std::vector<cv::Point2d> projected;
      cv::projectPoints(pts, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), K, dist, projected);
      for (size_t i = 0; i < pts.size(); ++i) {
        float s[2];
        lumocam::worldToScreen(ours[i], r, rr.frame, s);
        EXPECT_NEAR(s[0], projected[i].x, 1e-3 * W) << "k " << k;
        EXPECT_NEAR(s[1], projected[i].y, 1e-3 * W) << "k " << k;
      }
    }
  }
}

}  // namespace
