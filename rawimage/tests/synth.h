// Synthetic raw images written through RIFile, the way the renderer writes them:
// header, resolution, channel descriptions, then one region tag per channel and
// tile, tiles in a shuffled order. Pixel values are a function of channel and
// position so that readers can check every pixel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SynthChannel {
  int type;
  int alias;
  const char* name;
};

// The channel set of a typical render: colour, alpha, depth, normal, diffuse, a
// 2D vector and an integer id.
std::vector<SynthChannel> synthDefaultChannels();

struct SynthOptions {
  int tile = 64;
  bool channelInfo = true;  // false: legacy file without TAG_CHANNELINFO
  bool close = true;        // false: stop before Close, so no index
  bool shuffle = true;
  uint32_t seed = 1;
  // Alpha is non-zero only inside this box (inclusive); -1: everywhere.
  int alphaMinX = -1, alphaMinY = -1, alphaMaxX = -1, alphaMaxY = -1;
};

// Value of component comp of channel ch at pixel (x, y). Integers are returned
// as their 32-bit pattern in a uint32 widened to double.
float synthFloat(int ch, int comp, int x, int y);
uint32_t synthInt(int ch, int x, int y);

// Writes the file; returns an empty string on success, else the error text.
std::string writeSynthImage(const std::string& path, int width, int height,
                            const std::vector<SynthChannel>& channels, const SynthOptions& opt);
