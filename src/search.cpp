// The search is the automaton's (Knuth-Morris-Pratt), taken in long strides:
//
// - With nothing of the needle matched, a vector filter skips to the next
//   position whose first, last and one more byte match the needle's: the
//   one of those between that is rarest in text, so that the filter passes
//   in few places (for "mobile" the "b", which ordinary text holds a third
//   as often as "o"). Most such candidates are ruled out on their first
//   sixteen bytes, and where they crowd, on six more bytes for a whole
//   window of them at once.
// - From there the match is extended with a vector compare instead of a
//   byte at a time.
// - On a mismatch after j bytes, the search goes on from the longest border
//   of those j bytes, as the automaton would, never looking again at text
//   left of the mismatch but for a few bytes that one compare covers.
// - When the j bytes have a period q and the text goes on in that period
//   past the mismatch, no occurrence can start within that run of the text
//   but near its end, so the search compares the text with itself q bytes
//   back, at vector speed, and goes on from there.
//
// Each step costs a constant plus the bytes it moves past, so a call costs
// time linear in its haystack on any data: runs of one byte, periodic text,
// text that passes the filter at every position.
#include "search.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

// How common a byte is in text, roughly: the space and the letters most
// common in English most, capitals, digits and the bytes of other scripts
// less, punctuation and control bytes least. Only the order counts.
int commonness(unsigned char c) {
  static constexpr std::string_view kByFrequency =
      " etaoinsrhldcumfpgwybvkxjqz";
  const auto rank = [](unsigned char letter) {
    return static_cast<int>(kByFrequency.find(static_cast<char>(letter)));
  };
  if (c == ' ' || (c >= 'a' && c <= 'z'))
    return 100 - rank(c);
  if (c >= 'A' && c <= 'Z')
    return 40 - rank(c | 0x20) / 2;
  if (c == '\r' || c == '\n' || c == ',' || c == '.')
    return 60;
  if (c >= 0xc2 && c <= 0xf4)  // starts a character of another script
    return 50;
  if (c >= '0' && c <= '9')
    return 30;
  if (c >= 0x80 && c <= 0xbf)  // goes on with one
    return 20;
  return 0;
}

}  // namespace

Searcher makeSearcher(const std::string& needle) {
  Searcher searcher;
  searcher.needle = needle;
  searcher.padded = needle + std::string(32, '\0');
  const size_t m = needle.size();
  std::vector<size_t>& failure = searcher.failure;
  failure.assign(m, 0);
  size_t k = 0;
  for (size_t j = 1; j < m; ++j) {
    while (k > 0 && needle[j] != needle[k])
      k = failure[k - 1];
    if (needle[j] == needle[k])
      ++k;
    failure[j] = k;
  }
  // The rarest byte between the first and the last, among those unlike the
  // first, which makes a run of the first byte fail the filter; the
  // earliest of equally rare ones. Where none is unlike the first, the
  // first byte that is, or else the second.
  size_t offset = 0;
  for (size_t i = 1; i + 1 < m; ++i) {
    if (needle[i] != needle[0] &&
        (offset == 0 || commonness(static_cast<unsigned char>(needle[i])) <
                            commonness(static_cast<unsigned char>(needle[offset]))))
      offset = i;
  }
  if (offset == 0) {
    offset = 1;
    while (offset < m && needle[offset] == needle[0])
      ++offset;
  }
  searcher.filterOffset = offset < m ? offset : (m > 1 ? 1 : 0);
  return searcher;
}

size_t findFirstLinear(const Searcher& searcher, const char* haystack,
                       size_t size) {
  const std::string& needle = searcher.needle;
  const size_t m = needle.size();
  size_t k = 0;
  for (size_t i = 0; i < size; ++i) {
    while (k > 0 && haystack[i] != needle[k])
      k = searcher.failure[k - 1];
    if (haystack[i] == needle[k] && ++k == m)
      return i + 1 - m;
  }
  return kNotFound;
}

