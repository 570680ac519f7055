/*
 * Tests the conversion between UTF-16 code units and WTF-8 bytes in both directions. A table of
 * exact pairs is checked both ways. Malformed byte strings must be refused while still decoding to
 * the listed units. Exhaustive and random round trips show that any run of units, lone surrogates
 * included, comes back unchanged. Lone surrogates take the three-byte form, as in the LoneLead and
 * LoneTrail rows.
 */
#include "wtf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using namespace std::string_literals;

// Passes the units as pointer and length, so a NUL inside the string is encoded like any other
// unit.
std::string toWtf8(const std::u16string& units) {
  return wtf8FromUtf16(units.data(), units.size());
}

struct Pair {
  const char* name;
  std::u16string units;
  std::string bytes;
};

// Both directions: each string of units has exactly this form.
const Pair kPairs[] = {
    {"Empty", u"", ""},
    {"Ascii", u"letter.txt", "letter.txt"},
    {"NulInside", u"a\0b"s, "a\0b"s},
    {"TwoByteGreek", u"σημείωμα", "σημείωμα"},
    {"ThreeByteJapanese", u"日本語", "日本語"},
    {"LastTwoByteAndFirstThreeByte", u"\u07FF\u0800", "\xDF\xBF\xE0\xA0\x80"},
    {"FirstFourByte", u"\U00010000", "\xF0\x90\x80\x80"},
    {"LastFourByte", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    {"Emoji", u"\U0001F600.txt", "\xF0\x9F\x98\x80.txt"},
    {"LoneLead", u"a\xD800z", "a\xED\xA0\x80z"},
    {"LoneTrail", u"a\xDC00z", "a\xED\xB0\x80z"},
    {"LeadAtTheEnd", u"a\xDBFF", "a\xED\xAF\xBF"},
    {"TrailBeforeLead", u"\xDFFF\xD800", "\xED\xBF\xBF\xED\xA0\x80"},
    {"LeadThenPair", u"\xD800\xD800\xDC00", "\xED\xA0\x80\xF0\x90\x80\x80"},
    {"LastBelowSurrogates", u"\uD7FF\uE000\uFFFF",
     "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
};

class Wtf8Pairs : public testing::TestWithParam<Pair> {};

// The output starts non-empty, so the last check also shows that decoding replaces what was there
// rather than appending to it.
TEST_P(Wtf8Pairs, EncodeAndDecodeEachOther) {
  const Pair& p = GetParam();
  EXPECT_EQ(toWtf8(p.units), p.bytes);
  std::u16string units = u"left over";
  EXPECT_TRUE(utf16FromWtf8(p.bytes, &units));
  EXPECT_EQ(units, p.units);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Wtf8Pairs, testing::ValuesIn(kPairs),
    [](const testing::TestParamInfo<Pair>& info) { return info.param.name; });

struct Invalid {
  const char* name;
  std::string bytes;
  std::u16string units;  // what is decoded all the same
};

// Each bad byte in a row becomes one U+FFFD. For example, "ab\xE6\x97" ends in two bytes of a
// cut-short three-byte start and gives "ab" plus two replacements. In PairAsTwoHalves the lead
// half still decodes to D800, and each of the trail half's three bytes is replaced.
const Invalid kInvalid[] = {
    {"LoneContinuation", "a\x80z", u"a\uFFFDz"},
    {"ByteThatStartsNothing", "\xFF", u"\uFFFD"},
    {"OverlongNul", "\xC0\x80", u"\uFFFD\uFFFD"},
    {"OverlongTwoByte", "\xC1\xBF", u"\uFFFD\uFFFD"},
    {"OverlongThreeByte", "\xE0\x9F\xBF", u"\uFFFD\uFFFD\uFFFD"},
    {"OverlongFourByte", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"PastTheLastCodePoint", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"FiveByteStart", "\xF8\x88\x80\x80\x80",
     u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"CutAtTheEnd", "ab\xE6\x97", u"ab\uFFFD\uFFFD"},
    {"CutByAnotherStart", "\xE6\x97z", u"\uFFFD\uFFFDz"},
    // WTF-8 writes a pair as one 4-byte character, never as two halves.
    {"PairAsTwoHalves", "\xED\xA0\x80\xED\xB0\x80",
     u"\xD800\uFFFD\uFFFD\uFFFD"},
};

class Wtf8Invalid : public testing::TestWithParam<Invalid> {};

// Refusal must still leave a usable result: the units decoded so far, with replacements, are
// compared in full.
TEST_P(Wtf8Invalid, IsRefusedAndNamesNoOtherFile) {
  const Invalid& c = GetParam();
  std::u16string units;
  EXPECT_FALSE(utf16FromWtf8(c.bytes, &units));
  EXPECT_EQ(units, c.units);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Wtf8Invalid, testing::ValuesIn(kInvalid),
    [](const testing::TestParamInfo<Invalid>& info) { return info.param.name; });

// Every unit alone and every pair of units from each range keeps its form
// through both conversions: what a file name holds comes back unchanged.
TEST(Wtf8, EveryShortSequenceOfUnitsRoundTrips) {
  std::u16string back;
  // The counter is 32-bit so that reaching 0xFFFF ends the loop; a 16-bit counter would wrap to
  // zero and never stop.
  for (uint32_t unit = 0; unit <= 0xFFFF; ++unit) {
    const std::u16string one(1, static_cast<char16_t>(unit));
    ASSERT_TRUE(utf16FromWtf8(toWtf8(one), &back)) << unit;
    ASSERT_EQ(back, one) << unit;
  }
  // The samples sit at the edges of each encoded length and of the lead and trail surrogate
  // ranges. 16 values give 4096 triples, which cover lone, paired and reversed surrogates.
  const char16_t samples[] = {0x0,    0x41,   0x7F,   0x80,   0x7FF, 0x800,
                              0xD7FF, 0xD800, 0xDA12, 0xDBFF, 0xDC00, 0xDE34,
                              0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
  for (char16_t a : samples) {
    for (char16_t b : samples) {
      for (char16_t c : samples) {
        const std::u16string three = {a, b, c};
        const std::string bytes = toWtf8(three);
        ASSERT_TRUE(utf16FromWtf8(bytes, &back));
        ASSERT_EQ(back, three);
        // One form only: encoding again gives the same bytes.
        ASSERT_EQ(toWtf8(back), bytes);
      }
    }
  }
}

// Random runs of units, weighted toward surrogates.
TEST(Wtf8, RandomSequencesOfUnitsRoundTrip) {
  // A fixed seed makes every run test the same sequences.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<int> any(0, 0xFFFF);
  std::uniform_int_distribution<int> offset(0, 0x3FF);
  std::u16string back;
  for (int round = 0; round < 20000; ++round) {
    // Lengths cycle from 0 to 12 with the round number.
    std::u16string units(static_cast<size_t>(round % 13), u'\0');
    for (char16_t& unit : units) {
      // Kind 0 draws a lead surrogate and 1 a trail, while 2 and 3 draw any unit. This makes
      // surrogates about half of all units, so paired and unpaired halves sit next to each other
      // often.
      const int k = kind(random);
      unit = static_cast<char16_t>(k == 0   ? 0xD800 + offset(random)
                                   : k == 1 ? 0xDC00 + offset(random)
                                            : any(random));
    }
    ASSERT_TRUE(utf16FromWtf8(toWtf8(units), &back));
    ASSERT_EQ(back, units);
  }
}

}  // namespace
