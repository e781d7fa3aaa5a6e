// lmimg2exr: converts raw image files (.lmimg) to scan-line OpenEXR files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/file_way.h"
#include "base/plist.h"
#include "base/stream.h"
#include "rawimage/riformat.h"

#include <ImfForward.h>

// The program's entry: parses the command line and runs one of its modes. Returns
// the exit code.
int run(int argc, char** argv);

// Settings taken from the command line before any file is touched.
struct ConvertSettings {
  bool half = false;
  bool info = false;
  bool sRGB = false;
  bool dataWindow = false;
  int compression = 3;   // OpenEXR compression value (zip)
  char channel[256] = {};  // -channel value; empty when not given
  int bufsizeMB = 10;
  float gamma = 1.0f;
  bool gammaSet = false;

  bool hasChannel() const { return channel[0] != 0; }
};

// One channel of the input file.
struct ChannelRecord {
  int outType;        // decides the EXR channels and the band element
  int dataType;       // type of the channel's data in the file
  int alias;
  int index;
  char name[200];
  size_t bufferBytes;
  unsigned char* buffer;  // width × band rows limit elements of outType's size; null until needed
  int minX, minY, maxX, maxY;  // data box, grown by the alpha channel only
};

struct ChannelRegistry {
  PList<ChannelRecord> records{100};
  int duplicates = 0;

  ~ChannelRegistry();
  ChannelRecord* find(int index, int alias);
  bool hasName(const char* name) const;
};

struct BandState {
  int error = 0;       // 1 open, 2 read/seek/damaged, 3 wrong magic
  std::string why;     // the error in words ("it does not exist", "it is cut short"), or empty
  bool lastPass = false;
  int start = 0;
  int rows = 0;
  bool firstPass = true;
};

class ExrOutput;

struct ExrWriterState {
  std::unique_ptr<ExrOutput> output;  // outlives the file that writes to it
  std::unique_ptr<Imf::Header> header;
  std::unique_ptr<Imf::FrameBuffer> frameBuffer;
  std::unique_ptr<Imf::OutputFile> file;
  int bandStart = 0;
  ExrWriterState();
  ~ExrWriterState();
};

// Converts files with one set of settings. The state of the file being
// converted (resolution, naming generation, channel match) is reset for every file.
class Converter {
 public:
  explicit Converter(const ConvertSettings& s) : settings_(s) {}

  // The whole conversion of one file. 0 on success; 1, 2 or 3 when a pass failed
  // (could not open; read or damaged; wrong magic); 1 when -dataWindow is
  // impossible, the -channel name matched nothing, the output was refused or
  // could not be set up; -1 with -info or on an OpenEXR error during the passes.
  int convertFile(const char* input, const char* output);
  // The same for an input whose name was walked (not yet opened), named input in messages, and
  // an output walked from the folder open as outStart (-1: its name's own start) by the name
  // outName, named output in messages. Each is walked once: the input is opened through its way
  // and read through that descriptor alone, the output is replaced through its own walk.
  int convertWay(FileWay& in, const char* input, int outStart, const char* outName,
                 const char* output);

  // Prints the information dump of one file to standard output.
  void printInfo(const char* path);
  // The same for a file whose name was walked, named path in the dump.
  void printInfo(FileWay& way, const char* path);

  // Name of an alias in the current naming generation.
  const char* legacyChannelName(int alias) const;

  int width() const { return width_; }
  int height() const { return height_; }
  int bandLimit() const { return bandLimit_; }

 private:
  // convertWay once the input is open (input_).
  int convertInput(FileWay& in, const char* input, int outStart, const char* outName, const char* output);
  void readBand(const char* input, BandState& band, ChannelRegistry& reg);
  // A stream of its own over the input (input_), at the file's start: 0, or nonzero when the
  // input is not open.
  int openInput(PFileStream& f, const char* input);
  // A tag of the walk and where its payload starts. The first pass keeps the
  // region tags; later passes visit these instead of reading every header again.
  struct WalkedTag {
    TAGHEADER header;
    int64_t payloadOffset;
  };
  bool scanWalk(PFileStream& f, int64_t fileSize, std::vector<WalkedTag>& tags);
  bool indexAgrees(PFileStream& f, const RIHEADER& fh, int64_t fileSize,
                   const std::vector<WalkedTag>& tags);
  // Copies the pixels of rows [bandStart, bandEnd) of every region into the band
  // buffers, whose row 0 is image row origin; with clear, every buffer is zeroed first.
  bool copyBand(ChannelRegistry& reg, int origin, int bandStart, int bandEnd,
                bool clear);
  // The record of a region, or null when it has none or its elements do not fit the record's type.
  ChannelRecord* regionRecord(ChannelRegistry& reg, const TAGHEADER& h);
  void copyRegionPixels(ChannelRecord& rec, const unsigned char* data, int x, int y, int width,
                        int height, int origin, int bandStart, int bandEnd);
  ChannelRecord* addRecord(ChannelRegistry& reg, int type, int channelIndex, int alias,
                           const char* name);
  bool ensureBuffer(ChannelRecord& rec);
  bool takesData(const ChannelRecord& rec) const;
  int createExrOutput(ExrWriterState& w, ChannelRegistry& reg, int minX,
                      int minY, int maxX, int maxY);
  void rebaseFrameBuffer(ExrWriterState& w, int newStart);
  void bendColours(ChannelRegistry& reg, int firstRow, int rows);
  void convertToHalf(ExrWriterState& w, int firstRow, int rows);
  bool refuseOutput(ExrOutput& out, const char* output);

  ConvertSettings settings_;
  // The input file being converted, opened once (-1 when it could not be opened): every pass
  // and every thread reads it through this descriptor.
  Fd input_;
  // Why the input could not be opened (its walk's words, or those of the errno of a pass's own
  // descriptor), or empty.
  std::string inputWhy_;
  int width_ = 0;
  int height_ = 0;
  int bandLimit_ = 0;
  bool legacyNaming_ = true;
  bool channelMatched_ = false;
  // Channels met only in regions outside the first band: (data type, index, alias).
  struct Pending {
    int dataType, index, alias;
  };
  std::vector<Pending> pending_;
  std::vector<WalkedTag> walk_;
  // Why the file's size cannot be converted; empty while it can.
  std::string refusal_;
};

// Prints the usage text.
void printUsage();

// Rounds width floats, stride bytes apart, to 16-bit floats stored in the first
// two bytes of each element. fast picks the processor's conversion instruction
// when there is one; the result is the same bits either way.
void floatRowToHalf(char* row, int width, size_t stride, bool fast);
