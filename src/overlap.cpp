#include "overlap.h"

bool canCascade(const ReplaceSettings& settings) {
  const std::string& s = settings.searchText;
  const std::string& r = settings.replacementText;
  // With nothing put in its place, the bytes on either side of a removed
  // occurrence meet, and may form a new one.
  if (r.empty())
    return s.size() > 1;
  for (size_t k = 1; k < s.size() && k <= r.size(); ++k) {
    // The end of the replacement starts an occurrence ...
    if (r.compare(r.size() - k, k, s, 0, k) == 0)
      return true;
    // ... or its start ends one.
    if (r.compare(0, k, s, s.size() - k, k) == 0)
      return true;
  }
  // An occurrence that holds the whole replacement, with bytes of the input
  // on both sides of it.
  for (size_t at = s.find(r, 1); at != std::string::npos; at = s.find(r, at + 1)) {
    if (at + r.size() < s.size())
      return true;
  }
  return false;
}

bool findUnitRepeat(const ReplaceSettings& settings, UnitRepeat* repeat) {
  const std::string& s = settings.searchText;
  const std::string& r = settings.replacementText;
  const size_t m = s.size();
  size_t unit = 1;
  while (unit < m && (m % unit != 0 || s.compare(unit, m - unit, s, 0, m - unit) != 0))
    ++unit;
  if (unit == m || r.size() >= m || r.size() % unit != 0)
    return false;
  for (size_t at = 0; at < r.size(); at += unit)
    if (r.compare(at, unit, s, 0, unit) != 0)
      return false;
  repeat->unit = s.substr(0, unit);
  repeat->searchCount = m / unit;
  repeat->replacementCount = r.size() / unit;
  return true;
}

uint64_t collapseReplacements(const UnitRepeat& repeat, uint64_t count) {
  const uint64_t step = repeat.searchCount - repeat.replacementCount;
  return (count - repeat.searchCount) / step + 1;
}

uint64_t collapsedCount(const UnitRepeat& repeat, uint64_t count) {
  const uint64_t step = repeat.searchCount - repeat.replacementCount;
  return repeat.replacementCount + (count - repeat.searchCount) % step;
}
