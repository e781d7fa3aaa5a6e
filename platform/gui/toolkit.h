// A small widget toolkit for dialog-like windows: one fixed-size main window whose children
// are buttons, texts, pictures, progress bars, lists, edits, check boxes and radio buttons,
// placed in client pixels. Window code is written against Toolkit; fltk_toolkit.h implements
// it over FLTK, memory_toolkit.h in memory for tests. No header of a window system here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gui {

// A child widget of the main window; 0 is no widget.
using Widget = int;

enum class WidgetKind {
  PushButton,
  DefaultButton,  // pressed by Enter as well
  Text,           // static text, aligned left, centre or right
  Frame,          // an empty bordered box (lines and separators)
  Picture,
  RichText,       // read-only multi-line text with a vertical scroll bar
  Progress,       // a bar from 0 to 100
  List,           // lines, one selected, with scroll bars
  Edit,           // one line of text
  CheckBox,
  RadioButton,    // exclusive within its group (see startsGroup)
};

enum class Align { Left, Center, Right };

// A picture: pixels of 4 bytes in blue, green, red, alpha order, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

struct WidgetDesc {
  WidgetKind kind = WidgetKind::Text;
  int id = -1;  // the command id its clicks report
  int x = 0, y = 0, w = 0, h = 0;
  std::string text;
  Align align = Align::Left;
  // A group of radio buttons runs from a widget that starts a group to the next one, in
  // creation order; a click on a radio button clears the other radio buttons of its group.
  bool startsGroup = false;
  const Picture* picture = nullptr;  // Picture kind: copied
};

// Answers of message boxes.
enum class BoxType { Ok, OkCancel, YesNo };
enum class BoxIcon { None, Question };
enum BoxAnswer { kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7 };

// Notification code of a click.
const int kClicked = 0;

// What the window reports to its owner.
class ToolkitEvents {
 public:
  // A click on a button, check box or radio button: its id, the notification and the widget.
  virtual void onCommand(int id, int code, Widget widget) = 0;
  // The title bar's close button.
  virtual void onCloseRequest() = 0;

 protected:
  ~ToolkitEvents() = default;
};

class Toolkit {
 public:
  virtual ~Toolkit() = default;
  // The main window: title, client size, icon (null: none); it is centred on the screen and
  // cannot be resized by the user. False when it cannot be made.
  virtual bool createWindow(const std::string& title, int clientWidth, int clientHeight,
                            const Picture* icon, ToolkitEvents* events) = 0;
  virtual void clientSize(int* width, int* height) = 0;
  virtual Widget create(const WidgetDesc& desc) = 0;  // 0 when it cannot be made
  virtual void destroy(Widget widget) = 0;            // nothing for 0 or an unknown widget
  virtual void move(Widget widget, int x, int y, int w, int h) = 0;
  virtual void setText(Widget widget, const std::string& text) = 0;
  virtual std::string text(Widget widget) = 0;
  virtual void enable(Widget widget, bool on) = 0;
  virtual void show(Widget widget, bool on) = 0;
  virtual void setChecked(Widget widget, bool on) = 0;
  virtual bool checked(Widget widget) = 0;
  virtual void setProgress(Widget widget, int percent) = 0;
  // Appends a line to a list and selects it (which scrolls it into view); the horizontal
  // scroll range grows to the widest line.
  virtual void addLine(Widget widget, const std::string& text) = 0;
  // A modal box over the main window.
  virtual int messageBox(const std::string& text, const std::string& caption, BoxType type,
                         BoxIcon icon, bool secondIsDefault) = 0;
  // A folder picker starting in `start` (empty: the current folder); false when cancelled.
  virtual bool chooseFolder(const std::string& title, const std::string& start, std::string* path) = 0;
  // Handles the events waiting now, without waiting for more.
  virtual void pumpEvents() = 0;
  // Handles events until quit is called; returns its code.
  virtual int runLoop() = 0;
  virtual void quit(int code) = 0;
};

// The radio buttons a click on widget `clicked` clears: `kinds` and `starts` describe the
// widgets in creation order; the result holds indices into them.
std::vector<size_t> radioPartners(const std::vector<WidgetKind>& kinds, const std::vector<bool>& starts,
                                  size_t clicked);

}  // namespace gui
