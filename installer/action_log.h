// The action log: a text file of CR LF lines, fields separated by one TAB, in which an
// installation records every change it made. Lines are written and read whole, whatever
// their length.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/error.h"
#include "installer/backup.h"

class ActionLog {
 public:
  explicit ActionLog(FileWriteFn writer = plainWriteFile) : writer_(writer) {}
  void setWriter(FileWriteFn writer) { writer_ = writer; }
  ~ActionLog() { close(); }
  ActionLog(const ActionLog&) = delete;
  ActionLog& operator=(const ActionLog&) = delete;

  // Creates or empties the file at a host path (its mode is kept). 0 or -1.
  int open(const std::string& hostPath);
  // One whole line, the formatted text followed by CR LF. A failed write sets failed().
  void print(const char* format, ...) LUMO_PRINTF(2, 3);
  // False when a write or the close failed.
  bool close();
  bool isOpen() const { return file_ != INVALID_HANDLE_VALUE; }
  bool failed() const { return failed_; }

 private:
  FileWriteFn writer_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  bool failed_ = false;
};

// Reads one whole line of any length; false at the end of the file. A line holding a NUL byte
// is damaged: it is read as an empty line.
bool readLogLine(FILE* file, std::string* line);
// Removes the trailing line feeds, carriage returns, blanks and TABs.
void trimRight(std::string* line);
// Moves past the current field and the run of TABs after it.
size_t skipField(const std::string& line, size_t position);
// "VAR<TAB>name<TAB>value": the name must be non-empty, the value may be empty (its TAB
// already stripped) and ends at a further TAB.
bool parseVarLine(const std::string& line, std::string* name, std::string* value);
