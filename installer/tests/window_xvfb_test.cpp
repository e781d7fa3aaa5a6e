// setupkit's window end to end on a private Xvfb server that each test starts: the packed
// sample product installed with synthetic keys and clicks, compared with the console's
// installation; the cancel question; closing the window. Slow: labelled "slow" in CTest.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>

#include <X11/Xatom.h>

#include "base/tests/watchdog.h"
#include "installer/archive.h"
#include "installer/tests/test_util.h"
#include "platform/gui/testing/x_session.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

const char kTitle[] = "Lumo Sample - ver. 1.0.0";

// Whether the window shows its Next button enabled: its label black on the button's face, not
// the grey of a disabled one (a window not drawn yet is black all over). The buttons are drawn
// once setupkit has shown the page and waits for input; on the copy page Next is enabled once
// the copy has ended.
bool nextEnabled(const guitest::Shot& s) {
  if (s.width < 200 || s.height < 40) return false;
  int black = 0, area = 0;
  for (int y = s.height - 31; y < s.height - 14; y++)
    for (int x = s.width - 180; x < s.width - 115; x++, area++) black += (s.at(x, y) & 0xc0c0c0u) == 0;
  return black > 10 && black < area / 2;
}

// A sandbox machine with the packed sample product beside it.
class Machine {
 public:
  explicit Machine(const std::string& root) : root_(root) {
    for (const char* d : {"", "/c", "/c/Program Files", "/c/Temp"}) mkdir((root + d).c_str(), 0700);
    const std::string reg = "LUMO_WIN32_ROOT=" + shellQuote(root) + " " + binDir() +
                            "/lumo-reg set 'HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion' ProgramFilesDir sz "
                            "'C:\\Program Files'";
    ok_ = systemWithin(reg) == 0;
  }
  bool ok() const { return ok_; }
  // Every file and folder with its mode and contents, but the stand-in's journal and events.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    snapshotTree(root_, "", &out);
    for (auto it = out.begin(); it != out.end();)
      it = it->first.compare(0, 7, "/events") == 0 || it->first == "/journal.log" ? out.erase(it) : std::next(it);
    return out;
  }
  std::string installed(const std::string& rel) const {
    return readFile(root_ + "/c/Program Files/Lumo Sample/" + rel);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  bool ok_ = false;
};

// setupkit as a child process on the test's display, on the sandbox machine.
class SetupProcess : public guitest::ChildProcess {
 public:
  SetupProcess(const std::string& program, const std::string& display, const std::string& root, const std::string& log,
               const std::string& argument = "")
      : ChildProcess(program, argument.empty() ? std::vector<std::string>{} : std::vector<std::string>{argument},
                     display, log, {"LUMO_WIN32_ROOT=" + root}) {}
};

class SetupWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(requireBinDir());
    const std::string src = dir.file("src");
    ASSERT_EQ(system(("sh " + sourceDir() + "/scripts/sample-product.sh " + src).c_str()), 0);
    ASSERT_EQ(systemWithin(binDir() + "/setupkit-pack " + src + "/install.xml " + src + " " + program), 0);
    ASSERT_NE(x.display(), nullptr) << "Xvfb did not start";
  }
  // The window's client position of (cx, cy) on the screen, clicked.
  void click(Window w, int cx, int cy) {
    const guitest::Shot s = guitest::screenshot(x.display(), w);
    guitest::clickAt(x.display(), s.x + cx, s.y + cy);
  }
  void key(const char* keysym) { guitest::pressKey(x.display(), keysym); }
  // The window once setupkit has drawn its page and waits for input.
  guitest::Shot ready(Window w) { return guitest::waitForShot(x.display(), w, nextEnabled, 20000); }
  TempDir dir;
  std::string program = dir.file("setup");
  guitest::Xvfb x;
};

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Waits up to ms for a file to exist: watches the deepest of its folders that exists, and
// looks again whenever something is made or moved in there.
bool waitForFile(const std::string& path, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  const int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0) return exists(path);
  std::string watched;
  int watch = -1;
  bool found = false;
  for (;;) {
    std::string dir = path;
    while (!exists(dir) && dir.find('/') != std::string::npos) dir.erase(dir.rfind('/'));
    if ((found = dir == path)) break;
    if (dir != watched) {  // look again once the watch is on: the file may have come meanwhile
      if (watch >= 0) inotify_rm_watch(fd, watch);
      watch = inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO);
      watched = dir;
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char events[4096];
    if (read(fd, events, sizeof events) < 0) break;
  }
  close(fd);
  return found;
}

