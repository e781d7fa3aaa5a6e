// The EXR file being written: a temporary file beside the target (FileReplacer) that
// OpenEXR writes through an Imf::OStream, and that replaces the target only when every
// write and the close succeeded.
#pragma once

#include <ImfIO.h>

#include <string>

#include "base/file_replace.h"

class ExrOutput : public Imf::OStream {
 public:
  // The target walked, when open() begins, from the folder open as start (-1: the name's own
  // start) by the name walked; name names it in messages.
  ExrOutput(int start, const char* walked, const char* name);
  ~ExrOutput() override;

  // Walks the target once and creates the temporary file beside it. 0, or 1 after printing why
  // the output cannot be written (standard error).
  int open();
  // The replacer, and through it what stood at the target when its walk reached it.
  FileReplacer& replacer() { return file_; }
  // Once OpenEXR is done with the stream: 0 when every write succeeded and the file replaced
  // the target; else 1 after printing why (standard error), the target left as it was.
  int finish();

  void write(const char c[], int n) override;
  uint64_t tellp() override;
  void seekp(uint64_t pos) override;

 private:
  [[noreturn]] void fail(int status);

  int start_;
  std::string walked_;
  std::string name_;
  FileReplacer file_;
  int failure_ = 0;  // the first failed write's status; also seen after OpenEXR swallowed it
};

// Words for a file error status: "the disk is full", "permission denied" ...
std::string exrFileErrorText(int status);
