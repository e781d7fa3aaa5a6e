// The window layer: the small part of the Windows window, menu, dialog and GDI interfaces
// that the suite's viewers use, as plain interfaces. Window code is written against
// WindowHost and reaches the window system only through it; fltk_host.h implements it
// over FLTK, tests implement it with fakes. No header of a window system is included here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gui {

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// Message numbers, with the Windows values.
enum : unsigned {
  WM_CREATE = 0x0001,
  WM_DESTROY = 0x0002,
  WM_PAINT = 0x000F,
  WM_CLOSE = 0x0010,
  WM_ERASEBKGND = 0x0014,
  WM_WINDOWPOSCHANGING = 0x0046,
  WM_WINDOWPOSCHANGED = 0x0047,
  WM_COMMAND = 0x0111,
  WM_TIMER = 0x0113,
  WM_MOUSEMOVE = 0x0200,
  WM_LBUTTONDOWN = 0x0201,
  WM_LBUTTONUP = 0x0202,
  WM_RBUTTONDOWN = 0x0204,
  WM_RBUTTONUP = 0x0205,
  WM_MBUTTONDOWN = 0x0207,
  WM_MBUTTONUP = 0x0208,
  WM_USER = 0x0400,
};

// WINDOWPOS flag: the size did not change.
const unsigned SWP_NOSIZE = 0x0001;
// What WM_WINDOWPOSCHANGED's lparam points to.
struct WINDOWPOS {
  unsigned flags;
};

// The position parameter of mouse messages: x in the low word, y in the high word.
inline LPARAM makePointParam(int x, int y) {
  return static_cast<LPARAM>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) |
                             static_cast<uint16_t>(x));
}
inline int pointX(LPARAM p) { return static_cast<int16_t>(static_cast<uint16_t>(p & 0xffff)); }
inline int pointY(LPARAM p) {
  return static_cast<int16_t>(static_cast<uint16_t>((static_cast<uint32_t>(p) >> 16) & 0xffff));
}
inline unsigned highWord(WPARAM w) { return static_cast<unsigned>((w >> 16) & 0xffff); }
inline unsigned lowWord(WPARAM w) { return static_cast<unsigned>(w & 0xffff); }

// One menu entry: a popup with its items, each with a command id.
struct MenuItem {
  std::string label;
  unsigned id;
};
struct MenuPopup {
  std::string label;
  unsigned id;
  std::vector<MenuItem> items;
};

// A 32-bit device-independent bitmap as a drawing target: pixels 0x00RRGGBB, rows from
// the top of the picture down.
struct DeviceContext {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A drawing surface with an OpenGL context (a window's, or an off-screen bitmap's).
class GLSurface {
 public:
  virtual ~GLSurface() = default;
  virtual bool makeCurrent() = 0;
  virtual void doneCurrent() = 0;  // no context current on this thread
  virtual void swapBuffers() = 0;
  virtual void surfaceSize(int* width, int* height) = 0;
};

// The window seen from the code that handles its messages. All calls but postMessage are
// made on the window's own thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual void setTitle(const char* title) = 0;
  virtual void invalidate() = 0;  // paint soon (WM_PAINT)
  virtual void postQuitMessage(int code) = 0;
  // Thread-safe: queues a message for the window thread.
  virtual void postMessage(unsigned message, WPARAM wparam, LPARAM lparam) = 0;
  virtual void setCapture() = 0;
  virtual void releaseCapture() = 0;
  virtual void setFocus() = 0;
  virtual bool shiftDown() = 0;
  virtual void clientSize(int* width, int* height) = 0;
  // Screen position of the client area's top-left corner.
  virtual void clientOrigin(int* x, int* y) = 0;
  virtual void screenSize(int* width, int* height) = 0;
  virtual void setCursorPos(int x, int y) = 0;
  // File dialogs: false when cancelled; else the chosen name in *name. A save dialog
  // accepts names of files that do not exist yet.
  virtual bool openFileDialog(const char* title, const char* filterName, const char* pattern,
                              const std::string& proposed, std::string* name) = 0;
  virtual bool saveFileDialog(const char* title, const char* filterName, const char* pattern,
                              const char* defaultExtension, const std::string& proposed,
                              std::string* name) = 0;
  // A box with only an OK button.
  virtual void messageBox(const char* text, const char* caption) = 0;
  virtual GLSurface* glSurface() = 0;  // the client area's OpenGL surface
};

// The procedure that handles a window's messages.
class WindowProc {
 public:
  virtual LRESULT windowProc(unsigned message, WPARAM wparam, LPARAM lparam) = 0;

 protected:
  ~WindowProc() = default;
};

}  // namespace gui
