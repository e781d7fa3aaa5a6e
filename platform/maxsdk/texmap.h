// Texture maps and shade contexts of the host SDK stand-in, with a few stand-in maps.
// Evaluation (EvalColor, EvalMono, EvalNormalPerturb) only reads the map and may run on many
// render threads at once; Update runs on the calling thread before rendering.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/maxsdk/max_math.h"
#include "platform/maxsdk/ref.h"

class Texmap;
class INode;
class Object;
class LightDesc;
class RenderGlobalContext;

// Coordinate systems of ShadeContext::PointTo and friends.
enum RefFrame { REF_CAMERA = 0, REF_WORLD = 1, REF_OBJECT = 2 };

struct ShadeOutput {
  Color c;          // colour
  Color t;          // transparency
  float ior = 1.0f;
  int gbufId = 0;
  int nElements = 0;
  LUMO_SDK_API void Reset(int n = -1);
};

// Where a texture is evaluated. The members and defaults answer a neutral point at the origin;
// a renderer or a plug-in derives its own context and answers what it knows.
class LUMO_SDK_API ShadeContext {
 public:
  ShadeContext() = default;
  virtual ~ShadeContext();

  ULONG mode = 0;
  BOOL doMaps = TRUE;
  BOOL filterMaps = FALSE;
  BOOL shadow = FALSE;
  BOOL backFace = FALSE;
  int mtlNum = 0;
  Color ambientLight;
  int nLights = 0;
  int rayLevel = 0;
  int xshadeID = 0;
  LightDesc* skipLight = nullptr;
  RenderGlobalContext* globContext = nullptr;
  ShadeOutput out;

  virtual Class_ID ClassID() { return Class_ID(0, 0); }
  virtual BOOL InMtlEditor() { return FALSE; }
  virtual int Antialias() { return 0; }
  virtual int ProjType() { return 0; }
  virtual LightDesc* Light(int /*n*/) { return nullptr; }
  virtual TimeValue CurTime() { return 0; }
  virtual int NodeID() { return -1; }
  virtual INode* Node() { return nullptr; }
  virtual Object* GetEvalObject() { return nullptr; }
  virtual Point3 BarycentricCoords() { return Point3(0.0f, 0.0f, 0.0f); }
  virtual int FaceNumber() { return 0; }
  virtual Point3 Normal() { return Point3(0.0f, 0.0f, 1.0f); }
  virtual void SetNormal(Point3 /*p*/) {}
  virtual Point3 OrigNormal() { return Normal(); }
  virtual Point3 GNormal() { return Normal(); }
  virtual Point3 V() { return Point3(0.0f, 0.0f, -1.0f); }
  virtual void SetView(Point3 /*p*/) {}
  virtual Point3 OrigView() { return V(); }
  virtual Point3 ReflectVector() { return Point3(0.0f, 0.0f, 1.0f); }
  virtual Point3 RefractVector(float /*ior*/) { return Point3(0.0f, 0.0f, 1.0f); }
  virtual void SetIOR(float /*ior*/) {}
  virtual float GetIOR() { return 1.0f; }
  virtual Point3 CamPos() { return Point3(); }
  virtual Point3 P() { return Point3(); }
  virtual Point3 DP() { return Point3(); }
  virtual void DP(Point3& dpdx, Point3& dpdy) { dpdx = dpdy = Point3(); }
  virtual Point3 PObj() { return P(); }
  virtual Point3 DPObj() { return Point3(); }
  virtual Box3 ObjectBox() { return Box3(Point3(0, 0, 0), Point3(1, 1, 1)); }
  virtual Point3 PObjRelBox();
  virtual Point3 DPObjRelBox() { return Point3(); }
  virtual void ScreenUV(Point2& uv, Point2& duv) { uv = duv = Point2(); }
  virtual IPoint2 ScreenCoord() { return IPoint2(); }
  virtual Point3 UVW(int /*channel*/ = 1) { return Point3(); }
  virtual Point3 DUVW(int /*channel*/ = 1) { return Point3(); }
  virtual void DPdUVW(Point3 dP[3], int /*channel*/ = 1) { dP[0] = dP[1] = dP[2] = Point3(); }
  virtual int BumpBasisVectors(Point3 /*dP*/[2], int /*axis*/, int /*channel*/ = 1) { return 0; }
  virtual AColor EvalEnvironMap(Texmap* /*map*/, Point3 /*view*/) { return AColor(0, 0, 0, 1); }
  virtual void GetBGColor(Color& /*bg*/, Color& /*transp*/, BOOL /*fogBG*/ = TRUE) {}
  virtual float CamNearRange() { return 0.0f; }
  virtual float CamFarRange() { return 0.0f; }
  virtual Point3 PointTo(const Point3& p, RefFrame /*ito*/) { return p; }
  virtual Point3 PointFrom(const Point3& p, RefFrame /*ifrom*/) { return p; }
  virtual Point3 VectorTo(const Point3& p, RefFrame /*ito*/) { return p; }
  virtual Point3 VectorFrom(const Point3& p, RefFrame /*ifrom*/) { return p; }
  virtual void ResetOutput(int n = -1) { out.Reset(n); }
  // The G-buffer id of what is being shaded (the renderer's object-id channel).
  void SetGBufferID(int id) { out.gbufId = id; }
};

