// Finding the first occurrence of a byte string, at memory speed on ordinary
// data and in time linear in the haystack whatever the data.
#ifndef TEXTMORPH_SEARCH_H_
#define TEXTMORPH_SEARCH_H_

#include <cstddef>
#include <string>
#include <vector>

// A needle prepared once and searched for many times.
struct Searcher {
  std::string needle;
  // The needle and a vector's width of zeros after it, so that a short one
  // is compared with the text in one load.
  std::string padded;
  // failure[j]: length of the longest proper border of needle[0..j].
  std::vector<size_t> failure;
  // Where the vector filter looks besides the first and last bytes: at the
  // byte between them that is rarest in text and unlike the first.
  size_t filterOffset = 0;
};

constexpr size_t kNotFound = static_cast<size_t>(-1);

// needle must not be empty.
Searcher makeSearcher(const std::string& needle);

// Offset of the first occurrence of the needle in haystack[0..size), or
// kNotFound.
size_t findFirst(const Searcher& searcher, const char* haystack, size_t size);

// The occurrences the loop would replace one after another where no
// replacement forms a new one: the first, then the first from the end of it
// on, and so on, at most `most` of them, put in found. Returns how many;
// fewer than most when there are no more. Where occurrences are close
// together, one call for many costs much less than a call for each.
size_t findEach(const Searcher& searcher, const char* haystack, size_t size,
                size_t* found, size_t most);

// findEach with the vectors no wider than `width` bytes.
size_t findEachAtWidth(const Searcher& searcher, const char* haystack,
                       size_t size, size_t* found, size_t most, size_t width);

// findFirst with the vectors no wider than `width` bytes: 32, 16, or 1 for
// none, whatever the processor would allow. For the tests, which check each.
size_t findFirstAtWidth(const Searcher& searcher, const char* haystack,
                        size_t size, size_t width);

// The same with a plain automaton scan, a byte at a time: the reference for
// the tests of findFirst.
size_t findFirstLinear(const Searcher& searcher, const char* haystack,
                       size_t size);

// How many bytes a and b have in common at their start, up to n, compared a
// word at a time.
size_t commonPrefixWords(const char* a, const char* b, size_t n);

// How many bytes from p on, up to n, equal c; and how many before p, back to
// at most n, do.
size_t runLength(const char* p, size_t n, char c);
size_t runLengthBack(const char* p, size_t n, char c);

#endif  // TEXTMORPH_SEARCH_H_
