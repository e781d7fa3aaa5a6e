/*
 * Converts RTF to plain text, loads pictures through the engine, and drives a wizard-style
 * installer window. run builds the window, its four navigation buttons and a separator once, has
 * the engine show the current page, then enters the toolkit's event loop. Clicks reach onCommand,
 * which forwards them to the engine's navigation and to every page field; busy_ blocks re-entry
 * while long work pumps events. createControl rebuilds a page's widgets from the engine's control
 * list and records them by name, so setProgress, setStatusText and addListLine can find them
 * later. The message-box helpers turn the toolkit's answers into 1 or 0.
 */
#include "installer/window_ui.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------- rich text

std::string rtfToText(const std::string& rtf) {
  // Input without the RTF header is returned unchanged, so plain text passes straight through.
  if (rtf.compare(0, 5, "{\\rtf") != 0) return rtf;
  // Destinations whose text is never shown: a group that opens with one of these words is skipped
  // whole.
  static const char* const kSkipped[] = {"fonttbl", "colortbl", "stylesheet", "info", "pict", "listtable",
                                         "listoverridetable", "header", "footer", "object"};
  std::string out;
  // Per open group: whether its text is left out.
  std::vector<bool> skip{false};
  bool groupStart = false;  // the last thing read opened a group
  size_t i = 0;
  const size_t n = rtf.size();
  auto emit = [&](char c) {
    if (!skip.back()) out += c;
  };
  while (i < n) {
    const char c = rtf[i];
    if (c == '{') {
      skip.push_back(skip.back());
      groupStart = true;
      i++;
      continue;
    }
    if (c == '}') {
      if (skip.size() > 1) skip.pop_back();
      groupStart = false;
      i++;
      continue;
    }
    // Saved before the reset so that only the first control right after an opening brace can mark
    // the group as a skipped destination: "{\*\foo x}" is skipped, "{a\*\foo x}" is not.
    const bool atGroupStart = groupStart;
    groupStart = false;
    // Raw line breaks are not text in RTF; only \par, \line or an escaped break produce newlines.
    if (c == '\r' || c == '\n') {
      i++;
      continue;
    }
    if (c != '\\') {
      emit(c);
      i++;
      continue;
    }
    // A control word or symbol.
    i++;
    if (i >= n) break;
    const char s = rtf[i];
    if (!isalpha(static_cast<unsigned char>(s))) {
      i++;
      switch (s) {
        case '\\':
        case '{':
        case '}':
          emit(s);
          break;
        case '~':
          emit(' ');
          break;
        case '_':
          emit('-');
          break;
        case '\'': {
          // \'hh emits the byte with that hex value, so \'41 gives 'A'; an incomplete or non-hex
          // pair emits nothing, and the characters after it are read as ordinary text.
          if (i + 2 <= n && isxdigit(static_cast<unsigned char>(rtf[i])) &&
              isxdigit(static_cast<unsigned char>(rtf[i + 1]))) {
            emit(static_cast<char>(strtol(rtf.substr(i, 2).c_str(), nullptr, 16)));
            i += 2;
          }
          break;
        }
        case '*':
          // An optional destination: its group is left out.
          if (atGroupStart) skip.back() = true;
          break;
        case '\r':
        case '\n':
          emit('\n');
          break;
        default:
          break;  // \- optional hyphen, \| and others: nothing
      }
      continue;
    }
    size_t start = i;
    while (i < n && isalpha(static_cast<unsigned char>(rtf[i]))) i++;
    const std::string word = rtf.substr(start, i - start);
    // An optional numeric parameter, possibly negative, is consumed and dropped, so \fs24 yields
    // the word "fs".
    if (i < n && (rtf[i] == '-' || isdigit(static_cast<unsigned char>(rtf[i])))) {
      i++;
      while (i < n && isdigit(static_cast<unsigned char>(rtf[i]))) i++;
    }
    if (i < n && rtf[i] == ' ') i++;  // the delimiter belongs to the word
    if (atGroupStart)
      for (const char* d : kSkipped)
        if (word == d) skip.back() = true;
    if (word == "par" || word == "line") emit('\n');
    if (word == "tab") emit('\t');
    // \uN is followed by its plain fallback character, which is kept.
  }
  return out;
}

bool loadPicture(InstallerBase* engine, const char* key, gui::Picture* picture) {
  if (!engine || !key) return false;
  uint32_t size = 0, w = 0, h = 0;
  uint8_t* data = engine->loadImage(key, &size);
  // pictureFits also reports the width and height used to size the copy below.
  const bool fits = data && archive::pictureFits(data, size, &w, &h);
  if (fits) {
    picture->width = static_cast<int>(w);
    picture->height = static_cast<int>(h);
    // Pixels are copied starting 8 bytes into the buffer and span w*h*4 bytes.
    picture->pixels.assign(data + 8, data + 8 + static_cast<size_t>(w) * h * 4);
  }
  // The buffer is freed whether or not it fit; on failure the picture is left untouched.
  free(data);
  return fits;
}

