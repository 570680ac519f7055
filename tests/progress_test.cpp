// The line a long run shows, on a fake clock and with made-up sizes.
#include "progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wtf8.h"

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// The clock starts anywhere: the start is what counts.
constexpr int64_t kStart = 5000000;

Progress progressOf(const std::string& name, uint64_t total,
                    bool sizeKnown = true, bool saving = false) {
  Progress progress;
  progress.name = name;
  progress.total = total;
  progress.sizeKnown = sizeKnown;
  progress.saving = saving;
  progress.startMs = kStart;
  return progress;
}

struct View {
  int64_t atMs;  // since the start
  bool inputEnded;
  bool drawn;
};

void expectDrawnAt(const std::vector<View>& views) {
  Progress progress = progressOf("a.txt", 100 * kMiB);
  for (const View& view : views)
    EXPECT_EQ(progressDue(&progress, kStart + view.atMs, view.inputEnded),
              view.drawn)
        << "at " << view.atMs << " ms";
}

TEST(ProgressDue, FirstAfterASecondThenAtMostFourTimesASecond) {
  expectDrawnAt({{0, false, false},
                 {999, false, false},
                 {1000, false, true},
                 {1001, false, false},
                 {1249, false, false},
                 {1250, false, true},
                 {1400, false, false},
                 {1600, false, true},  // a quarter second after the last
                 {1700, false, false},
                 {9000, false, true}});  // after a long wait for the input
}

TEST(ProgressDue, NeverForARunDoneWithinASecond) {
  expectDrawnAt({{0, false, false},
                 {600, false, false},
                 {999, true, false},
                 {1500, false, false},
                 {2000, true, false}});
}

// The wait for the disk after the last view shows everything read, even
// just after a redraw; then nothing more is drawn.
TEST(ProgressDue, OnceMoreWhenTheInputEnds) {
  expectDrawnAt({{1000, false, true},
                 {1100, true, true},
                 {1500, false, false},
                 {1600, true, false}});
}

// The first view may come only after the second has passed: the end of the
// input is then the first line, as the writing is still to come.
TEST(ProgressDue, TheEndOfALongFirstReadShows) {
  expectDrawnAt({{0, false, false}, {1500, true, true}});
}

struct Wording {
  const char* what;
  Progress progress;
  uint64_t read;
  int64_t elapsedMs;
  int width;
  std::string text;
};

void PrintTo(const Wording& w, std::ostream* out) { *out << w.what; }

class ProgressWording : public testing::TestWithParam<Wording> {};

