#include "search.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

size_t find(const std::string& haystack, const std::string& needle) {
  return findFirst(makeSearcher(needle), haystack.data(), haystack.size());
}

TEST(FindFirst, AgreesWithStdFindOnRandomText) {
  std::mt19937 random(3);
  for (int round = 0; round < 20000; ++round) {
    const char* alphabet = round % 2 ? "ab" : "abcd\0";
    const size_t letters = round % 2 ? 2 : 5;
    std::string needle(1 + random() % 6, ' '), haystack(random() % 100, ' ');
    for (char& c : needle)
      c = alphabet[random() % letters];
    for (char& c : haystack)
      c = alphabet[random() % letters];
    const size_t expected = haystack.find(needle);
    const size_t want = expected == std::string::npos ? kNotFound : expected;
    const Searcher searcher = makeSearcher(needle);
    ASSERT_EQ(findFirst(searcher, haystack.data(), haystack.size()), want)
        << needle << " in " << haystack;
    ASSERT_EQ(findFirstLinear(searcher, haystack.data(), haystack.size()), want)
        << needle << " in " << haystack;
  }
}

// Text that passes the first-and-last byte filter at every position, where
// the search moves past whole runs of the text at a time; the answer must
// not change.
TEST(FindFirst, HostileTextKeepsTheAnswer) {
  const std::string needle = std::string(50, 'a') + "b" + std::string(49, 'a');
  for (size_t at : {size_t{0}, size_t{17}, size_t{5000}, size_t{99999}}) {
    std::string haystack(200000, 'a');
    haystack.replace(at, needle.size(), needle);
    EXPECT_EQ(find(haystack, needle), at);
  }
  EXPECT_EQ(find(std::string(200000, 'a'), needle), kNotFound);
}

TEST(FindFirst, EdgesOfTheHaystack) {
  EXPECT_EQ(find("", "a"), kNotFound);
  EXPECT_EQ(find("ab", "abc"), kNotFound);
  EXPECT_EQ(find("abc", "abc"), 0u);
  EXPECT_EQ(find(std::string(40, 'x') + "ab", "ab"), 40u);  // past the last vector
  EXPECT_EQ(find(std::string(31, 'x') + "yz", "yz"), 31u);
  EXPECT_EQ(find(std::string("x\0y", 3), std::string("\0y", 2)), 1u);
  EXPECT_EQ(find("\xff\x80", "\x80"), 1u);
}

}  // namespace

