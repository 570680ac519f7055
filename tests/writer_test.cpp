#include "writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

namespace {

// Writes into a string on the writing thread; the write numbered failAt, and
// every one after it, fails.
struct FailingSink : WriterSink {
  explicit FailingSink(const Limits& limits) : WriterSink(limits) {}
  std::string text;
  int failAt = -1;
  std::atomic<int> writes{0};
  bool writeBlock(const char* data, size_t size) override {
    if (++writes > failAt && failAt >= 0)
      return false;
    text.append(data, size);
    return true;
  }
  bool takeBackWritten(char* buffer, size_t size) override {
    std::memcpy(buffer, text.data() + text.size() - size, size);
    text.resize(text.size() - size);
    return true;
  }
};

WriterSink::Limits blocksOf(size_t size, size_t count) {
  WriterSink::Limits limits;
  limits.blockSize = size;
  limits.blocks = count;
  return limits;
}

TEST(WriterSink, WritesEveryByteInOrder) {
  for (const size_t blocks : {2, 3, 8}) {
    FailingSink sink(blocksOf(7, blocks));
    ASSERT_TRUE(sink.start());
    std::string expected;
    for (int i = 0; i < 500; ++i) {
      const std::string piece(static_cast<size_t>(i % 17), static_cast<char>('a' + i % 26));
      expected += piece;
      ASSERT_TRUE(sink.write(piece.data(), piece.size()));
    }
    ASSERT_TRUE(sink.finish());
    EXPECT_EQ(sink.text, expected) << blocks << " blocks";
  }
}

// A piece is copied as it is handed over: the caller may reuse its memory
// at once, before any flush.
TEST(WriterSink, CopiesEachPieceAtOnce) {
  FailingSink sink(blocksOf(4, 2));
  ASSERT_TRUE(sink.start());
  std::string scratch = "abcdefghij";
  ASSERT_TRUE(sink.write(scratch.data(), scratch.size()));
  scratch.assign(scratch.size(), '#');
  ASSERT_TRUE(sink.finish());
  EXPECT_EQ(sink.text, "abcdefghij");
}

// What was handed over, written or still queued, comes back in order.
TEST(WriterSink, TakesBackWhatTheOtherThreadWrote) {
  FailingSink sink(blocksOf(3, 2));
  ASSERT_TRUE(sink.start());
  ASSERT_TRUE(sink.write("0123456789", 10));
  char back[5];
  ASSERT_TRUE(sink.takeBack(back, 5));
  EXPECT_EQ(std::string(back, 5), "56789");
  ASSERT_TRUE(sink.write("xy", 2));
  ASSERT_TRUE(sink.finish());
  EXPECT_EQ(sink.text, "01234xy");
}

// A failed write on the writing thread stops the engine's side within the
// queue's length, however much is still to come, and never leaves it
// waiting for a free block; nothing after the failure is written.
TEST(WriterSink, AFailedWriteStopsTheOtherThread) {
  for (const int failAt : {0, 1, 5}) {
    for (const size_t blocks : {2, 4}) {
      FailingSink sink(blocksOf(2, blocks));
      sink.failAt = failAt;
      ASSERT_TRUE(sink.start());
      int accepted = 0;
      while (accepted < 100000 && sink.write("ab", 2))
        ++accepted;
      EXPECT_LT(accepted, 100000) << "fail at " << failAt;
      EXPECT_FALSE(sink.flush());
      EXPECT_FALSE(sink.finish());
      std::string written;
      for (int i = 0; i < failAt; ++i)
        written += "ab";
      EXPECT_EQ(sink.text, written);
    }
  }
}

// A run that gives up ends the thread without waiting for the queue to be
// written; the destructor does the same for a sink never finished.
TEST(WriterSink, StoppingWritesNothingMore) {
  FailingSink sink(blocksOf(1 << 10, 4));
  ASSERT_TRUE(sink.start());
  const std::string piece(10000, 'x');
  ASSERT_TRUE(sink.write(piece.data(), piece.size()));
  sink.stop();
  EXPECT_LE(sink.text.size(), piece.size());
  EXPECT_EQ(sink.text.find_first_not_of('x'), std::string::npos);
  {
    FailingSink dropped(blocksOf(16, 2));
    ASSERT_TRUE(dropped.start());
    ASSERT_TRUE(dropped.write(piece.data(), piece.size()));
  }
}

}  // namespace
