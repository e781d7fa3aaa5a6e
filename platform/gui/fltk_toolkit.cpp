/*
 * Implements the Toolkit interface over FLTK with one fixed-size, double-buffered window whose
 * widgets are built from WidgetDesc records and addressed by integer handles. Each widget's Entry
 * lives in a map keyed by handle, while order_ keeps creation order so radio groups can be read
 * from neighbouring widgets. Button callbacks receive a pointer to their map entry, which stays
 * valid because map nodes do not move. createWindow must succeed before create does anything, and
 * removing a widget detaches its callback and defers its deletion. Clicks and close requests go to
 * the ToolkitEvents given to createWindow, and message boxes run their own modal loop.
 */
#include "platform/gui/fltk_toolkit.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_draw.H>
#include <FL/Fl_File_Chooser.H>

#include <map>

#include "platform/gui/fltk_host.h"

namespace gui {

namespace {

// Point size for labels, list lines, edit fields, rich text and the message box font.
const int kFontSize = 12;

// Label text as FLTK draws it: '@' starts a symbol there, so it is doubled; line ends are
// single line feeds.
std::string labelText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    // A CR followed by LF is dropped so the LF alone ends the line, and a lone CR becomes LF. For
    // example, "a\r\nb\rc" gives "a\nb\nc", and "50@" gives "50@@".
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
      out += '\n';
    } else if (text[i] == '@') {
      out += "@@";
    } else {
      out += text[i];
    }
  }
  return out;
}

// The label back as it was set.
std::string plainText(const char* label) {
  std::string out;
  for (const char* p = label ? label : ""; *p; p++) {
    // Only the '@' doubling is undone, so "x@@y" reads back as "x@y"; a line end that was CR LF
    // comes back as a single LF.
    if (p[0] == '@' && p[1] == '@') p++;
    out += *p;
  }
  return out;
}

// RGB pixels of a blue, green, red, alpha picture.
Fl_RGB_Image* rgbImage(const Picture& p) {
  // The picture needs four bytes per pixel. A zero or negative size or a short buffer yields null,
  // which callers treat as no image. A 2x3 picture needs at least 24 bytes and gives 18 RGB bytes.
  if (p.width <= 0 || p.height <= 0 || p.pixels.size() < static_cast<size_t>(p.width) * p.height * 4) return nullptr;
  const size_t n = static_cast<size_t>(p.width) * p.height;
  auto* rgb = new uchar[n * 3];
  for (size_t i = 0; i < n; i++) {
    // Each pixel's bytes go from B,G,R,A order to R,G,B, and alpha is dropped.
    rgb[3 * i] = p.pixels[4 * i + 2];
    rgb[3 * i + 1] = p.pixels[4 * i + 1];
    rgb[3 * i + 2] = p.pixels[4 * i];
  }
  auto* image = new Fl_RGB_Image(rgb, p.width, p.height, 3);
  // The image frees the converted buffer when it is deleted, so deleting the Fl_RGB_Image is all
  // the cleanup needed.
  image->alloc_array = 1;
  return image;
}

class FltkToolkit;

// Book-keeping for one created widget. owner and handle let the static click callback find its way
// back, startsGroup feeds the radio-group rule, and buffer and image are extra FLTK objects owned
// here and freed in release.
struct Entry {
  FltkToolkit* owner = nullptr;
  Widget handle = 0;
  WidgetKind kind = WidgetKind::Text;
  int id = -1;
  bool startsGroup = false;
  Fl_Widget* widget = nullptr;
  Fl_Text_Buffer* buffer = nullptr;  // RichText
  Fl_RGB_Image* image = nullptr;     // Picture
};

// A picture drawn at the widget's corner, pixel for pixel (a label's image would be inset).
class PictureWidget : public Fl_Widget {
 public:
  // The widget takes the image's own size, so the width and height in the description are ignored
  // for pictures.
  PictureWidget(int x, int y, Fl_RGB_Image* image) : Fl_Widget(x, y, image->w(), image->h()), picture_(image) {}
  void draw() override { picture_->draw(x(), y(), w(), h()); }

