/*
 * Implements the camera the renderer shoots rays through, driven by a CameraParamSource.
 * renderBegin and renderEnd raise and clear the rendering flag and push the camera's sampling
 * switches into the renderer. frameBegin must run before any ray query: it evaluates one
 * CameraRecord per motion-blur sample, the record at the frame time, the shutter interval, the
 * cached automatic shift, the blade corners and the clip planes. getScreenRay then blends the
 * records at the sample time, prepares the lens sample and maps pixel coordinates through worldRay
 * into world space. Every query except fieldOfView reads renderer_, so it needs a prior
 * renderBegin or frameBegin.
 */
#include "plugins/cameras/physical/physical_render.h"

#include <cmath>

namespace lumocam {

namespace {
// Casts toward zero, so 2.9 gives tick 2 and -2.9 gives tick -2.
int truncTick(double t) { return static_cast<int>(t); }
}  // namespace

void PhysicalCameraRender::renderBegin(LUtils::LumoRenderer* renderer) {
  // The flag is set before renderingChanged so that dependents notified by the source already see
  // rendering() as true.
  rendering_ = 1;
  source_->renderingChanged();
  // The camera's own switches replace the renderer's.
  const CameraParamValues p = source_->valuesAt(0);
  // The values are read at tick 0, so animating useDof, useMoblur or subdivs does not change what
  // the renderer uses.
  renderer->settings.depthOfField = p.useDof;
  renderer->settings.motionBlur = p.useMoblur;
  // Every entry of the renderer's subdivs array gets the same camera value.
  for (int& s : renderer->settings.subdivs) s = p.subdivs;
  renderer_ = renderer;
}

void PhysicalCameraRender::renderEnd(LUtils::LumoRenderer*) {
  rendering_ = 0;
  source_->renderingChanged();
}

float PhysicalCameraRender::fieldOfView(const CameraRecord& rec) {
  const LUtils::Vector none;
  // Rays through normalised image x = -0.5 and +0.5 at y = 0 are the image's left and right edges,
  // so the angle between them is the horizontal field of view.
  const LensRay a = sampleLens(-0.5, 0.0, 0.0, 0.0, rec.imageDistance, rec, none, none, false,
                               nullptr, nullptr);
  const LensRay b = sampleLens(0.5, 0.0, 0.0, 0.0, rec.imageDistance, rec, none, none, false,
                               nullptr, nullptr);
  double dot = 0.0, la = 0.0, lb = 0.0;
  for (int i = 0; i < 3; ++i) {
    dot += double(a.direction[i]) * b.direction[i];
    la += double(a.direction[i]) * a.direction[i];
    lb += double(b.direction[i]) * b.direction[i];
  }
  // A zero-length direction makes la * lb zero and c NaN, which fails the c >= -1 test below;
  // clamping also guards acos against rounding just outside [-1, 1].
  double c = dot / std::sqrt(la * lb);
  if (!(c >= -1.0)) c = -1.0;  // also a zero direction
  if (c > 1.0) c = 1.0;
  const double angle = std::acos(c);
  return static_cast<float>(angle > kMaxFieldOfView ? kMaxFieldOfView : angle);
}

void PhysicalCameraRender::frameBegin(LUtils::LumoRenderer* renderer) {
  renderer_ = renderer;
  auto& settings = renderer->settings;
  auto& frame = renderer->frame;
  // At least one record, whatever sample count the renderer has.
  int n = settings.motionBlur ? settings.motionBlurSamples : 1;
  // A renderer reporting zero or negative motion-blur samples still gets one record.
  if (n < 1) n = 1;
  if (static_cast<size_t>(n) > records_.capacity()) {
    // Capacity is rounded up to the next multiple of 100, so n = 150 reserves 200 and n = 200
    // reserves 300; resize below never shrinks capacity.
    records_.reserve(static_cast<size_t>(n + 100 - n % 100));
  }
  records_.resize(static_cast<size_t>(n));
  if (n == 1) {
    records_[0] = evaluateAt(truncTick(frame.time));
  } else {
    // The interval as the frame record holds it on entry.
    const double start = frame.blurStart, end = frame.blurEnd;
    // Samples are spread evenly with both ends included: n = 3 over [0, 80] evaluates ticks 0, 40
    // and 80.
    for (int j = 0; j < n; ++j) records_[j] = evaluateAt(truncTick(start + (end - start) * j / (n - 1)));
  }
  type_ = source_->valuesAt(0).type;
  current_ = evaluateAt(truncTick(frame.time));
  // fieldOfView does not read renderer_, so it can run before the shutter interval is written
  // below.
  frame.fov = fieldOfView(current_);

  if (settings.motionBlur) {
    const double duration = records_[0].shutterFraction;
    const double tpf = source_->ticksPerFrame();
    const double T = frame.time;
    settings.blurDuration = static_cast<float>(duration);
    // Example with tpf = 160, duration 0.5 and T = 1600: type 2 ends the shutter at T, giving
    // [1520, 1600]. Type 1 with offset 0.25 shifts it by 40, giving [1640, 1720]. Any other type
    // opens at T, giving [1600, 1680].
    if (type_ == 2) {
      settings.blurCenter = 1.0f;
      frame.blurEnd = T;
      frame.blurStart = T - tpf * duration;
    } else if (type_ == 1) {
      settings.blurCenter = 0.0f;
      const double o = tpf * records_[0].shutterOffset;
      frame.blurStart = T + o;
      frame.blurEnd = T + o + tpf * duration;
    } else {
      settings.blurCenter = 0.0f;
      frame.blurStart = T;
      frame.blurEnd = T + tpf * duration;
    }
  }
  // Caching the frame's camera axes lets lensSetup skip autoShift for every sample while the axes
  // stay unchanged.
  shiftAxes_[0] = frame.cameraToWorld.row[1];
  shiftAxes_[1] = frame.cameraToWorld.row[2];
  autoShift_ = autoShift(shiftAxes_[0], shiftAxes_[1]);
  prepareBladeCorners(corners_, current_);
  // Unlike the sampling switches in renderBegin, the clip values are read at the frame's own tick.
  const CameraParamValues p = source_->valuesAt(truncTick(frame.time));
  clipOn_ = p.clipOn;
  clipNear_ = p.clipNear;
  clipFar_ = p.clipFar;
}

CameraRecord PhysicalCameraRender::evaluateAt(int tick) const {
  return evaluateCameraRecord(source_->valuesAt(tick), source_->environmentAt(tick));
}

LensSetup PhysicalCameraRender::lensSetup(double u, double v, const CameraRecord& rec) const {
  LensSetup s = prepareAperture(u, v, rec, &corners_);
  // Outside a render the lens shift is not applied, and renderer_ is not read.
  if (!rendering_) return s;
  if (!rec.autoShift) {
    setShift(s, rec.lensShift);
  } else {
    const LUtils::Matrix3& c2w = renderer_->frame.cameraToWorld;
    const auto same = [](const LUtils::Vector& a, const LUtils::Vector& b) {
      return a.x == b.x && a.y == b.y && a.z == b.z;
    };
    // The comparison is exact per component, so any change to either row, however small,
    // recomputes the shift from the current axes.
    setShift(s, same(c2w.row[1], shiftAxes_[0]) && same(c2w.row[2], shiftAxes_[1])
                    ? autoShift_
                    : autoShift(c2w.row[1], c2w.row[2]));
  }
  return s;
}

CameraRecord PhysicalCameraRender::blend(double time) const {
  return blendCameraRecords(records_.data(), static_cast<int>(records_.size()), time);
}

LensRay PhysicalCameraRender::computeLensRay(double x, double y, double u, double v, double time,
                                             int* valid, float* color, double* nearDist,
                                             double* farDist) const {
  // The record is blended at the sample time, so motion blur moves every lens parameter and not
  // just the transform.
  const CameraRecord rec = blend(time);
  return worldRay(x, y, rec, lensSetup(u, v, rec), valid, color, nearDist, farDist);
}

LensRay PhysicalCameraRender::worldRay(double x, double y, const CameraRecord& rec,
                                       const LensSetup& setup, int* valid, float* color,
                                       double* nearDist, double* farDist,
                                       float* dirDerivatives) const {
  const auto& frame = renderer_->frame;
  const double W = frame.width, H = frame.height, aspect = frame.pixelAspect;
  // Pixel (x, y) maps to normalised lens coordinates: x = 0 gives 0.5 and x = W gives -0.5; y is
  // divided by W * aspect, so W = 640, H = 480, aspect 1 and y = 0 give -0.375.
  const double xn = (0.5 * W - x) / W;
  const double yn = (y - 0.5 * H) / (W * aspect);
  const LUtils::Matrix3& c2w = frame.cameraToWorld;
  int ok = 0;
  LensRayDerivatives lens;
  LensRay r = sampleLensAt(xn, yn, rec.imageDistance, rec, setup, color, &ok,
                           dirDerivatives ? &lens : nullptr);
  if (valid) *valid = ok;
  double d[3] = {r.direction[0], r.direction[1], r.direction[2]};
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // A zero direction is left at zero instead of being divided by zero.
  if (len > 0.0)
    for (double& c : d) c /= len;
  if (dirDerivatives && ok) {
    // n = v / |v| gives dn = (dv - n (n . dv)) / |v|, with dv = dv/da da/dx (da/dx = -1 / W)
    // and dv/db db/dy (db/dy = 1 / (W aspect)).
    const double* v = lens.direction;
    const double l2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    const double invL2 = 1.0 / l2;
    const double invL = std::sqrt(invL2);
    // These are da/dx and db/dy from the pixel-to-lens mapping above, which chain the lens model's
    // partials to pixel units.
    const double scale[2] = {-1.0 / W, 1.0 / (W * aspect)};
    const double* partial[2] = {lens.dA, lens.dB};
    for (int axis = 0; axis < 2; ++axis) {
      double dv[3];
      for (int i = 0; i < 3; ++i) dv[i] = partial[axis][i] * scale[axis];
      const double along = (v[0] * dv[0] + v[1] * dv[1] + v[2] * dv[2]) * invL2;
      double dn[3];
      for (int i = 0; i < 3; ++i) dn[i] = (dv[i] - v[i] * along) * invL;
      const LUtils::Vector w = c2w.vectorTransform(LUtils::Vector(
          static_cast<float>(dn[0]), static_cast<float>(dn[1]), static_cast<float>(dn[2])));
      dirDerivatives[3 * axis + 0] = w.x;
      dirDerivatives[3 * axis + 1] = w.y;
      dirDerivatives[3 * axis + 2] = w.z;
    }
  }
  if (clipOn_ && nearDist && farDist) {
    // Near and far are distances along the normalised camera-space direction to the planes z =
    // -clipNear and z = -clipFar: with d[2] = -0.5 and clipNear 10, near is 20. Directions that do
    // not point down -z get 1e18.
    if (d[2] > -1e-6) {
      *nearDist = *farDist = 1e18;
    } else {
      *nearDist = -clipNear_ / d[2];
      *farDist = -clipFar_ / d[2];
    }
  }
  const LUtils::Vector o = c2w.pointTransform(LUtils::Vector(r.origin[0], r.origin[1], r.origin[2]));
  const LUtils::Vector dir = c2w.vectorTransform(
      LUtils::Vector(static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])));
  LensRay out;
  out.origin[0] = o.x;
  out.origin[1] = o.y;
  out.origin[2] = o.z;
  out.direction[0] = dir.x;
  out.direction[1] = dir.y;
  out.direction[2] = dir.z;
  return out;
}

