#include "plugins/matte/matte_element.h"

namespace lumomatte {

void matteSample(const MatteParams& p, int id, float out[3]) {
  float r = (p.rOn && id == p.rId) ? 1.0f : 0.0f;
  float g = 0.0f;
  if (p.gOn) {
    if (id == p.gId) {
      g = 1.0f;
      r = 0.0f;
    }
  }
  float b = 0.0f;
  if (p.bOn && id == p.bId) {
    r = 0.0f;
    g = 0.0f;
    b = 1.0f;
  }
  out[0] = r;
  out[1] = g;
  out[2] = b;
}

void accumulateSample(float dst[3], const float src[3], const float weight[3], int flag, int mode) {
  if (mode == 0) {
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
  if (sample.x < 0 || sample.y < 0 || sample.x >= target_->width || sample.y >= target_->height) return;
  float m[3];
  matteSample(params_, value, m);
  float* px = &target_->rgb[(size_t(sample.y) * size_t(target_->width) + size_t(sample.x)) * 3];
  accumulateSample(px, m, sample.weight, sample.sampleIndex, params_.filterOn ? 0 : 1);
}

}  // namespace lumomatte
