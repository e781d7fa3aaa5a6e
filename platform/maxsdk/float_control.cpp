#include "platform/maxsdk/float_control.h"

#include "platform/maxsdk/key_track.h"

FloatControl::~FloatControl() {
  if (block) block->forgetController(this);
}

float FloatControl::GetFloat(TimeValue t, Interval* valid) {
  if (block) {
    float v = 0.0f;
    Interval iv = FOREVER;
    block->GetValue(param, t, v, iv);
    if (valid) *valid &= iv;
    return v;
  }
  if (keys.empty()) return value;
  Interval iv = FOREVER;
  const float v = lumokeys::keyedValue(keys, &IParamBlock2::Key::v, t, iv, lumokeys::lerpFloat);
  if (valid) *valid &= iv;
  return v;
}

void FloatControl::SetFloat(TimeValue t, float v) {
  if (block) {
    block->SetValue(param, t, v);
    return;
  }
  if (keys.empty() && !Animating()) {
    value = v;
  } else {
    if (keys.empty() && t != 0) keys.push_back(IParamBlock2::Key{0, value});
    lumokeys::setKey(keys, IParamBlock2::Key{t, v});
  }
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

int FloatControl::NumKeys() { return block ? block->NumKeys(param) : int(keys.size()); }

Control* NewDefaultFloatController() { return new FloatControl(); }
