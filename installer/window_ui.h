// The window interface: one fixed-size main window with the page area above a row of four
// buttons (Help, Back, Next, Cancel). It turns the current page's controls into widgets,
// keeps the page's input fields, sends the button clicks to the engine's navigation and
// answers the engine's progress, status, list and question calls. It runs on a widget
// toolkit (platform/gui/toolkit.h): FLTK for real windows, the in-memory one in tests.
#pragma once

#include <string>
#include <vector>

#include "installer/engine.h"
#include "installer/page_fields.h"
#include "platform/gui/toolkit.h"

// The text of a rich text: "{\rtf" documents lose their font and colour tables, other
// destinations and formatting; paragraphs, line breaks, tabs and escaped characters stay
// (paragraphs as line feeds). Any other text is returned as it is.
std::string rtfToText(const std::string& rtf);

// A picture entry of the archive: null when missing, or when its width and height do not
// fit the entry's bytes.
bool loadPicture(InstallerBase* engine, const char* key, gui::Picture* picture);

class WindowUI : public InstallerUI, private gui::ToolkitEvents {
 public:
  enum { kHelpId = 101, kBackId = 102, kNextId = 103, kCancelId = 104 };
  static const int kClientWidth = 500, kClientHeight = 380;

  explicit WindowUI(gui::Toolkit* toolkit) : toolkit_(toolkit) {}
  ~WindowUI() override;
  WindowUI(const WindowUI&) = delete;
  WindowUI& operator=(const WindowUI&) = delete;
  void attach(InstallerBase* engine) { engine_ = engine; }
  // How the folder entries' picks become folder names (not owned; none: as they are).
  void setFolderNames(FolderNames* names) { folderNames_ = names; }

  int run() override;
  int endUI(int) override { return 0; }
  int showPage(int page) override;
  int createControl(int page) override;
  int storeFields() override;
  int leavePage(int) override { return 0; }
  int confirmCancel() override;
  int setHelpButtonText(const char* text) override { return setText(kHelpId, text); }
  int setBackButtonText(const char* text) override { return setText(kBackId, text); }
  int setNextButtonText(const char* text) override { return setText(kNextId, text); }
  int setCancelButtonText(const char* text) override { return setText(kCancelId, text); }
  int enableHelpButton(bool on) override { return enable(kHelpId, on); }
  int enableBackButton(bool on) override { return enable(kBackId, on); }
  int enableNextButton(bool on) override { return enable(kNextId, on); }
  int enableCancelButton(bool on) override { return enable(kCancelId, on); }
  int showHelpButton(bool on) override { return show(kHelpId, on); }
  int showBackButton(bool on) override { return show(kBackId, on); }
  int showNextButton(bool on) override { return show(kNextId, on); }
  int showCancelButton(bool on) override { return show(kCancelId, on); }
  int setOverallProgress(int percent) override { return setProgress("Overall", percent); }
  int setCurrentProgress(int percent) override { return setProgress("Current", percent); }
  int setStatusText(const char* text) override;
  int pump(const char* key, const char* fileName, int index, int count) override;
  int addListLine(const char* key, const char* fileName, const char* text, int index, int count) override;
  int ask(const char* text, int type) override;

  // One widget per page control (0 when none was made, as for a missing picture).
  struct ControlRecord {
    int page;
    gui::Widget window;
    std::string name;
  };
  const std::vector<ControlRecord>& controls() const { return controls_; }
  const PageFieldList& fields() const { return fields_; }
  // The control named so (letter case ignored), the newest first; 0 when none.
  gui::Widget findControl(const char* name) const;
  gui::Widget button(int id) const;
  gui::Widget separator() const { return separator_; }
  // What ended the loop: 0 finished or closed, -1 cancelled.
  int loopResult() const { return loopResult_; }

 private:
  void onCommand(int id, int code, gui::Widget widget) override;
  void onCloseRequest() override;
  void layout();
  int setText(int id, const char* text);
  int enable(int id, bool on);
  int show(int id, bool on);
  int setProgress(const char* name, int percent);
  void destroyControls();

  gui::Toolkit* toolkit_;
  InstallerBase* engine_ = nullptr;
  FolderNames* folderNames_ = nullptr;
  bool windowMade_ = false;
  gui::Widget buttons_[4] = {0, 0, 0, 0};
  gui::Widget separator_ = 0;
  std::vector<ControlRecord> controls_;
  PageFieldList fields_;
  // Set while a click's work runs (the copy page's procedure keeps the window alive by
  // pumping its events): a close request then, or another click, is ignored.
  bool busy_ = false;
  int loopResult_ = 0;
};
