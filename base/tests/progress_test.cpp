/*
 * Tests WinProgressLog's console, debugger, log-file and window output byte for byte,
 * ProgressLog's shared printers, and the pure geometry helpers of the progress window. Console
 * output is caught with googletest's CaptureStdout and debugger output through lumoSetDebugSink.
 * The log file is read with TempRoot at lumoWin32Path("c:/lgllog.txt"). The window is a
 * FakeProgressWindow, made by the factory given to setProgressWindowFactory, which counts the
 * calls. The tests that set the debug sink, the beforeOpen hook or the window factory clear them
 * again before they end.
 */
#include "base/progress.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "base/tests/call_hooks.h"
#include "platform/win32/tests/temp_root.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The tail endProgress writes after the title, as the expected outputs below show: "... done",
// sixty spaces and a newline.
const std::string kDone = "... done" + std::string(60, ' ') + "\n";

TEST(WinProgressLog, ConsoleProgressLinesByteForByte) {
  WinProgressLog log(WinProgressLog::kToConsole);
  CaptureStdout();
  log.setTitle("Loading");
  log.setTotal(1000);
  log.beginProgress();
  // The step is current * 300 / total: 3 * 300 / 1000 = 0, so only the title reaches the console.
  for (int i = 1; i <= 3; ++i) log.setProgress(i);  // step stays 0: nothing
  std::string quiet = GetCapturedStdout();
  EXPECT_EQ(quiet, "Loading");
  CaptureStdout();
  // 4 * 300 / 1000 = 1, printed as "00.4 %"; 5 gives step 1 again and prints nothing; 500 gives
  // 150 ("50.0 %") and 1000 gives 300 ("100.0 %"). Only a change of step prints.
  log.setProgress(4);     // step 1
  log.setProgress(5);     // still step 1
  log.setProgress(500);
  log.setProgress(1000);
  EXPECT_EQ(log.endProgress(), 0);
  EXPECT_EQ(GetCapturedStdout(),
            "\rLoading... 00.4 %\rLoading... 50.0 %\rLoading... 100.0 %\rLoading" + kDone);
  // endProgress puts the progress back to 0 but keeps the total.
  EXPECT_EQ(log.getProgress(), 0);
  EXPECT_EQ(log.getTotal(), 1000);
}

TEST(WinProgressLog, ZeroProgressAndZeroTotalPrintNothing) {
  WinProgressLog log(WinProgressLog::kToConsole);
  log.setTotal(10);
  log.setProgress(5);
  CaptureStdout();
  log.setProgress(0);  // the step changes, but 0 is never shown
  // With a total of 0 every step is 0 (progressConsoleStep(5, 0) below), so progress 7 is stored
  // but never shown.
  log.setTotal(0);
  log.setProgress(7);
  EXPECT_EQ(GetCapturedStdout(), "");
  EXPECT_EQ(log.getProgress(), 7);
}

// The step current * 300 / total is computed in 64 bits.
TEST(WinProgressLog, LargeTotalsDoNotOverflow) {
  // 8000000 * 300 = 2400000000 is past INT_MAX; in 64 bits, dividing by 2000000000 gives 1.
  EXPECT_EQ(progressConsoleStep(8000000, 2000000000), 1);
  EXPECT_EQ(progressConsoleStep(INT_MAX, INT_MAX), 300);
  EXPECT_EQ(progressConsoleStep(5, 0), 0);
  WinProgressLog log(WinProgressLog::kToConsole);
  log.setTotal(2000000000);
  CaptureStdout();
  log.setProgress(8000000);
  log.setProgress(2000000000);
  EXPECT_EQ(GetCapturedStdout(), "\r... 00.4 %\r... 100.0 %");
}

TEST(WinProgressLog, OutputCounterIsACount) {
  WinProgressLog log(WinProgressLog::kToConsole);
  CaptureStdout();
  // Disables and enables are counted: after two disables, one enable still leaves the log quiet
  // ("b" is lost), and the second enable lets "c" through.
  log.disable();
  log.printInfo("a\n");
  log.disable();
  log.enable();
  log.printInfo("b\n");
  log.enable();
  log.printInfo("c\n");
  EXPECT_EQ(GetCapturedStdout(), "c\n");
}

