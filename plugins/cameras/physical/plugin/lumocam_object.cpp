#include "plugins/cameras/physical/plugin/lumocam_object.h"

#include "platform/renderer/host_services.h"
#include "plugins/cameras/physical/plugin/lumocam_classdesc.h"
#include "plugins/cameras/physical/plugin/lumocam_params.h"

namespace {
lumocam::WhiteBalancePresets gPresets;
}

const lumocam::WhiteBalancePresets& lumoCamPresets() { return gPresets; }

LumoCamera::LumoCamera() = default;

LumoCamera::~LumoCamera() = default;

Class_ID LumoCamera::ClassID() { return LUMOCAM_CLASS_ID; }

void LumoCamera::afterConstruction() {
  // The renderer sees the block description once, before the first block is used.
  static bool registered = false;
  if (!registered) {
    registered = true;
    initPBlockDesc(*lumoCamBlockDesc());
  }
  lumocam::fillWhiteBalancePresets(gPresets);
  if (pblock) pblock->SetValue(pb_whiteBalance_preset, 0, pblock->GetInt(pb_whiteBalance_preset, 0));
}

IParamBlock2* LumoCamera::GetParamBlockByID(short id) {
  return (pblock && pblock->ID() == id) ? pblock : nullptr;
}

void LumoCamera::SetReference(int i, RefTargetHandle target) {
  if (i == 0) pblock = static_cast<IParamBlock2*>(target);
}

RefResult LumoCamera::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&,
                                       RefMessage message, BOOL) {
  if (target == pblock && pblock && message == REFMSG_CHANGE) onParamChanged(pblock->LastNotifyParamID());
  return REF_SUCCEED;
}

void LumoCamera::onParamChanged(ParamID p) {
  if (IParamMap2* map = pblock->GetMap(lumocam_map_basic)) map->Invalidate(p);
  const TimeValue now = GetCOREInterface() ? GetCOREInterface()->GetTime() : 0;
  switch (p) {
    case pb_whiteBalance:
      if (!reentry) pblock->SetValue(pb_whiteBalance_preset, now, 0);
      break;
    case pb_whiteBalance_preset: {
      const int i = pblock->GetInt(pb_whiteBalance_preset, 0);
      reentry = 1;
      if (i > 0 && i < 7) {
        const float* row = gPresets.rows[i];
        pblock->SetValue(pb_whiteBalance, now, Color(row[0], row[1], row[2]));
      }
      reentry = 0;
      break;
    }
    default:
      break;
  }
}

ReferenceTarget* LumoCamera::Clone(RemapDir& remap) {
  auto* copy = new LumoCamera;
  BaseClone(this, copy, remap);
  copy->ReplaceReference(0, remap.CloneRef(pblock));
  copy->version = version;
  copy->afterConstruction();
  return copy;
}

void LumoCamera::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
  lumoCamClassDesc()->BeginEditParams(ip, this, flags, prev);
}

void LumoCamera::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
  lumoCamClassDesc()->EndEditParams(ip, this, flags, next);
}

IOResult LumoCamera::Save(ISave* isave) {
  isave->BeginChunk(LUMOCAM_VERSION_CHUNK);
  ULONG written = 0;
  const int32_t flag = version;
  const IOResult r = isave->Write(&flag, sizeof(flag), &written);
  isave->EndChunk();
  return r;
}

IOResult LumoCamera::Load(ILoad* iload) {
  version = 0;
  iload->RegisterPostLoadCallback(this);
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    if (iload->CurChunkID() == LUMOCAM_VERSION_CHUNK) {
      int32_t flag = 0;
      ULONG got = 0;
      r = iload->Read(&flag, sizeof(flag), &got);
      if (r != IO_OK) return r;
      version = flag;
    }
    iload->CloseChunk();
  }
  return r == IO_END ? IO_OK : r;
}