namespace {

// Where two words loaded from memory first differ, in bytes.
size_t firstDifference(uint64_t x, uint64_t y) {
  const uint64_t d = x ^ y;
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<size_t>(std::countr_zero(d)) / 8;
  else
    return static_cast<size_t>(std::countl_zero(d)) / 8;
}

}  // namespace

size_t commonPrefixWords(const char* a, const char* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y)
      return i + firstDifference(x, y);
  }
  while (i < n && a[i] == b[i])
    ++i;
  return i;
}

namespace {

// How far ahead the data of a long scan is fetched into the cache: the
// hardware alone falls behind where several streams are read at once.
constexpr size_t kPrefetch = 2048;


// A bit set for each position of a window where the filter passes.
using Mask = uint32_t;

// The filter's bytes and where it looks.
struct FilterBytes {
  size_t second;  // offset of the middle byte
  size_t last;    // offset of the last byte
  char a, b, c;   // the needle's bytes at 0, second and last
};

bool passes(const FilterBytes& f, const char* p) {
  return p[0] == f.a && p[f.second] == f.b && p[f.last] == f.c;
}

// Without vectors: one position a window.
struct Bytes {
  static constexpr size_t kWidth = 1;
  struct Filter {
    FilterBytes bytes;
    explicit Filter(const FilterBytes& f) : bytes(f) {}
    Mask mask(const char* p) const { return passes(bytes, p) ? 1 : 0; }
  };
  static Mask refine(const char* p, const char* needle, Mask mask) {
    return std::memcmp(p + 2, needle + 2, 6) == 0 ? mask : 0;
  }
  static size_t commonPrefix(const char* a, const char* b, size_t n,
                             size_t /*room*/) {
    return commonPrefixWords(a, b, n);
  }
};

// The same with vectors of V::kWidth bytes, V::same(a, b) the mask of the
// bytes that are equal there. The data runs on to a + room, which is
// fetched ahead too: it is where the search goes next.
template <typename V>
size_t commonPrefixVectors(const char* a, const char* b, size_t n,
                           size_t room) {
  constexpr size_t kWidth = V::kWidth;
  constexpr Mask kAll = static_cast<Mask>((uint64_t{1} << kWidth) - 1);
  if (n < kWidth)
    return commonPrefixWords(a, b, n);
  size_t i = 0;
  // Long stretches two vectors at a time, fetched ahead.
  for (; i + 2 * kWidth <= n; i += 2 * kWidth) {
    if (i + kPrefetch < room)
      __builtin_prefetch(a + i + kPrefetch);
    if (i + kPrefetch < n)
      __builtin_prefetch(b + i + kPrefetch);
    if ((V::same(a + i, b + i) & V::same(a + i + kWidth, b + i + kWidth)) !=
        kAll)
      break;
  }
  for (; i + kWidth <= n; i += kWidth) {
    const Mask same = V::same(a + i, b + i);
    if (same != kAll)
      return i + static_cast<size_t>(std::countr_zero(~same));
  }
  // The last bytes in one more compare, overlapping what is known equal.
  i = n - kWidth;
  const Mask same = V::same(a + i, b + i);
  return same == kAll ? n : i + static_cast<size_t>(std::countr_zero(~same));
}

#if defined(__SSE2__)
struct Sse2 {
  static constexpr size_t kWidth = 16;
  static __m128i load(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static Mask same(const char* a, const char* b) {
    return static_cast<Mask>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(a), load(b))));
  }
  struct Filter {
    FilterBytes bytes;
    __m128i a, b, c;
    explicit Filter(const FilterBytes& f)
        : bytes(f),
          a(_mm_set1_epi8(f.a)),
          b(_mm_set1_epi8(f.b)),
          c(_mm_set1_epi8(f.c)) {}
    Mask mask(const char* p) const {
      const __m128i x = _mm_cmpeq_epi8(load(p), a);
      const __m128i y = _mm_cmpeq_epi8(load(p + bytes.second), b);
      const __m128i z = _mm_cmpeq_epi8(load(p + bytes.last), c);
      return static_cast<Mask>(
          _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(x, y), z)));
    }
  };
  static Mask refine(const char* p, const char* needle, Mask mask) {
    __m128i same = _mm_set1_epi8(-1);
    for (size_t i = 2; i < 8; ++i) {
      same = _mm_and_si128(
          same, _mm_cmpeq_epi8(load(p + i), _mm_set1_epi8(needle[i])));
    }
    return mask & static_cast<Mask>(_mm_movemask_epi8(same));
  }
  static size_t commonPrefix(const char* a, const char* b, size_t n,
                             size_t room) {
    return commonPrefixVectors<Sse2>(a, b, n, room);
  }
};

