// The window layer of the host SDK stand-in: dialogs as data, without pixels.
#include "platform/maxsdk/window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "base/int_round.h"

namespace {

// Windows live on the host's user-interface thread; the registries are still locked so that
// a stray call from another thread cannot corrupt them.
std::recursive_mutex& layerLock() {
  // A function-local static is built on first use, so the lock exists before any registry is
  // touched. It is recursive so that a thread already holding it can call another function of this
  // layer that locks again without deadlocking.
  static std::recursive_mutex m;
  return m;
}

// Holds every handle created and not yet freed. Each handle check goes through alive(), so a
// destroyed handle is found missing here and is never dereferenced.
std::set<HWND>& liveWindows() {
  static std::set<HWND> s;
  return s;
}

// Keyed by module and template id. It stores pointers into the caller's array, so that array must
// stay valid until lumoUnregisterDialogTemplates runs for its module.
std::map<std::pair<HINSTANCE, int>, const DialogTemplate*>& templates() {
  static std::map<std::pair<HINSTANCE, int>, const DialogTemplate*> t;
  return t;
}

std::vector<LumoMessageBox>& boxes() {
  static std::vector<LumoMessageBox> b;
  return b;
}
// The value every MessageBoxA returns. It stays IDOK until lumoSetMessageBoxAnswer changes it.
int boxAnswer = IDOK;

bool alive(HWND h) {
  std::lock_guard<std::recursive_mutex> g(layerLock());
  // A null handle is rejected before the lookup.
  return h && liveWindows().count(h) != 0;
}

HWND newWindow(HWND parent) {
  // The window is allocated before the lock is taken. It is appended to the parent's children in
  // creation order, and that order decides GetDlgItem's first match and the radio groups of
  // lumoClick.
  HWND h = new HWND__();
  h->parent = parent;
  std::lock_guard<std::recursive_mutex> g(layerLock());
  liveWindows().insert(h);
  if (parent) parent->children.push_back(h);
  return h;
}

void freeTree(HWND h) {
  // Frees the subtree depth first, removing each handle from the live set before deleting it. It
  // does not unlink h from its parent; DestroyWindow does that before calling here.
  for (HWND c : h->children) freeTree(c);
  {
    std::lock_guard<std::recursive_mutex> g(layerLock());
    liveWindows().erase(h);
  }
  delete h;
}

}  // namespace

void lumoRegisterDialogTemplates(HINSTANCE module, const DialogTemplate* list, size_t count) {
  std::lock_guard<std::recursive_mutex> g(layerLock());
  // If an id repeats within the list or across calls, the later template replaces the earlier one.
  for (size_t i = 0; i < count; ++i) templates()[{module, list[i].id}] = &list[i];
}

void lumoUnregisterDialogTemplates(HINSTANCE module) {
  std::lock_guard<std::recursive_mutex> g(layerLock());
  auto& t = templates();
  // erase returns the following iterator, so only non-matching entries advance it.
  for (auto it = t.begin(); it != t.end();) {
    if (it->first.first == module)
      it = t.erase(it);
    else
      ++it;
  }
}

const DialogTemplate* lumoFindDialogTemplate(HINSTANCE module, int templateId) {
  std::lock_guard<std::recursive_mutex> g(layerLock());
  auto it = templates().find({module, templateId});
  return it == templates().end() ? nullptr : it->second;
}

HWND lumoCreateDialogFromTemplate(const DialogTemplate& tmpl, HINSTANCE module, HWND parent,
                                  DLGPROC proc, LPARAM initParam) {
  // A parent that is not live is dropped, and the dialog becomes top level.
  HWND dlg = newWindow(alive(parent) ? parent : nullptr);
  dlg->kind = ControlKind::Dialog;
  dlg->templateId = tmpl.id;
  dlg->module = module;
  dlg->proc = proc;
  // One child window per control, in template order.
  for (const ControlTemplate& c : tmpl.controls) {
    HWND h = newWindow(dlg);
    h->id = c.id;
    h->kind = c.kind;
    h->text = c.label ? c.label : "";
    // A control starts disabled only when its style has WS_DISABLED.
    h->enabled = (c.style & WS_DISABLED) == 0;
    h->module = module;
  }
  // WM_INITDIALOG carries the first control, or null when the template has none, as wParam.
  HWND first = dlg->children.empty() ? nullptr : dlg->children.front();
  SendMessageA(dlg, WM_INITDIALOG, WPARAM(first), initParam);
  // The dialog procedure may destroy the dialog during WM_INITDIALOG; in that case the caller gets
  // null.
  return alive(dlg) ? dlg : nullptr;
}

