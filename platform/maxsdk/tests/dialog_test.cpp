// Dialogs as data: rollups built from templates by the parameter maps, the messages that reach
// the plug-in's dialog procedure, simulated user input, and message boxes.
#include <gtest/gtest.h>

#include <climits>

#include "platform/maxsdk/max.h"
#include "platform/maxsdk/tests/test_classes.h"

using namespace sdktest;

namespace {

class MaxSdkDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    Register();
    windowsBefore = lumoLiveWindowCount();
    obj = static_cast<TestObject*>(static_cast<Animatable*>(GetTestDesc()->Create(FALSE)));
    pb = obj->pblock;
    GetTestDlgProc().log.clear();
    GetTestDlgProc().applyClicks = 0;
  }
  void TearDown() override {
    obj->EndEditParams(&ip, END_EDIT_REMOVEUI, nullptr);
    obj->DeleteMe();
    ip.ResetScene();
  }
  HWND open() {
    obj->BeginEditParams(&ip, BEGIN_EDIT_CREATE, nullptr);
    IParamMap2* map = pb->GetMap();
    return map ? map->GetHWnd() : nullptr;
  }
  IObjParam ip;
  size_t windowsBefore = 0;
  TestObject* obj = nullptr;
  IParamBlock2* pb = nullptr;
};

TEST_F(MaxSdkDialogs, RollupExistsOnlyWhileEditing) {
  EXPECT_EQ(pb->GetMap(), nullptr);
  HWND dlg = open();
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(GetTestDesc()->GetParamMap(GetTestBlockDesc()), pb->GetMap());
  ASSERT_EQ(ip.RollupPages().size(), 1u);
  EXPECT_EQ(ip.RollupPages()[0].hwnd, dlg);
  EXPECT_EQ(ip.RollupPages()[0].title, "TestParams");  // no string table: the internal name
  obj->EndEditParams(&ip, END_EDIT_REMOVEUI, nullptr);
  EXPECT_EQ(pb->GetMap(), nullptr);
  EXPECT_FALSE(IsWindow(dlg));
  EXPECT_TRUE(ip.RollupPages().empty());
  EXPECT_EQ(lumoLiveWindowCount(), windowsBefore + 1);  // the host's main window stays
  // The procedure saw the dialog open and close.
  const auto& log = GetTestDlgProc().log;
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.front().msg, WM_INITDIALOG);
  EXPECT_EQ(log.back().msg, WM_DESTROY);
}

TEST_F(MaxSdkDialogs, ControlsShowTheBlockAndInitialisationSeesThemSetUp) {
  pb->SetValue(pCount, 0, 12);
  pb->SetValue(pMode, 0, 2);
  pb->SetValue(pFrame, 0, 480);  // ticks; the time spinner shows frames
  HWND dlg = open();
  ASSERT_NE(dlg, nullptr);
  char text[64];
  GetDlgItemTextA(dlg, IDC_COUNT_EDIT, text, sizeof text);
  EXPECT_STREQ(text, "12");
  EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_ON), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_MODE_C), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_MODE_A), BST_UNCHECKED);
  EXPECT_FLOAT_EQ(GetDlgItem(dlg, IDC_FRAME_SPIN)->value, 3.0f);
  GetDlgItemTextA(dlg, IDC_LABEL_EDIT, text, sizeof text);
  EXPECT_STREQ(text, "hello");
  EXPECT_EQ(GetDlgItem(dlg, IDC_TINT)->colorRef, RGB(255, 128, 0));
  // The speed controls are created disabled; the procedure's rule enabled them (mode 2) while
  // handling WM_INITDIALOG, and the label's template style was applied before that.
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, IDC_SPEED_SPIN)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, IDC_SPEED_LABEL)));
  ASSERT_FALSE(GetTestDlgProc().log.empty());
  EXPECT_EQ(GetTestDlgProc().log[0].msg, WM_INITDIALOG);
  EXPECT_EQ(GetTestDlgProc().log[0].speedWhenSeen, 0);
}

