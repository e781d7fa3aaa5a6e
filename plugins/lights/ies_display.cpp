/*
 * Builds the viewport's line geometry for an IES light in its own space: the luminous shape as
 * polylines, a fixed-size arrow along -z, and a bounding box. Shape sizes arrive in metres with
 * their signs as read and are divided by masterScale. The shape builder passes signed values into
 * ellipse radii, negating each dimension whose sign the shape kind makes negative, so the radius
 * comes out positive. The ellipse helper draws every circle and ellipse, and the cylinder helper
 * joins two of them with side lines. The box takes absolute half sizes and widens them with arrow
 * points scaled from its own x and y extents.
 */
#include "plugins/lights/ies_display.h"

#include <algorithm>
#include <cmath>

using LUtils::Vector;

namespace {

constexpr float kTwoPi = 6.28318530717959f;

// A closed ellipse of n segments with semi-axes a along axis u and b along axis v, at offset
// c along the third axis w.
IESPolyline ellipse(int n, float a, float b, int u, int v, int w = 2, float c = 0.0f) {
  IESPolyline line;
  line.closed = true;
  for (int k = 0; k < n; ++k) {
    // Point k sits at angle 2*pi*k/n; point n is not repeated because the polyline is marked
    // closed.
    const float phi = kTwoPi * static_cast<float>(k) / static_cast<float>(n);
    Vector p(0, 0, 0);
    p[u] = a * std::cos(phi);
    p[v] = b * std::sin(phi);
    p[w] = c;
    line.points.push_back(p);
  }
  return line;
}

// A cylinder of 16 segments with radius r around axis `axis`, of the given length: both end
// circles and one side line per segment.
void cylinder(std::vector<IESPolyline>* out, float r, float length, int axis) {
  // u and v are the two axes other than axis, for example axis 1 gives u=0 and v=2, so the end
  // circles lie across the cylinder's length.
  const int u = axis == 0 ? 1 : 0;
  const int v = axis == 2 ? 1 : 2;
  const IESPolyline a = ellipse(16, r, r, u, v, axis, -length / 2);
  const IESPolyline b = ellipse(16, r, r, u, v, axis, length / 2);
  out->push_back(a);
  out->push_back(b);
  // Side line k joins the same angle on both end circles, giving 2 circles plus 16 lines.
  for (size_t k = 0; k < a.points.size(); ++k) out->push_back(IESPolyline{{a.points[k], b.points[k]}, false});
}

// Half sizes of the shape per axis (scene units).
Vector halfSizes(IESShape kind, const IESShapeSize& s, float m) {
  // Absolute values make the half sizes non-negative whatever signs the file used.
  const float w = std::fabs(s.width) / 2 / m, l = std::fabs(s.length) / 2 / m,
              h = std::fabs(s.height) / 2 / m;
  switch (kind) {
    case IESShape::Point:
      return Vector(0.1f / m, 0.1f / m, 0);
    case IESShape::Rectangle:
      return Vector(w, l, 0);
    case IESShape::Disc:
      return Vector(w, w, 0);
    case IESShape::Sphere:
      return Vector(w, w, w);
    case IESShape::VerticalCylinder:
      return Vector(w, w, std::fabs(s.height) / 2 / m);
    case IESShape::CylinderAlongLength:
      return Vector(h, l, h);
    case IESShape::CylinderAlongWidth:
      return Vector(w, h, h);
    case IESShape::EllipseWidthNeg:
    case IESShape::EllipseLengthNeg:
      return Vector(w, l, 0);
    case IESShape::EllipsoidWidthNeg:
    case IESShape::EllipsoidLengthNeg:
      return Vector(w, l, h);
  }
  return Vector(0, 0, 0);
}

}  // namespace

