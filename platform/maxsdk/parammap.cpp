// Parameter maps of the host SDK stand-in: a block bound to an open rollup.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/int_round.h"
#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/inode.h"
#include "platform/maxsdk/interface.h"
#include "platform/maxsdk/iparamb2.h"
#include "platform/maxsdk/texmap.h"

ParamMap2UserDlgProc::~ParamMap2UserDlgProc() = default;

namespace {
// Maps alive, so that an interface that goes away first can be forgotten by them.
std::vector<IParamMap2*>& liveMaps() {
  // Every constructed map is pushed here, and its destructor erases it again; the function-local
  // static is created on first use, so it exists before any map registers.
  static std::vector<IParamMap2*> maps;
  return maps;
}
}  // namespace

// Each live map whose interface pointer equals ip drops it. From then on now() answers time 0, and
// that map's destructor no longer unregisters its rollup page.
void lumoForgetInterfaceInMaps(Interface* ip) {
  for (IParamMap2* m : liveMaps()) m->ForgetInterface(ip);
}

void IParamMap2::ForgetInterface(Interface* dying) {
  if (ip == dying) ip = nullptr;
}

namespace {
bool isTimeSpinner(const ParamDef& d) { return d.editType == EDITTYPE_TIME; }
// A time parameter may also pass this test. Callers check isTimeSpinner as well before treating a
// spinner as an integer one.
bool isIntSpinner(const ParamDef& d) {
  return d.editType == EDITTYPE_INT || d.editType == EDITTYPE_POS_INT || d.IsIntType();
}
}  // namespace

IParamMap2::IParamMap2(IParamBlock2* pb, MapID id, HINSTANCE module, int dialogId,
                       const char* t, ParamMap2UserDlgProc* p, Interface* i)
    : pblock(pb), mapId(id), title(t ? t : ""), proc(p), ip(i) {
  // The map registers before open runs, so an interface that goes away during setup is still
  // forgotten.
  liveMaps().push_back(this);
  // lumoFindDialogTemplate may give null. The map then has no window, and Invalidate, ControlsOf
  // and Enable do nothing.
  open(lumoFindDialogTemplate(module, dialogId), module);
}

IParamMap2::IParamMap2(IParamBlock2* pb, MapID id, HINSTANCE module, const DialogTemplate* tmpl,
                       const char* t, ParamMap2UserDlgProc* p, Interface* i)
    : pblock(pb), mapId(id), title(t ? t : ""), proc(p), ip(i) {
  liveMaps().push_back(this);
  open(tmpl, module);
}

void IParamMap2::open(const DialogTemplate* tmpl, HINSTANCE module) {
  if (!tmpl) return;
  // The dialog is built without a procedure: the map sets the controls up first, then the
  // initialisation message goes through the map to the plug-in's procedure.
  hwnd = lumoCreateDialogFromTemplate(*tmpl, module, ip ? ip->GetMAXHWnd() : nullptr, nullptr, 0);
  if (!hwnd) return;
  // From here on, every message to the dialog passes through filter, which writes control changes
  // into the block before the plug-in's procedure sees them.
  hwnd->filter = [this](HWND h, UINT msg, WPARAM w, LPARAM l) { return filter(h, msg, w, l); };
  // The block must know its map before setupControls runs.
  if (pblock) pblock->SetMap(this, mapId);
  // Controls get their ranges and current values before WM_INITDIALOG, so the plug-in's procedure
  // starts with filled controls.
  setupControls();
  if (ip) ip->RegisterRollupPage(hwnd, title.c_str());
  SendMessageA(hwnd, WM_INITDIALOG, 0, 0);
}

IParamMap2::~IParamMap2() {
  auto& live = liveMaps();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  // The block's slot is cleared only while it still names this map; another map may have taken the
  // same id since.
  if (pblock && pblock->GetMap(mapId) == this) pblock->SetMap(nullptr, mapId);
  if (hwnd) {
    if (ip) ip->UnregisterRollupPage(hwnd);
    DestroyWindow(hwnd);  // the procedure gets WM_DESTROY through the map
    hwnd = nullptr;
  }
}

ParamBlockDesc2* IParamMap2::GetDesc() const { return pblock ? pblock->GetDesc() : nullptr; }

// Without an interface, values are read and written at time 0.
TimeValue IParamMap2::now() const { return ip ? ip->GetTime() : 0; }

