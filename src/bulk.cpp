#include "bulk.h"

#include <algorithm>
#include <cstdint>

#include "automaton.h"
#include "collapse.h"

namespace {

// Appends in[from, to), from where it lies if it stays there until the next
// view.
bool appendInput(EngineState& state, const char* in, size_t from, size_t to,
                 bool inPlace) {
  return (inPlace ? state.settled.appendInPlace(in + from, to - from)
                  : state.settled.append(in + from, to - from)) ||
         state.writeFailed();
}

}  // namespace

template <typename Automaton>
Bulk<Automaton>::Bulk(const ReplaceSettings& settings, const Searcher& searcher,
                      size_t blockSize, StepThrough<Automaton>& stepThrough)
    : replacement_(settings.replacementText),
      m_(settings.searchText.size()),
      searcher_(searcher),
      // At least four search texts: the m - 1 bytes searched again with the
      // next block are then at most a quarter more.
      block_(std::max(blockSize, 4 * m_)),
      cascades_(canCascade(settings)),
      unitRepeats_(findUnitRepeat(settings, &unit_)),
      stepThrough_(stepThrough) {}

template <typename Automaton>
bool Bulk<Automaton>::settle(EngineState& state, const char* in, size_t i,
                             size_t end, size_t tail, bool inPlace) {
  size_t found[kBatch];
  // Occurrences looked for at the next search: more while each is settled
  // where the search left off, one after one that is not. A search that
  // finds more than are taken looks at some bytes again, but each time for
  // half as many as before at most.
  size_t most = 1;
  for (;;) {
    const size_t from = i - tail;
    // A block of new bytes at a time, counted from i, not from the tail
    // before it.
    const size_t stop = end - i > block_ ? i + block_ : end;
    const size_t n = findEach(searcher_, in + from, stop - from, found, most);
    // Each occurrence found after the first is the next one only as long as
    // the last left nothing behind to look at again.
    const auto leftOff = [&](size_t k) {
      return tail == 0 && i == from + found[k] + m_;
    };
    size_t taken = 0;
    for (; taken < n && (taken == 0 || leftOff(taken - 1)); ++taken) {
      if (!settleOccurrence(state, in, from + found[taken], end, inPlace, &i,
                            &tail))
        return false;
    }
    const bool asFound = n == 0 || (taken == n && leftOff(n - 1));
    const bool full = n == most;
    most = asFound ? std::min(2 * most, kBatch) : 1;
    if (!asFound || full)
      continue;  // the search goes on from where the last one left off
    // No occurrence is left in the block.
    if (!appendInput(state, in, i, stop, inPlace))
      return false;
    if (stop == end)
      return true;
    // An occurrence that goes on past the block starts in its last m - 1
    // bytes, which are searched again with the next, as far as they are the
    // settled text's.
    tail = std::min(m_ - 1, stop - (i - tail));
    i = stop;
  }
}

template <typename Automaton>
bool Bulk<Automaton>::settleOccurrence(EngineState& state, const char* in,
                                       size_t start, size_t end, bool inPlace,
                                       size_t* i, size_t* tail) {
  if (!(start >= *i ? appendInput(state, in, *i, start, inPlace)
                    : state.settled.pop(*i - start) || state.writeFailed()))
    return false;
  *i = start + m_;
  if (unitRepeats_) {
    bool collapsed;
    if (!collapseRun(state, unit_, m_, in, start, end, i, tail, &collapsed))
      return false;
    if (collapsed)
      return true;
  }
  if (!state.counted(state.budget.replaced()))
    return false;
  if (!cascades_) {
    // Nothing the replacement touches can be part of an occurrence.
    *tail = 0;
    return state.settled.appendInPlace(replacement_.data(),
                                       replacement_.size()) ||
           state.writeFailed();
  }
  if (replacement_.empty()) {
    // Nothing put in: where the settled text now ends in no part of an
    // occurrence, the bytes that meet form none, and the search goes on as
    // after a replacement that cannot cascade. So it is when deleting a
    // word, which stands between spaces.
    typename Automaton::State k = 0;
    if (!stepThrough_.endsOutsideSearch(state.settled) &&
        !stepThrough_.stateOfSettled(state, &k))
      return false;
    if (k == 0) {
      *tail = 0;
      return true;
    }
  }
  return stepThrough_.settle(state, in, i, end, tail);
}

template class Bulk<TableAutomaton>;
template class Bulk<LinkAutomaton<uint32_t>>;
template class Bulk<LinkAutomaton<uint64_t>>;
