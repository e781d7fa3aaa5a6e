/*
 * Implements the light skeleton. The host light object keeps one parameter block at reference 0,
 * an exclusion list and a saved value, and writes the list and the value as chunks. It builds its
 * rollup from the block plus push buttons and draws its icon and target line in the viewport. The
 * render-time descriptor lights only the renderer's own shade context. The creation mode keeps the
 * light, node, target and undo state across mouse messages: the first press creates the node, and
 * a later press either finishes the placement or undoes it.
 */
#include "plugins/lights/common/light_skeleton.h"

#include <cmath>
#include <cstdlib>

#include "platform/renderer/host_services.h"
#include "platform/renderer/host_shade_context.h"
#include "plugins/common/targets.h"

namespace lumolight {

namespace {

// A push button of the generated rollup.
class PushButton : public lrender::Pb2ExtraControl {
 public:
  // Only the caption pointer is kept. In openRollup these buttons live in a local vector, so they
  // must serve only until the template has been generated.
  PushButton(const char* caption, int id) : caption_(caption), id_(id) {}
  int kind() override { return 1; }
  const char* caption() override { return caption_; }
  int controlId() override { return id_; }

 private:
  const char* caption_;
  int id_;
};


// The host's light colour as the RGB bytes of a wire colour.
DWORD lightWireColor(Interface* ip) {
  // The UI colour's components are scaled and truncated to bytes. For example, 0.5 becomes
  // int(127.5) = 127.
  const Point3 c = ip->GetUIColor(COLOR_LIGHT_OBJ);
  return RGB(int(c.x * 255.0f), int(c.y * 255.0f), int(c.z * 255.0f));
}

}  // namespace

// The rollup's dialog procedure: the light's own initialisation, the Exclude button; every
// message answers 0.
class SkeletonDlgProc : public ParamMap2UserDlgProc {
 public:
  explicit SkeletonDlgProc(LightSkeleton* l) : light(l) {}
  // Every message returns 0, including WM_INITDIALOG.
  INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND hWnd, UINT msg, WPARAM w, LPARAM) override {
    if (msg == WM_INITDIALOG) {
      light->initDialog(hWnd, map);
    } else if (msg == WM_COMMAND && int(LOWORD(w)) == light->info_.excludeButtonId) {
      if (LightSkeleton::exclusionDialog()) LightSkeleton::exclusionDialog()(light->exclusion);
    }
    return 0;
  }
  void DeleteThis() override { delete this; }

 private:
  LightSkeleton* light;
};

// ---- the light object ----

LightSkeleton::LightSkeleton(const LightClassInfo& info)
    : exclusion(NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST), savedValue(info.initialSavedValue), info_(info) {}

LightSkeleton::~LightSkeleton() = default;

RefResult LightSkeleton::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID& partID,
                                          RefMessage message, BOOL) {
  if (message == REFMSG_MERGE) {
    // On a merge, the part id carries a pointer that the exclusion list uses to update itself.
    // REF_STOP keeps the message from going further.
    exclusion.OnMerge(reinterpret_cast<void*>(partID));
    return REF_STOP;
  }
  // Only a change coming from this light's own block counts, and the null test keeps a null target
  // from matching a null block.
  if (message == REFMSG_CHANGE && target == pblock && pblock) {
    const ParamID id = pblock->LastNotifyParamID();
    onParamChanged(id);
    if (info_.blockDesc) info_.blockDesc->InvalidateUI(id);
  }
  return REF_SUCCEED;
}

// If the exclusion chunk fails, no saved-value chunk is written and that error is returned. The
// written byte count is not checked.
IOResult LightSkeleton::Save(ISave* isave) {
  isave->BeginChunk(kExclusionChunk);
  IOResult r = exclusion.Save(isave);
  isave->EndChunk();
  if (r != IO_OK) return r;
  isave->BeginChunk(kSavedValueChunk);
  ULONG written = 0;
  r = isave->Write(&savedValue, sizeof(savedValue), &written);
  isave->EndChunk();
  return r;
}

