#include "base/progress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "base/file_replace.h"

// ---------------------------------------------------------------- printers

namespace {

int logText(ProgressLog* log, int level, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof(text), format, args);
  return log->log(0, level, "%s", text);
}

}  // namespace

#define LUMO_PRINTER(name, level)                 \
  int ProgressLog::name(const char* format, ...) { \
    va_list args;                                  \
    va_start(args, format);                        \
    int r = logText(this, level, format, args);    \
    va_end(args);                                  \
    return r;                                      \
  }

LUMO_PRINTER(printDebug, kLogDebug)
LUMO_PRINTER(printWarning, kLogWarning)
LUMO_PRINTER(printError, kLogError)
LUMO_PRINTER(printInfo, kLogInfo)
#undef LUMO_PRINTER

int ProgressLog::printErrorChain(ErrorMsg* chain) {
  char text[512];
  errorChainText(chain, text, sizeof(text));
  return log(0, 0, "%s", text);
}

// ---------------------------------------------------------------- WinProgressLog

namespace {

// The log file, emptied, or null. The name is walked for writing (FileWay: another user's link on
// the way, or file at the name, in a folder open to all is not taken) and the file opened in the
// folder the walk reached, never waiting, a regular file only: what was judged is what is
// written. A link at the name is followed only to a file that exists (nothing is made where a
// link points).
FILE* openLogFile(const std::string& name) {
  if (name.empty()) return nullptr;
  FileWay way;
  if (!way.walk(name, FileUse::kWrite, FileWay::kKeepLink)) return nullptr;
  const bool link = way.exists() && S_ISLNK(way.entry().st_mode);
  if (link && !way.walk(name, FileUse::kWrite)) return nullptr;
  const int fd = way.open(O_WRONLY | (link ? 0 : O_CREAT), 0666);
  if (fd < 0) return nullptr;
  struct stat opened;
  FILE* f = nullptr;
  if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ftruncate(fd, 0) == 0) f = fdopen(fd, "w");
  if (!f) ::close(fd);
  return f;
}

}  // namespace

namespace {
ProgressWindowFactory gProgressWindowFactory = nullptr;
}  // namespace

void setProgressWindowFactory(ProgressWindowFactory factory) { gProgressWindowFactory = factory; }

WinProgressLog::WinProgressLog(int flags)
    : indentation_(0),
      outputCounter_(1),
      instance_(nullptr),
      window_(nullptr),
      logFile_(nullptr),
      total_(0),
      current_(0),
      flags_(flags & (kToLogFile | kToWindow | kToConsole | kToDebugger)),
      progressLineOpen_(false),
      consoleLineOpen_(false) {
  title_[0] = 0;
  // A log file that cannot be opened is left out, and so is one that another user's link on
  // the way, or file at the name, in a folder open to all would make another file.
  if (flags_ & kToLogFile) logFile_ = openLogFile(lumoWin32PathForWriting(kLogFileName));
}

WinProgressLog::~WinProgressLog() {
  delete window_;
  if (logFile_) std::fclose(logFile_);
}

int WinProgressLog::createWindow(HINSTANCE instance) {
  outputCounter_ = 1;
  title_[0] = 0;
  indentation_ = 0;
  current_ = 0;
  instance_ = instance;
  if (!window_ && instance && (flags_ & kToWindow) && gProgressWindowFactory)
    window_ = gProgressWindowFactory(this);  // a window that cannot be made is left out
  return 1;
}

// Without a window there is nothing to repaint or to drain.
void WinProgressLog::repaint() {
  if (window_) window_->repaint();
}

void WinProgressLog::drain() {
  if (window_) window_->pump();
}

int WinProgressLog::hide() {
  if (window_) window_->hide();
  drain();
  return 1;
}

void WinProgressLog::setTotal(int total) {
  total_ = total;
  repaint();
  drain();
}