HWND CreateDialogParamA(HINSTANCE module, int templateId, HWND parent, DLGPROC proc,
                        LPARAM initParam) {
  const DialogTemplate* t = lumoFindDialogTemplate(module, templateId);
  if (!t) return nullptr;
  return lumoCreateDialogFromTemplate(*t, module, parent, proc, initParam);
}

BOOL DestroyWindow(HWND hwnd) {
  if (!alive(hwnd)) return FALSE;
  // Children (nested dialogs) first.
  std::vector<HWND> kids = hwnd->children;
  // Loops over a copy, because each nested DestroyWindow erases itself from hwnd->children.
  for (HWND c : kids)
    if (c->kind == ControlKind::Dialog) DestroyWindow(c);
  SendMessageA(hwnd, WM_DESTROY, 0, 0);
  // A WM_DESTROY handler may itself destroy hwnd, which already unlinked and freed it.
  if (!alive(hwnd)) return TRUE;
  // Unlinks from the parent first, so the parent keeps no pointer to freed memory.
  if (HWND p = hwnd->parent) {
    auto& ch = p->children;
    ch.erase(std::remove(ch.begin(), ch.end(), hwnd), ch.end());
  }
  freeTree(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return alive(hwnd) ? TRUE : FALSE; }

HWND GetDlgItem(HWND dialog, int id) {
  if (!alive(dialog)) return nullptr;
  // Searches direct children only and skips nested dialogs even when their id matches. The first
  // match in creation order wins.
  for (HWND c : dialog->children)
    if (c->id == id && c->kind != ControlKind::Dialog) return c;
  return nullptr;
}

int GetDlgCtrlID(HWND control) { return alive(control) ? control->id : 0; }

HWND GetParent(HWND hwnd) { return alive(hwnd) ? hwnd->parent : nullptr; }

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  if (!alive(hwnd)) return FALSE;
  // Returns the previous state: TRUE when the window was disabled.
  BOOL wasDisabled = hwnd->enabled ? FALSE : TRUE;
  hwnd->enabled = enable != 0;
  return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) { return alive(hwnd) && hwnd->enabled ? TRUE : FALSE; }

BOOL ShowWindow(HWND hwnd, int cmd) {
  if (!alive(hwnd)) return FALSE;
  BOOL was = hwnd->visible ? TRUE : FALSE;
  // Every cmd other than SW_HIDE makes the window visible.
  hwnd->visible = cmd != SW_HIDE;
  return was;
}

BOOL IsWindowVisible(HWND hwnd) { return alive(hwnd) && hwnd->visible ? TRUE : FALSE; }

BOOL SetWindowTextA(HWND hwnd, const char* text) {
  if (!alive(hwnd)) return FALSE;
  hwnd->text = text ? text : "";
  return TRUE;
}

int GetWindowTextA(HWND hwnd, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // The buffer is null-terminated even for a dead handle. Example: with size 4 and text "Radius",
  // n is min(6, 3) = 3, so "Rad" is copied and 3 is returned.
  buffer[0] = 0;
  if (!alive(hwnd)) return 0;
  size_t n = std::min(hwnd->text.size(), size_t(size - 1));
  std::memcpy(buffer, hwnd->text.data(), n);
  buffer[n] = 0;
  return int(n);
}

BOOL SetDlgItemTextA(HWND dialog, int id, const char* text) {
  // A dead dialog or an unknown id yields a null handle, which SetWindowTextA rejects with FALSE.
  return SetWindowTextA(GetDlgItem(dialog, id), text);
}