// Twice the width where the processor has it, chosen when the program runs.
struct Avx2 {
  static constexpr size_t kWidth = 32;
  [[gnu::target("avx2")]] static __m256i load(const char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  [[gnu::target("avx2")]] static Mask same(const char* a, const char* b) {
    return static_cast<Mask>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(load(a), load(b))));
  }
  struct Filter {
    FilterBytes bytes;
    __m256i a, b, c;
    [[gnu::target("avx2")]] explicit Filter(const FilterBytes& f)
        : bytes(f),
          a(_mm256_set1_epi8(f.a)),
          b(_mm256_set1_epi8(f.b)),
          c(_mm256_set1_epi8(f.c)) {}
    [[gnu::target("avx2")]] Mask mask(const char* p) const {
      const __m256i x = _mm256_cmpeq_epi8(load(p), a);
      const __m256i y = _mm256_cmpeq_epi8(load(p + bytes.second), b);
      const __m256i z = _mm256_cmpeq_epi8(load(p + bytes.last), c);
      return static_cast<Mask>(_mm256_movemask_epi8(
          _mm256_and_si256(_mm256_and_si256(x, y), z)));
    }
  };
  [[gnu::target("avx2")]] static Mask refine(const char* p,
                                              const char* needle, Mask mask) {
    __m256i same = _mm256_set1_epi8(-1);
    for (size_t i = 2; i < 8; ++i) {
      same = _mm256_and_si256(
          same, _mm256_cmpeq_epi8(load(p + i), _mm256_set1_epi8(needle[i])));
    }
    return mask & static_cast<Mask>(_mm256_movemask_epi8(same));
  }
  static size_t commonPrefix(const char* a, const char* b, size_t n,
                             size_t room) {
    return commonPrefixVectors<Avx2>(a, b, n, room);
  }
};