void WinProgressLog::setProgress(int current) {
  int previous = current_;
  current_ = current;
  if (total_ != 0 && progressConsoleStep(previous, total_) != progressConsoleStep(current, total_)) {
    if (current != 0 && (flags_ & kToConsole)) {
      std::printf("\r%s... %04.1f %%", title_, 100.0 * current / total_);
      std::fflush(stdout);
      consoleLineOpen_ = true;
    }
    repaint();
  }
  drain();
}

void WinProgressLog::setWindowTitle(const char* text) {
  if (window_) window_->setCaption(text ? text : "");
  drain();
}

void WinProgressLog::setTitle(const char* text) {
  std::snprintf(title_, sizeof(title_), "%s", text ? text : "");
  if (window_) window_->show();
  repaint();
  drain();
  if (flags_ & kToConsole) {
    std::printf("%s", title_);
    std::fflush(stdout);
    if (title_[0]) consoleLineOpen_ = true;
  }
}

void WinProgressLog::endLine() {
  if (!consoleLineOpen_) return;
  std::fputs("\n", stdout);
  std::fflush(stdout);
  consoleLineOpen_ = false;
}

int WinProgressLog::log(int, int, const char* format, ...) {
  char line[512];
  int indent = indentation_ > 0 ? indentation_ * 2 : 0;
  if (indent > 511) indent = 511;
  std::memset(line, ' ', static_cast<size_t>(indent));
  line[indent] = 0;
  va_list args;
  va_start(args, format);
  std::vsnprintf(line + indent, sizeof(line) - static_cast<size_t>(indent), format, args);
  va_end(args);
  // The output counter is a count: disabled twice and enabled once is still disabled.
  if (outputCounter_ <= 0) return 0;
  if (flags_ & kToConsole) {
    // A title left on the console without a progress line is ended as well.
    if (progressLineOpen_ || consoleLineOpen_) std::fputs("\n", stdout);
    std::printf("%s", line);
    std::fflush(stdout);
    const size_t len = std::strlen(line);
    consoleLineOpen_ = len > 0 && line[len - 1] != '\n';
  }
  if (flags_ & kToDebugger) OutputDebugStringA(line);
  if (logFile_) {
    std::fputs(line, logFile_);
    std::fflush(logFile_);
  }
  return 0;
}

void WinProgressLog::beginProgress() {
  current_ = 0;
  progressLineOpen_ = true;
  drain();
}

int WinProgressLog::endProgress() {
  if (flags_ & kToConsole) {
    std::printf("\r%s... done%60s\n", title_, " ");
    std::fflush(stdout);
    consoleLineOpen_ = false;
  }
  current_ = 0;
  progressLineOpen_ = false;
  drain();
  return 0;
}

// ---------------------------------------------------------------- geometry

ProgressRect progressStopButtonRect(int clientWidth, int) {
  return ProgressRect{clientWidth - 70, 5, clientWidth - 10, 27};
}


int64_t progressConsoleStep(int current, int total) {
  if (total == 0) return 0;
  return static_cast<int64_t>(current) * 300 / total;
}

double progressFraction(int current, int total) {
  if (total == 0) return 0.0;
  return static_cast<double>(current < total ? current : total) / total;
}

ProgressRect progressBarRect(int clientWidth, int clientHeight) {
  return ProgressRect{10, clientHeight - 30, clientWidth - 10, clientHeight - 10};
}

int progressSplitX(int current, int total, int clientWidth) {
  return 10 + static_cast<int>(std::floor((clientWidth - 20) * progressFraction(current, total)));
}

int progressPercentTextLeft(int splitX, int textWidth, const ProgressRect& bar) {
  int left = splitX + 2;
  if (left + textWidth > bar.right) left = bar.right - textWidth;
  return left;
}

void progressTitleAnchor(const ProgressRect& bar, int* centreX, int* bottomY) {
  *centreX = (bar.left + bar.right) / 2;
  *bottomY = bar.top - 5;
}

bool progressTimerNeedsRedraw(int storedSplitX, int current, int total, int clientWidth) {
  return progressSplitX(current, total, clientWidth) != storedSplitX;
}
