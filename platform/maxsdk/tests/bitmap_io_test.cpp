// The bitmap side of the SDK stand-in: the 16-bit RGBA storage, image information, error
// reports and modal dialogs.
#include <gtest/gtest.h>

#include <climits>

#include "platform/maxsdk/bitmap_io.h"
#include "platform/maxsdk/dialog_box.h"

namespace {

// Builds image information named "image.lmimg" with the given size; the sizes are cast to WORD
// because that is what the setters take.
BitmapInfo sized(int w, int h) {
  BitmapInfo bi("image.lmimg");
  bi.SetWidth((WORD)w);
  bi.SetHeight((WORD)h);
  return bi;
}

// Storage exists only for BMM_TYPE_RGBA64. Allocate returns 0 for an empty size, and also when
// width × height × 8 bytes exceeds the manager's memory limit. For example, a 10 by 10 image needs
// 800 bytes, so it fails at a limit of 799 and succeeds at 800.
TEST(BitmapStorage, OnlyRGBA64AndOnlyWithinTheMemoryLimit) {
  BitmapManager manager;
  EXPECT_EQ(BMMCreateStorage(&manager, 3), nullptr);
  BitmapStorage* s = BMMCreateStorage(&manager, BMM_TYPE_RGBA64);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Type(), BMM_TYPE_RGBA64);
  BitmapInfo empty = sized(0, 5);
  EXPECT_EQ(s->Allocate(&empty, &manager, BMM_OPEN_READ_WRITE), 0);
  // One byte under what the 10 by 10 image needs at 8 bytes a pixel.
  manager.SetMemoryLimit(10 * 10 * 8 - 1);
  BitmapInfo ten = sized(10, 10);
  EXPECT_EQ(s->Allocate(&ten, &manager, BMM_OPEN_READ_WRITE), 0);
  // A refused allocation leaves the storage with no size.
  EXPECT_EQ(s->Width(), 0);
  manager.SetMemoryLimit(10 * 10 * 8);
  ASSERT_NE(s->Allocate(&ten, &manager, BMM_OPEN_READ_WRITE), 0);
  EXPECT_EQ(s->Width(), 10);
  EXPECT_EQ(s->Height(), 10);
  EXPECT_EQ(s->OpenMode(), BMM_OPEN_READ_WRITE);
  EXPECT_EQ(s->bi.Width(), 10);
  EXPECT_EQ(s->bi.Type(), BMM_TYPE_RGBA64);
  // Filled with nines, so the read below shows they are overwritten by the stored zeros.
  BMMColor64 p{9, 9, 9, 9};
  ASSERT_NE(s->GetPixels(9, 9, 1, &p), 0);
  EXPECT_EQ(p.r + p.g + p.b + p.a, 0) << "a new storage holds zeros";
  delete s;
}

