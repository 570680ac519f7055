/*
 * Checks parseSettings against a table of raw settings files, each row giving the replacement and
 * search text it should yield. Helpers build UTF-16 input in either byte order, with or without
 * the mark, so the same rules are checked in code units as well as bytes. Further tests check that
 * checkSettings judges values parsed from UTF-16 files as it does others, that applyTextMode
 * translates line ends and stops at the substitute byte, and that kDefaultSettings holds exactly
 * the expected fifty bytes.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "replace.h"

namespace {

using namespace std::string_literals;

// text's code units as bytes, two each, in one byte order.
std::string utf16(std::u16string_view text, bool bigEndian) {
  std::string bytes;
  for (const char16_t unit : text) {
    // Each code unit is split into its low and high byte; for example u'A' (0x0041) gives
    // "\x41\x00" in little-endian order and "\x00\x41" in big-endian order.
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}
std::string le(std::u16string_view text) { return utf16(text, false); }
std::string be(std::u16string_view text) { return utf16(text, true); }

// A file as Notepad saves it as "UTF-16 LE" or "UTF-16 BE": the mark first.
std::string fileLe(std::u16string_view text) { return "\xFF\xFE" + le(text); }
// The big-endian mark FE FF comes before the big-endian units, just as fileLe puts FF FE before
// little-endian ones.
std::string fileBe(std::u16string_view text) { return "\xFE\xFF" + be(text); }

// One table row: name becomes the test's name, raw is the file's bytes, and replacement and search
// are the two values parseSettings should return.
struct Case {
  const char* name;
  std::string raw;
  std::string replacement, search;
};

// gtest calls this to print a parameter in failure output, so a failing row shows its name rather
// than its raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ParseSettings : public testing::TestWithParam<Case> {};

TEST_P(ParseSettings, GivesTheTwoValues) {
  const Case& c = GetParam();
  const ReplaceSettings settings = parseSettings(c.raw);
  EXPECT_EQ(settings.replacementText, c.replacement);
  EXPECT_EQ(settings.searchText, c.search);
}

// The last argument names each instance after Case::name, so every name must be unique and a valid
// identifier. As the rows show, a value is the bytes after a line's first space up to CR LF or LF;
// a line without a space is skipped, so the next line fills the replacement; a lone CR stays in
// the value; byte 0x1A ends the data, leaving an unfinished line's value as read so far.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseSettings,
    testing::Values(
        Case{"DefaultFile", kDefaultSettings, "hometown", "mobile"},
        Case{"NoLineEndAfterLineTwo",
             "New_StringName= hometown\r\nOld_StringName= mobile",
             "hometown", "mobile"},
        Case{"LfLineEnds", "New_StringName= hometown\nOld_StringName= mobile\n",
             "hometown", "mobile"},
        Case{"SpacesBelongToTheValue", "a= x y \r\nb=  z\r\n", "x y ", " z"},
        Case{"FirstLineWithoutSpace", "abc\r\nOld_StringName= mobile\r\n",
             "mobile", ""},
        Case{"TabIsNotASeparator", "New=\thometown\r\nOld= mobile\r\n",
             "mobile", ""},
        Case{"EmptyFile", "", "", ""},
        Case{"SingleLine", "New= x", "x", ""},
        Case{"SingleLineWithLineEnd", "New= x\r\n", "x", ""},
        Case{"ByteOrderMarkJoinsTheLabel",
             "\xEF\xBB\xBFNew= hometown\r\nOld= mobile\r\n", "hometown",
             "mobile"},
        Case{"SubstituteByteEndsTheData", "New= a\r\nOld= mo\x1a" "bile\r\n",
             "a", "mo"},
        Case{"SubstituteByteInLineOne", "New= ho\x1ametown\r\nOld= mobile\r\n",
             "ho", ""},
        Case{"LoneCrStays", "New= a\rb\r\nOld= c\r\r\n", "a\rb", "c\r"},
        Case{"NulBytesInValues", "New= a\0b\r\nOld= \0\r\n"s, "a\0b"s, "\0"s},
        Case{"EmptyValues", "New= \r\nOld= \r\n", "", ""},
        Case{"LaterLinesIgnored", "a= 1\nb= 2\nc= 3\n", "1", "2"},
        Case{"LabelsAreNotLookedAt", "Old_StringName= x\nNew_StringName= y\n",
             "x", "y"},
        Case{"EqualsSignPlaysNoPart", "a=b c\nd=e f\n", "c", "f"},
        Case{"OnlyLineEnds", "\r\n\r\n\r\n", "", ""},
        // A UTF-16 mark that is not at the start is two bytes like others.
        Case{"Utf16MarkAfterTheStart", "a= \xFF\xFE" "b\r\nc= d\r\n",
             "\xFF\xFE" "b", "d"},

        // Saved as UTF-16: the same rules, in code units.
        Case{"Utf16LeDefault",
             fileLe(u"New_StringName= hometown\r\nOld_StringName= mobile\r\n"),
             le(u"hometown"), le(u"mobile")},
        Case{"Utf16BeDefault",
             fileBe(u"New_StringName= hometown\r\nOld_StringName= mobile\r\n"),
             be(u"hometown"), be(u"mobile")},
        Case{"Utf16LeNoLineEndAfterLineTwo", fileLe(u"a= x y \r\nb=  z"),
             le(u"x y "), le(u" z")},
        Case{"Utf16LfLineEnds", fileLe(u"a= x\nb= y\nc= z\n"), le(u"x"),
             le(u"y")},
        Case{"Utf16FirstLineWithoutSpace", fileLe(u"abc\r\nOld= mobile\r\n"),
             le(u"mobile"), ""},
        Case{"Utf16LoneCrStays", fileBe(u"a= x\ry\r\nb= z\r\r\n"),
             be(u"x\ry"), be(u"z\r")},
        Case{"Utf16SubstituteEndsTheData", fileLe(u"a= x\r\nb= mo\x1a" u"bile\r\n"),
             le(u"x"), le(u"mo")},
        Case{"Utf16EmptyLineTwo", fileLe(u"a= x\r\nb= \r\n"), le(u"x"), ""},
        Case{"Utf16OnlyTheMark", "\xFF\xFE", "", ""},
        // Bytes 20, 0A, 0D and 1A inside a code unit are parts of a letter:
        // U+2020, U+0D0A, U+0A0D and U+1A20 are no space, line end or end.
        Case{"Utf16UnitsHoldingDelimiterBytes",
             fileLe(u"a= \u2020\u0D0A\u0A0D\u1A20\r\nb= \u0120\r\n"),
             le(u"\u2020\u0D0A\u0A0D\u1A20"), le(u"\u0120")},
        Case{"Utf16LoneSurrogatesStay", fileBe(u"a= \xD800x\r\nb= \xDC00\r\n"),
             be(u"\xD800x"), be(u"\xDC00")},
        Case{"Utf16NulUnits", fileLe(u"a= \0x\r\nb= \0\r\n"s), le(u"\0x"s),
             le(u"\0"s)},
        // An odd byte count: the last byte stays as it is, where it falls.
        Case{"Utf16OddByteCount", fileLe(u"a= x\r\nb= yz") + "w",
             le(u"x"), le(u"yz") + "w"},
        Case{"Utf16OddByteAfterLineTwo", fileLe(u"a= x\r\nb= y\r\n") + "w",
             le(u"x"), le(u"y")},
        Case{"Utf16OddByteInTheLabel", "\xFE\xFF\x00"s, "", ""},
        Case{"Utf16OddByteAfterTheLabel", "\xFF\xFE" "a\0 \0\x41"s,
             "\x41", ""}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// What the engine is handed from a UTF-16 file is refused on the same
// grounds as from any other.
TEST(Utf16Settings, AreRefusedLikeOthers) {
  // An empty search text gives EmptySearch; a replacement that contains the search text, such as
  // "xmobx" holding "mob", gives ReplacementHoldsSearch.
  EXPECT_EQ(checkSettings(parseSettings(fileLe(u"a= x\r\nb= \r\n"))),
            ReplaceStatus::EmptySearch);
  EXPECT_EQ(checkSettings(parseSettings(fileBe(u"a= xmobx\r\nb= mob\r\n"))),
            ReplaceStatus::ReplacementHoldsSearch);
  EXPECT_EQ(checkSettings(parseSettings(fileLe(u"a= mo\r\nb= mobile\r\n"))),
            ReplaceStatus::Done);
}

TEST(TextMode, TranslatesLikeTheWindowsRuntime) {
  // Only a CR directly before an LF is dropped: "\r\r\n" becomes "\r\n", and a CR at the very end
  // stays.
  EXPECT_EQ(applyTextMode("a\r\nb\rc\r\r\nd\r"), "a\nb\rc\r\nd\r");
  // Byte 0x1A ends the text, so nothing after it survives, not even the line end.
  EXPECT_EQ(applyTextMode("ab\x1a\r\ncd"), "ab");
  EXPECT_EQ(applyTextMode("\n\r\n"), "\n\n");
}

TEST(DefaultSettings, AreTheFiftyBytesUsersExpect) {
  const std::string text = kDefaultSettings;
  // 24 bytes for "New_StringName= hometown", then 2 for CR LF, 22 for "Old_StringName= mobile" and
  // 2 more for CR LF make 50.
  EXPECT_EQ(text.size(), 50u);
  EXPECT_EQ(text, "New_StringName= hometown\r\nOld_StringName= mobile\r\n");
}

}  // namespace
