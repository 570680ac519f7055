#include "translate.h"

#include <algorithm>
#include <cstring>

#include "search.h"

namespace {

// Bytes a translation takes through its tight loop between looks for long
// stretches and runs.
constexpr size_t kTranslateBlock = size_t{1} << 16;

// Appends count copies of the replacement, from the copies laid out in a
// row.
bool putCopies(EngineState& state, const Translation& t, uint64_t count) {
  while (count > 0 && t.length > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, t.copies));
    if (!state.settled.appendInPlace(t.repeated.data(), n * t.length))
      return state.writeFailed();
    count -= n;
  }
  return true;
}

}  // namespace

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

bool translateView(EngineState& state, const Translation& t, const char* data,
                   size_t size, size_t block) {
  SettledText& settled = state.settled;
  const size_t most =
      std::min(kTranslateBlock,
               (settled.largestRoom() - 16) / std::max<size_t>(t.length, 1));
  for (size_t done = 0; done < size;) {
    const char* p = data + done;
    const size_t left = size - done;
    const void* hit = std::memchr(p, t.from, std::min(left, block));
    const size_t plain =
        hit == nullptr ? std::min(left, block)
                       : static_cast<size_t>(static_cast<const char*>(hit) - p);
    if (plain >= kInPlaceFrom) {
      if (!settled.appendInPlace(p, plain))
        return state.writeFailed();
      done += plain;
      continue;
    }
    if (plain == 0) {
      const size_t run = runLength(p, left, t.from);
      if (run * t.length >= kInPlaceFrom || t.length == 0) {
        if (!state.counted(state.budget.replacedMany(run)) ||
            !putCopies(state, t, run))
          return false;
        done += run;
        continue;
      }
    }
    const size_t n = std::min(left, most);
    char* room = settled.room(t.room(n));
    if (room == nullptr)
      return state.writeFailed();
    uint64_t count = 0;
    settled.added(translateByte(t, p, n, room, &count));
    if (!state.counted(state.budget.replacedMany(count)))
      return false;
    done += n;
  }
  return true;
}
