/*
 * Opens the X display once and gives that connection to FLTK, offers file choosers, and builds one
 * window (a menu bar over a GlArea) whose FLTK events reach a WindowProc as Windows-style
 * messages. The constructor builds the widgets, create() shows them and sends WM_CREATE and then
 * WM_WINDOWPOSCHANGED, and run() alternates between draining posted messages and Fl::wait. GlArea
 * and the callbacks share the Impl, and its created flag holds back every message until create()
 * runs. postMessage may be called from other threads: it queues under a mutex and wakes the loop
 * with Fl::awake, which relies on the Fl::lock taken in openWidgetDisplay.
 */
#include "platform/gui/fltk_host.h"

#include "platform/gui/fltk_toolkit.h"

#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Gl_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/x.H>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gui {

namespace {

const int kMenuHeight = 25;
// Used both by openDisplay's can_do check and by GlArea's mode, so a display only counts as usable
// if the visual the area asks for exists.
const int kGlMode = FL_RGB8 | FL_DOUBLE | FL_DEPTH;

// Runs a chooser until it is closed; false when cancelled.
bool runChooser(const char* title, const char* filterName, const char* pattern, int type,
                const std::string& proposed, std::string* name) {
  // A tab separates FLTK filters: filterName "Mesh" and pattern "*.lmmesh" give "Mesh
  // (*.lmmesh)\tAll files (*)".
  const std::string filter = std::string(filterName) + " (" + pattern + ")\tAll files (*)";
  // The chooser starts in the proposed name's folder, with the name proposed.
  const size_t slash = proposed.find_last_of('/');
  // "a.lmmesh" gives ".", "/a.lmmesh" gives "/", "/home/x/a.lmmesh" gives "/home/x".
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : proposed.substr(0, slash);
  Fl_File_Chooser chooser(folder.c_str(), filter.c_str(), type, title);
  chooser.preview(0);
  chooser.directory(folder.c_str());
  // False for "" and for a path ending in '/', so only an actual file name is preset.
  const bool hasName = slash == std::string::npos ? !proposed.empty() : slash + 1 < proposed.size();
  if (hasName) chooser.value(proposed.c_str());
  chooser.show();
  while (chooser.shown()) Fl::wait();
  // On cancel, or when nothing was picked, *name is left unchanged.
  const bool chosen = chooser.count() >= 1 && chooser.value() && *chooser.value();
  if (chosen) *name = chooser.value();
  return chosen;
}

}  // namespace

namespace {

// What FLTK sets up when it opens the display itself, for the connection handed to it: an X
// error is a warning (Xlib's own handler would end the process), a lost connection is fatal.
int warnOfXError(Display* display, XErrorEvent* e) {
  char request[128], number[32], text[128];
  // This forms the error database key, such as "XRequest.12"; when the key is missing, the number
  // string itself is the default text.
  std::snprintf(number, sizeof number, "XRequest.%d", e->request_code);
  XGetErrorDatabaseText(display, "", number, number, request, sizeof request);
  XGetErrorText(display, e->error_code, text, sizeof text);
  Fl::warning("%s: %s 0x%lx", request, text, e->resourceid);
  return 0;
}

int endOnLostDisplay(Display*) {
  Fl::fatal("X I/O error");
  return 0;
}

}  // namespace

bool openWidgetDisplay() {
  // The first answer is cached, so a failed attempt is never retried.
  static int opened = -1;  // -1 not tried yet, else the answer
  if (opened >= 0) return opened == 1;
  // Set before any early return, so each failure path is cached as 0.
  opened = 0;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  // The display is opened once and that connection handed to FLTK (whose own opening ends the
  // process when it cannot connect): a server that takes this one client more and no other, as
  // one at its limit of clients does, still shows the window.
  Display* connection = XOpenDisplay(nullptr);
  if (!connection) return false;
  // The locale and input-method modifiers are set before FLTK gets the connection, so they are in
  // place when it opens its input handling on it.
  std::setlocale(LC_CTYPE, "");
  XSetLocaleModifiers("@im=");
  XSetIOErrorHandler(endOnLostDisplay);
  XSetErrorHandler(warnOfXError);
  fl_open_display(connection);
  Fl::lock();  // lets other threads wake the loop with Fl::awake
  opened = 1;
  return true;
}