// ---------------------------------------------------------------- the window

WindowUI::~WindowUI() {
  for (auto& f : fields_) f->destroyControls();
  fields_.clear();
}

int WindowUI::run() {
  if (!engine_ || !toolkit_) return -1;
  gui::Picture icon;
  const bool hasIcon = loadPicture(engine_, "AppIcon", &icon);
  char name[100] = {0}, version[100] = {0};
  engine_->getFullname(name, sizeof name);
  engine_->getVersionString(version, sizeof version);
  const std::string title = std::string(name) + " - ver. " + version;
  if (!windowMade_) {
    // The window and its buttons are built only on the first run; later runs reuse them.
    if (!toolkit_->createWindow(title, kClientWidth, kClientHeight, hasIcon ? &icon : nullptr, this)) return -1;
    windowMade_ = true;
    static const char* const kLabels[4] = {"&Help", "< &Back", "&Next >", "&Cancel"};
    for (int i = 0; i < 4; i++) {
      gui::WidgetDesc s;
      // Buttons get consecutive ids from kHelpId in the order Help, Back, Next, Cancel, which
      // button() relies on; Next is the default button.
      s.kind = i == 2 ? gui::WidgetKind::DefaultButton : gui::WidgetKind::PushButton;
      s.text = kLabels[i];
      s.id = kHelpId + i;
      buttons_[i] = toolkit_->create(s);
    }
    gui::WidgetDesc line;
    line.kind = gui::WidgetKind::Frame;
    line.id = -1;
    separator_ = toolkit_->create(line);
    layout();  // in place already should the first page run the procedure
  }
  // busy_ is held while the engine shows the page, so clicks and close requests that arrive
  // meanwhile are ignored.
  busy_ = true;
  engine_->showPage(engine_->currentPage(), this);
  busy_ = false;
  layout();
  // If showing the page already cancelled or finished the install, the event loop is never
  // entered.
  if (engine_->isCancelled() || engine_->isFinished()) return 0;
  loopResult_ = toolkit_->runLoop();
  return 0;
}

void WindowUI::layout() {
  int w = 0, h = 0;
  toolkit_->clientSize(&w, &h);
  // Everything is placed relative to the client size: with a width of 500, Back sits at x 240,
  // Next at 315 and Cancel at 415, each 75 wide and 35 above the bottom edge, with the separator
  // 50 above it.
  toolkit_->move(buttons_[0], 10, h - 35, 75, 25);
  toolkit_->move(buttons_[1], w - 260, h - 35, 75, 25);
  toolkit_->move(buttons_[2], w - 185, h - 35, 75, 25);
  toolkit_->move(buttons_[3], w - 85, h - 35, 75, 25);
  toolkit_->move(separator_, 0, h - 50, w, 1);
}

void WindowUI::onCommand(int id, int code, gui::Widget widget) {
  // A click that arrives while another one's work pumps the events (the copy page) would
  // re-enter the navigation: it is ignored, as the buttons are then disabled anyway.
  if (busy_ || !engine_) return;
  busy_ = true;
  if (id == kHelpId) engine_->showHelp();
  if (id == kBackId) engine_->back(this);
  if (id == kNextId) engine_->next(this);
  if (id == kCancelId) engine_->cancel(this);
  // Every field sees every command, including the navigation buttons' own ids.
  for (size_t i = 0; i < fields_.size(); i++) fields_[i]->onCommand(id, code, widget);
  busy_ = false;
  // The loop ends with -1 on cancel and 0 on finish; otherwise it keeps running.
  if (engine_->isCancelled())
    toolkit_->quit(-1);
  else if (engine_->isFinished())
    toolkit_->quit(0);
}

void WindowUI::onCloseRequest() {
  // The procedure runs inside a click and keeps pumping the window's events: closing the
  // window then would pull it away under the procedure, so the request is ignored.
  if (busy_) return;
  toolkit_->quit(0);
}

void WindowUI::destroyControls() {
  for (const ControlRecord& c : controls_)
    if (c.window) toolkit_->destroy(c.window);
  controls_.clear();
}

