// End-to-end runs of the built viewer in a window, and of the progress window, on a private Xvfb server that each test
// starts on a free display number. Slow: labelled "slow" in CTest.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/progress.h"
#include "irradmap/irradiance_sample.h"
#include "irradmap/tests/map_fixtures.h"
#include "platform/gui/fltk_host.h"
#include "platform/gui/progress_window.h"
#include "platform/gui/testing/x_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using guitest::Shot;
using guitest::Xvfb;
using guitest::screenshot;
using guitest::waitForShot;
using guitest::waitWindow;
using guitest::writePng;

// The viewer as a child process.
class Viewer : public guitest::ChildProcess {
 public:
  Viewer(const std::string& display, const std::vector<std::string>& args, const std::vector<std::string>& env = {})
      : ChildProcess(std::string(std::getenv("LUMO_BIN_DIR") ? std::getenv("LUMO_BIN_DIR") : ".") + "/irradview", args,
                     display, fixtures::tempPath("viewer-output.txt"), env) {}
};

// Pixels of the drawing area (below the 25-pixel menu bar) that are neither the grey
// background nor black.
int samplePixels(const Shot& s) {
  int n = 0;
  for (int y = 30; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const uint32_t p = s.at(x, y);
      n += p != 0x404040u && p != 0;
    }
  return n;
}
int greyPixels(const Shot& s) {
  int n = 0;
  for (uint32_t p : s.pixels) n += p == 0x404040u;
  return n;
}

// A ball resting on a floor, coloured as a renderer's irradiance samples might be.
std::string sceneMap(const std::string& name) {
  std::vector<LUtils::IrradianceSample> samples;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> jitter(-0.5f, 0.5f);
  auto add = [&](float px, float py, float pz, float nx, float ny, float nz, float r, float g,
                 float b) {
    LUtils::IrradianceSample s{};
    s.position[0] = px, s.position[1] = py, s.position[2] = pz;
    s.normal[0] = nx, s.normal[1] = ny, s.normal[2] = nz;
    s.radius = 6.0f;
    s.irradiance = LUtils::packColor(r, g, b);
    s.distance = 1e18f;
    samples.push_back(s);
  };
  for (int i = 0; i < 6000; ++i) {  // the ball: radius 8 at (0, 0, 8)
    const float z = 1.0f - 2.0f * (static_cast<float>(i) + 0.5f) / 6000.0f;
    const float phi = static_cast<float>(i) * 2.39996323f;
    const float rr = std::sqrt(1.0f - z * z);
    const float nx = rr * std::cos(phi), ny = rr * std::sin(phi);
    const float light = 0.35f + 0.65f * std::fmax(0.0f, 0.3f * nx - 0.5f * ny + 0.8f * z);
    add(8 * nx, 8 * ny, 8 + 8 * z, nx, ny, z, light * 0.95f, light * 0.55f, light * 0.25f);
  }
  for (int gx = -30; gx < 30; ++gx)  // the floor, darker near the ball
    for (int gy = -30; gy < 30; ++gy) {
      const float x = (static_cast<float>(gx) + 0.5f + 0.4f * jitter(rng)) * 0.8f;
      const float y = (static_cast<float>(gy) + 0.5f + 0.4f * jitter(rng)) * 0.8f;
      const float d = std::sqrt(x * x + y * y);
      if (d < 7.0f) continue;
      const float shade = 0.25f + 0.65f * (1.0f - std::exp(-(d - 7.0f) / 6.0f));
      add(x, y, 0.0f, 0, 0, 1, shade * 0.45f, shade * 0.6f, shade * 0.85f);
    }
  const std::string path = fixtures::tempPath(name);
  fixtures::writeFile(path, fixtures::version11File(samples, {}, 0));
  return path;
}

}  // namespace