// The callback is registered before any chunk is read, so afterLoad runs only after the load has
// finished.
IOResult LightSkeleton::Load(ILoad* iload) {
  iload->RegisterPostLoadCallback(this);
  IOResult r;
  // The loop reads chunks until OpenChunk stops answering IO_OK. Unknown chunk ids are skipped,
  // and a failure inside a chunk returns at once, leaving that chunk open.
  while ((r = iload->OpenChunk()) == IO_OK) {
    switch (iload->CurChunkID()) {
      case kExclusionChunk:
        r = exclusion.Load(iload);
        if (r != IO_OK) return r;
        break;
      case kNameTableChunk:
        r = exclusion.LoadNameTable(iload);
        if (r != IO_OK) return r;
        break;
      case kSavedValueChunk: {
        ULONG got = 0;
        int32_t v = 0;
        // The value is read into a temporary, so a failed read leaves savedValue as it was.
        r = iload->Read(&v, sizeof(v), &got);
        if (r != IO_OK) return r;
        savedValue = v;
        break;
      }
      default:
        break;
    }
    iload->CloseChunk();
  }
  // IO_END is the normal end of the chunk list, so it counts as success. Any other status is
  // passed on.
  return r == IO_END ? IO_OK : r;
}

void LightSkeleton::proc(ILoad*) { afterLoad(); }

void LightSkeleton::cloneInto(LightSkeleton* copy, RemapDir& remap) {
  BaseClone(this, copy, remap);
  // The cloned block goes into reference 0, the slot that pblock occupies.
  copy->ReplaceReference(0, remap.CloneRef(pblock));
  copy->savedValue = savedValue;
}

std::function<void(ExclList&)>& LightSkeleton::exclusionDialog() {
  // Default-constructed and therefore empty until someone assigns it; SkeletonDlgProc tests it
  // before calling.
  static std::function<void(ExclList&)> dialog;
  return dialog;
}

void LightSkeleton::BeginEditParams(IObjParam* ip, ULONG, Animatable*) { openRollup(ip); }

void LightSkeleton::EndEditParams(IObjParam*, ULONG, Animatable*) { closeRollup(); }

void LightSkeleton::openRollup(Interface* ip) {
  // A second call while the rollup is open does nothing, as does a call with no block or no class
  // descriptor.
  if (paramMap || !pblock || !info_.classDesc) return;
  std::vector<ExtraButton> buttons = extraButtons();
  std::vector<PushButton> controls;
  // Extra buttons come first and Exclude comes last. With two extras there are three controls, and
  // Exclude is the third.
  controls.reserve(buttons.size() + 1);
  for (const ExtraButton& b : buttons) controls.emplace_back(b.caption, b.id);
  controls.emplace_back("Exclude...", info_.excludeButtonId);
  std::vector<lrender::Pb2ExtraControl*> extra;
  // The pointers are taken only after every control is in the vector, so no later growth can move
  // them.
  for (PushButton& c : controls) extra.push_back(&c);
  DialogTemplate* t = lrender::Pb2TemplateGenerator::GenerateTemplateEx(
      pblock, info_.rollupTitle, info_.rollupWidth, extra.data(), int(extra.size()));
  // The dialog procedure is heap-allocated; closeRollup deletes it after destroying the map.
  paramMap = CreateCPParamMap2(0, pblock, ip, info_.classDesc->HInstance(), t, info_.rollupTitle, 0,
                               new SkeletonDlgProc(this));
  // The map has built its controls: the template goes at once.
  lrender::Pb2TemplateGenerator::ReleaseDlgTemplate(t);
}

void LightSkeleton::closeRollup() {
  if (!paramMap) return;
  // The procedure is fetched before the map is destroyed, because it can no longer be asked for
  // afterwards. It is deleted only once the map that calls it is gone.
  ParamMap2UserDlgProc* proc = paramMap->GetUserDlgProc();
  DestroyCPParamMap2(paramMap);
  paramMap = nullptr;
  if (proc) proc->DeleteThis();
}

void LightSkeleton::SetUseLight(int onOff) {
  // Any nonzero value is stored as 1, always at time 0.
  if (pblock) pblock->SetValue(info_.enabledParam, 0, onOff ? 1 : 0);
}

BOOL LightSkeleton::GetUseLight() { return pblock ? pblock->GetInt(info_.enabledParam, 0) : FALSE; }

