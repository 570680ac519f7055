// Collapsing runs. Where the search text is one unit repeated and the
// replacement the same unit fewer times, such as two spaces made one, each
// replacement forms the next occurrence with the rest of a run, and the
// loop would take a run of n units down a few at a time. What it leaves
// depends only on n, so the engine measures the run and settles it in one
// step: a run of a thousand spaces costs what reading it costs.
#ifndef TEXTMORPH_COLLAPSE_H_
#define TEXTMORPH_COLLAPSE_H_

#include <cstddef>

#include "engine_state.h"
#include "overlap.h"

// An occurrence of the repeated unit starts at in[start], where in[0, end)
// lies until the next view: the run of whole units from there collapses in
// one step to what the loop leaves of it. Where that is at least one unit,
// nothing around it can form a new occurrence but a run of the unit, which
// is settled: *i is then past the run, and *tail the bytes before it that the
// search must look at again. Where the loop leaves none, the bytes on either
// side meet, and *collapsed is false to have the occurrence taken the usual
// way. A run that reaches end may go on in the next view; the units seen so
// far collapse as the loop would collapse them on the way.
bool collapseRun(EngineState& state, const UnitRepeat& repeat, size_t m,
                 const char* in, size_t start, size_t end, size_t* i,
                 size_t* tail, bool* collapsed);

#endif  // TEXTMORPH_COLLAPSE_H_
