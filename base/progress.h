// Progress and log: the ProgressLog interface through which long operations report a
// title, a total and a current value, task begin and end, and log lines; WinProgressLog
// writes them, by flags, to a log file, the console and the debugger output.
// A ProgressLog pointer handed to a reader or writer may be null: every call is then
// skipped by the caller.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/error.h"
#include "platform/win32/win32.h"

// Log levels used by the printers.
enum {
  kLogError = 9999,
  kLogWarning = 19999,
  kLogInfo = 20000,
  kLogDebug = 39999,
};

// The slots named reserved are used by no caller; they answer 0 or do nothing unless a
// class says otherwise.
class ProgressLog {
 public:
  virtual int reservedQuery1() = 0;
  virtual int hide() = 0;
  virtual void setTotal(int total) = 0;
  virtual int getTotal() = 0;
  virtual void setProgress(int current) = 0;
  virtual int getProgress() = 0;
  virtual void setWindowTitle(const char* text) = 0;
  virtual void setTitle(const char* text) = 0;
  virtual int reservedQuery2() { return 0; }
  virtual int stopRequested() = 0;  // nonzero asks a long build to stop
  virtual void reservedCall1() {}
  virtual int reservedQuery4() { return 0; }
  virtual void reservedCall2() {}
  virtual int reservedQuery5() { return 0; }
  virtual void reservedCall3() {}
  virtual ProgressLog* self() { return this; }
  // Writes one line, indented by two blanks per level, at most 511 characters. The first
  // argument and the level are passed through by the printers.
  virtual int log(int, int level, const char* format, ...) LUMO_PRINTF(4, 5) = 0;
  virtual void disable() = 0;  // lowers the output counter; nothing is written at 0
  virtual void enable() = 0;   // raises it
  virtual void indent() = 0;
  virtual void unindent() = 0;
  virtual void reservedCall4() {}
  virtual void reservedCall5() {}
  virtual void beginProgress() = 0;
  virtual int endProgress() = 0;
  virtual void reservedCall6() {}
  virtual void reservedCall7() {}
  // The printers format at most 511 characters and log them at their level.
  virtual int printDebug(const char* format, ...) LUMO_PRINTF(2, 3);
  virtual int printWarning(const char* format, ...) LUMO_PRINTF(2, 3);
  virtual int printErrorChain(ErrorMsg* chain);  // level 0
  virtual int printError(const char* format, ...) LUMO_PRINTF(2, 3);
  virtual int printInfo(const char* format, ...) LUMO_PRINTF(2, 3);
  virtual void reservedCall8() {}

 protected:
  // Not deleted through the interface.
  ~ProgressLog() = default;
};

class WinProgressLog;

// The progress window as the log sees it. The window layer makes it (see
// setProgressWindowFactory); it lives on the log's thread and is served only inside the
// log's calls (pump).
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void setCaption(const char* text) = 0;
  // Repaint now from the log's title, total and current value.
  virtual void repaint() = 0;
  // Handles the window's waiting events (paint, timer, the stop button).
  virtual void pump() = 0;
};

// Makes the progress window "Progress" (400 by 80, caption only, not yet visible) for a
// log; null when none can be made. Without a factory, logs have no window.
using ProgressWindowFactory = ProgressWindow* (*)(WinProgressLog* log);
void setProgressWindowFactory(ProgressWindowFactory factory);

class WinProgressLog : public ProgressLog {
 public:
  enum Flags {
    kToLogFile = 1,   // "c:/lgllog.txt", rewritten at construction
    kToWindow = 2,    // progress window (createWindow)
    kToConsole = 4,   // standard output
    kToDebugger = 8,  // OutputDebugStringA
  };
  static constexpr const char* kLogFileName = "c:/lgllog.txt";

  explicit WinProgressLog(int flags);
  virtual ~WinProgressLog();
  WinProgressLog(const WinProgressLog&) = delete;
  WinProgressLog& operator=(const WinProgressLog&) = delete;

  // Resets counter, title, indentation and current and stores the instance; with the
  // window flag and an instance, makes the progress window once. Returns 1.
  int createWindow(HINSTANCE instance);

  int reservedQuery1() override { return 0; }
  int hide() override;
  void setTotal(int total) override;
  int getTotal() override { return total_; }
  void setProgress(int current) override;
  int getProgress() override { return current_; }
  void setWindowTitle(const char* text) override;
  void setTitle(const char* text) override;
  // Nonzero once the window's stop button was pressed.
  int stopRequested() override { return stopRequested_ ? 1 : 0; }
  int log(int, int level, const char* format, ...) override LUMO_PRINTF(4, 5);
  void disable() override { --outputCounter_; }
  void enable() override { ++outputCounter_; }
  void indent() override { ++indentation_; }
  void unindent() override { --indentation_; }
  void beginProgress() override;
  int endProgress() override;

  const char* title() const { return title_; }
  // Ends the console line when a title or a percentage was left on it without a newline,
  // so that a message the program prints next starts on a line of its own.
  void endLine();
  ProgressWindow* window() const { return window_; }
  // The stop button's press.
  void requestStop() { stopRequested_ = true; }

 private:
  void repaint();
  void drain();

  int indentation_;
  int outputCounter_;
  HINSTANCE instance_;
  ProgressWindow* window_;
  FILE* logFile_;
  int total_;
  int current_;
  char title_[512];
  int flags_;
  bool progressLineOpen_;
  bool consoleLineOpen_;  // the console's last output did not end its line
  bool stopRequested_ = false;
};

// ---- progress window geometry and redraw rules ----
struct ProgressRect {
  int left, top, right, bottom;
};
// The console line is redrawn when this step changes (and current is not 0); computed in
// 64 bits so that large totals do not overflow. 0 when total is 0.
int64_t progressConsoleStep(int current, int total);
// min(current, total) / total, 0 when total is 0.
double progressFraction(int current, int total);
// The bar inside a client area of width W and height H: 10, H - 30, W - 10, H - 10.
ProgressRect progressBarRect(int clientWidth, int clientHeight);
// Where the bar is split: 10 + floor((W - 20) * fraction).
int progressSplitX(int current, int total, int clientWidth);
// Left edge of the percentage text: 2 pixels right of the split, or placed to end at the
// bar's right end when it would reach beyond it.
int progressPercentTextLeft(int splitX, int textWidth, const ProgressRect& bar);
// The title's anchor: bottom-centre, centred over the bar, 5 pixels above its top.
void progressTitleAnchor(const ProgressRect& bar, int* centreX, int* bottomY);
// The stop button: 60 by 22 pixels in the top-right corner, 10 from the right and 5 from
// the top, clear of the title and the bar.
ProgressRect progressStopButtonRect(int clientWidth, int clientHeight);
// Timer rule: a redraw is needed when the split moved from where it was last drawn.
bool progressTimerNeedsRedraw(int storedSplitX, int current, int total, int clientWidth);
