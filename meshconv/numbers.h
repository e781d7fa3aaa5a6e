// Number parsing for the text mesh formats, without sscanf: std::from_chars does the work.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <string>

// Reads up to max floats from [p, end) the way repeated " %f" conversions would: white
// space is skipped before each number; a number is an optional sign and a decimal number
// with optional fraction and exponent, or inf, infinity or nan. Values beyond the float
// range become infinite, values too small for it 0 (as strtof gives them). Returns how many
// were read (reading stops at the first text that is not a number).
inline int parseFloats(const char* p, const char* end, float* out, int max) {
  int n = 0;
  while (n < max) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f')) ++p;
    if (p == end) break;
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
