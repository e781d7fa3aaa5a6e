#include "irradmap/irradview/gl_view.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace irradview {

namespace {
// Vertices gathered before they are drawn: bounds the batch's memory on large maps.
const size_t kBatchVertices = 3 << 16;
// Vertices of the samples kept for the next frames (about 250 000 samples); a larger map is
// drawn afresh in every frame.
const size_t kKeptVertices = 1 << 21;
}  // namespace

bool GLContext::initWindow(gui::GLSurface* surface) {
  release();
  if (!surface || !surface->makeCurrent()) return false;
  surface_ = surface;
  bitmap_ = false;
  surface_->surfaceSize(&width_, &height_);
  return true;
}

void GLContext::resize() {
  if (!surface_) return;
  surface_->surfaceSize(&width_, &height_);
  glViewport(0, 0, width_, height_);
}

void GLContext::release() {
  if (surface_) surface_->doneCurrent();
  surface_ = nullptr;
  offscreen_.reset();
  bits_ = nullptr;
}

void GLContext::blit(gui::DeviceContext* dc) const {
  if (!bitmap_ || !bits_ || !dc) return;
  dc->width = width_;
  dc->height = height_;
  dc->pixels.resize(static_cast<size_t>(width_) * height_);
  // The bitmap holds the bottom row first; the device context the top row first.
  for (int y = 0; y < height_; ++y) {
    const uint32_t* src = bits_ + static_cast<size_t>(height_ - 1 - y) * width_;
    uint32_t* dst = dc->pixels.data() + static_cast<size_t>(y) * width_;
    for (int x = 0; x < width_; ++x) dst[x] = src[x] & 0x00ffffffu;
  }
}

void GLView::setClearColor(const float rgb[3]) {
  glClearColor(rgb[0], rgb[1], rgb[2], 1.0f);
  glClearDepth(10000.0);
}

void GLView::drawLine(const float a[3], const float b[3], const float color[3]) {
  glDisable(GL_LIGHTING);
  glBegin(GL_LINES);
  glColor3f(color[0], color[1], color[2]);
  glVertex3fv(a);
  glVertex3fv(b);
  glEnd();
}

void GLView::drawLitLine(const float a[3], const float b[3], const float na[3], const float nb[3],
                         const float color[3]) {
  glEnable(GL_LIGHTING);
  glBegin(GL_LINES);
  glColor3f(color[0], color[1], color[2]);
  glNormal3fv(na);
  glVertex3fv(a);
  glNormal3fv(nb);
  glVertex3fv(b);
  glEnd();
}

void GLView::drawLitTriangle(const float a[3], const float b[3], const float c[3],
                             const float na[3], const float nb[3], const float nc[3],
                             const float color[3]) {
  glEnable(GL_LIGHTING);
  glBegin(GL_TRIANGLES);
  glColor3f(color[0], color[1], color[2]);
  glNormal3fv(na);
  glVertex3fv(a);
  glNormal3fv(nb);
  glVertex3fv(b);
  glNormal3fv(nc);
  glVertex3fv(c);
  glEnd();
}

void GLView::drawTriangle(const float a[3], const float b[3], const float c[3],
                          const float color[3]) {
  if (batching_) {
    if (keptKey_) {
      // Triangles drawn directly: what was kept is drawn (when asked for) and dropped.
      if (replaying_) drawBatch();
      clearBatch();
    }
    // Vertices shared with the previous triangle (a disc's centre, and its last rim point
    // as the next one's first) are stored once and indexed.
    auto same = [](const float* p, const float* q) { return std::memcmp(p, q, 3 * sizeof(float)) == 0; };
    auto add = [&](const float* p) {
      batchVertices_.insert(batchVertices_.end(), {p[0], p[1], p[2]});
      batchColors_.insert(batchColors_.end(), {color[0], color[1], color[2]});
      return static_cast<uint32_t>(batchVertices_.size() / 3 - 1);
    };
    const bool shared = !batchVertices_.empty() && same(lastColor_, color) &&
                        same(&batchVertices_[3 * lastA_], a) && same(&batchVertices_[3 * lastC_], b);
    const uint32_t ia = shared ? lastA_ : add(a);
    const uint32_t ib = shared ? lastC_ : add(b);
    const uint32_t ic = add(c);
    batchIndices_.insert(batchIndices_.end(), {ia, ib, ic});
    lastA_ = ia;
    lastC_ = ic;
    std::memcpy(lastColor_, color, sizeof lastColor_);
    const size_t vertices = batchVertices_.size() / 3;
    if (recordKey_ ? vertices >= kKeptVertices : vertices >= kBatchVertices) {
      recordKey_ = 0;  // too many to keep
      drawBatch();
      clearBatch();
    }
    return;
  }
  glDisable(GL_LIGHTING);
  glBegin(GL_TRIANGLES);
  glColor3f(color[0], color[1], color[2]);
  glVertex3fv(a);
  glVertex3fv(b);
  glVertex3fv(c);
  glEnd();
}

