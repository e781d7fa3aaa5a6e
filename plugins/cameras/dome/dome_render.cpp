/*
 * Maps image pixels to world rays for an equidistant fisheye. frameBegin keeps the renderer and
 * samples the parameters at the frame time. direction turns a pixel into a unit world vector, and
 * getScreenRay builds the ray and its pixel derivatives from several direction calls. A renderer
 * must be set, by frameBegin or setFrame, before direction is used, because direction reads
 * renderer_->frame without a check.
 */
#include "plugins/cameras/dome/dome_render.h"

#include <cmath>

namespace lumodome {

void DomeCameraRender::frameBegin(LUtils::LumoRenderer* renderer) {
  renderer_ = renderer;
  // Without a renderer or a source, values_ keeps what it held before: the defaults or the values
  // given to setFrame.
  if (renderer && source_) values_ = source_->valuesAt(static_cast<int>(renderer->frame.time));
}

void DomeCameraRender::direction(double x, double y, double out[3]) const {
  const LUtils::LumoRenderer::Frame& f = renderer_->frame;
  const double hw = f.width * 0.5, hh = f.height * 0.5;
  // u and v run from -1 to 1 across the width and height, with v positive upward; x = 200 on a
  // 200-pixel width gives u = 1.
  const double u = (x - hw) / hw;
  const double v = (hh - y) / hh;
  const double r = std::sqrt(u * u + v * v);
  // theta grows linearly with r, so u = 1, v = 0 gives fov / 2 and the inscribed circle spans fov;
  // corners (r = sqrt 2) lie beyond it.
  const double theta = r * values_.fov * 0.5;
  double cx = 0.0, cy = 0.0;
  // At r = 0 the formula's u / r and v / r are 0 / 0; their product with sin(theta) tends to 0,
  // leaving the viewing axis.
  if (r > 0.0) {
    const double s = std::sin(theta) / r;
    cx = u * s;
    cy = v * s;
  }
  if (values_.flipX) cx = -cx;
  if (values_.flipY) cy = -cy;
  // The view axis is -z, so fov 2 pi at r = 1 gives theta = pi and cz = +1, straight back.
  const double cz = -std::cos(theta);
  const LUtils::Matrix3& m = f.cameraToWorld;
  // Row-vector product with the 3x3 part of cameraToWorld; row 3, the position, is left out for a
  // direction.
  const double wx = m.row[0].x * cx + m.row[1].x * cy + m.row[2].x * cz;
  const double wy = m.row[0].y * cx + m.row[1].y * cy + m.row[2].y * cz;
  const double wz = m.row[0].z * cx + m.row[1].z * cy + m.row[2].z * cz;
  const double len = std::sqrt(wx * wx + wy * wy + wz * wz);
  // The negated test also catches a NaN length and writes a zero vector instead of dividing.
  if (!(len > 0.0)) {
    out[0] = out[1] = out[2] = 0.0;
    return;
  }
  out[0] = wx / len;
  out[1] = wy / len;
  out[2] = wz / len;
}

LUtils::Vector DomeCameraRender::domeDirection(double x, double y) const {
  double d[3];
  direction(x, y, d);
  return LUtils::Vector(static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]));
}

int DomeCameraRender::getScreenRay(double x, double y, double /*time*/, float /*u*/, float /*v*/,
                                   float ray[6], double* nearDist, double* farDist,
                                   float derivatives[12], float* /*color*/) {
  if (!renderer_) return 0;
  const LUtils::Vector d = domeDirection(x, y);
  const LUtils::Vector& o = renderer_->frame.cameraToWorld.row[3];
  ray[0] = o.x;
  ray[1] = o.y;
  ray[2] = o.z;
  ray[3] = d.x;
  ray[4] = d.y;
  ray[5] = d.z;
  if (derivatives) {
    constexpr double h = 0.01;
    double a[3], b[3], c[3], e[3];
    direction(x + h, y, a);
    direction(x - h, y, b);
    direction(x, y + h, c);
    direction(x, y - h, e);
    // The origin part stays zero because every ray starts at the camera position; 6..8 is the
    // change per pixel in x, 9..11 in y.
    for (int i = 0; i < 6; ++i) derivatives[i] = 0.0f;
    for (int i = 0; i < 3; ++i) {
      derivatives[6 + i] = static_cast<float>((a[i] - b[i]) / (2 * h));
      derivatives[9 + i] = static_cast<float>((c[i] - e[i]) / (2 * h));
    }
  }
  if (nearDist) *nearDist = 0.0;
  if (farDist) *farDist = 1e18;
  return 1;
}

}  // namespace lumodome