 private:
  Fl_RGB_Image* picture_;
};

class FltkToolkit : public Toolkit {
 public:
  // Widgets are deleted directly rather than deferred, because the window holding them is deleted
  // right after. The icon is freed only once the window is gone.
  ~FltkToolkit() override {
    if (window_) {
      window_->hide();
      for (auto& e : entries_) release(e.second, false);
      delete window_;
      Fl::flush();
    }
    delete icon_;
  }

  bool createWindow(const std::string& title, int clientWidth, int clientHeight, const Picture* icon,
                    ToolkitEvents* events) override {
    // Only one window per toolkit: a second call, or a failure to open the display, returns false
    // without changing anything.
    if (window_ || !openWidgetDisplay()) return false;
    events_ = events;
    title_ = title;
    // Clearing the current group keeps the new window from being added as a child of some open
    // group.
    Fl_Group::current(nullptr);
    window_ = new Fl_Double_Window(clientWidth, clientHeight, title_.c_str());
    window_->end();
    // Equal minimum and maximum sizes keep the client area fixed at the requested size.
    window_->size_range(clientWidth, clientHeight, clientWidth, clientHeight);
    // Centres the window on the screen; a 640x480 client on a 1920x1080 screen lands at (640,
    // 300).
    window_->position((Fl::w() - clientWidth) / 2, (Fl::h() - clientHeight) / 2);
    window_->callback(closeCallback, this);
    if (icon) {
      icon_ = rgbImage(*icon);
      if (icon_) window_->icon(icon_);
    }
    window_->show();
    Fl::flush();
    return true;
  }

  void clientSize(int* width, int* height) override {
    *width = window_ ? window_->w() : 0;
    *height = window_ ? window_->h() : 0;
  }