bool hasAvx2() {
  static const bool has =
      (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
  return has;
}
#endif

// The positions, in order, where the filter passes, a window of them at a
// time.
template <typename V>
class Windows {
 public:
  static constexpr size_t kWidth = V::kWidth;

  Windows(const FilterBytes& bytes, const char* haystack, size_t end)
      : filter_(bytes), haystack_(haystack), end_(end) {}

  // The first window from `from` on with a candidate in it; 0 if none is
  // left.
  Mask find(size_t from) {
    // Two windows a step, which halves the loop's own work where most
    // windows hold no candidate.
    for (; from + 2 * kWidth <= end_; from += 2 * kWidth) {
      if (from + kPrefetch < end_)
        __builtin_prefetch(haystack_ + from + filter_.bytes.last + kPrefetch);
      const Mask first = filter_.mask(haystack_ + from);
      const Mask second = filter_.mask(haystack_ + from + kWidth);
      if ((first | second) != 0) {
        base_ = first != 0 ? from : from + kWidth;
        return first != 0 ? first : second;
      }
    }
    for (; from + kWidth <= end_; from += kWidth) {
      // The stream furthest ahead, which the others follow.
      if (from + kPrefetch < end_)
        __builtin_prefetch(haystack_ + from + filter_.bytes.last + kPrefetch);
      const Mask mask = filter_.mask(haystack_ + from);
      if (mask != 0) {
        base_ = from;
        return mask;
      }
    }
    if (from >= end_) {
      base_ = end_;
      return 0;
    }
    // Fewer positions are left than a window holds: a last window ending at
    // end, overlapping positions already passed, or one at a time.
    if (end_ >= kWidth) {
      base_ = end_ - kWidth;
      return filter_.mask(haystack_ + base_) & (~Mask{0} << (from - base_));
    }
    base_ = from;
    Mask mask = 0;
    for (size_t i = from; i < end_; ++i)
      mask |= passes(filter_.bytes, haystack_ + i) ? Mask{1} << (i - from) : 0;
    return mask;
  }
  size_t base() const { return base_; }
  // Where the next window starts; end after the last one.
  size_t next() const { return base_ + kWidth < end_ ? base_ + kWidth : end_; }

 private:
  typename V::Filter filter_;
  const char* haystack_;
  size_t end_;  // positions an occurrence can start at: [0, end)
  size_t base_ = 0;
};

// How many of the needle's next n bytes the text at `text` matches, where
// the text runs on for room bytes and the needle is padded: a needle shorter
// than a vector is compared in one load.
template <typename V>
size_t matchLength(const char* text, const char* padded, size_t n,
                   size_t room) {
  if constexpr (V::kWidth > 1) {
    if (n < V::kWidth && room >= V::kWidth) {
      const Mask differ = ~V::same(text, padded);
      return std::min<size_t>(static_cast<size_t>(std::countr_zero(differ)),
                              n);
    }
  }
  return V::commonPrefix(text, padded, n, room);
}

// After a mismatch, a border this short is compared again rather than
// remembered: the compare from the next candidate covers it in one load,
// and the filter may skip that candidate altogether.
constexpr size_t kShortBorder = 16;

// After a mismatch this early, the search goes on from the next candidate
// rather than from the border, comparing again at most this many bytes a
// position.
constexpr size_t kShortMatch = 16;

// Finds the occurrences one after another, each from the end of the last,
// into found[0, most); returns how many.
template <typename V>
size_t search(const Searcher& searcher, const char* haystack, size_t size,
              size_t* found, size_t most) {
  const char* needle = searcher.needle.data();
  const char* padded = searcher.padded.data();
  const size_t m = searcher.needle.size();
  const size_t* failure = searcher.failure.data();
  const size_t end = size - m + 1;
  Windows<V> windows(FilterBytes{searcher.filterOffset, m - 1, needle[0],
                                 needle[searcher.filterOffset], needle[m - 1]},
                     haystack, end);
  size_t count = 0;
  Mask mask = windows.find(0);
  if (mask == 0)
    return count;
  if (m == 2 || (m == 3 && searcher.filterOffset == 1)) {
    // A needle of two or three bytes may be all the filter looks at: each
    // candidate is an occurrence.
    for (;;) {
      const size_t s = windows.base() + static_cast<size_t>(std::countr_zero(mask));
      found[count++] = s;
      if (count == most || s + m >= end)
        return count;
      mask &= s + m < windows.next() ? ~Mask{0} << (s + m - windows.base()) : 0;
      if (mask == 0 &&
          (mask = windows.find(std::max(s + m, windows.next()))) == 0)
        return count;
    }
  }
  // The needle's first sixteen bytes, or all of it if shorter, as two words
  // that may overlap: they rule out most candidates.
  const bool words = m >= 8;
  const size_t second = m >= 16 ? 8 : m - 8;
  uint64_t head[2] = {0, 0};
  if (words) {
    std::memcpy(&head[0], needle, 8);
    std::memcpy(&head[1], needle + second, 8);
  }
  // Whether the candidates left in the window get only their first sixteen
  // bytes compared, which keeps dense candidates cheap: the next one does
  // not wait on the compare at this one, and the processor works on several
  // at once. The first of a window crowded with them gets the full look,
  // which moves past the whole run of them where the text keeps the period
  // of the part that matched.
  bool quick = false;
  // A window with more than a few candidates has them checked on six more
  // bytes at once, which spares a guess at how many are left for each of
  // them that the processor would get wrong on random text.
  const bool refines = words && end >= V::kWidth;
  const auto arrive = [&](Mask fresh) {
    if (refines && std::popcount(fresh) > 2)
      fresh = V::refine(haystack + windows.base(), needle, fresh);
    mask = fresh;
    quick = words && std::popcount(mask) <= static_cast<int>(V::kWidth / 4);
  };
  arrive(mask);
  // haystack[s, s + k) is known to equal needle[0, k), and no occurrence
  // starts before s.
  size_t s = windows.base();
  size_t k = 0;
  for (;;) {
    if (k == 0) {
      // On to the next candidate at or after s.
      if (s < windows.next()) {
        mask &= ~Mask{0} << (s - windows.base());
      } else {
        const Mask fresh = windows.find(s);
        if (fresh == 0)
          return count;
        arrive(fresh);
      }
      for (;;) {
        if (!quick && mask != 0)
          break;
        for (; mask != 0; mask &= mask - 1) {
          const char* p = haystack + windows.base() +
                          static_cast<size_t>(std::countr_zero(mask));
          uint64_t word[2];
          std::memcpy(&word[0], p, 8);
          std::memcpy(&word[1], p + second, 8);
          if (((word[0] ^ head[0]) | (word[1] ^ head[1])) == 0)
            break;
        }
        if (mask != 0)
          break;
        const Mask fresh = windows.find(windows.next());
        if (fresh == 0)
          return count;
        arrive(fresh);
      }
      s = windows.base() + static_cast<size_t>(std::countr_zero(mask));
      quick = words;
    }
    // The filter has seen the first byte match, so j > 0.
    const size_t j = k + matchLength<V>(haystack + s + k, padded + k, m - k,
                                        size - s - k);
    if (j == m) {
      // The next occurrence starts at the end of this one, or later, where
      // nothing of the needle is matched yet.
      found[count++] = s;
      s += m;
      k = 0;
      if (count == most || s >= end)
        return count;
      continue;
    }
    // haystack[s + j] differs from needle[j]; needle[0, j) has period q.
    const size_t border = failure[j - 1];
    const size_t q = j - border;
    if (haystack[s + j] == haystack[s + j - q]) {
      // The text keeps the period past the mismatch, so needle[j] breaks it:
      // an occurrence at t > s would need haystack[t + j] to break it too.
      // Find where the text's run of period q ends.
      const size_t from = s + j + 1;
      const size_t run =
          1 + V::commonPrefix(haystack + from, haystack + from - q,
                              size - from, size - from);
      // A short run is left to the border, which moves past it as cheaply.
      if (run >= q) {
        const size_t runEnd = s + j + run;
        // Within the run an occurrence can only start at runEnd - j, where
        // the j bytes before runEnd match when they are in phase with s, or
        // in the last q - 1 bytes, where less than a period of it matches.
        if (run % q == 0) {
          s = runEnd - j;
          k = j;
        } else {
          s = runEnd - q + 1;
          k = 0;
        }
        if (s >= end)
          return count;
        continue;
      }
    }
    if (j <= kShortMatch) {
      s += 1;
      k = 0;
    } else {
      s += q;
      k = border > kShortBorder ? border : 0;
    }
    if (s >= end)
      return count;
  }
}

#if defined(__SSE2__)
// Flattened: the vector helpers are compiled for AVX2 only once inlined
// into a function that is, and the search's steps are all inlined.
[[gnu::target("avx2"), gnu::flatten]] size_t searchAvx2(
    const Searcher& searcher, const char* haystack, size_t size,
    size_t* found, size_t most) {
  return search<Avx2>(searcher, haystack, size, found, most);
}

[[gnu::flatten]] size_t searchSse2(const Searcher& searcher,
                                   const char* haystack, size_t size,
                                   size_t* found, size_t most) {
  return search<Sse2>(searcher, haystack, size, found, most);
}
#endif

}  // namespace