TEST(WinProgressLog, IndentationAndOpenProgressLines) {
  WinProgressLog log(WinProgressLog::kToConsole);
  CaptureStdout();
  // Each indent adds two spaces, so three give the six before "x=1".
  log.indent();
  log.indent();
  log.indent();
  log.printInfo("x=%d\n", 1);
  log.unindent();
  log.unindent();
  log.unindent();
  log.beginProgress();
  log.printWarning("one\n");
  log.printError("two\n");
  log.endProgress();
  log.printInfo("three\n");
  // While a progress is open, each message starts with a newline of its own. endProgress starts
  // with a carriage return, and with no title set the line reads "... done".
  EXPECT_EQ(GetCapturedStdout(), "      x=1\n\none\n\ntwo\n\r" + kDone + "three\n");
}

// A title or a percentage left on the console's line is ended before the next message, be it
// a log line or a message the program prints itself after endLine; nothing is added when
// the line is already ended.
TEST(WinProgressLog, MessagesAfterATitleStartOnTheirOwnLine) {
  WinProgressLog log(WinProgressLog::kToConsole);
  CaptureStdout();
  // Traced: the first endLine ends the title's line. The second adds nothing, since the log's own
  // line is already ended and it does not see the printf. "bad face" gets a newline first and
  // "worse" none. After endProgress the line is ended, so endLine adds nothing. The half-drawn
  // "50.0 %" line gets a newline.
  log.setTitle("Reading ply vertices");
  log.endLine();
  std::printf("Wrong .ply format\n");
  log.endLine();
  log.setTitle("Reading");
  log.printError("bad face\n");
  log.printError("worse\n");
  log.setTitle("Again");
  log.beginProgress();
  log.endProgress();
  log.endLine();
  log.setTitle("Saving voxel");
  log.setTotal(10);
  log.beginProgress();
  log.setProgress(5);
  log.endLine();
  std::printf("Error writing file\n");
  std::fflush(stdout);
  EXPECT_EQ(GetCapturedStdout(),
            "Reading ply vertices\nWrong .ply format\n"
            "Reading\nbad face\nworse\n"
            "Again\rAgain... done" + std::string(60, ' ') + "\n"
            "Saving voxel\rSaving voxel... 50.0 %\nError writing file\n");
}

TEST(WinProgressLog, DebuggerAndLogFile) {
  TempRoot root;
  std::string captured;
  // The sink appends every text sent to the debugger to captured.
  lumoSetDebugSink([](const char* t, void* u) { *static_cast<std::string*>(u) += t; }, &captured);
  {
    WinProgressLog log(WinProgressLog::kToDebugger | WinProgressLog::kToLogFile);
    CaptureStdout();
    log.printInfo("Number of faces: %u\n", 12u);
    log.setTitle("quiet on the console");
    EXPECT_EQ(GetCapturedStdout(), "");
    // The chain is printed as the error's "w" in brackets, then its text.
    ErrorMsg e;
    formatError(&e, "w", 1, "broken");
    log.printErrorChain(&e);
    releaseErrorPtr(&e);
  }
  lumoSetDebugSink(nullptr, nullptr);
  EXPECT_EQ(captured, "Number of faces: 12\n[w] broken");
  // Read after the log is destroyed; the file has what the debugger got.
  EXPECT_EQ(TempRoot::readFile(lumoWin32Path("c:/lgllog.txt")), "Number of faces: 12\n[w] broken");
  {
    WinProgressLog log(WinProgressLog::kToLogFile);
    log.printInfo("fresh\n");
  }
  EXPECT_EQ(TempRoot::readFile(lumoWin32Path("c:/lgllog.txt")), "fresh\n") << "rewritten at each start";
}

