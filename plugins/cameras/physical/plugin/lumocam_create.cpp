/*
 * Drives interactive placement of the camera in a viewport. Entering the mode makes a template
 * camera and opens its parameters for editing. A first click turns the template into a node at the
 * snapped point, plus a target node when the template is targeted. A free camera is accepted at
 * once; a targeted one follows the mouse with its target until a second click accepts it or a
 * short drag cancels it. finish closes the undo hold that the first click opened and always makes
 * a fresh template for the next creation.
 */
#include "plugins/cameras/physical/plugin/lumocam_create.h"

#include <cmath>

#include "plugins/cameras/physical/plugin/lumocam_object.h"
#include "plugins/cameras/physical/plugin/lumocam_params.h"
#include "plugins/common/targets.h"

namespace {

LumoCameraCreateMode gCreateMode;

const char kUndoName[] = "Create LumoPhysicalCamera";
constexpr int kCrossCursor = 6;

DWORD wireOf(const Point3& c) {
  // Each channel is clamped to [0, 1] and rounded: 0.5 gives 127.5, which rounds to 128.
  auto byte = [](float v) { return int(std::lround(std::fmin(1.0f, std::fmax(0.0f, v)) * 255.0f)); };
  return RGB(byte(c.x), byte(c.y), byte(c.z));
}

}  // namespace

LumoCameraCreateMode* lumoCamCreateMode() { return &gCreateMode; }

void LumoCameraCreateMode::makeTemplate() {
  if (!ip_) return;
  template_ = static_cast<LumoCamera*>(
      static_cast<Object*>(static_cast<Animatable*>(ip_->CreateInstance(CAMERA_CLASS_ID, LUMOCAM_CLASS_ID))));
  if (!template_) return;
  // Type 1 selects a targeted camera, which changes how proc handles the first click and the drag.
  targeted_ = template_->Type() == 1;
  if (auto* op = dynamic_cast<IObjParam*>(ip_)) template_->BeginEditParams(op, BEGIN_EDIT_CREATE, nullptr);
}

void LumoCameraCreateMode::dropTemplate() {
  if (!template_) return;
  if (auto* op = dynamic_cast<IObjParam*>(ip_)) template_->EndEditParams(op, END_EDIT_REMOVEUI, nullptr);
  // A template that became a scene object belongs to its node; one that did not is deleted.
  if (!template_->HasDependents()) template_->DeleteMe();
  template_ = nullptr;
}

void LumoCameraCreateMode::EnterMode() { makeTemplate(); }

void LumoCameraCreateMode::ExitMode() {
  // A creation still under way is cancelled, deleting its nodes, before the template is dropped.
  if (cameraNode_) cancel();
  dropTemplate();
}

void LumoCameraCreateMode::finish(bool accept) {
  // The parameter UI is closed before the nodes may be deleted.
  if (template_)
    if (auto* op = dynamic_cast<IObjParam*>(ip_)) template_->EndEditParams(op, END_EDIT_REMOVEUI, nullptr);
  if (accept) {
    theHold.Accept(kUndoName);
  } else {
    theHold.Cancel();
    // The stand-in's undo restores nothing: the creation removes what it made (the camera goes
    // with its node).
    if (targetNode_) ip_->DeleteNode(targetNode_, FALSE);
    if (cameraNode_) {
      ip_->DeleteNode(cameraNode_, FALSE);
    } else if (template_ && !template_->HasDependents()) {
      template_->DeleteMe();
    }
  }
  template_ = nullptr;
  cameraNode_ = nullptr;
  targetNode_ = nullptr;
  // Each finished or cancelled creation starts the next one from a fresh template.
  makeTemplate();
}

void LumoCameraCreateMode::cancel() {
  finish(false);
  // Redrawing removes the cancelled nodes from the views.
  ip_->RedrawViews(ip_->GetTime());
}

