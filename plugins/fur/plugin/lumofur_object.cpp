/*
 * Implements the fur scene object. Its three parameter blocks serve as its sub-animatables and as
 * its references 0 to 2. Edits to them refresh the rollup and mark the viewport preview stale.
 * getFurParams reads the parameter and map blocks at one time into a FurParams snapshot. While the
 * rollups are open, the dialog procedures point at this object.
 */
#include "plugins/fur/plugin/lumofur_object.h"

#include <climits>

#include "platform/maxsdk/interface.h"
#include "platform/maxsdk/texmap.h"
#include "plugins/common/frame.h"
#include "plugins/fur/plugin/lumofur_classdesc.h"
#include "plugins/fur/plugin/lumofur_strings.h"

LumoFur::LumoFur() = default;

LumoFur::~LumoFur() {
  // The face-area table is owned here and is freed before the block references are dropped.
  delete[] faceAreas;
  DeleteAllRefsFromMe();
}

void* LumoFur::GetInterface(ULONG id) {
  // The static_cast moves the pointer to the LRenderObject base, which under multiple inheritance
  // need not equal this.
  if (id == I_LUMO_RENDER_OBJECT) return static_cast<LUtils::LRenderObject*>(this);
  return GeomObject::GetInterface(id);
}

void LumoFur::ReleaseInterface(ULONG id, void* i) {
  // The render-object part is this object itself, so there is nothing to release.
  if (id == I_LUMO_RENDER_OBJECT) return;
  GeomObject::ReleaseInterface(id, i);
}

Animatable* LumoFur::SubAnim(int i) { return GetParamBlock(i); }

TSTR LumoFur::SubAnimName(int i) {
  static const int kNames[3] = {IDS_PARAMETERS, IDS_MAPS, IDS_VIEWPORT_DISPLAY};
  // Out-of-range indices and missing strings both give an empty name.
  if (i < 0 || i > 2) return TSTR();
  const char* s = GetString(kNames[i]);
  return s ? TSTR(s) : TSTR();
}

IParamBlock2* LumoFur::GetParamBlock(int i) { return i >= 0 && i < 3 ? pblocks[i] : nullptr; }

IParamBlock2* LumoFur::GetParamBlockByID(short id) {
  // Empty slots are skipped, and the first block with the id wins.
  for (IParamBlock2* pb : pblocks)
    if (pb && pb->ID() == id) return pb;
  return nullptr;
}

RefTargetHandle LumoFur::GetReference(int i) { return GetParamBlock(i); }

void LumoFur::SetReference(int i, RefTargetHandle target) {
  if (i >= 0 && i < 3) pblocks[i] = static_cast<IParamBlock2*>(target);
}

RefResult LumoFur::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&,
                                    RefMessage message, BOOL) {
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  if (target && target == pblocks[lumofur_params]) {
    IParamBlock2* pb = pblocks[lumofur_params];
    if (IParamMap2* map = pb->GetMap()) {
      const ParamID changed = pb->LastNotifyParamID();
      // Only these three parameters change which controls are enabled. The rules run only while
      // the rollup is open, which is when the block has a map.
      if (changed == pb_distribution || changed == pb_placement || changed == pb_generateWcoord)
        applyFurEnableRules(map, GetCOREInterface()->GetTime());
    }
    lumoFurClassDesc()->InvalidateUI(lumoFurParamsDesc());
    previewCache.time = kPreviewStale;
  } else if (target && (target == pblocks[lumofur_maps] || target == pblocks[lumofur_display])) {
    previewCache.time = kPreviewStale;
  }
  return REF_SUCCEED;
}

ReferenceTarget* LumoFur::Clone(RemapDir& remap) {
  LumoFur* copy = static_cast<LumoFur*>(lumoFurClassDesc()->Create(FALSE));
  BaseClone(this, copy, remap);
  // Each reference is replaced with its remapped clone, so the copy gets blocks of its own.
  for (int i = 0; i < 3; ++i) copy->ReplaceReference(i, remap.CloneRef(pblocks[i]));
  return copy;
}

void LumoFur::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  // The procedures are bound before the class descriptor opens the rollups; EndEditParams clears
  // them only after the rollups close.
  lumoFurDlgProc()->SetThing(this);
  lumoFurViewportDlgProc()->SetThing(this);
  lumoFurClassDesc()->BeginEditParams(ip, this, flags, prev);
}

void LumoFur::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  lumoFurClassDesc()->EndEditParams(ip, this, flags, next);
  lumoFurDlgProc()->SetThing(nullptr);
  lumoFurViewportDlgProc()->SetThing(nullptr);
}

void LumoFur::getFurParams(FurParams& out, TimeValue t) {
  IParamBlock2* p = pblocks[lumofur_params];
  IParamBlock2* m = pblocks[lumofur_maps];
  // Both blocks are dereferenced without checks, so the object must already hold its parameter and
  // map blocks.
  out.numSides = p->GetInt(pb_numSides, t);
  out.numKnots = p->GetInt(pb_numKnots, t);
  out.thickness = p->GetFloat(pb_thickness, t);
  out.gravity = Point3(0.0f, 0.0f, p->GetFloat(pb_gravity, t));
  out.length = p->GetFloat(pb_length, t);
  out.bend = p->GetFloat(pb_bend, t);
  out.taper = p->GetFloat(pb_taper, t);
  out.distribution = p->GetInt(pb_distribution, t);
  out.perFace = p->GetInt(pb_perFace, t);
  out.perArea = p->GetFloat(pb_perArea, t);
  out.lengthVar = p->GetFloat(pb_lengthVar, t);
  out.thicknessVar = p->GetFloat(pb_thicknessVar, t);
  out.gravityVar = p->GetFloat(pb_gravityVar, t);
  out.directionVar = p->GetFloat(pb_directionVar, t);
  out.flatNormals = p->GetInt(pb_flatNormals, t);
  out.placement = p->GetInt(pb_placement, t);
  // One-based in the rollup; the bottom of int's range stays there (no face has that id).
  const int materialID = p->GetInt(pb_materialID, t);
  // For example, rollup id 1 becomes face id 0.
  out.materialID = materialID > INT_MIN ? materialID - 1 : INT_MIN;
  // The table is shared rather than copied, so it stays valid only while this object keeps it.
  out.numFaceAreas = numFaceAreas;
  out.faceAreas = faceAreas;
  // The texmap is read whether its switch is on or not, and it is handed out only when the switch
  // is set.
  auto map = [&](ParamID on, ParamID id) -> Texmap* {
    const int enabled = m->GetInt(on, t);
    Texmap* tex = m->GetTexmap(id, t);
    return enabled ? tex : nullptr;
  };
  out.map_length = map(pb_map_length_on, pb_map_length);
  out.map_base_chan = m->GetInt(pb_map_base_chan, t);
  out.map_direction = map(pb_map_direction_on, pb_map_direction);
  out.map_initialDirection = map(pb_map_initialDirection_on, pb_map_initialDirection);
  out.map_bend = map(pb_map_bend_on, pb_map_bend);
  out.map_gravity = map(pb_map_gravity_on, pb_map_gravity);
  out.map_density = map(pb_map_density_on, pb_map_density);
  out.map_thickness = map(pb_map_thickness_on, pb_map_thickness);
}
