// The viewer's window logic driven by synthetic messages through a fake window and a
// recording view: no display, no OpenGL.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "irradmap/irradview/viewer.h"
#include "irradmap/tests/map_fixtures.h"

using namespace irradview;
using namespace gui;

namespace {

class FakeHost : public WindowHost {
 public:
  // Dialog answers, consumed in order; an empty answer cancels.
  std::deque<std::string> answers;
  std::vector<std::string> dialogTitles, boxes, titles;
  std::vector<std::pair<int, int>> cursor;
  int captures = 0, releases = 0, invalidations = 0, quitCode = -1;
  bool shift = false;
  int width = 640, height = 400, originX = 100, originY = 50, screenW = 1024, screenH = 768;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<unsigned> posted;

  void setTitle(const char* t) override { titles.push_back(t); }
  void invalidate() override { ++invalidations; }
  void postQuitMessage(int code) override { quitCode = code; }
  void postMessage(unsigned m, WPARAM, LPARAM) override {
    std::lock_guard<std::mutex> lock(mutex);
    posted.push_back(m);
    cv.notify_all();
  }
  void setCapture() override { ++captures; }
  void releaseCapture() override { ++releases; }
  void setFocus() override {}
  bool shiftDown() override { return shift; }
  void clientSize(int* w, int* h) override { *w = width, *h = height; }
  void clientOrigin(int* x, int* y) override { *x = originX, *y = originY; }
  void screenSize(int* w, int* h) override { *w = screenW, *h = screenH; }
  void setCursorPos(int x, int y) override { cursor.push_back({x, y}); }
  bool answer(const char* title, std::string* name) {
    dialogTitles.push_back(title);
    if (answers.empty() || answers.front().empty()) {
      if (!answers.empty()) answers.pop_front();
      return false;
    }
    *name = answers.front();
    answers.pop_front();
    return true;
  }
  bool openFileDialog(const char* title, const char*, const char*, const std::string&,
                      std::string* name) override {
    return answer(title, name);
  }
  bool saveFileDialog(const char* title, const char*, const char*, const char*,
                      const std::string&, std::string* name) override {
    return answer(title, name);
  }
  void messageBox(const char* text, const char* caption) override {
    boxes.push_back(std::string(caption) + "|" + text);
  }
  GLSurface* glSurface() override { return nullptr; }

  // Waits for the load thread's message.
  bool waitPosted(unsigned m) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] {
      for (unsigned p : posted)
        if (p == m) return true;
      return false;
    });
  }
};

struct Triangle {
  float a[3], b[3], c[3], color[3];
};

class RecordingView : public ViewOutput {
 public:
  std::vector<Triangle> triangles;
  int frames = 0, clearedOnly = 0, presented = 0;
  float far = 0.0f, clear[3] = {};
  bool pending = false;
  bool hasSurface = true;
  int w = 640, h = 400;

  void initWindow(GLSurface*) override {}
  void setCamera(const LUtils::PinholeCamera*) override {}
  void setClearColor(const float rgb[3]) override { std::copy(rgb, rgb + 3, clear); }
  void setFar(float f) override { far = f; }
  float farDistance() const override { return far; }
  void resize() override {}
  bool beginFrame() override {
    pending = false;
    if (!hasSurface || w <= 0 || h <= 0) return false;
    pending = true;
    triangles.clear();
    if (!(far > 0.0f)) {
      ++clearedOnly;
      return false;
    }
    ++frames;
    return true;
  }
  bool framePending() const override { return pending; }
  void drawTriangle(const float a[3], const float b[3], const float c[3],
                    const float color[3]) override {
    Triangle t;
    std::copy(a, a + 3, t.a);
    std::copy(b, b + 3, t.b);
    std::copy(c, c + 3, t.c);
    std::copy(color, color + 3, t.color);
    triangles.push_back(t);
  }
  void endFrame(DeviceContext*) override {
    pending = false;
    ++presented;
  }
  // With `keeps`, answers like a view that keeps its triangles: a key seen in the last
  // frame is replayed.
  bool keeps = false;
  std::vector<uint64_t> keys;
  bool replaySamples(uint64_t key) override {
    const bool again = keeps && !keys.empty() && keys.back() == key;
    keys.push_back(key);
    return again;
  }
};

