/*
 * Opens the viewer window, either for a named map or for merged samples, or first lets the user
 * pick a file. showWindow builds the GL view, the Viewer and the window inside one scope. The
 * window needs the viewer as its procedure, so the viewer is linked to the window only afterwards.
 * Loading starts after create, and the load thread is stopped and the GL context released before
 * the scope ends.
 */
#include "irradmap/irradview/window_main.h"

#include <cstdio>

#include "irradmap/irradview/gl_view.h"
#include "irradmap/irradview/viewer.h"
#include "platform/gui/fltk_host.h"

namespace irradview {

namespace {

bool displayOrMessage() {
  if (gui::openDisplay()) return true;
  std::fprintf(stderr, "irradview: no display is available, the viewer window cannot be opened\n");
  return false;
}

// A null map is ignored; otherwise its samples are freed before the map itself is deleted.
void freeMap(LUtils::IrradianceMap* map) {
  if (!map) return;
  map->freeMem();
  LUtils::deleteDefaultIrradianceMap(map);
}

}  // namespace

int showWindow(const std::string& fileName, LUtils::IrradianceMap* merged) {
  if (!displayOrMessage()) {
    // showWindow takes over merged, so it must free it even when no window opens.
    freeMap(merged);
    return 0;
  }
  int rc = 0;
  {
    GLView view;
    view.setBatching(true);
    Viewer viewer(nullptr, &view, fileName);
    gui::FltkWindow window(&viewer, windowTitle(fileName), viewer.clientWidth(),
                           viewer.clientHeight(), viewerMenu());
    viewer.setHost(&window);
    window.create();
    viewer.startLoad(merged);
    rc = window.run();
    // Waits up to ten seconds for the load thread and frees the map while the view and window
    // still exist.
    viewer.shutdown(10000);
    view.context().release();
  }
  return rc;
}

int chooseAndShow() {
  if (!displayOrMessage()) return 0;
  std::string name;
  if (!gui::chooseFileToOpen("Choose irradiance map file", "Irradiance map (*.lmmap)", "*.lmmap",
                             std::string(), &name))
    return 0;
  // Names longer than kMaxFileName get exit code 1 before any window opens.
  if (name.size() > kMaxFileName) {
    std::fprintf(stderr, "irradview: %s\n", kNameTooLong);
    return 1;
  }
  return showWindow(name, nullptr);
}

}  // namespace irradview
