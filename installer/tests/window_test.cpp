// The window interface on the in-memory toolkit: widgets at their places with their ids, the
// page fields bound to variables, button states, cancel, the copy page, pictures and rich
// texts; no display needed.
#include <sys/stat.h>
#include <unistd.h>

#include "base/tests/watchdog.h"
#include "installer/fake_system.h"
#include "installer/sandbox_folders.h"
#include "installer/setupkit/setupkit.h"
#include "installer/system_installer.h"
#include "installer/tests/sandbox_util.h"
#include "installer/tests/test_util.h"
#include "installer/window_ui.h"
#include "platform/gui/memory_toolkit.h"
#include "platform/winsys/winsys.h"

namespace {

using gui::MemoryToolkit;
using gui::WidgetKind;

std::string script(const std::string& dialogs, const std::string& values = "", const std::string& extra = "") {
  return "<TessaryGroupInstallation><Desc><ProductDesc><Fullname>Lumo Test</Fullname><MajorVersion>2</MajorVersion>"
         "<MinorVersion>1</MinorVersion><MinestVersion>0</MinestVersion></ProductDesc></Desc><DefValues>" +
         values + "</DefValues>" + extra + "<Dialogs>" + dialogs + "</Dialogs></TessaryGroupInstallation>";
}

std::string value(const char* name, const char* text) {
  return std::string("<Value Name=\"") + name + "\" DataType=\"value\">" + text + "</Value>";
}

// A picture entry: width, height, then the pixels (blue, green, red, alpha).
std::string pictureEntry(uint32_t w, uint32_t h, size_t pixelBytes) {
  std::string s(8, '\0');
  archive::put32(reinterpret_cast<uint8_t*>(&s[0]), w);
  archive::put32(reinterpret_cast<uint8_t*>(&s[4]), h);
  for (size_t i = 0; i < pixelBytes; i++) s += static_cast<char>(i * 7);
  return s;
}

struct Place {
  int x, y, w, h;
  bool operator==(const Place& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};
Place placeOf(const MemoryToolkit::Item* it) { return Place{it->desc.x, it->desc.y, it->desc.w, it->desc.h}; }
std::ostream& operator<<(std::ostream& o, const Place& p) {
  return o << "(" << p.x << ", " << p.y << ", " << p.w << " x " << p.h << ")";
}

// An engine over the in-memory system, a window on the in-memory toolkit, and the loop's steps.
class Window : public ::testing::Test {
 protected:
  // Puts install.xml at the front of the entries, writes the archive into the temp folder and
  // loads it from offset 0. A failed ASSERT here returns only from load, so the test body goes on
  // and fails on later checks.
  void load(const std::string& text, std::vector<PackInput> more = {}) {
    more.insert(more.begin(), input("install.xml", text));
    writeFile(dir.file("a.bin"), buildArchive(more));
    ASSERT_EQ(engine.loadArchive(dir.file("a.bin").c_str(), 0, 0), 0);
    ui.attach(&engine);
  }
  // Runs the engine with these loop steps; the loop's answer.
  int run() {
    // engine.run returning 0 and the loop's own answer are checked apart: a confirmed cancel still
    // lets run return 0 while the loop answers -1.
    EXPECT_EQ(engine.run(&ui, nullptr), 0);
    return ui.loopResult();
  }
  // Steps are queued, not run: the toolkit's loop runs them in the order given once run() starts,
  // so everything a step checks is the state at that point of the loop.
  void step(std::function<void()> f) { tk.steps.push_back(std::move(f)); }
  // The click itself happens later, inside the loop; a false result from tk.click, for example on
  // a disabled button, fails the test with the button's id.
  void click(int id) {
    step([this, id]() { EXPECT_TRUE(tk.click(ui.button(id))) << "button " << id; });
  }
  std::string page() { return engine.getDialog(engine.currentPage()).name; }
  // Help, Back, Next, Cancel as "hbnc" with '-' for a disabled button, then the Next and
  // Cancel texts.
  std::string buttons() {
    // Button ids 101 to 104 are Help, Back, Next and Cancel. For example, on the first page with
    // Back disabled the result is "h-nc Next/Cancel".
    std::string s = "hbnc";
    for (int i = 0; i < 4; i++)
      if (!tk.item(ui.button(101 + i))->enabled) s[static_cast<size_t>(i)] = '-';
    return s + " " + tk.text(ui.button(103)) + "/" + tk.text(ui.button(104));
  }
  std::string var(const char* name) {
    // A negative answer from getVariable means the variable does not exist, so it is reported as
    // "(none)" to tell it apart from an empty value.
    char v[256] = {0};
    return engine.getVariable(name, v, sizeof v) < 0 ? "(none)" : v;
  }
  TempDir dir;
  FakeSystem engine;
  // tk is declared before ui so it is built before the WindowUI that is handed its address.
  MemoryToolkit tk;
  WindowUI ui{&tk};
};

TEST_F(Window, MainWindowButtonsAndPageControls) {
  // A font table, a colour table, bold on and off and a hex escape, all of which the window must
  // reduce to plain text ("Terms\nof use" followed by the escaped byte).
  const std::string rtf =
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\\f0 Terms\\par of \\b use\\b0\\'e9}";
  // Eleven controls on Welcome. The Text with Condition [ON]==0 is dropped because ON is 1, and
  // the Text without x is dropped too, which leaves the nine records checked below.
  load(script("<Welcome>"
              "<Image x=\"5\" y=\"6\">Logo</Image>"
              "<Text x=\"10\" y=\"20\" w=\"200\" h=\"30\" HAlign=\"Center\">Line one\\nLine two</Text>"
              "<Text x=\"1\" y=\"2\" Condition=\"[ON]==0\">hidden</Text>"
              "<Text y=\"2\">no x</Text>"
              "<HLine x=\"0\" y=\"60\" w=\"500\" h=\"1\"></HLine>"
              "<RichEditText x=\"10\" y=\"70\" w=\"480\" h=\"100\">Terms</RichEditText>"
              "<Progress Name=\"overall\" x=\"10\" y=\"180\" w=\"300\" h=\"20\"></Progress>"
              "<Progress Name=\"OVERALL\" x=\"10\" y=\"205\" w=\"300\" h=\"20\"></Progress>"
              "<Progress Name=\"Current\" x=\"10\" y=\"230\" w=\"300\" h=\"20\"></Progress>"
              "<Text Name=\"destination\" x=\"10\" y=\"255\" w=\"300\" h=\"16\" HAlign=\"right\"></Text>"
              "<List Name=\"DestFileList\" x=\"10\" y=\"275\" w=\"300\" h=\"50\"></List>"
              "</Welcome><Second><Text x=\"1\" y=\"1\">second</Text></Second><Last></Last>",
              value("ON", "1")),
       {input("Logo", pictureEntry(3, 2, 24), archive::kFlagImage), input("Terms", rtf),
        input("AppIcon", pictureEntry(2, 2, 16), archive::kFlagImage)});
  // Title from Fullname and the Major, Minor and Minest versions (2, 1, 0); the icon comes from
  // the AppIcon entry of 2x2 pixels, 4 bytes each.
  step([&]() {
    EXPECT_EQ(tk.title, "Lumo Test - ver. 2.1.0");
    EXPECT_EQ(tk.clientWidth, 500);
    EXPECT_EQ(tk.clientHeight, 380);
    ASSERT_TRUE(tk.hasIcon);
    EXPECT_EQ(tk.icon.width, 2);
    EXPECT_EQ(tk.icon.pixels.size(), 16u);
    // The buttons and the line under the page, laid out from the client size.
    struct {
      int id;
      const char* text;
      Place place;
      WidgetKind kind;
    } rows[] = {{101, "&Help", {10, 345, 75, 25}, WidgetKind::PushButton},
                   {102, "< &Back", {240, 345, 75, 25}, WidgetKind::PushButton},
                   {103, "Next", {315, 345, 75, 25}, WidgetKind::DefaultButton},
                   {104, "Cancel", {415, 345, 75, 25}, WidgetKind::PushButton}};
    // The numbers fit the 500 x 380 client area: buttons sit at 380 - 10 - 25 = 345, Cancel at 500
    // - 10 - 75 = 415, and Next directly after Back at 240 + 75 = 315.
    for (const auto& b : rows) {
      const MemoryToolkit::Item* it = tk.item(ui.button(b.id));
      ASSERT_NE(it, nullptr);
      EXPECT_EQ(it->desc.id, b.id);
      EXPECT_EQ(it->desc.text, b.text);
      EXPECT_EQ(placeOf(it), b.place) << b.text;
      EXPECT_EQ(it->desc.kind, b.kind);
    }
    EXPECT_EQ(placeOf(tk.item(ui.separator())), (Place{0, 330, 500, 1}));
    EXPECT_EQ(buttons(), "h-nc Next/Cancel");

    // One record per control, in script order; ids 1000 + index for rich texts, bars and lists.
    const auto& c = ui.controls();
    // Ids count the kept controls: the rich text is the fourth (index 3), so it gets 1003, the
    // three bars get 1004 to 1006 and the list gets 1008. Pictures, texts and lines keep -1.
    ASSERT_EQ(c.size(), 9u);
    struct {
      WidgetKind kind;
      int id;
      Place place;
      const char* text;
    } expected[] = {
        {WidgetKind::Picture, -1, {5, 6, 3, 2}, ""},
        {WidgetKind::Text, -1, {10, 20, 200, 30}, "Line one\r\nLine two"},
        {WidgetKind::Frame, -1, {0, 60, 500, 1}, ""},
        {WidgetKind::RichText, 1003, {10, 70, 480, 100}, "Terms\nof use\xe9"},
        {WidgetKind::Progress, 1004, {10, 180, 300, 20}, ""},
        {WidgetKind::Progress, 1005, {10, 205, 300, 20}, ""},
        {WidgetKind::Progress, 1006, {10, 230, 300, 20}, ""},
        {WidgetKind::Text, -1, {10, 255, 300, 16}, ""},
        {WidgetKind::List, 1008, {10, 275, 300, 50}, ""},
    };
    for (size_t i = 0; i < c.size(); i++) {
      const MemoryToolkit::Item* it = tk.item(c[i].window);
      ASSERT_NE(it, nullptr) << i;
      EXPECT_EQ(c[i].page, 0);
      EXPECT_EQ(it->desc.kind, expected[i].kind) << i;
      EXPECT_EQ(it->desc.id, expected[i].id) << i;
      EXPECT_EQ(placeOf(it), expected[i].place) << i;
      EXPECT_EQ(it->desc.text, expected[i].text) << i;
    }
    // HAlign is read without regard to letter case: "Center" and "right" both take effect.
    EXPECT_EQ(tk.item(c[1].window)->desc.align, gui::Align::Center);
    EXPECT_EQ(tk.item(c[7].window)->desc.align, gui::Align::Right);
    const std::string logo = pictureEntry(3, 2, 24);
    // The picture widget holds the entry's bytes after the 8-byte width and height header,
    // unchanged.
    EXPECT_EQ(tk.item(c[0].window)->picture.pixels, std::vector<uint8_t>(logo.begin() + 8, logo.end()));

    // Named controls: letter case ignored, the newest of a name first.
    EXPECT_EQ(ui.setOverallProgress(40), 0);
    EXPECT_EQ(tk.item(c[5].window)->progress, 40);
    EXPECT_EQ(tk.item(c[4].window)->progress, 0);
    EXPECT_EQ(ui.setCurrentProgress(70), 0);
    EXPECT_EQ(tk.item(c[6].window)->progress, 70);
    EXPECT_EQ(ui.setStatusText("Copying"), 0);
    EXPECT_EQ(tk.text(c[7].window), "Copying");
    // A wider line grows the list's scroll range, a narrower one leaves it.
    ui.addListLine(nullptr, nullptr, "a fairly long line", 0, 0);
    ui.addListLine(nullptr, nullptr, "short", 0, 0);
    const MemoryToolkit::Item* list = tk.item(c[8].window);
    EXPECT_EQ(list->lines, (std::vector<std::string>{"a fairly long line", "short"}));
    EXPECT_EQ(list->selected, 1);
    EXPECT_EQ(list->extent, 18 * MemoryToolkit::kCharWidth);
  });
  click(103);
  step([&]() {
    // The previous page's widgets are gone; calls reach only the current page's controls.
    EXPECT_EQ(page(), "Second");
    ASSERT_EQ(ui.controls().size(), 1u);
    EXPECT_EQ(ui.controls()[0].page, 1);
    // Second has no progress bar, so the call answers -1, while status text and list lines answer
    // 0 without a control to receive them.
    EXPECT_EQ(ui.setOverallProgress(10), -1);
    EXPECT_EQ(ui.setStatusText("x"), 0);
    EXPECT_EQ(ui.addListLine(nullptr, nullptr, "x", 0, 0), 0);
    int texts = 0;
    // Buttons and Frames (the separator is one) are left out of the count, so the single remaining
    // widget is Second's text; Welcome's widgets must all be gone.
    for (const MemoryToolkit::Item* it : tk.live()) texts += it->desc.kind != WidgetKind::PushButton &&
                                                            it->desc.kind != WidgetKind::DefaultButton &&
                                                            it->desc.kind != WidgetKind::Frame;
    EXPECT_EQ(texts, 1);
    // Help is hidden and then shown again so the later button checks see the same state as before.
    EXPECT_EQ(ui.showHelpButton(false), 0);
    EXPECT_FALSE(tk.item(ui.button(101))->visible);
    EXPECT_EQ(ui.showHelpButton(true), 0);
  });
  click(103);
  // Second goes to Last with the first click; the second click is Finish on Last and ends the
  // loop.
  click(103);  // Finish
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(engine.isFinished());
}

TEST_F(Window, ButtonStatesOnEveryPageCancelAndClose) {
  // "License" and "license" are both pages, but only the exact name License gets the agree texts.
  // Z is marked Special and is never reached by Next.
  const std::string pages = "<Welcome></Welcome><License></License><license></license><Last></Last><Z Special=\"1\"></Z>";
  load(script(pages));
  std::vector<std::string> seen;
  // Each record queues a step that notes the page and button state at that point of the loop.
  auto record = [&]() { step([&]() { seen.push_back(page() + " " + buttons()); }); };
  record();
  click(103);
  record();
  click(103);
  record();
  // Back from "license" returns to License, which keeps its agree texts.
  click(102);
  record();
  // Cancel refused: the box asks with No as its default, and the run goes on.
  step([&]() { tk.boxAnswers = {gui::kAnswerNo}; });
  click(104);
  step([&]() {
    ASSERT_EQ(tk.boxes.size(), 1u);
    // The product's full name is put into the confirmation text with \r as the line break.
    EXPECT_EQ(tk.boxes[0].text, "This will cancel the installation of\rLumo Test\rAre you sure?");
    EXPECT_EQ(tk.boxes[0].caption, "Cancel confirmation");
    EXPECT_EQ(tk.boxes[0].type, gui::BoxType::YesNo);
    EXPECT_EQ(tk.boxes[0].icon, gui::BoxIcon::Question);
    EXPECT_TRUE(tk.boxes[0].secondIsDefault);
    EXPECT_FALSE(engine.isCancelled());
  });
  // After the refused cancel, two Nexts go License to "license" to Last.
  click(103);
  click(103);
  record();
  click(103);  // Finish
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(engine.isFinished());
  EXPECT_FALSE(engine.isCancelled());
  EXPECT_EQ(seen, (std::vector<std::string>{"Welcome h-nc Next/Cancel", "License h-nc I agree/I disagree",
                                            "license hbnc Next/Cancel", "License hbnc I agree/I disagree",
                                            "Last --n- Finish/Cancel"}));

  // A confirmed cancel ends the loop with -1; closing from the title bar ends it with 0,
  // unasked, and the run is neither finished nor cancelled.
  for (bool close : {false, true}) {
    FakeSystem other;
    MemoryToolkit t;
    WindowUI w(&t);
    writeFile(dir.file("b.bin"), buildArchive({input("install.xml", script(pages))}));
    ASSERT_EQ(other.loadArchive(dir.file("b.bin").c_str(), 0, 0), 0);
    w.attach(&other);
    t.boxAnswers = {gui::kAnswerYes};
    t.steps.push_back([&]() {
      if (close)
        t.requestClose();
      else
        t.click(w.button(104));
    });
    EXPECT_EQ(other.run(&w, nullptr), 0);
    EXPECT_EQ(w.loopResult(), close ? 0 : -1);
    EXPECT_EQ(t.boxes.size(), close ? 0u : 1u);
    EXPECT_FALSE(other.isFinished());
    EXPECT_EQ(other.isCancelled(), close ? 0 : 1);
  }
}

TEST_F(Window, FieldsPlacedBoundAndStored) {
  // Seven fields, but HIDDEN fails its condition and the "Other" type makes no field, so five
  // remain. DOCS is empty (ticked), KIND 1 selects the second button, and TWO 7 matches no button.
  load(script("<Welcome></Welcome><Options>"
              "<Field Type=\"Directory\" Label=\"Install folder\">INSTALLDIR</Field>"
              "<Field Type=\"CheckBox\" Label=\"Documentation\">DOCS</Field>"
              "<Field Type=\"CheckBox\" Label=\"Hidden\" Condition=\"[ON]==0\">HIDDEN</Field>"
              "<Field Type=\"RadioButtons\" Label=\"Kind\" x=\"20\" Content=\"Full;Compact;None\">KIND</Field>"
              "<Field Type=\"Other\" Label=\"Unknown\">OTHER</Field>"
              "<Field Type=\"CheckBox\" Label=\"Moved\" y=\"300\">MOVED</Field>"
              "<Field Type=\"RadioButtons\" Label=\"Two\" Content=\"A;B\">TWO</Field>"
              "</Options><Last></Last>",
              value("ON", "1") + value("INSTALLDIR", "C:\\P") + value("DOCS", "") + value("KIND", "1") + value("MOVED", "0") +
                  value("TWO", "7")));
  click(103);
  step([&]() {
    ASSERT_EQ(page(), "Options");
    // The order of fields() follows the script with the dropped ones removed: folder, DOCS, KIND,
    // MOVED, TWO.
    ASSERT_EQ(ui.fields().size(), 5u);
    auto* dirField = dynamic_cast<DirectoryField*>(ui.fields()[0].get());
    auto* docs = dynamic_cast<CheckBoxField*>(ui.fields()[1].get());
    auto* kind = dynamic_cast<RadioButtonsField*>(ui.fields()[2].get());
    auto* moved = dynamic_cast<CheckBoxField*>(ui.fields()[3].get());
    auto* two = dynamic_cast<RadioButtonsField*>(ui.fields()[4].get());
    ASSERT_TRUE(dirField && docs && kind && moved && two);
    // Every widget of the fields, in creation order: kind, id, place, text, ticked.
    struct Row {
      WidgetKind kind;
      int id;
      Place place;
      const char* text;
      bool checked;
      bool group;
    } rows[] = {
        {WidgetKind::Text, 2000, {10, 85, 296, 16}, "Install folder", false, true},
        {WidgetKind::Edit, 2001, {10, 103, 472, 20}, "C:\\P", false, false},
        {WidgetKind::PushButton, 2002, {382, 81, 100, 20}, "Browse...", false, false},
        {WidgetKind::CheckBox, 2000, {10, 141, 296, 16}, "Documentation", true, true},  // empty value: ticked
        {WidgetKind::Text, 2000, {30, 165, 276, 16}, "Kind", false, false},
        {WidgetKind::RadioButton, 2001, {50, 190, 256, 16}, "Full", false, true},
        {WidgetKind::RadioButton, 2002, {50, 214, 256, 16}, "Compact", true, false},
        {WidgetKind::RadioButton, 2003, {50, 238, 256, 16}, "None", false, false},
        {WidgetKind::CheckBox, 2000, {10, 300, 296, 16}, "Moved", false, true},
        {WidgetKind::Text, 2000, {10, 324, 296, 16}, "Two", false, false},
        {WidgetKind::RadioButton, 2001, {30, 349, 276, 16}, "A", false, true},  // "7" names no button
        {WidgetKind::RadioButton, 2002, {30, 373, 276, 16}, "B", false, false},
    };
    std::vector<const MemoryToolkit::Item*> widgets;
    // The id filter keeps only field widgets, because the main window's buttons use 101 to 104 and
    // the page controls use at most 1000 plus their index.
    for (const MemoryToolkit::Item* it : tk.live())
      if (it->desc.id >= 2000) widgets.push_back(it);
    ASSERT_EQ(widgets.size(), sizeof rows / sizeof rows[0]);
    for (size_t i = 0; i < widgets.size(); i++) {
      EXPECT_EQ(widgets[i]->desc.kind, rows[i].kind) << i;
      EXPECT_EQ(widgets[i]->desc.id, rows[i].id) << i;
      EXPECT_EQ(placeOf(widgets[i]), rows[i].place) << i;
      EXPECT_EQ(widgets[i]->desc.text, rows[i].text) << i;
      EXPECT_EQ(widgets[i]->checked, rows[i].checked) << i;
      EXPECT_EQ(widgets[i]->desc.startsGroup, rows[i].group) << i;
    }

    // Clicks store at once; a radio click clears its own group only.
    tk.click(docs->box());
    EXPECT_EQ(var("DOCS"), "0");
    tk.click(kind->buttons()[2]);
    EXPECT_EQ(var("KIND"), "2");
    EXPECT_FALSE(tk.checked(kind->buttons()[1]));
    // TWO's click leaves KIND's third button ticked: each field's buttons form their own group.
    tk.click(two->buttons()[1]);
    EXPECT_EQ(var("TWO"), "1");
    EXPECT_TRUE(tk.checked(kind->buttons()[2]));
    // The folder picker: cancelled keeps the text, a pick replaces it; the variable changes
    // only when the page is left. Typing likewise.
    tk.folderAnswers = {"", "C:\\Picked"};
    tk.click(dirField->browse());
    EXPECT_EQ(tk.text(dirField->edit()), "C:\\P");
    tk.click(dirField->browse());
    EXPECT_EQ(tk.folderTitles, (std::vector<std::string>{"Install folder", "Install folder"}));
    EXPECT_EQ(tk.folderStarts, (std::vector<std::string>{"C:\\P", "C:\\P"}));
    EXPECT_EQ(tk.text(dirField->edit()), "C:\\Picked");
    // Typing changes only the edit; INSTALLDIR still holds the script value until the fields are
    // stored.
    tk.type(dirField->edit(), "D:\\Typed");
    EXPECT_EQ(var("INSTALLDIR"), "C:\\P");
  });
  click(102);  // Back stores the page's fields
  step([&]() {
    EXPECT_EQ(page(), "Welcome");
    EXPECT_TRUE(ui.fields().empty());
    // The typed text is stored on Back. MOVED keeps "0", and HIDDEN is never written because it
    // had no field.
    EXPECT_EQ(var("INSTALLDIR"), "D:\\Typed");
    EXPECT_EQ(var("MOVED"), "0");
    EXPECT_EQ(var("HIDDEN"), "(none)");
    // Values shown when the page comes back, by the value table.
    for (const char* docs : {"yes", "0abc", ""}) {
      engine.showPage(0, &ui);  // stores the fields shown, then drops them
      engine.setVariable("DOCS", docs);
      engine.setVariable("TWO", "");
      engine.showPage(1, &ui);
      auto* box = dynamic_cast<CheckBoxField*>(ui.fields()[1].get());
      EXPECT_EQ(tk.checked(box->box()), docs[0] != '0') << docs;
      EXPECT_EQ(tk.text(dynamic_cast<DirectoryField*>(ui.fields()[0].get())->edit()), "D:\\Typed");
      // No radio button selected stores "0".
      ui.storeFields();
      EXPECT_EQ(var("TWO"), "0");
    }
    // tk.quit(0) ends the loop directly, with no page change and no box.
    tk.quit(0);
  });
  EXPECT_EQ(run(), 0);
}

TEST(RichText, Conversion) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain text, kept {as} it is\\par", "plain text, kept {as} it is\\par"},
      {"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1 Courier;}}{\\colortbl ;\\red0\\green0\\blue255;}"
       "\\pard\\f0\\fs20 Hello\\par World}",
       "Hello\nWorld"},
      {"{\\rtf1 a\\tab b\\line c\\\\d\\{e\\}f\\~g\\'41\\'4a}", "a\tb\nc\\d{e}f gAJ"},
      {"{\\rtf1{\\*\\generator Writer;}{\\info{\\title T}}x{\\b y}z\\u8364?\r\n!}", "xyz?!"},
      {"{\\rtf1 cut \\", "cut "},
      {"{\\rtf1 }}} unbalanced", " unbalanced"},
  };
  for (const auto& c : cases) EXPECT_EQ(rtfToText(c.in), c.out) << c.in;
}

