// Lights of the host SDK stand-in: the light state the host shades its viewports with, the
// exclusion list, the light object classes with the queries the host asks, the render-time
// light descriptor a light hands the renderer for each of its nodes, and the host's master
// scale.
#pragma once

#include <string>
#include <vector>

#include "platform/maxsdk/iosave.h"
#include "platform/maxsdk/max_math.h"
#include "platform/maxsdk/object.h"

class INode;
class ShadeContext;

// The host's system unit: metres per scene unit (1 unless set).
LUMO_SDK_API float GetMasterScale();
LUMO_SDK_API void SetMasterScale(float metresPerUnit);

// What a light reports to the host at a time.
struct LightState {
  int type = 0;  // 0 omni, 1 spot, 2 directional
  Matrix3 tm;
  Color color{0, 0, 0};
  float intens = 0.0f;
  float hotsize = 0.0f, fallsize = 0.0f;
  int useNearAtten = 0;
  float nearAttenStart = 0.0f, nearAttenEnd = 0.0f;
  int useAtten = 0;
  float attenStart = 0.0f, attenEnd = 0.0f;
  int shape = 1;
  float aspect = 1.0f;
  BOOL overshoot = FALSE;
  BOOL shadow = FALSE;
  BOOL on = FALSE;
  BOOL affectDiffuse = FALSE, affectSpecular = FALSE, ambientOnly = FALSE;
  DWORD extra = 0;
};

// Exclusion-list flags: the list names the nodes lit (include) rather than those left out, and
// what it applies to.
constexpr int NT_INCLUDE = 1;
constexpr int NT_AFFECT_ILLUM = 2;
constexpr int NT_AFFECT_SHADOWCAST = 4;

// The nodes a light leaves out (or lights alone), held by name, with the list's flags. Saved
// as the flags (4 bytes), a count (4 bytes) and the names, each zero-terminated.
class LUMO_SDK_API ExclList {
 public:
  explicit ExclList(int flags = NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST) : flags_(flags) {}
  int Count() const { return int(names_.size()); }
  const std::string& Name(int i) const { return names_[size_t(i)]; }
  // Adds the node's name (once).
  void Append(INode* node);
  void AppendName(const std::string& name);
  int FindNode(INode* node) const;  // index, or -1
  void RemoveAll() { names_.clear(); }
  BOOL TestFlag(int f) const { return (flags_ & f) != 0; }
  void SetFlag(int f, BOOL on = TRUE) { flags_ = on ? (flags_ | f) : (flags_ & ~f); }
  int Flags() const { return flags_; }
  void SetFlags(int f) { flags_ = f; }
  // Whether a light with this list lights (illumination) or shadows (shadow casting) the node.
  bool Affects(INode* node, bool shadowCasting) const;

  IOResult Save(ISave* isave) const;
  // IO_ERROR when the data are cut short or the count is negative; the list then keeps what
  // it held before.
  IOResult Load(ILoad* iload);
  // The older form: a table of names alone (a count and zero-terminated names).
  IOResult LoadNameTable(ILoad* iload);
  // A scene merged into the current one: names are kept as they are.
  void OnMerge(void* /*mergeManager*/) {}

 private:
  int flags_;
  std::vector<std::string> names_;
};

// The renderer's view of the frame as a light descriptor gets it: the host's exposure control
// (physical scale of one value at a time), when there is one.
class LUMO_SDK_API ToneOperator {
 public:
  virtual ~ToneOperator();
  // Scene intensity that shows as one display unit at time t.
  virtual float GetPhysicalUnit(TimeValue t) const = 0;
};
constexpr Interface_ID TONE_OPERATOR_INTERFACE_ID(0x1563269c, 0x7ec41d84);

class RendContext {};
class RenderGlobalContext {
 public:
  ToneOperator* pToneOp = nullptr;
  TimeValue time = 0;
};

class ObjLightDesc;