size_t findEachAtWidth(const Searcher& searcher, const char* haystack,
                       size_t size, size_t* found, size_t most,
                       [[maybe_unused]] size_t width) {
  const size_t m = searcher.needle.size();
  if (m > size || most == 0)
    return 0;
  if (m == 1) {
    size_t count = 0;
    for (const char* p = haystack; count < most;) {
      p = static_cast<const char*>(
          std::memchr(p, searcher.needle[0],
                      static_cast<size_t>(haystack + size - p)));
      if (p == nullptr)
        break;
      found[count++] = static_cast<size_t>(p++ - haystack);
    }
    return count;
  }
#if defined(__SSE2__)
  if (width >= Avx2::kWidth && hasAvx2())
    return searchAvx2(searcher, haystack, size, found, most);
  if (width >= Sse2::kWidth)
    return searchSse2(searcher, haystack, size, found, most);
#endif
  return search<Bytes>(searcher, haystack, size, found, most);
}

size_t findEach(const Searcher& searcher, const char* haystack, size_t size,
                size_t* found, size_t most) {
  return findEachAtWidth(searcher, haystack, size, found, most, 32);
}

size_t findFirstAtWidth(const Searcher& searcher, const char* haystack,
                        size_t size, size_t width) {
  size_t at;
  return findEachAtWidth(searcher, haystack, size, &at, 1, width) == 1
             ? at
             : kNotFound;
}