TEST_F(SetupWindow, InstallsWithKeysAndClicksAsTheConsoleDoes) {
  Machine window(dir.file("window")), console(dir.file("console"));
  ASSERT_TRUE(window.ok() && console.ok());
  SetupProcess setup(program, x.name(), window.root(), dir.file("window.log"));
  Display* d = x.display();
  const Window w = guitest::waitWindow(d, kTitle, 20000);
  ASSERT_NE(w, 0u) << setup.output();
  guitest::Shot first = ready(w);
  EXPECT_TRUE(nextEnabled(first));
  EXPECT_EQ(first.width, 500);
  EXPECT_EQ(first.height, 380);
  // The pointer rests over the window, which then receives the keys.
  click(w, 250, 200);
  key("Return");  // Welcome: Next
  key("Return");  // License: I agree
  // Options: the folder is kept; a click on the Documentation box (at 10, 141) turns it off.
  click(w, 20, 149);
  key("Return");  // RunningApps is passed over; the copy page installs the files
  const std::string log = window.root() + "/c/Program Files/Lumo Sample/install.log";
  ASSERT_TRUE(waitForFile(log, 30000)) << setup.output();
  // The copy page with its list, bar and status once the copy has ended: the README's picture.
  auto barPixels = [](const guitest::Shot& s) {
    int bar = 0;
    for (int px = 15; px < 485; px++) bar += s.at(px, 50) == 0x3366ccu;
    return bar;
  };
  const guitest::Shot shot =
      guitest::waitForShot(d, w, [&](const guitest::Shot& s) { return barPixels(s) > 400 && nextEnabled(s); }, 30000);
  EXPECT_TRUE(nextEnabled(shot)) << "the copy has not ended";
  if (!env("LUMO_SCREENSHOT").empty()) {
    EXPECT_TRUE(guitest::writePng(shot, env("LUMO_SCREENSHOT")));
  }
  const std::string png = dir.file("window.png");
  ASSERT_TRUE(guitest::writePng(shot, png));
  EXPECT_EQ(readFile(png).compare(1, 3, "PNG"), 0);
  // Not blank: the face, the text of the list's lines, the filled bar.
  std::set<uint32_t> colours(shot.pixels.begin(), shot.pixels.end());
  EXPECT_GT(colours.size(), 8u);
  int dark = 0;
  for (int py = 70; py < 310; py++)
    for (int px = 12; px < 488; px++) dark += (shot.at(px, py) & 0xff) < 0x80 && ((shot.at(px, py) >> 8) & 0xff) < 0x80;
  EXPECT_GT(dark, 200);
  EXPECT_GT(barPixels(shot), 400);  // 100 %
  key("Return");  // Next to the Finish page
  key("Return");  // Finish
  EXPECT_EQ(setup.waitExit(20000), 0) << setup.output();
  EXPECT_EQ(setup.output(), "");

  // The console, with the same answers, makes the same machine.
  writeFile(dir.file("answers"), "\n0\n");
  const int rc = systemWithin("LUMO_WIN32_ROOT=" + shellQuote(console.root()) + " " + program + " -gui=0 < " +
                              dir.file("answers") + " > " + dir.file("console.log") + " 2>&1");
  ASSERT_EQ(WEXITSTATUS(rc), 0) << readFile(dir.file("console.log"));
  const auto a = window.snapshot(), b = console.snapshot();
  EXPECT_EQ(snapshotDifferences(a, b), "");
  EXPECT_GT(a.size(), 10u);
  // The registry (files under the sandbox, names in hexadecimal) holds the product's
  // registration in both.
  std::string key;
  for (unsigned char c : std::string("Uninstall\\Lumo Sample")) {
    char hex[3];
    snprintf(hex, sizeof hex, "%02x", c);
    key += hex;
  }
  bool registered = false;
  for (const auto& e : a)
    registered |= e.first.compare(0, 10, "/registry/") == 0 && e.second.find(key) != std::string::npos;
  EXPECT_TRUE(registered);
  EXPECT_FALSE(exists(window.root() + "/c/Program Files/Lumo Sample/docs"));
  EXPECT_EQ(window.installed("bin/lumosample.exe"), readFile(dir.file("src/bin/lumosample.exe")));
}

