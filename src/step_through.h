// Stepping through a replacement. Where a replacement can join the bytes
// around it into a new occurrence, the search cannot simply go on after it:
// the automaton takes the replacement's bytes, and the input's after them,
// one at a time, and every occurrence they complete is taken off at once and
// its replacement put in front of what is still to come. This goes on until
// the partial match lies within the input again, where the search takes over.
//
// No state is kept for every byte: the state a replacement leaves is taken
// from the few last states seen, or worked out again from the last bytes of
// the settled text.
#ifndef TEXTMORPH_STEP_THROUGH_H_
#define TEXTMORPH_STEP_THROUGH_H_

#include <cstddef>
#include <string>
#include <vector>

#include "engine_state.h"
#include "replace_types.h"

template <typename Automaton>
class StepThrough {
 public:
  using State = typename Automaton::State;

  // The table of states a replacement leaves is made only where cascades
  // says the replacement can form an occurrence.
  StepThrough(const ReplaceSettings& settings, const Automaton& automaton,
              bool cascades);

  // An occurrence has just been taken off the settled text, and in[*i, end)
  // is the input after it, which lies until the next view. Puts the
  // replacement in, settles what it forms, then input bytes one at a time
  // until the partial match lies within the input bytes just settled; *tail
  // is then its length. Stops early at end, where the next chunk picks up
  // from the settled text.
  bool settle(EngineState& state, const char* in, size_t* i, size_t end,
              size_t* tail);

  // The automaton state of the settled text, from its last bytes.
  bool stateOfSettled(EngineState& state, State* k) const;

  // True when the settled text's last byte is none of the search text's, so
  // that it ends in no part of an occurrence: a look cheaper than working
  // its state out.
  bool endsOutsideSearch(const SettledText& settled) const {
    return settled.held() > 0 &&
           !inSearch_[static_cast<unsigned char>(settled.end()[-1])];
  }

 private:
  struct RecentStates;

  void queueReplacement();
  std::vector<State> throughTable() const;
  bool putReplacement(EngineState& state, const char* in, size_t* i,
                      size_t end, State* k, RecentStates* recent);
  bool takeRunOfDeletions(EngineState& state, const char* in, size_t* i,
                          size_t end) const;
  size_t deletionsInWindow(const SettledText& settled, const char* in,
                           size_t size) const;

  const std::string& search_;
  const std::string& replacement_;
  const size_t m_;
  const Automaton& automaton_;
  const std::string reversed_;  // the replacement, back to front
  std::vector<State> through_;  // empty where too costly to make
  std::vector<char> pending_;   // replacement bytes to settle, next one last
  size_t pendingTop_ = 0;
  bool inSearch_[256] = {};     // the bytes the search text holds
};

#endif  // TEXTMORPH_STEP_THROUGH_H_
