// GLView: the viewer's OpenGL 1.1 drawing object over a GLContext, which is either a
// window's context (the window kind) or an off-screen 32-bit bitmap's (the off-screen
// kind, built in gl_offscreen.cpp over OSMesa).
#pragma once

#include <memory>
#include <vector>

#include "irradmap/irradview/view_output.h"
#include "platform/gui/gui.h"
#include "plugins/cameras/pinhole/pinhole_camera.h"

namespace irradview {

class GLContext {
 public:
  GLContext() = default;
  ~GLContext() { release(); }
  GLContext(const GLContext&) = delete;
  GLContext& operator=(const GLContext&) = delete;

  // Window kind: the window's surface; its context is made current. False when it
  // cannot be.
  bool initWindow(gui::GLSurface* surface);
  // Off-screen kind: a width by height bitmap, 32 bits per pixel, bottom row first, with
  // 24 colour, 32 depth and 8 stencil bits; current; viewport over the whole bitmap.
  bool initOffscreen(int width, int height);
  void resize();
  // No context current; the context and the bitmap are freed.
  void release();
  // Off-screen kind: copies the picture to dc (resized to the bitmap), top row first.
  void blit(gui::DeviceContext* dc) const;

  bool isBitmap() const { return bitmap_; }
  int width() const { return width_; }
  int height() const { return height_; }
  gui::GLSurface* surface() const { return surface_; }
  bool current() const { return surface_ != nullptr; }
  // The bitmap's pixels, bottom row first (0x00RRGGBB in the low 24 bits).
  const uint32_t* bits() const { return bits_; }

 private:
  gui::GLSurface* surface_ = nullptr;             // window kind: not owned
  std::unique_ptr<gui::GLSurface> offscreen_;     // off-screen kind
  const uint32_t* bits_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  bool bitmap_ = false;
};

class GLView : public ViewOutput {
 public:
  GLView() = default;

  bool initOffscreen(int width, int height);  // far becomes 1000
  void initWindow(gui::GLSurface* surface) override { context_.initWindow(surface); }
  void setClearColor(const float rgb[3]) override;
  void setCamera(const LUtils::PinholeCamera* camera) override { camera_ = camera; }
  void setFar(float far) override { far_ = far; }
  float farDistance() const override { return far_; }
  void resize() override { context_.resize(); }

  void drawLine(const float a[3], const float b[3], const float color[3]);
  void drawLitLine(const float a[3], const float b[3], const float na[3], const float nb[3],
                   const float color[3]);
  void drawLitTriangle(const float a[3], const float b[3], const float c[3], const float na[3],
                       const float nb[3], const float nc[3], const float color[3]);
  void drawTriangle(const float a[3], const float b[3], const float c[3],
                    const float color[3]) override;

  bool beginFrame() override;
  bool framePending() const override { return pending_; }
  void endFrame(gui::DeviceContext* dc) override;

  // Batched drawing: unlit triangles are gathered and drawn as vertex arrays at the end
  // of the frame (or when the batch is full), with the same pixels as one glBegin/glEnd
  // pair per triangle. A frame's samples are kept (up to a bound) and drawn again from the
  // arrays while their key stays the same. Triangles that cannot colour a pixel in this
  // frame's view are left out of the draw call: those whose window box, widened for
  // rounding, holds no pixel centre, and those wholly before the near or beyond the far
  // plane.
  void setBatching(bool on);
  bool replaySamples(uint64_t key) override;
  // Triangles left out of this frame's draw calls so far.
  size_t culledTriangles() const { return culled_; }

  GLContext& context() { return context_; }

 private:
  // Draws the batch's triangles that can colour a pixel.
  void drawBatch();
  void clearBatch();
  bool cannotColourAPixel(const float* a, const float* b, const float* c) const;

  GLContext context_;
  const LUtils::PinholeCamera* camera_ = nullptr;
  float far_ = 0.0f;
  bool pending_ = false;
  bool batching_ = false;
  std::vector<float> batchVertices_;
  std::vector<float> batchColors_;
  std::vector<uint32_t> batchIndices_;  // three per triangle
  std::vector<float> batchWindow_;      // per vertex: window x, y, depth, 1 when in front
  std::vector<uint32_t> drawIndices_;   // the triangles drawn
  uint64_t keptKey_ = 0;                // the batch holds a frame's samples under this key
  uint64_t recordKey_ = 0;              // the samples being drawn are kept under this key
  bool replaying_ = false;
  double toClip_[16] = {};  // projection times model-view, column-major
  int viewport_[4] = {};
  double windowX_ = 0.0, windowY_ = 0.0, windowScaleX_ = 0.0, windowScaleY_ = 0.0;
  size_t culled_ = 0;
  uint32_t lastA_ = 0, lastC_ = 0;
  float lastColor_[3] = {};
};

}  // namespace irradview
