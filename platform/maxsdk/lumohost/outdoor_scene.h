// The outdoor sample scene: a ground, a block, a pillar and a ball under a sun light and its
// sky (from a loaded lumosky2009), seen through a physical camera (from a loaded
// lumophysicalcamera2009). The sun is created as a user creates it (its creation mode, two
// presses, the offer of the sky answered Yes) and then moved over three frames: morning
// (frame 0), noon (frame 1) and evening (frame 2).
#pragma once

#include <string>

#include "platform/maxsdk/interface.h"

// Builds the scene in ip's scene. False with a message when a plug-in is not loaded or the sun
// or its sky could not be made.
bool buildOutdoorScene(Interface* ip, std::string* error);

// The sun's frames.
constexpr int kOutdoorMorningFrame = 0;
constexpr int kOutdoorNoonFrame = 1;
constexpr int kOutdoorEveningFrame = 2;