TEST_F(MaxSdkDialogs, UserInputSetsParametersAtTheCurrentTimeThenReachesTheProcedure) {
  HWND dlg = open();
  ASSERT_NE(dlg, nullptr);
  ip.SetTime(320);
  obj->received.clear();
  GetTestDlgProc().log.clear();

  EXPECT_TRUE(lumoClickDlgItem(dlg, IDC_ON));
  EXPECT_EQ(pb->GetInt(pOn), 0);
  EXPECT_EQ(pb->LastNotifyParamID(), pOn);

  // The radio button drives the enable rule through the owner's change handling.
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, IDC_SPEED_SPIN)));
  EXPECT_TRUE(lumoClickDlgItem(dlg, IDC_MODE_C));
  EXPECT_EQ(pb->GetInt(pMode), 2);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, IDC_SPEED_SPIN)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, IDC_SPEED_EDIT)));
  EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_MODE_B), BST_UNCHECKED);
  // The procedure got the command after the parameter and the rule had been applied.
  const auto& log = GetTestDlgProc().log;
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1].msg, WM_COMMAND);
  EXPECT_EQ(log[1].ctrl, IDC_MODE_C);
  EXPECT_EQ(log[1].speedWhenSeen, 1);

  // Spinners clamp to the parameter's range; animatable floats key at the current time while
  // animating.
  AnimateOn();
  EXPECT_TRUE(lumoSetSpinner(GetDlgItem(dlg, IDC_SPIN_SPIN), 7.0f));
  AnimateOff();
  EXPECT_FLOAT_EQ(pb->GetFloat(pSpin, 320), 1.0f);
  EXPECT_FLOAT_EQ(pb->GetFloat(pSpin, 0), 0.2f);
  EXPECT_TRUE(lumoSetSpinner(GetDlgItem(dlg, IDC_COUNT_SPIN), 33.4f));
  EXPECT_EQ(pb->GetInt(pCount), 33);
  EXPECT_TRUE(lumoSetSpinner(GetDlgItem(dlg, IDC_FRAME_SPIN), 2.0f));
  EXPECT_EQ(pb->GetInt(pFrame), 320);

  // A push button without a parameter only reaches the procedure.
  EXPECT_TRUE(lumoClickDlgItem(dlg, IDC_APPLY));
  EXPECT_EQ(GetTestDlgProc().applyClicks, 1);
  // Disabled controls take no input.
  EnableWindow(GetDlgItem(dlg, IDC_APPLY), FALSE);
  EXPECT_FALSE(lumoClickDlgItem(dlg, IDC_APPLY));
  EXPECT_EQ(GetTestDlgProc().applyClicks, 1);
}