std::string mapFile(const std::string& name, int samples, uint32_t seed) {
  const std::string path = fixtures::tempPath(name);
  fixtures::writeFile(path, fixtures::version11File(fixtures::clusteredSamples(samples, seed), {}, 0));
  return path;
}

float dist(Vec3 a, Vec3 b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

void expectFiniteUnitFrame(const LUtils::PinholeCamera& c) {
  for (const float* v : {c.right, c.up, c.forward}) {
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    EXPECT_TRUE(std::isfinite(l));
    EXPECT_NEAR(l, 1.0f, 1e-5f);
  }
  EXPECT_EQ(c.right[2], 0.0f);  // never rolls
}

// A viewer on a fake window, created, with its map loaded.
struct Fixture {
  FakeHost host;
  RecordingView view;
  Viewer viewer{&host, &view, ""};

  explicit Fixture(const std::string& file = "") : viewer(&host, &view, file) {
    viewer.windowProc(WM_CREATE, 0, 0);
    if (!file.empty()) load();
  }
  void load() {
    viewer.startLoad(nullptr);
    EXPECT_TRUE(host.waitPosted(kMsgMapReady));
    viewer.windowProc(kMsgMapReady, 0, 0);
  }
  void send(unsigned m, int x = 0, int y = 0) { viewer.windowProc(m, 0, makePointParam(x, y)); }
  void command(unsigned id) { viewer.windowProc(WM_COMMAND, id, 0); }
  int mode() { return viewer.state().nav[viewer.state().navTop].mode; }
};

}  // namespace