TEST_P(ProgressWording, SaysHowFarTheRunIs) {
  const Wording& w = GetParam();
  const ProgressLine line =
      progressLine(w.progress, w.read, kStart + w.elapsedMs, w.width);
  EXPECT_EQ(line.text, w.text);
  EXPECT_LE(line.columns, w.width - 1) << line.text;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressWording,
    testing::Values(
        // Nothing read yet: no speed to tell the time left from.
        Wording{"NothingRead", progressOf("big.log", 3 * kGiB), 0, 1000, 80,
                "big.log    0%  0.00 GiB of 3.00 GiB  0.0 MiB/s"},
        // A GiB in 4 s: 256 MiB/s, and 2 GiB left take 8 s.
        Wording{"InBetween", progressOf("big.log", 3 * kGiB), kGiB, 4000, 80,
                "big.log   33%  1.00 GiB of 3.00 GiB  256.0 MiB/s  8 s left"},
        Wording{"Mebibytes", progressOf("notes.txt", 500 * kMiB),
                123 * kMiB + kMiB / 2, 1000, 80,
                "notes.txt   24%  123.5 MiB of 500.0 MiB  123.5 MiB/s  4 s "
                "left"},
        // Amounts and percentages are cut, never rounded up: a byte short of
        // the end is not all read. Both amounts are in the total's unit.
        Wording{"AByteShort", progressOf("big.log", 3 * kGiB), 3 * kGiB - 1,
                3000, 80,
                "big.log   99%  2.99 GiB of 3.00 GiB  1023.9 MiB/s  1 s left"},
        Wording{"AllRead", progressOf("big.log", 3 * kGiB), 3 * kGiB, 3000, 80,
                "big.log  100%  3.00 GiB of 3.00 GiB  1.00 GiB/s"},
        Wording{"MinutesLeft", progressOf("big.log", 2 * kGiB), 100 * kMiB,
                10000, 80,
                "big.log    4%  0.09 GiB of 2.00 GiB  10.0 MiB/s  3 min 15 s "
                "left"},
        Wording{"HoursLeft", progressOf("huge.bin", 40 * kGiB), 100 * kMiB,
                100000, 80,
                "huge.bin    0%  0.09 GiB of 40.00 GiB  1.0 MiB/s  11 h 21 min "
                "left"},
        // A pipe or a device: no total, so no share and no time left.
        Wording{"UnknownSize", progressOf("stream", 0, false),
                kGiB + kGiB / 2, 6000, 80, "stream  1.50 GiB  256.0 MiB/s"},
        // Past what 32 bits hold, in the amounts and the share.
        Wording{"PastFourGibibytes", progressOf("disk.img", 6 * kGiB),
                4 * kGiB + kGiB / 2, 9000, 80,
                "disk.img   75%  4.50 GiB of 6.00 GiB  512.0 MiB/s  3 s left"},
        Wording{"FarPastFourGibibytes", progressOf("disk.img", 5000 * kGiB),
                4500 * kGiB, 9000000, 80,
                "disk.img   90%  4500.00 GiB of 5000.00 GiB  512.0 MiB/s  16 "
                "min 40 s left"},
        // All read, and the copy going to disk: no speed, no time left.
        Wording{"Saving", progressOf("big.log", 3 * kGiB, true, true),
                3 * kGiB, 5000, 80,
                "big.log  100%  saving the copy  3.00 GiB of 3.00 GiB"},
        Wording{"SavingUnknownSize", progressOf("stream", 0, false, true),
                kGiB, 5000, 80, "stream  saving the copy  1.00 GiB"},
        Wording{"SavingNarrow",
                progressOf("quarterly-report-of-the-northern-region-2024-"
                           "final.csv",
                           3 * kGiB, true, true),
                3 * kGiB, 4000, 60,
                "...he-northern-region-2024-final.csv  100%  saving the copy"},
        // A file that grew while it was read is all read at its end.
        Wording{"Grown", progressOf("log", 10 * kMiB), 12 * kMiB, 2000, 80,
                "log  100%  12.0 MiB of 12.0 MiB  6.0 MiB/s"},
        // Too long for the line: the end of the name stays, after "...".
        Wording{"LongName",
                progressOf("quarterly-report-of-the-northern-region-2024-"
                           "final.csv",
                           3 * kGiB),
                kGiB, 4000, 80,
                "...ern-region-2024-final.csv   33%  1.00 GiB of 3.00 GiB  "
                "256.0 MiB/s  8 s left"},
        // Narrower still: the figures go from the end before the name is
        // cut below a readable length.
        Wording{"Narrow",
                progressOf("quarterly-report-of-the-northern-region-2024-"
                           "final.csv",
                           3 * kGiB),
                kGiB, 4000, 40, "...northern-region-2024-final.csv   33%"},
        // A console too narrow for a name: the share alone.
        Wording{"VeryNarrow", progressOf("big.log", 3 * kGiB), kGiB, 4000, 6,
                "33%"},
        // Control characters (an escape sequence would act on the
        // terminal), and bytes that start no UTF-8 character, show as '?'.
        Wording{"UnprintableName",
                progressOf(std::string("a\x1b[2Jb\r\n\x7f\xff\xc3(.t\0t", 16),
                           0, false),
                kMiB, 1000, 80, "a?[2Jb????" "?(.t?t  1.0 MiB  1.0 MiB/s"},
        // Letters of other scripts are kept whole where the name is cut.
        Wording{"CutBeforeALetter",
                progressOf("Jahresabschluss-Übersicht-Österreich-Änderungen-"
                           "März.txt",
                           0, false),
                kMiB, 1000, 43, "...Änderungen-März.txt  1.0 MiB  1.0 MiB/s"},
        // Chinese letters take two cells each.
        Wording{"WideLetters",
                progressOf("二〇二四年度北部地区季度销售报告最终版本.txt", 0,
                           false),
                kMiB, 1000, 41, "...报告最终版本.txt  1.0 MiB  1.0 MiB/s"}),
    [](const testing::TestParamInfo<Wording>& info) {
      return std::string(info.param.what);
    });

// Whatever the name and the console's width, the line fits, and is UTF-8
// with every character whole.
TEST(ProgressLine, FitsEveryWidthAndKeepsCharactersWhole) {
  const std::string names[] = {
      "a",
      "big.log",
      std::string(300, 'x') + ".log",
      "двадцать-второй-отчёт-за-квартал-финансового-отдела.txt",
      "二〇二四年度北部地区季度销售报告最终版本.txt",
      "\xe2\x82\xac\xf0\x9f\x98\x80\xed\xa0\x80\xc3",
  };
  for (const std::string& name : names) {
    for (const bool known : {true, false}) {
      for (int width = 0; width <= 120; ++width) {
        const ProgressLine line =
            progressLine(progressOf(name, 7 * kGiB, known), 3 * kGiB,
                         kStart + 7000, width);
        EXPECT_LE(line.columns, std::max(width - 1, 0))
            << name << " at " << width << ": " << line.text;
        for (size_t at = 0; at < line.text.size();) {
          uint32_t code = 0;
          EXPECT_TRUE(nextWtf8Character(line.text, &at, &code) &&
                      code >= 0x20 && !(code >= 0xD800 && code <= 0xDFFF))
              << "at " << at << " of " << line.text;
        }
      }
    }
  }
}

TEST(ProgressLine, TitleCarriesTheShare) {
  EXPECT_EQ(progressLine(progressOf("big.log", 4 * kGiB), kGiB, 2000, 80).title,
            "25% big.log - textmorph");
  EXPECT_EQ(
      progressLine(progressOf("stream", 0, false), 3 * kMiB, 2000, 80).title,
      "3.0 MiB stream - textmorph");
  EXPECT_EQ(progressLine(progressOf("big.log", 4 * kGiB, true, true),
                         4 * kGiB, 2000, 80)
                .title,
            "saving big.log - textmorph");
}

}  // namespace
