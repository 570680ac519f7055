// How the search text and the replacement overlap, which decides how much
// care the engine must take after each replacement.
#ifndef TEXTMORPH_OVERLAP_H_
#define TEXTMORPH_OVERLAP_H_

#include "replace_types.h"

// True when a replacement can join with the bytes around it to form a new
// occurrence. Otherwise one left-to-right pass over the input gives the
// result.
bool canCascade(const ReplaceSettings& settings);

#endif  // TEXTMORPH_OVERLAP_H_