void IParamMap2::setupControls() {
  if (!pblock || !hwnd) return;
  ParamBlockDesc2* d = pblock->GetDesc();
  for (int i = 0; i < d->Count(); ++i) {
    const ParamDef& def = d->GetParamDefByIndex(i);
    if (def.mapId != mapId) continue;
    // A spinner parameter uses ctrlIds[0] for its edit box and ctrlIds[1] for the spinner; one
    // with fewer ids is left unconfigured.
    if (def.ctrl == TYPE_SPINNER && def.ctrlIds.size() >= 2) {
      HWND s = GetDlgItem(hwnd, def.ctrlIds[1]);
      if (s) {
        s->intSpinner = isIntSpinner(def) && !isTimeSpinner(def);
        s->scale = def.scale;
        if (def.hasRange) {
          // Time ranges are kept in ticks but the spinner shows frames. With 160 ticks per frame,
          // a range of 0..16000 becomes 0..100.
          double k = isTimeSpinner(def) ? 1.0 / GetTicksPerFrame() : 1.0;
          s->lo = float(def.rangeLo * k);
          s->hi = float(def.rangeHi * k);
        }
      }
    }
    if (def.createdDisabled) Enable(def.id, FALSE);
  }
  // Shows the current value of every parameter of this map.
  Invalidate();
}

void IParamMap2::SetParamBlock(IParamBlock2* pb) {
  // The old block is detached only if it still points at this map, and not when the same block is
  // set again.
  if (pblock && pblock != pb && pblock->GetMap(mapId) == this) pblock->SetMap(nullptr, mapId);
  pblock = pb;
  if (pblock) {
    pblock->SetMap(this, mapId);
    Invalidate();
  }
}

// The result is empty when there is no block or window, when the id is unknown, or when the
// parameter belongs to another map. Ids with no dialog item are skipped.
std::vector<HWND> IParamMap2::ControlsOf(ParamID id) const {
  std::vector<HWND> out;
  if (!pblock || !hwnd) return out;
  const ParamDef* d = pblock->GetDesc()->GetParamDef(id);
  if (!d || d->mapId != mapId) return out;
  for (int cid : d->ctrlIds)
    if (HWND h = GetDlgItem(hwnd, cid)) out.push_back(h);
  return out;
}

void IParamMap2::Enable(ParamID id, BOOL onOff, int) {
  for (HWND h : ControlsOf(id)) EnableWindow(h, onOff);
}

// Callers ensure pblock and hwnd are set and ctrlIds is not empty. The reads use the interface's
// current time.
void IParamMap2::showValue(const ParamDef& d) {
  TimeValue t = now();
  switch (d.ctrl) {
    case TYPE_SPINNER: {
      if (d.ctrlIds.size() < 2) break;
      float v = pblock->GetFloat(d.id, t);
      // Ticks are shown as frames: 480 ticks at 160 ticks per frame shows 3.
      if (isTimeSpinner(d)) v /= float(GetTicksPerFrame());
      if (HWND s = GetDlgItem(hwnd, d.ctrlIds[1])) s->value = v;
      char text[64];
      // Integer spinners show a rounded whole number (2.6 shows "3"); others use %g.
      if (isIntSpinner(d) && !isTimeSpinner(d))
        std::snprintf(text, sizeof text, "%d", roundToInt(v));
      else
        std::snprintf(text, sizeof text, "%g", double(v));
      SetDlgItemTextA(hwnd, d.ctrlIds[0], text);
      break;
    }
    case TYPE_SINGLECHEKBOX: {
      const int on = pblock->GetInt(d.id, t);
      CheckDlgButton(hwnd, d.ctrlIds[0], on ? BST_CHECKED : BST_UNCHECKED);
      // The checkbox's state enables or disables the controls of each parameter listed in
      // enableCtrls.
      for (ParamID other : d.enableCtrls) Enable(other, on != 0);
      break;
    }
    case TYPE_RADIO: {
      int v = pblock->GetInt(d.id, t);
      for (size_t k = 0; k < d.ctrlIds.size(); ++k)
        CheckDlgButton(hwnd, d.ctrlIds[k], d.radioValues[k] == v ? BST_CHECKED : BST_UNCHECKED);
      break;
    }
    case TYPE_MAPBUTTON: {
      Texmap* m = pblock->GetTexmap(d.id, t);
      TSTR name = "None";
      if (m) m->GetClassName(name);
      SetDlgItemTextA(hwnd, d.ctrlIds[0], name.c_str());
      break;
    }
    case TYPE_PICKNODEBUTTON: {
      INode* n = pblock->GetINode(d.id, t);
      if (n) SetDlgItemTextA(hwnd, d.ctrlIds[0], n->GetName());
      // Without a node the button keeps its caption from the template.
      break;
    }
    case TYPE_COLORSWATCH: {
      Color c = pblock->GetColor(d.id, t);
      // Each channel is clamped to 0..1 and scaled to 0..255, so 0.5 gives lround(127.5) = 128.
      // Red lands in the low byte, blue in the third.
      auto byte = [](float f) { return int(std::lround(std::fmin(std::fmax(f, 0.0f), 1.0f) * 255)); };
      if (HWND h = GetDlgItem(hwnd, d.ctrlIds[0]))
        h->colorRef = DWORD(byte(c.r)) | (DWORD(byte(c.g)) << 8) | (DWORD(byte(c.b)) << 16);
      break;
    }
    case TYPE_EDITBOX:
    case TYPE_FILEOPENBUTTON: {
      const char* s = pblock->GetStr(d.id, t);
      SetDlgItemTextA(hwnd, d.ctrlIds[0], s ? s : "");
      break;
    }
    default:
      break;
  }
}

