// Number parsing for the text mesh formats, without sscanf: std::from_chars does the work.
#pragma once

#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <string>

// Reads up to max floats from [p, end) the way repeated " %f" conversions would: white
// space is skipped before each number; a number is an optional sign and a decimal number
// with optional fraction and exponent, a hexadecimal one (0x...), or inf, infinity or nan.
// Values beyond the float range become infinite, values too small for it 0 (as strtof gives
// them). Returns how many were read (reading stops at the first text that is not a number).
inline int parseFloats(const char* p, const char* end, float* out, int max) {
  int n = 0;
  while (n < max) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f')) ++p;
    if (p == end) break;
    // Hexadecimal floats (0x1.8p1), which a %f conversion reads as well.
    const char* h = p + (*p == '+' || *p == '-' ? 1 : 0);
    if (end - h > 2 && h[0] == '0' && (h[1] == 'x' || h[1] == 'X') &&
        (std::isxdigit(static_cast<unsigned char>(h[2])) || h[2] == '.')) {
      const char* t = h;
      while (t < end && *t != ' ' && *t != '\t' && *t != '\v' && *t != '\f') ++t;
      const std::string text(p, t);
      char* stop = nullptr;
      out[n] = std::strtof(text.c_str(), &stop);
      p += stop - text.c_str();
      ++n;
      continue;
    }
    const char* q = p;
    if (*q == '+') {
      ++q;
      if (q < end && *q == '-') break;  // "+-1" is no number
    }
    auto r = std::from_chars(q, end, out[n]);
    if (r.ec == std::errc::result_out_of_range) {
      out[n] = std::strtof(std::string(q, r.ptr).c_str(), nullptr);
    } else if (r.ec != std::errc()) {
      break;
    }
    p = r.ptr;
    ++n;
  }
  return n;
}
