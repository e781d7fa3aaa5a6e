// The forms of irradview that show a window.
#pragma once

#include <string>

#include "irradmap/irradiance_map.h"

namespace irradview {

// Shows fileName (loaded on the load thread), or with merged (the samples of merge mode,
// taken over) those samples. Returns the window's exit code; 0 without a display, after
// one line on stderr.
int showWindow(const std::string& fileName, LUtils::IrradianceMap* merged);
// Chooses a map in an open dialog, then shows it; 0 when the dialog is cancelled.
int chooseAndShow();

}  // namespace irradview
