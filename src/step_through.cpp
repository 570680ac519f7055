#include "step_through.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "automaton.h"
#include "search.h"

namespace {

// Steps the table of settled replacements may take to make: search length
// times replacement length.
constexpr size_t kMostThroughSteps = size_t{1} << 20;

}  // namespace

template <typename Automaton>
StepThrough<Automaton>::StepThrough(const ReplaceSettings& settings,
                                    const Automaton& automaton, bool cascades)
    : search_(settings.searchText),
      replacement_(settings.replacementText),
      m_(search_.size()),
      automaton_(automaton),
      reversed_(replacement_.rbegin(), replacement_.rend()) {
  if (cascades && m_ * replacement_.size() <= kMostThroughSteps)
    through_ = throughTable();
  for (const char c : search_)
    inSearch_[static_cast<unsigned char>(c)] = true;
}

// The automaton states of the settled text at its last few lengths, newest
// last, as far as they have been seen: where an occurrence is taken off
// within them, the state it leaves needs no working out again.
template <typename Automaton>
struct StepThrough<Automaton>::RecentStates {
  static constexpr size_t kSize = 64;
  State states[kSize];
  size_t head = 0;   // states pushed, less those dropped
  size_t known = 0;  // of the newest, at most kSize

  void push(State k) {
    states[head++ % kSize] = k;
    known += known < kSize;
  }
  void reset(State k) {
    known = 0;
    push(k);
  }
  // Drops the n newest; *k is then the newest left.
  bool drop(size_t n, State* k) {
    if (known <= n)
      return false;
    head -= n;
    known -= n;
    *k = states[(head - 1) % kSize];
    return true;
  }
};

template <typename Automaton>
bool StepThrough<Automaton>::settle(EngineState& state, const char* in,
                                    size_t* i, size_t end, size_t* tail) {
  const auto automaton = automaton_.stepper();
  RecentStates recent;
  State k;
  if (!putReplacement(state, in, i, end, &k, &recent))
    return false;
  size_t settledInput = 0;  // since the last replacement
  for (;;) {
    unsigned char c;
    if (pendingTop_ > 0) {
      c = static_cast<unsigned char>(pending_[--pendingTop_]);
    } else if (k <= settledInput || *i == end) {
      *tail = k <= settledInput ? k : 0;
      return true;
    } else {
      c = static_cast<unsigned char>(in[(*i)++]);
      ++settledInput;
    }
    const State next = automaton.step(k, c);
    if (next != m_) {
      if (!state.settled.append(static_cast<char>(c)))
        return state.writeFailed();
      k = next;
      recent.push(k);
      continue;
    }
    if (!state.settled.pop(m_ - 1))
      return state.writeFailed();
    if (!state.counted(state.budget.replaced()) ||
        !putReplacement(state, in, i, end, &k, &recent))
      return false;
    settledInput = 0;
  }
}

// Puts the replacement in front of what is to come. Only settings that make
// the text grow let this pile up, and the ceiling stops them.
template <typename Automaton>
void StepThrough<Automaton>::queueReplacement() {
  const size_t r = reversed_.size();
  if (r == 0)
    return;
  if (pending_.size() - pendingTop_ < r)
    pending_.resize(std::max(2 * pending_.size(), pendingTop_ + r));
  char* to = pending_.data() + pendingTop_;
  if (r == 1)  // such as collapsing runs of spaces: worth no call
    *to = reversed_[0];
  else
    std::memcpy(to, reversed_.data(), r);
  pendingTop_ += r;
}

// For each state, the state after the whole replacement is settled from it,
// or m where it completes an occurrence on the way. Where it does not, the
// replacement is settled at once, as in collapsing runs of spaces.
template <typename Automaton>
std::vector<typename Automaton::State> StepThrough<Automaton>::throughTable()
    const {
  std::vector<State> through(m_);
  for (size_t from = 0; from < m_; ++from) {
    State k = static_cast<State>(from);
    for (size_t j = 0; j < replacement_.size() && k != m_; ++j)
      k = automaton_.step(k, static_cast<unsigned char>(replacement_[j]));
    through[from] = k;
  }
  return through;
}

