// For the window tests: put before libX11 with LD_PRELOAD, it lets a process connect to its
// display once. A second XOpenDisplay is refused, as a server at its limit of clients refuses
// the one client too many; the first goes to libX11's own.
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>

extern "C" Display* XOpenDisplay(const char* name) {
  static std::atomic<int> calls{0};
  if (calls++ > 0) return nullptr;
  using Open = Display* (*)(const char*);
  const Open open = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "XOpenDisplay"));
  return open ? open(name) : nullptr;
}
