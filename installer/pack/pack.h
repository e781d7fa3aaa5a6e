// setupkit-pack: builds the payload archive from an installation script and a source folder
// and appends it to a copy of setupkit, whose marker it patches with the archive's offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/file_way.h"

// One thing to pack.
struct PackInput {
  std::string key;         // the name the script refers to it by
  std::string sourceName;  // stored in the entry header (informational)
  std::string data;        // the uncompressed contents, unless file names them
  std::string file;        // when not empty: the file whose contents are read while packing
  uint32_t flags = 0;      // archive::kFlagImage for a picture
};

// Where an archive goes as it is written: bytes appended at its end, bytes already written
// rewritten, the end moved back. Positions count from the archive's first byte.
class ArchiveSink {
 public:
  virtual ~ArchiveSink() {}
  virtual bool append(const void* data, size_t n) = 0;
  virtual bool patch(uint64_t at, const void* data, size_t n) = 0;
  virtual bool cut(uint64_t size) = 0;
};

// The archive in an open file, behind the bytes already there (the program it is appended
// to): positions count from the end of those.
class FileSink : public ArchiveSink {
 public:
  FileSink(int fd, uint64_t base) : fd_(fd), base_(base) {}
  bool append(const void* data, size_t n) override;
  bool patch(uint64_t at, const void* data, size_t n) override;
  bool cut(uint64_t size) override;

 private:
  int fd_;
  uint64_t base_;
};

// Builds archives piece by piece: each entry is compressed as its contents are read, and its
// sizes and digest (and at the end the header's totals) are filled in once known.
class ArchiveWriter {
 public:
  // Into a sink, which receives the header at once.
  explicit ArchiveWriter(ArchiveSink* sink, uint64_t limit = 0xFFFFFFFFull);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;
  // Compresses and appends one entry; false (with the reason) when its file cannot be read,
  // when the sink fails, or when the archive would pass the format's 4 GiB limit (the entry
  // is then taken back and the writer may go on).
  bool add(const PackInput& input, std::string* error);
  // Ends the archive: the end record and the header's totals and count.
  bool finish(std::string* error);
  // A file that no entry may be read from (the archive's own output): an entry whose file is it
  // is refused, with a message that names both.
  void refuse(const FilePlace* output) { output_ = output; }
  // The file the archive is written into, as a write that fails names it ("cannot write
  // '<name>': no space left on device"); "the archive" where none is given.
  void writingTo(const std::string& name) { name_ = name; }
  uint64_t totalUncompressed() const { return totalUncompressed_; }
  uint64_t totalCompressed() const { return totalCompressed_; }
  uint32_t count() const { return count_; }

 private:
  bool put(const void* data, size_t n, std::string* error);
  // "cannot write '<name>'" (or "the archive"); writeFailed with the system's words for err
  // beside it.
  std::string cannotWrite() const;
  std::string writeFailed(int err) const;
  std::string name_;
  uint64_t limit_;
  ArchiveSink* sink_;
  const FilePlace* output_ = nullptr;
  uint64_t size_ = 0;  // bytes written so far
  bool sinkFailed_ = false;
  struct z_stream_s* deflater_ = nullptr;
  std::vector<uint8_t> in_, out_;  // pieces read and compressed, reused by every entry
  uint64_t totalUncompressed_ = 0;
  uint64_t totalCompressed_ = 0;
  uint32_t count_ = 0;
};

// A Windows bitmap (uncompressed, 24 or 32 bits per pixel, bottom-up or top-down) as a
// picture entry: u32 width, u32 height, then top-down rows of blue, green, red, alpha.
// False with the reason for anything else.
bool bitmapToPicture(const std::string& bmp, std::string* picture, std::string* error);

struct PackOptions {
  std::string script;  // the installation script
  std::string source;  // the folder that the script's file names are relative to
  std::string output;  // the installer to write
  std::string stub;    // setupkit to copy; empty: the one beside the packer
  std::string icon;    // bitmap of the application icon; empty: <source>/AppIcon.bmp if present
};

// Collects what the script names: the script itself ("install.xml"), every file of every
// named file set, the pictures and rich texts of the pages, and the icon. Files are named
// (PackInput::file) and read while packing; they must be readable regular files now. A script
// that the installer would refuse to run is refused (the reason in its words), and so is an
// input that is the output (when given: the place the output's walk reached).
bool collectInputs(const PackOptions& options, std::vector<PackInput>* inputs, std::string* error,
                   const FilePlace* output = nullptr);

// The position of the untouched marker of a setupkit image (where the packer patches in the
// archive's offset, the image's own size); false (with the reason) when it has none, more than
// one, or is too large.
bool findStubMarker(const std::string& stub, size_t* at, std::string* error);

// The whole packer; 0 on success, 1 on a failure (message in error), 2 for a usage error.
int packInstaller(const PackOptions& options, std::string* error);

// The command line: setupkit-pack [-stub <setupkit>] [-icon <bitmap>] <script> <source folder> <output>
int packRun(int argc, char** argv);
