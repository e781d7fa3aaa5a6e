// The window layer over FLTK 1.3: one top-level window with a menu bar above an OpenGL
// client area, file choosers and message boxes. Mouse, paint, size and close events of
// FLTK reach the window's procedure as the Windows messages of gui.h.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gui/gui.h"

namespace gui {

// Opens the display for this process; false (and nothing printed) when there is none or
// it has no OpenGL visual with double buffering and a depth buffer.
bool openDisplay();

// File choosers with no owner window (openDisplay first).
bool chooseFileToOpen(const char* title, const char* filterName, const char* pattern,
                      const std::string& proposed, std::string* name);
bool chooseFileToSave(const char* title, const char* filterName, const char* pattern,
                      const char* defaultExtension, const std::string& proposed,
                      std::string* name);

class FltkWindow : public WindowHost {
 public:
  // A window whose client area is clientWidth by clientHeight below the menu bar; it is
  // shown, then receives WM_CREATE and a first WM_WINDOWPOSCHANGED.
  FltkWindow(WindowProc* proc, const std::string& title, int clientWidth, int clientHeight,
             const std::vector<MenuPopup>& menu);
  ~FltkWindow() override;
  FltkWindow(const FltkWindow&) = delete;
  FltkWindow& operator=(const FltkWindow&) = delete;

  // Sends WM_CREATE and shows the window.
  bool create();
  // The message loop: runs until postQuitMessage; returns its code.
  int run();

  void setTitle(const char* title) override;
  void invalidate() override;
  void postQuitMessage(int code) override;
  void postMessage(unsigned message, WPARAM wparam, LPARAM lparam) override;
  void setCapture() override {}
  void releaseCapture() override {}
  void setFocus() override;
  bool shiftDown() override;
  void clientSize(int* width, int* height) override;
  void clientOrigin(int* x, int* y) override;
  void screenSize(int* width, int* height) override;
  void setCursorPos(int x, int y) override;
  bool openFileDialog(const char* title, const char* filterName, const char* pattern,
                      const std::string& proposed, std::string* name) override;
  bool saveFileDialog(const char* title, const char* filterName, const char* pattern,
                      const char* defaultExtension, const std::string& proposed,
                      std::string* name) override;
  void messageBox(const char* text, const char* caption) override;
  GLSurface* glSurface() override;

  struct Impl;

 private:
  void dispatchPosted();

  std::unique_ptr<Impl> impl_;
  std::mutex postedMutex_;
  struct Posted {
    unsigned message;
    WPARAM wparam;
    LPARAM lparam;
  };
  std::deque<Posted> posted_;
  bool quit_ = false;
  int quitCode_ = 0;
};

}  // namespace gui
