// LM-63 files written from analytic distributions, for the tests, the seed corpus and the
// benchmark.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct IesFixture {
  std::string header = "IESNA:LM-63-2002\n[TEST] fixture\n[MANUFAC] Lumo tests\n";
  std::string tilt = "NONE";  // the word after TILT=
  std::string tiltData;       // written after the TILT= line when tilt is INCLUDE
  int lamps = 1;
  float lumensPerLamp = 1000.0f;
  float multiplier = 1.0f;
  int type = 1;
  int units = 2;
  float width = 0.0f, length = 0.0f, height = 0.0f;
  float ballast = 1.0f;
  std::vector<float> vertical;
  std::vector<float> horizontal;
  std::vector<float> candela;  // horizontal-major
  std::string separator = " ";
  int perLine = 10;  // numbers per line in the lists and the grid

  std::string text() const;
};

// Evenly spaced angles first..last, count values.
std::vector<float> iesAngles(float first, float last, int count);

// A fixture whose grid is f(h, v) at the knots (degrees).
IesFixture iesFixtureFrom(int type, const std::vector<float>& horizontal,
                          const std::vector<float>& vertical,
                          const std::function<float(float, float)>& f);

// Writes text to a file; returns false on failure.
bool iesWriteFile(const std::string& path, const std::string& text);
