// Writes a synthetic raw image: lmimg_synth <file> <width> <height> [tile] [-legacy] [-noindex]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rawimage/riformat.h"
#include "rawimage/tests/synth.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: lmimg_synth <file> <width> <height> [tile] [-legacy] [-noindex]\n");
    return 1;
  }
  SynthOptions opt;
  for (int i = 4; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-legacy")) opt.channelInfo = false;
    else if (!std::strcmp(argv[i], "-noindex")) opt.close = false;
    else opt.tile = std::atoi(argv[i]);
  }
  int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
  if (w <= 0 || h <= 0 || opt.tile <= 0) {
    std::fprintf(stderr, "invalid size\n");
    return 1;
  }
  std::vector<SynthChannel> chans = synthDefaultChannels();
  if (!opt.channelInfo) {
    // A legacy file marks its regions with the legacy bits where a role has one.
    for (SynthChannel& c : chans)
      for (int i = 0; i < riAliasCount; ++i)
        if (riAliasTable[i].id == c.alias && riAliasTable[i].legacyValue != 0)
          c.alias = riAliasTable[i].legacyValue;
  }
  std::string err = writeSynthImage(argv[1], w, h, chans, opt);
  if (!err.empty()) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  std::printf("wrote %s (%i x %i, %i x %i tiles)\n", argv[1], w, h, opt.tile, opt.tile);
  return 0;
}
