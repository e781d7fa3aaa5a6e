/*
 * Shows a small fixed FLTK window for a WinProgressLog, with a drawn progress bar, a percentage, a
 * title and a Stop button. ProgressArea paints everything but the button from the log's values
 * each time it draws, using the shared progress layout helpers, and remembers where it split the
 * bar. A repeating timer passes that split and the current values to progressTimerNeedsRedraw and
 * repaints only when told to. Stop only asks the log to stop, and both factories fail when no
 * display opens.
 */
#include "platform/gui/progress_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/gui/fltk_host.h"

namespace gui {

namespace {

// Timer period in seconds, about eight checks a second.
const double kTimerSeconds = 0.12;

class ProgressArea : public Fl_Widget {
 public:
  ProgressArea(WinProgressLog* log, int w, int h) : Fl_Widget(0, 0, w, h), log_(log) {}

  int storedSplit = 0;  // where the bar was split when last drawn

  void draw() override {
    const int W = w(), H = h();
    const int total = log_->getTotal(), current = log_->getProgress();
    fl_color(FL_BACKGROUND_COLOR);  // the button face
    fl_rectf(0, 0, W, H);
    const ProgressRect bar = progressBarRect(W, H);
    // The filled part of the bar runs from its left edge to split; the rest is painted in the
    // window colour.
    const int split = progressSplitX(current, total, W);
    fl_color(FL_SELECTION_COLOR);  // the active caption
    fl_rectf(bar.left, bar.top, split - bar.left, bar.bottom - bar.top);
    fl_color(FL_BACKGROUND2_COLOR);  // the window colour
    fl_rectf(split, bar.top, bar.right - split, bar.bottom - bar.top);
    storedSplit = split;

    fl_font(FL_HELVETICA, 12);
    char percent[32];
    // One decimal place is shown, so a fraction of 0.4567 reads 45.7%.
    std::snprintf(percent, sizeof percent, "%.1f%%", 100.0 * progressFraction(current, total));
    const int textWidth = static_cast<int>(std::ceil(fl_width(percent)));
    const int textLeft = progressPercentTextLeft(split, textWidth, bar);
    fl_color(FL_FOREGROUND_COLOR);
    // The baseline is placed so the text sits centred on the bar's middle.
    fl_draw(percent, textLeft, (bar.top + bar.bottom) / 2 + (fl_height() / 2 - fl_descent()));

    int cx = 0, by = 0;
    progressTitleAnchor(bar, &cx, &by);
    const char* title = log_->title();
    // The title is centred horizontally on the anchor, with its descent resting on by.
    fl_draw(title, cx - static_cast<int>(fl_width(title) / 2), by - fl_descent());
  }

 private:
  WinProgressLog* log_;
};

class FltkProgressWindow : public ProgressWindow {
 public:
  explicit FltkProgressWindow(WinProgressLog* log) : log_(log) {
    // The window becomes the current group, so the area and button made next are its children. The
    // area is made first, so the button draws on top of it.
    window_ = new Fl_Double_Window(400, 80, "Progress");
    area_ = new ProgressArea(log, 400, 80);
    const ProgressRect b = progressStopButtonRect(400, 80);
    stop_ = new Fl_Button(b.left, b.top, b.right - b.left, b.bottom - b.top, "Stop");
    stop_->callback(stopPressed, this);
    window_->end();
    // Only the caption: closing the window is not a way to stop.
    window_->callback([](Fl_Widget*, void*) {});
    // The timer holds this pointer; the destructor removes it before the window is deleted.
    Fl::add_timeout(kTimerSeconds, timer, this);
  }
  ~FltkProgressWindow() override {
    Fl::remove_timeout(timer, this);
    window_->hide();
    delete window_;
    // Lets FLTK handle the events left by hiding and deleting the window.
    Fl::check();
  }

  void show() override {
    // A window that is already shown is not shown again.
    if (!window_->shown()) window_->show();
  }
  void hide() override { window_->hide(); }
  void setCaption(const char* text) override { window_->copy_label(text); }
  // The whole window: the area's background lies under the stop button.
  void repaint() override {
    window_->redraw();
    Fl::flush();
  }
  void pump() override { Fl::check(); }

 private:
  static void stopPressed(Fl_Widget*, void* data) {
    static_cast<FltkProgressWindow*>(data)->log_->requestStop();
  }
  static void timer(void* data) {
    auto* self = static_cast<FltkProgressWindow*>(data);
    // The last drawn split and the current values decide whether to repaint, and the timer then
    // rearms itself.
    if (progressTimerNeedsRedraw(self->area_->storedSplit, self->log_->getProgress(),
                                 self->log_->getTotal(), self->area_->w()))
      self->window_->redraw();
    Fl::repeat_timeout(kTimerSeconds, timer, data);
  }

  WinProgressLog* log_;
  Fl_Double_Window* window_;
  ProgressArea* area_;
  Fl_Button* stop_;
};

}  // namespace

ProgressWindow* newProgressWindow(WinProgressLog* log) {
  // Returns null when no display can be opened.
  if (!openDisplay()) return nullptr;
  return new FltkProgressWindow(log);
}

bool installProgressWindows() {
  if (!openDisplay()) return false;
  // newProgressWindow becomes the factory only after a display has opened; on false the factory is
  // left untouched.
  setProgressWindowFactory(newProgressWindow);
  return true;
}

}  // namespace gui
