/*
 * Runs the viewer window. ViewState keeps the eye, the target and the pinhole camera, and mouse
 * drags orbit, pan and dolly them. MapLoader reads or prepares the map on its own thread and posts
 * kMsgMapReady once it has published it. Viewer routes window messages to these parts. On
 * kMsgMapReady, Viewer takes the map, fits the camera to the samples' bounds and sets the output's
 * far distance. Each redraw first asks the output to replay its kept triangles under samplesKey_,
 * which every load, open and merge changes; only when it cannot are the samples drawn again.
 * shutdown, which the destructor calls with a ten-second wait, frees the loader and the map.
 */
#include "irradmap/irradview/viewer.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace irradview {

const char* const kAppCaption = "Irradiance map viewer";
const char* const kFormatError = "Unrecognized irradiance map format.";
const char* const kStillLoading = "The irradiance map is still being loaded.";
// Shown when chooseFile refuses a chosen name longer than kMaxFileName.
const char* const kNameTooLong = "The file name is too long (at most 511 characters).";

namespace {

const float kPi = 3.14159265358979f;
const float kDegree = kPi / 180.0f;
const char* const kFilterName = "Irradiance map (*.lmmap)";
const char* const kFilterPattern = "*.lmmap";

Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 scale(Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(Vec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
// False (and v unchanged) for a zero or non-finite vector.
bool normalise(Vec3* v) {
  const float l = length(*v);
  // The negated comparison rejects a NaN length as well as a zero one, and the finiteness test
  // rejects an infinite one, so callers can fall back to a kept axis.
  if (!(l > 0.0f) || !std::isfinite(l)) return false;
  *v = scale(*v, 1.0f / l);
  return true;
}
Vec3 load(const float f[3]) { return {f[0], f[1], f[2]}; }
void store(Vec3 v, float f[3]) {
  f[0] = v.x;
  f[1] = v.y;
  f[2] = v.z;
}

// 0.99^|k| by repeated squaring, inverted for k < 0.
float dollyFactor(int k) {
  // Negating in unsigned arithmetic keeps the most negative int from overflowing.
  unsigned n = k < 0 ? 0u - static_cast<unsigned>(k) : static_cast<unsigned>(k);
  double base = 0.99, result = 1.0;
  // Example: k = 5 (binary 101) multiplies in 0.99 and 0.99^4, which gives about 0.951. k = -5
  // gives the inverse, about 1.051.
  while (n) {
    if (n & 1) result *= base;
    base *= base;
    n >>= 1;
  }
  return static_cast<float>(k < 0 ? 1.0 / result : result);
}

// Gathers the axis-aligned box around every sample's position. The box starts inverted at plus and
// minus 1e20, so the first sample sets both corners, and it stays inverted when no sample is
// visited.
class SampleBoundsVisitor : public LUtils::SampleVisitor {
 public:
  Vec3 lo{1e20f, 1e20f, 1e20f}, hi{-1e20f, -1e20f, -1e20f};
  int visit(const LUtils::IrradianceSample* s) override {
    const float* p = s->position;
    lo = {std::fmin(lo.x, p[0]), std::fmin(lo.y, p[1]), std::fmin(lo.z, p[2])};
    hi = {std::fmax(hi.x, p[0]), std::fmax(hi.y, p[1]), std::fmax(hi.z, p[2])};
    return 1;
  }
};

}  // namespace

// The command ids here are the ones command handles. Exit always works; the other file commands
// need a loaded map.
std::vector<gui::MenuPopup> viewerMenu() {
  return {
      {"File",
       kMenuFile,
       {{"Open...", kCmdOpen},
        {"Save...", kCmdSave},
        {"Merge...", kCmdMerge},
        {"Properties...", kCmdProperties},
        {"Exit", kCmdExit}}},
      {"Help", kMenuHelp, {{"About...", kCmdAbout}}},
  };
}

std::string windowTitle(const std::string& fileName) {
  return std::string("Irradiance map viewer: ") + fileName;
}

// ---- view state ----

ViewState::ViewState()
    : eye{0.0f, -200.0f, 100.0f},
      target{0.0f, 0.0f, 0.0f},
      camera(LUtils::PinholeCamera::initial()),
      savedFieldOfView(LUtils::PinholeCamera::kDefaultFieldOfView),
      nav{},
      navTop(0) {}

// Rebuilds the camera's axes from the eye and the target. Forward points at the target. Right is
// forward turned a quarter turn about the z axis with its z part dropped, so the horizon stays
// level. Up is right crossed with forward. Any axis that cannot be normalised keeps the camera's
// previous value.
void ViewState::frameRule() {
  store(eye, camera.position);
  Vec3 f = sub(target, eye);
  if (!normalise(&f)) f = load(camera.forward);  // eye on the target: keep the direction
  // Example: forward (0,1,0) gives right (1,0,0) and up (0,0,1).
  Vec3 r{f.y, -f.x, 0.0f};
  if (!normalise(&r)) r = load(camera.right);  // looking straight up or down
  Vec3 u = cross(r, f);
  if (!normalise(&u)) u = load(camera.up);
  store(f, camera.forward);
  store(r, camera.right);
  store(u, camera.up);
}

// Rebuilt from savedFieldOfView each time. The pixel scale is the image-plane width at unit
// distance divided by the pixel count: a field of view of pi/2 over 800 pixels gives
// 2·tan(pi/4)/800 = 0.0025. The y scale is the negated x scale, so pixels are square and rows run
// against the up axis.
void ViewState::setImage(int width, int height) {
  camera.imageWidth = static_cast<float>(width);
  camera.imageHeight = static_cast<float>(height);
  camera.fieldOfView = savedFieldOfView;
  camera.pixelScaleX = 2.0f * std::tan(savedFieldOfView / 2.0f) / camera.imageWidth;
  camera.pixelScaleY = -camera.pixelScaleX;
  camera.setPinholeLens();
}

// Turns the eye about the target at 0.6 degrees per pixel while keeping its distance. A horizontal
// drag yaws the offset about z, and a vertical drag pitches it in the vertical plane. Example:
// dragging 150 pixels left yaws by 90 degrees, which turns the offset (0,-200,100) into
// (200,0,100).
void ViewState::orbit(int x0, int y0, int x, int y) {
  Vec3 v = sub(eye, target);
  const float a = static_cast<float>(x0 - x) * 0.6f * kDegree;
  const float ca = std::cos(a), sa = std::sin(a);
  v = {v.x * ca - v.y * sa, v.x * sa + v.y * ca, v.z};
  const float b = static_cast<float>(y - y0) * 0.6f * kDegree;
  const float cb = std::cos(b), sb = std::sin(b);
  const float h = std::sqrt(v.x * v.x + v.y * v.y), z = v.z;
  // Pitch rotates the pair (horizontal length, height). When h2 turns negative past straight up or
  // down, the eye lands on the other side of the target.
  const float h2 = h * cb - z * sb, z2 = h * sb + z * cb;
  Vec3 dir{v.x, v.y, 0.0f};
  if (!normalise(&dir)) {
    // Straight above or below the target: the eye lies behind the view, opposite the
    // forward axis, whose horizontal direction the right axis keeps.
    dir = {camera.right[1], -camera.right[0], 0.0f};
    // Yaw turns the kept direction too.
    dir = {dir.x * ca - dir.y * sa, dir.x * sa + dir.y * ca, 0.0f};
    // As a last resort the eye goes to the -y side, the side the initial eye (0,-200,100) is on.
    if (!normalise(&dir)) dir = {0.0f, -1.0f, 0.0f};
  }
  v = {dir.x * h2, dir.y * h2, z2};
  eye = add(target, v);
  frameRule();
}

// Moves the eye and the target together across the view by 0.002 of the eye's distance per pixel,
// so the scene keeps pace with the cursor at any zoom. Example: at distance 500, a 10-pixel drag
// moves both by 10 units.
void ViewState::pan(int x0, int y0, int x, int y) {
  const Vec3 v = sub(eye, target);
  const float d = length(v);
  Vec3 r{v.y, -v.x, 0.0f};
  if (!normalise(&r)) r = load(camera.right);
  Vec3 u = cross(v, r);
  if (!normalise(&u)) u = load(camera.up);
  const Vec3 offset = add(scale(r, 0.002f * d * static_cast<float>(x - x0)),
                          scale(u, -0.002f * d * static_cast<float>(y - y0)));
  eye = add(eye, offset);
  target = add(target, offset);
  frameRule();
}

// Scales the eye's distance to the target by 0.99 for each pixel of upward drag, or by 1/0.99 for
// each pixel downward; the target stays fixed. Example: 70 pixels upward gives 0.99^70, about
// 0.495, which roughly halves the distance.
void ViewState::dolly(int y0, int y) {
  const float factor = dollyFactor(y0 - y);
  eye = add(target, scale(sub(eye, target), factor));
  frameRule();
}

// Aims the camera at the centre of the samples' box from one diagonal length d toward -y and d/2
// above. It returns 4d for the far distance. Example: bounds (0,0,0) to (3,4,0) give d = 5, target
// (1.5,2,0), eye (1.5,-3,2.5) and far 20.
float ViewState::fit(LUtils::IrradianceMap* map, int clientWidth, int clientHeight) {
  SampleBoundsVisitor bounds;
  if (map) map->enumSamples(0, &bounds);
  const Vec3 c = scale(add(bounds.lo, bounds.hi), 0.5f);
  float d = length(sub(bounds.hi, bounds.lo));
  // With no map or no samples, the inverted box's diagonal overflows to infinity, so this case
  // also gives d = 1 around the origin.
  if (!(d > 0.0f) || !std::isfinite(d)) d = 1.0f;  // one sample, or all at one point
  target = c;
  eye = {c.x, c.y - d, c.z + d * 0.5f};
  setImage(clientWidth, clientHeight);
  frameRule();
  return 4.0f * d;
}

// ---- drawing ----

int SampleDrawVisitor::visit(const LUtils::IrradianceSample* s) {
  float u[3], v[3], color[3];
  LUtils::tangentFrame(s->normal, u, v);
  // Each sample is drawn as a flat hexagon in its tangent plane, fanned from the position into six
  // triangles in its irradiance colour. The drawn size is 0.2 times the square root of the
  // sample's radius, so a radius of 25 reaches 1 unit from centre to corner.
  const float r = 0.2f * std::sqrt(s->radius);
  LUtils::unpackColor(s->irradiance, color);
  const float* p = s->position;
  for (int i = 0; i < 6; ++i) {
    const float a0 = static_cast<float>(i) * 2.0f * kPi / 6.0f;
    const float a1 = static_cast<float>(i + 1) * 2.0f * kPi / 6.0f;
    float p0[3], p1[3];
    for (int k = 0; k < 3; ++k) {
      p0[k] = p[k] + r * (std::sin(a0) * v[k] + std::cos(a0) * u[k]);
      p1[k] = p[k] + r * (std::sin(a1) * v[k] + std::cos(a1) * u[k]);
    }
    out_->drawTriangle(p, p0, p1, color);
  }
  return 1;
}

// ---- load thread ----

struct MapLoader::Shared {
  // Guards every field below. The thread and the owner meet only through this state.
  std::mutex mutex;
  std::condition_variable cv;
  // Set by stop. Once it is set, the thread frees its map instead of publishing it.
  bool stop = false;
  // Set last by the thread; stop waits for it.
  bool done = false;
  // Held here until takeMap hands it out. stop frees it if it is never taken.
  LUtils::IrradianceMap* published = nullptr;
  int result = 0;
};

namespace {

void loadThread(std::shared_ptr<MapLoader::Shared> shared, gui::WindowHost* host,
                std::string fileName, LUtils::IrradianceMap* map);

}  // namespace

MapLoader::MapLoader(gui::WindowHost* host, const std::string& fileName,
                     LUtils::IrradianceMap* premerged)
    : shared_(std::make_shared<Shared>()) {
  // The thread holds its own reference to Shared, so this state outlives the MapLoader when the
  // thread is detached.
  thread_ = std::thread(
      [s = shared_, host, fileName, premerged]() { loadThread(s, host, fileName, premerged); });
}

namespace {

// Configures the map (a new one for a file), loads or prepares it and publishes it.
void loadThread(std::shared_ptr<MapLoader::Shared> shared, gui::WindowHost* host,
                std::string fileName, LUtils::IrradianceMap* map) {
  // A null map means a file is to be read into a new map. A given map is the command line's merged
  // map, which is only prepared.
  const bool pending = map == nullptr;
  if (!map) map = LUtils::newDefaultIrradianceMap();
  // If no map can be made, a read error is published with no map, and onMapReady then takes
  // nothing.
  int result = map ? 0 : LUtils::kMapReadError;
  if (map) {
    LUtils::IrradianceMapParams params = LUtils::defaultIrradianceMapParams();
    params.radiusMode = 2;
    // Any exception becomes a read error, and the map is still published.
    try {
      map->setParameters(1, &params, pending ? 1 : 0);
      if (pending) {
        result = map->load(fileName.c_str(), 1, 0.0f);
      } else {
        map->prepare(LUtils::IrradianceMap::kPrepareFull);
      }
    } catch (...) {
      result = LUtils::kMapReadError;
    }
  }
  bool stopped;
  {
    // stop is read under the same lock that publishes, so at most one side frees the map: this
    // thread when stop came first, otherwise whoever takes it.
    std::lock_guard<std::mutex> lock(shared->mutex);
    stopped = shared->stop;
    if (!stopped) {
      shared->published = map;
      shared->result = result;
    }
  }
  if (stopped && map) {
    map->freeMem();
    LUtils::deleteDefaultIrradianceMap(map);
  }
  // The message is posted outside the lock, and only when the map was published.
  if (!stopped) host->postMessage(kMsgMapReady, 0, 0);
  // done is set only after the thread's last use of host and the map, so stop may then join and
  // free what is left.
  std::lock_guard<std::mutex> lock(shared->mutex);
  shared->done = true;
  shared->cv.notify_all();
}

}  // namespace

// Waits up to ten seconds for the load to end.
MapLoader::~MapLoader() { stop(10000); }

// Hands the published map out once; later calls get null along with the last result.
LUtils::IrradianceMap* MapLoader::takeMap(int* result) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  LUtils::IrradianceMap* map = shared_->published;
  shared_->published = nullptr;
  if (result) *result = shared_->result;
  return map;
}

// Sets stop, then waits up to timeoutMs for the thread to finish. It returns true when the thread
// finished; the thread is then joined, and later calls return true at once.
bool MapLoader::stop(int timeoutMs) {
  if (joined_) return true;
  bool done;
  {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
    done = shared_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return shared_->done; });
  }
  if (done) {
    thread_.join();
    joined_ = true;
    // A map published but never taken is freed here.
    LUtils::IrradianceMap* left = takeMap(nullptr);
    if (left) {
      left->freeMem();
      LUtils::deleteDefaultIrradianceMap(left);
    }
  } else if (thread_.joinable()) {
    // Still loading: the thread keeps its own map and frees it when the load returns;
    // the process may end first.
    thread_.detach();
  }
  return done;
}