void LumoCamera::proc(ILoad*) {
  if (version == 0 && pblock) {
    pblock->SetValue(pb_legacy_ISO, 0, 1);
    pblock->SetValue(pb_whiteBalance_preset, 0, 0);
    pblock->SetValue(pb_systemLightingUnits, 0, 0);
  }
  version = 1;
}

void* LumoCamera::GetInterface(ULONG id) {
  if (id == ULONG(LUtils::I_LUMO_CAMERA)) return static_cast<LUtils::LumoCamera*>(&render);
  return Object::GetInterface(id);
}

lumocam::CameraParamValues LumoCamera::valuesAt(int t) const {
  lumocam::CameraParamValues v;
  IParamBlock2* pb = pblock;
  if (!pb) return v;
  v.filmWidthMm = pb->GetFloat(pb_film_width, t);
  v.focalLengthMm = pb->GetFloat(pb_focal_length, t);
  v.fNumber = pb->GetFloat(pb_f_number, t);
  v.zoomFactor = pb->GetFloat(pb_zoom_factor, t);
  v.distortion = pb->GetFloat(pb_distortion, t);
  v.targetDistance = pb->GetFloat(pb_target_distance, t);
  v.focusDistance = pb->GetFloat(pb_focus_distance, t);
  v.specifyFocus = pb->GetInt(pb_specify_focus, t);
  v.dofDisplayThresh = pb->GetFloat(pb_dof_display_thresh, t);
  v.exposure = pb->GetInt(pb_exposure, t);
  v.vignetting = pb->GetInt(pb_vignetting, t);
  v.shutterSpeed = pb->GetFloat(pb_shutter_speed, t);
  v.type = pb->GetInt(pb_type, t);
  v.shutterAngle = pb->GetFloat(pb_shutter_angle, t);
  v.latency = pb->GetFloat(pb_latency, t);
  v.iso = pb->GetFloat(pb_ISO, t);
  v.shutterOffset = pb->GetFloat(pb_shutter_offset, t);
  v.lensShift = pb->GetFloat(pb_lens_shift, t);
  const Color wb = pb->GetColor(pb_whiteBalance, t);
  v.whiteBalance[0] = wb.r;
  v.whiteBalance[1] = wb.g;
  v.whiteBalance[2] = wb.b;
  v.useBlades = pb->GetInt(pb_use_blades, t);
  v.bladesNumber = pb->GetInt(pb_blades_number, t);
  v.bladesRotationDeg = pb->GetFloat(pb_blades_rotation, t);
  v.centerBias = pb->GetFloat(pb_center_bias, t);
  v.anisotropy = pb->GetFloat(pb_anisotropy, t);
  v.distortionType = pb->GetInt(pb_distortion_type, t);
  v.lensShiftAuto = pb->GetInt(pb_lens_shift_auto, t);
  v.vignettingAmount = pb->GetFloat(pb_vignetting_amount, t);
  v.useDof = pb->GetInt(pb_use_dof, t);
  v.useMoblur = pb->GetInt(pb_use_moblur, t);
  v.subdivs = pb->GetInt(pb_subdivs, t);
  v.clipOn = pb->GetInt(pb_clip_on, t);
  v.clipNear = pb->GetFloat(pb_clip_near, t);
  v.clipFar = pb->GetFloat(pb_clip_far, t);
  return v;
}

lumocam::ExposureEnvironment LumoCamera::environmentAt(int) const {
  lumocam::ExposureEnvironment e;
  const lrender::RendererFlags f = lrender::currentRendererFlags();
  e.rendererFlagA = f.rendererFlagA;
  e.rendererFlagB = f.rendererFlagB;
  // The host stand-in has no tone operator (physical unit 1500) and works in metres.
  e.physicalUnit = 1500.0f;
  e.metresPerUnit = 1.0f;
  e.frameRate = static_cast<float>(GetFrameRate());
  return e;
}

void LumoCamera::renderingChanged() const {
  const_cast<LumoCamera*>(this)->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}
