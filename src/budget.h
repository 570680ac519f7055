// Keeps count of the replacements made and of the size of the text they
// make, against the ceiling that stops settings which would run for ever.
#ifndef TEXTMORPH_BUDGET_H_
#define TEXTMORPH_BUDGET_H_

#include <cstdint>

#include "replace_types.h"

// Largest result the engine will make from an input of inputSize bytes:
// settings such as "ab" -> "bba" grow a small file without practical end.
// The same number bounds how many replacements it makes, since settings that
// keep the length (such as "ab" -> "ba") can take quadratically many.
uint64_t resultCeiling(uint64_t inputSize);
constexpr uint64_t kMinimumCeiling = uint64_t{1} << 30;

struct Budget {
  uint64_t ceiling;
  uint64_t size;       // of the whole text as it stands
  uint64_t inputSize;  // as far as it is known
  uint64_t replacements = 0;
  uint64_t searchLength;
  uint64_t replacementLength;

  // One replacement made: Done, or the limit it passed.
  ReplaceStatus replaced() {
    if (++replacements > ceiling)
      return ReplaceStatus::Endless;
    size = size - searchLength + replacementLength;
    return size > ceiling ? ReplaceStatus::TooLarge : ReplaceStatus::Done;
  }

  // count replacements at once, with the same outcome as count calls of
  // replaced().
  ReplaceStatus replacedMany(uint64_t count);

  // The source has given totalRead bytes so far, maybe more than expected.
  void grew(uint64_t totalRead);
};

Budget makeBudget(const ReplaceSettings& settings, uint64_t inputSize,
                  const ReplaceOptions& options);

#endif  // TEXTMORPH_BUDGET_H_
