/*
 * Implements the bitmap side of an image plug-in interface: info copying, a single in-memory
 * RGBA64 storage, error texts and reports, and the host's load path. A load finds a plug-in class
 * by file extension, asks it for image info, then loads the file. Each step creates a fresh
 * BitmapIO from the class descriptor and deletes it after the call. Failures are recorded in the
 * BitmapManager's report list, either directly or through BitmapIO::report once the report manager
 * is set.
 */
#include "platform/maxsdk/bitmap_io.h"

#include <cstring>
#include <new>
#include <strings.h>

#include "platform/maxsdk/classdesc.h"

void BitmapInfo::CopyImageInfo(const BitmapInfo* from) {
  // A null source or a copy onto itself does nothing. The name is not copied here; Allocate sets
  // it separately.
  if (!from || from == this) return;
  flags_ = from->flags_;
  width_ = from->width_;
  height_ = from->height_;
  type_ = from->type_;
  aspect_ = from->aspect_;
  gamma_ = from->gamma_;
  firstFrame_ = from->firstFrame_;
  lastFrame_ = from->lastFrame_;
}

BitmapStorage::~BitmapStorage() {}

namespace {

// 16 bits per component, row by row from the top.
class StorageRGBA64 : public BitmapStorage {
 public:
  int Type() const override { return BMM_TYPE_RGBA64; }

  int Allocate(BitmapInfo* info, BitmapManager* manager, int openMode) override {
    // A zero width or height refuses with 0 and keeps any existing pixels.
    if (!info || info->Width() == 0 || info->Height() == 0) return 0;
    const uint64_t count = uint64_t(info->Width()) * info->Height();
    const uint64_t limit = manager ? manager->MemoryLimit() : BitmapManager::kDefaultMemoryLimit;
    // The byte size, computed in 64 bits, is checked against the manager's limit, or the default
    // limit without a manager, before anything is allocated.
    if (count * sizeof(BMMColor64) > limit) return 0;
    // The pixels are zero-initialised. The old buffer is freed only once the new one exists, so a
    // failed allocation leaves the storage as it was.
    BMMColor64* p = new (std::nothrow) BMMColor64[count]();
    if (!p) return 0;
    delete[] pixels_;
    pixels_ = p;
    width_ = info->Width();
    height_ = info->Height();
    bi.CopyImageInfo(info);
    bi.SetName(info->Name());
    // The type is forced after copying the info, which may carry a different type.
    bi.SetType(BMM_TYPE_RGBA64);
    openMode_ = openMode;
    manager_ = manager;
    return 1;
  }

  int Width() const override { return width_; }
  int Height() const override { return height_; }

  int GetPixels(int x, int y, int n, BMMColor64* out) const override {
    if (!inside(x, y, n) || !out) return 0;
    std::memcpy(out, pixels_ + size_t(y) * width_ + x, size_t(n) * sizeof(BMMColor64));
    return 1;
  }
  int PutPixels(int x, int y, int n, const BMMColor64* in) override {
    if (!inside(x, y, n) || !in) return 0;
    std::memcpy(pixels_ + size_t(y) * width_ + x, in, size_t(n) * sizeof(BMMColor64));
    return 1;
  }

  ~StorageRGBA64() override { delete[] pixels_; }

 private:
  bool inside(int x, int y, int n) const {
    // Checks a span within one row. x + n is computed in 64 bits so a large n cannot wrap, and n
    // must be positive.
    return pixels_ && n > 0 && x >= 0 && y >= 0 && y < height_ && int64_t(x) + n <= width_;
  }

  BMMColor64* pixels_ = nullptr;
  int width_ = 0, height_ = 0;
};

}  // namespace

BitmapStorage* BMMCreateStorage(BitmapManager* manager, UINT type) {
  // Only RGBA64 is supported; any other type gives null, and so does a failed allocation.
  if (type != BMM_TYPE_RGBA64) return nullptr;
  StorageRGBA64* s = new (std::nothrow) StorageRGBA64();
  (void)manager;  // the manager is given again at Allocate
  return s;
}

void BitmapManager::AddReport(const char* file, BMMRES code, const char* text) {
  // A null file or text is stored as an empty string.
  reports_.push_back(Report{file ? file : "", code, text ? text : ""});
}

Bitmap::~Bitmap() { delete storage_; }

void Bitmap::SetStorage(BitmapStorage* s) {
  // Setting the same pointer again keeps it. Otherwise the previous storage is freed and the
  // Bitmap owns s.
  if (s == storage_) return;
  delete storage_;
  storage_ = s;
}

const char* BMMResultText(BMMRES code) {
  switch (code) {
    case BMMRES_SUCCESS: return "No error";
    case BMMRES_MEMORY: return "Not enough memory for the image";
    case BMMRES_IO_ERROR: return "Error reading or writing the image file";
    case BMMRES_NO_HANDLER: return "No bitmap loader for this file type";
    case BMMRES_INVALID_USE: return "Invalid use of the image file object";
    case BMMRES_BAD_FILE: return "Invalid or damaged image file";
    default: return "Image file error";
  }
}