  Widget create(const WidgetDesc& desc) override {
    // Returns the null handle 0 until createWindow has succeeded.
    if (!window_) return 0;
    // With no current group, the new widget is not added anywhere implicitly; window_->add below
    // places it explicitly.
    Fl_Group::current(nullptr);
    Entry e;
    e.owner = this;
    // Handles count up from 1. Each failure path below takes the number back, so handles stay
    // consecutive and 0 never names a widget.
    e.handle = ++lastHandle_;
    e.kind = desc.kind;
    e.id = desc.id;
    e.startsGroup = desc.startsGroup;
    Fl_Widget* w = nullptr;
    switch (desc.kind) {
      case WidgetKind::PushButton:
        w = new Fl_Button(desc.x, desc.y, desc.w, desc.h);
        break;
      case WidgetKind::DefaultButton:
        w = new Fl_Return_Button(desc.x, desc.y, desc.w, desc.h);
        break;
      case WidgetKind::Text: {
        auto* box = new Fl_Box(desc.x, desc.y, desc.w, desc.h);
        Fl_Align a = FL_ALIGN_INSIDE | FL_ALIGN_TOP | FL_ALIGN_WRAP | FL_ALIGN_CLIP;
        // Center adds no horizontal flag and keeps FLTK's centred default; anything other than
        // Center or Right falls back to left.
        a |= desc.align == Align::Center ? 0 : desc.align == Align::Right ? FL_ALIGN_RIGHT : FL_ALIGN_LEFT;
        box->align(a);
        w = box;
        break;
      }
      case WidgetKind::Frame: {
        auto* box = new Fl_Box(FL_BORDER_FRAME, desc.x, desc.y, desc.w, desc.h, nullptr);
        box->color(FL_DARK3);
        box->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_CLIP);
        w = box;
        break;
      }
      case WidgetKind::Picture: {
        // The comma expression undoes the handle increment and returns 0 when there is no picture
        // or it cannot be converted.
        if (!desc.picture) return --lastHandle_, 0;
        e.image = rgbImage(*desc.picture);
        if (!e.image) return --lastHandle_, 0;
        w = new PictureWidget(desc.x, desc.y, e.image);
        break;
      }
      case WidgetKind::RichText: {
        auto* display = new Fl_Text_Display(desc.x, desc.y, desc.w, desc.h);
        e.buffer = new Fl_Text_Buffer();
        display->buffer(e.buffer);
        display->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
        display->textsize(kFontSize);
        display->box(FL_DOWN_BOX);
        w = display;
        break;
      }
      case WidgetKind::Progress: {
        auto* bar = new Fl_Progress(desc.x, desc.y, desc.w, desc.h);
        // A range of 0 to 100 matches the clamp in setProgress, so the bar's value is a
        // percentage.
        bar->minimum(0);
        bar->maximum(100);
        bar->value(0);
        bar->selection_color(fl_rgb_color(0x33, 0x66, 0xcc));
        w = bar;
        break;
      }
      case WidgetKind::List: {
        auto* list = new Fl_Hold_Browser(desc.x, desc.y, desc.w, desc.h);
        list->has_scrollbar(Fl_Browser_::BOTH);
        list->textsize(kFontSize);
        list->format_char(0);  // lines are shown as they are, '@' included
        w = list;
        break;
      }
      case WidgetKind::Edit: {
        auto* input = new Fl_Input(desc.x, desc.y, desc.w, desc.h);
        input->textsize(kFontSize);
        w = input;
        break;
      }
      case WidgetKind::CheckBox:
        w = new Fl_Check_Button(desc.x, desc.y, desc.w, desc.h);
        break;
      case WidgetKind::RadioButton:
        w = new Fl_Round_Button(desc.x, desc.y, desc.w, desc.h);
        break;
    }
    // A kind the switch does not handle leaves w null, and creation fails the same way.
    if (!w) return --lastHandle_, 0;
    w->labelsize(kFontSize);
    if (desc.kind == WidgetKind::CheckBox || desc.kind == WidgetKind::RadioButton)
      w->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_CLIP);
    e.widget = w;
    // The entry is stored before setText, because setText looks the widget up by handle and would
    // do nothing otherwise.
    entries_[e.handle] = e;
    order_.push_back(e.handle);
    setText(e.handle, desc.text);
    const bool clickable = desc.kind == WidgetKind::PushButton || desc.kind == WidgetKind::DefaultButton ||
                           desc.kind == WidgetKind::CheckBox || desc.kind == WidgetKind::RadioButton;
    // The callback data points into the map. std::map never moves its nodes, so the pointer stays
    // valid until this entry is erased.
    if (clickable) w->callback(clickCallback, &entries_[e.handle]);
    window_->add(w);
    w->redraw();
    return e.handle;
  }

  void destroy(Widget widget) override {
    auto it = entries_.find(widget);
    if (it == entries_.end()) return;
    // The Entry's objects are freed before its map entry goes. order_ is then searched linearly to
    // drop the handle, so radio groups see only live widgets.
    release(it->second, true);
    entries_.erase(it);
    for (size_t i = 0; i < order_.size(); i++)
      if (order_[i] == widget) {
        order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    // The whole window repaints so whatever lay under the removed widget is drawn again.
    window_->redraw();
  }

  void move(Widget widget, int x, int y, int w, int h) override {
    if (Entry* e = find(widget)) {
      e->widget->resize(x, y, w, h);
      window_->redraw();
    }
  }

  void setText(Widget widget, const std::string& text) override {
    Entry* e = find(widget);
    if (!e) return;
    // Rich text replaces the buffer's text and edit fields replace their value, both unescaped.
    // Progress bars, lists and pictures keep no text and ignore the call. Every other kind stores
    // an escaped copy as its label.
    switch (e->kind) {
      case WidgetKind::RichText:
        e->buffer->text(text.c_str());
        break;
      case WidgetKind::Edit:
        static_cast<Fl_Input*>(e->widget)->value(text.c_str());
        break;
      case WidgetKind::Progress:
      case WidgetKind::List:
      case WidgetKind::Picture:
        break;
      default:
        e->widget->copy_label(labelText(text).c_str());
        break;
    }
    e->widget->redraw();
    // A text has no box: the window repaints the old text's background.
    if (e->kind == WidgetKind::Text)
      window_->damage(FL_DAMAGE_ALL, e->widget->x(), e->widget->y(), e->widget->w(), e->widget->h());
  }

  std::string text(Widget widget) override {
    Entry* e = find(widget);
    if (!e) return std::string();
    // Edit fields and rich text return their contents as typed. Other kinds return the label with
    // its '@' escaping undone, or an empty string when no label was set.
    if (e->kind == WidgetKind::Edit) return static_cast<Fl_Input*>(e->widget)->value();
    if (e->kind == WidgetKind::RichText) {
      // The buffer hands out a malloc'd copy, which is released with free after it is copied into
      // out.
      char* t = e->buffer->text();
      std::string out = t ? t : "";
      free(t);
      return out;
    }
    return plainText(e->widget->label());
  }

  void enable(Widget widget, bool on) override {
    if (Entry* e = find(widget)) {
      if (on)
        e->widget->activate();
      else
        e->widget->deactivate();
    }
  }

  void show(Widget widget, bool on) override {
    if (Entry* e = find(widget)) {
      if (on)
        e->widget->show();
      else
        e->widget->hide();
      // Hiding leaves a hole that the window must repaint.
      window_->redraw();
    }
  }

  void setChecked(Widget widget, bool on) override {
    Entry* e = find(widget);
    // Only check boxes and radio buttons hold a checked state; for other kinds, setting is ignored
    // and checked reports false.
    if (e && (e->kind == WidgetKind::CheckBox || e->kind == WidgetKind::RadioButton))
      static_cast<Fl_Button*>(e->widget)->value(on ? 1 : 0);
  }

  bool checked(Widget widget) override {
    Entry* e = find(widget);
    return e && (e->kind == WidgetKind::CheckBox || e->kind == WidgetKind::RadioButton) &&
           static_cast<Fl_Button*>(e->widget)->value() != 0;
  }

  void setProgress(Widget widget, int percent) override {
    Entry* e = find(widget);
    if (!e || e->kind != WidgetKind::Progress) return;
    // The value is clamped to 0..100, so 130 becomes 100 and -5 becomes 0.
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    static_cast<Fl_Progress*>(e->widget)->value(static_cast<float>(percent));
  }

  void addLine(Widget widget, const std::string& text) override {
    Entry* e = find(widget);
    if (!e || e->kind != WidgetKind::List) return;
    auto* list = static_cast<Fl_Hold_Browser*>(e->widget);
    list->add(text.c_str());
    // Browser lines are numbered from 1, so size() is the line just added; it is selected and
    // scrolled into view at the bottom.
    list->value(list->size());
    list->bottomline(list->size());
  }

  int messageBox(const std::string& text, const std::string& caption, BoxType type, BoxIcon icon,
                 bool secondIsDefault) override;

  bool chooseFolder(const std::string& title, const std::string& start, std::string* path) override {
    // An empty start lets the chooser pick its own folder. A null or empty result counts as a
    // cancel.
    const char* chosen = fl_dir_chooser(title.c_str(), start.empty() ? nullptr : start.c_str(), 0);
    if (!chosen || !*chosen) return false;
    *path = chosen;
    // The chooser ends folders with a separator; the path names the folder itself.
    while (path->size() > 1 && path->back() == '/') path->pop_back();
    return true;
  }

  void pumpEvents() override {
    // Handles whatever events are pending without waiting for more.
    Fl::check();
  }

  int runLoop() override {
    // The flag is reset so an earlier quit does not end this loop at once. Each round waits at
    // most 0.25 s, so a quit set outside any event is noticed within a quarter second. The loop
    // also ends when the window is no longer shown.
    quit_ = false;
    while (!quit_ && window_ && window_->shown()) Fl::wait(0.25);
    if (window_) window_->hide();
    Fl::flush();
    // If the window closed without a quit, the last code set is returned (0 at first).
    return quitCode_;
  }

  void quit(int code) override {
    // Only flags the request; runLoop notices it on its next round.
    quit_ = true;
    quitCode_ = code;
  }

 private:
  // Returns null for unknown or destroyed handles, which the public methods treat as nothing to
  // do.
  Entry* find(Widget widget) {
    auto it = entries_.find(widget);
    return it == entries_.end() ? nullptr : &it->second;
  }

  // Takes a widget off the window; deleted later, so that a widget may go while its own
  // callback runs.
  void release(Entry& e, bool deferred) {
    // A second release of the same entry finds widget null and returns.
    if (!e.widget) return;
    // The callback is cleared first so that no click can reach an Entry that is about to be
    // erased.
    e.widget->callback(static_cast<Fl_Callback*>(nullptr), nullptr);
    // The display is detached from its buffer before the buffer is deleted below.
    if (e.kind == WidgetKind::RichText) static_cast<Fl_Text_Display*>(e.widget)->buffer(nullptr);
    window_->remove(e.widget);
    if (deferred)
      Fl::delete_widget(e.widget);
    else
      delete e.widget;
    // Buffer and image are not part of FLTK's widget tree, so they are freed at once even when the
    // widget's own deletion is deferred.
    delete e.buffer;
    delete e.image;
    e.widget = nullptr;
    e.buffer = nullptr;
    e.image = nullptr;
  }

  static void clickCallback(Fl_Widget*, void* data) {
    auto* e = static_cast<Entry*>(data);
    FltkToolkit* self = e->owner;
    // The handle is copied because the onCommand handler may destroy this widget and erase the
    // entry e points to.
    const Widget handle = e->handle;
    // For a radio button, the kinds and group starts of all widgets are gathered in creation
    // order. The indices radioPartners returns are cleared, and then the clicked button is set.
    if (e->kind == WidgetKind::RadioButton) {
      std::vector<WidgetKind> kinds;
      std::vector<bool> starts;
      size_t clicked = 0;
      for (size_t i = 0; i < self->order_.size(); i++) {
        const Entry& o = self->entries_[self->order_[i]];
        if (o.handle == handle) clicked = i;
        kinds.push_back(o.kind);
        starts.push_back(o.startsGroup);
      }
      for (size_t k : radioPartners(kinds, starts, clicked))
        static_cast<Fl_Button*>(self->entries_[self->order_[k]].widget)->value(0);
      static_cast<Fl_Button*>(e->widget)->value(1);
    }
    if (self->events_) self->events_->onCommand(e->id, kClicked, handle);
  }

  static void closeCallback(Fl_Widget*, void* data) {
    auto* self = static_cast<FltkToolkit*>(data);
    // Escape reaches the window's callback too; only the title bar's button closes.
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    // The window is not hidden here; whether it closes is left to the onCloseRequest handler.
    if (self->events_) self->events_->onCloseRequest();
  }

  Fl_Double_Window* window_ = nullptr;  // the close button asks the owner (closeCallback)
  Fl_RGB_Image* icon_ = nullptr;
  std::string title_;
  ToolkitEvents* events_ = nullptr;
  // Every live widget by handle; an entry is erased only in destroy.
  std::map<Widget, Entry> entries_;
  // Live handles in creation order, which is the order radio groups are read in.
  std::vector<Widget> order_;
  Widget lastHandle_ = 0;
  bool quit_ = false;
  int quitCode_ = 0;
};

