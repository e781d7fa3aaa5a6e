// Page navigation and page display.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "installer/engine.h"

namespace {

// The check of the running-applications page: the page may be left when none of its
// programs runs.
class RunningAppsCheck : public PageCheck {
 public:
  // Returns 0 while any listed program runs, which keeps the page, and 1 when none does, which
  // lets Next leave it and makes Next and Back skip it; a missing engine or UI, or an empty name
  // list, also gives 1.
  int check(InstallerEngine* engine, InstallerUI* ui) override {
    if (!engine || !ui || names.empty()) return 1;
    bool running = false;
    for (const std::string& name : names) {
      if (engine->findRunningApps(name.c_str())) {
        running = true;
        // Running programs are listed only while report is set, which showPage does for its one
        // call, so the repeated checks in next() and back() add no lines.
        if (report) ui->addListLine(nullptr, nullptr, name.c_str(), 0, 0);
      }
    }
    return running ? 0 : 1;
  }
  std::vector<std::string> names;
  int report = 0;
};

// One shared instance: each showing of a RunningApps page refills its names and attaches it to
// that page's record.
RunningAppsCheck runningAppsCheck;

// Base-10 parse of the leading digits: "12px" gives 12, while null or non-numeric text gives 0.
int32_t readIntAttr(const char* s) { return s ? static_cast<int32_t>(strtol(s, nullptr, 10)) : 0; }

}  // namespace

int InstallerEngine::firstOrdinaryPage() {
  for (int i = 0; i < dialogs.count(); i++)
    if (dialogs[i].special == 0) return i;
  return -1;
}

int InstallerEngine::lastOrdinaryPage() {
  for (int i = dialogs.count() - 1; i >= 0; i--)
    if (dialogs[i].special == 0) return i;
  return -1;
}

// Bounds-checked, and the node name must match exactly, case included.
bool InstallerEngine::pageNamed(int page, const char* name) {
  return page >= 0 && page < dialogs.count() && strcmp(script.name(dialogs[page].node), name) == 0;
}

// Next and Back walk in a loop rather than by recursion: a page that is to be skipped moves
// on in the same direction, and when there is nowhere left to go the walk stays on the page
// it reached last (Back stays on the page it left).
int InstallerEngine::next(InstallerUI* ui) {
  if (!ui || dialogs.count() == 0) return -1;
  // The guard caps the walk at count + 2 passes, so a run of skipped pages cannot loop forever.
  for (int guard = 0; guard <= dialogs.count() + 1; guard++) {
    // Leaving the last ordinary page or the last dialog finishes; PostInstall runs only after a
    // successful procedure and outside uninstall mode.
    if (currentPage_ == lastOrdinaryPage() || currentPage_ == dialogs.count() - 1) {
      if (procedureResult == 0 && !uninstallMode()) runProgramList("PostInstall");
      finished = 1;
      return 0;
    }
    // A check that returns 0 holds the current page: it is shown again and Next reports -1.
    if (currentPage_ >= 0 && currentPage_ < dialogs.count() && dialogs[currentPage_].pageCheck &&
        dialogs[currentPage_].pageCheck->check(this, ui) == 0) {
      showPage(currentPage_, ui);
      return -1;
    }
    int candidate = currentPage_;
    // The next page with special == 0; when there is none, candidate stays on the current page.
    for (int i = currentPage_ + 1; i < dialogs.count(); i++)
      if (dialogs[i].special == 0) {
        candidate = i;
        break;
      }
    bool moved = candidate != currentPage_;
    currentPage_ = candidate;
    showPage(currentPage_, ui);
    const DialogRecord& d = dialogs[currentPage_];
    // A page is skipped when its non-empty condition tests false, or when its check lets it be
    // left.
    bool skip = (d.condition[0] && testCondition(d.condition) == 0) || (d.pageCheck && d.pageCheck->check(this, ui) != 0);
    if (!skip) return 0;
    // Without a move, the next pass tests the finish condition again with the page unchanged.
    if (!moved) {
      // Nothing further to move to: finish as on the last page.
      continue;
    }
  }
  return 0;
}

int InstallerEngine::back(InstallerUI* ui) {
  if (!ui || dialogs.count() == 0) return -1;
  int left = currentPage_;
  for (int guard = 0; guard <= dialogs.count(); guard++) {
    int candidate = currentPage_;
    // At or before the first ordinary page no search runs, so the candidate equals the current
    // page and the walk stops.
    if (currentPage_ > firstOrdinaryPage())
      for (int i = currentPage_ - 1; i >= 0; i--)
        if (dialogs[i].special == 0) {
          candidate = i;
          break;
        }
    if (candidate == currentPage_) break;  // nowhere further back
    currentPage_ = candidate;
    showPage(currentPage_, ui);
    const DialogRecord& d = dialogs[currentPage_];
    bool skip = (d.condition[0] && testCondition(d.condition) == 0) || (d.pageCheck && d.pageCheck->check(this, ui) != 0);
    if (!skip) return 0;
  }
  // Every page before it is skipped: stay on the page that was left.
  if (currentPage_ != left && left >= 0 && left < dialogs.count()) showPage(left, ui);
  return 0;
}

int InstallerEngine::cancel(InstallerUI* ui) {
  if (!ui) return -1;
  if (ui->confirmCancel()) cancelled = 1;
  return 0;
}