// A run must lie wholly inside the 4 by 3 image. Each listed run crosses an edge, starts outside
// the image, or has a count of zero or less, so it writes and reads nothing. Run{3,0,2} would
// reach x 4, and INT_MAX tests that x + n cannot wrap into range.
TEST(BitmapStorage, RunsOutsideTheImageAreRefusedWhole) {
  BitmapManager manager;
  BitmapStorage* s = BMMCreateStorage(&manager, BMM_TYPE_RGBA64);
  BitmapInfo bi = sized(4, 3);
  ASSERT_NE(s->Allocate(&bi, &manager, BMM_OPEN_READ_WRITE), 0);
  const BMMColor64 white[8] = {{65535, 65535, 65535, 65535}, {65535, 65535, 65535, 65535},
                               {65535, 65535, 65535, 65535}, {65535, 65535, 65535, 65535},
                               {65535, 65535, 65535, 65535}, {65535, 65535, 65535, 65535},
                               {65535, 65535, 65535, 65535}, {65535, 65535, 65535, 65535}};
  struct Run {
    int x, y, n;
  };
  for (const Run& r : {Run{-1, 0, 2}, Run{3, 0, 2}, Run{0, -1, 1}, Run{0, 3, 1}, Run{0, 0, 0},
                       Run{0, 0, -1}, Run{INT_MAX, 0, 2}, Run{0, 0, 5}}) {
    // The refused writes must leave the image untouched, which the row reads below check.
    EXPECT_EQ(s->PutPixels(r.x, r.y, r.n, white), 0) << r.x << "," << r.y << "," << r.n;
    BMMColor64 out[8];
    EXPECT_EQ(s->GetPixels(r.x, r.y, r.n, out), 0) << r.x << "," << r.y << "," << r.n;
  }
  BMMColor64 row[4];
  for (int y = 0; y < 3; ++y) {
    ASSERT_NE(s->GetPixels(0, y, 4, row), 0);
    for (const BMMColor64& p : row) EXPECT_EQ(p.r, 0);
  }
  // Covers x 1 to 3 of the last row and ends exactly at the right edge, so it is accepted.
  ASSERT_NE(s->PutPixels(1, 2, 3, white), 0);
  ASSERT_NE(s->GetPixels(0, 2, 4, row), 0);
  EXPECT_EQ(row[0].r, 0);
  EXPECT_EQ(row[1].a, 65535);
  EXPECT_EQ(row[3].g, 65535);
  // A bitmap owns the storage it is given.
  Bitmap bm(&manager);
  // From here the bitmap owns s, so the test does not delete it.
  bm.SetStorage(s);
  EXPECT_EQ(bm.Width(), 4);
}

// Size, type, flags, gamma and last frame are copied over, while b keeps its own name.
TEST(BitmapInfo, CopyImageInfoTakesThePropertiesNotTheName) {
  BitmapInfo a("a.lmimg"), b("b.lmimg");
  a.SetWidth(640);
  a.SetHeight(480);
  a.SetType(BMM_TYPE_RGBA64);
  a.SetFlags(BMM_INFO_HAS_ALPHA);
  a.SetGamma(2.2f);
  a.SetLastFrame(9);
  b.CopyImageInfo(&a);
  EXPECT_STREQ(b.Name(), "b.lmimg");
  EXPECT_EQ(b.Width(), 640);
  EXPECT_EQ(b.Height(), 480);
  EXPECT_EQ(b.Type(), BMM_TYPE_RGBA64);
  EXPECT_EQ(b.Flags(), BMM_INFO_HAS_ALPHA);
  EXPECT_EQ(b.Gamma(), 2.2f);
  EXPECT_EQ(b.LastFrame(), 9);
}

// A BitmapIO that does nothing beyond what is needed to reach the error reporting the base class
// gives.
class NullIO : public BitmapIO {
 public:
  int ExtCount() override { return 0; }
  const char* Ext(int) override { return ""; }
  const char* LongDesc() override { return ""; }
  const char* ShortDesc() override { return ""; }
  const char* AuthorName() override { return ""; }
  const char* CopyrightMessage() override { return ""; }
  UINT Version() override { return 1; }
  int Capability() override { return 0; }
  DWORD ShowAbout(HWND) override { return 0; }
  BMMRES QueryImageInfo(BitmapInfo*) override { return BMMRES_SUCCESS; }
  BitmapStorage* LoadImageFile(BitmapInfo*, Bitmap*, BMMRES*) override { return nullptr; }
  BMMRES AcceptOutputInfo(BitmapInfo*, Bitmap*) override { return BMMRES_SUCCESS; }
};

