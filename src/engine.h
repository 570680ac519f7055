// The replacement engine proper, behind replaceStream().
#ifndef TEXTMORPH_ENGINE_H_
#define TEXTMORPH_ENGINE_H_

#include "budget.h"
#include "replace_types.h"

// Reads all of source and writes the result to sink. The settings have been
// checked; budget holds the ceiling.
ReplaceStatus runEngine(ByteSource& source, ByteSink& sink,
                        const ReplaceSettings& settings, Budget budget,
                        const ReplaceOptions& options);

#endif  // TEXTMORPH_ENGINE_H_
