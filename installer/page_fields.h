// The input fields of a page in the window interface: a folder entry, a check box or a set of
// radio buttons, each bound to one installer variable. A field shows its variable's value
// when made (load) and writes its state back (store) when the page is left and on clicks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "installer/engine.h"
#include "platform/gui/toolkit.h"

// How the folder picker's folders (the host's) and the folder names of the script relate; the
// default takes them as they are. The installer's system maps its drives into a sandbox.
class FolderNames {
 public:
  virtual ~FolderNames() {}
  // The host folder where the picker starts for a folder name (empty: anywhere).
  virtual std::string hostFolder(const std::string& name) { return name; }
  // The folder name of a picked host folder; false when the folder lies on none of the
  // machine's drives.
  virtual bool folderName(const std::string& host, std::string* name) {
    *name = host;
    return true;
  }
};

class PageFieldBase {
 public:
  PageFieldBase(const char* variable, const char* label)
      : variable_(variable ? variable : ""), label_(label ? label : "") {}
  virtual ~PageFieldBase() {}
  // Makes the windows at the running y, advances it and loads the value; 0.
  virtual int create(gui::Toolkit* toolkit, int idBase, int indent, int* y) = 0;
  virtual int onCommand(int id, int code, gui::Widget widget) = 0;
  virtual int load() = 0;   // 0, -1 without engine
  virtual int store() = 0;  // 0, -1 without engine
  const std::string& variable() const { return variable_; }
  const std::string& label() const { return label_; }

 protected:
  // The variable's name and the label are kept whole, so that a field always reads and
  // writes the variable its script names.
  std::string variable_;
  std::string label_;
};

class PageField : public PageFieldBase {
 public:
  using PageFieldBase::PageFieldBase;
  virtual int destroyControls() = 0;

 protected:
  int idBase_ = 0;
  gui::Toolkit* toolkit_ = nullptr;
};

class DirectoryField : public PageField {
 public:
  DirectoryField(InstallerBase* engine, const FieldRecord& f, FolderNames* names)
      : PageField(f.variable, f.label), engine_(engine), names_(names) {}
  ~DirectoryField() override { destroyControls(); }
  int create(gui::Toolkit* toolkit, int idBase, int indent, int* y) override;
  int onCommand(int id, int code, gui::Widget widget) override;
  int load() override;
  int store() override;
  int destroyControls() override;
  gui::Widget edit() const { return edit_; }
  gui::Widget browse() const { return browse_; }

 private:
  InstallerBase* engine_;
  FolderNames* names_;
  gui::Widget caption_ = 0, edit_ = 0, browse_ = 0;
};

class CheckBoxField : public PageField {
 public:
  CheckBoxField(InstallerBase* engine, const FieldRecord& f) : PageField(f.variable, f.label), engine_(engine) {}
  ~CheckBoxField() override { destroyControls(); }
  int create(gui::Toolkit* toolkit, int idBase, int indent, int* y) override;
  int onCommand(int id, int code, gui::Widget widget) override;
  int load() override;
  int store() override;
  int destroyControls() override;
  gui::Widget box() const { return box_; }

 private:
  InstallerBase* engine_;
  gui::Widget box_ = 0;
};

class RadioButtonsField : public PageField {
 public:
  // The items are the field's Content with one ';' appended: every ';' ends one item.
  RadioButtonsField(InstallerBase* engine, const FieldRecord& f)
      : PageField(f.variable, f.label), engine_(engine), items_(std::string(f.content) + ";") {}
  ~RadioButtonsField() override { destroyControls(); }
  int create(gui::Toolkit* toolkit, int idBase, int indent, int* y) override;
  int onCommand(int id, int code, gui::Widget widget) override;
  int load() override;
  int store() override;
  int destroyControls() override;
  const std::vector<gui::Widget>& buttons() const { return buttons_; }

 private:
  InstallerBase* engine_;
  std::string items_;
  gui::Widget caption_ = 0;
  std::vector<gui::Widget> buttons_;
};

// The table of the current page's fields, in creation order.
using PageFieldList = std::vector<std::unique_ptr<PageField>>;

// Replaces the fields of the table by those of `page`: the fields whose record names that page
// (a field whose condition is false has none), placed from y = 85 down. 0, -1 without engine.
// Folder entries map their picks through `names` (not owned).
int createPageFields(InstallerBase* engine, gui::Toolkit* toolkit, int page, PageFieldList* fields, FolderNames* names);
