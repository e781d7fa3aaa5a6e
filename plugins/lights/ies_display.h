// What the viewport draws of an IES light, in the light's own space and scene units: the
// luminous shape and the direction arrow, and the bounding box around them (the light skeleton
// adds the marker, the target line and the colours).
#pragma once

#include <vector>

#include "platform/renderer/vector.h"
#include "plugins/lights/ies_profile.h"

struct IESPolyline {
  std::vector<LUtils::Vector> points;
  bool closed = false;
};

// The luminous shape of kind with dimensions size (metres, signs as read), divided by
// masterScale (metres per scene unit): rectangle outline, circles, cylinders, ellipses,
// ellipsoids, or three small circles for a point.
std::vector<IESPolyline> iesShapeLines(IESShape kind, const IESShapeSize& size, float masterScale);

// The arrow along -z: a line and two arrow heads.
std::vector<IESPolyline> iesArrowLines();

struct IESBox {
  LUtils::Vector min, max;
};
// The local box: the shape's half sizes per axis and the arrow points sized from the box's x
// and y half sizes.
IESBox iesLocalBox(IESShape kind, const IESShapeSize& size, float masterScale);
