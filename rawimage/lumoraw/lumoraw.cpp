// lumoraw2009: the host's bitmap loader for the renderer's raw image files (.lmimg).
//
// One class, BitmapIO_BMP, reads (never writes) raw images: the image information comes
// from the file's tag index through an embedded RIFile, the load walks the file's tags and
// puts the main colour and alpha into a 16-bit RGBA storage (rawimage/loader).
//
// Unlike the other host plug-ins this module initialises no custom or common controls in
// its DLL entry; the entry only keeps the module handle, which the dialogs use, and refuses
// a second attach while a handle is kept.
//
// What the module takes from the host: BMMCreateStorage gives a 16-bit RGBA storage whose
// Allocate zeroes every component (components without a region keep that 0) and whose pixel
// runs are read and written in place; the storage returned by LoadImageFile belongs to the
// host, one that a failed load made is deleted here; ProcessImageIOError reports a failure
// and answers the code to return (null text: the host's generic message); the dialog
// templates are registered under the module handle while the module is attached.
#include <cstring>
#include <iterator>

#include "base/stream.h"
#include "platform/maxsdk/bitmap_io.h"
#include "platform/maxsdk/classdesc.h"
#include "platform/maxsdk/plugin_exports.h"
#include "platform/maxsdk/dialog_box.h"
#include "platform/win32/user32.h"
#include "rawimage/loader/rawload.h"
#include "rawimage/rifile.h"

namespace {

HINSTANCE hInstance = nullptr;

constexpr int IDD_ABOUT = 101;
constexpr int IDD_CONTROL = 102;
constexpr int IDC_ABOUT_TEXT = 1001;

const DialogTemplate kDialogs[] = {
    {IDD_ABOUT, 186, 74, "MS Sans Serif", 8,
     {{IDC_ABOUT_TEXT, ControlKind::Static, "Lumo image format I/O (Tessary Group)"},
      {IDOK, ControlKind::PushButton, "OK"},
      {IDCANCEL, ControlKind::PushButton, "Cancel"}}},
    {IDD_CONTROL, 186, 60, "MS Sans Serif", 8,
     {{IDOK, ControlKind::PushButton, "OK"}, {IDCANCEL, ControlKind::PushButton, "Cancel"}}},
};

INT_PTR aboutProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      CenterWindow(dlg, GetParent(dlg));
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: EndDialog(dlg, 1); break;
        case IDCANCEL: EndDialog(dlg, 0); break;
      }
      return TRUE;
  }
  return FALSE;
}

INT_PTR controlProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrA(dlg, GWLP_USERDATA, lParam);
    return TRUE;
  }
  if (!GetWindowLongPtrA(dlg, GWLP_USERDATA)) return FALSE;
  if (msg == WM_COMMAND) {
    switch (LOWORD(wParam)) {
      case IDOK: EndDialog(dlg, 1); return TRUE;
      case IDCANCEL: EndDialog(dlg, 0); return TRUE;
    }
  }
  return FALSE;
}

// The host storage as the loader's target: made and allocated when the loader meets the
// resolution, filled a run of pixels at a time.
class StorageTarget : public RawImageTarget {
 public:
  StorageTarget(BitmapInfo* info, Bitmap* map) : info_(info), map_(map) {}
  ~StorageTarget() override { delete storage_; }

  bool allocate(int width, int height) override {
    BitmapManager* manager = map_ ? map_->Manager() : nullptr;
    storage_ = BMMCreateStorage(manager, BMM_TYPE_RGBA64);
    if (!storage_) return false;
    info_->SetType(BMM_TYPE_RGBA64);
    info_->SetWidth((WORD)width);
    info_->SetHeight((WORD)height);
    info_->SetFirstFrame(0);
    info_->SetLastFrame(0);
    return storage_->Allocate(info_, manager, BMM_OPEN_READ_WRITE) != 0;
  }
  void getLine(int x, int y, int n, RawPixel64* line) override {
    static_assert(sizeof(RawPixel64) == sizeof(BMMColor64), "one pixel layout");
    storage_->GetPixels(x, y, n, reinterpret_cast<BMMColor64*>(line));
  }
  void putLine(int x, int y, int n, const RawPixel64* line) override {
    storage_->PutPixels(x, y, n, reinterpret_cast<const BMMColor64*>(line));
  }
  // Hands the storage over; the target forgets it.
  BitmapStorage* release() {
    BitmapStorage* s = storage_;
    storage_ = nullptr;
    return s;
  }

 private:
  BitmapInfo* info_;
  Bitmap* map_;
  BitmapStorage* storage_ = nullptr;
};

