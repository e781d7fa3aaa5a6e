// What the viewport draws of an IES light, in the light's own space and scene units: the
// luminous shape, the direction arrow and the target line, and the bounding box around them.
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

// The arrow along -z (a line and two arrow heads) and, with a target at distance
// targetDistance (already divided by the node's z scale), the target line; during hit
// testing the target line stops at 0.9 of it.
std::vector<IESPolyline> iesArrowAndTargetLines(bool hasTarget, float targetDistance, bool hitTesting);

struct IESBox {
  LUtils::Vector min, max;
};
// The local box: the shape's half sizes per axis, the arrow points sized from the box's x and
// y half sizes, and the target point when there is a target.
IESBox iesLocalBox(IESShape kind, const IESShapeSize& size, float masterScale, bool hasTarget,
                   float targetDistance);

// The host's colour for the light's wire: 2 frozen, 0 selected, else 35 (the light colour),
// with the factor applied to it (a quarter when the light is off).
struct IESWireColor {
  int uiColor;
  float factor;
};
IESWireColor iesWireColor(bool frozen, bool selected, bool enabled);
