// The host's custom controls (spinners, pick buttons, map buttons). There are no windows in
// the stand-in, so initialising them only records which module asked, for the tests.
#pragma once

#include "platform/maxsdk/sdk_export.h"
#include "platform/win32/win32.h"

// Called by a plug-in's DLL entry once, with its own module handle.
LUMO_SDK_API void InitCustomControls(HINSTANCE module);
// How many times `module` initialised the custom controls.
LUMO_SDK_API int lumoCustomControlsInitCount(HINSTANCE module);
// Forgets every recorded call (tests start from a clean record).
LUMO_SDK_API void lumoClearCustomControlsRecord();
