// The IES light sample scene: a floor, a ball, a box and a pillar lit by IES lights that are
// created as a user creates them (the light's creation mode in a top view: press at the
// light, drag to its target, release), then raised above the floor and given a profile file.
#pragma once

#include <string>
#include <vector>

#include "platform/maxsdk/interface.h"

// Builds the scene in ip with one light per profile path (at most four; the IES light plug-in
// must be loaded). False with a message when a light cannot be created or takes no light from
// its profile (a file that is not an IES profile).
bool buildIESLightScene(Interface* ip, const std::vector<std::string>& profiles, std::string* error);
