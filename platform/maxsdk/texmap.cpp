// Texture maps and shade contexts of the host SDK stand-in.
#include "platform/maxsdk/texmap.h"

#include <cmath>

#include "platform/maxsdk/iosave.h"

// Puts back the neutral values the header's initialisers give: black colour and transparency, ior
// 1, no G-buffer id and no elements. A context reused between shading points therefore starts
// clean.
void ShadeOutput::Reset(int) {
  c = Color();
  t = Color();
  ior = 1.0f;
  gbufId = 0;
  nElements = 0;
}

ShadeContext::~ShadeContext() = default;
MtlBase::~MtlBase() = default;
IMtlParams::~IMtlParams() = default;
ParamDlg::~ParamDlg() = default;

// Rescales the object-space point so that each axis of the object box spans [-1, 1]. For example,
// with pmin.x 0 and width 2, x = 1.5 gives 1.5 * 2 / 2 - 1 = 0.5. An axis of zero width answers 0
// instead of dividing by zero. With the default box and point this gives (-1, -1, -1).
Point3 ShadeContext::PObjRelBox() {
  Box3 b = ObjectBox();
  Point3 p = PObj();
  Point3 w = b.pmax - b.pmin;
  auto rel = [](float v, float lo, float width) {
    return width != 0.0f ? (v - lo) * 2.0f / width - 1.0f : 0.0f;
  };
  return Point3(rel(p.x, b.pmin.x, w.x), rel(p.y, b.pmin.y, w.y), rel(p.z, b.pmin.z, w.z));
}

Point3 BasicShadeContext::UVW(int channel) {
  // Channels outside 0..99 would index past the uvw array, so they answer the zero point.
  return (channel >= 0 && channel < 100) ? uvw[channel] : Point3();
}

float Texmap::EvalMono(ShadeContext& sc) {
  // Alpha plays no part: (0.3, 0.6, 0.9, 0) gives 0.6.
  AColor c = EvalColor(sc);
  return (c.r + c.g + c.b) / 3.0f;
}

namespace {
constexpr USHORT CHUNK_MAP_DATA = 0x0200;

IOResult writeFloats(ISave* s, std::initializer_list<float> v) {
  // Every value goes as a raw 4-byte float into one data chunk. Stops with IO_ERROR at the first
  // failed write.
  s->BeginChunk(CHUNK_MAP_DATA);
  ULONG w;
  for (float f : v)
    if (s->Write(&f, 4, &w) != IO_OK) return IO_ERROR;
  return s->EndChunk();
}

// Reads exactly n floats from the data chunk; IO_ERROR when it is missing or short.
IOResult readFloats(ILoad* l, float* out, size_t n) {
  IOResult res;
  bool found = false;
  // Visits every chunk at this level and closes each one, so unknown chunks are skipped. If the
  // data chunk occurs twice, the later one overwrites out. Only IO_ERROR from OpenChunk counts as
  // failure; any other result just ends the walk.
  while ((res = l->OpenChunk()) == IO_OK) {
    if (l->CurChunkID() == CHUNK_MAP_DATA) {
      ULONG r;
      if (l->Read(out, ULONG(n * 4), &r) != IO_OK) return IO_ERROR;
      found = true;
    }
    l->CloseChunk();
  }
  if (res == IO_ERROR || !found) return IO_ERROR;
  // NaN and infinities become 0 so that a loaded map never evaluates to them.
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(out[i])) out[i] = 0.0f;
  return IO_OK;
}
}  // namespace

// ---- ConstantTexmap ----

ConstantTexmap::ConstantTexmap(AColor c) : color(c), mono((c.r + c.g + c.b) / 3.0f) {}
ConstantTexmap::ConstantTexmap(AColor c, float m) : color(c), mono(m) {}
AColor ConstantTexmap::EvalColor(ShadeContext&) { return color; }
float ConstantTexmap::EvalMono(ShadeContext&) { return mono; }

ReferenceTarget* ConstantTexmap::Clone(RemapDir& remap) {
  // Uses the two-argument constructor because the one-argument form would recompute mono from the
  // colour and lose a custom value.
  auto* c = new ConstantTexmap(color, mono);
  BaseClone(this, c, remap);
  return c;
}

IOResult ConstantTexmap::Save(ISave* s) {
  // Order r, g, b, a, mono, which Load reads back by index.
  return writeFloats(s, {color.r, color.g, color.b, color.a, mono});
}

IOResult ConstantTexmap::Load(ILoad* l) {
  float v[5];
  // On failure the members are left as they were.
  if (readFloats(l, v, 5) != IO_OK) return IO_ERROR;
  color = AColor(v[0], v[1], v[2], v[3]);
  mono = v[4];
  return IO_OK;
}

// ---- UVRampTexmap ----