// A modal box over the main window with the Windows order of buttons (OK Cancel, Yes No);
// Enter presses the default button, Escape the last one (Cancel, No); the close button
// answers as Escape.
int FltkToolkit::messageBox(const std::string& text, const std::string& caption, BoxType type, BoxIcon icon,
                            bool secondIsDefault) {
  struct Choice {
    const char* label;
    int answer;
  };
  std::vector<Choice> choices;
  if (type == BoxType::Ok) choices = {{"OK", kAnswerOk}};
  if (type == BoxType::OkCancel) choices = {{"OK", kAnswerOk}, {"Cancel", kAnswerCancel}};
  if (type == BoxType::YesNo) choices = {{"&Yes", kAnswerYes}, {"&No", kAnswerNo}};
  const int escapeAnswer = choices.back().answer;
  // The second button is the default only when asked and when a second button exists; for Ok it is
  // always the first.
  const size_t defaultIndex = secondIsDefault && choices.size() > 1 ? 1 : 0;

  fl_font(FL_HELVETICA, kFontSize);
  int tw = 0, th = 0;
  const std::string shown = labelText(text);
  // fl_measure wraps at the width passed in, so text wider than 360 pixels breaks into lines, and
  // tw and th come back as the wrapped size. The final 0 turns off symbol parsing.
  tw = 360;
  fl_measure(shown.c_str(), tw, th, 0);
  const int iconWidth = icon == BoxIcon::Question ? 44 : 0;
  // For example, text measured at 200x14 with no icon gives width 240. That is above the 190 that
  // two buttons need and the 200 minimum. The text height rises to 32, so the box is 107 tall.
  int width = tw + iconWidth + 40;
  const int buttons = static_cast<int>(choices.size()) * 85 + 20;
  if (width < buttons) width = buttons;
  if (width < 200) width = 200;
  // The text area is at least as tall as the question icon.
  const int textHeight = th < 32 ? 32 : th;
  const int height = textHeight + 30 + 45;

  Fl_Group::current(nullptr);
  // The box lives on the stack, and its constructor makes it the current group. The boxes and
  // buttons made with new until end() become its children and are deleted with it when the
  // function returns.
  Fl_Double_Window box(width, height, nullptr);
  box.copy_label(caption.c_str());
  if (icon == BoxIcon::Question) {
    auto* q = new Fl_Box(FL_OVAL_BOX, 15, 15, 32, 32, "?");
    q->color(fl_rgb_color(0x33, 0x66, 0xcc));
    q->labelcolor(FL_WHITE);
    q->labelsize(20);
    q->labelfont(FL_HELVETICA_BOLD);
  }
  auto* message = new Fl_Box(15 + iconWidth, 15, tw + 10, textHeight);
  message->copy_label(shown.c_str());
  message->labelsize(kFontSize);
  message->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_WRAP);
  int answer = 0;
  struct Press {
    int* target;
    int value;
  };
  // The vector is sized once, before any callback gets an element's address, and never resized
  // afterwards, so those addresses hold.
  std::vector<Press> presses(choices.size());
  // Buttons are 75 wide on an 85-pixel step, aligned to the right; in a 240-wide box, two buttons
  // start at x 65 and 150.
  int x = width - static_cast<int>(choices.size()) * 85 - 5;
  for (size_t i = 0; i < choices.size(); i++) {
    presses[i] = Press{&answer, choices[i].answer};
    // The default button is a return button, which answers Enter.
    Fl_Button* b = i == defaultIndex ? new Fl_Return_Button(x, height - 35, 75, 25)
                                     : new Fl_Button(x, height - 35, 75, 25);
    b->copy_label(choices[i].label);
    b->labelsize(kFontSize);
    b->callback(
        [](Fl_Widget*, void* d) {
          auto* p = static_cast<Press*>(d);
          *p->target = p->value;
        },
        &presses[i]);
    x += 85;
  }
  box.end();
  // presses.back() is the last choice, so Escape and the close button give its answer through the
  // window callback.
  box.callback(
      [](Fl_Widget*, void* d) {
        auto* p = static_cast<Press*>(d);
        *p->target = p->value;
      },
      &presses.back());
  if (window_) {
    // The box is centred over the main window when there is one; otherwise FLTK places it.
    box.position(window_->x() + (window_->w() - width) / 2, window_->y() + (window_->h() - height) / 2);
  }
  box.set_modal();
  // set_modal blocks input to other windows. The loop below waits until a button sets answer,
  // which is 0 until then, or until the box is hidden.
  box.show();
  while (answer == 0 && box.shown()) Fl::wait();
  box.hide();
  Fl::flush();
  // A box hidden with no button pressed still returns the Escape answer.
  if (answer == 0) answer = escapeAnswer;
  return answer;
}

}  // namespace

// Returns a toolkit without a window; createWindow opens the display.
std::unique_ptr<Toolkit> makeFltkToolkit() { return std::unique_ptr<Toolkit>(new FltkToolkit); }

}  // namespace gui