// Where drive C is a folder open to all (mode 1777), another user's link at the log file is not
// written through: the log is left out, and the file of root's the link names stays as it was.
TEST(WinProgressLog, NoLogFileThroughAnotherUsersLinkInAFolderOpenToAll) {
  // Two cases: a link already at the log's name, and a link put there by the beforeOpen hook just
  // before the open, after the name was found free.
  TempRoot root;
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const std::string victim = root.path("victim"), link = lumoWin32Path("c:/lgllog.txt");
  TempRoot::writeFile(victim, "root's own");
  ASSERT_EQ(chmod(root.path("c").c_str(), 01777), 0);
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  // The link belongs to user 65534, not to root, who owns the folder and the victim.
  ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  {
    WinProgressLog log(WinProgressLog::kToLogFile);
    log.printInfo("written\n");
  }
  EXPECT_EQ(TempRoot::readFile(victim), "root's own");

  // Nor one put there in the moment before the log's open, where the name was free when looked
  // at.
  ASSERT_EQ(unlink(link.c_str()), 0);
  // The hook clears itself, so it acts once; a hook still set afterwards means the log never
  // opened the file.
  beforeOpen = [&](const char* path) {
    if (std::string(path) != "lgllog.txt") return;  // opened in the folder the walk reached
    beforeOpen = nullptr;
    if (symlink(victim.c_str(), link.c_str()) != 0 || lchown(link.c_str(), 65534, 65534) != 0) ADD_FAILURE();
  };
  {
    WinProgressLog log(WinProgressLog::kToLogFile);
    log.printInfo("written\n");
  }
  const bool hooked = !beforeOpen;
  beforeOpen = nullptr;
  EXPECT_TRUE(hooked) << "the log was never opened";
  EXPECT_EQ(TempRoot::readFile(victim), "root's own");
}

TEST(WinProgressLog, LongLinesAreCut) {
  WinProgressLog log(WinProgressLog::kToConsole);
  CaptureStdout();
  log.indent();
  log.printInfo("%s", std::string(600, 'q').c_str());
  log.setTitle(std::string(600, 't').c_str());
  std::string out = GetCapturedStdout();
  // The text and the title are each cut to 511 characters. The text's cut counts the two indent
  // spaces, which leaves 509 q's.
  EXPECT_EQ(out, "  " + std::string(509, 'q') + std::string(511, 't'));
  EXPECT_EQ(std::string(log.title()), std::string(511, 't'));
}

TEST(WinProgressLog, CreateWindowResetsState) {
  WinProgressLog log(WinProgressLog::kToConsole | WinProgressLog::kToWindow);
  log.disable();
  log.indent();
  log.setTitle("t");
  log.setProgress(3);
  // createWindow with no instance makes no window but still answers 1 and resets the state: the
  // progress, the title, the indent and the disable count. That is why "visible" is printed,
  // unindented.
  EXPECT_EQ(log.createWindow(nullptr), 1);
  EXPECT_EQ(log.getProgress(), 0);
  EXPECT_STREQ(log.title(), "");
  CaptureStdout();
  log.printInfo("visible\n");
  // The title printed before is still on the console's line: the log line starts a new one.
  EXPECT_EQ(GetCapturedStdout(), "\nvisible\n");
  EXPECT_EQ(log.hide(), 1);
  EXPECT_EQ(log.stopRequested(), 0);
  EXPECT_EQ(log.self(), &log);
}

// An implementation that records what the shared printers hand to log().
class RecordingLog : public ProgressLog {
 public:
  struct Line {
    int level;
    std::string text;
  };
  std::vector<Line> lines;