int WindowUI::createControl(int page) {
  if (!engine_) return -1;
  // The previous page's controls are destroyed first, so controls_ holds only the current page.
  destroyControls();
  const int count = engine_->pageControlCount();
  for (int i = 0; i < count; i++) {
    const PageControl c = engine_->getPageControl(i);
    gui::WidgetDesc s;
    s.x = c.x, s.y = c.y, s.w = c.w, s.h = c.h;
    // Only rich text, progress and list widgets get ids, 1000 plus their index; all others get -1.
    s.id = c.kind == kControlRichEditText || c.kind == kControlProgress || c.kind == kControlList ? 1000 + i : -1;
    const char* text = c.text ? c.text : "";
    gui::Picture picture;
    bool make = true;
    switch (c.kind) {
      case kControlText:
        s.kind = gui::WidgetKind::Text;
        s.text = text;
        // hAlign 22 centres the text, 23 right-aligns it, and any other value aligns it left.
        s.align = c.hAlign == 22 ? gui::Align::Center : c.hAlign == 23 ? gui::Align::Right : gui::Align::Left;
        break;
      case kControlImage:
        s.kind = gui::WidgetKind::Picture;
        // An image that fails to load makes no widget; picture stays alive until create runs later
        // in this same iteration.
        make = loadPicture(engine_, text, &picture);
        s.picture = &picture;
        break;
      case kControlHLine:
        s.kind = gui::WidgetKind::Frame;
        s.text = text;
        break;
      case kControlRichEditText: {
        s.kind = gui::WidgetKind::RichText;
        uint32_t size = 0;
        uint8_t* data = engine_->loadImage(text, &size);
        // The text stops at the first zero byte or at the buffer's end, whichever comes first.
        if (data) s.text = rtfToText(std::string(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size)));
        free(data);
        break;
      }
      case kControlProgress:
        s.kind = gui::WidgetKind::Progress;
        break;
      case kControlList:
        s.kind = gui::WidgetKind::List;
        break;
      default:
        make = false;
        break;
    }
    // Every control gets a record, with window 0 when no widget was made, so its name can still be
    // found.
    controls_.push_back(ControlRecord{page, make ? toolkit_->create(s) : 0, c.name});
  }
  showPage(page);
  return 0;
}

int WindowUI::showPage(int page) { return createPageFields(engine_, toolkit_, page, &fields_, folderNames_); }

int WindowUI::storeFields() {
  if (!engine_) return -1;
  for (auto& f : fields_) f->store();
  return 0;
}

gui::Widget WindowUI::findControl(const char* name) const {
  // Searches from the end and ignores case, so the last record with a matching name wins.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it)
    if (strcasecmp(it->name.c_str(), name) == 0) return it->window;
  return 0;
}

gui::Widget WindowUI::button(int id) const {
  // Ids outside Help..Cancel give 0, which setText and enable quietly ignore but show reports as
  // -1.
  return id >= kHelpId && id <= kCancelId ? buttons_[id - kHelpId] : 0;
}

int WindowUI::setText(int id, const char* text) {
  if (button(id)) toolkit_->setText(button(id), text ? text : "");
  return 0;
}

int WindowUI::enable(int id, bool on) {
  if (button(id)) toolkit_->enable(button(id), on);
  return 0;
}

int WindowUI::show(int id, bool on) {
  if (!button(id)) return -1;
  toolkit_->show(button(id), on);
  return 0;
}

int WindowUI::setProgress(const char* name, int percent) {
  // A record of that name without a widget counts as none.
  const gui::Widget w = findControl(name);
  if (!w) return -1;
  toolkit_->setProgress(w, percent);
  return 0;
}

int WindowUI::setStatusText(const char* text) {
  // Status text goes to the control named "Destination"; if there is none, nothing happens.
  if (const gui::Widget w = findControl("Destination")) toolkit_->setText(w, text ? text : "");
  return 0;
}

int WindowUI::pump(const char*, const char*, int, int) {
  // The arguments are ignored; before the window exists there is nothing to pump.
  if (windowMade_) toolkit_->pumpEvents();
  return 0;
}

int WindowUI::addListLine(const char*, const char*, const char* text, int, int) {
  // Only the text argument is used, appended to the control named "Destfilelist" if it exists.
  if (const gui::Widget w = findControl("Destfilelist")) toolkit_->addLine(w, text ? text : "");
  return 0;
}

int WindowUI::confirmCancel() {
  if (!engine_) return 1;
  char name[100] = {0};
  engine_->getFullname(name, sizeof name);
  const std::string text = std::string("This will cancel the installation of\r") + name + "\rAre you sure?";
  // Returns 1 only when the answer is Yes.
  return toolkit_->messageBox(text, "Cancel confirmation", gui::BoxType::YesNo, gui::BoxIcon::Question, true) ==
         gui::kAnswerYes;
}

int WindowUI::ask(const char* text, int type) {
  // Type 0 shows OK/Cancel and returns 1 on OK, type 1 returns 1 after any answer, type 2 shows
  // Yes/No and returns 1 on Yes; any other type shows an OK box and returns 0.
  const gui::BoxType box = type == 0 ? gui::BoxType::OkCancel : type == 2 ? gui::BoxType::YesNo : gui::BoxType::Ok;
  const int answer = toolkit_->messageBox(text ? text : "", "Installation", box, gui::BoxIcon::None, false);
  if (type == 0) return answer == gui::kAnswerOk;
  if (type == 1) return 1;
  if (type == 2) return answer == gui::kAnswerYes;
  return 0;
}
