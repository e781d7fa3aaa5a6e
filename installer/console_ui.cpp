#include "installer/console_ui.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>

int ConsoleUI::nextChar() {
  const int fd = fileno(in_);
  // A stream of the program's own, without a file, never waits.
  if (fd < 0) return fgetc(in_);
  if (taken_ == filled_) {
    // A signal that ends the installation also ends the wait for input.
    if (!waitForInput(fd) || ended_) return EOF;
    const ssize_t n = read(fd, buffer_, sizeof buffer_);
    if (n <= 0) {
      // The end of the input stays; a failed read ends only this line.
      ended_ = n == 0;
      return EOF;
    }
    taken_ = 0;
    filled_ = static_cast<size_t>(n);
  }
  return static_cast<unsigned char>(buffer_[taken_++]);
}

std::string ConsoleUI::readLine() {
  std::string line;
  int c;
  while ((c = nextChar()) != EOF && c != '\n') line += static_cast<char>(c);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > 511) line.resize(511);
  return line;
}

int ConsoleUI::run() {
  running_ = 1;
  stuck_ = 0;
  fprintf(out_, "Starting installation.\n");
  if (!engine_) return -1;
  if (!quiet_) {
    for (int i = 0; i < engine_->fieldCount(); i++) {
      FieldRecord f = engine_->getField(i);
      // A field whose condition is false now has no page and no variable: nothing to ask.
      if (f.page < 0 || !f.variable[0]) continue;
      char value[512] = {0};
      engine_->getVariable(f.variable, value, sizeof value);
      fprintf(out_, "%s=%s\n", f.label, value);
      fprintf(out_, "Type new value or <Enter> to keep the default: ");
      fflush(out_);
      std::string line = readLine();
      if (!line.empty()) engine_->setVariable(f.variable, line.c_str());
    }
  }
  engine_->showPage(engine_->currentPage(), this);
  while (!engine_->isCancelled() && !engine_->isFinished()) {
    if (engine_->next(this) != 0) {
      fprintf(out_, "Installation cannot continue.\n");
      stuck_ = 1;
      fflush(out_);
      return 0;
    }
  }
  // Completed only when it succeeded: an installation or uninstallation that met an error (also
  // one undone, or kept as it was) failed.
  const bool failed = engine_->procedureResult != 0 || engine_->procedureErrors != 0;
  fprintf(out_, engine_->isCancelled() ? "Installation was cancelled.\n"
                : failed                ? "Installation failed.\n"
                                        : "Installation completed.\n");
  fflush(out_);
  return 0;
}

int ConsoleUI::addListLine(const char*, const char*, const char* text, int, int) {
  // Each line as it comes: what a run that is stopped had done and named stays on record.
  fprintf(out_, "%s\n", text ? text : "");
  fflush(out_);
  return 0;
}

int ConsoleUI::ask(const char* text, int type) {
  // Quiet answers every question positively; a notice (type 1, only to be acknowledged) says why
  // the run stops, and is printed as a line all the same.
  if (quiet_) {
    if (type == 1) addListLine(nullptr, nullptr, text, 0, 0);
    return 1;
  }
  fprintf(out_, "%s\n", text ? text : "");
  if (type == 0) fprintf(out_, "Type 'ok' or 'cancel': ");
  if (type == 1) fprintf(out_, "Press <Enter>");
  if (type == 2) fprintf(out_, "Type 'yes' or 'no' :");
  fflush(out_);
  std::string line = readLine();
  if (type == 0) return strcasecmp(line.c_str(), "ok") == 0;
  if (type == 1) return 1;
  if (type == 2) return strcasecmp(line.c_str(), "yes") == 0;
  return 0;
}