TEST_F(SetupWindow, CancelRefusedThenConfirmed) {
  Machine m(dir.file("m"));
  ASSERT_TRUE(m.ok());
  SetupProcess setup(program, x.name(), m.root(), dir.file("setup.log"));
  Display* d = x.display();
  const Window w = guitest::waitWindow(d, kTitle, 20000);
  ASSERT_NE(w, 0u) << setup.output();
  ASSERT_TRUE(nextEnabled(ready(w)));
  click(w, 415 + 37, 345 + 12);  // Cancel
  Window box = guitest::waitWindow(d, "Cancel confirmation", 10000);
  ASSERT_NE(box, 0u);
  ASSERT_TRUE(guitest::drawn(guitest::waitForShot(d, box, guitest::drawn, 10000)));
  key("Return");  // No is the default
  ASSERT_TRUE(guitest::waitWindowGone(d, "Cancel confirmation", 10000));
  EXPECT_EQ(setup.waitExit(0), -1);  // and the run goes on: the box comes again
  click(w, 415 + 37, 345 + 12);
  box = guitest::waitWindow(d, "Cancel confirmation", 10000);
  ASSERT_NE(box, 0u);
  // Yes is the first of the two buttons at the bottom right.
  const guitest::Shot b = guitest::waitForShot(d, box, guitest::drawn, 10000);
  ASSERT_TRUE(guitest::drawn(b));
  guitest::clickAt(d, b.x + b.width - 2 * 85 - 5 + 37, b.y + b.height - 35 + 12);
  EXPECT_EQ(setup.waitExit(20000), 1) << setup.output();
  EXPECT_EQ(setup.output(), "setupkit: the installation was cancelled\n");
  EXPECT_FALSE(exists(m.root() + "/c/Program Files/Lumo Sample"));
}

TEST_F(SetupWindow, ClosingTheWindowEndsTheRun) {
  Machine m(dir.file("m"));
  ASSERT_TRUE(m.ok());
  SetupProcess setup(program, x.name(), m.root(), dir.file("setup.log"));
  Display* d = x.display();
  const Window w = guitest::waitWindow(d, kTitle, 20000);
  ASSERT_NE(w, 0u) << setup.output();
  ASSERT_TRUE(nextEnabled(ready(w)));
  guitest::requestClose(d, w);
  EXPECT_EQ(setup.waitExit(10000), 1) << setup.output();
  EXPECT_EQ(setup.output(), "setupkit: the window was closed before the installation finished\n");
}

