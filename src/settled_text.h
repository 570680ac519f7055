// The text the engine has settled: free of occurrences, and final unless a
// later replacement reaches back into it. Only its newest part is kept in
// memory, in a window of fixed size; older bytes go out to the sink as the
// window fills, and come back from it when replacements reach below what the
// window holds. Memory so stays the same whatever the size of the file.
//
// Long stretches of input that settle unchanged need not pass through the
// window at all: the sink takes them from where the input lies, and only
// their last bytes, as far as a replacement can look back, are copied.
#ifndef TEXTMORPH_SETTLED_TEXT_H_
#define TEXTMORPH_SETTLED_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "copy_bytes.h"
#include "replace_types.h"

// Stretches shorter than this are cheaper copied than handed over apart.
constexpr size_t kInPlaceFrom = 256;

class SettledText {
 public:
  // reach: the most bytes ever looked at or taken off at the end at once.
  SettledText(ByteSink& sink, size_t windowSize, size_t reach);

  uint64_t size() const { return handed_ + held(); }

  // The end of the text: its last n bytes are end()[-n..0), once recall(n)
  // has brought them into the window.
  const char* end() const { return window_.get() + top_; }

  // How many of its last bytes are in the window.
  size_t held() const { return top_ - sent_; }

  // False on every call below: the sink failed.
  bool recall(size_t n) { return held() >= n || handed_ == 0 || readBack(); }

  bool append(const char* data, size_t size) {
    if (size > windowSize_ - top_)
      return appendSpilling(data, size);
    copyBytes(window_.get() + top_, data, size);
    top_ += size;
    return true;
  }
  bool append(char c) {
    if (top_ == windowSize_ && !spill())
      return false;
    window_[top_++] = c;
    return true;
  }

  // Appends bytes that stay where they are until flush(): the sink takes
  // all but their end from there.
  bool appendInPlace(const char* data, size_t size) {
    return size < inPlaceFrom_ ? append(data, size)
                               : appendHandingOver(data, size);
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

  // Has the sink write out everything handed over so far, so that nothing
  // given to appendInPlace() is needed any more.
  bool flush() { return sink_.flush(); }

  // Writes what is still in the window.
  bool finish();

 private:
  bool appendHandingOver(const char* data, size_t size);
  bool appendSpilling(const char* data, size_t size);
  bool spill();
  bool readBack();

  ByteSink& sink_;
  size_t windowSize_;
  size_t reach_;
  size_t keep_;  // bytes left in the window when it spills
  size_t inPlaceFrom_;  // shorter stretches are copied into the window
  std::unique_ptr<char[]> window_;
  // window_[0, sent_) went to the sink, which may read it until it flushes;
  // window_[sent_, top_) is the end of the text.
  size_t sent_ = 0;
  size_t top_ = 0;
  uint64_t handed_ = 0;  // bytes given to the sink
};

#endif  // TEXTMORPH_SETTLED_TEXT_H_