void LightSkeleton::SetTDist(TimeValue t, float d) {
  // A negative parameter id means the class keeps no target distance, so the call does nothing.
  if (!pblock || info_.targetDistanceParam < 0) return;
  // A value the host writes for the user: no key, no animate mode, no set-key mode.
  const BOOL animating = Animating();
  // Both states are read before anything is switched off, so only what was on gets switched back
  // on, in the reverse order.
  const BOOL recording = macroRecorder->Enabled();
  SuspendAnimate();
  AnimateOff();
  macroRecorder->Disable();
  Interface* ip = GetCOREInterface();
  if (ip) ip->SuspendSetKeyMode();
  pblock->SetValue(info_.targetDistanceParam, t, d);
  if (ip) ip->ResumeSetKeyMode();
  if (recording) macroRecorder->Enable();
  if (animating) AnimateOn();
  ResumeAnimate();
}

float LightSkeleton::GetTDist(TimeValue t, Interval& valid) {
  // Without a block or a distance parameter, the result is 0 and valid is left untouched.
  if (!pblock || info_.targetDistanceParam < 0) return 0.0f;
  float d = 0.0f;
  pblock->GetValue(info_.targetDistanceParam, t, d, valid);
  return d;
}

void LightSkeleton::SetMapBias(TimeValue t, float f) {
  if (pblock) pblock->SetValue(info_.biasParam, t, f);
}

float LightSkeleton::GetMapBias(TimeValue t, Interval& valid) {
  float b = 0.0f;
  if (pblock) pblock->GetValue(info_.biasParam, t, b, valid);
  return b;
}

// ---- display ----

Point3 LightSkeleton::wireColor(INode* node, TimeValue t) {
  Interface* ip = GetCOREInterface();
  // Frozen takes precedence over selected; a null node gets the plain light colour.
  const int which = node && node->IsFrozen() ? COLOR_FREEZE
                                              : (node && node->Selected() ? COLOR_SELECTION : COLOR_LIGHT_OBJ);
  Point3 c = ip ? ip->GetUIColor(which) : Point3(1, 1, 0);
  if (pblock && !pblock->GetInt(info_.enabledParam, t)) c = c * 0.25f;
  return c;
}

INode* LightSkeleton::targetOf(INode* node) { return node ? node->GetTarget() : nullptr; }

float LightSkeleton::targetLineLength(TimeValue t, INode* node) {
  INode* target = targetOf(node);
  if (!target) return 0.0f;
  // The host stand-in does not write a moved target's distance back into the light, so the
  // line reaches the target node itself.
  const Matrix3 tm = node->GetNodeTM(t);
  // The distance is taken between world translations. Dividing by the length of the z row turns it
  // into object units: with a distance of 100 and a z scale of 2, the line is 50 units, and
  // drawing through the object transform makes it 100 again. A zero scale keeps the world
  // distance.
  const float d = Length(target->GetNodeTM(t).GetTrans() - tm.GetTrans());
  const float zScale = Length(tm.GetRow(2));
  return zScale > 0.0f ? d / zScale : d;
}

void LightSkeleton::drawAll(TimeValue t, INode* node, GraphicsWindow* gw, bool hitTesting) {
  // The transform is set once, so the icon, the marker and the line all share object space.
  gw->setTransform(node->GetObjectTM(t));
  const Point3 wire = wireColor(node, t);
  gw->setColor(LINE_COLOR, wire);
  drawIcon(t, node, gw, hitTesting);
  const Point3 origin(0, 0, 0);
  gw->marker(&origin, CIRCLE_MRKR);
  if (targetOf(node)) {
    // The target line: the node's wire colour unless it is the light colour, in which case
    // the target-line colour; a frozen node keeps the colour it is drawn in.
    if (!node->IsFrozen()) {
      Interface* ip = GetCOREInterface();
      const DWORD w = node->GetWireColor();
      Point3 c(GetRValue(w) / 255.0f, GetGValue(w) / 255.0f, GetBValue(w) / 255.0f);
      // A wire colour equal to the light colour gives way to the target-line colour. A light that
      // is off halves the line colour, while wireColor quarters the node's colour.
      if (ip && w == lightWireColor(ip)) c = ip->GetUIColor(COLOR_TARGET_LINE);
      if (pblock && !pblock->GetInt(info_.enabledParam, t)) c = c * 0.5f;
      gw->setColor(LINE_COLOR, c);
    }
    // In hit testing the line is cut to 90 percent, so a length of 50 tests as 45 and the tenth
    // nearest the target does not count as a hit.
    const float d = targetLineLength(t, node) * (hitTesting ? 0.9f : 1.0f);
    // The light points down its local -z axis, toward the target.
    const Point3 line[2] = {Point3(0, 0, 0), Point3(0, 0, -d)};
    gw->polyline(2, line, nullptr, 0, nullptr);
  }
}