// Every kind of page control drawn: the picture in its colours and orientation, the rich
// text's plain text, the bar; the window's icon from the archive.
TEST_F(SetupWindow, PicturesRichTextAndIcon) {
  Machine m(dir.file("m"));
  ASSERT_TRUE(m.ok());
  // 16 x 8 pixels, top row first, blue-green-red-alpha: the top half red, the bottom half blue.
  auto picture = [](uint32_t w, uint32_t h) {
    std::string s(8, '\0');
    archive::put32(reinterpret_cast<uint8_t*>(&s[0]), w);
    archive::put32(reinterpret_cast<uint8_t*>(&s[4]), h);
    for (uint32_t y = 0; y < h; y++)
      for (uint32_t x = 0; x < w; x++) s += y < h / 2 ? std::string("\0\0\xff\xff", 4) : std::string("\xff\0\0\xff", 4);
    return s;
  };
  const std::string script =
      "<TessaryGroupInstallation><Desc><ProductDesc><Fullname>Kinds</Fullname><MajorVersion>1</MajorVersion>"
      "<MinorVersion>0</MinorVersion><MinestVersion>0</MinestVersion></ProductDesc></Desc><DefValues>"
      "<Value Name=\"KIND\" DataType=\"value\">1</Value></DefValues><Dialogs><Welcome>"
      "<Image x=\"20\" y=\"20\">Pic</Image>"
      "<RichEditText x=\"100\" y=\"20\" w=\"380\" h=\"100\">Terms</RichEditText>"
      "<HLine x=\"10\" y=\"130\" w=\"480\" h=\"2\"></HLine>"
      "<Progress x=\"10\" y=\"140\" w=\"480\" h=\"20\"></Progress>"
      "<Field Type=\"RadioButtons\" Label=\"Kind\" Content=\"Full;Compact\" y=\"200\">KIND</Field>"
      "</Welcome><Last></Last></Dialogs></TessaryGroupInstallation>";
  const std::string rtf =
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\\f0 TERMS OF USE\\par "
      "MMMMMMMMMMMMMMMMMMMMMMMM\\par WWWWWWWWWWWWWWWWWWWWW}";
  writeFile(dir.file("kinds.bin"),
            buildArchive({input("install.xml", script), input("Pic", picture(16, 8), archive::kFlagImage),
                          input("Terms", rtf), input("AppIcon", picture(4, 4), archive::kFlagImage)}));
  SetupProcess setup(binDir() + "/setupkit", x.name(), m.root(), dir.file("setup.log"),
                     "-bin=" + dir.file("kinds.bin"));
  Display* d = x.display();
  const Window w = guitest::waitWindow(d, "Kinds - ver. 1.0.0", 20000);
  ASSERT_NE(w, 0u) << setup.output();
  const guitest::Shot s = ready(w);
  ASSERT_TRUE(nextEnabled(s));
  ASSERT_EQ(s.width, 500);
  EXPECT_EQ(s.at(22, 21), 0xff0000u);
  EXPECT_EQ(s.at(35, 23), 0xff0000u);
  EXPECT_EQ(s.at(22, 26), 0x0000ffu);
  EXPECT_EQ(s.at(35, 27), 0x0000ffu);
  EXPECT_NE(s.at(37, 21), 0xff0000u);  // the picture's own width
  int text = 0;
  for (int py = 22; py < 118; py++)
    for (int px = 102; px < 470; px++) text += (s.at(px, py) & 0xff) < 0x60;
  EXPECT_GT(text, 300);
  // The icon: 4 x 4 pixels as 0xAARRGGBB, top row first.
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 64, False, XA_CARDINAL, &type, &format,
                               &count, &after, &data),
            Success);
  ASSERT_NE(data, nullptr) << "no icon";
  const long* icon = reinterpret_cast<const long*>(data);
  ASSERT_GE(count, 18u);
  EXPECT_EQ(icon[0], 4);
  EXPECT_EQ(icon[1], 4);
  EXPECT_EQ(static_cast<unsigned long>(icon[2]) & 0xffffffu, 0xff0000u);
  EXPECT_EQ(static_cast<unsigned long>(icon[2 + 15]) & 0xffffffu, 0x0000ffu);
  XFree(data);
  key("Return");  // Last
  key("Return");  // Finish
  EXPECT_EQ(setup.waitExit(20000), 0) << setup.output();
}

}  // namespace