size_t findFirst(const Searcher& searcher, const char* haystack, size_t size) {
  return findFirstAtWidth(searcher, haystack, size, 32);
}

namespace {

#if defined(__SSE2__)
// Whether the 64 bytes at q all equal the byte that fills pattern.
bool allOf64(const char* q, __m128i pattern) {
  const auto same = [&](size_t at) {
    return _mm_cmpeq_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + at)), pattern);
  };
  return _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(same(0), same(16)),
                                         _mm_and_si128(same(32), same(48)))) ==
         0xffff;
}
#endif

}  // namespace

// Runs of one byte are what cascading deletions, collapsed runs and
// translations spend their time on: sixty-four bytes a step where there are
// vectors, eight otherwise.
size_t runLength(const char* p, size_t n, char c) {
  size_t i = 0;
#if defined(__SSE2__)
  for (const __m128i pattern = _mm_set1_epi8(c); i + 64 <= n; i += 64) {
    __builtin_prefetch(p + i + kPrefetch);
    if (!allOf64(p + i, pattern))
      break;
  }
#endif
  uint64_t pattern;
  std::memset(&pattern, c, sizeof pattern);
  for (uint64_t word; i + 8 <= n; i += 8) {
    std::memcpy(&word, p + i, 8);
    if (word != pattern)
      break;
  }
  while (i < n && p[i] == c)
    ++i;
  return i;
}

size_t runLengthBack(const char* p, size_t n, char c) {
  size_t i = 0;
#if defined(__SSE2__)
  for (const __m128i pattern = _mm_set1_epi8(c); i + 64 <= n; i += 64) {
    if (!allOf64(p - i - 64, pattern))
      break;
  }
#endif
  uint64_t pattern;
  std::memset(&pattern, c, sizeof pattern);
  for (uint64_t word; i + 8 <= n; i += 8) {
    std::memcpy(&word, p - i - 8, 8);
    if (word != pattern)
      break;
  }
  while (i < n && p[-1 - static_cast<std::ptrdiff_t>(i)] == c)
    ++i;
  return i;
}
