// Writes the seed corpus of the profile reader's fuzzer: small webs of every photometric
// type, fold and layout, a tilt block and a damaged file.
#include <cmath>
#include <cstdio>
#include <string>

#include "ies_fixtures.h"

// Exits with 2 on wrong usage, 1 if any file cannot be written, 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ies_write_seeds <dir>\n");
    return 2;
  }
  const std::string dir = argv[1];
  // The factor 0.0174533 turns degrees into radians; (2 + cos h) runs from 1 to 3 across the
  // horizontal angles, times 100·|cos v|: h 0, v 0 gives 300; h 180, v 60 gives 50.
  auto lobe = [](float h, float v) {
    return static_cast<float>((2 + std::cos(h * 0.0174533f)) * 100 * std::fabs(std::cos(v * 0.0174533f)));
  };
  struct Seed {
    const char* name;
    IesFixture fx;
  };
  // The first argument is the photometric type: 1 here, 2 and 3 for the typeB and typeA seeds
  // below.
  IesFixture quadrant = iesFixtureFrom(1, iesAngles(0, 90, 4), iesAngles(0, 90, 5), lobe);
  IesFixture full = iesFixtureFrom(1, iesAngles(0, 360, 9), iesAngles(0, 180, 7), lobe);
  full.header = "IESNA91\n[TEST] seed\n";
  full.separator = ",";
  // Horizontal angles from 90 to 270 give a web that does not start at 0.
  IesFixture offset = iesFixtureFrom(1, iesAngles(90, 270, 5), iesAngles(0, 180, 5), lobe);
  offset.header = "A 1986 file\n";
  // A negative width, the form the render tests use for a round luminous shape.
  offset.width = -0.5f;
  offset.units = 1;
  IesFixture typeB = iesFixtureFrom(2, iesAngles(0, 90, 4), iesAngles(-90, 90, 5), lobe);
  // The tilt block is written inline after TILT=INCLUDE.
  typeB.tilt = "INCLUDE";
  typeB.tiltData = "1\n4\n0 30\n60 90\n1 0.9 0.8 0.7\n";
  IesFixture typeA = iesFixtureFrom(3, iesAngles(-90, 90, 5), iesAngles(-90, 90, 5), lobe);
  typeA.width = -1;
  typeA.length = 2;
  typeA.height = -1;
  IesFixture single = iesFixtureFrom(1, {0.0f}, iesAngles(0, 180, 7), lobe);
  // The tilt names a separate file, which is not written, so the reader meets a reference it
  // cannot open.
  single.tilt = "lamp.tlt";
  Seed seeds[] = {{"quadrant.ies", quadrant}, {"full.ies", full}, {"offset.ies", offset},
                  {"typeb_tilt.ies", typeB}, {"typea.ies", typeA}, {"single.ies", single}};
  for (const Seed& s : seeds) {
    if (!iesWriteFile(dir + "/" + s.name, s.fx.text())) return 1;
  }
  std::string truncated = quadrant.text();
  // Halving the quadrant's text cuts the file off partway, giving the damaged seed.
  truncated.resize(truncated.size() / 2);
  return iesWriteFile(dir + "/truncated.ies", truncated) ? 0 : 1;
}