  // The printers have already cut the text to 511 characters, as the last recorded line shows, so
  // 1024 bytes hold any line they pass.
  int log(int, int level, const char* format, ...) override {
    char buf[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    lines.push_back({level, buf});
    return 0;
  }
  int reservedQuery1() override { return 1; }
  int hide() override { return 1; }
  void setTotal(int) override {}
  int getTotal() override { return 0; }
  void setProgress(int) override {}
  int getProgress() override { return 0; }
  void setWindowTitle(const char*) override {}
  void setTitle(const char*) override {}
  int stopRequested() override { return 0; }
  void disable() override {}
  void enable() override {}
  void indent() override {}
  void unindent() override {}
  void beginProgress() override {}
  int endProgress() override { return 0; }
};

TEST(ProgressLogPrinters, LevelsAndBounds) {
  RecordingLog log;
  log.printInfo("i%d", 1);
  log.printWarning("w");
  log.printError("e");
  log.printDebug("d");
  ErrorMsg none;
  log.printErrorChain(&none);
  log.printInfo("%s", std::string(700, 'x').c_str());
  ASSERT_EQ(log.lines.size(), 6u);
  // The expected levels handed to log() by printInfo, printWarning, printError, printDebug,
  // printErrorChain (an empty chain, with the text "No error") and the long printInfo.
  const int levels[] = {20000, 19999, 9999, 39999, 0, 20000};
  const char* texts[] = {"i1", "w", "e", "d", "No error"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(log.lines[static_cast<size_t>(i)].level, levels[i]);
    EXPECT_EQ(log.lines[static_cast<size_t>(i)].text, texts[i]);
  }
  EXPECT_EQ(log.lines[5].level, levels[5]);
  EXPECT_EQ(log.lines[5].text.size(), 511u);
}

TEST(ProgressWindowGeometry, BarSplitAndText) {
  // For a 400 by 80 window the bar keeps 10 pixels from each side and runs from 50 to 70
  // vertically.
  ProgressRect bar = progressBarRect(400, 80);
  EXPECT_EQ(bar.left, 10);
  EXPECT_EQ(bar.top, 50);
  EXPECT_EQ(bar.right, 390);
  EXPECT_EQ(bar.bottom, 70);
  struct Case {
    int current, total, width, split;
  };
  // The split is bar.left plus floor(380 * current / total), with current clamped at the total.
  // For example, 1 of 3 gives 10 + 126. A total of 0 leaves it at bar.left. In a 100-wide window
  // the bar ends at 90, and 2000000000 of 2000000000 reaches it without overflow.
  const Case cases[] = {
      {0, 100, 400, 10},   {50, 100, 400, 200}, {100, 100, 400, 390},
      {150, 100, 400, 390},  // clamped at the total
      {5, 0, 400, 10},        // no total: empty bar
      {1, 3, 400, 136},       // floor(380 / 3) = 126
      {2000000000, 2000000000, 100, 90},
  };
  for (const Case& c : cases)
    EXPECT_EQ(progressSplitX(c.current, c.total, c.width), c.split)
        << c.current << "/" << c.total << " in " << c.width;
  EXPECT_DOUBLE_EQ(progressFraction(150, 100), 1.0);
  EXPECT_DOUBLE_EQ(progressFraction(1, 4), 0.25);
  // The percentage sits 2 pixels right of the split, or ends at the bar's right end.
  EXPECT_EQ(progressPercentTextLeft(200, 40, bar), 202);
  EXPECT_EQ(progressPercentTextLeft(348, 40, bar), 350);
  EXPECT_EQ(progressPercentTextLeft(349, 40, bar), 350);
  EXPECT_EQ(progressPercentTextLeft(390, 40, bar), 350);
  int cx = 0, by = 0;
  // The title is centred on the bar, at (10 + 390) / 2 = 200, with its baseline 5 pixels above the
  // bar's top.
  progressTitleAnchor(bar, &cx, &by);
  EXPECT_EQ(cx, 200);
  EXPECT_EQ(by, 45);
  EXPECT_FALSE(progressTimerNeedsRedraw(200, 50, 100, 400));
  EXPECT_TRUE(progressTimerNeedsRedraw(10, 50, 100, 400));
}

}  // namespace