std::vector<IESPolyline> iesShapeLines(IESShape kind, const IESShapeSize& size, float masterScale) {
  std::vector<IESPolyline> out;
  // The negated test also rejects NaN, and zero, which would divide by zero below.
  if (!(masterScale > 0.0f)) return out;
  const float m = masterScale;
  // The signs are kept here: the cases below negate the dimension the shape kind makes negative.
  const float w = size.width / m, l = size.length / m, h = size.height / m;
  switch (kind) {
    case IESShape::Point: {
      const float r = 0.05f / m;
      out.push_back(ellipse(20, r, r, 0, 1, 2));
      out.push_back(ellipse(20, r, r, 0, 2, 1));
      out.push_back(ellipse(20, r, r, 1, 2, 0));
      break;
    }
    case IESShape::Rectangle:
      out.push_back(IESPolyline{{Vector(-w / 2, -l / 2, 0), Vector(w / 2, -l / 2, 0), Vector(w / 2, l / 2, 0),
                                 Vector(-w / 2, l / 2, 0)},
                                true});
      break;
    case IESShape::Disc:
      // A disc has negative width, so -w/2 is a positive radius, e.g. width -0.3 m at masterScale
      // 0.01 gives w=-30 and radius 15.
      out.push_back(ellipse(20, -w / 2, -w / 2, 0, 1, 2));
      break;
    case IESShape::Sphere:
      out.push_back(ellipse(20, -w / 2, -w / 2, 0, 1, 2));
      out.push_back(ellipse(20, -w / 2, -w / 2, 0, 2, 1));
      out.push_back(ellipse(20, -w / 2, -w / 2, 1, 2, 0));
      break;
    case IESShape::VerticalCylinder:
      cylinder(&out, -w / 2, h, 2);
      break;
    case IESShape::CylinderAlongLength:
      cylinder(&out, -h / 2, l, 1);
      break;
    case IESShape::CylinderAlongWidth:
      cylinder(&out, -h / 2, w, 0);
      break;
    case IESShape::EllipseWidthNeg:
      out.push_back(ellipse(20, -w / 2, l / 2, 0, 1, 2));
      break;
    case IESShape::EllipseLengthNeg:
      out.push_back(ellipse(20, w / 2, -l / 2, 0, 1, 2));
      break;
    case IESShape::EllipsoidWidthNeg:
    case IESShape::EllipsoidLengthNeg: {
      const bool widthNeg = kind == IESShape::EllipsoidWidthNeg;
      // In each ellipsoid the negative dimensions are negated and the positive one is kept, so all
      // three semi-axes come out positive.
      const float a = widthNeg ? -w / 2 : w / 2, b = widthNeg ? l / 2 : -l / 2,
                  c = widthNeg ? -h / 2 : h / 2;
      out.push_back(ellipse(20, a, b, 0, 1, 2));
      out.push_back(ellipse(20, a, c, 0, 2, 1));
      out.push_back(ellipse(20, b, c, 1, 2, 0));
      break;
    }
  }
  return out;
}

std::vector<IESPolyline> iesArrowLines() {
  // a is about 0.0707 scene units, the same for every shape and scale; the heads start at 0.8a and
  // spread 0.2a sideways.
  const float a = 0.5f * std::sqrt(0.02f);
  std::vector<IESPolyline> out;
  const Vector tip(0, 0, -a);
  out.push_back(IESPolyline{{Vector(0, 0, 0), tip}, false});
  out.push_back(IESPolyline{{Vector(-0.2f * a, 0, -0.8f * a), tip, Vector(0.2f * a, 0, -0.8f * a)}, false});
  out.push_back(IESPolyline{{Vector(0, -0.2f * a, -0.8f * a), tip, Vector(0, 0.2f * a, -0.8f * a)}, false});
  return out;
}

IESBox iesLocalBox(IESShape kind, const IESShapeSize& size, float masterScale) {
  IESBox box{Vector(0, 0, 0), Vector(0, 0, 0)};
  // An empty box at the origin stands for an unusable scale, as the shape lines return no lines
  // then.
  if (!(masterScale > 0.0f)) return box;
  const Vector half = halfSizes(kind, size, masterScale);
  box.min = -half;
  box.max = half;
  auto add = [&box](const Vector& p) {
    for (int i = 0; i < 3; ++i) {
      box.min[i] = std::min(box.min[i], p[i]);
      box.max[i] = std::max(box.max[i], p[i]);
    }
  };
  // Rectangle 2 m by 1 m at scale 1 gives half sizes (1, 0.5) and tip = -0.5*sqrt(1.25), about
  // -0.559, which lowers min.z below the flat shape.
  const float tip = -0.5f * std::sqrt(half.x * half.x + half.y * half.y);
  add(Vector(0, 0, tip));
  // -tip is positive, so this point and the next sit 0.2*|tip| to each side of the axis at 0.8 of
  // the tip depth.
  add(Vector(-0.2f * -tip, 0, 0.8f * tip));
  add(Vector(0.2f * -tip, 0, 0.8f * tip));
  add(Vector(0, -0.2f * -tip, 0.8f * tip));
  add(Vector(0, 0.2f * -tip, 0.8f * tip));
  return box;
}