// Each ProcessImageIOError call stores the error on the object and adds a report with the file
// name to the manager set by SetReportManager. With no text, the report carries BMMResultText of
// the code; with text, it carries that text; the integer overload given 13 yields BMMRES_BAD_FILE.
TEST(BitmapIO, ErrorsAreReportedToTheObjectAndTheManager) {
  BitmapManager manager;
  NullIO io;
  io.SetReportManager(&manager);
  BitmapInfo bi("x.lmimg");
  EXPECT_EQ(io.ProcessImageIOError(&bi), BMMRES_IO_ERROR);
  EXPECT_STREQ(io.LastErrorText(), BMMResultText(BMMRES_IO_ERROR));
  EXPECT_EQ(io.ProcessImageIOError(&bi, "disk on fire"), BMMRES_IO_ERROR);
  EXPECT_EQ(io.ProcessImageIOError(&bi, 13), BMMRES_BAD_FILE);
  EXPECT_EQ(io.LastErrorCode(), BMMRES_BAD_FILE);
  ASSERT_EQ(manager.Reports().size(), 3u);
  EXPECT_EQ(manager.Reports()[1].text, "disk on fire");
  EXPECT_EQ(manager.Reports()[2].file, "x.lmimg");
  EXPECT_EQ(manager.Reports()[2].text, BMMResultText(BMMRES_BAD_FILE));
  EXPECT_TRUE(io.ValidatePiData(&bi));
  EXPECT_EQ(BMMLoadImage(nullptr, &bi, &manager, nullptr), nullptr);
}

// A modal dialog: the simulated user acts, the procedure ends it; a user who leaves it open
// cancels it; a procedure may end it in WM_INITDIALOG already.
const DialogTemplate kModal[] = {
    {501, 100, 50, "MS Sans Serif", 8,
     {{IDOK, ControlKind::PushButton, "OK"}, {IDCANCEL, ControlKind::PushButton, "Cancel"}}},
};
// The module handle the templates are registered under and looked up by.
HINSTANCE const kModule = reinterpret_cast<HINSTANCE>(0x5000);
// Counts WM_INITDIALOG calls over every dialog the test below opens.
int initCalls = 0;

// Ends the dialog with 10 on OK and 20 on Cancel. When the dialog parameter is 42 it ends already
// in WM_INITDIALOG with 42. Each dialog is centred on its parent, which records the template id.
INT_PTR modalProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    ++initCalls;
    CenterWindow(dlg, GetParent(dlg));
    if (lParam == 42) EndDialog(dlg, 42);
    return TRUE;
  }
  if (msg == WM_COMMAND) {
    if (LOWORD(wParam) == IDOK) EndDialog(dlg, 10);
    if (LOWORD(wParam) == IDCANCEL) EndDialog(dlg, 20);
    return TRUE;
  }
  return FALSE;
}

// The dialog ends with 10 when the simulated user clicks OK, 20 when there is no user, and 42 when
// ended in init. The unknown template 999 gives -1 without running the procedure, so init runs
// three times.
TEST(ModalDialog, UserActsThenTheDialogEnds) {
  lumoRegisterDialogTemplates(kModule, kModal, 1);
  lumoClearCenteredTemplates();
  const size_t windows = lumoLiveWindowCount();
  initCalls = 0;
  lumoSetModalDialogUser([](HWND dlg) { lumoClickDlgItem(dlg, IDOK); });
  EXPECT_EQ(DialogBoxParamA(kModule, 501, nullptr, modalProc, 0), 10);
  // Removing the user leaves the next dialog open, which cancels it.
  lumoSetModalDialogUser(nullptr);
  EXPECT_EQ(DialogBoxParamA(kModule, 501, nullptr, modalProc, 0), 20);
  EXPECT_EQ(DialogBoxParamA(kModule, 501, nullptr, modalProc, 42), 42);
  EXPECT_EQ(DialogBoxParamA(kModule, 999, nullptr, modalProc, 0), -1);
  EXPECT_EQ(initCalls, 3);
  EXPECT_EQ(lumoCenteredTemplates(), std::vector<int>({501, 501, 501}));
  // Every dialog window is destroyed once its dialog ends.
  EXPECT_EQ(lumoLiveWindowCount(), windows);
  EXPECT_FALSE(EndDialog(nullptr, 1));
  // Removes the templates so they do not outlive the test.
  lumoUnregisterDialogTemplates(kModule);
}

}  // namespace