int LumoCameraCreateProc::proc(HWND hwnd, int msg, int point, int, IPoint2 m) {
  LumoCameraCreateMode& mode = *mode_;
  // Without a stored interface the core interface is used and stored, so finish and cancel have
  // one.
  Interface* ip = mode.ip_ ? mode.ip_ : GetCOREInterface();
  if (!mode.ip_) mode.ip_ = ip;
  ViewExp* vpt = lumoGetViewport(hwnd);
  if (!vpt || !ip) {
    lumoReleaseViewport(vpt);
    return FALSE;
  }
  int result = TRUE;
  IPoint2 snapped;
  const TimeValue t = ip->GetTime();
  switch (msg) {
    case MOUSE_FREEMOVE:
      lumoSetSysCursor(kCrossCursor);
      vpt->SnapPreview(m, snapped, nullptr, SNAP_IN_3D);
      vpt->TrackImplicitGrid(m);
      break;
    case MOUSE_POINT:
      if (point == 0) {
        if (!mode.template_) {
          result = FALSE;
          break;
        }
        mode.first_ = m;
        vpt->CommitImplicitGrid(m, TRUE);
        // The hold opened here is always closed by finish, with Accept or Cancel.
        theHold.Begin();
        const Point3 p = vpt->SnapPoint(m, snapped, nullptr, SNAP_IN_3D);
        LumoCamera* cam = mode.template_;
        mode.cameraNode_ = ip->CreateObjectNode(cam);
        mode.cameraNode_->SetNodeTM(t, TransMatrix(p));
        if (mode.targeted_) mode.targetNode_ = lumotargets::createTarget(ip, mode.cameraNode_, TransMatrix(p));
        cam->Enable(1);
        ip->SelectNode(mode.cameraNode_, 1);
        mode.cameraNode_->SetWireColor(wireOf(ip->GetUIColor(COLOR_CAMERA_OBJ)));
        // A free camera finishes at once, so cameraNode_ is null again afterward. Past the first
        // click cameraNode_ is set only for a targeted camera, which means targetNode_ exists
        // below.
        if (!mode.targetNode_) {
          // A free camera is done with its first click.
          mode.finish(true);
          vpt->ReleaseImplicitGrid();
          result = FALSE;
        }
      } else if (mode.cameraNode_) {
        const int dx = m.x - mode.first_.x, dy = m.y - mode.first_.y;
        // A drag shorter than 2 pixels cancels: dx = 1, dy = 1 gives about 1.41.
        if (std::sqrt(double(dx) * dx + double(dy) * dy) < 2.0) {
          // Too short a drag makes nothing.
          mode.cancel();
        } else {
          mode.targetNode_->SetNodeTM(t, TransMatrix(vpt->SnapPoint(m, snapped, nullptr, SNAP_IN_3D)));
          ip->SelectNode(mode.cameraNode_, 1);
          mode.finish(true);
        }
        vpt->ReleaseImplicitGrid();
        result = FALSE;
      }
      break;
    case MOUSE_MOVE:
      if (mode.targetNode_) {
        // Recording is suspended so each drag step is not recorded, and it is restored only if it
        // was on.
        const BOOL recording = macroRecorder->Enabled();
        macroRecorder->Disable();
        mode.targetNode_->SetNodeTM(t, TransMatrix(vpt->SnapPoint(m, snapped, nullptr, SNAP_IN_3D)));
        if (recording) macroRecorder->Enable();
        ip->RedrawViews(t);
      }
      break;
    case MOUSE_ABORT:
      if (mode.cameraNode_) {
        mode.cancel();
        vpt->ReleaseImplicitGrid();
      }
      result = FALSE;
      break;
    case MOUSE_PROPCLICK:
      // A creation under way is cancelled first; then the mode is left.
      if (mode.cameraNode_) {
        mode.cancel();
        vpt->ReleaseImplicitGrid();
      }
      // Leaving the mode calls ExitMode, which drops the template that finish has just made fresh.
      ip->PopCommandMode();
      result = FALSE;
      break;
    default:
      break;
  }
  lumoReleaseViewport(vpt);
  return result;
}