// Numbers far outside the int range reach int parameters held to it: typed into a time spinner
// without a declared range (frames, stored as ticks), read from a spinner as an int, or set
// from a float by the program (then clamped to a declared range).
TEST_F(MaxSdkDialogs, FloatsReachIntsHeldToTheIntRange) {
  HWND dlg = open();
  ASSERT_NE(dlg, nullptr);
  HWND frames = GetDlgItem(dlg, IDC_FRAME_SPIN);
  const struct {
    float value;
    int frameTicks;   // typed into the frame spinner
    int spinnerInt;   // the spinner's GetIVal after SetValue(value)
    int count;        // SetValue(pCount, value): range 2 to 100
  } cases[] = {
      {1e30f, INT_MAX, INT_MAX, 100},
      {-1e30f, INT_MIN, INT_MIN, 2},
      {2e7f, INT_MAX, 20000000, 100},  // 3.2e9 ticks
      {-2e7f, INT_MIN, -20000000, 2},
      {3e9f, INT_MAX, INT_MAX, 100},
      {2.5f, 400, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(lumoSetSpinner(frames, c.value));
    EXPECT_EQ(pb->GetInt(pFrame), c.frameTicks);
    ISpinnerControl* spinner = GetISpinner(frames);
    ASSERT_NE(spinner, nullptr);
    spinner->SetValue(c.value, FALSE);
    EXPECT_EQ(spinner->GetIVal(), c.spinnerInt);
    ReleaseISpinner(spinner);
    EXPECT_TRUE(pb->SetValue(pCount, 0, c.value));
    EXPECT_EQ(pb->GetInt(pCount), c.count);
  }
}

TEST_F(MaxSdkDialogs, EditingAnotherObjectOfTheClassRebindsTheRollup) {
  HWND dlg = open();
  ASSERT_NE(dlg, nullptr);
  auto* other = static_cast<TestObject*>(static_cast<Animatable*>(GetTestDesc()->Create(FALSE)));
  other->pblock->SetValue(pCount, 0, 77);
  other->BeginEditParams(&ip, 0, obj);
  EXPECT_EQ(ip.RollupPages().size(), 1u);
  EXPECT_EQ(other->pblock->GetMap(), GetTestDesc()->GetParamMap(GetTestBlockDesc()));
  EXPECT_EQ(pb->GetMap(), nullptr);
  char text[16];
  GetDlgItemTextA(dlg, IDC_COUNT_EDIT, text, sizeof text);
  EXPECT_STREQ(text, "77");
  lumoSetSpinner(GetDlgItem(dlg, IDC_COUNT_SPIN), 5.0f);
  EXPECT_EQ(other->pblock->GetInt(pCount), 5);
  EXPECT_EQ(pb->GetInt(pCount), 8);
  other->EndEditParams(&ip, END_EDIT_REMOVEUI, nullptr);
  EXPECT_FALSE(IsWindow(dlg));
  other->DeleteMe();
}

TEST_F(MaxSdkDialogs, ProgramChangesRefreshTheOpenRollup) {
  HWND dlg = open();
  ASSERT_NE(dlg, nullptr);
  pb->SetValue(pMode, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(dlg, IDC_MODE_A), BST_CHECKED);
  pb->SetValue(pLabel, 0, "changed");
  char text[64];
  GetDlgItemTextA(dlg, IDC_LABEL_EDIT, text, sizeof text);
  EXPECT_STREQ(text, "changed");
  pb->SetValue(pMap, 0, static_cast<Texmap*>(new CheckerTexmap()));
  GetDlgItemTextA(dlg, IDC_MAP, text, sizeof text);
  EXPECT_STREQ(text, "Checker");
  INode* n = ip.CreateObjectNode(CreateNewTriObject());
  n->SetName("Ground");
  pb->SetValue(pNode, 0, n);
  GetDlgItemTextA(dlg, IDC_NODE, text, sizeof text);
  EXPECT_STREQ(text, "Ground");
}

TEST(MaxSdkWindows, RollupsOutliveTheirInterfaceSafely) {
  Register();
  auto* obj = static_cast<TestObject*>(static_cast<Animatable*>(GetTestDesc()->Create(FALSE)));
  {
    IObjParam ip;
    obj->BeginEditParams(&ip, 0, nullptr);
    ASSERT_NE(obj->pblock->GetMap(), nullptr);
  }
  // The interface and its windows are gone; the map still exists until editing ends.
  IParamMap2* map = obj->pblock->GetMap();
  ASSERT_NE(map, nullptr);
  EXPECT_FALSE(IsWindow(map->GetHWnd()));
  obj->pblock->SetValue(pCount, 0, 9);  // refreshes nothing, touches nothing freed
  obj->EndEditParams(nullptr, END_EDIT_REMOVEUI, nullptr);
  EXPECT_EQ(obj->pblock->GetMap(), nullptr);
  obj->DeleteMe();
}

TEST(MaxSdkWindows, WindowCallsOnStaleOrMissingHandlesFailSafely) {
  static const DialogTemplate t{7, 10, 10, "", 8, {{1, ControlKind::CheckBox, "c"}}};
  HWND dlg = lumoCreateDialogFromTemplate(t, nullptr, nullptr, nullptr, 0);
  ASSERT_NE(dlg, nullptr);
  HWND c = GetDlgItem(dlg, 1);
  EXPECT_EQ(GetDlgItem(dlg, 2), nullptr);
  EXPECT_EQ(GetDlgCtrlID(c), 1);
  EXPECT_EQ(GetParent(c), dlg);
  EXPECT_EQ(CreateDialogParamA(nullptr, 12345, nullptr, nullptr, 0), nullptr);
  EXPECT_TRUE(DestroyWindow(dlg));
  EXPECT_FALSE(IsWindow(c));
  EXPECT_FALSE(EnableWindow(c, TRUE));
  EXPECT_FALSE(lumoClick(c));
  EXPECT_EQ(GetDlgItem(dlg, 1), nullptr);
  char buf[4] = "xyz";
  EXPECT_EQ(GetWindowTextA(dlg, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

TEST(MaxSdkWindows, MessageBoxesAreRecordedAndAnswered) {
  lumoClearMessageBoxes();
  EXPECT_EQ(MessageBoxA(nullptr, "Disk full", "Save", MB_OK | MB_ICONERROR), IDOK);
  lumoSetMessageBoxAnswer(IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "Replace?", "Save", MB_YESNO), IDNO);
  lumoSetMessageBoxAnswer(IDOK);
  auto boxes = lumoMessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Disk full");
  EXPECT_EQ(boxes[1].caption, "Save");
  EXPECT_EQ(boxes[1].type, MB_YESNO);
}

}  // namespace