namespace {

constexpr size_t kWidths[] = {32, 16, 1};

// The occurrences, left to right and not overlapping, that the engine finds
// with `find`: over chunks of the text, each searched with the m - 1 bytes
// before it in front, and again from the end of each occurrence. The text
// lives in an allocation of exactly its size, so that a read past the end
// of a haystack that ends the text is caught under the sanitizers.
template <typename Find>
std::vector<size_t> occurrences(const std::string& text,
                                const std::string& needle, size_t chunk,
                                Find find) {
  const std::unique_ptr<char[]> data(new char[text.size()]);
  text.copy(data.get(), text.size());
  const Searcher searcher = makeSearcher(needle);
  const size_t m = needle.size();
  std::vector<size_t> found;
  size_t settled = 0;  // no occurrence starts before this
  for (size_t start = 0; start < text.size(); start += chunk) {
    const size_t end = std::min(start + chunk, text.size());
    size_t from = std::max(settled, start >= m - 1 ? start - (m - 1) : 0);
    for (;;) {
      const size_t at = find(searcher, data.get() + from, end - from);
      if (at == kNotFound)
        break;
      found.push_back(from + at);
      from += at + m;
      settled = from;
    }
  }
  return found;
}

// From memmem, which shares nothing with the search: a wrong border table
// would otherwise be wrong on both sides. The automaton must agree.
std::vector<size_t> expected(const std::string& text,
                             const std::string& needle) {
  std::vector<size_t> found;
  for (size_t from = 0; from + needle.size() <= text.size();) {
    const void* at = memmem(text.data() + from, text.size() - from,
                            needle.data(), needle.size());
    if (!at)
      break;
    found.push_back(static_cast<size_t>(static_cast<const char*>(at) -
                                        text.data()));
    from = found.back() + needle.size();
  }
  EXPECT_EQ(occurrences(text, needle, text.size() + 1, findFirstLinear), found)
      << "the automaton, " << needle.size() << "-byte needle";
  return found;
}

// The same found `most` at a time with findEach, over the same chunks: a
// full batch is followed by another from the end of its last occurrence.
std::vector<size_t> inBatches(const std::string& text,
                              const std::string& needle, size_t chunk,
                              size_t most, size_t width) {
  const std::unique_ptr<char[]> data(new char[text.size()]);
  text.copy(data.get(), text.size());
  const Searcher searcher = makeSearcher(needle);
  const size_t m = needle.size();
  std::vector<size_t> found;
  std::vector<size_t> batch(most);
  size_t settled = 0;
  for (size_t start = 0; start < text.size(); start += chunk) {
    const size_t end = std::min(start + chunk, text.size());
    size_t from = std::max(settled, start >= m - 1 ? start - (m - 1) : 0);
    for (;;) {
      const size_t n = findEachAtWidth(searcher, data.get() + from,
                                       end - from, batch.data(), most, width);
      for (size_t i = 0; i < n; ++i)
        found.push_back(from + batch[i]);
      if (n > 0)
        settled = from + batch[n - 1] + m;
      if (n < most)
        break;
      from = settled;
    }
  }
  return found;
}

// findFirst at every vector width, over the whole text and over chunks,
// against the automaton.
void expectSameOccurrences(const std::string& text, const std::string& needle,
                           const std::string& what) {
  const std::vector<size_t> want = expected(text, needle);
  for (const size_t width : kWidths) {
    const auto find = [width](const Searcher& s, const char* p, size_t n) {
      return findFirstAtWidth(s, p, n, width);
    };
    // Each call carries m - 1 bytes in front: chunks short beside that
    // would only take long.
    for (const size_t chunk :
         {text.size() + 1, 61 + needle.size() / 4, size_t{4096}}) {
      ASSERT_EQ(occurrences(text, needle, chunk, find), want)
          << what << ", width " << width << ", chunk " << chunk;
      for (const size_t most : {1, 3, 64}) {
        ASSERT_EQ(inBatches(text, needle, chunk, most, width), want)
            << what << ", width " << width << ", chunk " << chunk
            << ", batches of " << most;
      }
    }
  }
}

// u repeated to n bytes.
std::string periodic(const std::string& u, size_t n) {
  std::string s;
  while (s.size() < n)
    s += u;
  s.resize(n);
  return s;
}

std::string fibonacci(size_t n) {
  std::string x = "a";
  std::string y = "ab";
  while (y.size() < n) {
    std::string z = y + x;
    x = std::move(y);
    y = std::move(z);
  }
  return y.substr(0, n);
}

std::string letters(size_t n, std::mt19937* random) {
  std::string s(n, ' ');
  for (char& c : s)
    c = static_cast<char>('a' + (*random)() % 20);
  return s;
}

struct Hostile {
  std::string name;
  std::string needle;
  std::string text;  // holds no occurrence of the needle
};

// Search texts that pass the vector filter at many places of their text, or
// at every one, and then differ further in.
std::vector<Hostile> hostileCases(size_t m, std::mt19937* random) {
  const size_t h = m / 2;
  const size_t n = 3 * m + 200;
  std::vector<Hostile> cases;
  const auto add = [&](const std::string& name, std::string needle,
                       std::string text) {
    cases.push_back({name + " m=" + std::to_string(m), std::move(needle),
                     std::move(text)});
  };
  // The periodic text with the needle one byte off it, at its start, middle
  // or end: the mismatch after a long periodic match, and the jump to the
  // end of the run of the text. The byte off is a space, which the filter
  // looks at no sooner than at a letter, so that it passes in the text.
  for (const std::string unit : {"a", "ab", "abc", "aab", "abaab"}) {
    for (const size_t at : {h, m - 1, size_t{1}}) {
      std::string needle = periodic(unit, m);
      needle[at] = ' ';
      add("(" + unit + ")^n off at " + std::to_string(at), needle,
          periodic(unit, n));
    }
  }
  // A long prefix, with no border or with one of m/8 bytes, matches every
  // m/2 + 1 bytes and then fails. Its second byte is the rarest, where the
  // filter looks.
  for (const bool bordered : {false, true}) {
    std::string p = letters(h, random);
    if (h >= 3)
      p[1] = 'z';
    if (bordered && m >= 16)
      p.replace(h - m / 8, m / 8, p.substr(0, m / 8));
    std::string needle = p + "y" + letters(m - h - 1, random);
    add(bordered ? "bordered prefix" : "prefix", needle,
        periodic(p + "z", n));
  }
  // Borders nested many deep.
  {
    std::string needle = fibonacci(m);
    needle[h] = 'c';
    add("Fibonacci", needle, fibonacci(n));
  }
  // The filter passes every four bytes, and the third byte fails. The
  // second byte is the rarest, where the filter looks.
  if (m >= 4) {
    std::string needle = letters(m, random);
    needle[1] = 'z';
    const size_t r = (m - 1) % 4;  // where the last byte falls in the piece
    if (r < 2)
      needle[m - 1] = needle[r];
    if (r == 2)
      needle[2] = needle[m - 1] == 'a' ? 'b' : 'a';
    std::string text;
    while (text.size() < n) {
      char third = static_cast<char>('a' + (*random)() % 20);
      if (third == needle[2])
        third = 'u';
      text += {needle[0], needle[1], r == 2 ? needle[m - 1] : third,
               r == 3 ? needle[m - 1] : 'u'};
    }
    add("dense", needle, text);
  }
  return cases;
}

// The hostile texts, with the needle put in at the start, at the end, in the
// middle at each phase of the text's period, where it meets the text's run
// partly, twice in a row, and nowhere.
TEST(FindFirst, HostileTextsAgreeWithTheAutomaton) {
  std::mt19937 random(5);
  for (const size_t m : {2, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65,
                         100, 1000, 4099}) {
    for (const Hostile& c : hostileCases(m, &random)) {
      const size_t n = c.text.size();
      ASSERT_TRUE(expected(c.text, c.needle).empty()) << c.name;
      expectSameOccurrences(c.text, c.needle, c.name + ", none");
      for (const size_t at : {size_t{0}, size_t{1}, n / 2, n / 2 + 1,
                              n / 2 + 2, n / 2 + 3, n - m, n - m - 1}) {
        std::string text = c.text;
        text.replace(at, m, c.needle);
        ASSERT_FALSE(expected(text, c.needle).empty()) << c.name;
        expectSameOccurrences(text, c.needle,
                              c.name + ", at " + std::to_string(at));
      }
      std::string twice = c.text;
      twice.replace(m / 3, m, c.needle);
      twice.replace(m / 3 + m, m, c.needle);
      expectSameOccurrences(twice, c.needle, c.name + ", twice");
    }
  }
}

// Past 64 KiB, as one long run of one byte and in period two, with the
// occurrence where the text's run ends.
TEST(FindFirst, LongHostileTextsAgreeWithTheAutomaton) {
  const size_t m = 70001;
  std::string run = std::string(m / 2, 'a') + "b" + std::string(m / 2, 'a');
  std::string twos = periodic("ab", m);
  twos[m / 2 + 1] = 'c';
  for (const auto& [needle, text] :
       {std::pair{run, std::string(4 * m, 'a')},
        std::pair{twos, periodic("ab", 4 * m)}}) {
    for (const size_t at : {size_t{0}, m + 1, 2 * m + 2, 3 * m - 1}) {
      std::string planted = text;
      planted.replace(at, m, needle);
      ASSERT_EQ(expected(planted, needle), std::vector<size_t>{at});
      expectSameOccurrences(planted, needle, "at " + std::to_string(at));
    }
    expectSameOccurrences(text, needle, "none");
  }
}

// Needles of a short period, a byte or two off it, among pieces of
// themselves and of their period: every path of the search, at every width
// and haystack size.
TEST(FindFirst, AgreesWithTheAutomatonOnRandomPeriodicText) {
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    const size_t letters = 1 + random() % 3;
    const auto letter = [&] { return static_cast<char>('a' + random() % letters); };
    std::string unit(1 + random() % 7, ' ');
    for (char& c : unit)
      c = letter();
    const size_t m = 2 + random() % (round % 20 == 0 ? 3000 : 60);
    std::string needle = periodic(unit, m);
    for (int change = static_cast<int>(random() % 3); change > 0; --change)
      needle[random() % m] = random() % 2 ? letter() : 'd';
    std::string text;
    const size_t n = random() % (4 * m + 300);
    while (text.size() < n) {
      switch (random() % 4) {
        case 0:
          text += periodic(unit, random() % (3 * m));
          break;
        case 1:
          text += needle.substr(0, random() % (m + 1));
          break;
        case 2:
          text += needle.substr(random() % m);
          break;
        default:
          text += letter();
      }
    }
    expectSameOccurrences(text, needle, "round " + std::to_string(round));
  }
}