// Pictures whose size does not fit their entry are no picture: no widget, no icon.
TEST_F(Window, PicturesThatDoNotFitAreNoPicture) {
  struct {
    uint32_t w, h;
    size_t bytes;
    bool ok;
  } cases[] = {{2, 2, 16, true}, {2, 2, 10, true},  // the short shipped size still reads
               {2, 2, 9, false},  {0, 5, 16, false},  {5, 0, 16, false},
               {0x80000000u, 0x80000000u, 16, false}, {0x40000000u, 4, 16, false}};
  for (const auto& c : cases) {
    FakeSystem e;
    MemoryToolkit t;
    WindowUI w(&t);
    // AppIcon gets the same entry as the page picture, so the window icon must succeed or fail
    // together with the picture widget.
    writeFile(dir.file("p.bin"), buildArchive({input("install.xml", script("<Welcome><Image x=\"1\" y=\"1\">Pic</Image>"
                                                                          "</Welcome><Last></Last>")),
                                               input("Pic", pictureEntry(c.w, c.h, c.bytes), archive::kFlagImage),
                                               input("AppIcon", pictureEntry(c.w, c.h, c.bytes), archive::kFlagImage)}));
    ASSERT_EQ(e.loadArchive(dir.file("p.bin").c_str(), 0, 0), 0);
    w.attach(&e);
    gui::Picture p;
    EXPECT_EQ(loadPicture(&e, "Pic", &p), c.ok) << c.w << "x" << c.h;
    // The loop quits on its first step; the icon and the Welcome widgets already exist by then.
    t.steps.push_back([&]() { t.quit(0); });
    EXPECT_EQ(e.run(&w, nullptr), 0);
    EXPECT_EQ(t.hasIcon, c.ok);
    int pictures = 0;
    for (const MemoryToolkit::Item* it : t.live()) pictures += it->desc.kind == WidgetKind::Picture;
    EXPECT_EQ(pictures, c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_EQ(t.icon.pixels.size(), 16u);
    }
  }
  gui::Picture p;
  EXPECT_FALSE(loadPicture(&engine, "Missing", &p));
}

