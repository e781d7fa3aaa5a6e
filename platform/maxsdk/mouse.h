// Mouse input to command modes in the host SDK stand-in: the mouse messages, the answers of a
// creation callback, viewport windows that a mode's mouse procedure turns back into views, the
// host's system cursors and the macro recorder's switch. Tests drive a mode with lumoMouse as
// the host drives it from the user's clicks.
#pragma once

#include <vector>

#include "platform/maxsdk/interface.h"
#include "platform/maxsdk/viewport.h"

// Mouse messages.
constexpr int MOUSE_ABORT = 0;
constexpr int MOUSE_POINT = 1;
constexpr int MOUSE_MOVE = 2;
constexpr int MOUSE_DBLCLICK = 3;
constexpr int MOUSE_INIT = 4;
constexpr int MOUSE_UNINIT = 5;
constexpr int MOUSE_FREEMOVE = 6;
constexpr int MOUSE_KEYBOARD = 7;
constexpr int MOUSE_PROPCLICK = 8;
constexpr int MOUSE_SNAPCLICK = 9;

// Answers of a creation mouse callback.
constexpr int CREATE_CONTINUE = 1;
constexpr int CREATE_STOP = 0;
constexpr int CREATE_ABORT = -1;

// Flags of SnapPoint.
constexpr DWORD SNAP_IN_3D = 0x0001;

// The window of a view (made on first use, kept while the view lives); null for null.
LUMO_SDK_API HWND lumoViewportWindow(ViewExp* vp);
// The view of a viewport window, counted until released (null when hwnd is not one).
LUMO_SDK_API ViewExp* lumoGetViewport(HWND hwnd);
LUMO_SDK_API void lumoReleaseViewport(ViewExp* vp);
// Views handed out and not yet released.
LUMO_SDK_API int lumoViewportsHeld();

// One mouse event to the current command mode of ip in view vp: its mouse procedure gets the
// view's window. Returns the procedure's answer, or 0 without a mode.
LUMO_SDK_API int lumoMouse(Interface* ip, ViewExp* vp, int msg, int point, IPoint2 m, int flags = 0);

// The host's standard creation of an object whose class leaves creation to the host (its
// descriptor's BeginCreate answers 0): a new object of cd and a node for it, selected; each
// event goes to the object's creation mouse callback with the node's transform, which is set
// from what the callback leaves there. CREATE_STOP keeps the object (an undo record "Create
// <class name>"), CREATE_ABORT or running out of events removes it. Returns the node or null.
struct LumoMouseEvent {
  int msg;
  int point;
  IPoint2 m;
};
LUMO_SDK_API INode* lumoStandardCreate(Interface* ip, ViewExp* vp, class ClassDesc* cd,
                                       const std::vector<LumoMouseEvent>& events);

// The host's system cursors: SetCursor(GetSysCursor(id)) is recorded as the current cursor id.
LUMO_SDK_API void lumoSetSysCursor(int id);
LUMO_SDK_API int lumoCurrentSysCursor();

// The macro recorder: on unless disabled.
class LUMO_SDK_API MacroRecorder {
 public:
  void Enable() { enabled = true; }
  void Disable() { enabled = false; }
  BOOL Enabled() const { return enabled ? TRUE : FALSE; }

 private:
  bool enabled = true;
};
LUMO_SDK_API extern MacroRecorder* macroRecorder;
