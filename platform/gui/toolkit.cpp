/*
 * Holds the toolkit-independent rule for which radio buttons share a group, worked out from
 * creation order alone.
 */
#include "platform/gui/toolkit.h"

namespace gui {

std::vector<size_t> radioPartners(const std::vector<WidgetKind>& kinds, const std::vector<bool>& starts,
                                  size_t clicked) {
  std::vector<size_t> out;
  if (clicked >= kinds.size() || kinds[clicked] != WidgetKind::RadioButton) return out;
  // Walks back to the nearest group start, or index 0, and forward to the next start; starts needs
  // at least kinds.size() entries. Example: with starts at 0 and 3, a click on 1 scans 0..2 and
  // returns the radio buttons among 0 and 2.
  size_t first = clicked;
  while (first > 0 && !starts[first]) first--;
  size_t end = clicked + 1;
  while (end < kinds.size() && !starts[end]) end++;
  for (size_t i = first; i < end; i++)
    if (i != clicked && kinds[i] == WidgetKind::RadioButton) out.push_back(i);
  return out;
}

}  // namespace gui
