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
      reach_(reach),
      keep_(std::max(reach, windowSize_ / 256)),
      inPlaceFrom_(std::max(kInPlaceFrom, 2 * reach)),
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

bool SettledText::appendHandingOver(const char* data, size_t size) {
  // What a replacement may still look at or take off stays in the window.
  const size_t copied = reach_;
  if (!sink_.write(window_.get() + sent_, held()) ||
      !sink_.write(data, size - copied))
    return false;
  handed_ += held() + size - copied;
  sent_ = top_;
  if (windowSize_ - top_ < copied) {
    if (!sink_.flush())
      return false;
    sent_ = top_ = 0;
  }
  std::memcpy(window_.get() + top_, data + size - copied, copied);
  top_ += copied;
  return true;
}

char* SettledText::room(size_t n) {
  if (top_ + n > windowSize_ && !spill())
    return nullptr;
  return window_.get() + top_;
}

bool SettledText::finish() {
  if (!sink_.write(window_.get() + sent_, held()) || !sink_.flush())
    return false;
  handed_ += held();
  sent_ = top_ = 0;
  return true;
}

bool SettledText::spill() {
  const size_t kept = std::min(held(), keep_);
  const size_t out = held() - kept;
  if (!sink_.write(window_.get() + sent_, out))
    return false;
  handed_ += out;
  // The sink may read the window until it flushes.
  if (!sink_.flush())
    return false;
  std::memmove(window_.get(), window_.get() + top_ - kept, kept);
  sent_ = 0;
  top_ = kept;
  return true;
}

bool SettledText::readBack() {
  const size_t n = static_cast<size_t>(
      std::min<uint64_t>(handed_, windowSize_ / 2));
  if (!sink_.flush())
    return false;
  const size_t kept = held();
  std::memmove(window_.get() + n, window_.get() + sent_, kept);
  sent_ = 0;
  top_ = n + kept;
  if (!sink_.takeBack(window_.get(), n))
    return false;
  handed_ -= n;
  return true;
}
