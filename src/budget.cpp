#include "budget.h"

#include <algorithm>
#include <limits>

uint64_t resultCeiling(uint64_t inputSize) {
  const uint64_t eightTimes = inputSize > std::numeric_limits<uint64_t>::max() / 8
                                  ? std::numeric_limits<uint64_t>::max()
                                  : inputSize * 8;
  return std::max(kMinimumCeiling, eightTimes);
}

// The text only grows or only shrinks as the replacements are made, so a
// limit passed in between is passed at the first or the last of them; only
// then are they made one at a time, to stop where the loop would.
ReplaceStatus Budget::replacedMany(uint64_t count) {
  if (count == 0)
    return ReplaceStatus::Done;
  const uint64_t first = size - searchLength + replacementLength;
  const uint64_t last = size - count * searchLength + count * replacementLength;
  if (replacements + count <= ceiling && first <= ceiling && last <= ceiling) {
    replacements += count;
    size = last;
    return ReplaceStatus::Done;
  }
  for (uint64_t i = 0; i < count; ++i) {
    if (const ReplaceStatus status = replaced(); status != ReplaceStatus::Done)
      return status;
  }
  return ReplaceStatus::Done;
}

void Budget::grew(uint64_t totalRead) {
  if (totalRead > inputSize) {
    size += totalRead - inputSize;
    inputSize = totalRead;
  }
}

Budget makeBudget(const ReplaceSettings& settings, uint64_t inputSize,
                  const ReplaceOptions& options) {
  Budget budget;
  budget.ceiling =
      options.ceiling != 0 ? options.ceiling : resultCeiling(inputSize);
  budget.size = inputSize;
  budget.inputSize = inputSize;
  budget.searchLength = settings.searchText.size();
  budget.replacementLength = settings.replacementText.size();
  return budget;
}
