// Linear key tracks inside the stand-in (parameter blocks, float and transform controllers): keys
// at ascending times, each a struct with a time `t` and a value, interpolated linearly between
// keys and held before the first and after the last.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/maxsdk/interval.h"
#include "platform/maxsdk/max_types.h"

namespace lumokeys {

// Sets key (replacing the key at its time, if any), keeping the times ascending.
template <class Key>
void setKey(std::vector<Key>& keys, const Key& key) {
  auto it = std::lower_bound(keys.begin(), keys.end(), key.t, [](const Key& k, TimeValue tt) { return k.t < tt; });
  if (it != keys.end() && it->t == key.t)
    *it = key;
  else
    keys.insert(it, key);
}

// The value of non-empty keys at t; valid is intersected with the interval over which it stays
// that value. value is the keys' value member; lerp(a, b, u) blends two values, u in (0, 1).
template <class Key, class Value, class Lerp>
Value keyedValue(const std::vector<Key>& keys, Value Key::*value, TimeValue t, Interval& valid, Lerp lerp) {
  const Key& first = keys.front();
  const Key& last = keys.back();
  if (t <= first.t) {
    valid &= Interval(TIME_NegInfinity, first.t);
    return first.*value;
  }
  if (t >= last.t) {
    valid &= Interval(last.t, TIME_PosInfinity);
    return last.*value;
  }
  auto it = std::upper_bound(keys.begin(), keys.end(), t, [](TimeValue tt, const Key& k) { return tt < k.t; });
  const Key& b = *it;
  const Key& a = *(it - 1);
  if (a.*value == b.*value) {
    valid &= Interval(a.t, b.t);
    return a.*value;
  }
  valid &= Interval(t, t);
  // Keys may lie anywhere in the 32 bits of a time: their distances need 64.
  const double u = double(int64_t(t) - a.t) / double(int64_t(b.t) - a.t);
  return lerp(a.*value, b.*value, u);
}

// A float track's blend.
inline float lerpFloat(float a, float b, double u) { return float(a + (b - a) * u); }

}  // namespace lumokeys