// ---- the window ----

Viewer::Viewer(gui::WindowHost* host, ViewOutput* out, const std::string& fileName)
    : host_(host), out_(out), fileName_(fileName) {}

Viewer::~Viewer() { shutdown(10000); }

// Replacing a loader destroys the old one, which stops it with a ten-second wait. A non-null
// premerged goes to the thread in place of reading fileName_.
void Viewer::startLoad(LUtils::IrradianceMap* premerged) {
  loader_.reset(new MapLoader(host_, fileName_, premerged));
}

// The loader is stopped before map_ is freed, so a map it published but never handed over is freed
// too.
void Viewer::shutdown(int timeoutMs) {
  if (loader_) {
    loader_->stop(timeoutMs);
    loader_.reset();
  }
  if (map_) {
    map_->freeMem();
    LUtils::deleteDefaultIrradianceMap(map_);
    map_ = nullptr;
  }
}

void Viewer::onMapReady() {
  // The map is taken at most once. A repeat message, or one that arrives while a map is already
  // held, does nothing.
  if (!loader_ || map_) return;
  int result = 0;
  LUtils::IrradianceMap* map = loader_->takeMap(&result);
  if (!map) return;
  map_ = map;
  ++samplesKey_;
  // A map whose load failed is still kept and fitted, after the message box.
  if (result != LUtils::kMapOk) host_->messageBox(kFormatError, kAppCaption);
  out_->setFar(state_.fit(map_, clientWidth_, clientHeight_));
  host_->invalidate();
}

