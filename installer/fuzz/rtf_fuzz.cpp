// Feeds arbitrary text to the rich-text reader of the installer's window, as the window hands
// it an archive entry (up to its first NUL).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "installer/window_ui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  std::string rtf(text, strnlen(text, size));
  std::string plain = rtfToText(rtf);
  // Every character shown stands for at least one byte of the source.
  if (plain.size() > rtf.size()) __builtin_trap();
  return 0;
}