// ---------------------------------------------------------------- the copy page

std::string buttonsOf(MemoryToolkit& tk, const WindowUI& ui) {
  // The same button letters as Window::buttons, without the texts, for tests that build their own
  // engine and window outside that fixture.
  std::string s = "hbnc";
  for (int i = 0; i < 4; i++)
    if (!tk.item(ui.button(101 + i))->enabled) s[static_cast<size_t>(i)] = '-';
  return s;
}

class WindowSandbox : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    // Makes the sandbox root with its C drive, Program Files and Temp before the program folder is
    // registered in it.
    for (const char* d : {"", "/c", "/c/Program Files", "/c/Temp"}) mkdir((root + d).c_str(), 0700);
    ASSERT_TRUE(registerProgramFolder());
  }
};

// The sample product through the window: the copy runs inside the Next click and pumps the
// window's events; a close request and a click arriving then are ignored, and the run ends
// on the Finish page with every file in place.
TEST_F(WindowSandbox, SampleProductInstallsAndCloseDuringTheCopyIsIgnored) {
  ASSERT_TRUE(requireBinDir());
  const std::string src = dir.file("src");
  // Builds the sample product's sources with the project's shell script, then packs them into
  // "setup" with the built setupkit-pack.
  ASSERT_EQ(system(("sh " + sourceDir() + "/scripts/sample-product.sh " + src).c_str()), 0);
  ASSERT_EQ(systemWithin(binDir() + "/setupkit-pack " + src + "/install.xml " + src + " " + dir.file("setup")), 0);
  // The archive in "setup" is read from an offset equal to the size of the setupkit binary.
  const uint32_t offset = static_cast<uint32_t>(readFile(binDir() + "/setupkit").size());
  SystemInstaller engine;
  ASSERT_EQ(engine.loadArchive(dir.file("setup").c_str(), offset, 0), 0);
  MemoryToolkit tk;
  WindowUI ui(&tk);
  ui.attach(&engine);
  auto page = [&]() { return std::string(engine.getDialog(engine.currentPage()).name); };
  // id is copied into the step because the click runs later, after this lambda's call has
  // returned.
  auto click = [&](int id) { tk.steps.push_back([&, id]() { EXPECT_TRUE(tk.click(ui.button(id))) << page(); }); };
  click(103);  // Welcome
  click(103);  // License: I agree
  tk.steps.push_back([&]() {
    ASSERT_EQ(page(), "Options");
    // Documentation off, as the console test does with its answers.
    tk.click(dynamic_cast<CheckBoxField*>(ui.fields()[1].get())->box());
    // During the copy: a close request, then a click on Cancel (disabled).
    tk.pumpSteps.push_back([&]() { tk.requestClose(); });
    tk.pumpSteps.push_back([&]() {
      // Cancel is disabled during the copy, so the click is refused and its text is left as
      // "Cancel".
      EXPECT_FALSE(tk.click(ui.button(104)));
      EXPECT_EQ(tk.text(ui.button(104)), "Cancel");
    });
    tk.click(ui.button(103));
  });
  tk.steps.push_back([&]() {
    // RunningApps was passed over (its program is not running); the copy ran and stayed.
    EXPECT_EQ(page(), "CopyProgress");
    // The close request during the copy did not end the loop.
    EXPECT_FALSE(tk.quitCalled);
    EXPECT_GE(tk.pumpCalls, 3);
    EXPECT_EQ(engine.procedureResult, 0);
    EXPECT_EQ(buttonsOf(tk, ui), "h-nc");
    // findControl ignores letter case: "Destfilelist" finds the DestFileList control.
    const gui::Widget list = ui.findControl("Destfilelist");
    ASSERT_NE(list, 0);
    const auto& lines = tk.item(list)->lines;
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Create C:\\Program Files\\Lumo Sample\\bin\\lumosample.exe"),
              lines.end());
    EXPECT_EQ(tk.item(ui.findControl("Overall"))->progress, 100);
    EXPECT_EQ(tk.text(ui.findControl("Destination")), "The installation was successful.");
  });
  click(103);
  tk.steps.push_back([&]() { EXPECT_EQ(page(), "Finish"); });
  click(103);
  EXPECT_EQ(engine.run(&ui, nullptr), 0);
  EXPECT_EQ(ui.loopResult(), 0);
  EXPECT_TRUE(engine.isFinished());
  EXPECT_EQ(readFile(root + "/c/Program Files/Lumo Sample/bin/lumosample.exe"), readFile(src + "/bin/lumosample.exe"));
  struct stat st;
  // The docs folder is absent because Documentation was unticked on Options.
  EXPECT_NE(stat((root + "/c/Program Files/Lumo Sample/docs").c_str(), &st), 0);
}

