/*
 * Float controllers work in one of two modes: once IParamBlock2 has set block and param, every
 * read and write goes to that block's parameter; otherwise the controller keeps its own constant
 * and a key list sorted by time. GetFloat interpolates linearly between neighbouring keys and
 * holds the first or last value outside them. SetFloat writes either the constant or a key, and
 * then notifies dependents.
 */
#include "platform/maxsdk/float_control.h"

#include <algorithm>

FloatControl::~FloatControl() {
  // Tells the serving block that this controller is going away.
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
  if (t <= keys.front().t) {
    if (valid) *valid &= Interval(TIME_NegInfinity, keys.front().t);
    return keys.front().v;
  }
  if (t >= keys.back().t) {
    if (valid) *valid &= Interval(keys.back().t, TIME_PosInfinity);
    return keys.back().v;
  }
  // upper_bound finds the first key after t, and the key before it is the left end. Example: keys
  // (0,0) and (10,10) at t=4 give 0+10*0.4=4. Validity shrinks to the single instant t unless both
  // keys hold the same value.
  auto it = std::upper_bound(keys.begin(), keys.end(), t,
                             [](TimeValue tt, const IParamBlock2::Key& k) { return tt < k.t; });
  const IParamBlock2::Key& b = *it;
  const IParamBlock2::Key& a = *(it - 1);
  if (valid) *valid &= (a.v == b.v) ? Interval(a.t, b.t) : Interval(t, t);
  return float(a.v + (b.v - a.v) * (double(t - a.t) / double(b.t - a.t)));
}

void FloatControl::SetFloat(TimeValue t, float v) {
  if (block) {
    block->SetValue(param, t, v);
    return;
  }
  if (keys.empty() && !Animating()) {
    value = v;
  } else {
    // When the first key lands at a nonzero time, the old constant becomes a key at 0, so earlier
    // times keep the old value.
    if (keys.empty() && t != 0) keys.push_back(IParamBlock2::Key{0, value});
    auto it = std::lower_bound(keys.begin(), keys.end(), t,
                               [](const IParamBlock2::Key& k, TimeValue tt) { return k.t < tt; });
    if (it != keys.end() && it->t == t)
      it->v = v;
    else
      keys.insert(it, IParamBlock2::Key{t, v});
  }
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

int FloatControl::NumKeys() { return block ? block->NumKeys(param) : int(keys.size()); }

Control* NewDefaultFloatController() { return new FloatControl(); }
