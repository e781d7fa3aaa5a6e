// The renderer stand-in over the host stand-in's scene: it walks the scene's nodes, asks scene
// objects for their render objects and instances (render begin, instances, frame begin,
// compile geometry), traces ordinary meshes as triangles beside what the instances register,
// shades every pixel under one directional light with a shadow ray (a simple hair model for
// hair, a diffuse one for surfaces), ends the frame and the render, and writes PNG images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/maxsdk/interface.h"
#include "platform/renderer/element_render.h"
#include "platform/renderer/geometry_server.h"

namespace lrender {

struct SceneRenderOptions {
  int width = 256;
  int height = 256;
  int threads = 1;
  TimeValue time = 0;            // the frame, in ticks
  bool motionBlur = false;
  int geometrySamples = 2;       // mesh samples over the shutter with motion blur
  double shutterFrames = 0.5;    // shutter length, in frames, from the frame time on
  int pixelSamples = 0;          // 0: 1 without motion blur, 4 with it
  int64_t memoryBudget = INT64_MAX;  // bytes of expanded geometry kept between passes
  bool hostile = false;          // collapse a random part of the geometry at every pass
  int rowsPerPass = 32;          // a safe point after every this many rows
  bool shadows = true;           // a shadow ray per hit (off: every hit lit; for measuring)
};

struct SceneRenderStats {
  int64_t rays = 0;          // camera and shadow rays
  int64_t shadowRays = 0;
  int64_t cameraHits = 0;
  int64_t hairHits = 0;
  double compileSeconds = 0.0;  // render begin to compiled geometry
  double traceSeconds = 0.0;    // first ray to last pixel (expansion included)
  double raysPerSecond = 0.0;
  int renderObjects = 0;
  int renderInstances = 0;
  int meshes = 0;
  int lights = 0;  // light objects that lit the scene (0: the fixed light)
  ServerStats server;
  // The camera the render used: pinhole at eye looking at target, horizontal field of view.
  float eye[3] = {0, 0, 0}, target[3] = {0, 0, 0};
  float fovRadians = 0.0f;
};

struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // rows top to bottom
};

// Renders ip's scene at options.time. False with a message when nothing can be rendered
// (bad options, empty scene box). With `elements`, the scene's render elements are rendered
// too and their images handed back there (every sample carries the G-buffer object id of its
// node and, on meshes, the face's material id as the user numbers it, from 1; 0 where nothing
// is hit).
bool renderScene(Interface* ip, const SceneRenderOptions& options, RgbImage& image,
                 SceneRenderStats* stats, std::string* error,
                 std::vector<ElementImage>* elements = nullptr);

// Encodes an 8-bit RGB PNG into out (the caller writes the file). False with a message when
// the image is empty or cannot be encoded.
bool encodePng(const RgbImage& image, std::vector<uint8_t>* out, std::string* error);

}  // namespace lrender