UINT GetDlgItemTextA(HWND dialog, int id, char* buffer, int size) {
  return UINT(GetWindowTextA(GetDlgItem(dialog, id), buffer, size));
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND h = GetDlgItem(dialog, id);
  if (!h) return FALSE;
  h->check = check;
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND h = GetDlgItem(dialog, id);
  return h ? h->check : BST_UNCHECKED;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  if (!alive(dialog)) return FALSE;
  for (HWND c : dialog->children)
    if (c->id >= first && c->id <= last && c->kind == ControlKind::RadioButton)
      c->check = c->id == check ? BST_CHECKED : BST_UNCHECKED;
  return TRUE;
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!alive(hwnd)) return 0;
  // WM_SETTEXT is handled for every kind of window before dispatch, and lParam is read as a C
  // string.
  if (msg == WM_SETTEXT) {
    hwnd->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
    return TRUE;
  }
  // Every other message reaches only dialogs; sent to a control, it returns 0.
  if (hwnd->kind != ControlKind::Dialog) return 0;
  INT_PTR r = 0;
  if (hwnd->filter) {
    auto filter = hwnd->filter;  // the filter may replace itself
    r = filter(hwnd, msg, wParam, lParam);
    // A nonzero filter result, or a filter that destroyed the window, ends dispatch before the
    // dialog procedure runs.
    if (r || !alive(hwnd)) return r;
  }
  if (hwnd->proc) r = hwnd->proc(hwnd, msg, wParam, lParam);
  return r;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(GetDlgItem(dialog, id), msg, wParam, lParam);
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  if (!alive(hwnd)) return 0;
  if (index == GWLP_USERDATA) return hwnd->userData;
  if (index == DWLP_USER) return hwnd->dlgUser;
  // Only the two user slots exist. Other indices read 0, and writes to them are ignored and return
  // 0.
  return 0;
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  if (!alive(hwnd)) return 0;
  LONG_PTR old = 0;
  if (index == GWLP_USERDATA) {
    old = hwnd->userData;
    hwnd->userData = value;
  } else if (index == DWLP_USER) {
    old = hwnd->dlgUser;
    hwnd->dlgUser = value;
  }
  return old;
}

int MessageBoxA(HWND, const char* text, const char* caption, UINT type) {
  std::lock_guard<std::recursive_mutex> g(layerLock());
  // Records the box instead of showing it; the owner window is ignored.
  boxes().push_back(LumoMessageBox{text ? text : "", caption ? caption : "", type});
  return boxAnswer;
}

std::vector<LumoMessageBox> lumoMessageBoxes() {
  std::lock_guard<std::recursive_mutex> g(layerLock());
  // Returns a copy, so callers can inspect it after the lock is released.
  return boxes();
}

void lumoClearMessageBoxes() {
  std::lock_guard<std::recursive_mutex> g(layerLock());
  boxes().clear();
}

void lumoSetMessageBoxAnswer(int answer) {
  std::lock_guard<std::recursive_mutex> g(layerLock());
  boxAnswer = answer;
}

BOOL lumoClick(HWND c) {
  // Simulates a user click, so disabled, hidden and dialog windows do not respond.
  if (!alive(c) || !c->enabled || !c->visible || c->kind == ControlKind::Dialog) return FALSE;
  HWND dlg = c->parent;
  if (c->kind == ControlKind::CheckBox) {
    // Any state other than checked, including indeterminate, becomes checked.
    c->check = c->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  } else if (c->kind == ControlKind::RadioButton && dlg) {
    // The group: the run of consecutive radio buttons around c in template order.
    auto& ch = dlg->children;
    // Example: with children [Edit, R1, R2, R3, Check] and a click on R2, lo walks back to R1 and
    // hi forward to R3, so R2 becomes checked and R1 and R3 unchecked.
    auto it = std::find(ch.begin(), ch.end(), c);
    auto lo = it, hi = it;
    while (lo != ch.begin() && (*(lo - 1))->kind == ControlKind::RadioButton) --lo;
    while (hi + 1 != ch.end() && (*(hi + 1))->kind == ControlKind::RadioButton) ++hi;
    for (auto k = lo; k <= hi; ++k) (*k)->check = (*k == c) ? BST_CHECKED : BST_UNCHECKED;
  }
  // Sent after the state change, so the handler reads the new check. wParam packs the control id
  // with BN_CLICKED, and lParam is the control.
  if (dlg) SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(WORD(c->id), BN_CLICKED), LPARAM(c));
  return TRUE;
}

BOOL lumoClickDlgItem(HWND dialog, int id) { return lumoClick(GetDlgItem(dialog, id)); }

