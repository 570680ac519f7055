// Settling in bulk. Most of the input lies between occurrences: the fast
// search finds the next ones where the input lies, many in one search where
// they are close together, and everything before each settles unchanged at
// once, handed to the sink from where it lies when it is long. At each
// occurrence the way through that fits the settings takes over: a
// replacement that can form no new occurrence, or a deletion whose
// neighbours form none, is put in and the search goes on after it; a run of
// a repeated unit collapses in one step; anything else is stepped through.
#ifndef TEXTMORPH_BULK_H_
#define TEXTMORPH_BULK_H_

#include <cstddef>
#include <string>

#include "engine_state.h"
#include "overlap.h"
#include "replace_types.h"
#include "search.h"
#include "step_through.h"

template <typename Automaton>
class Bulk {
 public:
  // blockSize: new bytes searched at a time, so that what is searched is
  // still in the processor's cache when the sink writes it out.
  Bulk(const ReplaceSettings& settings, const Searcher& searcher,
       size_t blockSize, StepThrough<Automaton>& stepThrough);

  // Settles in[i, end), where in[i - tail, i) are the last bytes of the
  // settled text, all of its partial match at least. inPlace: in[0, end)
  // lies until the next view, so that the sink may take it from there.
  bool settle(EngineState& state, const char* in, size_t i, size_t end,
              size_t tail, bool inPlace);

 private:
  // Occurrences looked for at a time: where they are close together, one
  // search for many costs much less than one for each.
  static constexpr size_t kBatch = 64;

  // An occurrence starts at in[start]: settles what comes before it, and it
  // the way the settings call for. *i and *tail are as for settle().
  bool settleOccurrence(EngineState& state, const char* in, size_t start,
                        size_t end, bool inPlace, size_t* i, size_t* tail);

  const std::string& replacement_;
  const size_t m_;
  const Searcher& searcher_;
  const size_t block_;
  const bool cascades_;
  UnitRepeat unit_;
  const bool unitRepeats_;
  StepThrough<Automaton>& stepThrough_;
};

#endif  // TEXTMORPH_BULK_H_
