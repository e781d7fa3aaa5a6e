#include "base/number_text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// The conversions of the C library skip leading blanks: a text that starts with one is not a
// number as typed.
bool startsLikeANumber(const char* text) {
  return text && *text && !std::isspace(static_cast<unsigned char>(*text));
}

}  // namespace

NumberText parseWholeNumber(const char* text, int base, long long lo, long long hi, long long* out,
                            LeadingPlus plus) {
  if (!startsLikeANumber(text) || (plus == LeadingPlus::kRefused && *text == '+')) return NumberText::kNotANumber;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, base);
  if (end == text || *end != 0) return NumberText::kNotANumber;
  *out = v;
  if (errno == ERANGE || v < lo || v > hi) return NumberText::kOutOfRange;
  return NumberText::kOk;
}

NumberText parseRealNumber(const char* text, double* out) {
  if (!startsLikeANumber(text)) return NumberText::kNotANumber;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (end == text || *end != 0) return NumberText::kNotANumber;
  *out = v;
  // Underflow to a tiny value or zero is still that number; overflow and inf/nan are not finite.
  if (!std::isfinite(v)) return NumberText::kOutOfRange;
  return NumberText::kOk;
}
