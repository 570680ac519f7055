// The text the engine has settled: free of occurrences, and final unless a
// later replacement reaches back into it. Only its newest part is kept in
// memory, in a window of fixed size; older bytes go out to the sink as the
// window fills, and come back from it when replacements reach below what the
// window holds. Memory so stays the same whatever the size of the file.
#ifndef TEXTMORPH_SETTLED_TEXT_H_
#define TEXTMORPH_SETTLED_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "replace_types.h"

class SettledText {
 public:
  // reach: the most bytes ever looked at or taken off at the end at once.
  SettledText(ByteSink& sink, size_t windowSize, size_t reach);

  uint64_t size() const { return spilled_ + top_; }

  // The end of the text: its last n bytes are end()[-n..0), once recall(n)
  // has brought them into the window.
  const char* end() const { return window_.get() + top_; }

  // How many of its last bytes are in the window.
  size_t held() const { return top_; }

  // False on every call below: the sink failed.
  bool recall(size_t n) { return top_ >= n || spilled_ == 0 || readBack(); }

  bool append(const char* data, size_t size) {
    if (size > windowSize_ - top_)
      return appendSpilling(data, size);
    std::memcpy(window_.get() + top_, data, size);
    top_ += size;
    return true;
  }
  bool append(char c) {
    if (top_ == windowSize_ && !spill())
      return false;
    window_[top_++] = c;
    return true;
  }

  // Takes the last n bytes off; n is at most the size.
  bool pop(size_t n) {
    if (!recall(n))
      return false;
    top_ -= n;
    return true;
  }

  // Room for n bytes at the end, to be filled and then made part of the text
  // with added(); n is at most largestRoom().
  char* room(size_t n);
  void added(size_t n) { top_ += n; }
  size_t largestRoom() const { return windowSize_ - keep_; }

  // Writes what is still in the window.
  bool finish();

  // Has the sink write out what it gathered.
  bool flush() { return sink_.flush(); }

 private:
  bool appendSpilling(const char* data, size_t size);
  bool spill();
  bool readBack();

  ByteSink& sink_;
  size_t windowSize_;
  size_t keep_;  // bytes left in the window when it spills
  std::unique_ptr<char[]> window_;
  size_t top_ = 0;
  uint64_t spilled_ = 0;  // bytes in the sink
};

#endif  // TEXTMORPH_SETTLED_TEXT_H_
