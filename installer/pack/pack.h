// setupkit-pack: builds the payload archive from an installation script and a source folder
// and appends it to a copy of setupkit, whose marker it patches with the archive's offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One thing to pack.
struct PackInput {
  std::string key;         // the name the script refers to it by
  std::string sourceName;  // stored in the entry header (informational)
  std::string data;        // the uncompressed contents
  uint32_t flags = 0;      // archive::kFlagImage for a picture
};

// Builds archives in memory.
class ArchiveWriter {
 public:
  explicit ArchiveWriter(uint64_t limit = 0xFFFFFFFFull) : limit_(limit) {}
  // Compresses and appends one entry; false (with the reason) when the archive would pass
  // the format's 4 GiB limit.
  bool add(const PackInput& input, std::string* error);
  // The whole archive: header with totals and count, the entries, the end record.
  bool finish(std::string* archive, std::string* error);
  uint64_t totalUncompressed() const { return totalUncompressed_; }
  uint64_t totalCompressed() const { return totalCompressed_; }
  uint32_t count() const { return count_; }

 private:
  uint64_t limit_;
  std::string body_;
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
// named file set, the pictures and rich texts of the pages, and the icon.
bool collectInputs(const PackOptions& options, std::vector<PackInput>* inputs, std::string* error);

// Patches the marker of a setupkit image with the offset (its own size) and appends the
// archive. False when the image has no untouched marker or is too large.
bool appendToStub(const std::string& stub, const std::string& archive, std::string* out, std::string* error);

// The whole packer; 0 on success, 1 on a failure (message in error), 2 for a usage error.
int packInstaller(const PackOptions& options, std::string* error);

// The command line: setupkit-pack [-stub <setupkit>] [-icon <bitmap>] <script> <source folder> <output>
int packRun(int argc, char** argv);
