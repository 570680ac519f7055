#include "overlap.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CascadeCase {
  const char* search;
  const char* replacement;
  bool cascades;
};

void PrintTo(const CascadeCase& c, std::ostream* out) {
  *out << c.search << " -> " << c.replacement;
}

class CascadeDecision : public testing::TestWithParam<CascadeCase> {};

TEST_P(CascadeDecision, FollowsTheOverlapOfTheTwoTexts) {
  const CascadeCase& c = GetParam();
  const ReplaceSettings settings{.replacementText = c.replacement,
                                 .searchText = c.search};
  EXPECT_EQ(canCascade(settings), c.cascades)
      << c.search << " -> " << c.replacement;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CascadeDecision,
    testing::Values(CascadeCase{"mobile", "hometown", false},
                    CascadeCase{"a", "bb", false},
                    CascadeCase{"a", "", false},
                    CascadeCase{"ab", "", true},
                    CascadeCase{"ab", "a", true},     // start ends one
                    CascadeCase{"ab", "b", true},     // end starts one
                    CascadeCase{"abc", "xa", true},   // end starts one
                    CascadeCase{"abc", "cx", true},   // start ends one
                    CascadeCase{"ayb", "y", true},    // inside one
                    CascadeCase{"ab", "ba", true},
                    CascadeCase{"abc", "b", true},
                    CascadeCase{"abc", "ab", true},   // a prefix: joins on the right
                    CascadeCase{"abc", "xyz", false}));

struct RepeatCase {
  const char* search;
  const char* replacement;
  bool repeats;
  const char* unit;
  uint64_t searchCount, replacementCount;
};

void PrintTo(const RepeatCase& c, std::ostream* out) {
  *out << c.search << " -> " << c.replacement;
}

class UnitRepeats : public testing::TestWithParam<RepeatCase> {};

TEST_P(UnitRepeats, AreFoundWhereBothTextsRepeatOneUnit) {
  const RepeatCase& c = GetParam();
  const ReplaceSettings settings{.replacementText = c.replacement,
                                 .searchText = c.search};
  UnitRepeat repeat;
  ASSERT_EQ(findUnitRepeat(settings, &repeat), c.repeats);
  if (!c.repeats)
    return;
  EXPECT_EQ(repeat.unit, c.unit);
  EXPECT_EQ(repeat.searchCount, c.searchCount);
  EXPECT_EQ(repeat.replacementCount, c.replacementCount);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnitRepeats,
    testing::Values(RepeatCase{"  ", " ", true, " ", 2, 1},
                    RepeatCase{"\r\n\r\n", "\r\n", true, "\r\n", 2, 1},
                    RepeatCase{"aaaa", "", true, "a", 4, 0},
                    RepeatCase{"abababab", "abab", true, "ab", 4, 2},
                    RepeatCase{"abab", "ab", true, "ab", 2, 1},
                    RepeatCase{"aa", "b", false, "", 0, 0},   // other unit
                    RepeatCase{"abab", "a", false, "", 0, 0},  // part of one
                    RepeatCase{"abab", "ba", false, "", 0, 0},  // turned round
                    RepeatCase{"aba", "a", false, "", 0, 0},   // not repeated
                    RepeatCase{"a", "", false, "", 0, 0},      // one unit
                    RepeatCase{"mobile", "", false, "", 0, 0}));

// What the loop leaves of a run of n units: it takes out a - b units at the
// run's start while a or more are left.
TEST(UnitRepeats, CollapseAsTheLoopDoes) {
  for (uint64_t a = 2; a <= 5; ++a) {
    for (uint64_t b = 0; b < a; ++b) {
      UnitRepeat repeat{"x", a, b};
      for (uint64_t n = a; n < 40; ++n) {
        uint64_t left = n, replacements = 0;
        while (left >= a) {
          left -= a - b;
          ++replacements;
        }
        EXPECT_EQ(collapsedCount(repeat, n), left) << a << " " << b << " " << n;
        EXPECT_EQ(collapseReplacements(repeat, n), replacements)
            << a << " " << b << " " << n;
      }
    }
  }
}

}  // namespace
