// findFirst, at each vector width, against findFirstLinear, and both
// against std::string_view::find; and findEach called the way the engine
// calls it. The haystack lives in an allocation of exactly its size, so
// that a read one byte past its end is caught.
//
// Input layout, byte by byte: shape (bits 0-1 alphabet; bit 2 the haystack
// is a piece repeated to a length, which makes the filter pass at many
// places; bit 3 the needle is a piece repeated to a length with one byte
// changed, a periodic needle up to 4 KiB long; bits 4-5 the vector width,
// 32, 16, none, 32; bits 6-7 how many occurrences findEach is asked for at
// a time, 1, 2, 5 or 64); the needle's length (1-300, two bytes, high first) and
// bytes, or with bit 3 the piece's; with bit 3, the needle's length (1-4096,
// two bytes), where the changed byte is (two bytes) and what it becomes (a
// byte); the repeat length (two bytes); how long the engine's chunks are
// (1-256 times 1 + m / 64, one byte); and the rest is the haystack, or the
// piece.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "search.h"

namespace {

constexpr size_t kMaxHaystack = 1 << 14;

std::string repeated(const std::string& piece, size_t length) {
  std::string out;
  while (!piece.empty() && out.size() < length)
    out += piece;
  out.resize(std::min(out.size(), length));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader in{data, size};
  const unsigned shape = in.byte();
  const unsigned alphabet = shape & 3;
  const size_t width = (shape >> 4 & 3) == 1 ? 16 : (shape >> 4 & 3) == 2 ? 1 : 32;
  const size_t most = std::vector<size_t>{1, 2, 5, 64}[shape >> 6 & 3];
  std::string needle = mapped(in.bytes(in.number(1, 300)), alphabet);
  if (shape & 8) {
    needle = repeated(needle, in.number(1, 4096));
    const size_t at = in.number(0, 4096);
    const std::string changed = mapped(std::string(1, static_cast<char>(in.byte())), alphabet);
    if (!needle.empty())
      needle[at % needle.size()] = changed[0];
  }
  if (needle.empty())
    return 0;  // the input ran out; findFirst takes no empty needle
  const size_t repeatTo = in.number(0, kMaxHaystack);
  // Longer for long needles, which every chunk's call carries in front.
  const size_t chunk = in.number(1, 256) * (1 + needle.size() / 64);
  std::string text = mapped(in.rest(), alphabet);
  if (shape & 4)
    text = repeated(text, repeatTo);

  const size_t length = text.size();
  const std::unique_ptr<char[]> haystack(new char[length]);
  text.copy(haystack.get(), length);
  const Searcher searcher = makeSearcher(needle);
  const size_t got = findFirstAtWidth(searcher, haystack.get(), length, width);
  const size_t linear = findFirstLinear(searcher, haystack.get(), length);
  // std::string_view::find can take the haystack times the needle, too long
  // for the long periodic needles: the automaton stands in for it there.
  const size_t found = needle.size() <= 300
                           ? std::string_view(text).find(needle)
                           : linear;
  const size_t want = found == std::string_view::npos ? kNotFound : found;
  const auto details = [&] {
    return "needle " + escaped(needle.substr(0, 200)) +
           (needle.size() > 200 ? " ..." : "") + "\nhaystack " +
           escaped(text.substr(0, 200)) + (length > 200 ? " ..." : "") +
           "\nlength " + std::to_string(length) + " width " +
           std::to_string(width) + " findFirst " + std::to_string(got) +
           " findFirstLinear " + std::to_string(linear) + " want " +
           std::to_string(want);
  };
  check(got == want && linear == want, "findFirst", details);

  // The engine's calls: over chunks, each with the m - 1 bytes before it
  // in front, `most` occurrences at a time, and again from the end of the
  // last of a full batch. Each haystack that ends the text ends the
  // allocation.
  const size_t m = needle.size();
  std::vector<size_t> byChunks;
  std::vector<size_t> batch(most);
  size_t settled = 0;
  for (size_t start = 0; start < length; start += chunk) {
    const size_t end = std::min(start + chunk, length);
    size_t from = std::max(settled, start >= m - 1 ? start - (m - 1) : 0);
    for (;;) {
      const size_t n = findEachAtWidth(searcher, haystack.get() + from,
                                       end - from, batch.data(), most, width);
      for (size_t i = 0; i < n; ++i)
        byChunks.push_back(from + batch[i]);
      if (n > 0)
        settled = from + batch[n - 1] + m;
      if (n < most)
        break;
      from = settled;
    }
  }
  std::vector<size_t> all;
  for (size_t at = linear; at != kNotFound;) {
    all.push_back(at);
    const size_t next = findFirstLinear(searcher, haystack.get() + at + m,
                                        length - at - m);
    at = next == kNotFound ? kNotFound : at + m + next;
  }
  check(byChunks == all, "findEach over chunks", [&] {
    return details() + "\nchunk " + std::to_string(chunk) + ", batches of " +
           std::to_string(most) + ", " +
           std::to_string(byChunks.size()) + " occurrences found, " +
           std::to_string(all.size()) + " in the text";
  });
  return 0;
}