void Viewer::redrawView() {
  // When beginFrame refuses, only a frame still to be shown, such as one that was only cleared, is
  // ended. Otherwise the samples are drawn again only when the output cannot replay them under
  // samplesKey_.
  if (!out_->beginFrame()) {
    if (out_->framePending()) out_->endFrame(nullptr);
    return;
  }
  if (map_ && !out_->replaySamples(samplesKey_)) {
    SampleDrawVisitor visitor(out_);
    map_->enumSamples(0, &visitor);
  }
  out_->endFrame(nullptr);
}

void Viewer::push(int mode, int x, int y) {
  // nav[0] is the idle entry and a press during a drag is ignored, so navTop is only ever 0 or 1.
  // The capture keeps mouse moves arriving while a drag goes past the window.
  if (state_.navTop != 0) return;  // a mode starts only from idle
  NavEntry& e = state_.nav[++state_.navTop];
  e = NavEntry{mode, 1, host_, x, y};
  host_->setCapture();
  host_->setFocus();
}

void Viewer::pop() {
  // Releases the capture that push took, and gives it back to the entry below when that entry is
  // marked as holding it.
  NavEntry& top = state_.nav[state_.navTop];
  if (top.captured) host_->releaseCapture();
  if (state_.navTop > 0) --state_.navTop;
  NavEntry& now = state_.nav[state_.navTop];
  if (now.captured && now.window) now.window->setCapture();
}

