#include "irradmap/irradview/gl_view.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstring>

namespace irradview {

namespace {
// Triangles gathered before they are drawn: bounds the batch's memory on large maps.
const size_t kBatchTriangles = 1 << 16;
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
    // Vertices shared with the previous triangle (a disc's centre, and its last rim point
    // as the next one's first) are stored once and indexed.
    auto same = [](const float* p, const float* q) { return std::memcmp(p, q, 3 * sizeof(float)) == 0; };
    auto add = [&](const float* p) {
      batchVertices_.insert(batchVertices_.end(), {p[0], p[1], p[2]});
      batchColors_.insert(batchColors_.end(), {color[0], color[1], color[2]});
      return static_cast<uint32_t>(batchVertices_.size() / 3 - 1);
    };
    const bool shared = !batchIndices_.empty() && same(lastColor_, color) &&
                        same(&batchVertices_[3 * lastA_], a) && same(&batchVertices_[3 * lastC_], b);
    const uint32_t ia = shared ? lastA_ : add(a);
    const uint32_t ib = shared ? lastC_ : add(b);
    const uint32_t ic = add(c);
    batchIndices_.insert(batchIndices_.end(), {ia, ib, ic});
    lastA_ = ia;
    lastC_ = ic;
    std::memcpy(lastColor_, color, sizeof lastColor_);
    if (batchIndices_.size() >= kBatchTriangles * 3) flushBatch();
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

void GLView::flushBatch() {
  if (!batchIndices_.empty()) {
    glDisable(GL_LIGHTING);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, batchVertices_.data());
    glColorPointer(3, GL_FLOAT, 0, batchColors_.data());
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(batchIndices_.size()), GL_UNSIGNED_INT,
                   batchIndices_.data());
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
  }
  batchVertices_.clear();
  batchColors_.clear();
  batchIndices_.clear();
}

bool GLView::beginFrame() {
  pending_ = false;
  batchVertices_.clear();
  batchColors_.clear();
  batchIndices_.clear();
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
  flushBatch();
  glFinish();
  if (context_.isBitmap()) {
    context_.blit(dc);
  } else {
    context_.surface()->swapBuffers();
  }
}

}  // namespace irradview