int LightSkeleton::Display(TimeValue t, INode* node, ViewExp* vpt, int) {
  if (!node || !vpt) return 0;
  GraphicsWindow* gw = vpt->getGW();
  // The window's limits are saved before drawing and restored afterwards, whatever drawIcon has
  // changed.
  const unsigned limits = gw->getRndLimits();
  drawAll(t, node, gw, false);
  gw->setRndLimits(limits);
  return 0;
}

int LightSkeleton::HitTest(TimeValue t, INode* node, int type, int crossing, int, IPoint2* p,
                           ViewExp* vpt) {
  if (!node || !vpt || !p) return 0;
  GraphicsWindow* gw = vpt->getGW();
  const unsigned limits = gw->getRndLimits();
  HitRegion hr;
  MakeHitRegion(hr, type, crossing, kHitPickPixels, p);
  gw->setHitRegion(&hr);
  // Pick mode is turned on and illumination off, and the hit code is cleared first, so only this
  // draw's hits are counted.
  gw->setRndLimits((limits | GW_PICK) & ~GW_ILLUM);
  gw->clearHitCode();
  drawAll(t, node, gw, true);
  const int hit = gw->checkHitCode();
  gw->setRndLimits(limits);
  return hit ? 1 : 0;
}

void LightSkeleton::GetLocalBoundBox(TimeValue t, INode* node, ViewExp*, Box3& box) {
  box = iconBox(t, node);
  // The box grows to include the far end of the target line.
  if (targetOf(node)) box += Point3(0, 0, -targetLineLength(t, node));
}

void LightSkeleton::GetWorldBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) {
  Box3 local;
  GetLocalBoundBox(t, node, vpt, local);
  // Without a node, the local box is returned as is.
  box = node ? local * node->GetObjectTM(t) : local;
}

CreateMouseCallBack* LightSkeleton::GetCreateMouseCallBack() {
  // A single stateless callback is shared by every light.
  static LightCreateCallback callback;
  return &callback;
}

std::vector<INode*> LightSkeleton::lightNodes() { return lumotargets::referencingNodes(this); }

// Undo is suspended, so adding or removing targets leaves no undo record. When several targets are
// removed, each one writes the distance in turn, so the last removed target's distance remains.
void LightSkeleton::applyTargeted(TimeValue t, bool on) {
  Interface* ip = GetCOREInterface();
  if (!ip) return;
  theHold.Suspend();
  Interval valid = FOREVER;
  if (on) {
    lumotargets::addTargets(ip, this, t, GetTDist(t, valid));
  } else {
    // The light keeps pointing the same way: its target distance takes the target's.
    for (const lumotargets::RemovedTarget& r : lumotargets::removeTargets(ip, this, t, t)) SetTDist(t, r.distance);
  }
  theHold.Resume();
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
  NotifyDependents(FOREVER, PART_ALL, REFMSG_NUM_SUBOBJECTTYPES_CHANGED);
  ip->RedrawViews(t);
}

// ---- the render-time descriptor ----

void* LightDescBase::GetInterface(Interface_ID id) {
  // The renderer's light part is handed out only for this id; every other id gets null.
  return id == RENDER_LIGHT_INTERFACE_ID ? static_cast<void*>(renderLight()) : nullptr;
}

BOOL LightDescBase::Illuminate(ShadeContext& sc, Point3&, Color& color, Point3& dir, float& dotNL,
                               float& diffuseCoef) {
  const Class_ID cid = sc.ClassID();
  const uint32_t id[2] = {uint32_t(cid.PartA()), uint32_t(cid.PartB())};
  // The downcast below rests on this class-id match. Any other shade context is refused before it
  // is reached.
  if (id[0] != LUtils::HOST_SHADE_CONTEXT_CLASS_ID[0] || id[1] != LUtils::HOST_SHADE_CONTEXT_CLASS_ID[1])
    return FALSE;
  auto& host = static_cast<LUtils::RendererHostShadeContext&>(sc);
  if (!host.renderer) return FALSE;
  LUtils::Color3 c;
  LUtils::Vector d;
  // On failure, color and dir are left untouched.
  if (!illuminateRenderer(id, *host.renderer, c, d, dotNL, diffuseCoef)) return FALSE;
  color = Color(c.r, c.g, c.b);
  dir = Point3(d.x, d.y, d.z);
  return TRUE;
}