// A failed copy shows BadFinish in place of Finish, with the Finish button state.
TEST_F(WindowSandbox, FailedCopyShowsBadFinish) {
  // The script asks for gone.txt, which has no entry in the archive (only install.xml is packed),
  // so the copy fails.
  const std::string files =
      "<Installation>" + uninstallElement() +
      "</Installation><FileSet Name=\"S\"><FN Dest=\"C:\\P\">gone.txt</FN></FileSet>";
  writeFile(dir.file("a.bin"),
            buildArchive({input("install.xml", script("<Welcome></Welcome><CopyProgress></CopyProgress><Finish>"
                                                      "<Text x=\"1\" y=\"1\">good</Text></Finish><BadFinish Special=\"1\">"
                                                      "<Text x=\"1\" y=\"1\">bad</Text></BadFinish>",
                                                      "", files))}));
  SystemInstaller engine;
  ASSERT_EQ(engine.loadArchive(dir.file("a.bin").c_str(), 0, 0), 0);
  MemoryToolkit tk;
  WindowUI ui(&tk);
  ui.attach(&engine);
  // Yes answers the box shown after the failure.
  tk.boxAnswers = {gui::kAnswerYes};  // undo the failed installation
  // Welcome to CopyProgress; the second click runs the copy, which fails and moves on to
  // BadFinish, a Special page that Next never reaches.
  tk.steps.push_back([&]() { tk.click(ui.button(103)); });
  tk.steps.push_back([&]() { tk.click(ui.button(103)); });
  tk.steps.push_back([&]() {
    EXPECT_EQ(std::string(engine.getDialog(engine.currentPage()).name), "BadFinish");
    ASSERT_EQ(ui.controls().size(), 1u);
    EXPECT_EQ(tk.text(ui.controls()[0].window), "bad");
    // BadFinish has only Next enabled, labelled Finish, the same as the Last page of a good run.
    EXPECT_EQ(buttonsOf(tk, ui), "--n-");
    EXPECT_EQ(tk.text(ui.button(103)), "Finish");
    ASSERT_FALSE(tk.boxes.empty());
    EXPECT_EQ(tk.boxes[0].caption, "Installation");
  });
  tk.steps.push_back([&]() { tk.click(ui.button(103)); });
  EXPECT_EQ(engine.run(&ui, nullptr), 0);
  EXPECT_TRUE(engine.isFinished());
  EXPECT_NE(engine.procedureResult, 0);
}