void GLView::setBatching(bool on) {
  if (on == batching_) return;
  batching_ = on;
  clearBatch();
}

bool GLView::replaySamples(uint64_t key) {
  if (!batching_ || !pending_ || key == 0) return false;
  if (key == keptKey_) {
    replaying_ = true;
    return true;
  }
  clearBatch();
  recordKey_ = key;
  return false;
}

void GLView::clearBatch() {
  batchVertices_.clear();
  batchColors_.clear();
  batchIndices_.clear();
  keptKey_ = 0;
  replaying_ = false;
}

bool GLView::cannotColourAPixel(const float* a, const float* b, const float* c) const {
  // A corner on or behind the eye plane (or with no finite place): the renderer clips it,
  // nothing is decided here.
  if (a[3] == 0.0f || b[3] == 0.0f || c[3] == 0.0f) return false;
  // The renderer's own arithmetic (single precision, corners snapped to a fraction of a
  // pixel) puts a corner within a small part of a pixel of where it is computed here; the
  // margins are many times that.
  const float kMargin = 1.0f / 16, kDepthMargin = 1e-4f;
  if (a[2] < -1 - kDepthMargin && b[2] < -1 - kDepthMargin && c[2] < -1 - kDepthMargin)
    return true;
  if (a[2] > 1 + kDepthMargin && b[2] > 1 + kDepthMargin && c[2] > 1 + kDepthMargin) return true;
  // Pixel centres lie at i + 1/2: the triangle can only cover those inside its box.
  // (Window places are clamped to +-1e6, so the conversions to int cannot overflow.)
  auto floorInt = [](float v) {
    const int i = static_cast<int>(v);
    return i - (v < static_cast<float>(i));
  };
  int first[2], last[2];
  bool small = true;
  for (int k = 0; k < 2; ++k) {
    const float lo = std::min(std::min(a[k], b[k]), c[k]) - kMargin - 0.5f;
    const float hi = std::max(std::max(a[k], b[k]), c[k]) + kMargin - 0.5f;
    first[k] = std::max(-floorInt(-lo), viewport_[k]);
    last[k] = std::min(floorInt(hi), viewport_[k] + viewport_[k + 2] - 1);
    if (first[k] > last[k]) return true;
    small = small && hi - lo <= 4.0f;  // also false for a corner whose place was clamped
  }
  // A small triangle: each centre in its box is tested against its edges. A centre counts
  // as outside only when it lies beyond an edge by more than the edge can move there when
  // the renderer's corners are off by up to kCorner: the edge function cross(v - u, x - u)
  // then changes by at most kCorner * (|v - u| + 2 |x - u|) + 2 kCorner^2 (bounded here
  // with sums of absolute values for lengths, and the farthest centre of the box for x).
  if (!small) return false;
  const double kCorner = 1.0 / 128;
  const float* p[3] = {a, b, c};
  const double area = (double(b[0]) - a[0]) * (double(c[1]) - a[1]) -
                      (double(b[1]) - a[1]) * (double(c[0]) - a[0]);
  if (area == 0.0) return false;
  const double side = area > 0 ? 1.0 : -1.0;
  double ux[3], uy[3], ex[3], ey[3], room[3];
  for (int e = 0; e < 3; ++e) {
    const float* u = p[e];
    const float* v = p[e == 2 ? 0 : e + 1];
    ux[e] = u[0];
    uy[e] = u[1];
    ex[e] = side * (double(v[0]) - u[0]);
    ey[e] = side * (double(v[1]) - u[1]);
    // The farthest centre of the box from u.
    const double far = std::max(std::fabs(first[0] + 0.5 - u[0]), std::fabs(last[0] + 0.5 - u[0])) +
                       std::max(std::fabs(first[1] + 0.5 - u[1]), std::fabs(last[1] + 0.5 - u[1]));
    room[e] = kCorner * (std::fabs(ex[e]) + std::fabs(ey[e]) + 2 * far + 2 * kCorner);
  }
  for (int j = first[1]; j <= last[1]; ++j)
    for (int i = first[0]; i <= last[0]; ++i) {
      const double x = i + 0.5, y = j + 0.5;
      bool inside = true;
      for (int e = 0; e < 3 && inside; ++e)
        inside = ex[e] * (y - uy[e]) - ey[e] * (x - ux[e]) >= -room[e];
      if (inside) return false;
    }
  return true;
}