void IParamMap2::Invalidate(ParamID id) {
  if (!pblock || !hwnd) return;
  ParamBlockDesc2* d = pblock->GetDesc();
  for (int i = 0; i < d->Count(); ++i) {
    const ParamDef& def = d->GetParamDefByIndex(i);
    if (def.mapId != mapId || def.ctrl == TYPE_NONE || def.ctrlIds.empty()) continue;
    // An id of -1 refreshes every parameter of this map.
    if (id != -1 && def.id != id) continue;
    showValue(def);
  }
}

INT_PTR IParamMap2::filter(HWND h, UINT msg, WPARAM w, LPARAM l) {
  // Only button clicks and spinner changes are written back to the block. Every message still
  // reaches the plug-in's procedure below.
  if (pblock && (msg == WM_COMMAND || msg == CC_SPINNER_CHANGE)) {
    // The low word of w carries the control id of the button or spinner.
    int cid = LOWORD(w);
    ParamBlockDesc2* d = pblock->GetDesc();
    for (int i = 0; i < d->Count(); ++i) {
      const ParamDef& def = d->GetParamDefByIndex(i);
      if (def.mapId != mapId) continue;
      TimeValue t = now();
      if (msg == WM_COMMAND && HIWORD(w) == BN_CLICKED) {
        if (def.ctrl == TYPE_SINGLECHEKBOX && def.ctrlIds[0] == cid) {
          // The block stores 1 for checked and 0 for anything else.
          pblock->SetValue(def.id, t, int(IsDlgButtonChecked(h, cid) == BST_CHECKED));
          break;
        }
        if (def.ctrl == TYPE_RADIO) {
          bool hit = false;
          for (size_t k = 0; k < def.ctrlIds.size(); ++k)
            if (def.ctrlIds[k] == cid) {
              pblock->SetValue(def.id, t, def.radioValues[k]);
              hit = true;
            }
          if (hit) break;
        }
      }
      if (msg == CC_SPINNER_CHANGE && def.ctrl == TYPE_SPINNER && def.ctrlIds.size() >= 2 &&
          def.ctrlIds[1] == cid) {
        HWND s = GetDlgItem(h, cid);
        if (!s) break;
        float v = s->value;
        if (isTimeSpinner(def)) {
          // Frames go back to ticks: 2.5 frames at 160 ticks per frame stores 400.
          pblock->SetValue(def.id, t, roundToInt(double(v) * GetTicksPerFrame()));
        } else if (def.IsIntType()) {
          // Spinners without a declared range reach far beyond the int range.
          pblock->SetValue(def.id, t, roundToInt(v));
        } else {
          pblock->SetValue(def.id, t, v);
        }
        break;
      }
    }
  }
  // The procedure is skipped when there is none, or when h is no longer a window by the time the
  // message arrives.
  if (!proc || !IsWindow(h)) return 0;
  return proc->DlgProc(now(), this, h, msg, w, l);
}

IParamMap2* CreateCPParamMap2(MapID mapId, IParamBlock2* pb, Interface* ip, HINSTANCE module,
                              int dialogId, const char* title, DWORD, ParamMap2UserDlgProc* proc) {
  // The caller owns the returned map and releases it with DestroyCPParamMap2.
  return new IParamMap2(pb, mapId, module, dialogId, title, proc, ip);
}

IParamMap2* CreateCPParamMap2(MapID mapId, IParamBlock2* pb, Interface* ip, HINSTANCE module,
                              const DialogTemplate* tmpl, const char* title, DWORD,
                              ParamMap2UserDlgProc* proc) {
  return new IParamMap2(pb, mapId, module, tmpl, title, proc, ip);
}

void DestroyCPParamMap2(IParamMap2* map) { delete map; }

IParamMap2* CreateMParamMap2(MapID mapId, IParamBlock2* pb, IMtlParams*, HINSTANCE module, HWND,
                             void*, void*, const DialogTemplate* tmpl, const char* title, DWORD,
                             ParamMap2UserDlgProc* proc) {
  // The material variant ignores the material parameters and the given window, and parents the
  // rollup through the core interface.
  return new IParamMap2(pb, mapId, module, tmpl, title, proc, GetCOREInterface());
}

void DestroyMParamMap2(IParamMap2* map) { delete map; }
