/*
 * Implements the Toolkit interface with plain records so that window code can run in tests. Each
 * created widget is an Item in a vector, addressed by its index plus one, and each call only
 * changes those records. Destroyed items stay in place marked dead, so handles are never reused
 * and find rejects them. Message boxes, the folder chooser, the event pump and the run loop
 * consume queued answers and steps in order. click and requestClose play the user's side and
 * report to the events given to createWindow.
 */
#include "platform/gui/memory_toolkit.h"

namespace gui {

// Always succeeds, also when called again. The icon is copied, so the caller's Picture need not
// outlive the call.
bool MemoryToolkit::createWindow(const std::string& t, int w, int h, const Picture* i, ToolkitEvents* events) {
  windowMade = true;
  title = t;
  clientWidth = w;
  clientHeight = h;
  hasIcon = i != nullptr;
  if (i) icon = *i;
  events_ = events;
  return true;
}

void MemoryToolkit::clientSize(int* width, int* height) {
  *width = clientWidth;
  *height = clientHeight;
}

Widget MemoryToolkit::create(const WidgetDesc& desc) {
  Item it;
  // The handle is the position plus one, so the first widget is 1 and find can index directly.
  it.handle = static_cast<Widget>(items_.size()) + 1;
  it.desc = desc;
  // The picture pointer is cleared and the pixels are copied. A picture's recorded size becomes
  // its own size, as in the FLTK toolkit.
  it.desc.picture = nullptr;
  if (desc.kind == WidgetKind::Picture && desc.picture) {
    it.picture = *desc.picture;
    it.desc.w = it.picture.width;
    it.desc.h = it.picture.height;
  }
  items_.push_back(it);
  return it.handle;
}

MemoryToolkit::Item* MemoryToolkit::find(Widget widget) {
  // A handle of 0, a negative one or one past the end gives null, as does a destroyed item.
  if (widget <= 0 || static_cast<size_t>(widget) > items_.size()) return nullptr;
  Item* it = &items_[static_cast<size_t>(widget) - 1];
  return it->alive ? it : nullptr;
}

const MemoryToolkit::Item* MemoryToolkit::item(Widget widget) const {
  // Shares find's checks and returns the item read-only.
  return const_cast<MemoryToolkit*>(this)->find(widget);
}

void MemoryToolkit::destroy(Widget widget) {
  // Only marks the item dead; it keeps its slot and its handle.
  if (Item* it = find(widget)) it->alive = false;
}

void MemoryToolkit::move(Widget widget, int x, int y, int w, int h) {
  if (Item* it = find(widget)) {
    it->desc.x = x, it->desc.y = y, it->desc.w = w, it->desc.h = h;
  }
}

void MemoryToolkit::setText(Widget widget, const std::string& text) {
  if (Item* it = find(widget)) it->desc.text = text;
}

std::string MemoryToolkit::text(Widget widget) {
  const Item* it = find(widget);
  return it ? it->desc.text : std::string();
}

void MemoryToolkit::enable(Widget widget, bool on) {
  if (Item* it = find(widget)) it->enabled = on;
}

void MemoryToolkit::show(Widget widget, bool on) {
  if (Item* it = find(widget)) it->visible = on;
}

void MemoryToolkit::setChecked(Widget widget, bool on) {
  if (Item* it = find(widget)) it->checked = on;
}

bool MemoryToolkit::checked(Widget widget) {
  const Item* it = find(widget);
  return it && it->checked;
}

void MemoryToolkit::setProgress(Widget widget, int percent) {
  if (Item* it = find(widget)) it->progress = percent < 0 ? 0 : percent > 100 ? 100 : percent;
}

void MemoryToolkit::addLine(Widget widget, const std::string& text) {
  Item* it = find(widget);
  if (!it) return;
  it->lines.push_back(text);
  // The newest line becomes the selection, counted from 0.
  it->selected = static_cast<int>(it->lines.size()) - 1;
  // A list's extent is its widest line at kCharWidth per character; adding "abcd" makes it at
  // least 24.
  const int width = static_cast<int>(text.size()) * kCharWidth;
  if (width > it->extent) it->extent = width;
}

int MemoryToolkit::messageBox(const std::string& text, const std::string& caption, BoxType type, BoxIcon icon,
                              bool secondIsDefault) {
  // Every call is recorded in boxes before its answer is taken.
  boxes.push_back(Box{text, caption, type, icon, secondIsDefault});
  if (boxAnswers.empty()) return type == BoxType::YesNo ? kAnswerYes : kAnswerOk;
  const int a = boxAnswers.front();
  boxAnswers.pop_front();
  return a;
}

bool MemoryToolkit::chooseFolder(const std::string& t, const std::string& start, std::string* path) {
  folderTitles.push_back(t);
  folderStarts.push_back(start);
  // Title and start are recorded even when the answer is a cancel.
  if (folderAnswers.empty()) return false;
  const std::string a = folderAnswers.front();
  folderAnswers.pop_front();
  if (a.empty()) return false;
  *path = a;
  return true;
}

void MemoryToolkit::pumpEvents() {
  // Counted even when no step is queued.
  pumpCalls++;
  if (pumpSteps.empty()) return;
  std::function<void()> step = pumpSteps.front();
  pumpSteps.pop_front();
  step();
}

int MemoryToolkit::runLoop() {
  // The flag is reset so an earlier quit does not end this loop at once. A step may call quit,
  // which ends the loop after that step returns.
  quitCalled = false;
  while (!quitCalled) {
    if (steps.empty()) return -2;
    std::function<void()> step = steps.front();
    steps.pop_front();
    step();
  }
  return quitCode;
}

void MemoryToolkit::quit(int code) {
  quitCalled = true;
  quitCode = code;
}

std::vector<const MemoryToolkit::Item*> MemoryToolkit::live() const {
  std::vector<const Item*> out;
  for (const Item& it : items_)
    if (it.alive) out.push_back(&it);
  return out;
}

Widget MemoryToolkit::byId(int id) const {
  // Searches newest first, so among widgets sharing an id, or a text in byText, the last one
  // created wins.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (it->alive && it->desc.id == id) return it->handle;
  return 0;
}

Widget MemoryToolkit::byText(const std::string& text) const {
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (it->alive && it->desc.text == text) return it->handle;
  return 0;
}

bool MemoryToolkit::click(Widget widget) {
  Item* it = find(widget);
  if (!it || !it->enabled || !it->visible) return false;
  // The check box flips before the owner is told, so its handler reads the new state.
  if (it->desc.kind == WidgetKind::CheckBox) it->checked = !it->checked;
  if (it->desc.kind == WidgetKind::RadioButton) {
    std::vector<WidgetKind> kinds;
    std::vector<bool> starts;
    std::vector<Item*> order;
    size_t clicked = 0;
    // Indices count only live items, so they match the positions passed to radioPartners.
    for (Item& i : items_)
      if (i.alive) {
        if (&i == it) clicked = order.size();
        kinds.push_back(i.desc.kind);
        starts.push_back(i.desc.startsGroup);
        order.push_back(&i);
      }
    for (size_t k : radioPartners(kinds, starts, clicked)) order[k]->checked = false;
    it->checked = true;
  }
  // The owner hears of the click for every kind of widget, not only buttons.
  if (events_) events_->onCommand(it->desc.id, kClicked, widget);
  return true;
}

void MemoryToolkit::requestClose() {
  if (events_) events_->onCloseRequest();
}

}  // namespace gui