// On the installer's system the folder picker starts on the sandbox's drives and a pick
// becomes the Windows path of its drive; a folder outside the drives is refused with a box.
TEST_F(WindowSandbox, PickedFoldersAreFoldersOfTheMachine) {
  // /d becomes a second drive and /events a folder at the root that is not a drive; c/outside is a
  // link that leads out of the sandbox.
  for (const char* d : {"/c/Program Files/Lumo", "/d", "/events"}) ASSERT_EQ(system(("mkdir -p '" + root + d + "'").c_str()), 0);
  ASSERT_EQ(symlink("/tmp", (root + "/c/outside").c_str()), 0);
  SandboxFolderNames names;
  struct {
    std::string host;
    const char* name;  // null: refused
  } picks[] = {{root + "/c/Program Files/Lumo", "C:\\Program Files\\Lumo"},
               {root + "/c", "C:\\"},
               {root + "/d/", "D:\\"},
               {root + "/c/Program Files/../Program Files", "C:\\Program Files"},
               {root + "/events", nullptr},
               {root, nullptr},
               {root + "/c/outside", nullptr},
               {"/tmp", nullptr},
               {root + "/c/missing", nullptr}};
  // A pick is accepted only as an existing folder inside a drive after resolving links and "..": a
  // trailing slash or a drive root gives "D:\\" or "C:\\", while the root itself, /events, the
  // link out, /tmp and a missing folder are refused.
  for (const auto& p : picks) {
    std::string name;
    EXPECT_EQ(names.folderName(p.host, &name), p.name != nullptr) << p.host;
    if (p.name) {
      EXPECT_EQ(name, p.name) << p.host;
    }
  }
  // hostFolder walks up to the nearest existing folder: "not yet\\made" is missing, so the answer
  // is Lumo. A name leaving the machine or an empty name falls back to the root.
  EXPECT_EQ(names.hostFolder("C:\\Program Files\\Lumo\\not yet\\made"), root + "/c/Program Files/Lumo");
  EXPECT_EQ(names.hostFolder("relative\\name"), root + "/c");  // a name without a drive is on C
  EXPECT_EQ(names.hostFolder("C:\\outside\\x"), root);          // a link out of the machine
  EXPECT_EQ(names.hostFolder(""), root);

  FakeSystem engine;
  writeFile(dir.file("a.bin"),
            buildArchive({input("install.xml", script("<Options><Field Type=\"Directory\" Label=\"Folder\">DIR</Field>"
                                                      "</Options><Last></Last>",
                                                      value("DIR", "C:\\Program Files\\Lumo\\App")))}));
  ASSERT_EQ(engine.loadArchive(dir.file("a.bin").c_str(), 0, 0), 0);
  MemoryToolkit tk;
  WindowUI ui(&tk);
  ui.attach(&engine);
  // With folder names set, the picker starts at the host folder of the current value; App does not
  // exist, so both starts are Lumo.
  ui.setFolderNames(&names);
  tk.folderAnswers = {"/tmp", root + "/d"};
  tk.steps.push_back([&]() {
    auto* field = dynamic_cast<DirectoryField*>(ui.fields()[0].get());
    ASSERT_NE(field, nullptr);
    tk.click(field->browse());
    // The refused /tmp pick leaves the edit's text as it was and shows one box naming the folder.
    EXPECT_EQ(tk.text(field->edit()), "C:\\Program Files\\Lumo\\App");
    ASSERT_EQ(tk.boxes.size(), 1u);
    EXPECT_EQ(tk.boxes[0].text, "The folder /tmp is not on one of the machine's drives.");
    tk.click(field->browse());
    EXPECT_EQ(tk.text(field->edit()), "D:\\");
    EXPECT_EQ(tk.folderStarts, (std::vector<std::string>{root + "/c/Program Files/Lumo", root + "/c/Program Files/Lumo"}));
    tk.quit(0);
  });
  EXPECT_EQ(engine.run(&ui, nullptr), 0);
}

// Without a display the window mode says to use the console, and changes nothing.
TEST_F(WindowSandbox, NoDisplayAsksForTheConsole) {
  const char* display = getenv("DISPLAY");
  // DISPLAY is saved so it can be put back; an empty saved value is not restored, so a
  // set-but-empty DISPLAY stays unset afterwards.
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  FILE* err = tmpfile();
  // The -bin path does not exist, yet the expected output is only the display message with return
  // code 2.
  const int rc = setupkitMain("setupkit -bin=/nonexistent", stdin, stdout, err);
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  rewind(err);
  char line[256] = {0};
  std::string text;
  while (fgets(line, sizeof line, err)) text += line;
  fclose(err);
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(text, "setupkit: no display for the installer's window; use -gui=0 to run in the console\n");
}

}  // namespace
