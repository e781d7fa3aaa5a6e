// Helpers of the end-to-end window tests: a private Xvfb server on a free display number,
// finding a top-level window by its title, screenshots of a window's area (and waiting for
// one that shows what is expected, woken by the Damage extension), synthetic keys and clicks
// (XTest), and screenshots written as PNG.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace guitest {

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

// A program run as a child process on a display, with stdin from /dev/null and its output
// (stdout and stderr) in a log file; killed when the object goes. The child's leak check is
// off: the window system's libraries keep memory to the process end (the programs' own code
// is leak-checked by the tests without a display).
class ChildProcess {
 public:
  // env: further variables, "NAME=value" each.
  ChildProcess(const std::string& program, const std::vector<std::string>& args, const std::string& display,
               const std::string& log, const std::vector<std::string>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // The exit code (128 + the signal for one that ended it), or -1 when the process has not
  // ended within the time (waitChild).
  int waitExit(int ms);
  // What it wrote so far.
  std::string output() const;

 private:
  int pid_ = -1;
  int log_ = -1;  // the log file, open for reading and writing
};

// Waits, asleep until the child process `pid` ends, up to ms for its end and collects it: its
// exit code (128 + the signal for one that ended it), or -1 when it has not ended in time
// (then it is left as it is). Where the kernel gives no process descriptors (pidfd_open), a
// helper thread waits for the end instead.
int waitChild(int pid, int ms);

// The window with this exact title under `w` (searched depth first), or 0.
Window findWindow(Display* d, Window w, const std::string& name);
// Waits up to ms for a window with this title; 0 when none came. It looks again whenever a
// top-level window comes, goes or changes its title, and sleeps in between.
Window waitWindow(Display* d, const std::string& name, int ms);
// Waits, as waitWindow does, up to ms until no window with this title is left; false when
// one still is.
bool waitWindowGone(Display* d, const std::string& name, int ms);
// Asks the window to close as a window manager does (WM_DELETE_WINDOW), and flushes.
void requestClose(Display* d, Window w);

struct Shot {
  int x = 0, y = 0, width = 0, height = 0;  // the window's area on the screen
  std::vector<uint32_t> pixels;             // 0x00RRGGBB, top row first
  uint32_t at(int px, int py) const { return pixels[static_cast<size_t>(py) * width + px]; }
};

// The window's area of the screen.
Shot screenshot(Display* d, Window w);
// Screenshots of the window, taken again whenever anything is drawn on the display (as the
// Damage extension reports) and sleeping in between, until one satisfies `good` or ms have
// passed: the last one taken.
Shot waitForShot(Display* d, Window w, const std::function<bool(const Shot&)>& good, int ms);
// Whether the window has been drawn: one that has not shows a single colour.
bool drawn(const Shot& s);
// Writes a screenshot as an 8-bit RGB PNG; false when the file cannot be written.
bool writePng(const Shot& s, const std::string& path);

// Synthetic input reaches a program in the order it is given, so keys and clicks need no pause
// between them. What a program does in its own time (drawing; following a drag while the
// button is down) is waited for by the picture it shows (waitForShot).
// A key press and release by keysym name ("Return", "Tab", "a" ...), with Shift when asked.
void pressKey(Display* d, const char* keysym, bool shift = false);
// Moves the pointer to a screen position and clicks the left button there.
void clickAt(Display* d, int x, int y);

}  // namespace guitest
