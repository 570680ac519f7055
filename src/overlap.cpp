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
