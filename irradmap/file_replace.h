// Saving writes a temporary file beside the target and puts it in the target's place only
// once it is complete, so that a failed save never destroys the previous file.
#pragma once

#include <string>

namespace LUtils {

// A fresh name in the target's folder, no longer than the file layer accepts; empty when
// none fits.
std::string temporaryNameFor(const char* target);
// Moves temp over target (replacing it); false on failure.
bool replaceFile(const char* temp, const char* target);

}  // namespace LUtils