float LightDescBase::physicalScale(RenderGlobalContext* rgc, TimeValue t) {
  // With no render context or no tone operator there is no physical unit, so the result is 0.
  if (!rgc || !rgc->pToneOp) return 0.0f;
  return rgc->pToneOp->GetPhysicalUnit(t);
}

void LightDescBase::rows(const Matrix3& m, float out[4][3]) {
  // out[r] receives the x, y and z of row r, for all four rows.
  for (int r = 0; r < 4; ++r) {
    const Point3 p = m.GetRow(r);
    out[r][0] = p.x;
    out[r][1] = p.y;
    out[r][2] = p.z;
  }
}

// ---- creation ----

LightCreateMode::LightCreateMode(const LightClassInfo& info, std::function<LightSkeleton*()> makeLight,
                                 std::function<void(Interface*, INode*)> afterPlace)
    : info_(info), make_(std::move(makeLight)), afterPlace_(std::move(afterPlace)) {}

LightCreateMode::~LightCreateMode() = default;

void LightCreateMode::Begin(Interface* i) {
  // ip is set before the push, because prepare, closeUI and proc all go through it.
  ip = i;
  i->PushCommandMode(this);
}

void LightCreateMode::End(Interface* i) {
  // closeUI runs before ip is cleared, because it needs ip to reach EndEditParams.
  i->DeleteMode(this);
  closeUI();
  ip = nullptr;
}

MouseCallBack* LightCreateMode::MouseProc(int* numPoints) {
  // The large point count leaves the ending to proc, which returns FALSE when the placement is
  // finished or undone.
  if (numPoints) *numPoints = kCreateMaxPoints;
  return this;
}

BOOL LightCreateMode::ChangeFG(CommandMode* oldMode) {
  return oldMode && oldMode->ChangeFGProc() != reinterpret_cast<ChangeForegroundCallback*>(1) ? TRUE : FALSE;
}

void LightCreateMode::EnterMode() { prepare(); }

void LightCreateMode::ExitMode() {
  dropCreated();
  closeUI();
}

void LightCreateMode::dropCreated() {
  if (!node) return;
  if (light) {
    // The rollup is closed first, while the light is still reachable.
    if (IObjParam* op = dynamic_cast<IObjParam*>(ip)) light->EndEditParams(op, END_EDIT_REMOVEUI, nullptr);
  }
  light = nullptr;  // deleted with its node
  // The target is deleted before its light node. The hold is cancelled only if this mode began it.
  if (target && ip) ip->DeleteNode(target, FALSE);
  if (ip) ip->DeleteNode(node, FALSE);
  node = target = nullptr;
  if (holding) theHold.Cancel();
  holding = false;
}

void LightCreateMode::prepare() {
  closeUI();
  // An empty factory leaves no light. The first press then tries prepare again, and fails if there
  // is still no light.
  light = make_ ? make_() : nullptr;
  node = target = nullptr;
  if (!light) return;
  // Creation is targeted when the class has no targeted parameter or no block; otherwise the
  // block's value at time 0 decides.
  targeted = info_.targetedParam < 0 || !light->pblock || light->pblock->GetInt(info_.targetedParam, 0) != 0;
  if (IObjParam* op = dynamic_cast<IObjParam*>(ip)) light->BeginEditParams(op, BEGIN_EDIT_CREATE, nullptr);
}

void LightCreateMode::closeUI() {
  if (!light) return;
  if (IObjParam* op = dynamic_cast<IObjParam*>(ip)) light->EndEditParams(op, END_EDIT_REMOVEUI, nullptr);
  // A light no node took is the mode's own.
  if (!node && !light->HasDependents()) light->DeleteThis();
  // The pointer is cleared in every case, whether or not the light was deleted.
  light = nullptr;
}

