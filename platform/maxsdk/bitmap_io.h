// The bitmap side of the host SDK stand-in: image information, a 16-bit-per-component RGBA
// storage, the bitmap-I/O plug-in base class and the host's load path through it.
//
// A bitmap-I/O plug-in derives from BitmapIO; the host finds it by file extension among the
// classes of super class BMM_IO_CLASS_ID, asks it for an image's information
// (QueryImageInfo) and has it load the image (LoadImageFile) into a storage that the plug-in
// makes with BMMCreateStorage; the host then owns that storage through a Bitmap.
//
// Left out: writing images, multi-frame files, other storage types than 16-bit RGBA, gamma
// handling, image windows, the plug-in's configuration data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/maxsdk/max_types.h"
#include "platform/maxsdk/ref.h"

class BitmapManager;
class Bitmap;
class ClassDesc;


// Result codes of the bitmap operations.
typedef WORD BMMRES;
constexpr BMMRES BMMRES_SUCCESS = 0;
constexpr BMMRES BMMRES_MEMORY = 3;       // no memory for the image
constexpr BMMRES BMMRES_IO_ERROR = 5;     // the file cannot be opened, read or written
constexpr BMMRES BMMRES_NO_HANDLER = 6;   // no bitmap-I/O class reads the file's extension
constexpr BMMRES BMMRES_INVALID_USE = 12; // the operation does not fit the object's state
constexpr BMMRES BMMRES_BAD_FILE = 13;    // not an image of the format, or a damaged one

// Storage types.
constexpr int BMM_TYPE_NONE = 0;
constexpr int BMM_TYPE_RGBA64 = 7;  // 16 bits per component, red, green, blue, alpha

// Open modes of a storage or a bitmap-I/O object.
constexpr int BMM_NOT_OPEN = 0;
constexpr int BMM_OPEN_READ = 1;
constexpr int BMM_OPEN_WRITE = 2;
constexpr int BMM_OPEN_READ_WRITE = 3;

// Bits of BitmapInfo::Flags.
constexpr DWORD BMM_INFO_HAS_ALPHA = 0x2;

// Capability bits of BitmapIO::Capability.
constexpr int BMMIO_READS = 0x1;
constexpr int BMMIO_WRITES = 0x2;
constexpr int BMMIO_BY_EXTENSION = 0x4;  // the format is known by its file extension

// One pixel of a 64-bit storage.
struct BMMColor64 {
  WORD r, g, b, a;
};

// What the host knows about an image: its file name and its properties.
class BitmapInfo {
 public:
  BitmapInfo() = default;
  explicit BitmapInfo(const char* name) { SetName(name); }

  const char* Name() const { return name_.c_str(); }
  void SetName(const char* name) { name_ = name ? name : ""; }
  DWORD Flags() const { return flags_; }
  void SetFlags(DWORD bits) { flags_ |= bits; }
  void ResetFlags(DWORD bits) { flags_ &= ~bits; }
  WORD Width() const { return width_; }
  WORD Height() const { return height_; }
  void SetWidth(WORD w) { width_ = w; }
  void SetHeight(WORD h) { height_ = h; }
  int Type() const { return type_; }
  void SetType(int t) { type_ = t; }
  float Aspect() const { return aspect_; }
  float Gamma() const { return gamma_; }
  void SetAspect(float a) { aspect_ = a; }
  void SetGamma(float g) { gamma_ = g; }
  int FirstFrame() const { return firstFrame_; }
  int LastFrame() const { return lastFrame_; }
  void SetFirstFrame(int f) { firstFrame_ = f; }
  void SetLastFrame(int f) { lastFrame_ = f; }
  // The plug-in class that reads or writes the file, when known.
  Class_ID Device() const { return device_; }
  void SetDevice(Class_ID id) { device_ = id; }

  // Copies the image properties (flags, size, type, aspect, gamma, frame range); the file
  // name and the device stay.
  LUMO_SDK_API void CopyImageInfo(const BitmapInfo* from);

 private:
  std::string name_;
  DWORD flags_ = 0;
  WORD width_ = 0, height_ = 0;
  int type_ = BMM_TYPE_NONE;
  float aspect_ = 1.0f, gamma_ = 1.0f;
  int firstFrame_ = 0, lastFrame_ = 0;
  Class_ID device_;
};

// Pixels of one image. The host owns a storage once a plug-in has handed it over.
class LUMO_SDK_API BitmapStorage {
 public:
  BitmapStorage() = default;
  BitmapStorage(const BitmapStorage&) = delete;
  BitmapStorage& operator=(const BitmapStorage&) = delete;
  virtual ~BitmapStorage();

