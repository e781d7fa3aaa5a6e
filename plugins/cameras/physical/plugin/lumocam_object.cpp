/*
 * Implements the physical camera object on top of its parameter block. Block changes reach
 * NotifyRefChanged, which passes the changed id to onParamChanged. That method keeps the white
 * balance colour and its preset in step through the shared preset table, makes or removes target
 * nodes when "targeted" flips, and refreshes which basic-rollup controls are enabled. Save writes
 * one version chunk; Load reads it and registers proc, which repairs scenes that lacked the chunk
 * once loading is done. The camera queries, the dialog procedure and the render part's snapshots
 * all read the same block.
 */
#include "plugins/cameras/physical/plugin/lumocam_object.h"

#include <cmath>

#include "platform/renderer/host_services.h"
#include "plugins/cameras/physical/plugin/lumocam_classdesc.h"
#include "plugins/cameras/physical/plugin/lumocam_create.h"
#include "plugins/cameras/physical/plugin/lumocam_params.h"
#include "plugins/common/targets.h"

namespace {
// One table shared by every camera and refilled by each afterConstruction; onParamChanged reads
// its rows 1 to 6 when the preset changes.
lumocam::WhiteBalancePresets gPresets;
}

const lumocam::WhiteBalancePresets& lumoCamPresets() { return gPresets; }

LumoCamera::LumoCamera() : lumocamobj::CameraObjectBase("LumoPhysicalCamera Parameters") {}

LumoCamera::~LumoCamera() = default;

Class_ID LumoCamera::ClassID() { return LUMOCAM_CLASS_ID; }

// Needs the parameter block to exist already, because its last step writes to it; Clone calls it
// only after cloneInto.
void LumoCamera::afterConstruction() {
  // The renderer sees the block description once, before the first block is used.
  static bool registered = false;
  // A process-wide flag: however many cameras are built or cloned, the description is registered
  // once.
  if (!registered) {
    registered = true;
    initPBlockDesc(*lumoCamBlockDesc());
  }
  lumocam::fillWhiteBalancePresets(gPresets);
  // Writing the preset back to its own value sends a change through NotifyRefChanged. A preset of
  // 1 to 6 then copies its row into the colour, so a new camera with preset 4 gets that row's
  // colour; preset 0 leaves the colour untouched.
  if (pblock) pblock->SetValue(pb_whiteBalance_preset, 0, pblock->GetInt(pb_whiteBalance_preset, 0));
}

RefResult LumoCamera::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&,
                                       RefMessage message, BOOL) {
  // Only change messages from this camera's own block are acted on, and LastNotifyParamID names
  // the changed parameter; every message gets REF_SUCCEED.
  if (target == pblock && pblock && message == REFMSG_CHANGE) onParamChanged(pblock->LastNotifyParamID());
  return REF_SUCCEED;
}

