/*
 * Writes a test raw image through RIFile: header, resolution, then one region whose channels each
 * own a buffer, optionally described up front. The region is moved over the image tile by tile,
 * filled from synthFloat and synthInt, and written at each tile's corner. The first failing call
 * ends the write, and its error chain comes back as text.
 */
#include "rawimage/tests/synth.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "rawimage/rierror.h"
#include "rawimage/rifile.h"

std::vector<SynthChannel> synthDefaultChannels() {
  return {
      {RI_CHAN_RGB, RI_ALIAS_COLOR, "Color"},
      {RI_CHAN_RGB, RI_ALIAS_ALPHA, "Alpha"},
      {RI_CHAN_FLOAT, RI_ALIAS_ZDEPTH, "ZDepth"},
      {RI_CHAN_VECTOR3, 123, "Normal"},
      {RI_CHAN_RGB, 101, "Diffuse"},
      {RI_CHAN_VECTOR2, 1000, "Velocity"},
      {RI_CHAN_INT, 116, "ObjectID"},
  };
}

float synthFloat(int ch, int comp, int x, int y) {
  // Exact in half precision for small images, varied enough to catch mix-ups.
  return (float)((x * 3 + y * 5 + ch * 7 + comp * 11) % 64) / 64.0f + (float)ch;
}

uint32_t synthInt(int ch, int x, int y) { return (uint32_t)(x * 131 + y * 7 + ch * 100003); }

namespace {
bool alphaInside(const SynthOptions& o, int x, int y) {
  // Only alphaMinX is checked for the "everywhere" case, so a negative alphaMinX turns the box off
  // whatever the other bounds hold.
  if (o.alphaMinX < 0) return true;
  return x >= o.alphaMinX && x <= o.alphaMaxX && y >= o.alphaMinY && y <= o.alphaMaxY;
}

std::string takeText(ErrorMsg e) {
  char buf[2048];
  errorChainText(&e, buf, sizeof(buf));
  // The error is released here, so callers only ever get the copied text.
  releaseErrorPtr(&e);
  return buf;
}
}  // namespace

std::string writeSynthImage(const std::string& path, int width, int height,
                            const std::vector<SynthChannel>& channels, const SynthOptions& opt) {
  RIFile f;
  ErrorMsg e = f.Create(path.c_str(), nullptr);
  if (e.failed()) return takeText(e);
  if ((e = f.WriteHeader()).failed()) return takeText(e);
  if ((e = f.WTResolution(width, height)).failed()) return takeText(e);

  const int n = (int)channels.size();
  std::vector<BufferChannel> buffers(n);
  RIRegion region;
  for (int c = 0; c < n; ++c)
    region.addChannel(channels[c].type, channels[c].name, channels[c].alias, &buffers[c], c);
  if (opt.channelInfo && (e = f.WTChannelInfo(&region)).failed()) return takeText(e);

  std::vector<std::pair<int, int>> tiles;
  // Tiles step by opt.tile from the origin; with width 100 and tile 64 there are columns at 0 and
  // 64.
  for (int ty = 0; ty < height; ty += opt.tile)
    for (int tx = 0; tx < width; tx += opt.tile) tiles.push_back({tx, ty});
  // The seeded generator keeps the shuffled order the same on every run with the same seed.
  if (opt.shuffle) std::shuffle(tiles.begin(), tiles.end(), std::mt19937(opt.seed));

  for (const auto& t : tiles) {
    // Edge tiles are clipped: the tile at 64 is min(64, 100-64) = 36 wide.
    const int w = std::min(opt.tile, width - t.first), h = std::min(opt.tile, height - t.second);
    region.x = t.first;
    region.y = t.second;
    region.width = w;
    region.height = h;
    for (int c = 0; c < n; ++c) {
      const int type = channels[c].type;
      const int esize = riTypeElementSize(type);
      // Buffers are reused for every tile and re-prepared for this tile's w*h elements.
      if (!buffers[c].prepare(w * h, esize)) return "out of memory";
      for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
          const int x = t.first + i, y = t.second + j;
          unsigned char* el = static_cast<unsigned char*>(buffers[c].element(j * w + i));
          if (type == RI_CHAN_INT) {
            uint32_t v = synthInt(c, x, y);
            std::memcpy(el, &v, 4);
          } else {
            float v[3];
            // Each float channel has esize/4 components.
            for (int k = 0; k < esize / 4; ++k) {
              v[k] = synthFloat(c, k, x, y);
              if (riIsAlphaAlias(channels[c].alias) && !alphaInside(opt, x, y)) v[k] = 0;
            }
            std::memcpy(el, v, (size_t)esize);
          }
        }
      }
    }
    if ((e = f.WTRegion(&region, 0, t.first, t.second)).failed()) return takeText(e);
  }
  if (opt.close) {
    if ((e = f.Close()).failed()) return takeText(e);
  }
  return std::string();
}