  virtual int Type() const = 0;
  // Makes room for bi's width × height pixels, all components 0. Nonzero on success; 0 when
  // the size is 0 or the manager's memory limit or the system refuses it.
  virtual int Allocate(BitmapInfo* bi, BitmapManager* manager, int openMode) = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // A run of n pixels of row y from column x. Nonzero on success; 0 (nothing copied) when the
  // run does not lie wholly inside the image.
  virtual int GetPixels(int x, int y, int n, BMMColor64* pixels) const = 0;
  virtual int PutPixels(int x, int y, int n, const BMMColor64* pixels) = 0;

  int OpenMode() const { return openMode_; }
  BitmapManager* Manager() const { return manager_; }

  // The storage's own copy of the image information.
  BitmapInfo bi;

 protected:
  int openMode_ = BMM_NOT_OPEN;
  BitmapManager* manager_ = nullptr;
};

// A new, empty storage of the given type (BMM_TYPE_RGBA64 only; null for others).
LUMO_SDK_API BitmapStorage* BMMCreateStorage(BitmapManager* manager, UINT type);

// The host's bitmap manager: the memory budget of storages and the record of reported
// image errors (never shown: the stand-in has no windows).
class BitmapManager {
 public:
  static constexpr uint64_t kDefaultMemoryLimit = uint64_t(1) << 30;  // 1 GiB per storage

  uint64_t MemoryLimit() const { return memoryLimit_; }
  void SetMemoryLimit(uint64_t bytes) { memoryLimit_ = bytes; }

  struct Report {
    std::string file;
    BMMRES code;
    std::string text;
  };
  const std::vector<Report>& Reports() const { return reports_; }
  void ClearReports() { reports_.clear(); }
  LUMO_SDK_API void AddReport(const char* file, BMMRES code, const char* text);

 private:
  uint64_t memoryLimit_ = kDefaultMemoryLimit;
  std::vector<Report> reports_;
};

// The host's image: a manager and, once loaded, a storage that the bitmap owns.
class Bitmap {
 public:
  explicit Bitmap(BitmapManager* manager) : manager_(manager) {}
  LUMO_SDK_API ~Bitmap();
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  BitmapManager* Manager() const { return manager_; }
  BitmapStorage* Storage() const { return storage_; }
  // Takes ownership of s, dropping the storage held before.
  LUMO_SDK_API void SetStorage(BitmapStorage* s);
  int Width() const { return storage_ ? storage_->Width() : 0; }
  int Height() const { return storage_ ? storage_->Height() : 0; }
  int GetPixels(int x, int y, int n, BMMColor64* pixels) const {
    return storage_ ? storage_->GetPixels(x, y, n, pixels) : 0;
  }

 private:
  BitmapManager* manager_;
  BitmapStorage* storage_ = nullptr;
};

// Base of bitmap-I/O plug-in classes. The plug-in overrides the descriptive operations and
// the image operations; ProcessImageIOError is the host's way of reporting a failure.
class LUMO_SDK_API BitmapIO {
 public:
  BitmapIO() = default;
  BitmapIO(const BitmapIO&) = delete;
  BitmapIO& operator=(const BitmapIO&) = delete;

  // Interface lookups; no interfaces by default.
  virtual void* GetInterface(ULONG /*id*/) { return nullptr; }
  virtual void ReleaseInterface(ULONG /*id*/, void* /*i*/) {}
  virtual BaseInterface* GetInterface(Interface_ID /*id*/) { return nullptr; }
  virtual ~BitmapIO();

  // File extensions the class reads (without the dot).
  virtual int ExtCount() = 0;
  virtual const char* Ext(int n) = 0;
  virtual const char* LongDesc() = 0;
  virtual const char* ShortDesc() = 0;
  virtual const char* AuthorName() = 0;
  virtual const char* CopyrightMessage() = 0;
  virtual UINT Version() = 0;
  // BMMIO_* bits.
  virtual int Capability() = 0;
  // Modal dialogs over parent; they answer what the dialog ended with.
  virtual DWORD ShowAbout(HWND parent) = 0;
  virtual BOOL ShowControl(HWND /*parent*/, DWORD /*flag*/) { return FALSE; }
  // Checks the plug-in data stored with bi; the stand-in keeps none, so every bi is valid.
  virtual BOOL ValidatePiData(BitmapInfo* bi) { return bi != nullptr; }

  // Fills bi with the image properties of the file bi names.
  virtual BMMRES QueryImageInfo(BitmapInfo* bi) = 0;
  // Loads the file bi names; null with *status set on failure. The host owns the result.
  virtual BitmapStorage* LoadImageFile(BitmapInfo* bi, Bitmap* map, BMMRES* status) = 0;
  // Prepares the object for writing map into the file bi names.
  virtual BMMRES AcceptOutputInfo(BitmapInfo* bi, Bitmap* map) = 0;