BitmapIO::~BitmapIO() {}

// Records the last code and text and forwards them to the manager given to SetReportManager, if
// any. It returns code so callers can write return report(...).
BMMRES BitmapIO::report(BitmapInfo* info, BMMRES code, const char* text) {
  lastCode_ = code;
  lastText_ = text;
  if (reportTo_) reportTo_->AddReport(info ? info->Name() : "", code, text);
  return code;
}

BMMRES BitmapIO::ProcessImageIOError(BitmapInfo* info, const char* text) {
  return report(info, BMMRES_IO_ERROR, text ? text : BMMResultText(BMMRES_IO_ERROR));
}

BMMRES BitmapIO::ProcessImageIOError(BitmapInfo* info, int code) {
  // An int outside the named codes gets the generic text from BMMResultText.
  const BMMRES c = BMMRES(code);
  return report(info, c, BMMResultText(c));
}

// ---- the host's load path ----

namespace {

// Takes the text after the last dot in the part after the last '/'. Example: "dir.x/img.tga" gives
// "tga", and "dir.x/img" gives null; a trailing dot gives an empty string, which BMMFindIOClass
// rejects.
const char* extensionOf(const char* name) {
  if (!name) return nullptr;
  const char* slash = std::strrchr(name, '/');
  const char* base = slash ? slash + 1 : name;
  const char* dot = std::strrchr(base, '.');
  return dot ? dot + 1 : nullptr;
}

BitmapIO* createIO(ClassDesc* cd) {
  // The superclass check is what lets the created object be cast to BitmapIO.
  if (!cd || cd->SuperClassID() != BMM_IO_CLASS_ID) return nullptr;
  return static_cast<BitmapIO*>(cd->Create(FALSE));
}

}  // namespace

// Each candidate class is instantiated to read its extensions, which are compared
// case-insensitively, and then deleted. The first class in list order that matches wins.
ClassDesc* BMMFindIOClass(const char* name, const std::vector<ClassDesc*>& classes) {
  const char* ext = extensionOf(name);
  if (!ext || !*ext) return nullptr;
  for (ClassDesc* cd : classes) {
    BitmapIO* io = createIO(cd);
    if (!io) continue;
    bool match = false;
    for (int i = 0; i < io->ExtCount() && !match; ++i) {
      const char* e = io->Ext(i);
      match = e && strcasecmp(e, ext) == 0;
    }
    delete io;
    if (match) return cd;
  }
  return nullptr;
}

BMMRES BMMGetImageInfo(ClassDesc* cd, BitmapInfo* bi, BitmapManager* manager) {
  BitmapIO* io = createIO(cd);
  // A missing or non-I/O class, or null info, is reported as having no handler.
  if (!io || !bi) {
    delete io;
    if (manager) manager->AddReport(bi ? bi->Name() : "", BMMRES_NO_HANDLER,
                                    BMMResultText(BMMRES_NO_HANDLER));
    return BMMRES_NO_HANDLER;
  }
  io->SetReportManager(manager);
  BMMRES r = io->QueryImageInfo(bi);
  // The info records the class that read it only on success.
  if (r == BMMRES_SUCCESS) bi->SetDevice(cd->ClassID());
  delete io;
  return r;
}

Bitmap* BMMLoadImage(ClassDesc* cd, BitmapInfo* bi, BitmapManager* manager, BMMRES* status) {
  BMMRES local = BMMRES_SUCCESS;
  if (!status) status = &local;
  BitmapIO* io = createIO(cd);
  // Unlike BMMGetImageInfo, a manager is required here because the Bitmap is made over it.
  if (!io || !bi || !manager) {
    delete io;
    *status = BMMRES_NO_HANDLER;
    if (manager) manager->AddReport(bi ? bi->Name() : "", BMMRES_NO_HANDLER,
                                    BMMResultText(BMMRES_NO_HANDLER));
    return nullptr;
  }
  io->SetReportManager(manager);
  // The Bitmap exists before loading so the plug-in can fill it. The status is reset so that a
  // plug-in that reports nothing reads as success.
  Bitmap* map = new Bitmap(manager);
  *status = BMMRES_SUCCESS;
  BitmapStorage* s = io->LoadImageFile(bi, map, status);
  delete io;
  // With no storage the Bitmap is deleted and null returned.
  if (!s) {
    delete map;
    if (*status == BMMRES_SUCCESS) *status = BMMRES_IO_ERROR;  // a plug-in that said nothing
    return nullptr;
  }
  // The Bitmap takes ownership of the loaded storage.
  map->SetStorage(s);
  bi->SetDevice(cd->ClassID());
  return map;
}
