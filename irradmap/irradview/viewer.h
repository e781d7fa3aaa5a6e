// The viewer's window logic: view state and camera frame, navigation, the menu commands,
// the load thread's hand-over and the sample drawing visitor. It reaches the window only
// through gui::WindowHost and draws only through ViewOutput, so that tests drive it with
// synthetic messages and no display.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "irradmap/irradiance_map.h"
#include "irradmap/irradview/view_output.h"
#include "platform/gui/gui.h"
#include "plugins/cameras/pinhole/pinhole_camera.h"

namespace irradview {

struct Vec3 {
  float x, y, z;
};

// Menu command ids.
enum : unsigned {
  kMenuFile = 4096,
  kCmdOpen = 4097,
  kCmdSave = 4098,
  kCmdMerge = 4099,
  kCmdProperties = 4100,
  kCmdExit = 4101,
  kMenuHelp = 4101,
  kCmdAbout = 4102,
};
// Posted by the load thread when its map is ready.
const unsigned kMsgMapReady = gui::WM_USER + 1;

// File names hold at most 511 characters.
const size_t kMaxFileName = 511;

extern const char* const kAppCaption;        // "Irradiance map viewer"
extern const char* const kFormatError;       // "Unrecognized irradiance map format."
extern const char* const kStillLoading;
extern const char* const kNameTooLong;

std::vector<gui::MenuPopup> viewerMenu();
std::string windowTitle(const std::string& fileName);

enum NavMode { kIdle = 0, kOrbit = 1, kPan = 2, kDolly = 3 };

struct NavEntry {
  int mode;
  int captured;
  gui::WindowHost* window;
  int32_t lastX, lastY;
};

// Eye, target, the view camera and the navigation stack.
struct ViewState {
  ViewState();

  Vec3 eye;
  Vec3 target;
  LUtils::PinholeCamera camera;
  float savedFieldOfView;
  NavEntry nav[100];
  int navTop;

  // Camera frame from eye and target. A zero view direction keeps the previous forward
  // axis and a vertical one the previous right axis, so the frame is never NaN.
  void frameRule();
  // Image size, field of view, pixel scales and the pinhole lens.
  void setImage(int width, int height);
  // Navigation steps from the last position (x0, y0) to (x, y).
  void orbit(int x0, int y0, int x, int y);
  void pan(int x0, int y0, int x, int y);
  void dolly(int y0, int y);
  // Fits the view to the map's samples; returns the far distance (4 d).
  float fit(LUtils::IrradianceMap* map, int clientWidth, int clientHeight);
};

// Draws each visited sample as a disc of six unlit triangles.
class SampleDrawVisitor : public LUtils::SampleVisitor {
 public:
  explicit SampleDrawVisitor(ViewOutput* out) : out_(out) {}
  int visit(const LUtils::IrradianceSample* sample) override;

 private:
  ViewOutput* out_;
};

// The load thread: configures, loads or prepares its own map and hands it over to the
// window thread by posting kMsgMapReady; the window never sees a map that is still being
// loaded.
class MapLoader {
 public:
  // fileName is loaded when premerged is null; else premerged (already filled by merge
  // mode) is only prepared. The loader owns the map until takeMap.
  MapLoader(gui::WindowHost* host, const std::string& fileName, LUtils::IrradianceMap* premerged);
  ~MapLoader();  // stop(10000)
  MapLoader(const MapLoader&) = delete;
  MapLoader& operator=(const MapLoader&) = delete;

  // The published map and the load result (0 or the map's error code); null before.
  LUtils::IrradianceMap* takeMap(int* result);
  // Asks the thread to end and waits up to timeoutMs. The thread frees a map it has not
  // handed over. True when it ended (and was joined).
  bool stop(int timeoutMs);

  struct Shared;  // the state both threads reach, under its mutex

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  bool joined_ = false;
};

class Viewer : public gui::WindowProc {
 public:
  // host: the window; out: the view it draws into. fileName: the name shown in the title.
  Viewer(gui::WindowHost* host, ViewOutput* out, const std::string& fileName);
  ~Viewer();
  Viewer(const Viewer&) = delete;
  void setHost(gui::WindowHost* host) { host_ = host; }
  Viewer& operator=(const Viewer&) = delete;

  gui::LRESULT windowProc(unsigned message, gui::WPARAM wparam, gui::LPARAM lparam) override;

  // Starts the load thread (a file name, or the samples of merge mode).
  void startLoad(LUtils::IrradianceMap* premerged);
  // Stops the load thread (waiting at most timeoutMs) and frees the map.
  void shutdown(int timeoutMs = 10000);

  void redrawView();

  ViewState& state() { return state_; }
  LUtils::IrradianceMap* map() const { return map_; }
  bool mapReady() const { return map_ != nullptr; }
  const std::string& fileName() const { return fileName_; }
  int clientWidth() const { return clientWidth_; }
  int clientHeight() const { return clientHeight_; }

 private:
  void push(int mode, int x, int y);
  void pop();
  void mouseMove(int x, int y);
  void cursorWrap(NavEntry* top, int x, int y);
  void resize();
  void command(unsigned id);
  void onMapReady();
  bool chooseFile(bool save, const char* title, std::string* name);

  gui::WindowHost* host_;
  ViewOutput* out_;
  ViewState state_;
  std::string fileName_;
  // Changes whenever the map's samples may have: the view keeps its triangles until then.
  uint64_t samplesKey_ = 1;
  int clientWidth_ = 640;
  int clientHeight_ = 400;
  LUtils::IrradianceMap* map_ = nullptr;  // owned by the window thread once handed over
  std::unique_ptr<MapLoader> loader_;
};

}  // namespace irradview