// The filter looks at the byte between the first and the last that is
// rarest in text and unlike the first, which a run of the first byte
// fails; where there is none, at the first byte unlike the first.
TEST(MakeSearcher, FiltersOnTheRarestByte) {
  const struct {
    const char* needle;
    size_t offset;
  } cases[] = {
      {"mobile", 2},  // "b", not "o", "i" or "l"
      {"mobile phone a", 2},
      {" the", 2},    // "h"
      {"hometown", 6},
      {"aaab", 3},    // the last: every other byte is the first
      {"abab", 1},
      {"ab", 1},
      {"aXbc", 1},    // a capital is rarer than a small letter
      {"a\xd0\xbf" "b", 2},  // of a letter of another script, the byte
                              // that goes on with it
  };
  for (const auto& c : cases)
    EXPECT_EQ(makeSearcher(c.needle).filterOffset, c.offset) << c.needle;
}

// Every haystack size from the needle's up past two vectors, with the
// needle at its end, one byte short of it, and nowhere.
TEST(FindFirst, EveryHaystackSizeAroundTheVectorWidths) {
  for (const size_t m : {2, 3, 8, 15, 16, 17, 32, 33}) {
    const std::string needle = periodic("ab", m - 1) + "c";
    for (size_t n = m; n < m + 70; ++n) {
      const std::string filler = periodic("ab", n);
      for (const size_t cut : {size_t{0}, size_t{1}}) {
        std::string text = filler.substr(0, n - m + cut) + needle;
        text.resize(n);
        expectSameOccurrences(text, needle, "size " + std::to_string(n));
      }
      expectSameOccurrences(filler, needle, "size " + std::to_string(n));
    }
  }
}

