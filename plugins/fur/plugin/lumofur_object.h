// LumoFur: the fur scene object, a geometric object holding the three parameter blocks, and
// the render object that snapshots the source node's mesh for the render instances.
#pragma once

#include <memory>

#include "platform/maxsdk/object.h"
#include "platform/renderer/render_object.h"
#include "plugins/fur/plugin/lumofur_params.h"

constexpr Class_ID LUMOFUR_CLASS_ID(0x527763c6, 0x26b35193);
// Interface id by which the renderer asks an object for its render-object part.
constexpr ULONG I_LUMO_RENDER_OBJECT = 0x20122002u;

class LumoFur : public GeomObject, public LUtils::LRenderObject {
 public:
  LumoFur();
  ~LumoFur() override;

  // Identity.
  void GetClassName(TSTR& s) override { s = "LumoFur"; }
  void GetObjectName(TSTR& s) override { s = "LumoFur"; }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  Class_ID ClassID() override { return LUMOFUR_CLASS_ID; }
  void DeleteThis() override { delete this; }

  // 0x20122002: the render-object part.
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

  // ---- render object (lumofur_render.cpp) ----
  int init(const ObjectState& os, INode* node, LUtils::LumoCore* core) override;
  LUtils::LRenderInstance* newRenderInstance(INode* node, LUtils::LumoCore* core, int index) override;
  void deleteRenderInstance(LUtils::LRenderInstance* instance) override;
  void renderBegin(TimeValue t, LUtils::LumoCore* core) override;
  void renderEnd(LUtils::LumoCore* core) override;
  void frameBegin(TimeValue t, LUtils::LumoCore* core) override;
  void frameEnd(LUtils::LumoCore* core) override;
  // The motion-blur sample nearest to `time` (a midpoint goes to the later sample); the
  // current snapshot when there are no samples.
  LUtils::StaticMeshInfo* meshSampleAt(TimeValue time);

  // The snapshot of the source mesh and the time range it holds for (NEVER: none).
  LUtils::StaticMeshInfo meshInfo;
  Interval meshValidity = NEVER;
  // Motion-blur samples over the shutter, ascending times.
  int numMeshSamples = 0;
  std::unique_ptr<TimeValue[]> meshSampleTimes;
  std::unique_ptr<LUtils::StaticMeshInfo[]> meshSamples;
  int faceAreaCount() const { return numFaceAreas; }
  const float* faceAreaTable() const { return faceAreas; }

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