void LumoCamera::onParamChanged(ParamID p) {
  if (IParamMap2* map = pblock->GetMap(lumocam_map_basic)) map->Invalidate(p);
  const TimeValue now = GetCOREInterface() ? GetCOREInterface()->GetTime() : 0;
  if (p == pb_type || p == pb_lens_shift_auto || p == pb_vignetting) updateCameraUIEnables(now);
  switch (p) {
    case pb_targeted:
      onTargetedChanged(now);
      break;
    case pb_whiteBalance:
      // A colour set by hand turns the preset to 0 (custom). The colour written by the preset case
      // below runs with reentry set, so the chosen preset survives.
      if (!reentry) pblock->SetValue(pb_whiteBalance_preset, now, 0);
      break;
    case pb_whiteBalance_preset: {
      const int i = pblock->GetInt(pb_whiteBalance_preset, 0);
      // Set before SetValue because writing the colour re-enters onParamChanged with
      // pb_whiteBalance.
      reentry = 1;
      // Only rows 1 to 6 are applied: 0 means custom and keeps the colour, and other values are
      // ignored. For example, preset 6 copies rows[6], whose blue is about 0.835.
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

void LumoCamera::onTargetedChanged(TimeValue t) {
  Interface* ip = GetCOREInterface();
  if (!ip) return;
  // Undo recording is suspended over the node changes; every path past this point reaches the
  // Resume at the end.
  theHold.Suspend();
  Interval valid = FOREVER;
  // Read before any change, so a new target is placed at this distance, or so the distance can be
  // written back after removal.
  const float d = GetTDist(t, valid);
  if (pblock->GetInt(pb_targeted, t)) {
    lumotargets::addTargets(ip, this, t, d);
  } else if (!lumotargets::removeTargets(ip, this, t, 0).empty()) {
    // The distance is written back only when some target was removed, at time 0 and with the value
    // read at t, so the now free camera keeps its distance.
    SetTDist(0, d);
  }
  NotifyDependents(FOREVER, PART_OBJ, REFMSG_CHANGE);
  NotifyDependents(FOREVER, PART_OBJ, REFMSG_NUM_SUBOBJECTTYPES_CHANGED);
  ip->RedrawViews(t);
  updateCameraUIEnables(t);
  theHold.Resume();
}

ReferenceTarget* LumoCamera::Clone(RemapDir& remap) {
  auto* copy = new LumoCamera;
  // The copy takes the block through cloneInto and the version flag; afterConstruction then
  // re-applies its preset to the copied colour.
  cloneInto(copy, remap);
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
  // Starts at 0 so that a scene with no version chunk counts as the old layout, which proc then
  // repairs.
  version = 0;
  // Registered on every load, so proc runs once the whole scene, block included, has been read.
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
  // Repairs only scenes without a version chunk: legacy ISO on, preset 0 so the loaded colour
  // stays (preset 0 copies no row), and system lighting units 0.
  if (version == 0 && pblock) {
    pblock->SetValue(pb_legacy_ISO, 0, 1);
    pblock->SetValue(pb_whiteBalance_preset, 0, 0);
    pblock->SetValue(pb_systemLightingUnits, 0, 0);
  }
  version = 1;
}

GenCamera* LumoCamera::NewCamera(int) {
  return newCameraOf(lumoCamClassDesc());
}

int LumoCamera::Type() { return (pblock && pblock->GetInt(pb_targeted, 0)) ? 1 : 0; }

void LumoCamera::SetType(int type) {
  // Writing pb_targeted at time 0 runs onTargetedChanged through the block's change notice, so
  // target nodes are made or removed.
  if (pblock) pblock->SetValue(pb_targeted, 0, type);
}

float LumoCamera::GetFOV(TimeValue t, Interval&) {
  return lumocam::PhysicalCameraRender::fieldOfView(render.recordAt(t));
}

float LumoCamera::GetTDist(TimeValue t, Interval& valid) {
  float d = 0.0f;
  if (pblock) pblock->GetValue(pb_target_distance, t, d, valid);
  return d;
}

void LumoCamera::SetTDist(TimeValue t, float d) {
  if (!pblock) return;
  // Set as a plain value: never as an animation key (a suspension is enough, and leaves the
  // animate switch as it was), and not recorded as a user's action.
  const BOOL recording = macroRecorder->Enabled();
  // Suspend and resume bracket the write, so even with animation on the value is set without a key
  // and the animate switch is left as it was.
  SuspendAnimate();
  macroRecorder->Disable();
  pblock->SetValue(pb_target_distance, t, d);
  if (recording) macroRecorder->Enable();
  ResumeAnimate();
}

Interval LumoCamera::ObjectValidity(TimeValue t) {
  Interval v = FOREVER;
  if (pblock) v &= pblock->GetValidity(t);
  return v;
}

RefResult LumoCamera::EvalCameraState(TimeValue t, Interval& valid, CameraState* cs) {
  // Fails without a state to fill or without a block; otherwise it starts from a default
  // CameraState, so fields not set below keep their defaults.
  if (!cs || !pblock) return REF_FAIL;
  *cs = CameraState();
  cs->isOrtho = FALSE;
  cs->fov = GetFOV(t, valid);
  cs->tdist = pblock->GetFloat(pb_target_distance, t);
  cs->horzLine = pblock->GetInt(pb_horizon_on, t);
  cs->manualClip = pblock->GetInt(pb_clip_on, t);
  cs->hither = pblock->GetFloat(pb_clip_near, t);
  cs->yon = pblock->GetFloat(pb_clip_far, t);
  cs->nearRange = pblock->GetFloat(pb_environment_near, t);
  cs->farRange = pblock->GetFloat(pb_environment_far, t);
  return REF_SUCCEED;
}

void LumoCamera::updateCameraUIEnables(TimeValue t) {
  IParamMap2* map = pblock ? pblock->GetMap(lumocam_map_basic) : nullptr;
  if (!map) return;
  HWND dlg = map->GetHWnd();
  // Enables a parameter's control and, when label is non-zero and the dialog exists, one further
  // dialog item with that id.
  auto enable = [&](ParamID id, bool on, int label) {
    map->Enable(id, on ? TRUE : FALSE);
    if (label && dlg) EnableWindow(GetDlgItem(dlg, label), on ? TRUE : FALSE);
  };
  const int type = pblock->GetInt(pb_type, t);
  // The creation uses the template's default: its "targeted" cannot change.
  enable(pb_targeted, lumoCamCreateMode()->templateCamera() != this, 1006);
  // Shutter types 0, 1 and 2 enable, in turn, the speed, the angle with the offset, and the
  // latency.
  enable(pb_shutter_speed, type == 0, 1033);
  enable(pb_shutter_angle, type == 1, 1037);
  enable(pb_shutter_offset, type == 1, 1046);
  enable(pb_latency, type == 2, 1040);
  // A targeted camera's distance follows its target, so the control is off. Lens shift is off
  // while automatic; the vignetting amount is on only while vignetting is on.
  enable(pb_target_distance, pblock->GetInt(pb_targeted, t) == 0, 1020);
  enable(pb_lens_shift, pblock->GetInt(pb_lens_shift_auto, t) == 0, 0);
  enable(pb_vignetting_amount, pblock->GetInt(pb_vignetting, t) != 0, 0);
}

bool guessVerticalShift(const Point3& up, const Point3& z, float* shift) {
  // h2 is the squared horizontal length of the up axis, and the sign follows the view axis' z, so
  // s = -sign·sqrt(h2)/sqrt(1-h2) is minus the tangent of the tilt. Looking down by 0.3 gives up =
  // (0, sin 0.3, cos 0.3) and z.z > 0, so s = -tan 0.3 ≈ -0.309; a level camera gives 0.
  const double h2 = double(up.x) * up.x + double(up.y) * up.y;
  const double sign = z.z > 0 ? 1.0 : (z.z < 0 ? -1.0 : 0.0);
  const double s = -sign * std::sqrt(h2) / std::sqrt(1.0 - h2);
  // With h2 = 1 the division is by zero, and h2 > 1 takes the root of a negative number. Such
  // infinite or NaN results return false and leave *shift unchanged.
  if (!std::isfinite(s)) return false;
  *shift = static_cast<float>(s);
  return true;
}

namespace {
// One procedure object is shared by every camera's rollup; DeleteThis leaves it alone because it
// is not heap-allocated.
LumoCameraDlgProc gDlgProc;
}

LumoCameraDlgProc* lumoCamDlgProc() { return &gDlgProc; }

INT_PTR LumoCameraDlgProc::DlgProc(TimeValue t, IParamMap2* map, HWND, UINT msg, WPARAM wParam, LPARAM) {
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  auto* cam = pb ? static_cast<LumoCamera*>(pb->GetOwner()) : nullptr;
  switch (msg) {
    case WM_INITDIALOG:
      if (cam) cam->updateCameraUIEnables(t);
      break;
    case WM_COMMAND:
      if (LOWORD(wParam) == 1075 && HIWORD(wParam) == BN_CLICKED && pb) {
        Interface* ip = GetCOREInterface();
        // Acts only with exactly one node selected. That node need not be this camera; its
        // transform is read at the current time, and the shift is written at time 0.
        if (ip && ip->GetSelNodeCount() == 1) {
          const Matrix3 tm = ip->GetSelNode(0)->GetNodeTM(ip->GetTime());
          float shift = 0.0f;
          // An up axis lying flat has no finite shift: the value stays as it was.
          if (guessVerticalShift(tm.GetRow(1), tm.GetRow(2), &shift)) pb->SetValue(pb_lens_shift, 0, shift);
        }
      }
      break;
    default:
      break;
  }
  return FALSE;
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

// Ignores its tick. The renderer flags come from the current renderer's settings interface (the
// tests see A false and B true when there is none); the rest comes from the unit scale and frame
// rate.
lumocam::ExposureEnvironment LumoCamera::environmentAt(int) const {
  lumocam::ExposureEnvironment e;
  const lrender::RendererFlags f = lrender::currentRendererFlags();
  e.rendererFlagA = f.rendererFlagA;
  e.rendererFlagB = f.rendererFlagB;
  // The host stand-in has no tone operator (physical unit 1500).
  e.physicalUnit = 1500.0f;
  e.metresPerUnit = GetMasterScale();
  e.frameRate = static_cast<float>(GetFrameRate());
  return e;
}

void LumoCamera::renderingChanged() const {
  // The render part's interface declares this const, yet it notifies every dependent of a change
  // to all parts, hence the const_cast.
  const_cast<LumoCamera*>(this)->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}
