// Automata over the search text for the cascading part of the engine: state
// k means the text so far ends in the first k bytes of the search text, and
// state m (the search length) that it ends in all of it.
#ifndef TEXTMORPH_AUTOMATON_H_
#define TEXTMORPH_AUTOMATON_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "search.h"

// A short search text gets a full transition table.
struct TableAutomaton {
  using State = uint8_t;
  static constexpr size_t kMaxLength = 255;
  std::vector<State> next;  // next[state * 256 + byte]

  explicit TableAutomaton(const std::string& search);
  State step(State k, unsigned char c) const { return next[k * 256u + c]; }

  // What a tight loop steps with: held in a local, the table's address
  // stays in a register even as bytes are stored, which may alias anything.
  struct Stepper {
    const State* next;
    State step(State k, unsigned char c) const { return next[k * 256u + c]; }
  };
  Stepper stepper() const { return {next.data()}; }
};

// A long one steps by its failure links, which costs no more in total than
// the bytes fed plus the search length each time it starts again from
// nothing.
template <typename StateType>
struct LinkAutomaton {
  using State = StateType;
  const Searcher& searcher;

  State step(State k, unsigned char c) const {
    const std::string& s = searcher.needle;
    while (k > 0 && static_cast<unsigned char>(s[k]) != c)
      k = static_cast<State>(searcher.failure[k - 1]);
    return static_cast<unsigned char>(s[k]) == c ? static_cast<State>(k + 1)
                                                 : k;
  }
  LinkAutomaton stepper() const { return *this; }
};

#endif  // TEXTMORPH_AUTOMATON_H_
