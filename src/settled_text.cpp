#include "settled_text.h"

#include <algorithm>
#include <cstring>

// The window spills all but its last keep_ bytes, and reads back half a
// window at a time. Between a spill and the next read-back at least keep_
// bytes are taken off, and between a read-back and the next spill half a
// window is added, so no byte goes back and forth more than a few times for
// each byte of work.
SettledText::SettledText(ByteSink& sink, size_t windowSize, size_t reach)
    : sink_(sink),
      windowSize_(std::max(windowSize, 4 * reach)),
      keep_(std::max(reach, windowSize_ / 256)),
      window_(new char[windowSize_]) {}

bool SettledText::appendSpilling(const char* data, size_t size) {
  while (size > 0) {
    if (top_ == windowSize_ && !spill())
      return false;
    const size_t n = std::min(size, windowSize_ - top_);
    std::memcpy(window_.get() + top_, data, n);
    top_ += n;
    data += n;
    size -= n;
  }
  return true;
}

char* SettledText::room(size_t n) {
  if (top_ + n > windowSize_ && !spill())
    return nullptr;
  return window_.get() + top_;
}

bool SettledText::finish() {
  if (!sink_.write(window_.get(), top_) || !sink_.flush())
    return false;
  spilled_ += top_;
  top_ = 0;
  return true;
}

bool SettledText::spill() {
  if (top_ <= keep_)
    return true;
  const size_t out = top_ - keep_;
  // The sink may keep pointing at the window until it flushes.
  if (!sink_.write(window_.get(), out) || !sink_.flush())
    return false;
  std::memmove(window_.get(), window_.get() + out, keep_);
  spilled_ += out;
  top_ = keep_;
  return true;
}

bool SettledText::readBack() {
  const size_t n = static_cast<size_t>(
      std::min<uint64_t>(spilled_, windowSize_ / 2));
  if (!sink_.flush())
    return false;
  std::memmove(window_.get() + n, window_.get(), top_);
  if (!sink_.takeBack(window_.get(), n))
    return false;
  spilled_ -= n;
  top_ += n;
  return true;
}