TEST(ViewerWindow, ShowsAMapFollowsADragAndClosesWithExitZero) {
  Xvfb x;
  ASSERT_NE(x.display(), nullptr) << "Xvfb did not start";
  Display* d = x.display();
  const std::string map = sceneMap("scene.lmmap");
  Viewer viewer(x.name(), {map});
  const Window w = waitWindow(d, "Irradiance map viewer: " + map, 20000);
  ASSERT_NE(w, 0u) << viewer.output();

  // The samples appear on the grey background once the load thread has handed them over.
  const Shot before =
      waitForShot(d, w, [](const Shot& s) { return samplePixels(s) > 5000 && greyPixels(s) > 20000; }, 20000);
  EXPECT_GT(samplePixels(before), 5000);
  EXPECT_GT(greyPixels(before), 20000);
  if (const char* png = std::getenv("LUMO_SCREENSHOT")) writePng(before, png);

  // A drag with the left button orbits the view. The viewer follows the pointer while the
  // button is down: the button is let go once it has drawn the moves (slowly on a loaded
  // machine).
  const int cx = before.x + before.width / 2, cy = before.y + before.height / 2;
  XTestFakeMotionEvent(d, -1, cx, cy, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  for (int i = 1; i <= 10; ++i) XTestFakeMotionEvent(d, -1, cx + 12 * i, cy + 3 * i, 0);
  XSync(d, False);
  auto changed = [&](const Shot& s) {
    int n = 0;
    for (size_t i = 0; i < s.pixels.size() && i < before.pixels.size(); ++i) n += s.pixels[i] != before.pixels[i];
    return n;
  };
  const Shot after = waitForShot(
      d, w, [&](const Shot& s) { return changed(s) > 2000 && samplePixels(s) > 5000 && greyPixels(s) > 20000; },
      20000);
  XTestFakeButtonEvent(d, 1, False, 0);
  XSync(d, False);
  EXPECT_GT(changed(after), 2000);
  EXPECT_GT(greyPixels(after), 20000);
  EXPECT_GT(samplePixels(after), 5000);

  // Closing the window ends the process with 0.
  guitest::requestClose(d, w);
  EXPECT_EQ(viewer.waitExit(5000), 0) << viewer.output();
}

// The viewer connects to the display once: run where every connection after the first is
// refused (as a server at its limit of clients refuses one more), it shows its window and ends
// with 0 when it is closed, not with the toolkit's "Can't open display".
TEST(ViewerWindow, ConnectsToTheDisplayOnce) {
  Xvfb x;
  ASSERT_NE(x.display(), nullptr) << "Xvfb did not start";
  const std::string map = sceneMap("once.lmmap");
  // The sanitizers' runtime would otherwise insist on coming before the preloaded library.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") +
                                  "detect_leaks=0:verify_asan_link_order=0";
  Viewer viewer(x.name(), {map}, {"LD_PRELOAD=" LUMO_X_OPEN_ONCE, "ASAN_OPTIONS=" + asanOptions});
  const Window w = waitWindow(x.display(), "Irradiance map viewer: " + map, 20000);
  ASSERT_NE(w, 0u) << viewer.output();
  EXPECT_GT(samplePixels(waitForShot(x.display(), w, [](const Shot& s) { return samplePixels(s) > 5000; }, 20000)),
            5000);
  guitest::requestClose(x.display(), w);
  EXPECT_EQ(viewer.waitExit(20000), 0) << viewer.output();
  EXPECT_EQ(viewer.output().find("display"), std::string::npos) << viewer.output();
}

TEST(ViewerWindow, UnreadableFileShowsAMessageBox) {
  Xvfb x;
  ASSERT_NE(x.display(), nullptr) << "Xvfb did not start";
  const std::string bad = fixtures::tempPath("unreadable.lmmap");
  fixtures::writeFile(bad, {'n', 'o', ' ', 'm', 'a', 'p'});
  Viewer viewer(x.name(), {bad});
  ASSERT_NE(waitWindow(x.display(), "Irradiance map viewer: " + bad, 20000), 0u) << viewer.output();
  // The box carries the application's caption. Once it is drawn the viewer waits for OK.
  const Window box = waitWindow(x.display(), "Irradiance map viewer", 20000);
  ASSERT_NE(box, 0u) << viewer.output();
  EXPECT_TRUE(guitest::drawn(waitForShot(x.display(), box, guitest::drawn, 20000)));
  EXPECT_EQ(viewer.waitExit(0), -1);  // still running, waiting for OK
}

// The base library's progress window: the bar shows the fraction, the stop button reaches
// stopRequested. The log runs in a child process that serves its window from its calls.
TEST(ProgressWindow, BarAndStopButtonOnTheDisplay) {
  Xvfb x;
  ASSERT_NE(x.display(), nullptr) << "Xvfb did not start";
  const pid_t child = fork();
  if (child == 0) {
    setenv("DISPLAY", x.name().c_str(), 1);
    if (!gui::installProgressWindows()) _exit(3);
    int rc = 1;
    {
      WinProgressLog log(WinProgressLog::kToWindow);
      log.createWindow(reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(1)));
      if (!log.window()) _exit(4);
      log.setTitle("Building voxels");
      log.setTotal(1000);
      log.beginProgress();
      const auto end = Clock::now() + std::chrono::seconds(30);
      for (int i = 0; Clock::now() < end; ++i) {
        log.setProgress(250);  // a quarter
        if (log.stopRequested()) {
          rc = 0;
          break;
        }
        std::this_thread::yield();
      }
      log.endProgress();
      log.hide();
    }
    _exit(rc);
  }
  Display* d = x.display();
  const Window w = waitWindow(d, "Progress", 20000);
  ASSERT_NE(w, 0u);
  // The bar split a quarter of the way, and the stop button's label.
  auto label = [](const Shot& s) {
    int n = 0;
    for (int y = 8; y < 24; ++y)
      for (int x = 335; x < 385; ++x) n += (s.at(x, y) & 0xff) < 0x60;
    return n;
  };
  const Shot s = waitForShot(
      d, w,
      [&](const Shot& shot) {
        return shot.width == 400 && shot.height == 80 && shot.at(20, 68) != shot.at(380, 68) && label(shot) > 10;
      },
      20000);
  ASSERT_EQ(s.width, 400);
  ASSERT_EQ(s.height, 80);
  // The bar from 10 to 390 at rows 50 to 70, split a quarter of the way: x = 10 + 95.
  const uint32_t filled = s.at(20, 68), empty = s.at(380, 68);
  EXPECT_NE(filled, empty);
  EXPECT_EQ(s.at(100, 68), filled);
  EXPECT_EQ(s.at(110, 52), empty);
  EXPECT_NE(s.at(5, 5), filled);  // the face around the bar
  // The stop button (330..390 by 5..27) shows its label.
  EXPECT_GT(label(s), 10);
  // Press the stop button.
  guitest::clickAt(d, s.x + 360, s.y + 16);
  const int code = guitest::waitChild(child, 10000);
  if (code < 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  ASSERT_NE(code, -1) << "the log did not see the stop";
  EXPECT_EQ(code, 0);
}

// The save dialog takes the name of a file that does not exist yet, puts a bare name beside
// the proposed one and adds the default extension. The dialog runs in a child process; the
// parent types over the proposed name.
TEST(FileDialogs, SaveAcceptsANewName) {
  Xvfb x;
  ASSERT_NE(x.display(), nullptr) << "Xvfb did not start";
  // A folder whose name types without Shift.
  const std::string dir = "/tmp/lumosave" + std::to_string(getpid());
  mkdir(dir.c_str(), 0755);
  const std::string answer = fixtures::tempPath("save-dialog-answer.txt");
  const pid_t child = fork();
  if (child == 0) {
    setenv("DISPLAY", x.name().c_str(), 1);
    if (!gui::openDisplay()) _exit(3);
    std::string name;
    const bool ok = gui::chooseFileToSave("Choose irradiance map file to save", "Irradiance map (*.lmmap)",
                                          "*.lmmap", "lmmap", dir + "/old.lmmap", &name);
    if (!ok) _exit(1);
    fixtures::writeFile(answer, std::vector<uint8_t>(name.begin(), name.end()));
    _exit(0);
  }
  Display* d = x.display();
  const Window w = waitWindow(d, "Choose irradiance map file to save", 20000);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(guitest::drawn(waitForShot(d, w, guitest::drawn, 20000)));
  // The box proposes ".../old.lmmap" with the cursor at its end: the name is replaced by a
  // new one without an extension.
  std::vector<std::string> keys(std::string("old.lmmap").size(), "BackSpace");
  for (const char* k : {"n", "e", "w", "Return"}) keys.push_back(k);
  for (const std::string& key : keys) {
    const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(key.c_str()));
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
  }
  XSync(d, False);
  const int code = guitest::waitChild(child, 10000);
  if (code < 0) {
    if (const char* png = std::getenv("LUMO_DIALOG_SHOT")) writePng(screenshot(d, w), png);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  ASSERT_NE(code, -1) << "the dialog did not close";
  ASSERT_EQ(code, 0);
  const std::vector<uint8_t> got = fixtures::readFile(answer);
  EXPECT_EQ(std::string(got.begin(), got.end()), dir + "/new.lmmap");
  rmdir(dir.c_str());
}