BOOL lumoSetSpinner(HWND s, float value) {
  if (!alive(s) || !s->enabled || s->kind != ControlKind::Spinner) return FALSE;
  if (std::isnan(value)) return FALSE;
  // Clamps, then rounds integer spinners. Example: with limits 0 to 10, 12.6 becomes 10, and 3.5
  // becomes 4, since std::round rounds halves away from zero.
  value = std::min(std::max(value, s->lo), s->hi);
  if (s->intSpinner) value = std::round(value);
  s->value = value;
  HWND dlg = s->parent;
  if (dlg) {
    SendMessageA(dlg, CC_SPINNER_CHANGE, MAKEWPARAM(WORD(s->id), 0), LPARAM(s));
    // The change handler may destroy the dialog, so button-up is sent only while it lives; its
    // wParam high word is TRUE.
    if (alive(dlg))
      SendMessageA(dlg, CC_SPINNER_BUTTONUP, MAKEWPARAM(WORD(s->id), TRUE), LPARAM(s));
  }
  return TRUE;
}

size_t lumoLiveWindowCount() {
  std::lock_guard<std::recursive_mutex> g(layerLock());
  return liveWindows().size();
}

// ---- custom controls ----

float ISpinnerControl::GetFVal() { return alive(hwnd) ? hwnd->value : 0.0f; }
int ISpinnerControl::GetIVal() { return alive(hwnd) ? roundToInt(hwnd->value) : 0; }

void ISpinnerControl::SetValue(float v, int notify) {
  if (!alive(hwnd) || std::isnan(v)) return;
  // Clamps without rounding, even for integer spinners. With notify set, only CC_SPINNER_CHANGE is
  // sent, with no button-up.
  hwnd->value = std::min(std::max(v, hwnd->lo), hwnd->hi);
  if (notify && hwnd->parent)
    SendMessageA(hwnd->parent, CC_SPINNER_CHANGE, MAKEWPARAM(WORD(hwnd->id), 0), LPARAM(hwnd));
}

void ISpinnerControl::SetValue(int v, int notify) { SetValue(float(v), notify); }

void ISpinnerControl::SetLimits(float lo, float hi, int limitCurValue) {
  if (!alive(hwnd)) return;
  // Reversed limits are reordered: SetLimits(10, 0) stores 0 to 10. The current value is clamped
  // only when limitCurValue is nonzero.
  hwnd->lo = std::min(lo, hi);
  hwnd->hi = std::max(lo, hi);
  if (limitCurValue) hwnd->value = std::min(std::max(hwnd->value, hwnd->lo), hwnd->hi);
}

void ISpinnerControl::SetScale(float s) {
  if (alive(hwnd)) hwnd->scale = s;
}
void ISpinnerControl::Enable(BOOL onOff) { EnableWindow(hwnd, onOff); }
BOOL ISpinnerControl::IsEnabled() { return IsWindowEnabled(hwnd); }

ISpinnerControl* GetISpinner(HWND hwnd) {
  // Each call allocates a new wrapper, which the caller releases with ReleaseISpinner. Its methods
  // recheck alive(hwnd), so after the window is gone they do nothing or return 0.
  return alive(hwnd) && hwnd->kind == ControlKind::Spinner ? new ISpinnerControl(hwnd) : nullptr;
}
void ReleaseISpinner(ISpinnerControl* spinner) { delete spinner; }

void ICustButton::SetText(const char* text) { SetWindowTextA(hwnd, text); }
void ICustButton::GetText(char* buffer, int size) { GetWindowTextA(hwnd, buffer, size); }
void ICustButton::Enable(BOOL onOff) { EnableWindow(hwnd, onOff); }
BOOL ICustButton::IsEnabled() { return IsWindowEnabled(hwnd); }
void ICustButton::SetCheck(BOOL checked) {
  if (alive(hwnd)) hwnd->check = checked ? BST_CHECKED : BST_UNCHECKED;
}
BOOL ICustButton::IsChecked() { return alive(hwnd) && hwnd->check == BST_CHECKED; }

ICustButton* GetICustButton(HWND hwnd) {
  // Any non-dialog control gets a button wrapper; its kind is not checked further.
  return alive(hwnd) && hwnd->kind != ControlKind::Dialog ? new ICustButton(hwnd) : nullptr;
}
void ReleaseICustButton(ICustButton* button) { delete button; }
