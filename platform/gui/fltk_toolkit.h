// The widget toolkit of toolkit.h over FLTK 1.3 (openWidgetDisplay first).
#pragma once

#include <memory>

#include "platform/gui/toolkit.h"

namespace gui {

// Opens the display for widget windows (no OpenGL needed); false, with nothing printed and
// the process going on, when there is none.
bool openWidgetDisplay();

std::unique_ptr<Toolkit> makeFltkToolkit();

}  // namespace gui