// The light object: the queries the host and the renderer ask of every light.
class LUMO_SDK_API LightObject : public Object {
 public:
  ~LightObject() override;
  SClass_ID SuperClassID() override { return LIGHT_CLASS_ID; }
  virtual RefResult EvalLightState(TimeValue t, Interval& valid, LightState* ls) = 0;
  // The render-time descriptor for node (owned by the caller, freed with DeleteThis); null
  // for lights the renderer does not render.
  virtual ObjLightDesc* CreateLightDesc(INode* /*n*/, BOOL /*forceShadowBuf*/ = FALSE) { return nullptr; }
  virtual void SetUseLight(int onOff) = 0;
  virtual BOOL GetUseLight() = 0;
  virtual void SetTDist(TimeValue t, float d) = 0;
  virtual float GetTDist(TimeValue t, Interval& valid) = 0;
  virtual ExclList& GetExclusionList() = 0;
  virtual void SetExclusionList(ExclList& list) = 0;
};

// The host's general light: the constant queries of a light type, the shadow bias pair and a
// new light of the same class. The order of the queries is the host's.
class LUMO_SDK_API GenLight : public LightObject {
 public:
  ~GenLight() override;
  virtual GenLight* NewLight(int type) = 0;
  virtual void Enable(int enab) = 0;  // the on state, as SetUseLight
  virtual int Type() = 0;  // first type query
  virtual Point3 GetRGBColor(TimeValue t, Interval& valid) = 0;
  virtual float GetIntensity(TimeValue t, Interval& valid) = 0;
  virtual float GetContrast(TimeValue t, Interval& valid) = 0;
  virtual float GetHotspot(TimeValue t, Interval& valid) = 0;
  virtual float GetFallsize(TimeValue t, Interval& valid) = 0;
  virtual float GetAtten(TimeValue t, int which, Interval& valid) = 0;  // the attenuation query
  virtual int GetShadowType() = 0;  // second type query
  virtual float GetMapRange(TimeValue t, Interval& valid) = 0;  // the float query after it
  virtual float GetAspect(TimeValue t, Interval& valid) = 0;
  virtual ULONG GetShadowGeneratorID() = 0;  // the id query
  virtual Point3 GetShadColor(TimeValue t, Interval& valid) = 0;
  virtual Point3 GetAmbientColor(TimeValue t, Interval& valid) = 0;
  virtual Point3 GetAtmosShadowColor(TimeValue t, Interval& valid) = 0;
  virtual Point3 GetProjectorColor(TimeValue t, Interval& valid) = 0;
  virtual void SetMapBias(TimeValue t, float f) = 0;
  virtual float GetMapBias(TimeValue t, Interval& valid) = 0;
};

// The render-time form of one light node. The base update takes the node's transform and the
// light's state at the frame.
class LUMO_SDK_API ObjLightDesc {
 public:
  explicit ObjLightDesc(INode* n);
  ObjLightDesc(const ObjLightDesc&) = delete;
  ObjLightDesc& operator=(const ObjLightDesc&) = delete;
  virtual ~ObjLightDesc();
  // Interfaces by id (the renderer asks for its light part); null when not served.
  virtual void* GetInterface(Interface_ID /*id*/) { return nullptr; }
  virtual void DeleteThis() { delete this; }
  // The host's illumination of a host shade context: colour, direction to the light, N.L and
  // diffuse coefficient; FALSE when the light does not light it.
  virtual BOOL Illuminate(ShadeContext& /*sc*/, Point3& /*normal*/, Color& /*color*/, Point3& /*dir*/,
                          float& /*dotNL*/, float& /*diffuseCoef*/) {
    return FALSE;
  }
  virtual Point3 LightPosition() { return lightPos; }
  virtual ExclList* GetExclList() { return nullptr; }
  // Once per frame before any illumination: lightToWorld from the node's object transform,
  // worldToLight its inverse, lightPos its translation, ls the light's state at t.
  virtual int Update(TimeValue t, const RendContext& rc, RenderGlobalContext* rgc, BOOL shadows,
                     BOOL shadowMapChanged);
  virtual int UpdateViewDepParams(const Matrix3& /*worldToCam*/) { return 1; }

  LightState ls;
  INode* inode;
  Point3 lightPos;
  Matrix3 lightToWorld;
  Matrix3 worldToLight;
};
