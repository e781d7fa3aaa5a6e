// The light a diffuse surface gets from the scene's environment map: the map seen along the
// surface normal, without the sun's disc (the renderer context's disc weight is 0). A stand-in
// for the renderer's sampling of the environment over the hemisphere; render threads call it
// concurrently.
#pragma once

#include "platform/renderer/shade_services.h"

class Texmap;

namespace lrender {

LUtils::Color3 environmentLight(Texmap* environment, const LUtils::Vector& normal, float time, int thread);

}  // namespace lrender
