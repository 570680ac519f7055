// Copying the short pieces the engine moves at every occurrence.
#ifndef TEXTMORPH_COPY_BYTES_H_
#define TEXTMORPH_COPY_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

// Copies n bytes between buffers that do not overlap. A short copy is a few
// loads and stores of fixed size, which the compiler makes inline: it costs
// no call into the C runtime, which for mingw-w64 goes through an import of
// msvcrt.dll and costs more than the copy.
inline void copyBytes(char* to, const char* from, size_t n) {
  // Two copies of one fixed size that overlap in the middle cover any
  // length between that size and twice it.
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
  if (n >= 64)
    std::memcpy(to, from, n);
  else if (n >= 32)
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

#endif  // TEXTMORPH_COPY_BYTES_H_
