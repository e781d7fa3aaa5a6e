// The toolkit in memory, for tests of window code without a display: widgets are records that
// tests read (kind, id, place, text, states); clicks, typing and close requests are injected;
// message boxes and the folder picker take their answers from queues. The loop runs the
// queued steps; pumpEvents runs the steps queued for the pump, one per call.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/gui/toolkit.h"

namespace gui {

class MemoryToolkit : public Toolkit {
 public:
  struct Item {
    Widget handle = 0;
    WidgetDesc desc;  // desc.picture is reset; the copy is in picture
    Picture picture;
    bool alive = true;
    bool enabled = true;
    bool visible = true;
    bool checked = false;
    int progress = 0;
    std::vector<std::string> lines;
    int selected = -1;
    int extent = 0;  // horizontal scroll range of a list, in pixels
  };
  struct Box {
    std::string text, caption;
    BoxType type;
    BoxIcon icon;
    bool secondIsDefault;
  };
  // A character's width in the lists' measure.
  static const int kCharWidth = 6;

  bool createWindow(const std::string& title, int clientWidth, int clientHeight, const Picture* icon,
                    ToolkitEvents* events) override;
  void clientSize(int* width, int* height) override;
  Widget create(const WidgetDesc& desc) override;
  void destroy(Widget widget) override;
  void move(Widget widget, int x, int y, int w, int h) override;
  void setText(Widget widget, const std::string& text) override;
  std::string text(Widget widget) override;
  void enable(Widget widget, bool on) override;
  void show(Widget widget, bool on) override;
  void setChecked(Widget widget, bool on) override;
  bool checked(Widget widget) override;
  void setProgress(Widget widget, int percent) override;
  void addLine(Widget widget, const std::string& text) override;
  int messageBox(const std::string& text, const std::string& caption, BoxType type, BoxIcon icon,
                 bool secondIsDefault) override;
  bool chooseFolder(const std::string& title, const std::string& start, std::string* path) override;
  void pumpEvents() override;
  int runLoop() override;
  void quit(int code) override;

  // ---- for tests ----
  // The live widget, or null.
  const Item* item(Widget widget) const;
  // Live widgets in creation order.
  std::vector<const Item*> live() const;
  // The newest live widget with this command id, or with this text; 0 when none.
  Widget byId(int id) const;
  Widget byText(const std::string& text) const;
  // A click as the user makes it: nothing on a hidden or disabled widget (false); a check box
  // toggles, a radio button is set and clears its group, then the owner hears of the click.
  bool click(Widget widget);
  void type(Widget widget, const std::string& text) { setText(widget, text); }
  void requestClose();

  bool windowMade = false;
  std::string title;
  int clientWidth = 0, clientHeight = 0;
  bool hasIcon = false;
  Picture icon;
  std::vector<Box> boxes;
  std::deque<int> boxAnswers;  // empty: the first button's answer
  std::vector<std::string> folderTitles, folderStarts;
  std::deque<std::string> folderAnswers;  // "" cancels; empty queue cancels
  // Steps of the loop, run in order until one of them calls quit; the loop answers -2 when
  // they run out first.
  std::deque<std::function<void()>> steps;
  // Steps run by pumpEvents, one per call.
  std::deque<std::function<void()>> pumpSteps;
  int pumpCalls = 0;
  bool quitCalled = false;
  int quitCode = 0;

 private:
  Item* find(Widget widget);
  std::vector<Item> items_;
  ToolkitEvents* events_ = nullptr;
};

}  // namespace gui
