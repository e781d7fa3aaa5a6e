/*
 * Writes a task's progress to a stdio stream as the title and a percentage, redrawn on the same
 * line with a carriage return only when the value changes by at least a hundredth of a percent,
 * then a final done line.
 */
#include "irradmap/irradview/console_progress.h"

#include <cstring>

ConsoleProgressLog::ConsoleProgressLog(const char* title, int total, int current, FILE* out)
    : total_(total), current_(current), out_(out) {
  title_[0] = '\0';
  setTitle(title);
}

void ConsoleProgressLog::setTitle(const char* text) {
  if (!text) text = "";
  std::strncpy(title_, text, sizeof title_ - 1);
  title_[sizeof title_ - 1] = '\0';
}

void ConsoleProgressLog::setProgress(int value) {
  const int64_t v = value;
  if (total_ != 0) {
    // Hundredths of a percent, in unsigned 64-bit arithmetic on the sign-extended values.
    const uint64_t total = static_cast<uint64_t>(total_);
    const uint64_t step = static_cast<uint64_t>(v) * 10000u / total;
    const uint64_t oldStep = static_cast<uint64_t>(current_) * 10000u / total;
    // Example: total 200, progress 0 to 1 gives step 50, printed as 0.50; a move within the same
    // step prints nothing.
    if (step != oldStep) {
      std::fprintf(out_, "\r%s...%.2f", title_, static_cast<double>(step) / 100.0);
      std::fflush(out_);
    }
  }
  current_ = v;
}

int ConsoleProgressLog::log(int, int, const char*, ...) { return 0; }

void ConsoleProgressLog::beginProgress() {
  std::fprintf(out_, "%s...", title_);
  std::fflush(out_);
  current_ = 0;
}

int ConsoleProgressLog::endProgress() {
  std::fprintf(out_, "\r%s...done      \n", title_);
  std::fflush(out_);
  title_[0] = '\0';
  return 0;
}
