// InstallerUI: the only way the engine reaches the user. The window and console
// implementations come with the pages; tests use their own.
#pragma once

#include <cstdint>

class InstallerUI {
 public:
  virtual ~InstallerUI() {}
  virtual int run() = 0;
  virtual int endUI(int how) = 0;
  virtual int showPage(int page) = 0;
  virtual int createControl(int page) = 0;
  virtual int storeFields() = 0;
  virtual int leavePage(int page) = 0;
  virtual int confirmCancel() = 0;
  virtual int setHelpButtonText(const char* text) = 0;
  virtual int setBackButtonText(const char* text) = 0;
  virtual int setNextButtonText(const char* text) = 0;
  virtual int setCancelButtonText(const char* text) = 0;
  virtual int enableHelpButton(bool on) = 0;
  virtual int enableBackButton(bool on) = 0;
  virtual int enableNextButton(bool on) = 0;
  virtual int enableCancelButton(bool on) = 0;
  virtual int showHelpButton(bool on) = 0;
  virtual int showBackButton(bool on) = 0;
  virtual int showNextButton(bool on) = 0;
  virtual int showCancelButton(bool on) = 0;
  virtual int setOverallProgress(int percent) = 0;
  virtual int setCurrentProgress(int percent) = 0;
  virtual int setStatusText(const char* text) = 0;
  virtual int pump(const char* key, const char* fileName, int index, int count) = 0;
  virtual int addListLine(const char* key, const char* fileName, const char* text, int index, int count) = 0;
  // type 0: OK or Cancel, 1: a message to acknowledge, 2: Yes or No. 1 is the positive answer.
  virtual int ask(const char* text, int type) = 0;
};
