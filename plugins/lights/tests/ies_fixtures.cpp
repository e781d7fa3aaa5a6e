/*
 * Builds LM-63 photometric text from an IesFixture's fields and writes it to disk for the tests.
 * text() emits the header, the TILT line and any tilt data, the lamp and ballast lines, both angle
 * lists, then one candela row per horizontal angle, each wrapped by appendNumbers. iesAngles and
 * iesFixtureFrom fill the lists and the horizontal-major grid, which must hold horizontal.size() *
 * vertical.size() values before text() slices it.
 */
#include "ies_fixtures.h"

#include <cstdio>

namespace {
void appendNumbers(std::string* out, const std::vector<float>& values, const std::string& sep,
                   int perLine) {
  char buf[64];
  for (size_t k = 0; k < values.size(); ++k) {
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(values[k]));
    *out += buf;
    // With perLine 10 and 12 values, newlines follow the 10th and 12th numbers and the separator
    // goes between the rest.
    const bool endOfLine = (k + 1) % static_cast<size_t>(perLine) == 0 || k + 1 == values.size();
    *out += endOfLine ? "\n" : sep;
  }
  // An empty list still ends its line.
  if (values.empty()) *out += "\n";
}
}  // namespace

std::string IesFixture::text() const {
  std::string out = header;
  out += "TILT=" + tilt + "\n";
  out += tiltData;
  char buf[512];
  // The angle counts come from the vector sizes, so the lamp line always agrees with the lists
  // written below it.
  std::snprintf(buf, sizeof buf, "%d%s%.9g%s%.9g%s%zu%s%zu%s%d%s%d%s%.9g%s%.9g%s%.9g\n", lamps,
                separator.c_str(), static_cast<double>(lumensPerLamp), separator.c_str(),
                static_cast<double>(multiplier), separator.c_str(), vertical.size(),
                separator.c_str(), horizontal.size(), separator.c_str(), type, separator.c_str(),
                units, separator.c_str(), static_cast<double>(width), separator.c_str(),
                static_cast<double>(length), separator.c_str(), static_cast<double>(height));
  out += buf;
  // The ballast factor is followed by two fixed fields.
  std::snprintf(buf, sizeof buf, "%.9g%s1%s100\n", static_cast<double>(ballast),
                separator.c_str(), separator.c_str());
  out += buf;
  appendNumbers(&out, vertical, separator, perLine);
  appendNumbers(&out, horizontal, separator, perLine);
  for (size_t h = 0; h < horizontal.size(); ++h) {
    // Row h is candela[h*nv, (h+1)*nv), one value per vertical angle.
    std::vector<float> row(candela.begin() + static_cast<long>(h * vertical.size()),
                           candela.begin() + static_cast<long>((h + 1) * vertical.size()));
    appendNumbers(&out, row, separator, perLine);
  }
  return out;
}

std::vector<float> iesAngles(float first, float last, int count) {
  std::vector<float> a(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    // count 1 avoids dividing by zero; first 0, last 90, count 4 gives 0, 30, 60, 90.
    a[static_cast<size_t>(k)] =
        count == 1 ? first : first + (last - first) * static_cast<float>(k) / static_cast<float>(count - 1);
  }
  return a;
}

IesFixture iesFixtureFrom(int type, const std::vector<float>& horizontal,
                          const std::vector<float>& vertical,
                          const std::function<float(float, float)>& f) {
  IesFixture fx;
  fx.type = type;
  fx.horizontal = horizontal;
  fx.vertical = vertical;
  for (float h : horizontal) {
    for (float v : vertical) fx.candela.push_back(f(h, v));
  }
  return fx;
}

bool iesWriteFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose runs even after a short write; success needs both.
  return std::fclose(f) == 0 && ok;
}