bool PhysicalCameraRender::rayExists(double x, double y, const CameraRecord& rec) const {
  const auto& frame = renderer_->frame;
  const double W = frame.width;
  // Uses the same pixel-to-lens mapping as worldRay, so both test the same image point.
  return lensRayExists((0.5 * W - x) / W, (y - 0.5 * frame.height) / (W * frame.pixelAspect),
                       rec.imageDistance, rec);
}

int PhysicalCameraRender::getScreenRay(double x, double y, double time, float u, float v,
                                       float ray[6], double* nearDist, double* farDist,
                                       float derivatives[12], float color[3]) {
  // These defaults stand unless clipping is on, since worldRay writes the distances only when
  // clipOn_ is set.
  if (nearDist) *nearDist = 0.0;
  if (farDist) *farDist = 1e18;
  // One lens evaluation gives the ray and, exactly, its derivatives: the lens point does not
  // move with the pixel, the direction's derivatives come from the lens model's own.
  const CameraRecord rec = blend(time);
  const LensSetup setup = lensSetup(u, v, rec);
  int ok = 0;
  float dirDerivatives[6];
  const LensRay main = worldRay(x, y, rec, setup, &ok, color, nearDist, farDist,
                                derivatives ? dirDerivatives : nullptr);
  // An invalid sample returns before dirDerivatives is read; worldRay fills it only when the ray
  // is valid.
  if (!ok) return 0;
  // The pixel has a ray only when its neighbours 0.01 pixel to each side have one too: at the
  // edge of a distortion's reach the sample gets none.
  if (!rayExists(x - 0.01, y, rec) || !rayExists(x + 0.01, y, rec) || !rayExists(x, y - 0.01, rec) ||
      !rayExists(x, y + 0.01, rec))
    return 0;
  for (int i = 0; i < 3; ++i) {
    ray[i] = main.origin[i];
    ray[3 + i] = main.direction[i];
  }
  if (derivatives) {
    // Slots 0-5, the origin's derivatives, are zero because the lens point does not move with the
    // pixel; slots 6-11 hold the world-space direction derivatives for x and then y.
    for (int i = 0; i < 6; ++i) derivatives[i] = 0.0f;
    for (int i = 0; i < 6; ++i) derivatives[6 + i] = dirDerivatives[i];
  }
  return 1;
}

void PhysicalCameraRender::worldToScreen(const LUtils::Vector& point, float screen[2]) {
  // Projection uses the records blended at time 0.0, not at a sample's time.
  lumocam::worldToScreen(point, blend(0.0), renderer_->frame, screen);
}

void PhysicalCameraRender::getColorMultiplier(float color[3]) {
  const CameraRecord rec = blend(0.0);
  // The multiplier also comes from the time 0.0 blend.
  for (int i = 0; i < 3; ++i) color[i] = rec.colorMultiplier[i];
}

}  // namespace lumocam