AColor UVRampTexmap::EvalColor(ShadeContext& sc) {
  Point3 uvw = sc.UVW(channel);
  // The coordinates go straight into r, g, b without clamping, so values outside [0, 1] pass
  // through.
  return AColor(uvw.x, uvw.y, uvw.z, 1.0f);
}

float UVRampTexmap::EvalMono(ShadeContext& sc) { return sc.UVW(channel).x; }

ReferenceTarget* UVRampTexmap::Clone(RemapDir& remap) {
  auto* c = new UVRampTexmap(channel);
  BaseClone(this, c, remap);
  return c;
}

// The channel travels as a float so every map shares the float-only chunk format.
IOResult UVRampTexmap::Save(ISave* s) { return writeFloats(s, {float(channel)}); }

IOResult UVRampTexmap::Load(ILoad* l) {
  float v[1];
  // Accepts only channels 0..99, the range BasicShadeContext::UVW indexes. int() truncates, so 2.7
  // loads as channel 2.
  if (readFloats(l, v, 1) != IO_OK || v[0] < 0 || v[0] > 99) return IO_ERROR;
  channel = int(v[0]);
  return IO_OK;
}

// ---- CheckerTexmap ----

CheckerTexmap::CheckerTexmap(AColor ca, AColor cb, int n, int ch)
    : a(ca), b(cb), tiles(n), channel(ch) {}

AColor CheckerTexmap::EvalColor(ShadeContext& sc) {
  Point3 uvw = sc.UVW(channel);
  // The tile's parity in doubles: coordinates from a file may lie beyond every integer type
  // (or be NaN, which falls on b).
  const double k = std::floor(double(uvw.x) * tiles) + std::floor(double(uvw.y) * tiles);
  // Example with tiles 2, u 0.6, v 0.3: floor(1.2) + floor(0.6) = 1, which is odd, so b. fmod
  // keeps the sign, so an odd negative sum gives -1, which also picks b.
  return std::fmod(k, 2.0) == 0.0 ? a : b;
}

ReferenceTarget* CheckerTexmap::Clone(RemapDir& remap) {
  auto* c = new CheckerTexmap(a, b, tiles, channel);
  BaseClone(this, c, remap);
  return c;
}

IOResult CheckerTexmap::Save(ISave* s) {
  return writeFloats(s, {a.r, a.g, a.b, a.a, b.r, b.g, b.b, b.a, float(tiles), float(channel)});
}

IOResult CheckerTexmap::Load(ILoad* l) {
  float v[10];
  if (readFloats(l, v, 10) != IO_OK) return IO_ERROR;
  // The tile count (1..1e6) and channel (0..99) are checked before any member changes, so a
  // rejected file leaves the map untouched.
  if (v[8] < 1 || v[8] > 1e6f || v[9] < 0 || v[9] > 99) return IO_ERROR;
  a = AColor(v[0], v[1], v[2], v[3]);
  b = AColor(v[4], v[5], v[6], v[7]);
  tiles = int(v[8]);
  channel = int(v[9]);
  return IO_OK;
}

// ---- ProbeTexmap ----

ProbeTexmap::ProbeTexmap(AColor c, float m, int ch) : color(c), mono(m), channel(ch) {}

void ProbeTexmap::Update(TimeValue t, Interval& valid) {
  // Both counters are atomics, so Update needs no lock. Its own validity is then intersected into
  // the caller's interval.
  ++updates;
  lastUpdate = t;
  valid &= validity;
}

void ProbeTexmap::record(Call::Kind k, ShadeContext& sc) {
  // The context is queried before the lock is taken, so concurrent render threads serialise only
  // on the append.
  Call c{k, sc.UVW(channel), sc.P(), sc.Normal(), sc.CurTime()};
  std::lock_guard<std::mutex> g(lock);
  calls.push_back(c);
}

AColor ProbeTexmap::EvalColor(ShadeContext& sc) {
  record(Call::Color, sc);
  return color;
}

float ProbeTexmap::EvalMono(ShadeContext& sc) {
  record(Call::Mono, sc);
  return mono;
}

Point3 ProbeTexmap::EvalNormalPerturb(ShadeContext& sc) {
  record(Call::Perturb, sc);
  return Point3();
}

std::vector<ProbeTexmap::Call> ProbeTexmap::Calls() const {
  std::lock_guard<std::mutex> g(lock);
  // Returns a copy taken under the lock, so a caller can inspect it while evaluations keep
  // appending.
  return calls;
}

void ProbeTexmap::ClearCalls() {
  std::lock_guard<std::mutex> g(lock);
  calls.clear();
}

ReferenceTarget* ProbeTexmap::Clone(RemapDir& remap) {
  auto* c = new ProbeTexmap(color, mono, channel);
  // The constructor does not take validity, so it is copied here. Recorded calls and counters are
  // not copied, so the clone starts with none.
  c->validity = validity;
  BaseClone(this, c, remap);
  return c;
}