bool openDisplay() {
  static int usable = -1;
  // Evaluated once: it needs both the display and a GL visual matching kGlMode.
  if (usable < 0) usable = openWidgetDisplay() && Fl_Gl_Window::can_do(kGlMode) ? 1 : 0;
  return usable == 1;
}

bool chooseFileToOpen(const char* title, const char* filterName, const char* pattern,
                      const std::string& proposed, std::string* name) {
  return runChooser(title, filterName, pattern, Fl_File_Chooser::SINGLE, proposed, name);
}

bool chooseFileToSave(const char* title, const char* filterName, const char* pattern,
                      const char* defaultExtension, const std::string& proposed,
                      std::string* name) {
  // A name box rather than FLTK's chooser, which rewrites a new name while it is typed.
  // It proposes the current name; any name is accepted, existing or not. A name without a
  // folder goes beside the proposed one.
  const std::string label = std::string("File name (") + filterName + "):";
  (void)pattern;
  // The title applies to the next FLTK message dialog, here the fl_input box.
  fl_message_title(title);
  // Returns null on cancel; the returned text belongs to FLTK and is copied into *name at once.
  const char* typed = fl_input("%s", proposed.c_str(), label.c_str());
  if (!typed || !*typed) return false;
  *name = typed;
  const size_t proposedSlash = proposed.find_last_of('/');
  // With proposed "/data/a.lmmesh" and typed "b", the name becomes "/data/b".
  if (name->find('/') == std::string::npos && proposedSlash != std::string::npos)
    *name = proposed.substr(0, proposedSlash + 1) + *name;
  const size_t slash = name->find_last_of('/');
  const std::string base = slash == std::string::npos ? *name : name->substr(slash + 1);
  // A name ending in '/' has an empty base and is refused; *name then already holds the typed
  // path.
  if (base.empty()) return false;
  // With extension "lmmesh", "/data/b" becomes "/data/b.lmmesh"; any dot in the base, as in
  // "b.old", suppresses this.
  if (defaultExtension && *defaultExtension && base.find('.') == std::string::npos)
    *name += std::string(".") + defaultExtension;
  return true;
}

// ---- the window ----

class GlArea;
// One per menu item; the menu keeps a pointer to it as callback data and gets from it the
// procedure and the WM_COMMAND id.
struct MenuBinding {
  FltkWindow::Impl* impl;
  unsigned id;
};

struct FltkWindow::Impl {
  // A deque, because push_back leaves earlier elements in place and the menu holds pointers to
  // them; a vector could move them.
  std::deque<MenuBinding> bindings;
  FltkWindow* owner = nullptr;
  WindowProc* proc = nullptr;
  Fl_Window* window = nullptr;
  Fl_Menu_Bar* menuBar = nullptr;
  GlArea* gl = nullptr;
  std::string title;
  // The size last reported through WM_WINDOWPOSCHANGED, used to drop resizes that change nothing.
  int lastW = -1, lastH = -1;
  // Until create() sets this, paint, resize and input events are not passed to the procedure.
  bool created = false;
};

class GlArea : public Fl_Gl_Window, public GLSurface {
 public:
  GlArea(FltkWindow::Impl* impl, int x, int y, int w, int h)
      : Fl_Gl_Window(x, y, w, h), impl_(impl) {
    mode(kGlMode);
  }

  bool makeCurrent() override {
    // Inside draw() FLTK has already made the context current, so the call is skipped there.
    if (!inDraw_) make_current();
    return true;
  }
  void doneCurrent() override {
    // Releases whatever context is current on this display.
    if (fl_display) glXMakeCurrent(fl_display, None, nullptr);
  }
  void swapBuffers() override {
    if (!inDraw_) swap_buffers();  // after draw() FLTK swaps itself
  }
  void surfaceSize(int* width, int* height) override {
    *width = shown() ? w() : 0;
    *height = shown() ? h() : 0;
  }

