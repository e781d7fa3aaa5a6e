// The multi-matte render element's render side as plain code: the cached id parameters, the
// matte rule, sample accumulation and the channel callback that fills the element's image.
#pragma once

#include <vector>

#include "platform/renderer/shade_services.h"

namespace lumomatte {

// The values the element caches at render start.
struct MatteParams {
  int param8 = 0;     // read only when the block has parameter 8
  int filterOn = 1;
  int matId = 0;      // 1: the ids are material ids, 0: object ids
  int rId = 1, gId = 2, bId = 3;
  int rOn = 0, gOn = 1, bOn = 0;
};

// The matte of one sample id: at most one channel is 1; blue wins over green, green over red.
void matteSample(const MatteParams& p, int id, float out[3]);

// Mode 0: dst += src * mean(weight); mode 1: dst = src when flag is 0, else unchanged; any
// other mode leaves dst unchanged.
void accumulateSample(float dst[3], const float src[3], const float weight[3], int flag, int mode);

// c *= f, channel by channel.
void multiplyColor(float c[3], const float f[3]);

// The renderer channel holding the sample ids: 115 (material id) or 116 (object id).
int idChannel(const MatteParams& p);

// The element's image of one frame.
using MatteImage = LUtils::RegionImage;

// The callback the element appends to the renderer context's list each frame. Per sample it
// turns the id of its channel into a matte and adds it to the target image: with the filter on
// each sample adds its weighted share (mode 0), with it off the pixel's first sample sets the
// pixel (mode 1). Render threads may call it at once for different pixels; it only reads the
// cached parameters.
class MatteChannelCallback : public LUtils::RegionChannelCallback {
 public:
  void setParams(const MatteParams& p) { params_ = p; }
  const MatteParams& params() const { return params_; }
  void setTarget(MatteImage* image) { target_ = image; }
  MatteImage* target() const { return target_; }

  void channelValue(int channel, int value, const LUtils::RegionSample& sample, int threadIndex) override;
  int channel() const override { return idChannel(params_); }

 private:
  MatteParams params_;
  MatteImage* target_ = nullptr;
};

}  // namespace lumomatte
