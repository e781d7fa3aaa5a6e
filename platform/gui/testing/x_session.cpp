/*
 * Implements the window-test helpers over Xlib. Child processes are started with fork and exec,
 * and waitChild sleeps on a process descriptor, or else on a waitid helper thread, until a child
 * ends. Xvfb starts a server that writes its chosen display number into a pipe, then connects to
 * it; the destructor closes that connection before stopping the server. The window and screenshot
 * waits register for X events, sync, test a condition, then sleep on the connection's socket until
 * the server reports a change or the deadline passes. Screenshots read the root window's pixels
 * under the window's rectangle, and writePng encodes them with zlib.
 */
#include "platform/gui/testing/x_session.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace guitest {

using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds left until `end`, 0 once it has passed.
int msLeft(Clock::time_point end) {
  // Example: an end 250 ms away gives 250. A passed end gives a negative count, clamped to 0,
  // because poll would treat a negative timeout as waiting forever.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Sleeps until `fd` can be read or `end` has passed; false for the latter.
bool waitReadable(int fd, Clock::time_point end) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // After EINTR the loop retries with a fresh timeout from msLeft, so the total wait never goes
    // past end.
    const int n = poll(&p, 1, msLeft(end));
    if (n > 0) return true;
    // A timeout (0) or any error other than EINTR ends the wait as not readable.
    if (n == 0 || errno != EINTR) return false;
  }
}

// Sleeps until the child process `pid` has ended (it is left to be collected) or `end` has
// passed; false for the latter. For kernels without process descriptors (before 5.3, or a
// seccomp filter that refuses pidfd_open): a helper thread sleeps in waitid for the end and
// wakes the waiter; one still asleep at the limit stays, detached, until the process ends.
bool waitEndInThread(int pid, Clock::time_point end) {
  // The waiter and the helper thread share this through a shared_ptr, so a detached thread that
  // outlives this call still has live state to write into.
  struct Ended {
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
  };
  auto state = std::make_shared<Ended>();
  try {
    std::thread([state, pid] {
      siginfo_t info{};
      // WNOWAIT leaves the child unreaped, so the caller's waitpid can still collect it and read
      // its status. EINTR restarts the wait; any other failure falls through and wakes the waiter
      // as if the child had ended.
      while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      }
      std::lock_guard<std::mutex> lock(state->mutex);
      state->ended = true;
      state->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be started, so the caller's WNOHANG waitpid decides at once.
    return false;
  }
  std::unique_lock<std::mutex> lock(state->mutex);
  // The predicate covers spurious wakeups and a notify sent before the wait began. The result is
  // false when end passes first.
  return state->cv.wait_until(lock, end, [&] { return state->ended; });
}

}  // namespace

