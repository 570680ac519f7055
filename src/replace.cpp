#include "replace.h"

#include <algorithm>
#include <limits>

#include "budget.h"
#include "engine.h"
#include "memory_io.h"

uint64_t resultCeiling(uint64_t inputSize) {
  const uint64_t eightTimes = inputSize > std::numeric_limits<uint64_t>::max() / 8
                                  ? std::numeric_limits<uint64_t>::max()
                                  : inputSize * 8;
  return std::max(kMinimumCeiling, eightTimes);
}

ReplaceStatus checkSettings(const ReplaceSettings& settings) {
  if (settings.searchText.empty())
    return ReplaceStatus::EmptySearch;
  if (settings.replacementText.find(settings.searchText) != std::string::npos)
    return ReplaceStatus::ReplacementHoldsSearch;
  return ReplaceStatus::Done;
}

bool canCascade(const ReplaceSettings& settings) {
  const std::string& s = settings.searchText;
  const std::string& r = settings.replacementText;
  // With nothing put in its place, the bytes on either side of a removed
  // occurrence meet, and may form a new one.
  if (r.empty())
    return s.size() > 1;
  for (size_t k = 1; k < s.size() && k <= r.size(); ++k) {
    // The end of the replacement starts an occurrence ...
    if (r.compare(r.size() - k, k, s, 0, k) == 0)
      return true;
    // ... or its start ends one.
    if (r.compare(0, k, s, s.size() - k, k) == 0)
      return true;
  }
  // An occurrence that holds the whole replacement, with bytes of the input
  // on both sides of it.
  for (size_t at = s.find(r, 1); at != std::string::npos; at = s.find(r, at + 1)) {
    if (at + r.size() < s.size())
      return true;
  }
  return false;
}

ReplaceStatus replaceStream(ByteSource& source, ByteSink& sink,
                            const ReplaceSettings& settings, uint64_t inputSize,
                            ReplaceOptions options) {
  if (ReplaceStatus refused = checkSettings(settings);
      refused != ReplaceStatus::Done)
    return refused;
  return runEngine(source, sink, settings,
                   makeBudget(settings, inputSize, options), options);
}

ReplaceStatus replaceEvery(std::string& buffer, const ReplaceSettings& settings,
                           ReplaceOptions options) {
  StringSource source(buffer);
  StringSink sink;
  sink.text.reserve(buffer.size());
  const ReplaceStatus status =
      replaceStream(source, sink, settings, buffer.size(), options);
  if (status == ReplaceStatus::Done)
    buffer.swap(sink.text);
  return status;
}
