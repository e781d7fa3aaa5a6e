// Logger: writes one formatted line at a time (optionally numbered and time-stamped), ended
// by carriage return and line feed, through a PFileStream it owns. Used for the debug log (the
// action log has its own writer, ActionLog, which writes lines of any length whole).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "base/error.h"
#include "base/stream.h"

class LoggerBase {
 public:
  virtual ~LoggerBase() {}
  virtual int open(const char* fileName, int append) { (void)fileName, (void)append; return -1; }
  virtual int close() { return -1; }
  virtual void flush() {}
  virtual void write(const void* bytes, int length) = 0;
};

class Logger : public LoggerBase {
 public:
  enum { kLineNumbers = 1, kTimeStamps = 2 };
  Logger() {}
  // Closes a stream that is still attached.
  ~Logger() override;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  int open(const char* fileName, int append) override;
  // Writes through a file handle the caller opened (CreateFileA, or lumoAdoptFileDescriptor
  // over a descriptor whose file it checked), from its current position: the name is not
  // opened again, so nothing put at it since can take the lines. The logger owns the handle.
  void attach(HANDLE handle, const char* fileName);
  int close() override;
  void write(const void* bytes, int length) override;
  void print(const char* format, ...) LUMO_PRINTF(2, 3);
  void vprint(const char* format, va_list args);
  bool isOpen() const { return stream_ != nullptr; }

  uint32_t lineCounter = 0;
  uint32_t prefixFlags = kLineNumbers | kTimeStamps;

 private:
  PFileStream* stream_ = nullptr;
};

// snprintf into buffer: capacity < 1 returns 0 and leaves the buffer; otherwise the text is
// terminated within the capacity and the result is its length, or -1 when it was cut.
int formatBounded(char* buffer, int capacity, const char* format, ...) LUMO_PRINTF(3, 4);