TEST(ViewerNavigation, PressAndReleaseTable) {
  struct Case {
    const char* what;
    std::vector<unsigned> messages;
    bool shift;
    int mode;
  };
  const Case cases[] = {
      {"left orbits", {WM_LBUTTONDOWN}, false, kOrbit},
      {"shift-left pans", {WM_LBUTTONDOWN}, true, kPan},
      {"middle pans", {WM_MBUTTONDOWN}, false, kPan},
      {"right dollies", {WM_RBUTTONDOWN}, false, kDolly},
      {"left up ends orbit", {WM_LBUTTONDOWN, WM_LBUTTONUP}, false, kIdle},
      {"left up ends a middle pan", {WM_MBUTTONDOWN, WM_LBUTTONUP}, false, kIdle},
      {"middle up ends pan", {WM_MBUTTONDOWN, WM_MBUTTONUP}, false, kIdle},
      {"middle up keeps orbit", {WM_LBUTTONDOWN, WM_MBUTTONUP}, false, kOrbit},
      {"right up keeps orbit", {WM_LBUTTONDOWN, WM_RBUTTONUP}, false, kOrbit},
      {"left up keeps dolly", {WM_RBUTTONDOWN, WM_LBUTTONUP}, false, kDolly},
      {"right up ends dolly", {WM_RBUTTONDOWN, WM_RBUTTONUP}, false, kIdle},
      {"second press ignored", {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN}, false, kOrbit},
      {"releases in idle", {WM_LBUTTONUP, WM_MBUTTONUP, WM_RBUTTONUP}, false, kIdle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.host.shift = c.shift;
    for (unsigned m : c.messages) f.send(m, 10, 10);
    EXPECT_EQ(f.mode(), c.mode);
    EXPECT_LE(f.viewer.state().navTop, 1);
    EXPECT_EQ(f.host.captures - f.host.releases, f.viewer.state().navTop);
  }
}

TEST(ViewerNavigation, EveryButtonFromEveryMode) {
  // Rows: the mode before; columns: L down, M down, R down, L up, M up, R up.
  const unsigned events[6] = {WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN,
                              WM_LBUTTONUP,   WM_MBUTTONUP,   WM_RBUTTONUP};
  const int after[4][6] = {
      {kOrbit, kPan, kDolly, kIdle, kIdle, kIdle},     // idle
      {kOrbit, kOrbit, kOrbit, kIdle, kOrbit, kOrbit},  // orbit
      {kPan, kPan, kPan, kIdle, kIdle, kPan},           // pan
      {kDolly, kDolly, kDolly, kDolly, kDolly, kIdle},  // dolly
  };
  const unsigned start[4] = {0, WM_LBUTTONDOWN, WM_MBUTTONDOWN, WM_RBUTTONDOWN};
  for (int mode = 0; mode < 4; ++mode)
    for (int e = 0; e < 6; ++e) {
      Fixture f;
      if (start[mode]) f.send(start[mode], 1, 1);
      ASSERT_EQ(f.mode(), mode);
      f.send(events[e], 2, 2);
      EXPECT_EQ(f.mode(), after[mode][e]) << "mode " << mode << " event " << e;
      EXPECT_EQ(f.viewer.state().nav[0].mode, kIdle);  // the idle entry stays
    }
}

TEST(ViewerNavigation, OrbitPanDollyNumbers) {
  Fixture f;
  ViewState& s = f.viewer.state();
  s.eye = {0, -200, 0};
  s.target = {0, 0, 0};
  s.frameRule();
  // 150 pixels to the left turn the view by 90 degrees about z (a = (x0 - x) * 0.6).
  s.orbit(300, 100, 150, 100);
  EXPECT_NEAR(s.eye.x, 200.0f, 1e-3f);
  EXPECT_NEAR(s.eye.y, 0.0f, 1e-3f);
  EXPECT_NEAR(s.camera.forward[0], -1.0f, 1e-6f);
  // 10 pixels down pitch by 6 degrees, keeping the distance.
  s.orbit(0, 0, 0, 10);
  EXPECT_NEAR(dist(s.eye, s.target), 200.0f, 1e-3f);
  EXPECT_NEAR(std::atan2(s.eye.z, s.eye.x) * 180 / 3.14159265, 6.0, 1e-3);

  // Dolly: 10 down multiplies the distance by 0.99^-10, 10 up by 0.99^10.
  s.eye = {0, -100, 0};
  s.dolly(0, 10);
  EXPECT_NEAR(dist(s.eye, s.target), 100.0f * 1.10572f, 1e-2f);
  s.eye = {0, -100, 0};
  s.dolly(10, 0);
  EXPECT_NEAR(dist(s.eye, s.target), 100.0f * 0.904382f, 1e-2f);

  // Pan moves eye and target by 0.002 d per pixel along the right and up axes.
  s.eye = {0, -100, 0};
  s.target = {0, 0, 0};
  s.frameRule();
  s.pan(0, 0, 10, 0);
  EXPECT_NEAR(s.target.x, -2.0f, 1e-4f);  // V = (0,-100,0): R' = (-100, 0, 0) normalised
  EXPECT_NEAR(s.eye.x, -2.0f, 1e-4f);
  s.pan(0, 0, 0, 10);
  EXPECT_NEAR(s.target.z, 2.0f, 1e-4f);
  EXPECT_NEAR(dist(s.eye, s.target), 100.0f, 1e-3f);
}

TEST(ViewerNavigation, MouseMoveRunsTheTopModeFromTheLastPosition) {
  Fixture f;
  ViewState& s = f.viewer.state();
  s.eye = {0, -200, 0};
  s.frameRule();
  f.send(WM_MOUSEMOVE, 300, 300);  // idle: nothing
  EXPECT_NEAR(s.eye.y, -200.0f, 1e-6f);
  EXPECT_EQ(f.view.presented, 0);
  f.send(WM_RBUTTONDOWN, 300, 300);
  f.send(WM_MOUSEMOVE, 300, 305);
  f.send(WM_MOUSEMOVE, 300, 310);  // two steps of 5 = one of 10
  EXPECT_NEAR(dist(s.eye, s.target), 200.0f * 1.10572f, 2e-2f);
  EXPECT_EQ(s.nav[1].lastY, 310);
  EXPECT_EQ(f.view.presented, 2);  // each step redraws
}

TEST(ViewerNavigation, CursorWrapsFromTheClientOriginInFourDirections) {
  struct Case {
    int x, y;            // client position of the move
    int cx, cy;          // where the cursor goes
    int lastX, lastY;    // the entry's last position afterwards
  };
  // Client origin (100, 50), screen 1024 by 768.
  const Case cases[] = {
      {1000, 100, 5, 150, 1000 + 5 - 1024, 100},     // right edge: sx 1100 > 1019
      {100, 720, 200, 5, 100, 720 + 5 - 768},        // bottom: sy 770 > 763
      {-97, 100, 1019, 150, -97 + 1019, 100},        // left: sx 3 < 5
      {100, -47, 200, 763, 100, -47 + 763},          // top: sy 3 < 5
  };
  for (const Case& c : cases) {
    Fixture f;
    f.send(WM_LBUTTONDOWN, 10, 10);
    f.send(WM_MOUSEMOVE, c.x, c.y);
    ASSERT_EQ(f.host.cursor.size(), 1u) << c.x << "," << c.y;
    EXPECT_EQ(f.host.cursor[0], std::make_pair(c.cx, c.cy));
    EXPECT_EQ(f.viewer.state().nav[1].lastX, c.lastX);
    EXPECT_EQ(f.viewer.state().nav[1].lastY, c.lastY);
  }
  // Inside the screen: no wrap.
  Fixture f;
  f.send(WM_LBUTTONDOWN, 10, 10);
  f.send(WM_MOUSEMOVE, 500, 500);
  EXPECT_TRUE(f.host.cursor.empty());
}

TEST(ViewerCamera, FitFramesTheSamples) {
  const std::string file = mapFile("fit.lmmap", 200, 7);
  Fixture f(file);
  ASSERT_TRUE(f.viewer.mapReady());
  std::vector<LUtils::IrradianceSample> samples = fixtures::clusteredSamples(200, 7);
  Vec3 lo{1e20f, 1e20f, 1e20f}, hi{-1e20f, -1e20f, -1e20f};
  for (const auto& s : samples) {
    lo = {std::fmin(lo.x, s.position[0]), std::fmin(lo.y, s.position[1]), std::fmin(lo.z, s.position[2])};
    hi = {std::fmax(hi.x, s.position[0]), std::fmax(hi.y, s.position[1]), std::fmax(hi.z, s.position[2])};
  }
  const float d = dist(lo, hi);
  const ViewState& s = f.viewer.state();
  EXPECT_NEAR(s.target.x, (lo.x + hi.x) / 2, 1e-4f);
  EXPECT_NEAR(s.eye.y, s.target.y - d, 1e-3f);
  EXPECT_NEAR(s.eye.z, s.target.z + d / 2, 1e-3f);
  EXPECT_NEAR(f.view.far, 4 * d, 1e-3f);
  EXPECT_EQ(s.camera.imageWidth, 640.0f);
  EXPECT_EQ(s.camera.imageHeight, 400.0f);
  EXPECT_NEAR(s.camera.pixelScaleX, 2 * std::tan(3.14159265f / 8) / 640, 1e-9f);
  EXPECT_EQ(s.camera.pixelScaleY, -s.camera.pixelScaleX);
  EXPECT_EQ(s.camera.bladeCount, 6.0f);
  EXPECT_EQ(s.camera.lensParam1, 1.0f);
  EXPECT_EQ(s.camera.lensRadius, 0.0f);
  expectFiniteUnitFrame(s.camera);
  EXPECT_GE(f.host.invalidations, 1);
  EXPECT_TRUE(f.host.boxes.empty());
}

TEST(ViewerCamera, DegenerateViewsKeepAFiniteFrame) {
  // One sample: the box has no diagonal; the view stands back by 1.
  const std::string one = mapFile("one.lmmap", 1, 3);
  Fixture f(one);
  ViewState& s = f.viewer.state();
  EXPECT_EQ(f.view.far, 4.0f);
  EXPECT_NEAR(dist(s.eye, s.target), std::sqrt(1.25f), 1e-5f);
  expectFiniteUnitFrame(s.camera);
  // Orbiting over the top: pitch by 90 degrees (150 pixels) and beyond.
  s.eye = {0, -10, 0};
  s.target = {0, 0, 0};
  s.frameRule();
  s.orbit(0, 0, 0, 150);
  expectFiniteUnitFrame(s.camera);
  // Exactly above the target: the right axis is kept from before.
  s.eye = {0, 0, 10};
  s.frameRule();
  expectFiniteUnitFrame(s.camera);
  EXPECT_EQ(s.camera.right[0], -1.0f);
  EXPECT_EQ(s.camera.forward[2], -1.0f);
  s.orbit(0, 0, 20, 30);                         // from straight above, with yaw
  expectFiniteUnitFrame(s.camera);
  s.pan(0, 0, 3, 4);
  expectFiniteUnitFrame(s.camera);
  EXPECT_NEAR(dist(s.eye, s.target), 10.0f, 1e-3f);
  // Eye on the target.
  s.eye = s.target;
  s.frameRule();
  expectFiniteUnitFrame(s.camera);
}

TEST(ViewerDrawing, SampleDiscsThroughARecordingSink) {
  RecordingView view;
  LUtils::IrradianceSample s{};
  s.position[0] = 1, s.position[1] = 2, s.position[2] = 3;
  s.normal[2] = 1;
  s.radius = 4;  // r = 0.2 * sqrt(4) = 0.4
  s.irradiance = LUtils::packColor(0.5f, 0.25f, 1.0f);
  SampleDrawVisitor visitor(&view);
  EXPECT_EQ(visitor.visit(&s), 1);
  ASSERT_EQ(view.triangles.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    const Triangle& t = view.triangles[i];
    EXPECT_EQ(t.a[0], 1.0f);
    EXPECT_EQ(t.a[2], 3.0f);
    EXPECT_NEAR(t.b[2], 3.0f, 1e-6f);  // in the plane of the normal
    EXPECT_NEAR(std::hypot(t.b[0] - 1, t.b[1] - 2), 0.4f, 1e-6f);
    EXPECT_EQ(t.color[0], 0.5f);
    EXPECT_EQ(t.color[1], 0.25f);
    EXPECT_EQ(t.color[2], 1.0f);
    if (i > 0) {
      const Triangle& prev = view.triangles[i - 1];
      EXPECT_EQ(std::vector<float>(t.b, t.b + 3), std::vector<float>(prev.c, prev.c + 3));
    }
  }
  EXPECT_NEAR(view.triangles[5].c[0], view.triangles[0].b[0], 1e-6f);  // the disc closes
}

TEST(ViewerDrawing, FramesBeforeTheMapAndWhenMinimised) {
  const std::string file = mapFile("frames.lmmap", 10, 4);
  FakeHost host;
  RecordingView view;
  Viewer viewer(&host, &view, file);
  viewer.windowProc(WM_CREATE, 0, 0);
  EXPECT_EQ(view.clear[0], 0.25f);
  // Before the map is handed over: an empty (cleared) frame; the map commands are refused.
  viewer.windowProc(WM_PAINT, 0, 0);
  EXPECT_EQ(view.clearedOnly, 1);
  EXPECT_EQ(view.presented, 1);
  host.answers = {file};
  viewer.windowProc(WM_COMMAND, kCmdProperties, 0);
  viewer.windowProc(WM_COMMAND, kCmdOpen, 0);
  EXPECT_EQ(host.boxes, std::vector<std::string>(2, std::string(kAppCaption) + "|" + kStillLoading));
  EXPECT_TRUE(host.dialogTitles.empty());
  viewer.startLoad(nullptr);
  ASSERT_TRUE(host.waitPosted(kMsgMapReady));
  viewer.windowProc(kMsgMapReady, 0, 0);
  viewer.windowProc(WM_PAINT, 0, 0);
  EXPECT_EQ(view.frames, 1);
  EXPECT_EQ(view.triangles.size(), 60u);
  // Minimised: a client area of size 0 draws nothing; a resize there is harmless.
  view.w = 0;
  host.width = 0;
  WINDOWPOS pos{0};
  viewer.windowProc(WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  viewer.windowProc(WM_PAINT, 0, 0);
  EXPECT_EQ(view.frames, 1);
  EXPECT_EQ(viewer.clientWidth(), 0);
  // A move without a size change does not resize.
  host.width = 300;
  pos.flags = SWP_NOSIZE;
  viewer.windowProc(WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  EXPECT_EQ(viewer.clientWidth(), 0);
  pos.flags = 0;
  viewer.windowProc(WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  EXPECT_EQ(viewer.state().camera.imageWidth, 300.0f);
}

TEST(ViewerDrawing, KeptTrianglesAreDrawnAgainOnlyWhileTheSamplesStayTheSame) {
  const std::string a = mapFile("keep-a.lmmap", 30, 1), b = mapFile("keep-b.lmmap", 20, 2);
  Fixture f(a);
  f.view.keeps = true;
  auto paint = [&] {
    f.viewer.windowProc(WM_PAINT, 0, 0);
    return f.view.triangles.size();
  };
  EXPECT_EQ(paint(), 180u) << "the first frame draws the samples";
  EXPECT_EQ(paint(), 0u) << "the next one replays them";
  f.send(WM_MOUSEMOVE, 10, 10);
  EXPECT_EQ(paint(), 0u) << "a new view keeps the samples";
  f.host.answers = {b};
  f.command(kCmdMerge);
  EXPECT_EQ(paint(), 300u) << "merged samples are drawn afresh";
  EXPECT_EQ(paint(), 0u);
  f.host.answers = {a};
  f.command(kCmdOpen);
  EXPECT_EQ(paint(), 180u) << "an opened file is drawn afresh";
  ASSERT_GE(f.view.keys.size(), 6u);
  EXPECT_NE(f.view.keys.front(), 0u);
}

TEST(ViewerCommands, MenuWithAFakePlatform) {
  const std::string a = mapFile("cmd-a.lmmap", 30, 1), b = mapFile("cmd-b.lmmap", 20, 2);
  const std::string bad = fixtures::tempPath("cmd-bad.lmmap");
  fixtures::writeFile(bad, {'n', 'o', 't', ' ', 'a', ' ', 'm', 'a', 'p'});
  Fixture f(a);
  const std::string caption = std::string(kAppCaption) + "|";
  const Vec3 eye = f.viewer.state().eye;

  // Properties.
  f.command(kCmdProperties);
  ASSERT_EQ(f.host.boxes.size(), 1u);
  EXPECT_EQ(f.host.boxes[0], "Irradiance map properties|Number of samples: 30\nSample size (bytes): 84");

  // Cancelled dialogs change nothing.
  f.host.answers = {"", "", ""};
  f.command(kCmdOpen);
  f.command(kCmdSave);
  f.command(kCmdMerge);
  EXPECT_EQ(f.host.dialogTitles,
            (std::vector<std::string>{"Choose irradiance map file to load", "Choose irradiance map file to save",
                                      "Choose irradiance map file to import"}));
  EXPECT_TRUE(f.host.titles.empty());
  EXPECT_EQ(f.viewer.map()->enumSamples(0, nullptr), 30);

  // Merge adds samples; the camera stays.
  f.host.answers = {b};
  f.command(kCmdMerge);
  EXPECT_EQ(f.viewer.map()->enumSamples(0, nullptr), 50);
  EXPECT_EQ(f.host.titles.back(), "Irradiance map viewer: " + b);
  EXPECT_EQ(f.viewer.state().eye.y, eye.y);

  // Merge of a bad file: the box, the map unchanged.
  f.host.boxes.clear();
  f.host.answers = {bad};
  f.command(kCmdMerge);
  EXPECT_EQ(f.host.boxes, std::vector<std::string>{caption + kFormatError});
  EXPECT_EQ(f.viewer.map()->enumSamples(0, nullptr), 50);

  // Save to a new name, then save into a folder that does not exist.
  const std::string saved = fixtures::tempPath("cmd-saved.lmmap");
  f.host.boxes.clear();
  f.host.answers = {saved, fixtures::tempPath("no-such-folder/x.lmmap")};
  f.command(kCmdSave);
  EXPECT_TRUE(f.host.boxes.empty());
  EXPECT_EQ(fixtures::readFile(saved).size(), 88u + 50u * 84u);
  f.command(kCmdSave);
  EXPECT_EQ(f.host.boxes, std::vector<std::string>{caption + "Error saving file."});

  // Open of a bad file: the box.
  f.host.boxes.clear();
  f.host.answers = {bad};
  f.command(kCmdOpen);
  EXPECT_EQ(f.host.boxes, std::vector<std::string>{caption + kFormatError});
  EXPECT_EQ(f.host.titles.back(), "Irradiance map viewer: " + bad);
  // Open of a good one.
  f.host.answers = {saved};
  f.command(kCmdOpen);
  EXPECT_EQ(f.viewer.map()->enumSamples(0, nullptr), 50);
  EXPECT_EQ(f.viewer.fileName(), saved);

  // A name of 512 characters is refused, not cut.
  f.host.boxes.clear();
  f.host.answers = {std::string(500, 'x') + "/" + std::string(11, 'y')};
  f.command(kCmdOpen);
  EXPECT_EQ(f.host.boxes, std::vector<std::string>{caption + kNameTooLong});
  EXPECT_EQ(f.viewer.fileName(), saved);

  // Exit, and a command word with a nonzero high word.
  f.viewer.windowProc(WM_COMMAND, (1u << 16) | kCmdExit, 0);
  EXPECT_EQ(f.host.quitCode, -1);
  f.command(kCmdExit);
  EXPECT_EQ(f.host.quitCode, 0);
  f.viewer.windowProc(WM_DESTROY, 0, 0);
  EXPECT_EQ(f.host.quitCode, 0);
}

TEST(ViewerLoad, FailedLoadShowsTheBoxOnTheWindowThread) {
  const std::string bad = fixtures::tempPath("load-bad.lmmap");
  fixtures::writeFile(bad, {1, 2, 3});
  Fixture f(bad);
  EXPECT_TRUE(f.viewer.mapReady());
  EXPECT_EQ(f.host.boxes, std::vector<std::string>{std::string(kAppCaption) + "|" + kFormatError});
  EXPECT_EQ(f.viewer.map()->enumSamples(0, nullptr), 0);
  expectFiniteUnitFrame(f.viewer.state().camera);
}

TEST(ViewerLoad, ShutdownBeforeTheHandOverFreesTheMap) {
  // The map is published but never taken: shutdown frees it (the leak checker watches). The
  // shutdown is given no time limit, so that its return shows the loader's end: it waits for
  // the thread to end, not for a time to pass. A watchdog fails the test if it never returns;
  // what the shutdown uses is then left to it.
  const std::string file = mapFile("shutdown.lmmap", 100, 9);
  auto host = std::make_unique<FakeHost>();
  auto view = std::make_unique<RecordingView>();
  auto owned = std::make_unique<Viewer>(host.get(), view.get(), file);
  Viewer& viewer = *owned;
  viewer.windowProc(WM_CREATE, 0, 0);
  viewer.startLoad(nullptr);
  ASSERT_TRUE(host->waitPosted(kMsgMapReady));
  auto returned = std::make_shared<std::promise<void>>();
  std::future<void> shutdownReturned = returned->get_future();
  std::thread shutdown([&viewer, returned] {
    viewer.shutdown(std::numeric_limits<int>::max());
    returned->set_value();
  });
  if (shutdownReturned.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    shutdown.detach();
    static_cast<void>(owned.release());
    static_cast<void>(host.release());
    static_cast<void>(view.release());
    FAIL() << "the shutdown did not see the loader end within 60 s";
  }
  shutdown.join();
  EXPECT_FALSE(viewer.mapReady());
  viewer.windowProc(kMsgMapReady, 0, 0);  // a late message finds no loader
  EXPECT_FALSE(viewer.mapReady());

  // Shutdown right after the start, and merged samples handed over to the loader.
  Viewer early(host.get(), view.get(), file);
  early.startLoad(nullptr);
  early.shutdown(10000);
  LUtils::IrradianceMap* merged = LUtils::newDefaultIrradianceMap();
  for (const auto& s : fixtures::clusteredSamples(5, 1)) merged->addSample(&s);
  FakeHost host2;
  Viewer withMerged(&host2, view.get(), "");
  withMerged.startLoad(merged);
  ASSERT_TRUE(host2.waitPosted(kMsgMapReady));
  withMerged.windowProc(kMsgMapReady, 0, 0);
  EXPECT_EQ(withMerged.map()->enumSamples(0, nullptr), 5);
}