// Short needles, one byte long too, on text of few letters where they are
// dense and overlap: found in batches of every size, as one at a time.
TEST(FindEach, AgreesWithTheAutomatonOnDenseText) {
  std::mt19937 random(23);
  for (int round = 0; round < 3000; ++round) {
    const char* alphabet = round % 2 ? "ab" : "abc\0";
    const size_t letters = round % 2 ? 2 : 4;
    std::string needle(1 + random() % 5, ' ');
    std::string text(random() % 200, ' ');
    for (char& c : needle)
      c = alphabet[random() % letters];
    for (char& c : text)
      c = alphabet[random() % letters];
    std::string what = needle;
    what += " in ";
    what += text;
    expectSameOccurrences(text, needle, what);
  }
}

// Runs of one byte, measured forward and back, whatever their length and
// where the first other byte stands, against counting a byte at a time.
TEST(RunLength, CountsUpToTheFirstOtherByte) {
  for (size_t n = 0; n < 200; ++n) {
    for (size_t other = 0; other <= n; ++other) {
      std::string text(n, 'z');
      if (other < n)
        text[other] = 'y';
      size_t forward = 0;
      while (forward < n && text[forward] == 'z')
        ++forward;
      ASSERT_EQ(runLength(text.data(), n, 'z'), forward) << n << " " << other;
      size_t back = 0;
      while (back < n && text[n - 1 - back] == 'z')
        ++back;
      ASSERT_EQ(runLengthBack(text.data() + n, n, 'z'), back)
          << n << " " << other;
      // The limit is never passed, though the run goes on.
      ASSERT_EQ(runLength(text.data(), n / 2, 'z'), std::min(forward, n / 2));
    }
  }
}

}  // namespace
