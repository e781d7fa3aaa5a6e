#include "platform/maxsdk/dialog_box.h"

#include <algorithm>

namespace {

struct Running {
  HWND dialog;
  bool ended;
  INT_PTR result;
};

// Modal dialogs now running, innermost last (a dialog's user may open another).
std::vector<Running>& running() {
  static std::vector<Running> r;
  return r;
}

std::function<void(HWND)>& user() {
  static std::function<void(HWND)> u;
  return u;
}

std::vector<int>& centered() {
  static std::vector<int> c;
  return c;
}

Running* find(HWND dialog) {
  if (!dialog) return nullptr;
  for (Running& r : running())
    if (r.dialog == dialog) return &r;
  // A dialog that ends itself while it is being created (in WM_INITDIALOG) is the innermost
  // one, whose handle is not known yet.
  if (!running().empty() && running().back().dialog == nullptr) {
    running().back().dialog = dialog;
    return &running().back();
  }
  return nullptr;
}

}  // namespace

INT_PTR DialogBoxParamA(HINSTANCE module, int templateId, HWND parent, DLGPROC proc,
                        LPARAM initParam) {
  if (!lumoFindDialogTemplate(module, templateId)) return -1;
  // Listed before WM_INITDIALOG so that the procedure may end the dialog there already.
  running().push_back(Running{nullptr, false, -1});
  const size_t slot = running().size() - 1;
  HWND dlg = CreateDialogParamA(module, templateId, parent, proc, initParam);
  if (!dlg) {
    running().erase(running().begin() + (long)slot);
    return -1;
  }
  running()[slot].dialog = dlg;
  if (!running()[slot].ended && user()) user()(dlg);
  if (!running()[slot].ended) SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  const INT_PTR result = running()[slot].ended ? running()[slot].result : -1;
  running().erase(running().begin() + (long)slot);
  DestroyWindow(dlg);
  return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
  Running* r = find(dialog);
  if (!r) return FALSE;
  r->ended = true;
  r->result = result;
  return TRUE;
}

BOOL CenterWindow(HWND window, HWND) {
  if (!window) return FALSE;
  centered().push_back(window->templateId);
  return TRUE;
}

void lumoSetModalDialogUser(std::function<void(HWND)> u) { user() = std::move(u); }
std::vector<int> lumoCenteredTemplates() { return centered(); }
void lumoClearCenteredTemplates() { centered().clear(); }