// A shade context whose answers are plain members (tests and simple callers).
class LUMO_SDK_API BasicShadeContext : public ShadeContext {
 public:
  Point3 p, n{0.0f, 0.0f, 1.0f}, view{0.0f, 0.0f, -1.0f};
  Point3 uvw[100];  // per map channel
  TimeValue t = 0;
  INode* node = nullptr;
  TimeValue CurTime() override { return t; }
  INode* Node() override { return node; }
  Point3 P() override { return p; }
  Point3 Normal() override { return n; }
  void SetNormal(Point3 v) override { n = v; }
  Point3 V() override { return view; }
  void SetView(Point3 v) override { view = v; }
  Point3 UVW(int channel = 1) override;
};

// The material editor's services as a map's parameter dialog sees them (the editor itself is
// not part of the stand-in).
class LUMO_SDK_API IMtlParams {
 public:
  virtual ~IMtlParams();
  virtual TimeValue GetTime() { return 0; }
};

// A texture's or material's parameter dialog in the material editor.
class LUMO_SDK_API ParamDlg {
 public:
  virtual ~ParamDlg();
  virtual Class_ID ClassID() = 0;
  // The editor shows another map of the same class in the dialog.
  virtual void SetThing(ReferenceTarget* m) = 0;
  virtual ReferenceTarget* GetThing() = 0;
  virtual void SetTime(TimeValue /*t*/) {}
  virtual void ReloadDialog() {}
  virtual void ActivateDlg(BOOL /*onOff*/) {}
  virtual void DeleteThis() = 0;
};

class LUMO_SDK_API MtlBase : public ReferenceTarget {
 public:
  ~MtlBase() override;
  // The material editor's dialog for this map (null: none).
  virtual ParamDlg* CreateParamDlg(HWND /*hwMtlEdit*/, IMtlParams* /*imp*/) { return nullptr; }
  // Prepares the map for evaluation at t and narrows valid to the time range its result holds.
  virtual void Update(TimeValue /*t*/, Interval& /*valid*/) {}
  virtual void Reset() {}
  virtual Interval Validity(TimeValue /*t*/) { return FOREVER; }
  // The map's name as the material editor shows it.
  void SetName(const TSTR& s) { mapName = s; }
  const TSTR& GetName() const { return mapName; }
  // The map's G-buffer (effects channel) id, 0 when none is set.
  int GetGBufID() const { return gbufID; }
  void SetGBufID(int id) { gbufID = id; }

 private:
  TSTR mapName;
  int gbufID = 0;
};

