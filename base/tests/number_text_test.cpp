/*
 * Checks parseWholeNumber and parseRealNumber against tables of texts, each case giving the text,
 * the expected NumberText verdict and, where one is stored, the value. Whole numbers must fill the
 * whole text and lie in the caller's range (0 to 63535 in the first table). With base 0, the base
 * comes from the prefix: "0x10" is 16, "010" is 8, and "08" is no number. Real numbers take
 * decimal, exponent and hexadecimal forms. Infinities, NaN and overflows count as out of range.
 */
#include "base/number_text.h"

#include <gtest/gtest.h>

#include <climits>

// The whole text is the number, or it is no number; a number outside the range is told apart.
TEST(NumberText, WholeNumbers) {
  struct Case {
    const char* text;
    int base;
    NumberText result;
    // On kOutOfRange this is the number the text says when it fits in a long long ("-7", "70000"),
    // and LLONG_MAX or LLONG_MIN when it does not fit even there.
    long long value;  // on kOk and kOutOfRange
  } cases[] = {
      {"0", 10, NumberText::kOk, 0},
      {"63535", 10, NumberText::kOk, 63535},
      {"-7", 10, NumberText::kOutOfRange, -7},
      {"70000", 10, NumberText::kOutOfRange, 70000},
      {"99999999999999999999", 10, NumberText::kOutOfRange, LLONG_MAX},
      {"-99999999999999999999", 10, NumberText::kOutOfRange, LLONG_MIN},
      {"0x10", 0, NumberText::kOk, 16},
      {"010", 0, NumberText::kOk, 8},
      {"010", 10, NumberText::kOk, 10},
      {"0x10", 10, NumberText::kNotANumber, 0},
      {"1e3", 0, NumberText::kNotANumber, 0},
      {"3abc", 0, NumberText::kNotANumber, 0},
      {"1.5", 0, NumberText::kNotANumber, 0},
      {"08", 0, NumberText::kNotANumber, 0},
      {"0x", 0, NumberText::kNotANumber, 0},
      {" 5", 0, NumberText::kNotANumber, 0},
      {"5 ", 0, NumberText::kNotANumber, 0},
      {"", 0, NumberText::kNotANumber, 0},
      {"-", 0, NumberText::kNotANumber, 0},
      {"abc", 0, NumberText::kNotANumber, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\" base " + std::to_string(c.base));
    // 12345 is a sentinel: on kNotANumber the output must be left as it was, and on any other
    // verdict it must be overwritten.
    long long v = 12345;
    EXPECT_EQ(parseWholeNumber(c.text, c.base, 0, 63535, &v), c.result);
    EXPECT_EQ(v, c.result == NumberText::kNotANumber ? 12345 : c.value);
  }
  long long v = 0;
  EXPECT_EQ(parseWholeNumber(nullptr, 10, 0, 1, &v), NumberText::kNotANumber);
}

// A leading "+" is a sign unless refused; a "-" is a sign either way.
TEST(NumberText, WholeNumbersWithTheLeadingPlusRefused) {
  struct Case {
    const char* text;
    NumberText allowed, refused;
  } cases[] = {
      {"+5", NumberText::kOk, NumberText::kNotANumber},
      {"+0x10", NumberText::kOk, NumberText::kNotANumber},
      {"+99999999999999999999", NumberText::kOutOfRange, NumberText::kNotANumber},
      {"5", NumberText::kOk, NumberText::kOk},
      {"-5", NumberText::kOk, NumberText::kOk},
      {"-99999999999999999999", NumberText::kOutOfRange, NumberText::kOutOfRange},
      {"5+", NumberText::kNotANumber, NumberText::kNotANumber},
      {"-+5", NumberText::kNotANumber, NumberText::kNotANumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    long long v = 0;
    // "+99999999999999999999" shows the order of the checks: with the plus refused it is no number
    // at all, not out of range, so the sign is judged before the range.
    EXPECT_EQ(parseWholeNumber(c.text, 0, -100, 100, &v, LeadingPlus::kAllowed), c.allowed);
    EXPECT_EQ(parseWholeNumber(c.text, 0, -100, 100, &v, LeadingPlus::kRefused), c.refused);
  }
}

TEST(NumberText, RealNumbers) {
  struct Case {
    const char* text;
    NumberText result;
    double value;
  } cases[] = {
      {"2.2", NumberText::kOk, 2.2},
      {"2", NumberText::kOk, 2},
      {"-0.5", NumberText::kOk, -0.5},
      {"1e3", NumberText::kOk, 1000},
      {".5", NumberText::kOk, 0.5},
      {"0x1p1", NumberText::kOk, 2},
      {"2abc", NumberText::kNotANumber, 0},
      {"2.2.2", NumberText::kNotANumber, 0},
      {" 2", NumberText::kNotANumber, 0},
      {"2 ", NumberText::kNotANumber, 0},
      {"", NumberText::kNotANumber, 0},
      {"g", NumberText::kNotANumber, 0},
      {"inf", NumberText::kOutOfRange, 0},
      {"nan", NumberText::kOutOfRange, 0},
      {"1e999", NumberText::kOutOfRange, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double v = 0;
    EXPECT_EQ(parseRealNumber(c.text, &v), c.result);
    // The value is compared only on kOk, so the 0 in the other rows is never used.
    if (c.result == NumberText::kOk) {
      EXPECT_EQ(v, c.value);
    }
  }
}