Point3 LightCreateMode::snap(HWND hwnd, IPoint2 m) {
  ViewExp* vp = lumoGetViewport(hwnd);
  IPoint2 out;
  // Without a view the window's pixel is the point.
  const Point3 p = vp ? vp->SnapPoint(m, out, nullptr, SNAP_IN_3D) : Point3(float(m.x), float(-m.y), 0.0f);
  // Called even when no viewport was found.
  lumoReleaseViewport(vp);
  return p;
}

void LightCreateMode::undoCreation() {
  dropCreated();
  prepare();
}

void LightCreateMode::place(HWND hwnd, IPoint2 m) {
  const Point3 p = snap(hwnd, m);
  // Only the translation is replaced, at time 0, so the rotation and scale stay as they were.
  INode* moved = target ? target : node;
  if (!moved) return;
  Matrix3 tm = moved->GetNodeTM(0);
  tm.SetTrans(p);
  moved->SetNodeTM(0, tm);
}

int LightCreateMode::proc(HWND hwnd, int msg, int point, int, IPoint2 m) {
  if (!ip) return FALSE;
  switch (msg) {
    case MOUSE_POINT:
      if (point == 0) {
        if (!light) prepare();
        if (!light) return FALSE;
        const Point3 p = snap(hwnd, m);
        // A hold that is already running is left alone. holding records whether this mode began
        // it, so only its own hold is accepted or cancelled.
        if (!theHold.Holding()) {
          theHold.Begin();
          holding = true;
        }
        first = m;
        node = ip->CreateObjectNode(light);
        ip->SelectNode(node, 1);
        node->SetWireColor(lightWireColor(ip));
        Matrix3 tm;
        tm.SetTrans(p);
        node->SetNodeTM(0, tm);
        // The target starts at the light's own transform, and the drag then moves it away.
        if (targeted) target = lumotargets::createTarget(ip, node, tm);
        light->SetUseLight(TRUE);
        return TRUE;
      } else {
        if (!node) return FALSE;
        const int dx = m.x - first.x, dy = m.y - first.y;
        // The drag length is truncated. A drag of (1,1) has length 1.414, which truncates to 1,
        // below 2, so the creation is undone; a drag of (2,0) is placed.
        if (int(std::sqrt(double(dx) * dx + double(dy) * dy)) < kCreateMinDrag) {
          undoCreation();
          return FALSE;
        }
        place(hwnd, m);
        if (afterPlace_) afterPlace_(ip, node);
        // The undo record is accepted after afterPlace, so its changes join the same record.
        if (holding) theHold.Accept(info_.createUndoName);
        holding = false;
        ip->SelectNode(node, 1);
        // The light belongs to the scene now; the next creation starts with a fresh one.
        if (IObjParam* op = dynamic_cast<IObjParam*>(ip)) light->EndEditParams(op, END_EDIT_REMOVEUI, nullptr);
        // The light is not deleted, because the new node now references it.
        light = nullptr;
        node = target = nullptr;
        prepare();
        // FALSE ends the point sequence; the next press starts a new creation from the fresh
        // light.
        return FALSE;
      }
    case MOUSE_MOVE:
      if (node) {
        place(hwnd, m);
        ip->RedrawViews(ip->GetTime());
      }
      return TRUE;
    case MOUSE_ABORT:
      if (node) undoCreation();
      return FALSE;
    case MOUSE_PROPCLICK:
      // A right click drops anything created so far and leaves the mode.
      dropCreated();
      ip->PopCommandMode();
      return FALSE;
    case MOUSE_FREEMOVE:
      if (ViewExp* vp = lumoGetViewport(hwnd)) {
        IPoint2 out;
        // Only a snap preview is shown while no button is held; nothing moves.
        vp->SnapPreview(m, out, nullptr, SNAP_IN_3D);
        lumoReleaseViewport(vp);
      }
      return TRUE;
    default:
      return TRUE;
  }
}

int LightCreateCallback::proc(ViewExp*, int msg, int point, int, IPoint2, Matrix3&) {
  if (msg == MOUSE_ABORT) return CREATE_ABORT;
  if (msg == MOUSE_POINT && point == 0) return CREATE_STOP;
  return CREATE_CONTINUE;
}

}  // namespace lumolight