int InstallerEngine::showPage(int page, InstallerUI* ui) {
  if (!ui || page < 0 || page >= dialogs.count()) return -1;
  // leavePage receives currentPage_ as it stands before it is updated below; next() and back()
  // have already moved it to the target.
  freePageControls();
  ui->leavePage(currentPage_);
  int last = lastOrdinaryPage();
  if (page == last || page == dialogs.count() - 1) {
    ui->setNextButtonText("Finish");
    ui->enableNextButton(true);
    ui->enableBackButton(false);
    ui->enableCancelButton(false);
    ui->enableHelpButton(false);
  } else if (pageNamed(page, "License")) {
    ui->setNextButtonText("I agree");
    ui->setCancelButtonText("I disagree");
  } else {
    ui->setNextButtonText("Next");
    ui->setCancelButtonText("Cancel");
    ui->enableBackButton(true);
    ui->enableNextButton(true);
    ui->enableHelpButton(true);
    ui->enableCancelButton(true);
  }
  // Applied after the branches above, so the first ordinary page never offers Back.
  if (page == firstOrdinaryPage()) {
    ui->enableBackButton(false);
    ui->enableNextButton(true);
  }
  // After a failed procedure a Finish page directly followed by BadFinish shows BadFinish instead:
  // Finish at 5 and BadFinish at 6 build 6's controls, keeping the buttons chosen for 5.
  if (pageNamed(page, "Finish") && page + 1 < dialogs.count() && procedureResult != 0 &&
      pageNamed(page + 1, "BadFinish"))
    page++;

  PList<int> kids(32);
  script.children(dialogs[page].node, &kids);
  static const char* const kinds[] = {"Text", "Image", "HLine", "RichEditText", "Progress", "List"};
  for (int i = 0; i < kids.count(); i++) {
    int node = kids[i];
    int kind = -1;
    // The position in kinds is the offset from kControlText: "HLine" becomes kControlText + 2.
    for (int k = 0; k < 6; k++)
      if (strcasecmp(script.name(node), kinds[k]) == 0) kind = kControlText + k;
    if (kind < 0) continue;
    const char* condition = script.getAttribute(node, "Condition");
    if (condition && testCondition(condition) == 0) continue;
    const char* x = script.getAttribute(node, "x");
    const char* y = script.getAttribute(node, "y");
    // A control needs both x and y; one missing either is dropped.
    if (!x || !y) continue;
    const char* text = script.value(node);
    if (kind == kControlImage) {
      // A picture is shown only when its pixels fit the inflated entry.
      uint32_t size = 0, w = 0, h = 0;
      // The node's text names the picture; it is loaded only to test the fit and freed at once.
      uint8_t* picture = loadImage(text ? text : "", &size);
      bool fits = picture && archive::pictureFits(picture, size, &w, &h);
      free(picture);
      if (!fits) continue;
    }
    PageControl c;
    // Zeroing leaves any alignment, size or name the script omits at 0.
    memset(&c, 0, sizeof c);
    c.kind = kind;
    c.x = readIntAttr(x);
    c.y = readIntAttr(y);
    c.w = readIntAttr(script.getAttribute(node, "w"));
    c.h = readIntAttr(script.getAttribute(node, "h"));
    const char* ha = script.getAttribute(node, "HAlign");
    const char* va = script.getAttribute(node, "VAlign");
    // An unrecognised alignment word also gives 0.
    if (ha) c.hAlign = strcasecmp(ha, "left") == 0 ? 20 : strcasecmp(ha, "center") == 0 ? 22 : strcasecmp(ha, "right") == 0 ? 23 : 0;
    if (va) c.vAlign = strcasecmp(va, "top") == 0 ? 21 : strcasecmp(va, "bottom") == 0 ? 24 : 0;
    copyText(c.name, script.getAttribute(node, "Name"));
    std::string t;
    // Each two-character escape \n becomes CRLF: "a\nb" becomes "a", CR, LF, "b"; a backslash
    // before any other character is kept.
    for (const char* p = text ? text : ""; *p; p++) {
      if (p[0] == '\\' && p[1] == 'n') {
        t += "\r\n";
        p++;
      } else {
        t += *p;
      }
    }
    c.text = strdup(t.c_str());
    appendRecord(pageControls, c);
  }

  // Set only now, so it names the BadFinish page when that replaced Finish.
  currentPage_ = page;
  ui->storeFields();
  ui->createControl(page);

  if (pageNamed(page, "CopyProgress")) {
    ui->enableBackButton(false);
    ui->enableNextButton(false);
    ui->enableHelpButton(false);
    ui->enableCancelButton(false);
    // The procedure runs inside showPage with every button disabled; afterwards Back stays
    // disabled and the others return.
    procedureResult = uninstallMode() ? uninstall(ui, nullptr) : install(ui, 0);
    ui->enableBackButton(false);
    ui->enableNextButton(true);
    ui->enableHelpButton(true);
    ui->enableCancelButton(true);
  }
  // The page's TestApp children are its program names; attaching the check makes next() hold the
  // page while any of them runs.
  if (pageNamed(page, "RunningApps")) {
    runningAppsCheck.names.clear();
    for (int i = 0; i < kids.count(); i++)
      if (strcasecmp(script.name(kids[i]), "TestApp") == 0) {
        const char* v = script.value(kids[i]);
        runningAppsCheck.names.push_back(v ? v : "");
      }
    dialogs[page].pageCheck = &runningAppsCheck;
    runningAppsCheck.report = 1;
    runningAppsCheck.check(this, ui);
    runningAppsCheck.report = 0;
  }
  return 0;
}
