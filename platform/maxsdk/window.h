// The window layer of the host SDK stand-in: dialogs as data. A plug-in describes each dialog
// template as a list of controls (id, kind, label); the stand-in instantiates a template as a
// tree of windows without pixels, so that GetDlgItem, EnableWindow, WM_INITDIALOG and WM_COMMAND
// reach the plug-in's dialog procedures as they would on screen. User input is simulated with
// the lumo* calls at the end (tests and the host program use them).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/maxsdk/max_types.h"

// ---- messages ----
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_USER = 0x0400;
// Custom-control notifications sent to the dialog (wParam low word: control id).
constexpr UINT CC_SPINNER_CHANGE = WM_USER + 0x600;
constexpr UINT CC_SPINNER_BUTTONUP = WM_USER + 0x602;
constexpr UINT CC_COLOR_CHANGE = WM_USER + 0x603;
// Button notification codes (high word of wParam).
constexpr WORD BN_CLICKED = 0;
constexpr WORD EN_CHANGE = 0x0300;

// ---- button states and message-box types ----
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int GWLP_USERDATA = -21;
constexpr int DWLP_USER = 16;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;

inline WORD LOWORD(UINT_PTR v) { return WORD(v & 0xFFFF); }
inline WORD HIWORD(UINT_PTR v) { return WORD((v >> 16) & 0xFFFF); }
inline WPARAM MAKEWPARAM(WORD lo, WORD hi) { return WPARAM(lo) | (WPARAM(hi) << 16); }

typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// ---- dialog templates ----
enum class ControlKind {
  Dialog,        // the dialog itself (not used in templates)
  Static,        // a label
  GroupBox,
  PushButton,
  CheckBox,
  RadioButton,   // a radio button; consecutive radio buttons form one group
  Edit,          // an edit field (the spinner's text box)
  Spinner,       // the spinner arrows of an edit field
  CustomButton,  // a host button: map button, node pick button, file button
  ColorSwatch,
  ListBox,
  ComboBox,
};

constexpr DWORD WS_DISABLED = 0x08000000u;

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* label;
  DWORD style = 0;  // WS_DISABLED: created disabled
};

struct DialogTemplate {
  int id;
  int width, height;  // dialog units; kept for the record, nothing is drawn
  const char* font;
  int fontSize;
  std::vector<ControlTemplate> controls;
};

// Templates are looked up by (module, template id). A plug-in registers its templates with its
// own module handle when it is attached and removes them when it is detached.
LUMO_SDK_API void lumoRegisterDialogTemplates(HINSTANCE module, const DialogTemplate* templates,
                                              size_t count);
LUMO_SDK_API void lumoUnregisterDialogTemplates(HINSTANCE module);
LUMO_SDK_API const DialogTemplate* lumoFindDialogTemplate(HINSTANCE module, int templateId);

// ---- windows ----
// A window of the stand-in: a dialog or one of its controls. Handles stay owned by the layer;
// a destroyed window's handle is no longer valid (IsWindow answers false, calls fail safely).
struct HWND__ {
  int id = 0;
  ControlKind kind = ControlKind::Dialog;
  std::string text;
  bool enabled = true;
  bool visible = true;
  UINT check = BST_UNCHECKED;
  // Spinner state (on the Spinner control).
  float value = 0.0f;
  bool intSpinner = false;
  float lo = -1e30f, hi = 1e30f;
  float scale = 0.1f;
  // Colour swatch state.
  DWORD colorRef = 0;
  HWND__* parent = nullptr;
  std::vector<HWND__*> children;
  int templateId = 0;
  HINSTANCE module = nullptr;
  DLGPROC proc = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR dlgUser = 0;
  // A handler run before the dialog procedure (the parameter maps use it); nonzero stops the
  // message there.
  std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM)> filter;
};

// Instantiates template templateId of module: the dialog window and its controls (in template
// order), then sends WM_INITDIALOG (lParam = initParam) to proc. Null when there is no such
// template.
LUMO_SDK_API HWND CreateDialogParamA(HINSTANCE module, int templateId, HWND parent, DLGPROC proc,
                                     LPARAM initParam);
// A dialog built from a template given directly (not registered).
LUMO_SDK_API HWND lumoCreateDialogFromTemplate(const DialogTemplate& tmpl, HINSTANCE module,
                                               HWND parent, DLGPROC proc, LPARAM initParam);
