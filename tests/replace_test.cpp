#include "replace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "budget.h"
#include "memory_io.h"
#include "overlap.h"
#include "writer.h"

namespace {

// The replacement loop in its plainest form: find the first occurrence from
// the start, replace it, search again from the start. Returns false when the
// text would pass the ceiling, or more than ceiling replacements are made.
bool referenceReplace(std::string& text, const std::string& search,
                      const std::string& replacement, uint64_t ceiling,
                      ReplaceStatus* limit) {
  uint64_t replacements = 0;
  for (size_t at; (at = text.find(search)) != std::string::npos;) {
    if (++replacements > ceiling) {
      *limit = ReplaceStatus::Endless;
      return false;
    }
    text.replace(at, search.size(), replacement);
    if (text.size() > ceiling) {
      *limit = ReplaceStatus::TooLarge;
      return false;
    }
  }
  return true;
}

ReplaceSettings settingsOf(const std::string& search,
                           const std::string& replacement) {
  ReplaceSettings settings;
  settings.searchText = search;
  settings.replacementText = replacement;
  return settings;
}

struct Case {
  const char* name;
  std::string input, search, replacement, expected;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ReplaceExamples : public testing::TestWithParam<Case> {};

TEST_P(ReplaceExamples, GivesTheLoopsResult) {
  const Case& c = GetParam();
  std::string buffer = c.input;
  ASSERT_EQ(replaceEvery(buffer, settingsOf(c.search, c.replacement)),
            ReplaceStatus::Done);
  EXPECT_EQ(buffer, c.expected);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceExamples,
    testing::Values(
        Case{"DeletionsBringOccurrencesTogether", "xaabb", "ab", "", "x"},
        Case{"LowestOffsetWinsAmongOverlaps", "xaaa", "aa", "b", "xba"},
        Case{"DefaultSettings", "my mobile, your mobile\r\n", "mobile",
             "hometown", "my hometown, your hometown\r\n"},
        Case{"NoOccurrenceLeavesBytes", "a\0b\r\x1a\r\n"s, "mobile",
             "hometown", "a\0b\r\x1a\r\n"s},
        Case{"StartsWithSearch", "abcab", "ab", "Z", "ZcZ"},
        Case{"ExactlySearch", "mobile", "mobile", "hometown", "hometown"},
        Case{"SearchLongerThanBuffer", "mob", "mobile", "x", "mob"},
        Case{"EmptyBuffer", "", "a", "b", ""},
        Case{"ShorterReplacementShiftsRest", "1abc2abc3", "abc", "-",
             "1-2-3"},
        Case{"LongerReplacementShiftsRest", "1a2", "a", "<<>>", "1<<>>2"},
        Case{"NulBytesMatch", "x\0\0y"s, "\0y"s, "\0"s, "x\0\0"s},
        Case{"ReplacementJoinsFollowingBytes", "abb", "ab", "a", "a"},
        Case{"ReplacementJoinsPrecedingBytes", "aab", "ab", "b", "b"},
        Case{"ReplacementInsideLongerOccurrence", "xayb", "ayb", "y",
             "xy"},
        Case{"NestedCascade", "aaabbbc", "ab", "", "c"},
        Case{"CrossesLineEnds", "mob\r\nile", "\r\n", "", "mobile"}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(ReplaceRefuses, EmptySearchText) {
  std::string buffer = "abc";
  EXPECT_EQ(replaceEvery(buffer, settingsOf("", "x")),
            ReplaceStatus::EmptySearch);
  EXPECT_EQ(buffer, "abc");
}

TEST(ReplaceRefuses, ReplacementHoldingTheSearchText) {
  std::string buffer = "abc";
  EXPECT_EQ(replaceEvery(buffer, settingsOf("b", "abc")),
            ReplaceStatus::ReplacementHoldsSearch);
  EXPECT_EQ(replaceEvery(buffer, settingsOf("b", "b")),
            ReplaceStatus::ReplacementHoldsSearch);
  EXPECT_EQ(buffer, "abc");
}

// Replacements made many at a time meet the limits where the loop, making
// them one by one, would.
TEST(ReplaceRefuses, LimitsAreMetWhereTheLoopMeetsThem) {
  const struct {
    std::string text, search, replacement;
    uint64_t ceiling;
    ReplaceStatus expected;
    std::string result = "";  // for Done
  } cases[] = {
      {"aaaa", "x", "y", 3, ReplaceStatus::Done, "aaaa"},  // nothing replaced
      {"aaaa", "a", "b", 3, ReplaceStatus::TooLarge},   // too large at once
      {"aabb", "a", "", 2, ReplaceStatus::TooLarge},    // largest at the first
      {"aaaa", "a", "bc", 7, ReplaceStatus::TooLarge},  // passed at the last
      {"aaaa", "a", "bc", 8, ReplaceStatus::Done, "bcbcbcbc"},
      {"xaaaabbbby", "ab", "", 3, ReplaceStatus::TooLarge},
      // Growth without end.
      {"aab", "ab", "bbaa", 10000, ReplaceStatus::TooLarge},
      {std::string(40, 'a') + "b", "ab", "bba", 10000,
       ReplaceStatus::TooLarge},
      // One pass that grows past the ceiling.
      {std::string(500, 'a'), "a", "xyz", 1000, ReplaceStatus::TooLarge},
      // "ab" -> "ba" sorts the text: n * n / 4 replacements for n / 2 of
      // each, within the ceiling or not.
      {std::string(100, 'a') + std::string(100, 'b'), "ab", "ba", 1000,
       ReplaceStatus::Endless},
      {std::string(20, 'a') + std::string(20, 'b'), "ab", "ba", 1000,
       ReplaceStatus::Done, std::string(20, 'b') + std::string(20, 'a')},
  };
  for (const auto& c : cases) {
    std::string buffer = c.text;
    ReplaceOptions options;
    options.ceiling = c.ceiling;
    EXPECT_EQ(replaceEvery(buffer, settingsOf(c.search, c.replacement), options),
              c.expected)
        << c.search << " -> " << c.replacement << " on " << c.text;
    if (c.expected == ReplaceStatus::Done) {
      EXPECT_EQ(buffer, c.result) << c.search << " -> " << c.replacement;
    }
  }
}

TEST(ReplaceCeiling, IsTheLargerOfOneGibAndEightTimesTheInput) {
  EXPECT_EQ(resultCeiling(0), uint64_t{1} << 30);
  EXPECT_EQ(resultCeiling(100u << 20), uint64_t{1} << 30);
  EXPECT_EQ(resultCeiling(uint64_t{1} << 30), uint64_t{8} << 30);
  EXPECT_EQ(resultCeiling(uint64_t{5} << 30), uint64_t{40} << 30);
}

// Hands out a text in small, uneven pieces, as a pipe or a slow disk might,
// each in a buffer that is scribbled over on the next call: the engine must
// not look at a piece, nor leave the sink pointing at it, once it has asked
// for the next.
struct PieceSource : ByteSource {
  std::string text;
  size_t at = 0;
  size_t most = size_t{1} << 16;  // bytes in a piece
  std::mt19937* random;
  std::string piece;
  int64_t next(const char** data) override {
    std::fill(piece.begin(), piece.end(), '#');
    size_t n = std::min<size_t>(most, text.size() - at);
    if (n > 1)
      n = 1 + (*random)() % n;
    piece.assign(text, at, n);
    at += n;
    *data = piece.data();
    return static_cast<int64_t>(n);
  }
};

std::string randomText(std::mt19937& random, size_t maxLength,
                       const char* alphabet) {
  const size_t letters = std::strlen(alphabet);
  std::string text(random() % (maxLength + 1), ' ');
  for (char& c : text)
    c = alphabet[random() % letters];
  return text;
}

// Random texts and settings over small alphabets, where overlaps and
// cascades are common, through many chunk sizes and windows so small that
// the text's end goes out to the sink and comes back all the time.
TEST(ReplaceDifferential, MatchesTheLoopOnRandomInput) {
  std::mt19937 random(20261211);
  const char* alphabets[] = {"ab", "abc", "a\0"};
  int cascading = 0, onePass = 0, refused = 0;
  for (int round = 0; round < 30000; ++round) {
    const char* alphabet = alphabets[round % 3];
    if (alphabet[0] == 'a' && alphabet[1] == '\0')
      alphabet = "a\n";
    const std::string search = randomText(random, 4, alphabet);
    const std::string replacement = randomText(random, 5, alphabet);
    const ReplaceSettings settings = settingsOf(search, replacement);
    if (checkSettings(settings) != ReplaceStatus::Done)
      continue;
    PieceSource source;
    source.text = randomText(random, 40, alphabet);
    source.random = &random;
    ReplaceOptions options;
    options.ceiling = 300;
    options.chunkSize = 1 + random() % 8;
    options.windowSize = 1 + random() % 12;
    source.most = 1 + random() % 10;

    std::string expected = source.text;
    ReplaceStatus limit = ReplaceStatus::Done;
    const bool ends = referenceReplace(expected, search, replacement,
                                       options.ceiling, &limit);
    StringSink sink;
    const ReplaceStatus status = replaceStream(
        source, sink, settings, source.text.size(), options);
    (canCascade(settings) ? cascading : onePass)++;
    if (!ends) {
      ++refused;
      EXPECT_EQ(status, limit) << search << " -> " << replacement << " on "
                               << source.text;
      continue;
    }
    ASSERT_EQ(status, ReplaceStatus::Done)
        << search << " -> " << replacement << " on " << source.text;
    ASSERT_EQ(sink.text, expected)
        << search << " -> " << replacement << " on " << source.text
        << " chunk " << options.chunkSize << " window " << options.windowSize;
  }
  // Both kinds of settings and the ceiling were really exercised.
  EXPECT_GT(cascading, 3000);
  EXPECT_GT(onePass, 3000);
  EXPECT_GT(refused, 10);
}

// The engine's output written on a second thread, as a long run writes it:
// blocks of a few bytes and a queue of one, so that every piece crosses a
// hand-over, and the text's end, taken back from what the writing thread
// wrote, crosses them back.
struct ThreadedStringSink : WriterSink {
  std::string text;  // written on the writing thread
  int takeBacks = 0;
  explicit ThreadedStringSink(const Limits& limits) : WriterSink(limits) {}
  bool writeBlock(const char* data, size_t size) override {
    text.append(data, size);
    return true;
  }
  bool takeBackWritten(char* buffer, size_t size) override {
    if (size > text.size())
      return false;
    std::memcpy(buffer, text.data() + text.size() - size, size);
    text.resize(text.size() - size);
    ++takeBacks;
    return true;
  }
};

TEST(ReplaceDifferential, WrittenOnASecondThreadMatchesTheLoop) {
  std::mt19937 random(20261213);
  const char* alphabets[] = {"ab", "abc", "a\n"};
  int tookBack = 0;
  for (int round = 0; round < 3000; ++round) {
    const char* alphabet = alphabets[round % 3];
    const std::string search = randomText(random, 4, alphabet);
    const std::string replacement = randomText(random, 5, alphabet);
    const ReplaceSettings settings = settingsOf(search, replacement);
    if (checkSettings(settings) != ReplaceStatus::Done)
      continue;
    PieceSource source;
    source.text = randomText(random, 200, alphabet);
    source.random = &random;
    source.most = 1 + random() % 10;
    ReplaceOptions options;
    options.ceiling = 2000;
    options.chunkSize = 1 + random() % 8;
    options.windowSize = 1 + random() % 12;
    std::string expected = source.text;
    ReplaceStatus limit = ReplaceStatus::Done;
    if (!referenceReplace(expected, search, replacement, options.ceiling,
                          &limit))
      continue;
    WriterSink::Limits limits;
    limits.blockSize = 1 + random() % 6;
    limits.blocks = 2 + random() % 3;
    ThreadedStringSink sink(limits);
    ASSERT_TRUE(sink.start());
    ASSERT_EQ(replaceStream(source, sink, settings, source.text.size(),
                            options),
              ReplaceStatus::Done);
    ASSERT_TRUE(sink.finish());
    ASSERT_EQ(sink.text, expected)
        << search << " -> " << replacement << " on " << source.text
        << " block " << limits.blockSize << " of " << limits.blocks;
    tookBack += sink.takeBacks;
  }
  // Written text was taken back across the threads, many times.
  EXPECT_GT(tookBack, 100);
}

// Search texts that straddle every chunk boundary, cascading or not.
TEST(ReplaceDifferential, OccurrencesAcrossChunkBoundaries) {
  std::mt19937 random(7);
  const std::string searches[] = {"mobile", "abcdefghij", "aab"};
  const std::string replacements[] = {"hometown", "", "XY", "ba"};
  for (const std::string& search : searches) {
    for (const std::string& replacement : replacements) {
      std::string text;
      for (int i = 0; i < 200; ++i)
        text += std::string(random() % 12, 'a') + search.substr(0, random() % (search.size() + 1)) + search;
      for (size_t chunk : {size_t{1}, search.size() - 1, search.size(),
                           search.size() + 1, size_t{64}, size_t{1000}}) {
        ReplaceOptions options;
        options.chunkSize = chunk;
        options.windowSize = chunk;
        std::string expected = text;
        ReplaceStatus limit;
        ASSERT_TRUE(referenceReplace(expected, search, replacement,
                                     uint64_t{1} << 30, &limit));
        std::string buffer = text;
        ASSERT_EQ(replaceEvery(buffer, settingsOf(search, replacement),
                               options),
                  ReplaceStatus::Done);
        EXPECT_EQ(buffer, expected)
            << search << " -> " << replacement << " chunk " << chunk;
      }
    }
  }
}

// A single byte is translated in blocks; dense and sparse occurrences across
// many blocks and chunks must come out as a plain pass gives them.
TEST(ReplaceDifferential, SingleByteTranslationOverManyBlocks) {
  std::mt19937 random(5);
  for (const char* replacement : {"", "x", "xyz", "0123456789ABCDEF"}) {
    for (unsigned density : {2u, 50u}) {
      std::string text(1 << 20, 'b');
      for (char& c : text)
        c = random() % density == 0 ? 'a' : 'b';
      std::string expected;
      for (char c : text)
        expected += c == 'a' ? std::string(replacement) : std::string(1, c);
      for (size_t chunk : {size_t{1000}, size_t{1} << 20}) {
        std::string buffer = text;
        ReplaceOptions options;
        options.chunkSize = chunk;
        ASSERT_EQ(replaceEvery(buffer, settingsOf("a", replacement), options),
                  ReplaceStatus::Done);
        EXPECT_TRUE(buffer == expected)
            << replacement << " density " << density << " chunk " << chunk;
      }
    }
  }
}

// Deletions nested thousands deep, as in a run of "a" followed by a run of
// "b" with "ab" taken out, are settled many at a time; the result must not
// change with where the chunks end.
TEST(ReplaceDifferential, DeepNestedDeletions) {
  const struct {
    std::string text, search;
  } cases[] = {
      {std::string("x") + std::string(3000, 'a') + std::string(3000, 'b') + "y", "ab"},
      {std::string(3000, 'a') + std::string(2990, 'b') + "ab", "ab"},
      {std::string(2000, 'a') + std::string(3000, 'b'), "ab"},
      {std::string(1000, 'a') + "ab" + std::string(1000, 'b'), "aab"},
      {std::string(1500, 'a') + std::string(1000, 'b') + std::string(500, 'a') +
           std::string(1000, 'b'),
       "aabb"},
  };
  for (const auto& c : cases) {
    std::string expected = c.text;
    ReplaceStatus limit;
    ASSERT_TRUE(referenceReplace(expected, c.search, "", uint64_t{1} << 30,
                                 &limit));
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{1000}, size_t{1} << 20}) {
      std::string buffer = c.text;
      ReplaceOptions options;
      options.chunkSize = chunk;
      options.windowSize = chunk;
      ASSERT_EQ(replaceEvery(buffer, settingsOf(c.search, ""), options),
                ReplaceStatus::Done);
      EXPECT_EQ(buffer, expected) << c.search << " chunk " << chunk;
    }
  }
}

// A long search text takes the other automaton, and reaches back further
// than a small window holds.
TEST(ReplaceDifferential, LongSearchTextCascades) {
  std::mt19937 random(11);
  std::string search(300, 'a');
  search += 'b';
  const std::string replacement = "b";
  for (int round = 0; round < 20; ++round) {
    std::string text;
    for (int i = 0; i < 10; ++i)
      text += std::string(random() % 700, 'a') + std::string(random() % 3, 'b');
    std::string expected = text;
    ReplaceStatus limit;
    ASSERT_TRUE(referenceReplace(expected, search, replacement,
                                 uint64_t{1} << 30, &limit));
    std::string buffer = text;
    ReplaceOptions options;
    options.chunkSize = 1 + random() % 500;
    options.windowSize = 1 + random() % 2000;
    ASSERT_EQ(replaceEvery(buffer, settingsOf(search, replacement), options),
              ReplaceStatus::Done);
    EXPECT_EQ(buffer, expected);
  }
}

// Settings whose replacements reach back far into the settled text, or pile
// up in front of the input, through windows of a few bytes and of the
// default size: the text's end goes out to the sink and comes back.
TEST(ReplaceDifferential, SpillsAndReadsBackThroughSmallWindows) {
  std::string dense;
  for (int i = 0; i < 500; ++i)
    dense += std::string(1 + i % 7, 'a') + "b";
  std::string longSearch(300, 'a');
  longSearch += 'b';
  const struct {
    const char* name;
    std::string text, search, replacement;
  } cases[] = {
      {"RunsOfDeletions", std::string("x") + std::string(5000, 'a') + std::string(5000, 'b') + "y", "ab", ""},
      {"NestedDeletions", std::string(800, 'a') + "ab" + std::string(800, 'b') + "c", "aab", ""},
      {"DenseOverlaps", dense, "aa", "a"},
      {"DenseOverlapsGrow", dense, "ab", "ba"},
      {"CollapsedSpaces", std::string("a") + std::string(3000, ' ') + "b  c   d", "  ", " "},
      {"LongSearchText", std::string(2000, 'a') + "bbbbbbb", longSearch, "b"},
      {"ReplacementsThatGrow", "bbbbbbba" + std::string(50, 'a') + "c", "ba", "aab"},
      {"NotCascading", dense, "ab", "xy"},
  };
  for (const auto& c : cases) {
    std::string expected = c.text;
    ReplaceStatus limit;
    ASSERT_TRUE(referenceReplace(expected, c.search, c.replacement,
                                 uint64_t{1} << 30, &limit))
        << c.name;
    for (size_t window : {size_t{1}, size_t{3}, size_t{16}, size_t{1000},
                          ReplaceOptions{}.windowSize}) {
      for (size_t chunk : {size_t{1}, size_t{5}, size_t{4096}}) {
        std::string buffer = c.text;
        ReplaceOptions options;
        options.chunkSize = chunk;
        options.windowSize = window;
        ASSERT_EQ(replaceEvery(buffer, settingsOf(c.search, c.replacement),
                               options),
                  ReplaceStatus::Done)
            << c.name;
        EXPECT_TRUE(buffer == expected)
            << c.name << " window " << window << " chunk " << chunk;
      }
    }
  }
}

// Texts of a few KiB in views of every size from one byte up, made of long
// stretches without an occurrence (which go to the sink from where they
// lie), runs of the search text's unit, and pieces of both texts, so that
// in-place stretches, replacements, cascades, collapsed runs and translated
// runs meet at every view boundary and through small windows.
TEST(ReplaceDifferential, ViewsOfEverySizeMatchTheLoop) {
  std::mt19937 random(20261212);
  const struct {
    const char *search, *replacement, *unit;
  } cases[] = {
      {"mobile", "hometown", "mobile"}, {"mobile", "", "mobile"},
      {"  ", " ", " "},                 {"  ", "__", " "},
      {"\r\n\r\n", "\r\n", "\r\n"},  {"abab", "ab", "ab"},
      {"aaa", "a", "a"},                {"abcabc", "", "abc"},
      {"aa", "", "a"},                  {"ab", "", "ab"},
      {"a", "bb", "a"},                 {"a", "", "a"},
      {"a", "0123456789", "a"},         {"aab", "b", "a"},
      // Deleted where the bytes before end in bytes of the search text,
      // most of the time in no part of an occurrence.
      {" the", "", "e the"},            {"q.x", "", "xq.x"},
  };
  const std::string filler = "xyz .\r\nq";
  for (const auto& c : cases) {
    const std::string search = c.search, replacement = c.replacement;
    for (int round = 0; round < 16; ++round) {
      std::string text;
      while (text.size() < 4000) {
        switch (random() % 5) {
          case 0:
          case 1:
            for (size_t n = random() % 1500; n > 0; --n)
              text += filler[random() % filler.size()];
            break;
          case 2:
            for (size_t n = random() % 40; n > 0; --n)
              text += c.unit;
            break;
          case 3:
            text += search.substr(0, random() % (search.size() + 1));
            text += search.substr(random() % search.size());
            break;
          default:
            text += replacement;
        }
      }
      std::string expected = text;
      ReplaceStatus limit;
      ASSERT_TRUE(referenceReplace(expected, search, replacement,
                                   uint64_t{1} << 30, &limit));
      for (size_t most : {size_t{1}, size_t{7}, size_t{300}, size_t{5000}}) {
        PieceSource source;
        source.text = text;
        source.random = &random;
        source.most = most;
        ReplaceOptions options;
        options.windowSize = size_t{16} << (random() % 12);
        options.chunkSize = size_t{1} << (random() % 14);
        options.blockSize = size_t{1} << (random() % 14);
        StringSink sink;
        ASSERT_EQ(replaceStream(source, sink, settingsOf(search, replacement),
                                text.size(), options),
                  ReplaceStatus::Done)
            << search << " -> " << replacement;
        ASSERT_TRUE(sink.text == expected)
            << search << " -> " << replacement << " views up to " << most
            << " window " << options.windowSize << " chunk "
            << options.chunkSize << " block " << options.blockSize << "\n"
            << text;
      }
    }
  }
}

// Every block size from one byte up, with every chunk and view size that
// matters, on text crowded with occurrences, so that batches of them meet
// every block and view boundary: settings that take each way through the
// engine, a replacement that cannot cascade, a deletion (which cascades
// only where the bytes around it meet), cascades stepped through, a
// collapsed run, a translation, and a search text of one byte with a
// replacement too long to translate.
TEST(ReplaceDifferential, EveryBlockChunkAndViewSize) {
  std::mt19937 random(20261213);
  const struct {
    std::string search, replacement;
  } cases[] = {
      {"ab", "xyz"}, {"ab", ""},   {"aba", "b"}, {"aa", "a"},
      {"a", "bc"},   {"abab", ""}, {"a", std::string(70, 'q')},
      {"aba", "x"},
  };
  std::string text;
  while (text.size() < 700)
    text += "abx"[random() % 8 == 0 ? 2 : random() % 2];
  for (const auto& c : cases) {
    const ReplaceSettings settings = settingsOf(c.search, c.replacement);
    std::string expected = text;
    ReplaceStatus limit;
    ASSERT_TRUE(referenceReplace(expected, c.search, c.replacement,
                                 uint64_t{1} << 30, &limit));
    for (size_t block = 1; block <= 40; ++block) {
      for (size_t chunk : {1, 2, 3, 5, 8, 64}) {
        for (size_t view : {1, 2, 7, 700}) {
          StringSource source(text, view);
          StringSink sink;
          ReplaceOptions options;
          options.blockSize = block;
          options.chunkSize = chunk;
          options.windowSize = 16 * chunk;
          ASSERT_EQ(replaceStream(source, sink, settings, text.size(), options),
                    ReplaceStatus::Done);
          ASSERT_TRUE(sink.text == expected)
              << c.search << " -> " << c.replacement << " block " << block
              << " chunk " << chunk << " view " << view;
        }
      }
    }
  }
}

// The sink refuses to give back what the engine wrote, as a pending file
// that cannot be read again would.
struct ForgetfulSink : StringSink {
  bool takeBack(char*, size_t) override { return false; }
};

TEST(ReplaceErrors, ATextThatCannotBeTakenBackIsAWriteFailure) {
  std::string text = std::string(100, 'a') + std::string(100, 'b');
  StringSource source(text);
  ForgetfulSink sink;
  ReplaceOptions options;
  options.windowSize = 8;
  EXPECT_EQ(replaceStream(source, sink, settingsOf("ab", ""), text.size(),
                          options),
            ReplaceStatus::WriteFailed);
}

struct FailingSource : ByteSource {
  int calls = 0;
  int64_t next(const char** data) override {
    if (calls++ > 0)
      return -1;
    *data = "abc";
    return 3;
  }
};

struct FailingSink : ByteSink {
  bool write(const char*, size_t) override { return false; }
  bool flush() override { return false; }
  bool takeBack(char*, size_t) override { return false; }
};

// A file that grows while it is read holds more than it said; nothing of
// what comes after is lost, and the size it counts against the ceiling is
// what it read: a deletion keeps it under the ceiling the text already
// stands at.
TEST(ReplaceStream, InputLongerThanExpected) {
  std::mt19937 random(9);
  std::string text(3 << 20, ' ');
  for (char& c : text)
    c = "abc"[random() % 3];
  // What the loop leaves, without its quadratic time: "ab" taken out
  // wherever it forms.
  std::string expected;
  for (char c : text) {
    expected += c;
    if (expected.size() >= 2 && expected.compare(expected.size() - 2, 2, "ab") == 0)
      expected.resize(expected.size() - 2);
  }
  ASSERT_LT(expected.size(), text.size() - 1000);
  for (const auto& [ceiling, status] :
       {std::pair{uint64_t{1000}, ReplaceStatus::TooLarge},
        std::pair{uint64_t{text.size()}, ReplaceStatus::Done}}) {
    PieceSource source;
    source.text = text;
    source.random = &random;
    StringSink sink;
    ReplaceOptions options;
    options.ceiling = ceiling;
    options.chunkSize = 4096;
    ASSERT_TRUE(canCascade(settingsOf("ab", "")));
    EXPECT_EQ(replaceStream(source, sink, settingsOf("ab", ""), 0, options),
              status)
        << ceiling;
    if (status == ReplaceStatus::Done) {
      EXPECT_TRUE(sink.text == expected) << ceiling;
    }
  }
}

// A pipe's size is not known: the budget starts at 0 and takes each piece
// as it comes. Here the last byte takes part in the last replacement, so
// that the text is at its largest with all of it read, and the ceiling is
// met where the loop meets it: the size the text grows to, or one byte
// short of it; for a deletion, the input's size or one byte short.
TEST(ReplaceStream, ThePipesPiecesAreCountedAgainstTheCeiling) {
  std::mt19937 random(29);
  std::string text(3000, ' ');
  for (char& c : text)
    c = "abcd"[random() % 4];
  text += "ca";
  const struct {
    const char *search, *replacement;
  } cases[] = {
      {"ab", ""},    // cascading
      {"a", ""},     // translated
      {"cd", ""},    // one pass
      {"a", "xy"},   // translated
      {"ca", "xyz"}, // one pass
      {"ca", "acc"}, // cascading
  };
  int tooLarge = 0;
  for (const auto& c : cases) {
    std::string largest = text;
    ReplaceStatus limit = ReplaceStatus::Done;
    ASSERT_TRUE(referenceReplace(largest, c.search, c.replacement,
                                 uint64_t{1} << 30, &limit));
    const uint64_t top = std::max(text.size(), largest.size());
    for (const uint64_t ceiling : {top, top - 1}) {
      std::string expected = text;
      limit = ReplaceStatus::Done;
      referenceReplace(expected, c.search, c.replacement, ceiling, &limit);
      tooLarge += limit == ReplaceStatus::TooLarge;
      for (size_t most : {size_t{1}, size_t{100}, size_t{1} << 16}) {
        PieceSource source;
        source.text = text;
        source.random = &random;
        source.most = most;
        StringSink sink;
        ReplaceOptions options;
        options.ceiling = ceiling;
        EXPECT_EQ(replaceStream(source, sink,
                                settingsOf(c.search, c.replacement), 0,
                                options),
                  limit)
            << c.search << " -> " << c.replacement << " ceiling " << ceiling
            << " of " << top << ", pieces up to " << most;
        if (limit == ReplaceStatus::Done) {
          EXPECT_TRUE(sink.text == expected)
              << c.search << " -> " << c.replacement;
        }
      }
    }
  }
  EXPECT_EQ(tooLarge, 3);  // each growth, one byte short
}

TEST(ReplaceErrors, AReadErrorPartWayIsReported) {
  for (const char* search : {"b", "ab"}) {  // one pass, cascading
    FailingSource source;
    StringSink sink;
    EXPECT_EQ(replaceStream(source, sink, settingsOf(search, ""), 10),
              ReplaceStatus::ReadFailed);
  }
}

TEST(ReplaceErrors, AWriteErrorIsReported) {
  for (const char* search : {"b", "ab"}) {
    std::string text = "abc";
    PieceSource source;
    std::mt19937 random(1);
    source.text = text;
    source.random = &random;
    FailingSink sink;
    EXPECT_EQ(replaceStream(source, sink, settingsOf(search, ""), 3),
              ReplaceStatus::WriteFailed);
  }
}

}  // namespace
