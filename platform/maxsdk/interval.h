// Validity intervals of host time: FOREVER holds every time, NEVER none.
#pragma once

#include "platform/maxsdk/max_types.h"

class Interval {
 public:
  // The default is NEVER: both bounds at TIME_NegInfinity, the exact pair that Empty tests for.
  constexpr Interval() : start(TIME_NegInfinity), end(TIME_NegInfinity) {}  // NEVER
  // Reversed bounds are swapped, so Interval(10, 5) holds 5 to 10, and start never exceeds end
  // after construction or Set.
  constexpr Interval(TimeValue s, TimeValue e) : start(s <= e ? s : e), end(s <= e ? e : s) {}
  constexpr TimeValue Start() const { return start; }
  constexpr TimeValue End() const { return end; }
  void Set(TimeValue s, TimeValue e) { *this = Interval(s, e); }
  // SetStart and SetEnd store the bound as given, without the reordering the constructor does.
  void SetStart(TimeValue s) { start = s; }
  void SetEnd(TimeValue e) { end = e; }
  void SetInfinite() { start = TIME_NegInfinity; end = TIME_PosInfinity; }
  void SetEmpty() { start = end = TIME_NegInfinity; }
  void SetInstant(TimeValue t) { start = end = t; }
  constexpr bool Empty() const { return start == TIME_NegInfinity && end == TIME_NegInfinity; }
  constexpr bool IsInfinite() const {
    return start == TIME_NegInfinity && end == TIME_PosInfinity;
  }
  // True when t lies in the interval (bounds included); never for NEVER.
  constexpr bool InInterval(TimeValue t) const { return !Empty() && t >= start && t <= end; }
  // True when i lies wholly inside this interval; either one being empty gives false.
  constexpr bool InInterval(const Interval& i) const {
    return !Empty() && !i.Empty() && i.start >= start && i.end <= end;
  }
  // The intersection; disjoint intervals give NEVER.
  constexpr Interval operator&(const Interval& o) const {
    if (Empty() || o.Empty()) return Interval();
    // The later start and the earlier end bound the overlap: [0,10] & [5,20] gives [5,10], while
    // [0,4] & [5,20] gives s=5 > e=4 and so NEVER.
    TimeValue s = start > o.start ? start : o.start;
    TimeValue e = end < o.end ? end : o.end;
    if (s > e) return Interval();
    Interval r;
    r.start = s;
    r.end = e;
    return r;
  }
  Interval& operator&=(const Interval& o) { return *this = *this & o; }
  constexpr bool operator==(const Interval& o) const { return start == o.start && end == o.end; }
  constexpr bool operator!=(const Interval& o) const { return !(*this == o); }
  constexpr Interval Duration() const { return *this; }

 private:
  TimeValue start, end;
};

constexpr Interval FOREVER(TIME_NegInfinity, TIME_PosInfinity);
constexpr Interval NEVER;
