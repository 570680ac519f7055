// Translation. A search text of one byte with a short replacement never
// cascades past itself and needs no search: every byte is looked at anyway.
// One tight loop over the input beats a search and a copy for each
// occurrence when they are dense, and long stretches without the byte, and
// long runs of it, go to the sink without passing through the loop.
#ifndef TEXTMORPH_TRANSLATE_H_
#define TEXTMORPH_TRANSLATE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine_state.h"

// Longest replacement worth translating.
constexpr size_t kMaxTranslation = 64;

// The byte to replace and its replacement, laid out many times over so that
// runs of the byte are filled by whole copies at once.
struct Translation {
  char from;
  size_t length;         // of the replacement
  std::string repeated;  // the replacement, copies times, and at least 16 bytes
  size_t copies;

  Translation(char from, const std::string& replacement);

  // Room that translating size bytes may take: the fixed-size stores below
  // may write up to 16 bytes past the result.
  size_t room(size_t size) const;
};

// Copies in[0..size) to out with every byte t.from replaced; returns the
// bytes written and adds the replacements made to *count.
size_t translateByte(const Translation& t, const char* in, size_t size,
                     char* out, uint64_t* count);

// Settles data[0, size), which lies until the next view, onto the settled
// text. block: the most bytes looked at for the next byte to replace before
// what was passed is handed on.
bool translateView(EngineState& state, const Translation& t, const char* data,
                   size_t size, size_t block);

#endif  // TEXTMORPH_TRANSLATE_H_
