// LumoFur: the fur scene object, a geometric object holding the three parameter blocks. Its
// render side and its viewport preview join in later; until then the render-object query
// answers null and the object shows nothing in the viewports.
#pragma once

#include "platform/maxsdk/object.h"
#include "plugins/fur/plugin/lumofur_params.h"

constexpr Class_ID LUMOFUR_CLASS_ID(0x527763c6, 0x26b35193);
// Interface id by which the renderer asks an object for its render-object part.
constexpr ULONG I_LUMO_RENDER_OBJECT = 0x20122002u;

class LumoFur : public GeomObject {
 public:
  LumoFur();
  ~LumoFur() override;

  // Identity.
  void GetClassName(TSTR& s) override { s = "LumoFur"; }
  void GetObjectName(TSTR& s) override { s = "LumoFur"; }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  Class_ID ClassID() override { return LUMOFUR_CLASS_ID; }
  void DeleteThis() override { delete this; }

  // The render-object part (0x20122002) is not built yet: null.
  void* GetInterface(ULONG id) override;
  void ReleaseInterface(ULONG id, void* i) override;

  // Sub-animatables, parameter blocks and references: the three blocks.
  int NumSubs() override { return 3; }
  Animatable* SubAnim(int i) override;
  TSTR SubAnimName(int i) override;
  int NumParamBlocks() override { return 3; }
  IParamBlock2* GetParamBlock(int i) override;
  IParamBlock2* GetParamBlockByID(short id) override;
  int NumRefs() override { return 3; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle target) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID,
                             RefMessage message, BOOL propagate) override;
  ReferenceTarget* Clone(RemapDir& remap) override;

  // Editing: the dialog procedures serve this object while its rollups are open.
  void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
  void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;

  // Evaluation.
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  Interval ObjectValidity(TimeValue) override { return FOREVER; }
  CreateMouseCallBack* GetCreateMouseCallBack() override { return nullptr; }
  int CanConvertToType(Class_ID) override { return FALSE; }
  Object* ConvertToType(TimeValue, Class_ID) override { return nullptr; }

  // Fills the snapshot from the blocks at t.
  void getFurParams(FurParams& out, TimeValue t);

  // Whether the viewport preview must be rebuilt (a parameter changed since it was built).
  bool previewStale() const { return previewCache.time.Empty(); }

 private:
  IParamBlock2* pblocks[3] = {nullptr, nullptr, nullptr};
  // The face-area table of the source mesh at the reference frame (filled at render begin).
  int numFaceAreas = 0;
  float* faceAreas = nullptr;
  // The viewport preview; stale (NEVER) at construction and after every parameter change.
  struct PreviewCache {
    Interval time = NEVER;
  } previewCache;
};
