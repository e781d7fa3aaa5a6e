/*
 * Logger owns one PFileStream at a time: open and attach close the previous one first, and close
 * deletes it, so the destructor leaves nothing behind. print hands its arguments to vprint, which
 * writes an optional prefix, the message and CR LF as three separate writes; anything written
 * while no stream is open is dropped.
 */
#include "installer/logger.h"

#include <cstdio>
#include <cstring>
#include <ctime>

Logger::~Logger() { close(); }

int Logger::open(const char* fileName, int append) {
  close();
  stream_ = new PFileStream;
  // Only an append of exactly 1 appends; any other value truncates.
  return stream_->openWrite(fileName, append == 1 ? 1 : 0);
}

void Logger::attach(HANDLE handle, const char* fileName) {
  close();
  stream_ = new PFileStream;
  stream_->attach(handle, fileName);
}

int Logger::close() {
  if (stream_) {
    stream_->close();
    delete stream_;
    stream_ = nullptr;
  }
  return -1;
}

void Logger::write(const void* bytes, int length) {
  if (!stream_ || length <= 0) return;
  int done = 0;
  // The count of bytes written is not looked at; a short write goes unreported.
  stream_->write(bytes, length, &done);
}

void Logger::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(format, args);
  va_end(args);
}

void Logger::vprint(const char* format, va_list args) {
  char message[1024];
  int n = vsnprintf(message, sizeof message, format ? format : "", args);
  // vsnprintf returns the length before cutting, so it is capped to the bytes actually in message:
  // a 2000-character message writes its first 1023.
  if (n < 0) n = 0;
  if (n > 1023) n = 1023;
  char prefix[1024];
  size_t p = 0;
  prefix[0] = 0;
  if (prefixFlags & kLineNumbers) {
    p += static_cast<size_t>(snprintf(prefix + p, sizeof prefix - p, "%4u:  ", lineCounter));
    lineCounter++;
  }
  if (prefixFlags & kTimeStamps) {
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = time(nullptr);
    struct tm t;
    // When the clock or localtime fails the date is left out, but the four-space gap is still
    // written.
    if (now != static_cast<time_t>(-1) && localtime_r(&now, &t))
      p += static_cast<size_t>(snprintf(prefix + p, sizeof prefix - p, "[%i/%s/%i|%02i:%02i:%02i]",
                                        t.tm_year + 1900, months[t.tm_mon % 12], t.tm_mday, t.tm_hour,
                                        t.tm_min, t.tm_sec));
    p += static_cast<size_t>(snprintf(prefix + p, sizeof prefix - p, "    "));
  }
  write(prefix, static_cast<int>(strlen(prefix)));
  write(message, n);
  write("\r\n", 2);
}

int formatBounded(char* buffer, int capacity, const char* format, ...) {
  if (capacity < 1 || !buffer) return 0;
  if (!format) {
    buffer[0] = 0;
    return 0;
  }
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, static_cast<size_t>(capacity), format, args);
  va_end(args);
  if (n < 0) {
    buffer[0] = 0;
    return -1;
  }
  // A cut text still stays in buffer, ended within capacity: capacity 4 with "hello" leaves "hel"
  // and returns -1.
  return n >= capacity ? -1 : n;
}