// Keeps an endless drag possible. When the cursor comes within 5 pixels of a screen edge, it is
// moved to 5 pixels from the opposite edge. lastX or lastY is then shifted by the screen size less
// 5, so the next move is not read as a jump across the screen.
void Viewer::cursorWrap(NavEntry* top, int x, int y) {
  int ox = 0, oy = 0, w = 0, h = 0;
  host_->clientOrigin(&ox, &oy);
  host_->screenSize(&w, &h);
  int sx = ox + x, sy = oy + y;
  if (sx > w - 5) {
    host_->setCursorPos(5, sy);
    top->lastX += 5 - w;
    // The later checks place the cursor using this wrapped x.
    sx = 5;
  }
  if (sy > h - 5) {
    host_->setCursorPos(sx, 5);
    top->lastY += 5 - h;
    sy = 5;
  }
  if (sx < 5) {
    host_->setCursorPos(w - 5, sy);
    top->lastX += w - 5;
    sx = w - 5;
  }
  if (sy < 5) {
    host_->setCursorPos(sx, h - 5);
    top->lastY += h - 5;
  }
}

void Viewer::mouseMove(int x, int y) {
  // Only an active mode moves the view; the idle entry returns before anything is redrawn. The
  // move is measured from the last position, which is then updated before cursorWrap shifts it.
  NavEntry* top = &state_.nav[state_.navTop];
  switch (top->mode) {
    case kOrbit: state_.orbit(top->lastX, top->lastY, x, y); break;
    case kPan: state_.pan(top->lastX, top->lastY, x, y); break;
    case kDolly: state_.dolly(top->lastY, y); break;
    default: return;
  }
  top->lastX = x;
  top->lastY = y;
  cursorWrap(top, x, y);
  redrawView();
}

