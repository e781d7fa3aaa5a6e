/*
 * Streams OpenEXR's output into a temporary file held by file_, which replaces the target only
 * when finish() commits it. open() must succeed before any write. write and seekp throw Iex::IoExc
 * through fail, and failure_ keeps the first failure so that finish() still reports it after
 * OpenEXR has caught the exception.
 */
#include "rawimage/lmimg2exr/exr_output.h"

#include <Iex.h>

#include <cstdio>

ExrOutput::ExrOutput(int start, const char* walked, const char* name)
    : Imf::OStream(name), start_(start), walked_(walked), name_(name) {}

ExrOutput::~ExrOutput() = default;  // an unfinished temporary file is removed

std::string exrFileErrorText(int status) { return fileErrorText(status); }

int ExrOutput::open() {
  const int st = file_.begin(start_, walked_.c_str());
  if (st == 0) return 0;
  if (file_.problem() != kFileOk)
    std::fprintf(stderr, "%s", fileProblemMessage("write", name_.c_str(), file_.why(st)).c_str());
  else
    std::fprintf(stderr, "Cannot open image file \"%s\": %s.\n", name_.c_str(),
                 exrFileErrorText(st).c_str());
  return 1;
}

void ExrOutput::fail(int status) {
  // Only the first failure is kept. A zero status becomes -1 so failure_ stays nonzero, for
  // example on a short write.
  if (!failure_) failure_ = status ? status : -1;
  throw Iex::IoExc("Error writing image file \"" + name_ + "\": " + exrFileErrorText(failure_) +
                   ".");
}

void ExrOutput::write(const char c[], int n) {
  int done = 0;
  if (failure_) fail(failure_);
  const int st = file_.stream().write(c, n, &done);
  // A short write with status 0 still fails, and is recorded as -1.
  if (st != 0 || done != n) fail(st);
}

uint64_t ExrOutput::tellp() {
  const int64_t p = file_.stream().tell();
  if (p < 0) fail(-1);
  return uint64_t(p);
}

void ExrOutput::seekp(uint64_t pos) {
  if (failure_) fail(failure_);
  const int st = file_.stream().seek(pos);
  if (st != 0) fail(st);
}

int ExrOutput::finish() {
  int st = failure_;
  if (st == 0) st = file_.commit();
  if (st == 0) return 0;
  // The temporary file is dropped, so the target stays as it was.
  file_.discard();
  if (file_.problem() != kFileOk)
    std::fprintf(stderr, "%s", fileProblemMessage("write", name_.c_str(), file_.why(st)).c_str());
  else
    std::fprintf(stderr, "Error writing image file \"%s\": %s.\n", name_.c_str(),
                 exrFileErrorText(st).c_str());
  return 1;
}
