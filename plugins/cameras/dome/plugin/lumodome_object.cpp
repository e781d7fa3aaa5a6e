/*
 * Host object of the dome camera: it owns the parameter block at reference 0, a rollup map while
 * edited, and answers the camera queries from that block with a fixed target distance of 100. It
 * is also the DomeParamSource its render part reads at each frame. The map is null except between
 * BeginEditParams and EndEditParams, and the destructor destroys a map left open.
 */
#include "plugins/cameras/dome/plugin/lumodome_object.h"

#include "platform/renderer/host_services.h"
#include "plugins/cameras/dome/plugin/lumodome_classdesc.h"

namespace lumodome {

LumoCamera::LumoCamera() : lumocamobj::CameraObjectBase("LumoDomeCamera Parameters") {}

LumoCamera::~LumoCamera() {
  if (map) {
    DestroyCPParamMap2(map);
    map = nullptr;
  }
}

RefResult LumoCamera::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&,
                                       RefMessage message, BOOL) {
  // Only changes of its own block refresh the rollup, limited to the parameter last notified;
  // every message gets REF_SUCCEED.
  if (target == pblock && pblock && message == REFMSG_CHANGE)
    lumoDomeClassDesc()->InvalidateUI(pblock->GetDesc(), pblock->LastNotifyParamID());
  return REF_SUCCEED;
}

ReferenceTarget* LumoCamera::Clone(RemapDir& remap) {
  auto* copy = new LumoCamera;
  BaseClone(this, copy, remap);
  // The copy gets a clone of the block in reference 0, so it has its own block, not a shared one.
  copy->ReplaceReference(0, remap.CloneRef(pblock));
  return copy;
}

GenCamera* LumoCamera::NewCamera(int) {
  // A fresh camera made through the descriptor, with default values; the type argument is ignored.
  return static_cast<GenCamera*>(static_cast<Object*>(static_cast<Animatable*>(lumoDomeClassDesc()->Create(FALSE))));
}

void LumoCamera::BeginEditParams(IObjParam* ip, ULONG, Animatable*) {
  // A second call while a map exists, or a call without a block, does nothing.
  if (map || !pblock) return;
  DialogTemplate* t = lrender::Pb2TemplateGenerator::GenerateTemplate(pblock, "LumoDomeCamera Parameters", 108);
  map = CreateCPParamMap2(0, pblock, ip, lumoDomeClassDesc()->HInstance(), t, "LumoDomeCamera Parameters",
                          0, nullptr);
  lrender::Pb2TemplateGenerator::ReleaseDlgTemplate(t);
}

void LumoCamera::EndEditParams(IObjParam*, ULONG, Animatable*) {
  if (map) {
    DestroyCPParamMap2(map);
    map = nullptr;
  }
}

RefResult LumoCamera::EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) {
  if (!cs) return REF_FAIL;
  *cs = CameraState();
  cs->isOrtho = FALSE;
  cs->fov = GetFOV(t, valid);
  cs->tdist = kDomeTargetDistance;
  cs->horzLine = FALSE;
  cs->manualClip = 0;
  cs->hither = 0.0f;
  cs->yon = lumocamobj::kCameraFar;
  cs->nearRange = 0.0f;
  cs->farRange = lumocamobj::kCameraFar;
  return REF_SUCCEED;
}

void LumoCamera::SetFOV(TimeValue t, float f) {
  if (pblock) pblock->SetValue(pb_fov, t, f);
}

float LumoCamera::GetFOV(TimeValue t, Interval& valid) {
  // 0 without a block; otherwise valid is narrowed by the block.
  float f = 0.0f;
  if (pblock) pblock->GetValue(pb_fov, t, f, valid);
  return f;
}

Control* LumoCamera::GetFOVControl() { return pblock ? pblock->GetControllerByID(pb_fov) : nullptr; }

BOOL LumoCamera::SetFOVControl(Control* c) {
  if (pblock) pblock->SetControllerByID(pb_fov, c);
  // Returns 1 even without a block.
  return 1;
}

DomeValues LumoCamera::valuesAt(int tick) const {
  DomeValues v;
  if (!pblock) return v;
  // The validity interval is local and discarded; only the values at the tick are used.
  Interval iv = FOREVER;
  pblock->GetValue(pb_flip_x, tick, v.flipX, iv);
  pblock->GetValue(pb_flip_y, tick, v.flipY, iv);
  pblock->GetValue(pb_fov, tick, v.fov, iv);
  return v;
}

}  // namespace lumodome