void Viewer::resize() {
  int w = 0, h = 0;
  host_->clientSize(&w, &h);
  clientWidth_ = w;
  clientHeight_ = h;
  // The camera's image size follows the client area, and the output resizes its context, before
  // the redraw.
  state_.setImage(w, h);
  out_->resize();
  redrawView();
}

bool Viewer::chooseFile(bool save, const char* title, std::string* name) {
  std::string chosen;
  const bool ok = save ? host_->saveFileDialog(title, kFilterName, kFilterPattern, "lmmap",
                                               fileName_, &chosen)
                       : host_->openFileDialog(title, kFilterName, kFilterPattern, fileName_,
                                               &chosen);
  if (!ok) return false;
  if (chosen.size() > kMaxFileName) {
    // Refused, never cut: a cut name could name another file.
    host_->messageBox(kNameTooLong, kAppCaption);
    return false;
  }
  *name = chosen;
  return true;
}

void Viewer::command(unsigned id) {
  if (id == kCmdExit) {
    host_->postQuitMessage(0);
    return;
  }
  // Unknown ids are ignored. The file commands are refused while the map is still loading.
  if (id != kCmdOpen && id != kCmdSave && id != kCmdMerge && id != kCmdProperties) return;
  if (!map_) {
    host_->messageBox(kStillLoading, kAppCaption);
    return;
  }
  std::string name;
  switch (id) {
    case kCmdOpen:
      if (!chooseFile(false, "Choose irradiance map file to load", &name)) return;
      fileName_ = name;
      host_->setTitle(windowTitle(fileName_).c_str());
      // The key changes before the reload, so the next frame draws the new samples instead of
      // replaying the old triangles.
      ++samplesKey_;
      if (map_->load(fileName_.c_str(), 1, 0.0f) != LUtils::kMapOk)
        host_->messageBox(kFormatError, kAppCaption);
          host_->invalidate();
      break;
    case kCmdSave:
      if (!chooseFile(true, "Choose irradiance map file to save", &name)) return;
      fileName_ = name;
      host_->setTitle(windowTitle(fileName_).c_str());
      if (map_->save(fileName_.c_str()) != LUtils::kMapOk)
        host_->messageBox("Error saving file.", kAppCaption);
      break;
    case kCmdMerge: {
      if (!chooseFile(false, "Choose irradiance map file to import", &name)) return;
      fileName_ = name;
      host_->setTitle(windowTitle(fileName_).c_str());
      ++samplesKey_;
      // The file is read into a separate map, merged in and freed, and the whole map is then
      // prepared again.
      LUtils::IrradianceMap* temp = LUtils::newDefaultIrradianceMap();
      if (temp && temp->load(fileName_.c_str(), 1, 0.0f) == LUtils::kMapOk) {
        map_->merge(temp, nullptr);
        temp->freeMem();
        LUtils::deleteDefaultIrradianceMap(temp);
        map_->prepare(LUtils::IrradianceMap::kPrepareFull);
      } else {
        if (temp) {
          temp->freeMem();
          LUtils::deleteDefaultIrradianceMap(temp);
        }
        host_->messageBox(kFormatError, kAppCaption);
      }
          host_->invalidate();
      break;
    }
    case kCmdProperties: {
      char text[128];
      // The sample count is what enumSamples returns when given no visitor.
      std::snprintf(text, sizeof text, "Number of samples: %i\nSample size (bytes): %i",
                    map_->enumSamples(0, nullptr), static_cast<int>(sizeof(LUtils::IrradianceSample)));
      host_->messageBox(text, "Irradiance map properties");
      break;
    }
    default: break;
  }
}

