#include "gather.h"

#include <cstdint>
#include <cstring>

namespace {

// Copies n bytes with a few loads and stores of fixed size, which the
// compiler makes inline: a short piece costs no call into the C runtime
// (which mingw-w64 makes through an import of msvcrt.dll).
void copyBytes(char* to, const char* from, size_t n) {
  if (n >= 64) {
    std::memcpy(to, from, n);
    return;
  }
  // Two copies of a fixed size that overlap in the middle cover any length
  // between that size and twice it.
  const auto pair = [&](auto word) {
    constexpr size_t w = sizeof word;
    decltype(word) last;
    std::memcpy(&word, from, w);
    std::memcpy(&last, from + n - w, w);
    std::memcpy(to, &word, w);
    std::memcpy(to + n - w, &last, w);
  };
  struct Bytes16 {
    uint64_t half[2];
  };
  struct Bytes32 {
    uint64_t quarter[4];
  };
  if (n >= 32)
    pair(Bytes32{});
  else if (n >= 16)
    pair(Bytes16{});
  else if (n >= 8)
    pair(uint64_t{});
  else if (n >= 4)
    pair(uint32_t{});
  else
    for (size_t i = 0; i < n; ++i)
      to[i] = from[i];
}

}  // namespace

GatheringSink::GatheringSink() : GatheringSink(Limits{}) {}

GatheringSink::GatheringSink(const Limits& limits)
    : limits_(limits), block_(new char[limits.blockSize]) {
  pieces_.reserve(limits_.mostPieces);
}

bool GatheringSink::write(const char* data, size_t size) {
  if (size == 0)
    return true;
  if (size < limits_.copyBelow && size <= limits_.blockSize) {
    if (limits_.blockSize - copied_ < size && !flush())
      return false;
    char* to = block_.get() + copied_;
    copyBytes(to, data, size);
    copied_ += size;
    data = to;
  }
  // A piece that goes on where the last one ended joins it: a run of copied
  // pieces is one.
  if (!pieces_.empty() && pieces_.back().data + pieces_.back().size == data)
    pieces_.back().size += size;
  else
    pieces_.push_back({data, size});
  gathered_ += size;
  return (pieces_.size() < limits_.mostPieces &&
          gathered_ < limits_.mostBytes) ||
         flush();
}

bool GatheringSink::flush() {
  const bool written = writePieces(pieces_.data(), pieces_.size());
  pieces_.clear();
  gathered_ = 0;
  copied_ = 0;
  return written;
}

bool GatheringSink::takeBack(char* buffer, size_t size) {
  return flush() && takeBackWritten(buffer, size);
}
