// IniEditor: the installer's own reader and writer of INI files. A file is a list of whole
// lines (any length; a line feed or CR LF ends each); every operation reads the file, works
// on the list and, when it changes anything, writes the whole file again through a writer the
// caller gives (the system's, which replaces a file only when the new one is complete).
//
// Lines: ';' starts a comment; '[' with a ']' later on is a section header (the name is the
// text between, as written); another line holding '=' is a key line (key before the first
// '=', value after it, blanks included); anything else is kept and ignored. Lines before the
// first header belong to the section with the empty name. Sections compare without regard
// to ASCII case when setting and listing, exactly when reading one value; keys always
// compare exactly.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace IniEditor {

enum class ReadResult { Ok, Missing, Unreadable };

// The lines of a file's contents without their line ends (LF or CR LF; the last line may
// have none).
void parseLines(const std::string& contents, std::vector<std::string>* lines);
// The file's lines without their line ends. A missing file is an empty list (Missing); a
// file that exists but cannot be read is Unreadable, which every caller treats as a failure
// (*why then says why: "it is a FIFO"). The name is walked once and the file opened where the
// walk reached, never waiting for a FIFO's writer.
ReadResult readLines(const std::string& hostPath, std::vector<std::string>* lines, std::string* why = nullptr);

// The key names of a section (case ignored), in file order.
std::vector<std::string> keyNames(const std::vector<std::string>& lines, const std::string& section);
// The value of the first line of the key in the section, the section compared exactly
// (exactSection) or without regard to case. False when there is none.
bool findValue(const std::vector<std::string>& lines, const std::string& section, const std::string& key,
               bool exactSection, std::string* value);

// Sets the key (value given) or removes it (value null) in the list. With a BeforeKey
// (even an empty one) the key's lines in the section are removed and the new line goes in
// front of the BeforeKey line, or behind the section's last other key line; without one the
// key's line is replaced where it stands (or added there), or its first line removed.
void applyValue(std::vector<std::string>* lines, const std::string& section, const std::string& key,
                const char* value, const char* beforeKey);

// Whether the section is in the file: a header names it (case ignored); the section with the
// empty name always is.
bool hasSection(const std::vector<std::string>& lines, const std::string& section);

// Removes the last line that is exactly the header "[section]" when nothing follows it before
// the next header or the end; true when one was removed.
bool removeEmptySection(std::vector<std::string>* lines, const std::string& section);

// Whether every line is exactly the header of one of the sections ("[name]", the name
// compared without regard to case): a file that holds nothing else (or nothing at all).
bool holdsOnlyHeaders(const std::vector<std::string>& lines, const std::vector<std::string>& sections);

// The file's text: every line followed by CR LF.
std::string text(const std::vector<std::string>& lines);

// Writes a whole file (host path) with the given contents; true when done.
typedef std::function<bool(const std::string& hostPath, const std::string& contents)> Writer;

enum class SetResult { Ok, Unreadable, WriteFailed };
// Reads the file, applies the change and writes the file again. Removing a key from a
// missing file creates nothing; setting one in a missing file creates it.
SetResult setValue(const std::string& hostPath, const std::string& section, const std::string& key,
                   const char* value, const char* beforeKey, const Writer& write);

}  // namespace IniEditor
