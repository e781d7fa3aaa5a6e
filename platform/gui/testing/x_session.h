// Helpers of the end-to-end window tests: a private Xvfb server on a free display number,
// finding a top-level window by its title, screenshots of a window's area, synthetic keys and
// clicks (XTest), and screenshots written as PNG.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace guitest {

void sleepMs(int ms);

// A private X server (Xvfb -displayfd), stopped when the object goes.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  Display* display() const { return display_; }
  const std::string& name() const { return name_; }  // ":<number>"

 private:
  int pid_ = -1;
  std::string name_;
  Display* display_ = nullptr;
};

// The window with this exact title under `w` (searched depth first), or 0.
Window findWindow(Display* d, Window w, const std::string& name);
// Waits up to ms for a window with this title; 0 when none came.
Window waitWindow(Display* d, const std::string& name, int ms);

struct Shot {
  int x = 0, y = 0, width = 0, height = 0;  // the window's area on the screen
  std::vector<uint32_t> pixels;             // 0x00RRGGBB, top row first
  uint32_t at(int px, int py) const { return pixels[static_cast<size_t>(py) * width + px]; }
};

// The window's area of the screen.
Shot screenshot(Display* d, Window w);
// Writes a screenshot as an 8-bit RGB PNG; false when the file cannot be written.
bool writePng(const Shot& s, const std::string& path);

// A key press and release by keysym name ("Return", "Tab", "a" ...), with Shift when asked.
void pressKey(Display* d, const char* keysym, bool shift = false);
// Moves the pointer to a screen position and clicks the left button there.
void clickAt(Display* d, int x, int y);

}  // namespace guitest
