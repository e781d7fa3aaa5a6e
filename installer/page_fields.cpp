/*
 * Builds the controls for one installer page's fields and ties each to an engine variable.
 * createPageFields walks the engine's field records and makes a folder entry, check box or radio
 * group for those on the page, stacking them down a shared y cursor. Each field reads its variable
 * into its controls when created (load) and writes it back with store. Check boxes and radio
 * buttons also store on every click. destroyControls releases the widgets and zeroes their
 * handles.
 */
#include "installer/page_fields.h"

namespace {

// Includes the terminating zero, so a stored text is cut to 1023 characters to fit when read back.
const int kValueCapacity = 1024;

gui::Widget make(gui::Toolkit* toolkit, gui::WidgetKind kind, const std::string& text, int x, int y, int w, int h,
                 int id, bool startsGroup = false) {
  gui::WidgetDesc s;
  s.kind = kind;
  s.text = text;
  s.x = x, s.y = y, s.w = w, s.h = h;
  s.id = id;
  s.startsGroup = startsGroup;
  return toolkit->create(s);
}

void drop(gui::Toolkit* toolkit, gui::Widget* widget) {
  // Zeroing the handle makes a second drop of the same widget do nothing.
  if (toolkit && *widget) toolkit->destroy(*widget);
  *widget = 0;
}

// The variable's value; false when it does not exist.
bool readValue(InstallerBase* engine, const std::string& name, std::string* value) {
  char buffer[kValueCapacity] = {0};
  // A negative result means the variable does not exist, and value is then left unchanged.
  if (engine->getVariable(name.c_str(), buffer, sizeof buffer) < 0) return false;
  *value = buffer;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- folder entry

int DirectoryField::create(gui::Toolkit* toolkit, int idBase, int indent, int* y) {
  toolkit_ = toolkit;
  idBase_ = idBase;
  caption_ = make(toolkit, gui::WidgetKind::Text, label_, indent + 10, *y, 296 - indent, 16, idBase, true);
  edit_ = make(toolkit, gui::WidgetKind::Edit, "", indent + 10, *y + 18, 472 - indent, 20, idBase + 1);
  // Placed at a fixed x and 4 pixels above the caption, so it does not move with the indent.
  browse_ = make(toolkit, gui::WidgetKind::PushButton, "Browse...", 382, *y - 4, 100, 20, idBase + 2);
  *y += 56;
  load();
  return 0;
}

int DirectoryField::onCommand(int, int, gui::Widget widget) {
  // Only the Browse button is handled; commands from the caption or the edit are ignored.
  if (!toolkit_ || !widget || widget != browse_) return 0;
  FolderNames plain;
  // Without FolderNames from the caller, a default-constructed one does the translation.
  FolderNames* names = names_ ? names_ : &plain;
  std::string host, folder;
  // The dialog opens at the folder that the edit's current text maps to; a cancelled dialog leaves
  // the edit unchanged.
  if (!toolkit_->chooseFolder(label_, names->hostFolder(toolkit_->text(edit_)), &host)) return 0;
  // A chosen folder that folderName cannot translate is refused with a message, and the edit keeps
  // its old text.
  if (names->folderName(host, &folder))
    toolkit_->setText(edit_, folder);
  else
    toolkit_->messageBox("The folder " + host + " is not on one of the machine's drives.", label_, gui::BoxType::Ok,
                         gui::BoxIcon::None, false);
  return 0;
}

int DirectoryField::load() {
  if (!engine_) return -1;
  std::string value;
  if (toolkit_ && readValue(engine_, variable_, &value)) toolkit_->setText(edit_, value);
  return 0;
}

int DirectoryField::store() {
  if (!engine_) return -1;
  std::string text = toolkit_ ? toolkit_->text(edit_) : std::string();
  // Example: 1500 characters typed are stored as the first 1023.
  if (text.size() > kValueCapacity - 1) text.resize(kValueCapacity - 1);
  engine_->setVariable(variable_.c_str(), text.c_str());
  return 0;
}

int DirectoryField::destroyControls() {
  drop(toolkit_, &caption_);
  drop(toolkit_, &edit_);
  drop(toolkit_, &browse_);
  return 0;
}

// ---------------------------------------------------------------- check box

int CheckBoxField::create(gui::Toolkit* toolkit, int idBase, int indent, int* y) {
  toolkit_ = toolkit;
  idBase_ = idBase;
  box_ = make(toolkit, gui::WidgetKind::CheckBox, label_, indent + 10, *y, 296 - indent, 16, idBase, true);
  *y += 24;
  load();
  return 0;
}

int CheckBoxField::onCommand(int, int code, gui::Widget widget) {
  if (widget && widget == box_ && code == gui::kClicked) store();
  return 0;
}

int CheckBoxField::load() {
  if (!engine_) return -1;
  std::string value;
  // Only a value starting with '0' unchecks: "0" and "0x" clear the box, while "", "1" and "yes"
  // check it.
  if (toolkit_ && readValue(engine_, variable_, &value)) toolkit_->setChecked(box_, value.empty() || value[0] != '0');
  return 0;
}

int CheckBoxField::store() {
  if (!engine_) return -1;
  engine_->setVariable(variable_.c_str(), toolkit_ && toolkit_->checked(box_) ? "1" : "0");
  return 0;
}

int CheckBoxField::destroyControls() {
  drop(toolkit_, &box_);
  return 0;
}

// ---------------------------------------------------------------- radio buttons

int RadioButtonsField::create(gui::Toolkit* toolkit, int idBase, int indent, int* y) {
  toolkit_ = toolkit;
  idBase_ = idBase;
  caption_ = make(toolkit, gui::WidgetKind::Text, label_, indent + 10, *y, 296 - indent, 16, idBase);
  *y += 25;
  size_t start = 0;
  // Only text ended by ';' makes a button: "Yes;No;" gives two, and any text after the last ';' is
  // dropped.
  for (size_t end = items_.find(';'); end != std::string::npos; end = items_.find(';', start)) {
    // Button ids run from idBase + 1, the first one starting the group, which lets onCommand find
    // them by id alone.
    const int id = idBase + 1 + static_cast<int>(buttons_.size());
    buttons_.push_back(make(toolkit, gui::WidgetKind::RadioButton, items_.substr(start, end - start), indent + 30, *y,
                            276 - indent, 16, id, buttons_.empty()));
    *y += 24;
    start = end + 1;
  }
  *y += 6;
  load();
  return 0;
}

int RadioButtonsField::onCommand(int id, int code, gui::Widget) {
  if (code == gui::kClicked && id >= idBase_ + 1 && id <= idBase_ + static_cast<int>(buttons_.size())) store();
  return 0;
}

int RadioButtonsField::load() {
  if (!engine_) return -1;
  std::string value;
  if (!toolkit_ || !readValue(engine_, variable_, &value) || value.empty()) return 0;
  // The first character is the index: "2" checks the third button, and a non-digit or out-of-range
  // index checks none.
  const int index = static_cast<unsigned char>(value[0]) - '0';
  if (index >= 0 && index < static_cast<int>(buttons_.size())) toolkit_->setChecked(buttons_[static_cast<size_t>(index)], true);
  return 0;
}

int RadioButtonsField::store() {
  if (!engine_) return -1;
  int selected = 0;
  // The last checked button wins, and when none is checked the value stored is "0".
  for (size_t i = 0; i < buttons_.size(); i++)
    if (toolkit_ && toolkit_->checked(buttons_[i])) selected = static_cast<int>(i);
  const char value[2] = {static_cast<char>('0' + selected), 0};
  engine_->setVariable(variable_.c_str(), value);
  return 0;
}

int RadioButtonsField::destroyControls() {
  drop(toolkit_, &caption_);
  for (gui::Widget& b : buttons_) drop(toolkit_, &b);
  buttons_.clear();
  return 0;
}

// ---------------------------------------------------------------- the page's fields

int createPageFields(InstallerBase* engine, gui::Toolkit* toolkit, int page, PageFieldList* fields,
                     FolderNames* names) {
  if (!engine) return -1;
  // The old controls go before the list is cleared, so no widget outlives its field.
  for (auto& f : *fields) f->destroyControls();
  fields->clear();
  int y = 85;
  for (int i = 0; i < engine->fieldCount(); i++) {
    const FieldRecord f = engine->getField(i);
    if (f.page != page) continue;
    // A record's y of -1 continues below the previous field, and an x of -1 means no indent.
    if (f.y != -1) y = f.y;
    const int indent = f.x != -1 ? f.x : 0;
    std::unique_ptr<PageField> field;
    if (f.type == kFieldDirectory) field.reset(new DirectoryField(engine, f, names));
    if (f.type == kFieldCheckBox) field.reset(new CheckBoxField(engine, f));
    if (f.type == kFieldRadioButtons) field.reset(new RadioButtonsField(engine, f));
    // Records of any other type make no field.
    if (!field) continue;
    field->create(toolkit, 2000, indent, &y);
    fields->push_back(std::move(field));
  }
  return 0;
}