// Every message returns 0, except WM_ERASEBKGND, which returns 1 to report the background as
// erased and leaves the painting to the frame.
gui::LRESULT Viewer::windowProc(unsigned message, gui::WPARAM wparam, gui::LPARAM lparam) {
  using namespace gui;
  switch (message) {
    // Sets up the idle entry and ties the output to this window's surface and camera before any
    // paint.
    case WM_CREATE: {
      state_.navTop = 0;
      state_.nav[0] = NavEntry{kIdle, 0, host_, 0, 0};
      out_->initWindow(host_->glSurface());
      out_->setCamera(&state_.camera);
      const float grey[3] = {0.25f, 0.25f, 0.25f};
      out_->setClearColor(grey);
      return 0;
    }
    case WM_DESTROY: host_->postQuitMessage(0); return 0;
    case WM_PAINT: redrawView(); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_WINDOWPOSCHANGING: return 0;
    case WM_WINDOWPOSCHANGED: {
      const WINDOWPOS* pos = reinterpret_cast<const WINDOWPOS*>(lparam);
      // Only a size change resizes; a move alone carries SWP_NOSIZE.
      if (!pos || !(pos->flags & SWP_NOSIZE)) resize();
      return 0;
    }
    case WM_LBUTTONDOWN:
      push(host_->shiftDown() ? kPan : kOrbit, pointX(lparam), pointY(lparam));
      return 0;
    case WM_MBUTTONDOWN: push(kPan, pointX(lparam), pointY(lparam)); return 0;
    case WM_RBUTTONDOWN: push(kDolly, pointX(lparam), pointY(lparam)); return 0;
    // Each release ends only the mode it matches: left ends orbit or pan (shift chooses pan on
    // press), middle ends pan, and right ends dolly.
    case WM_LBUTTONUP: {
      const int mode = state_.nav[state_.navTop].mode;
      if (mode == kOrbit || mode == kPan) pop();
      return 0;
    }
    case WM_MBUTTONUP:
      if (state_.nav[state_.navTop].mode == kPan) pop();
      return 0;
    case WM_RBUTTONUP:
      if (state_.nav[state_.navTop].mode == kDolly) pop();
      return 0;
    case WM_MOUSEMOVE: mouseMove(pointX(lparam), pointY(lparam)); return 0;
    case WM_COMMAND:
      // Only menu commands, which carry 0 in the high word, are handled.
      if (highWord(wparam) == 0) command(lowWord(wparam));
      return 0;
    default:
      // The load thread posts this once it has published the map.
      if (message == kMsgMapReady) {
        onMapReady();
        return 0;
      }
      return 0;
  }
}

}  // namespace irradview
