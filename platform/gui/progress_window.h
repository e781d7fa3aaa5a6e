// The progress window of WinProgressLog over FLTK: caption, task title, bar with its
// percentage and a stop button that reaches the log's stopRequested.
#pragma once

#include "base/progress.h"

namespace gui {

// Lets logs with the window flag make their window on this display. False, and logs keep
// having no window, when there is no display.
bool installProgressWindows();

// The window for one log; null without a display.
ProgressWindow* newProgressWindow(WinProgressLog* log);

}  // namespace gui
