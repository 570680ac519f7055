#include "translate.h"

#include <algorithm>
#include <cstring>

#include "search.h"

Translation::Translation(char f, const std::string& replacement)
    : from(f), length(replacement.size()) {
  copies = length == 0 ? 0 : std::max<size_t>(1, 65536 / length);
  repeated = replacement;
  while (repeated.size() < copies * length)  // doubled: a few copies of all
    repeated += repeated;
  repeated.resize(std::max<size_t>(copies * length, 16));
}

size_t Translation::room(size_t size) const {
  return size * std::max<size_t>(length, 1) + 16;
}

size_t translateByte(const Translation& t, const char* in, size_t size,
                     char* out, uint64_t* count) {
  char* o = out;
  for (size_t i = 0; i < size;) {
    if (in[i] != t.from) {
      const void* hit = std::memchr(in + i, t.from, size - i);
      const size_t end = hit == nullptr ? size
                                        : static_cast<size_t>(
                                              static_cast<const char*>(hit) - in);
      std::memcpy(o, in + i, end - i);
      o += end - i;
      i = end;
      continue;
    }
    size_t run = runLength(in + i, size - i, t.from);
    i += run;
    *count += run;
    if (run == 1 && t.length <= 16) {
      std::memcpy(o, t.repeated.data(), 16);  // one fixed store, partly spare
      o += t.length;
      continue;
    }
    for (; run > 0 && t.length > 0;) {
      const size_t copies = std::min(run, t.copies);
      std::memcpy(o, t.repeated.data(), copies * t.length);
      o += copies * t.length;
      run -= copies;
    }
  }
  return static_cast<size_t>(o - out);
}
