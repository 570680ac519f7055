// The replacement engine: every occurrence of the search text is replaced,
// and replaced again wherever a replacement forms a new occurrence with the
// bytes around it, until none is left. The result is exactly that of the
// simple loop "find the first occurrence from the start, replace it, search
// again from the start", at a cost that grows linearly with the input, the
// output and the replacements made.
#ifndef TEXTMORPH_REPLACE_H_
#define TEXTMORPH_REPLACE_H_

#include <cstdint>
#include <string>

#include "replace_types.h"

// Settings the engine refuses outright, before reading any input.
ReplaceStatus checkSettings(const ReplaceSettings& settings);

// Reads all of source, writes the result to sink. inputSize is what the
// source is expected to hold; it only sets the ceiling.
ReplaceStatus replaceStream(ByteSource& source, ByteSink& sink,
                            const ReplaceSettings& settings,
                            uint64_t inputSize, ReplaceOptions options = {});

// The same on a buffer in memory, edited in place. The engine reads it
// options.chunkSize bytes at a time.
ReplaceStatus replaceEvery(std::string& buffer, const ReplaceSettings& settings,
                           ReplaceOptions options = {});

#endif  // TEXTMORPH_REPLACE_H_