  void draw() override {
    if (!impl_->created) return;
    inDraw_ = true;
    // inDraw_ turns the procedure's makeCurrent and swapBuffers calls into no-ops while FLTK
    // drives the paint.
    impl_->proc->windowProc(WM_PAINT, 0, 0);
    inDraw_ = false;
  }

  void resize(int x, int y, int w, int h) override {
    // FLTK's resize always runs; the message only goes out when the size differs from lastW/lastH.
    Fl_Gl_Window::resize(x, y, w, h);
    if (!impl_->created || (w == impl_->lastW && h == impl_->lastH)) return;
    impl_->lastW = w;
    impl_->lastH = h;
    // All fields stay zero; the struct carries no size.
    WINDOWPOS pos{0};
    impl_->proc->windowProc(WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  }

  int handle(int event) override {
    if (!impl_->created) return Fl_Gl_Window::handle(event);
    // Coordinates relative to the GL area, packed by makePointParam.
    const LPARAM at = makePointParam(Fl::event_x(), Fl::event_y());
    switch (event) {
      case FL_PUSH:
      case FL_RELEASE: {
        const bool down = event == FL_PUSH;
        unsigned m;
        switch (Fl::event_button()) {
          case FL_LEFT_MOUSE: m = down ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
          case FL_MIDDLE_MOUSE: m = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
          case FL_RIGHT_MOUSE: m = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
          // Other buttons are taken with no message sent.
          default: return 1;
        }
        impl_->proc->windowProc(m, 0, at);
        return 1;
      }
      case FL_DRAG:
      case FL_MOVE:
        impl_->proc->windowProc(WM_MOUSEMOVE, 0, at);
        return 1;
      case FL_ENTER:
      case FL_LEAVE:
      case FL_FOCUS:
      case FL_UNFOCUS:
        // Returning 1 for FL_ENTER and FL_FOCUS makes FLTK send this widget move events and
        // keyboard focus.
        return 1;
      default:
        return Fl_Gl_Window::handle(event);
    }
  }

 private:
  FltkWindow::Impl* impl_;
  bool inDraw_ = false;
};

namespace {

void menuCallback(Fl_Widget*, void* data) {
  auto* binding = static_cast<MenuBinding*>(data);
  binding->impl->proc->windowProc(WM_COMMAND, binding->id, 0);
}

// This replaces FLTK's default close callback, which hides the window; here the procedure decides,
// for example by calling postQuitMessage.
void closeCallback(Fl_Widget*, void* data) {
  auto* impl = static_cast<FltkWindow::Impl*>(data);
  impl->proc->windowProc(WM_DESTROY, 0, 0);
}

}  // namespace

FltkWindow::FltkWindow(WindowProc* proc, const std::string& title, int clientWidth,
                       int clientHeight, const std::vector<MenuPopup>& menu)
    : impl_(new Impl) {
  impl_->owner = this;
  impl_->proc = proc;
  impl_->title = title;
  // The Fl_Window starts a group: widgets created until end() become its children.
  impl_->window = new Fl_Window(clientWidth, clientHeight + kMenuHeight);
  // label() keeps the pointer rather than a copy, so the text lives in impl_->title.
  impl_->window->label(impl_->title.c_str());
  impl_->window->callback(closeCallback, impl_.get());
  impl_->menuBar = new Fl_Menu_Bar(0, 0, clientWidth, kMenuHeight);
  for (const MenuPopup& popup : menu) {
    for (const MenuItem& item : popup.items) {
      impl_->bindings.push_back(MenuBinding{impl_.get(), item.id});
      // '/' separates the levels of an FLTK menu path.
      const std::string path = popup.label + "/" + item.label;
      // The callback data is the binding just pushed, whose address stays fixed in the deque.
      impl_->menuBar->add(path.c_str(), 0, menuCallback, &impl_->bindings.back(), 0);
    }
  }
  impl_->gl = new GlArea(impl_.get(), 0, kMenuHeight, clientWidth, clientHeight);
  // Only the GL area grows with the window; the menu bar keeps its height.
  impl_->window->resizable(impl_->gl);
  impl_->window->end();
}

FltkWindow::~FltkWindow() {
  if (impl_->window) {
    impl_->window->hide();
    // Deleting the window also deletes its child widgets, the menu bar and the GL area.
    delete impl_->window;
  }
}

bool FltkWindow::create() {
  impl_->window->show();
  impl_->gl->show();
  // The windows are mapped before WM_CREATE, so the procedure can make the GL context current.
  Fl::flush();
  // Set before WM_CREATE so events that arrive during it already reach the procedure.
  impl_->created = true;
  impl_->proc->windowProc(WM_CREATE, 0, 0);
  impl_->lastW = impl_->gl->w();
  impl_->lastH = impl_->gl->h();
  WINDOWPOS pos{0};
  impl_->proc->windowProc(WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  impl_->gl->redraw();
  return true;
}

void FltkWindow::dispatchPosted() {
  for (;;) {
    Posted p;
    {
      std::lock_guard<std::mutex> lock(postedMutex_);
      if (posted_.empty()) return;
      // Each message is copied and popped under the lock, then dispatched without it, so the
      // procedure can call postMessage without deadlocking.
      p = posted_.front();
      posted_.pop_front();
    }
    impl_->proc->windowProc(p.message, p.wparam, p.lparam);
  }
}

int FltkWindow::run() {
  while (!quit_) {
    dispatchPosted();
    if (quit_) break;
    // Closing the window ends the loop too; quitCode_ then stays 0 unless postQuitMessage set it.
    if (!impl_->window->shown()) break;
    // Waits at most 0.25 s; Fl::awake from postMessage wakes it sooner.
    Fl::wait(0.25);
  }
  impl_->window->hide();
  Fl::flush();
  return quitCode_;
}

void FltkWindow::setTitle(const char* title) {
  impl_->title = title;
  impl_->window->label(impl_->title.c_str());
}

void FltkWindow::invalidate() { impl_->gl->redraw(); }

void FltkWindow::postQuitMessage(int code) {
  // Only sets flags; run() sees them on its next check.
  quit_ = true;
  quitCode_ = code;
}

void FltkWindow::postMessage(unsigned message, WPARAM wparam, LPARAM lparam) {
  {
    std::lock_guard<std::mutex> lock(postedMutex_);
    posted_.push_back(Posted{message, wparam, lparam});
  }
  // Wakes an Fl::wait that may be blocked on the loop's thread.
  Fl::awake();
}

void FltkWindow::setFocus() { impl_->gl->take_focus(); }

// Reflects the state of the last event FLTK processed.
bool FltkWindow::shiftDown() { return (Fl::event_state() & FL_SHIFT) != 0; }

void FltkWindow::clientSize(int* width, int* height) { impl_->gl->surfaceSize(width, height); }

void FltkWindow::clientOrigin(int* x, int* y) {
  *x = impl_->gl->x_root();
  *y = impl_->gl->y_root();
}

void FltkWindow::screenSize(int* width, int* height) {
  *width = Fl::w();
  *height = Fl::h();
}

void FltkWindow::setCursorPos(int x, int y) {
  // Moves relative to the root window, so x and y are screen coordinates.
  XWarpPointer(fl_display, None, RootWindow(fl_display, fl_screen), 0, 0, 0, 0, x, y);
  // Sends the request now instead of waiting for the next flush.
  XFlush(fl_display);
}

bool FltkWindow::openFileDialog(const char* title, const char* filterName, const char* pattern,
                                const std::string& proposed, std::string* name) {
  return chooseFileToOpen(title, filterName, pattern, proposed, name);
}

bool FltkWindow::saveFileDialog(const char* title, const char* filterName, const char* pattern,
                                const char* defaultExtension, const std::string& proposed,
                                std::string* name) {
  return chooseFileToSave(title, filterName, pattern, defaultExtension, proposed, name);
}

void FltkWindow::messageBox(const char* text, const char* caption) {
  fl_message_title(caption);
  // Passing the text through "%s" keeps any '%' in it from being read as a format.
  fl_message("%s", text);
}

GLSurface* FltkWindow::glSurface() { return impl_->gl; }

}  // namespace gui
