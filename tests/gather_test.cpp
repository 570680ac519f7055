#include "gather.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Keeps what it is given, as a file would, and each call's pieces.
struct RecordingSink : GatheringSink {
  explicit RecordingSink(const Limits& limits) : GatheringSink(limits) {}
  std::string written;
  std::vector<std::vector<platform::Piece>> calls;
  bool writePieces(const platform::Piece* pieces, size_t count) override {
    calls.emplace_back(pieces, pieces + count);
    for (size_t i = 0; i < count; ++i)
      written.append(pieces[i].data, pieces[i].size);
    return true;
  }
  bool takeBackWritten(char* buffer, size_t size) override {
    if (size > written.size())
      return false;
    std::memcpy(buffer, written.data() + written.size() - size, size);
    written.resize(written.size() - size);
    return true;
  }
};

// Copied pieces and pieces left where they lie, side by side in every
// order, through limits so small that every kind of flush falls between
// them: a full block, too many pieces, too many bytes, and the engine's own.
// A piece short enough to be copied comes from a source that is scribbled
// over as soon as it is handed over: a piece that went out of order, or was
// read after the call, shows in the result.
TEST(GatheringSink, KeepsTheOrderOfCopiedAndInPlacePiecesAcrossFlushes) {
  std::mt19937 random(17);
  for (int round = 0; round < 300; ++round) {
    GatheringSink::Limits limits;
    limits.copyBelow = 1 + random() % 12;
    limits.blockSize = 1 + random() % 24;
    limits.mostPieces = 1 + random() % 5;
    limits.mostBytes = 1 + random() % 60;
    RecordingSink sink(limits);
    // In-place pieces point into text, which stays until the next flush.
    std::string text(4000, ' ');
    for (char& c : text)
      c = static_cast<char>('a' + random() % 26);
    std::string expected;
    std::string scratch;
    size_t at = 0;
    for (int piece = 0; piece < 200 && at < text.size(); ++piece) {
      const size_t n = std::min<size_t>(random() % 20, text.size() - at);
      if (n < limits.copyBelow && n <= limits.blockSize) {
        // To be copied: from a source that lives no longer than the call.
        scratch.assign(text, at, n);
        ASSERT_TRUE(sink.write(scratch.data(), n));
        scratch.assign(n, '#');
      } else {
        ASSERT_TRUE(sink.write(text.data() + at, n));
      }
      expected.append(text, at, n);
      at += n;
      if (random() % 16 == 0) {
        ASSERT_TRUE(sink.flush());
      }
    }
    ASSERT_TRUE(sink.flush());
    ASSERT_EQ(sink.written, expected) << "round " << round;
  }
}

// Short pieces go out as one; long ones where they lie, never copied.
TEST(GatheringSink, JoinsShortPiecesAndLeavesLongOnesInPlace) {
  GatheringSink::Limits limits;
  limits.copyBelow = 8;
  RecordingSink sink(limits);
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (size_t at = 0; at < 12; at += 3)
    ASSERT_TRUE(sink.write(text.data() + at, 3));
  ASSERT_TRUE(sink.write(text.data() + 12, 10));
  ASSERT_TRUE(sink.write(text.data() + 22, 2));
  ASSERT_TRUE(sink.flush());
  ASSERT_EQ(sink.calls.size(), 1u);
  const std::vector<platform::Piece>& pieces = sink.calls[0];
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(std::string(pieces[0].data, pieces[0].size), "0123456789ab");
  EXPECT_NE(pieces[0].data, text.data());
  EXPECT_EQ(pieces[1].data, text.data() + 12);
  EXPECT_EQ(pieces[1].size, 10u);
  EXPECT_EQ(std::string(pieces[2].data, pieces[2].size), "mn");
}

// What is taken back is what was written last, copied or not, gathered or
// already out.
TEST(GatheringSink, TakesBackTheEndOfWhatWasWritten) {
  GatheringSink::Limits limits;
  limits.copyBelow = 4;
  RecordingSink sink(limits);
  const std::string text = "abcdefghij";
  ASSERT_TRUE(sink.write(text.data(), 6));
  ASSERT_TRUE(sink.write(text.data() + 6, 2));
  char back[5];
  ASSERT_TRUE(sink.takeBack(back, 5));
  EXPECT_EQ(std::string(back, 5), "defgh");
  EXPECT_EQ(sink.written, "abc");
  ASSERT_TRUE(sink.write(text.data() + 8, 2));
  ASSERT_TRUE(sink.flush());
  EXPECT_EQ(sink.written, "abcij");
}

}  // namespace
