// The console interface: prompts for every page field, then walks the pages with Next; list
// lines and questions go to the output, answers come from the input. With quiet on it
// prompts for nothing and answers every question positively; a notice that stops the run (a
// question only to be acknowledged) is printed as a line still.
#pragma once

#include <cstdio>
#include <string>

#include "installer/engine.h"

class ConsoleUI : public InstallerUI {
 public:
  ConsoleUI(FILE* in = stdin, FILE* out = stdout) : in_(in), out_(out) {}
  void attach(InstallerEngine* engine) { engine_ = engine; }
  void setQuiet(bool quiet) { quiet_ = quiet; }

  int run() override;
  int endUI(int) override { return running_ = 0, 0; }
  int showPage(int) override { return 0; }
  int createControl(int) override { return 0; }
  int storeFields() override { return 0; }
  int leavePage(int) override { return 0; }
  int confirmCancel() override { return 0; }
  int setHelpButtonText(const char*) override { return 0; }
  int setBackButtonText(const char*) override { return 0; }
  int setNextButtonText(const char*) override { return 0; }
  int setCancelButtonText(const char*) override { return 0; }
  int enableHelpButton(bool) override { return 0; }
  int enableBackButton(bool) override { return 0; }
  int enableNextButton(bool) override { return 0; }
  int enableCancelButton(bool) override { return 0; }
  int showHelpButton(bool) override { return 0; }
  int showBackButton(bool) override { return 0; }
  int showNextButton(bool) override { return 0; }
  int showCancelButton(bool) override { return 0; }
  int setOverallProgress(int) override { return 0; }
  int setCurrentProgress(int) override { return 0; }
  int setStatusText(const char*) override { return 0; }
  int pump(const char*, const char*, int, int) override { return 0; }
  int addListLine(const char*, const char*, const char* text, int, int) override;
  int ask(const char* text, int type) override;

  // 1 when the page walk stopped because a page could not be left.
  int stuck() const { return stuck_; }

 private:
  // One line without its line feed, cut at 511 characters (the rest of it is dropped);
  // empty at the end of the input.
  std::string readLine();
  // The next byte of the input, or EOF at its end, after a read that failed, or when a signal
  // that ends the installation came while it was awaited. The input's file is read into the
  // console's own buffer, as much as one read gives; a stream without a file is read as a
  // stream.
  int nextChar();
  FILE* in_;
  FILE* out_;
  InstallerEngine* engine_ = nullptr;
  bool quiet_ = false;
  int running_ = 0;
  int stuck_ = 0;
  char buffer_[4096];
  size_t taken_ = 0, filled_ = 0;
  bool ended_ = false;  // a read found the end of the input
};
