/*
 * ActionLog writes formatted lines, each ended by CRLF, to a host file through writer_, and keeps
 * any failure in failed_ until close reports it. The free functions read such a log back:
 * readLogLine takes one raw line, trimRight drops its line ending, and skipField and parseVarLine
 * split it on tabs.
 */
#include "installer/action_log.h"

#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <vector>

// Any open file is closed first and failed_ reset, so a failure is only reported for the file it
// happened to; CREATE_ALWAYS empties an existing log.
int ActionLog::open(const std::string& hostPath) {
  close();
  failed_ = false;
  file_ = CreateFileA(hostPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) {
    failed_ = true;
    return -1;
  }
  return 0;
}

void ActionLog::print(const char* format, ...) {
  // Printing with no open file is still recorded, so the next close returns false.
  if (file_ == INVALID_HANDLE_VALUE) {
    failed_ = true;
    return;
  }
  va_list args, again;
  va_start(args, format);
  // The first vsnprintf uses up args, so the copy is kept for the second pass a long line needs.
  va_copy(again, args);
  char small[1024];
  int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string line;
  if (n < 0) {
    failed_ = true;
  } else if (static_cast<size_t>(n) < sizeof small) {
    line.assign(small, static_cast<size_t>(n));
  } else {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    vsnprintf(big.data(), big.size(), format, again);
    line.assign(big.data(), static_cast<size_t>(n));
  }
  va_end(again);
  line += "\r\n";
  DWORD done = 0;
  // A short write counts as a failure, just as a failed one does.
  if (!writer_(file_, line.data(), static_cast<DWORD>(line.size()), &done) || done != line.size()) failed_ = true;
}

bool ActionLog::close() {
  if (file_ == INVALID_HANDLE_VALUE) return !failed_;
  if (!CloseHandle(file_)) failed_ = true;
  file_ = INVALID_HANDLE_VALUE;
  return !failed_;
}

bool readLogLine(FILE* file, std::string* line) {
  line->clear();
  char* data = nullptr;
  size_t capacity = 0;
  // The line keeps its newline, and a false return means end of file or a read error.
  const ssize_t n = getline(&data, &capacity, file);
  if (n > 0) line->assign(data, static_cast<size_t>(n));
  free(data);
  // The installer never writes a NUL: a line holding one is damaged, and is read as a line
  // of no kind, so that no part of it can pass for a name.
  if (memchr(line->data(), 0, line->size())) line->clear();
  return n > 0;
}

void trimRight(std::string* line) {
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r' || line->back() == ' ' || line->back() == '\t'))
    line->pop_back();
}

// It skips the rest of the current field and then every tab after it, so "A\t\tB" from 0 gives 3
// and empty fields are passed over.
size_t skipField(const std::string& line, size_t position) {
  while (position < line.size() && line[position] != '\t') position++;
  while (position < line.size() && line[position] == '\t') position++;
  return position;
}

// For "VAR\tPATH\tC:\x" the name is PATH and the value is C:\x; any later fields are ignored, a
// missing value gives an empty one, and an empty name is refused.
bool parseVarLine(const std::string& line, std::string* name, std::string* value) {
  if (line.compare(0, 4, "VAR\t") != 0) return false;
  size_t tab = line.find('\t', 4);
  *name = line.substr(4, tab == std::string::npos ? std::string::npos : tab - 4);
  if (name->empty()) return false;
  if (tab == std::string::npos) {
    value->clear();
    return true;
  }
  size_t end = line.find('\t', tab + 1);
  *value = line.substr(tab + 1, end == std::string::npos ? std::string::npos : end - tab - 1);
  return true;
}
