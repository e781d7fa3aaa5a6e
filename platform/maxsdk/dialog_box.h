// Modal dialogs of the window layer. A modal dialog has no message loop here: the dialog is
// built from its template (WM_INITDIALOG reaches the procedure), then the host's simulated user
// acts on it (a handler set with lumoSetModalDialogUser, which clicks and types through the
// lumo* calls of window.h) until the procedure calls EndDialog. A user that leaves the dialog
// open cancels it: the procedure gets WM_COMMAND with IDCANCEL, as when the dialog is closed
// from its title bar.
#pragma once

#include <functional>
#include <vector>

#include "platform/maxsdk/window.h"

// Runs template templateId of module as a modal dialog over parent and answers the value given
// to EndDialog; -1 when there is no such template or the dialog never ended.
LUMO_SDK_API INT_PTR DialogBoxParamA(HINSTANCE module, int templateId, HWND parent, DLGPROC proc,
                                     LPARAM initParam);
// Ends a modal dialog with result; the dialog is destroyed when its procedure returns.
// FALSE for a window that is no running modal dialog.
LUMO_SDK_API BOOL EndDialog(HWND dialog, INT_PTR result);
// Centres window over parent (the desktop when null). There are no pixels: the call is
// recorded for tests (lumoCenteredTemplates).
LUMO_SDK_API BOOL CenterWindow(HWND window, HWND parent);

// The simulated user of modal dialogs, called once per dialog after WM_INITDIALOG; none (the
// default) cancels every dialog.
LUMO_SDK_API void lumoSetModalDialogUser(std::function<void(HWND dialog)> user);
// Template ids of the dialogs centred so far, in order; and a reset.
LUMO_SDK_API std::vector<int> lumoCenteredTemplates();
LUMO_SDK_API void lumoClearCenteredTemplates();
