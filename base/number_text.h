// Numbers a user types (on a command line), read strictly: the whole text is the number, with
// nothing before or after it, so that "3abc", "1.5" where a whole number is wanted, "1e3" or
// " 7" are refused rather than read as the number they start with.
#pragma once

enum class NumberText {
  kOk,
  kNotANumber,  // empty, blanks, a fraction or text around the number
  kOutOfRange,  // a number, but outside the range asked for
};

// Whether a whole number may be written with a leading "+" (a "-" is always allowed).
enum class LeadingPlus { kAllowed, kRefused };

// A whole number from lo to hi. With base 10 decimal only; with base 0 also 0x hexadecimal and
// 0 octal, as C writes them. A sign may lead, a "+" only unless refused. On kOk and on
// kOutOfRange *out holds the number (one beyond 64 bits as the nearest 64-bit number), so that
// a caller can say on which side of the range it lies.
NumberText parseWholeNumber(const char* text, int base, long long lo, long long hi, long long* out,
                            LeadingPlus plus = LeadingPlus::kAllowed);

// A finite real number as C writes it (decimal with a fraction and an exponent, or hexadecimal).
// "inf", "nan" and numbers beyond the range of a double are kOutOfRange.
NumberText parseRealNumber(const char* text, double* out);
