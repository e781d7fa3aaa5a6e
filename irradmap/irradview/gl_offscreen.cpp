// The off-screen kind of GLContext over OSMesa: a 32-bit bitmap, bottom row first.
#include <GL/osmesa.h>

#include <vector>

#include "irradmap/irradview/gl_view.h"

namespace irradview {

namespace {

class OffscreenSurface : public gui::GLSurface {
 public:
  OffscreenSurface(int width, int height)
      : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height) {
    // BGRA bytes make each pixel the 32-bit word 0xAARRGGBB of a device-independent bitmap.
    context_ = OSMesaCreateContextExt(OSMESA_BGRA, 32, 8, 0, nullptr);
  }
  ~OffscreenSurface() override {
    if (context_) OSMesaDestroyContext(context_);
  }
  bool ok() const { return context_ != nullptr; }
  bool makeCurrent() override {
    return context_ &&
           OSMesaMakeCurrent(context_, pixels_.data(), GL_UNSIGNED_BYTE, width_, height_);
  }
  void doneCurrent() override {
    if (OSMesaGetCurrentContext() == context_) OSMesaMakeCurrent(nullptr, nullptr, 0, 0, 0);
  }
  void swapBuffers() override {}
  void surfaceSize(int* width, int* height) override {
    *width = width_;
    *height = height_;
  }
  const uint32_t* bits() const { return pixels_.data(); }

 private:
  OSMesaContext context_ = nullptr;
  int width_, height_;
  std::vector<uint32_t> pixels_;
};

}  // namespace

bool GLContext::initOffscreen(int width, int height) {
  release();
  if (width <= 0 || height <= 0) return false;
  std::unique_ptr<OffscreenSurface> s(new OffscreenSurface(width, height));
  if (!s->ok() || !s->makeCurrent()) return false;
  // Rows bottom first, as a bottom-up bitmap keeps them.
  OSMesaPixelStore(OSMESA_Y_UP, 1);
  bits_ = s->bits();
  width_ = width;
  height_ = height;
  bitmap_ = true;
  surface_ = s.get();
  offscreen_ = std::move(s);
  glViewport(0, 0, width, height);
  return true;
}

bool GLView::initOffscreen(int width, int height) {
  far_ = 1000.0f;
  return context_.initOffscreen(width, height);
}

}  // namespace irradview
