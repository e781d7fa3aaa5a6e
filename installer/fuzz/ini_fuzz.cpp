// Feeds arbitrary text to the INI editor: the lines read from it, every key set and removed
// with and without a BeforeKey, the lookups, and the text written back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "installer/ini_editor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  IniEditor::parseLines(text, &lines);
  std::string section = lines.empty() ? std::string() : lines[0].substr(0, 8);
  for (const std::string& key : IniEditor::keyNames(lines, section)) {
    std::string value;
    IniEditor::findValue(lines, section, key, true, &value);
    std::vector<std::string> copy = lines;
    IniEditor::applyValue(&copy, section, key, "v", "");
    IniEditor::applyValue(&copy, section, key, nullptr, nullptr);
    IniEditor::applyValue(&copy, section, key + "x", "w", key.c_str());
    IniEditor::text(copy);
  }
  IniEditor::applyValue(&lines, "new", "k", "v", nullptr);
  std::vector<std::string> again;
  IniEditor::parseLines(IniEditor::text(lines), &again);
  if (again != lines) __builtin_trap();
  return 0;
}
