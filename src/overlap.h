// How the search text and the replacement overlap, which decides how much
// care the engine must take after each replacement.
#ifndef TEXTMORPH_OVERLAP_H_
#define TEXTMORPH_OVERLAP_H_

#include <cstdint>
#include <string>

#include "replace_types.h"

// True when a replacement can join with the bytes around it to form a new
// occurrence. Otherwise one left-to-right pass over the input gives the
// result.
bool canCascade(const ReplaceSettings& settings);

// A search text that is one unit repeated, with a replacement that is the
// same unit repeated fewer times, such as collapsing runs of spaces ("  " to
// " ") or of blank lines ("\r\n\r\n" to "\r\n").
struct UnitRepeat {
  std::string unit;  // no shorter unit repeats to make it
  uint64_t searchCount = 0;       // at least 2
  uint64_t replacementCount = 0;  // fewer
};

// True, filling *repeat, where the settings are of that kind.
bool findUnitRepeat(const ReplaceSettings& settings, UnitRepeat* repeat);

// The loop takes a run of count units (at least searchCount) down from its
// start, searchCount - replacementCount units at a time, until fewer than
// searchCount are left: how many replacements that makes, and how many units
// are left.
uint64_t collapseReplacements(const UnitRepeat& repeat, uint64_t count);
uint64_t collapsedCount(const UnitRepeat& repeat, uint64_t count);

#endif  // TEXTMORPH_OVERLAP_H_
