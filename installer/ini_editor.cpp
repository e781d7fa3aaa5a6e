/*
 * Reads INI text into a list of lines and edits that list in memory. kindOf classifies one line at
 * a time, and every query or edit walks the list once from the top, taking the current section
 * from the last header it passed, so lines before any header count as the section with the empty
 * name. readLines walks the name with FileWay, reads the opened descriptor whole and hands the
 * text to parseLines. setValue chains readLines, applyValue and text, then gives the result to the
 * caller's writer; text puts CR LF behind every line.
 */
#include "installer/ini_editor.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/file_way.h"

namespace IniEditor {

namespace {

// Header needs a ']' after the '['; an unclosed "[x=1" is Other, never a key line.
enum class Kind { Other, Comment, Header, Key };

// Sets *name only for Header and Key; for other kinds it keeps whatever it held, and callers read
// it only after those two kinds. "[S]junk" is the header "S"; "k=v=w" is the key "k".
Kind kindOf(const std::string& line, std::string* name) {
  if (line.empty()) return Kind::Other;
  if (line[0] == ';') return Kind::Comment;
  if (line[0] == '[') {
    size_t close = line.find(']', 1);
    if (close == std::string::npos) return Kind::Other;
    *name = line.substr(1, close - 1);
    return Kind::Header;
  }
  // Comments and headers are tested first, so ";a=b" and "[S]a=b" are never key lines.
  size_t eq = line.find('=');
  if (eq == std::string::npos) return Kind::Other;
  *name = line.substr(0, eq);
  return Kind::Key;
}

bool sameSection(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

// One CR is dropped before each LF and at the very end: "a\r\nb" gives {"a","b"}, "a\n" gives
// {"a"} with no empty last line, "\n\n" gives {"",""}, and empty contents give an empty list.
void parseLines(const std::string& contents, std::vector<std::string>* lines) {
  lines->clear();
  size_t p = 0;
  while (p < contents.size()) {
    size_t end = contents.find('\n', p);
    size_t next = end == std::string::npos ? contents.size() : end + 1;
    if (end == std::string::npos) end = contents.size();
    if (end > p && contents[end - 1] == '\r') end--;
    lines->push_back(contents.substr(p, end - p));
    p = next;
  }
}

ReadResult readLines(const std::string& hostPath, std::vector<std::string>* lines, std::string* why) {
  lines->clear();
  // Walked once, and opened to read where the walk reached: a regular file only, never waiting
  // for a FIFO's writer.
  FileWay way;
  const bool reached = way.walk(hostPath, FileUse::kRead);
  // Missing covers both nothing at the last part and a folder on the way that is not there.
  if (reached && !way.exists()) return ReadResult::Missing;
  if (!reached && way.problem() == kFileFolderMissing) return ReadResult::Missing;
  const Fd fd(reached ? way.openToRead() : -1);
  if (fd.get() < 0) {
    // The open itself found nothing, so the name counts as missing rather than unreadable.
    if (way.problem() == kFileMissing) return ReadResult::Missing;
    if (why) *why = way.why();
    return ReadResult::Unreadable;
  }
  std::string contents;
  if (!readFdToEnd(fd.get(), &contents)) {
    if (why) *why = strerror(errno);
    return ReadResult::Unreadable;
  }
  parseLines(contents, lines);
  return ReadResult::Ok;
}

// A key that appears twice is listed twice; section "" lists the key lines before the first
// header.
std::vector<std::string> keyNames(const std::vector<std::string>& lines, const std::string& section) {
  std::vector<std::string> out;
  std::string current, name;
  for (const std::string& line : lines) {
    Kind k = kindOf(line, &name);
    if (k == Kind::Header) current = name;
    else if (k == Kind::Key && sameSection(current, section)) out.push_back(name);
  }
  return out;
}

bool findValue(const std::vector<std::string>& lines, const std::string& section, const std::string& key,
               bool exactSection, std::string* value) {
  std::string current, name;
  for (const std::string& line : lines) {
    Kind k = kindOf(line, &name);
    if (k == Kind::Header) {
      current = name;
    } else if (k == Kind::Key && name == key && (exactSection ? current == section : sameSection(current, section))) {
      *value = line.substr(line.find('=') + 1);
      return true;
    }
  }
  return false;
}

void applyValue(std::vector<std::string>* lines, const std::string& section, const std::string& key,
                const char* value, const char* beforeKey) {
  std::vector<std::string>& l = *lines;
  const std::string newLine = value ? key + "=" + value : std::string();
  std::string current, previous, name;
  // beforeIndex is the BeforeKey line in the target section; anchor is the last header or key line
  // there other than the key itself, so blanks and comments at the section's end are skipped over.
  long beforeIndex = -1;
  size_t anchor = 0;
  for (size_t i = 0; i < l.size();) {
    Kind k = kindOf(l[i], &name);
    if (k == Kind::Header) {
      previous = current;
      current = name;
      // Example: ["[S]","k=v","","[T]"] with S.n=1 and no BeforeKey: anchor ends at 1, the header
      // at 3 ends S, and the line goes in at 2, ahead of the blank.
      if (sameSection(previous, section) && value) {
        // The target section ends here: the new line goes behind its last key line, or in
        // front of the BeforeKey line, never behind this header.
        size_t at = beforeKey && beforeIndex >= 0 ? static_cast<size_t>(beforeIndex) : anchor + 1;
        // Clamping to the header's index keeps the new line inside the section it belongs to.
        if (at > i) at = i;
        l.insert(l.begin() + static_cast<long>(at), newLine);
        return;
      }
      anchor = i++;
      continue;
    }
    if (k != Kind::Key || !sameSection(current, section)) {
      i++;
      continue;
    }
    if (beforeKey && name == beforeKey) {
      beforeIndex = static_cast<long>(i);
      anchor = i++;
    } else if (name != key) {
      anchor = i++;
    } else if (value && !beforeKey) {
      l[i] = newLine;
      return;
    } else {
      // With a BeforeKey every line of the key is erased and i stays put, so the scan goes on to
      // the next line; without one only the first is removed.
      l.erase(l.begin() + static_cast<long>(i));
      if (!beforeKey) return;
    }
  }
  if (!value) return;
  // A header is added only when the list did not end in the target section; section "" with no
  // headers gets none, since current starts empty.
  if (!sameSection(current, section)) l.push_back("[" + section + "]");
  // beforeIndex is still right: nothing before it was erased after it was recorded.
  if (beforeKey && beforeIndex >= 0) l.insert(l.begin() + beforeIndex, newLine);
  else l.push_back(newLine);
}

bool hasSection(const std::vector<std::string>& lines, const std::string& section) {
  if (section.empty()) return true;
  std::string name;
  for (const std::string& line : lines)
    if (kindOf(line, &name) == Kind::Header && sameSection(name, section)) return true;
  return false;
}

// The header must match exactly, case included, unlike hasSection; scanning from the end skips
// matching headers that still hold lines.
bool removeEmptySection(std::vector<std::string>* lines, const std::string& section) {
  const std::string header = "[" + section + "]";
  std::string name;
  for (size_t i = lines->size(); i-- > 0;) {
    if ((*lines)[i] != header) continue;
    if (i + 1 < lines->size() && kindOf((*lines)[i + 1], &name) != Kind::Header) continue;
    lines->erase(lines->begin() + static_cast<long>(i));
    return true;
  }
  return false;
}

bool holdsOnlyHeaders(const std::vector<std::string>& lines, const std::vector<std::string>& sections) {
  for (const std::string& line : lines) {
    std::string name;
    // A blank line or "[S] x" fails here, while an empty list passes.
    if (kindOf(line, &name) != Kind::Header || line != "[" + name + "]") return false;
    bool named = false;
    for (const std::string& section : sections) named = named || sameSection(name, section);
    if (!named) return false;
  }
  return true;
}

std::string text(const std::vector<std::string>& lines) {
  std::string out;
  // For lines that came from parseLines, parsing this text again gives the same list.
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

SetResult setValue(const std::string& hostPath, const std::string& section, const std::string& key,
                   const char* value, const char* beforeKey, const Writer& write) {
  std::vector<std::string> lines;
  ReadResult r = readLines(hostPath, &lines);
  if (r == ReadResult::Unreadable) return SetResult::Unreadable;
  // Setting a key in a missing file works on an empty list, so the write creates it.
  if (r == ReadResult::Missing && !value) return SetResult::Ok;
  applyValue(&lines, section, key, value, beforeKey);
  return write(hostPath, text(lines)) ? SetResult::Ok : SetResult::WriteFailed;
}

}  // namespace IniEditor