// Sends WM_DESTROY to the dialog procedure and frees the window and its controls.
LUMO_SDK_API BOOL DestroyWindow(HWND hwnd);
LUMO_SDK_API BOOL IsWindow(HWND hwnd);
LUMO_SDK_API HWND GetDlgItem(HWND dialog, int id);
LUMO_SDK_API int GetDlgCtrlID(HWND control);
LUMO_SDK_API HWND GetParent(HWND hwnd);
// Returns nonzero when the window was disabled before the call.
LUMO_SDK_API BOOL EnableWindow(HWND hwnd, BOOL enable);
LUMO_SDK_API BOOL IsWindowEnabled(HWND hwnd);
LUMO_SDK_API BOOL ShowWindow(HWND hwnd, int cmd);
LUMO_SDK_API BOOL IsWindowVisible(HWND hwnd);
LUMO_SDK_API BOOL SetWindowTextA(HWND hwnd, const char* text);
LUMO_SDK_API int GetWindowTextA(HWND hwnd, char* buffer, int size);
LUMO_SDK_API BOOL SetDlgItemTextA(HWND dialog, int id, const char* text);
LUMO_SDK_API UINT GetDlgItemTextA(HWND dialog, int id, char* buffer, int size);
LUMO_SDK_API BOOL CheckDlgButton(HWND dialog, int id, UINT check);
LUMO_SDK_API UINT IsDlgButtonChecked(HWND dialog, int id);
LUMO_SDK_API BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
// Delivers a message: to the window's filter, then to its dialog procedure (controls pass
// messages to nobody). Answers the procedure's result.
LUMO_SDK_API LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LUMO_SDK_API LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam,
                                         LPARAM lParam);
LUMO_SDK_API LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
LUMO_SDK_API LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);

// Message boxes never block: each one is recorded and answered with the configured answer
// (IDOK unless lumoSetMessageBoxAnswer said otherwise).
LUMO_SDK_API int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
struct LumoMessageBox {
  std::string text, caption;
  UINT type;
};
LUMO_SDK_API std::vector<LumoMessageBox> lumoMessageBoxes();
LUMO_SDK_API void lumoClearMessageBoxes();
LUMO_SDK_API void lumoSetMessageBoxAnswer(int answer);

// ---- simulated user input ----
// A click on a button, check box or radio button: check boxes toggle, a radio button becomes
// the checked one of its group; then WM_COMMAND (id, BN_CLICKED) goes to the dialog. Nothing
// happens for a disabled or hidden control (FALSE).
LUMO_SDK_API BOOL lumoClick(HWND control);
LUMO_SDK_API BOOL lumoClickDlgItem(HWND dialog, int id);
// The user sets a spinner to value (clamped to its limits, rounded for integer spinners);
// the dialog gets CC_SPINNER_CHANGE then CC_SPINNER_BUTTONUP. FALSE when disabled.
LUMO_SDK_API BOOL lumoSetSpinner(HWND spinner, float value);
// Number of live windows of the layer (tests check that dialogs are freed).
LUMO_SDK_API size_t lumoLiveWindowCount();

// ---- custom controls ----
// A view of a spinner control; released with ReleaseISpinner.
class ISpinnerControl {
 public:
  explicit ISpinnerControl(HWND h) : hwnd(h) {}
  LUMO_SDK_API float GetFVal();
  LUMO_SDK_API int GetIVal();
  LUMO_SDK_API void SetValue(float v, int notify);
  LUMO_SDK_API void SetValue(int v, int notify);
  LUMO_SDK_API void SetLimits(float lo, float hi, int limitCurValue = TRUE);
  LUMO_SDK_API void SetScale(float s);
  LUMO_SDK_API void Enable(BOOL onOff = TRUE);
  void Disable() { Enable(FALSE); }
  LUMO_SDK_API BOOL IsEnabled();
  HWND GetHwnd() { return hwnd; }

 private:
  HWND hwnd;
};
LUMO_SDK_API ISpinnerControl* GetISpinner(HWND hwnd);
LUMO_SDK_API void ReleaseISpinner(ISpinnerControl* spinner);

class ICustButton {
 public:
  explicit ICustButton(HWND h) : hwnd(h) {}
  LUMO_SDK_API void SetText(const char* text);
  LUMO_SDK_API void GetText(char* buffer, int size);
  LUMO_SDK_API void Enable(BOOL onOff = TRUE);
  void Disable() { Enable(FALSE); }
  LUMO_SDK_API BOOL IsEnabled();
  LUMO_SDK_API void SetCheck(BOOL checked);
  LUMO_SDK_API BOOL IsChecked();
  HWND GetHwnd() { return hwnd; }

 private:
  HWND hwnd;
};
LUMO_SDK_API ICustButton* GetICustButton(HWND hwnd);
LUMO_SDK_API void ReleaseICustButton(ICustButton* button);