  // Reports a failure on bi's file to the host and answers the code to return: the text
  // form gives BMMRES_IO_ERROR (with the host's generic message when text is null), the
  // number form the number with its own message.
  BMMRES ProcessImageIOError(BitmapInfo* bi, const char* text = nullptr);
  BMMRES ProcessImageIOError(BitmapInfo* bi, int code);

  // The last report of this object (BMMRES_SUCCESS and "" when none).
  BMMRES LastErrorCode() const { return lastCode_; }
  const char* LastErrorText() const { return lastText_.c_str(); }
  // Where reports go besides the object; the host's load path sets it.
  void SetReportManager(BitmapManager* m) { reportTo_ = m; }

  int OpenMode() const { return openMode; }

  // The object's own image information (output), its open mode and the bitmap it writes.
  BitmapInfo bi;
  int openMode = BMM_NOT_OPEN;
  Bitmap* map = nullptr;

 private:
  BMMRES report(BitmapInfo* info, BMMRES code, const char* text);
  BMMRES lastCode_ = BMMRES_SUCCESS;
  std::string lastText_;
  BitmapManager* reportTo_ = nullptr;
};

// The host's generic message for a failed image file operation, and the message of a code.
LUMO_SDK_API const char* BMMResultText(BMMRES code);

// ---- the host's load path ----

// The bitmap-I/O class among classes that reads files with name's extension (compared
// without case), or null.
LUMO_SDK_API ClassDesc* BMMFindIOClass(const char* name, const std::vector<ClassDesc*>& classes);

// Asks the class cd for the information of the file bi names. BMMRES_NO_HANDLER when cd is
// null or no bitmap-I/O class.
LUMO_SDK_API BMMRES BMMGetImageInfo(ClassDesc* cd, BitmapInfo* bi, BitmapManager* manager);

// Loads the file bi names through a new object of class cd: on success a bitmap that owns the
// storage, with bi's properties filled in; else null and *status says why (the report is in
// the manager). The I/O object is deleted before the call returns.
LUMO_SDK_API Bitmap* BMMLoadImage(ClassDesc* cd, BitmapInfo* bi, BitmapManager* manager,
                                  BMMRES* status);

// The places where the host looks for a file a scene names, such as a bitmap or an IES profile
// (map_paths.cpp), in the order it looks, each once: for a relative name, beside the scene file
// sceneFile (the name as it is, then its last component, after "/" or "\\"), then the same
// beside sceneTarget, the file sceneFile's name led to where it is a symbolic link, then the name
// as given (relative to the current folder); for an absolute name, the name, then its last
// component beside the scene file and beside sceneTarget; then for either its last component in
// each map folder. Nothing beside a scene file when sceneFile is empty, nor beside its target
// when sceneTarget is. Empty for an empty name.
LUMO_SDK_API std::vector<std::string> lumoSceneFilePlaces(const std::string& name, const std::string& sceneFile,
                                                          const std::string& sceneTarget = std::string());
// The host's search for a file a scene names, as one open: each of those places beside the scene
// file of the host's interface (GetCOREInterface()->GetCurFilePath() and GetCurFileTarget()) is
// walked once (base/file_way.h) and what stands there opened to read, never waiting; the first
// that holds a regular file is taken (a FIFO, a folder, a device, another user's link in a folder
// open to all are passed over). A descriptor of it (the caller's to read and close) with *found
// set to its place, or -1 with *why saying why none could be read: what the first place that
// holds something holds ("it is a FIFO", "it is a folder"), else why the first place could not
// be opened ("it does not exist", "the folder /x does not exist").
LUMO_SDK_API int lumoOpenSceneFile(const std::string& name, std::string* found = nullptr,
                                   std::string* why = nullptr);
// How the host's last search (lumoOpenSceneFile) on this thread ended: the name it was given, the
// place it opened (empty when none) and that file's size, or why it found none.
struct SceneFileSearch {
  std::string name, found, why;
  long long size = -1;
};
LUMO_SDK_API SceneFileSearch lumoLastSceneFileSearch();
// The same search for a name only: TRUE with bi's name set to the place that holds a readable
// regular file (the file itself is not kept open); FALSE, the name unchanged, when none does.
// What the place holds may change before anything opens it by that name again: a reader opens
// with lumoOpenSceneFile instead.
LUMO_SDK_API BOOL BMMGetFullFilename(BitmapInfo* bi);
// The map folders of that search (none unless set; the host's user-interface thread only).
LUMO_SDK_API void SetMapDirs(const std::vector<std::string>& dirs);
LUMO_SDK_API std::vector<std::string> GetMapDirs();