void GLView::drawBatch() {
  if (batchIndices_.empty()) return;
  // Where each vertex lands in the window, then the triangles that can colour a pixel.
  const size_t n = batchVertices_.size() / 3;
  batchWindow_.resize(4 * n);
  const double* m = toClip_;
  for (size_t i = 0; i < n; ++i) {
    const float* p = &batchVertices_[3 * i];
    float* out = &batchWindow_[4 * i];
    const double w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
    const double r = 1.0 / w;
    const double x = (m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12]) * r;
    const double y = (m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13]) * r;
    const double z = (m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]) * r;
    if (!(w > 0.0) || !std::isfinite(x + y + z)) {
      // Behind the eye, or not a place at all: triangles with this corner are always drawn.
      out[0] = out[1] = out[2] = out[3] = 0.0f;
      continue;
    }
    // Far outside the window the exact place does not matter: clamped to stay finite.
    out[0] = static_cast<float>(std::max(-1e6, std::min(1e6, windowX_ + x * windowScaleX_)));
    out[1] = static_cast<float>(std::max(-1e6, std::min(1e6, windowY_ + y * windowScaleY_)));
    out[2] = static_cast<float>(std::max(-2.0, std::min(2.0, z)));
    out[3] = 1.0f;
  }
  drawIndices_.clear();
  const float* w = batchWindow_.data();
  for (size_t t = 0; t < batchIndices_.size(); t += 3) {
    const uint32_t* tri = &batchIndices_[t];
    if (cannotColourAPixel(w + 4 * tri[0], w + 4 * tri[1], w + 4 * tri[2])) {
      ++culled_;
    } else {
      drawIndices_.insert(drawIndices_.end(), tri, tri + 3);
    }
  }
  if (drawIndices_.empty()) return;
  glDisable(GL_LIGHTING);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, batchVertices_.data());
  glColorPointer(3, GL_FLOAT, 0, batchColors_.data());
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(drawIndices_.size()), GL_UNSIGNED_INT,
                 drawIndices_.data());
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
}

bool GLView::beginFrame() {
  pending_ = false;
  replaying_ = false;
  recordKey_ = 0;
  culled_ = 0;
  if (!keptKey_) clearBatch();
  if (!context_.current()) return false;
  int w = 0, h = 0;
  context_.surface()->surfaceSize(&w, &h);
  if (w <= 0 || h <= 0) return false;  // minimised: nothing to draw into
  context_.surface()->makeCurrent();
  pending_ = true;
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (!(far_ > 0.0f) || !camera_) return false;  // no view volume yet: an empty frame

  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(45.0, static_cast<double>(static_cast<float>(context_.width()) /
                                           static_cast<float>(context_.height())),
                 0.001 * far_, far_);
  const float* p = camera_->position;
  const float* f = camera_->forward;
  const float* u = camera_->up;
  const float* r = camera_->right;
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAt(p[0], p[1], p[2], p[0] + f[0], p[1] + f[1], p[2] + f[2], u[0], u[1], u[2]);

  // What the batches' culling needs: the matrices as the renderer holds them, the viewport.
  GLfloat proj[16], model[16];
  glGetFloatv(GL_PROJECTION_MATRIX, proj);
  glGetFloatv(GL_MODELVIEW_MATRIX, model);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += double(proj[4 * k + r]) * double(model[4 * c + k]);
      toClip_[4 * c + r] = sum;
    }
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  for (int k = 0; k < 4; ++k) viewport_[k] = viewport[k];
  windowScaleX_ = 0.5 * viewport[2];
  windowScaleY_ = 0.5 * viewport[3];
  windowX_ = viewport[0] + windowScaleX_;
  windowY_ = viewport[1] + windowScaleY_;

  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glCullFace(GL_BACK);
  glDisable(GL_CULL_FACE);

  glEnable(GL_LIGHTING);
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
  const GLfloat ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  glEnable(GL_LIGHT0);
  glEnable(GL_LIGHT1);
  const GLfloat pos0[4] = {p[0] + r[0] - f[0] + u[0], p[1] + r[1] - f[1] + u[1],
                           p[2] + r[2] - f[2] + u[2], 1.0f};
  const GLfloat col0[4] = {0.5f, 0.5f, 0.4f, 1.0f};
  glLightfv(GL_LIGHT0, GL_POSITION, pos0);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, col0);
  glLightfv(GL_LIGHT0, GL_SPECULAR, col0);
  const GLfloat pos1[4] = {p[0] - r[0] - f[0] + u[0], p[1] - r[1] - f[1] + u[1],
                           p[2] - r[2] - f[2] + u[2], 1.0f};
  const GLfloat col1[4] = {0.4f, 0.4f, 0.5f, 1.0f};
  glLightfv(GL_LIGHT1, GL_POSITION, pos1);
  glLightfv(GL_LIGHT1, GL_DIFFUSE, col1);
  glLightfv(GL_LIGHT1, GL_SPECULAR, col1);

  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  glEnable(GL_COLOR_MATERIAL);
  const GLfloat specular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 50.0f);
  return true;
}

void GLView::endFrame(gui::DeviceContext* dc) {
  if (!pending_) return;
  pending_ = false;
  // Kept triangles are drawn only in a frame that asked for them.
  if (!keptKey_ || replaying_) drawBatch();
  if (recordKey_) {
    keptKey_ = recordKey_;  // the whole frame's samples: kept for the next frames
    recordKey_ = 0;
  } else if (!keptKey_) {
    clearBatch();
  }
  replaying_ = false;
  glFinish();
  if (context_.isBitmap()) {
    context_.blit(dc);
  } else {
    context_.surface()->swapBuffers();
  }
}

}  // namespace irradview