class BitmapIO_BMP : public BitmapIO {
 public:
  int ExtCount() override { return 1; }
  const char* Ext(int) override { return "lmimg"; }
  const char* LongDesc() override { return "Lumo image format"; }
  const char* ShortDesc() override { return "LMImg"; }
  const char* AuthorName() override { return "PMTG"; }
  const char* CopyrightMessage() override { return "Copyright (c) Tessary Group"; }
  UINT Version() override { return 100; }
  int Capability() override { return BMMIO_READS | BMMIO_BY_EXTENSION; }

  DWORD ShowAbout(HWND parent) override {
    return (DWORD)DialogBoxParamA(hInstance, IDD_ABOUT, parent, aboutProc, 0);
  }
  BOOL ShowControl(HWND parent, DWORD flag) override {
    return (BOOL)DialogBoxParamA(hInstance, IDD_CONTROL, parent, controlProc, (LPARAM)flag);
  }

  BMMRES QueryImageInfo(BitmapInfo* info) override {
    int width = 0, height = 0;
    const RawLoadFault f = rawQueryInfo(file_, info->Name(), nullptr, &width, &height);
    if (f == RawLoadFault::Open) return ProcessImageIOError(info, (const char*)nullptr);
    if (f != RawLoadFault::None) return ProcessImageIOError(info, BMMRES_BAD_FILE);
    info->SetFlags(BMM_INFO_HAS_ALPHA);
    info->SetWidth((WORD)width);
    info->SetHeight((WORD)height);
    info->SetType(BMM_TYPE_RGBA64);
    info->SetAspect(1.0f);
    info->SetGamma(1.0f);
    info->SetFirstFrame(0);
    info->SetLastFrame(0);
    return BMMRES_SUCCESS;
  }

  BitmapStorage* LoadImageFile(BitmapInfo* info, Bitmap* map, BMMRES* status) override {
    *status = BMMRES_SUCCESS;
    info->SetFlags(BMM_INFO_HAS_ALPHA);
    PFileStream file;
    if (file.openFile(info->Name(), GENERIC_READ, FILE_SHARE_READ, 0) != 0) {
      *status = ProcessImageIOError(info, (const char*)nullptr);
      return nullptr;
    }
    StorageTarget target(info, map);
    const RawLoadFault f = rawLoadImage(file, target);
    file.close();
    switch (rawLoadReport(f)) {
      case RawLoadReport::None: {
        BitmapStorage* s = target.release();
        s->bi.CopyImageInfo(info);
        return s;
      }
      case RawLoadReport::Generic: *status = ProcessImageIOError(info, (const char*)nullptr); break;
      case RawLoadReport::Format: *status = ProcessImageIOError(info, BMMRES_BAD_FILE); break;
      case RawLoadReport::Memory: *status = ProcessImageIOError(info, BMMRES_MEMORY); break;
    }
    return nullptr;  // the target frees a storage it made
  }

  BMMRES AcceptOutputInfo(BitmapInfo* info, Bitmap* m) override {
    if (openMode != BMM_NOT_OPEN || !m) return ProcessImageIOError(&bi, BMMRES_INVALID_USE);
    bi.CopyImageInfo(info);
    bi.SetName(info->Name());
    openMode = BMM_OPEN_WRITE;
    map = m;
    return BMMRES_SUCCESS;
  }

 private:
  RIFile file_;
};

class BMPClassDesc : public ClassDesc {
 public:
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return new BitmapIO_BMP(); }
  const char* ClassName() override { return "LMImgIO"; }
  SClass_ID SuperClassID() override { return BMM_IO_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0xB, 1); }
  const char* Category() override { return "Bitmap I/O"; }
};

BMPClassDesc bmpDesc;

}  // namespace

LUMO_PLUGIN_EXPORT BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      if (hInstance) return FALSE;
      hInstance = module;
      lumoRegisterDialogTemplates(module, kDialogs, std::size(kDialogs));
      return TRUE;
    case DLL_PROCESS_DETACH:
      if (hInstance) lumoUnregisterDialogTemplates(hInstance);
      hInstance = nullptr;
      return TRUE;
    default:
      return TRUE;
  }
}

LUMO_PLUGIN_EXPORT const char* LibDescription() { return "Lumo image format I/O (Tessary Group)"; }
LUMO_PLUGIN_EXPORT int LibNumberClasses() { return 1; }
LUMO_PLUGIN_EXPORT ClassDesc* LibClassDesc(int i) { return i == 0 ? &bmpDesc : nullptr; }
LUMO_PLUGIN_EXPORT ULONG LibVersion() { return kLumoPluginSdkVersion; }
LUMO_PLUGIN_EXPORT ULONG CanAutoDefer() { return 1; }
