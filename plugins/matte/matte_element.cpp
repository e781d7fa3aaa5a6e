/*
 * Turns each id-channel sample into a one-hot colour and blends it into its pixel of the target
 * image. Samples are added by weight when the filter is on; otherwise the pixel's first sample
 * sets it.
 */
#include "plugins/matte/matte_element.h"

namespace lumomatte {

void matteSample(const MatteParams& p, int id, float out[3]) {
  out[0] = out[1] = out[2] = 0.0f;
  // The order of the tests gives blue priority: with green and blue both on and both ids 3, id 3
  // lights only blue.
  if (p.bOn && id == p.bId)
    out[2] = 1.0f;
  else if (p.gOn && id == p.gId)
    out[1] = 1.0f;
  else if (p.rOn && id == p.rId)
    out[0] = 1.0f;
}

void accumulateSample(float dst[3], const float src[3], const float weight[3], int flag, int mode) {
  if (mode == 0) {
    // Weights (0.5, 0.25, 0.75) give w = 0.5.
    const float w = (weight[0] + weight[1] + weight[2]) / 3.0f;
    for (int i = 0; i < 3; ++i) dst[i] += src[i] * w;
  } else if (mode == 1) {
    if (flag == 0)
      for (int i = 0; i < 3; ++i) dst[i] = src[i];
  }
}

void multiplyColor(float c[3], const float f[3]) {
  for (int i = 0; i < 3; ++i) c[i] *= f[i];
}

int idChannel(const MatteParams& p) {
  return p.matId ? LUtils::CHANNEL_MATERIAL_ID : LUtils::CHANNEL_OBJECT_ID;
}

void MatteChannelCallback::channelValue(int channel, int value, const LUtils::RegionSample& sample,
                                        int /*threadIndex*/) {
  if (channel != idChannel(params_) || !target_) return;
  // Samples outside the image are dropped, so the index below stays inside rgb.
  if (sample.x < 0 || sample.y < 0 || sample.x >= target_->width || sample.y >= target_->height) return;
  float m[3];
  matteSample(params_, value, m);
  float* px = &target_->rgb[(size_t(sample.y) * size_t(target_->width) + size_t(sample.x)) * 3];
  // With the filter on, mode 0 adds the weighted share; with it off, mode 1 lets only sampleIndex
  // 0 set the pixel.
  accumulateSample(px, m, sample.weight, sample.sampleIndex, params_.filterOn ? 0 : 1);
}

}  // namespace lumomatte