class LUMO_SDK_API Texmap : public MtlBase {
 public:
  SClass_ID SuperClassID() override { return TEXMAP_CLASS_ID; }
  virtual AColor EvalColor(ShadeContext& sc) = 0;
  // The default is the colour's mean intensity.
  virtual float EvalMono(ShadeContext& sc);
  virtual Point3 EvalNormalPerturb(ShadeContext& /*sc*/) { return Point3(); }
  virtual int NumSubTexmaps() { return 0; }
  virtual Texmap* GetSubTexmap(int /*i*/) { return nullptr; }
  virtual void SetSubTexmap(int /*i*/, Texmap* /*m*/) {}
};

// ---- stand-in maps ----
constexpr Class_ID LUMO_CONSTANT_MAP_CLASS_ID(0x4C4D0001u, 0x10u);
constexpr Class_ID LUMO_UVRAMP_MAP_CLASS_ID(0x4C4D0002u, 0x10u);
constexpr Class_ID LUMO_CHECKER_MAP_CLASS_ID(0x4C4D0003u, 0x10u);
constexpr Class_ID LUMO_PROBE_MAP_CLASS_ID(0x4C4D0004u, 0x10u);

// One colour everywhere; mono is the given value (the colour's intensity by default).
class LUMO_SDK_API ConstantTexmap : public Texmap {
 public:
  explicit ConstantTexmap(AColor c = AColor(0, 0, 0, 1));
  ConstantTexmap(AColor c, float mono);
  Class_ID ClassID() override { return LUMO_CONSTANT_MAP_CLASS_ID; }
  void GetClassName(TSTR& s) override { s = "Constant"; }
  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  ReferenceTarget* Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  AColor color;
  float mono;
};

// Colour (u, v, w, 1) of a map channel; mono is u.
class LUMO_SDK_API UVRampTexmap : public Texmap {
 public:
  explicit UVRampTexmap(int channel = 1) : channel(channel) {}
  Class_ID ClassID() override { return LUMO_UVRAMP_MAP_CLASS_ID; }
  void GetClassName(TSTR& s) override { s = "UV ramp"; }
  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  ReferenceTarget* Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  int channel;
};

// A checker of tiles x tiles squares over u and v in [0, 1): colour a where
// floor(u * tiles) + floor(v * tiles) is even, colour b elsewhere.
class LUMO_SDK_API CheckerTexmap : public Texmap {
 public:
  CheckerTexmap(AColor a = AColor(0, 0, 0, 1), AColor b = AColor(1, 1, 1, 1), int tiles = 2,
                int channel = 1);
  Class_ID ClassID() override { return LUMO_CHECKER_MAP_CLASS_ID; }
  void GetClassName(TSTR& s) override { s = "Checker"; }
  AColor EvalColor(ShadeContext& sc) override;
  ReferenceTarget* Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  AColor a, b;
  int tiles;
  int channel;
};

// Records every call made to it (thread-safe) and answers a fixed colour and mono value.
class LUMO_SDK_API ProbeTexmap : public Texmap {
 public:
  explicit ProbeTexmap(AColor c = AColor(1, 1, 1, 1), float mono = 1.0f, int channel = 1);
  Class_ID ClassID() override { return LUMO_PROBE_MAP_CLASS_ID; }
  void GetClassName(TSTR& s) override { s = "Probe"; }
  void Update(TimeValue t, Interval& valid) override;
  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext& sc) override;
  ReferenceTarget* Clone(RemapDir& remap) override;

  struct Call {
    enum Kind { Color, Mono, Perturb } kind;
    Point3 uvw;  // UVW of the probe's channel
    Point3 p;
    Point3 n;
    TimeValue t;
  };
  std::vector<Call> Calls() const;
  int UpdateCount() const { return updates.load(); }
  TimeValue LastUpdateTime() const { return lastUpdate.load(); }
  void ClearCalls();

  AColor color;
  float mono;
  int channel;
  // The validity Update reports (intersected into the caller's interval).
  Interval validity = FOREVER;

 private:
  mutable std::mutex lock;
  std::vector<Call> calls;
  std::atomic<int> updates{0};
  std::atomic<TimeValue> lastUpdate{0};
  void record(Call::Kind k, ShadeContext& sc);
};
