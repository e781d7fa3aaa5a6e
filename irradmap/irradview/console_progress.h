// ConsoleProgressLog: irradview's progress log. It shows only task progress on the
// console: the title, a percentage with two decimals redrawn in place, and "done". Log
// lines of the library are not shown.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/progress.h"

class ConsoleProgressLog : public ProgressLog {
 public:
  ConsoleProgressLog(const char* title, int total, int current, FILE* out = stdout);
  ConsoleProgressLog(const ConsoleProgressLog&) = delete;
  ConsoleProgressLog& operator=(const ConsoleProgressLog&) = delete;
  ~ConsoleProgressLog() = default;

  int reservedQuery1() override { return 1; }
  int hide() override { return 1; }
  void setTotal(int total) override { total_ = total; }
  int getTotal() override { return static_cast<int>(total_); }
  void setProgress(int current) override;
  int getProgress() override { return static_cast<int>(current_); }
  void setWindowTitle(const char*) override {}
  void setTitle(const char* text) override;
  int stopRequested() override { return 0; }
  int log(int, int level, const char* format, ...) override LUMO_PRINTF(4, 5);
  void disable() override {}
  void enable() override {}
  void indent() override {}
  void unindent() override {}
  void beginProgress() override;
  int endProgress() override;

  const char* title() const { return title_; }

 private:
  char title_[1024];
  int64_t total_;
  int64_t current_;
  FILE* out_;
};