int waitChild(int pid, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  // A process descriptor becomes readable when the process ends.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // Both branches only sleep and neither reaps. Their results are ignored because the WNOHANG
  // waitpid below is the only test of whether the child has ended.
  if (fd >= 0) {
    waitReadable(fd, end);
    close(fd);
  } else {
    waitEndInThread(pid, end);
  }
  int status = 0;
  // A child not yet ended (0) or an error gives -1, and the child is left running and uncollected.
  if (waitpid(pid, &status, WNOHANG) != pid) return -1;
  // Example: exit(3) gives 3, and an end by SIGKILL (9) gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// O_CLOEXEC keeps the log descriptor out of other execs. dup2 does not copy that flag onto 1 and
// 2, so the child still writes its output there.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& display, const std::string& log, const std::vector<std::string>& env)
    : log_(open(log.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
  // Everything the child needs is made before the fork: the log is held open here, and read
  // back through that descriptor.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  // argv points into the caller's strings, which are still alive in the child's copy of memory at
  // execv.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const char* asan = getenv("ASAN_OPTIONS");
  // Example: ASAN_OPTIONS "halt_on_error=1" becomes "halt_on_error=1:detect_leaks=0". Unset or
  // empty gives just "detect_leaks=0".
  const std::string asanOptions = std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = fork();
  // The child's setenv calls change only its own copy of the environment. A failed exec leaves by
  // _exit(127), which waitExit then reports, and it runs no exit handlers and flushes no stdio
  // buffers inherited from the parent.
  if (pid_ == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
    for (const std::string& e : env) {
      const size_t eq = e.find('=');
      // Entries without '=' are ignored. The value is everything after the first '=', so "A=b=c"
      // sets A to "b=c".
      if (eq != std::string::npos) setenv(e.substr(0, eq).c_str(), e.c_str() + eq + 1, 1);
    }
    dup2(in, 0);
    dup2(log_, 1);
    dup2(log_, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // If fork fails, pid_ is -1, and both waitExit and the destructor skip the process.
  if (in >= 0) close(in);
}

// The blocking waitpid after SIGKILL reaps the child so no zombie is left. After a waitExit that
// collected the child, pid_ is -1 and this is skipped.
ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (log_ >= 0) close(log_);
}

int ChildProcess::waitExit(int ms) {
  if (pid_ <= 0) return -1;
  const int code = waitChild(pid_, ms);
  // Only a collected child clears pid_, so one that timed out is still killed by the destructor.
  if (code >= 0) pid_ = -1;
  return code;
}

std::string ChildProcess::output() const {
  std::string out;
  char buf[4096];
  ssize_t n;
  // pread at offset out.size() leaves the file offset alone. That offset is shared with the
  // child's stdout and stderr, and it is where the child's next write lands. EINTR retries; end of
  // file or an error stops the loop.
  while ((n = pread(log_, buf, sizeof buf, static_cast<off_t>(out.size()))) > 0 ||
         (n < 0 && errno == EINTR))
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// With -displayfd the server picks a free display number and writes it, ended by a newline, to the
// given descriptor.
Xvfb::Xvfb() {
  int fds[2];
  // Without a pipe the object has no server, no name and a null display.
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // The child keeps only the writing end. Together with the parent's close of fds[1] below, this
    // makes a server that exits without writing show up as end of file on fds[0].
    close(fds[0]);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  const auto end = Clock::now() + std::chrono::seconds(20);
  // Reads until a newline arrives or 20 s pass. A server that dies early gives n == 0, which stops
  // the loop.
  while (number.find('\n') == std::string::npos && waitReadable(fds[0], end)) {
    char buf[16];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Without a full line, name_ stays empty and display_ null, but a started server is still
  // stopped by the destructor.
  if (number.find('\n') == std::string::npos) return;
  // Example: "5\n" gives the name ":5".
  name_ = ":" + number.substr(0, number.find('\n'));
  display_ = XOpenDisplay(name_.c_str());
}

// The connection is closed first, then SIGTERM is sent; a server still running after 60 s is
// killed and reaped.
Xvfb::~Xvfb() {
  if (display_) XCloseDisplay(display_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (waitChild(pid_, 60000) < 0) {  // a server that does not stop is ended
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
}

// The search is depth first and checks w's own title before its children; the first match in child
// order ends it. A failed XQueryTree gives 0 for that branch.
Window findWindow(Display* d, Window w, const std::string& name) {
  char* n = nullptr;
  if (XFetchName(d, w, &n) && n) {
    const bool match = name == n;
    XFree(n);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = findWindow(d, children[i], name);
  if (children) XFree(children);
  return found;
}

// The message is sent straight to the window with no event mask, as a window manager sends it. A
// client that lists WM_DELETE_WINDOW in its WM_PROTOCOLS takes it as a close request. XSync makes
// sure it has reached the server.
void requestClose(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
}

namespace {

// Swallows X errors such as BadWindow, instead of handing them to Xlib's default handler, which
// ends the process.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// Waits up to ms for `holds()` over the display's windows, looking again whenever a top-level
// window comes, goes or changes a property (the title among them) and sleeping in between.
template <class F>
bool waitOverWindows(Display* d, F holds, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  const Window root = DefaultRootWindow(d);
  // A window may go between being listed and being asked about.
  XErrorHandler previous = XSetErrorHandler(ignoreXError);
  // SubstructureNotify on the root reports top-level windows being created, destroyed or mapped.
  // PropertyChangeMask on each child below covers title changes.
  XSelectInput(d, root, SubstructureNotifyMask);
  bool held = false;
  for (;;) {
    Window r, parent, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, root, &r, &parent, &children, &count)) {
      // Selected again on every pass so that windows which appeared since the last pass are
      // watched too.
      for (unsigned i = 0; i < count; ++i) XSelectInput(d, children[i], PropertyChangeMask);
      if (children) XFree(children);
    }
    XSync(d, False);  // every change from here on is reported
    if ((held = holds())) break;
    // Events already queued count as a change. Otherwise the loop sleeps on the socket until data
    // arrives or end passes.
    bool reported = XPending(d) > 0;
    while (!reported && waitReadable(ConnectionNumber(d), end)) reported = XPending(d) > 0;
    // Nothing reported before end, so the wait gives up with held false.
    if (!reported) break;
    // The events' contents do not matter, only that something changed. They are drained so the
    // next XPending sees only new ones.
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
    }
  }
  // The previous error handler is restored only after XSync, so errors from the requests sent
  // above are still swallowed.
  XSelectInput(d, root, NoEventMask);
  XSync(d, False);
  XSetErrorHandler(previous);
  return held;
}

}  // namespace

// w is set inside the predicate, so it holds the result of the last check: the match, or 0 when
// none came.
Window waitWindow(Display* d, const std::string& name, int ms) {
  Window w = 0;
  waitOverWindows(d, [&] { return (w = findWindow(d, DefaultRootWindow(d), name)) != 0; }, ms);
  return w;
}

bool waitWindowGone(Display* d, const std::string& name, int ms) {
  return waitOverWindows(d, [&] { return findWindow(d, DefaultRootWindow(d), name) == 0; }, ms);
}

// The window's origin is translated to root coordinates and the pixels are read from the root, so
// whatever covers that area on screen is captured.
Shot screenshot(Display* d, Window w) {
  Shot s;
  XWindowAttributes a;
  XGetWindowAttributes(d, w, &a);
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &s.x, &s.y, &child);
  s.width = a.width;
  s.height = a.height;
  XImage* img = XGetImage(d, DefaultRootWindow(d), s.x, s.y, static_cast<unsigned>(a.width),
                          static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  // If there is no image, the shot keeps its position and size but has no pixels.
  if (!img) return s;
  s.pixels.resize(static_cast<size_t>(s.width) * s.height);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      s.pixels[static_cast<size_t>(y) * s.width + x] = static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xffffffu;
  XDestroyImage(img);
  return s;
}

Shot waitForShot(Display* d, Window w, const std::function<bool(const Shot&)>& good, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  int eventBase = 0, errorBase = 0;
  // Without Damage there is no way to wait for drawing, so a single screenshot is returned at
  // once.
  if (!XDamageQueryExtension(d, &eventBase, &errorBase)) return screenshot(d, w);
  // Drawing into any window, the root's inferiors included, damages the root.
  const Damage damage = XDamageCreate(d, DefaultRootWindow(d), XDamageReportNonEmpty);
  Shot s;
  for (;;) {
    XDamageSubtract(d, damage, None, None);  // what is drawn from here on is reported
    XSync(d, False);
    s = screenshot(d, w);
    if (good(s)) break;
    bool damaged = false;
    for (;;) {
      // Only a Damage event ends this wait; other queued events are discarded.
      while (!damaged && XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        damaged = e.type == eventBase + XDamageNotify;
      }
      // If the data that arrived held no Damage event, the loop sleeps on the socket again. Once
      // end has passed it stops with damaged false.
      if (damaged || !waitReadable(ConnectionNumber(d), end)) break;
    }
    // Nothing was drawn before end, so the last shot is returned whether it is good or not.
    if (!damaged) break;
  }
  XDamageDestroy(d, damage);
  XSync(d, False);
  return s;
}

// True as soon as any pixel differs from the first. An empty shot, or one of a single colour,
// counts as not drawn.
bool drawn(const Shot& s) {
  for (uint32_t p : s.pixels)
    if (p != s.pixels.front()) return true;
  return false;
}

// Each row is a filter-type-0 byte followed by R, G and B bytes, and the whole is deflated at
// level 9. Example: a 2x1 shot gives the 7 raw bytes 0,R,G,B,R,G,B.
bool writePng(const Shot& s, const std::string& path) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < s.height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < s.width; ++x) {
      const uint32_t p = s.at(x, y);
      raw.push_back(static_cast<uint8_t>(p >> 16));
      raw.push_back(static_cast<uint8_t>(p >> 8));
      raw.push_back(static_cast<uint8_t>(p));
    }
  }
  uLongf size = compressBound(raw.size());
  std::vector<uint8_t> z(size);
  compress2(z.data(), &size, raw.data(), raw.size(), 9);
  z.resize(size);
  // PNG signature. Each chunk is a length, a type, the data and a CRC-32 over type and data, with
  // the numbers big-endian.
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  auto be32 = [](std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 3; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    be32(png, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    be32(png, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  std::vector<uint8_t> ihdr;
  be32(ihdr, static_cast<uint32_t>(s.width));
  be32(ihdr, static_cast<uint32_t>(s.height));
  // Bit depth 8 and colour type 2 (truecolour RGB), then compression, filter and interlace methods
  // 0.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", z);
  chunk("IEND", {});
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
  // fclose is checked as well, because writing out buffered data can fail there.
  return fclose(f) == 0 && ok;
}

// Press and release are sent back to back with no delay, with Shift wrapped around them when
// asked. XSync pushes them to the server before this returns.
void pressKey(Display* d, const char* keysym, bool shift) {
  const KeyCode shiftCode = XKeysymToKeycode(d, XStringToKeysym("Shift_L"));
  const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(keysym));
  if (shift) XTestFakeKeyEvent(d, shiftCode, True, 0);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 0);
  if (shift) XTestFakeKeyEvent(d, shiftCode, False, 0);
  XSync(d, False);
}

void clickAt(Display* d, int x, int y) {
  // Screen -1 means the screen the pointer is on now; button 1 is the left button.
  XTestFakeMotionEvent(d, -1, x, y, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XSync(d, False);
}

}  // namespace guitest
