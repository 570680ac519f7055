#include "automaton.h"

#include <cstring>

TableAutomaton::TableAutomaton(const std::string& s) : next(s.size() * 256, 0) {
  const size_t m = s.size();
  next[static_cast<unsigned char>(s[0])] = 1;
  size_t restart = 0;
  for (size_t j = 1; j < m; ++j) {
    const unsigned char c = static_cast<unsigned char>(s[j]);
    std::memcpy(&next[j * 256], &next[restart * 256], 256);
    next[j * 256 + c] = static_cast<State>(j + 1);
    restart = next[restart * 256 + c];
  }
}
