// The renderer's core and shading context as render-time plug-ins see them.
#pragma once

#include <cstdint>

#include "platform/renderer/primitive.h"

namespace LUtils {

// Where render instances register their top-level dynamic primitives for a frame. The
// renderer expands them on demand and collapses them when it trims memory; the caller keeps
// ownership and must not delete a primitive while it is registered.
class GeometryRegistry {
 public:
  // A fresh key for one registration.
  virtual int registrationKey() = 0;
  virtual void addStaticPrimitive(DynamicPrimitive<StaticBox>* primitive, int flags, int key) = 0;
  virtual void addMovingPrimitive(DynamicPrimitive<MovingBox>* primitive, int flags, int key) = 0;

 protected:
  ~GeometryRegistry() = default;
};

// Row-major 3x4 transform: rows are the images of the x, y and z axes, then the translation.
struct Matrix3 {
  Vector row[4] = {Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1), Vector(0, 0, 0)};

  Vector pointTransform(const Vector& p) const {
    return row[0] * p.x + row[1] * p.y + row[2] * p.z + row[3];
  }
  Vector vectorTransform(const Vector& v) const {
    return row[0] * v.x + row[1] * v.y + row[2] * v.z;
  }
};

// The renderer core handed to render objects and instances.
class LumoCore {
 public:
  virtual ~LumoCore() = default;
  virtual GeometryRegistry* getGeometryRegistry() = 0;

  bool motionBlur = false;
  double shutterOpen = 0.0;   // ticks
  double shutterClose = 0.0;  // ticks
  int geometrySamples = 2;    // mesh samples over the shutter that moving geometry takes
  Matrix3 worldToCamera;
};

// The renderer as a camera's hooks see it: its settings and the current frame.
class LumoRenderer {
 public:
  virtual ~LumoRenderer() = default;

  struct Settings {
    int depthOfField = 0;
    int subdivs[3] = {1, 1, 1};
    int motionBlur = 0;
    int motionBlurSamples = 1;
    float blurDuration = 1.0f;  // frames
    float blurCenter = 0.5f;    // placement of the blur interval
  } settings;

  struct Frame {
    double time = 0.0;       // ticks
    double blurStart = 0.0;  // ticks
    double blurEnd = 0.0;    // ticks
    Matrix3 worldToCamera;
    Matrix3 cameraToWorld;
    float fov = 0.785398f;   // horizontal, radians
    int width = 640;
    int height = 480;
    float pixelAspect = 1.0f;
  } frame;
};

class LumoContext;
class LRenderInstance;

// The renderer's shading of a hit on a render instance's geometry, with the lights of the
// frame: what `LRenderInstance::fullShade` runs. It writes the hit's colour into the context.
class HitShader {
 public:
  virtual void shadeHit(LumoContext& context, LRenderInstance& instance, int flags) const = 0;

 protected:
  ~HitShader() = default;
};

// One shading context: the ray's time and the hit's shade record, plus the shade point.
class LumoContext {
 public:
  virtual ~LumoContext() = default;

  double time = 0.0;  // the ray's time
  ShadeRecord shadeRecord;
  Vector point;       // shade point
  Vector normal;      // shading normal
  Vector gNormal;     // surface normal
  Vector direction;   // the direction of the ray that hit
  int threadIndex = 0;
  // How the tracer that made this context shades hits (null: hits stay black), and the colour
  // shading wrote.
  const HitShader* shader = nullptr;
  Vector color;
};

}  // namespace LUtils