// An occurrence has just been taken off the settled text. Puts the
// replacement in its place, at once where it forms no occurrence, otherwise
// in front of what is to come; *k is the state to go on from.
template <typename Automaton>
bool StepThrough<Automaton>::putReplacement(EngineState& state, const char* in,
                                            size_t* i, size_t end, State* k,
                                            RecentStates* recent) {
  if (reversed_.empty() || !recent->drop(m_ - 1, k)) {
    if (!takeRunOfDeletions(state, in, i, end) || !stateOfSettled(state, k))
      return false;
    recent->reset(*k);
  }
  if (through_.empty() || through_[*k] == m_) {
    queueReplacement();
    return true;
  }
  SettledText& settled = state.settled;
  if (!(replacement_.size() == 1
            ? settled.append(replacement_[0])
            : settled.append(replacement_.data(), replacement_.size())))
    return state.writeFailed();
  *k = through_[*k];
  if (replacement_.size() == 1)
    recent->push(*k);
  else
    recent->reset(*k);
  return true;
}

// With nothing put in its place, the bytes on either side of a removed
// occurrence meet. While the settled text ends in all but the last byte of
// the search text and the input goes on with that byte, another occurrence
// is taken off: runs such as a^n b^n with "ab" removed go at memory speed.
template <typename Automaton>
bool StepThrough<Automaton>::takeRunOfDeletions(EngineState& state,
                                                const char* in, size_t* i,
                                                size_t end) const {
  if (!reversed_.empty() || pendingTop_ > 0)
    return true;
  SettledText& settled = state.settled;
  uint64_t count = 0;
  while (*i < end) {
    if (!settled.recall(m_ - 1))
      return state.writeFailed();
    const size_t n = deletionsInWindow(settled, in + *i, end - *i);
    if (n == 0)
      break;
    settled.pop(n * (m_ - 1));
    *i += n;
    count += n;
  }
  return state.counted(state.budget.replacedMany(count));
}

// How many such deletions the input's next bytes make, as far as the window
// reaches back.
template <typename Automaton>
size_t StepThrough<Automaton>::deletionsInWindow(const SettledText& settled,
                                                 const char* in,
                                                 size_t size) const {
  const size_t head = m_ - 1;
  const char* top = settled.end();
  if (head == 1) {
    // A run of the first byte meets a run of the second.
    return std::min(runLengthBack(top, settled.held(), search_[0]),
                    runLength(in, size, search_[1]));
  }
  size_t n = 0;
  for (size_t back = head; n < size && in[n] == search_[head] &&
                           back <= settled.held() &&
                           std::memcmp(top - back, search_.data(), head) == 0;
       back += head)
    ++n;
  return n;
}

// A byte the search text does not hold ends every partial match, so
// stepping starts after the last such byte.
template <typename Automaton>
bool StepThrough<Automaton>::stateOfSettled(EngineState& state,
                                            State* k) const {
  SettledText& settled = state.settled;
  size_t n = m_ - 1;
  if (settled.held() < n) {
    n = static_cast<size_t>(std::min<uint64_t>(n, settled.size()));
    if (!settled.recall(n))
      return state.writeFailed();
  }
  const char* p = settled.end() - n;
  size_t j = n;
  while (j > 0 && inSearch_[static_cast<unsigned char>(p[j - 1])])
    --j;
  const auto automaton = automaton_.stepper();
  State found = 0;
  for (; j < n; ++j)
    found = automaton.step(found, static_cast<unsigned char>(p[j]));
  *k = found;
  return true;
}

template class StepThrough<TableAutomaton>;
template class StepThrough<LinkAutomaton<uint32_t>>;
template class StepThrough<LinkAutomaton<uint64_t>>;
