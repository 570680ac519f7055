#include "replace.h"

#include "budget.h"
#include "engine.h"
#include "memory_io.h"

ReplaceStatus checkSettings(const ReplaceSettings& settings) {
  if (settings.searchText.empty())
    return ReplaceStatus::EmptySearch;
  if (settings.replacementText.find(settings.searchText) != std::string::npos)
    return ReplaceStatus::ReplacementHoldsSearch;
  return ReplaceStatus::Done;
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
  StringSource source(buffer, options.chunkSize);
  StringSink sink;
  sink.text.reserve(buffer.size());
  const ReplaceStatus status =
      replaceStream(source, sink, settings, buffer.size(), options);
  if (status == ReplaceStatus::Done)
    buffer.swap(sink.text);
  return status;
}