namespace {

// A progress window that records what the log asks of it.
struct FakeProgressWindow : ProgressWindow {
  // Counted across all fakes, so a test can see how many windows a log made and destroyed.
  static int made, destroyed;
  WinProgressLog* log;
  int shows = 0, hides = 0, repaints = 0, pumps = 0;
  std::string caption;
  explicit FakeProgressWindow(WinProgressLog* l) : log(l) { ++made; }
  ~FakeProgressWindow() override { ++destroyed; }
  void show() override { ++shows; }
  void hide() override { ++hides; }
  void setCaption(const char* text) override { caption = text; }
  void repaint() override { ++repaints; }
  void pump() override { ++pumps; }
};
int FakeProgressWindow::made = 0;
int FakeProgressWindow::destroyed = 0;

// The log destroys what this makes at its own end, as FakeProgressWindow::destroyed counts.
ProgressWindow* makeFake(WinProgressLog* log) { return new FakeProgressWindow(log); }

}  // namespace

TEST(WinProgressLogWindow, MadeOnceWithTheFlagAndAnInstanceAndDriven) {
  setProgressWindowFactory(makeFake);
  // Any instance other than null will do: a window is made only with both the kToWindow flag and
  // an instance.
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x400000));
  {
    WinProgressLog console(WinProgressLog::kToConsole);
    console.createWindow(instance);
    EXPECT_EQ(console.window(), nullptr);  // no window flag
    WinProgressLog noInstance(WinProgressLog::kToWindow);
    noInstance.createWindow(nullptr);
    EXPECT_EQ(noInstance.window(), nullptr);
  }
  FakeProgressWindow::made = FakeProgressWindow::destroyed = 0;
  {
    WinProgressLog log(WinProgressLog::kToWindow);
    log.createWindow(instance);
    log.createWindow(instance);  // once only
    EXPECT_EQ(FakeProgressWindow::made, 1);
    auto* w = static_cast<FakeProgressWindow*>(log.window());
    ASSERT_NE(w, nullptr);
    // The window is shown at the first setTitle, not at its making. setTitle and setTotal each
    // repaint it once.
    EXPECT_EQ(w->shows, 0);  // not visible before a task
    log.setWindowTitle("Converting");
    EXPECT_EQ(w->caption, "Converting");
    log.setTitle("Voxels");
    EXPECT_EQ(w->shows, 1);
    EXPECT_EQ(w->repaints, 1);
    log.setTotal(1000);
    EXPECT_EQ(w->repaints, 2);
    log.beginProgress();
    const int before = w->repaints, pumps = w->pumps;
    // 2 * 300 / 1000 = 0, and 4 gives step 1, the first repaint.
    log.setProgress(2);  // the step stays 0: no repaint, but the window is served
    EXPECT_EQ(w->repaints, before);
    EXPECT_EQ(w->pumps, pumps + 1);
    log.setProgress(4);
    EXPECT_EQ(w->repaints, before + 1);
    // The stop button.
    EXPECT_EQ(log.stopRequested(), 0);
    // Stands in for a press of the window's stop button.
    log.requestStop();
    EXPECT_EQ(log.stopRequested(), 1);
    EXPECT_EQ(log.hide(), 1);
    EXPECT_EQ(w->hides, 1);
  }
  EXPECT_EQ(FakeProgressWindow::destroyed, 1);
  setProgressWindowFactory(nullptr);
}

TEST(WinProgressLogWindow, StopButtonStaysClearOfTitleAndBar) {
  // Two widths, to check that the stop button's layout holds in a narrower window too.
  for (int w : {400, 250}) {
    const ProgressRect bar = progressBarRect(w, 80);
    const ProgressRect stop = progressStopButtonRect(w, 80);
    int cx = 0, by = 0;
    progressTitleAnchor(bar, &cx, &by);
    EXPECT_LT(stop.bottom, bar.top);
    EXPECT_EQ(stop.right, bar.right);
    // 14 pixels above the title's baseline leaves room for a line of title text under the button.
    EXPECT_LE(stop.bottom, by - 14);  // above a line of title text
    EXPECT_EQ(stop.right - stop.left, 60);
  }
}
