#include "writer.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "copy_bytes.h"

namespace {

// The size of the block that tells the writing thread to end.
constexpr size_t kEnd = SIZE_MAX;

}  // namespace

WriterSink::WriterSink() : WriterSink(Limits{}) {}

WriterSink::WriterSink(const Limits& limits)
    : limits_{std::max<size_t>(limits.blockSize, 1),
              std::max<size_t>(limits.blocks, 2)} {}

WriterSink::~WriterSink() { stop(); }

bool WriterSink::start() {
  blocks_.resize(limits_.blocks);
  for (auto& block : blocks_) {
    block.reset(new (std::nothrow) char[limits_.blockSize]);
    if (!block)
      return false;
  }
  sizes_.assign(limits_.blocks, 0);
  if (!platform::createSemaphore(static_cast<int>(limits_.blocks - 1),
                                 &free_))
    return false;
  if (!platform::createSemaphore(0, &full_)) {
    platform::closeSemaphore(&free_);
    return false;
  }
  if (!platform::startThread(writeBlocks, this, &thread_)) {
    platform::closeSemaphore(&full_);
    platform::closeSemaphore(&free_);
    return false;
  }
  running_ = true;
  return true;
}

void WriterSink::writeBlocks(void* context) {
  WriterSink& sink = *static_cast<WriterSink*>(context);
  for (size_t at = 0;; at = (at + 1) % sink.limits_.blocks) {
    platform::waitSemaphore(&sink.full_);
    const size_t size = sink.sizes_[at];
    if (size == kEnd)
      return;
    // After a failure the blocks still come, and are let go unwritten, so
    // that the other thread never waits for a free one in vain.
    if (!sink.failed_.load() && !sink.stopping_.load() &&
        !sink.writeBlock(sink.blocks_[at].get(), size))
      sink.failed_.store(true);
    platform::postSemaphore(&sink.free_);
  }
}

void WriterSink::push(size_t size) {
  sizes_[filling_] = size;
  platform::postSemaphore(&full_);
  platform::waitSemaphore(&free_);
  filling_ = (filling_ + 1) % limits_.blocks;
  filled_ = 0;
}

bool WriterSink::write(const char* data, size_t size) {
  while (size > 0) {
    if (failed_.load())
      return false;
    const size_t n = std::min(size, limits_.blockSize - filled_);
    copyBytes(blocks_[filling_].get() + filled_, data, n);
    filled_ += n;
    data += n;
    size -= n;
    if (filled_ == limits_.blockSize)
      push(filled_);
  }
  return !failed_.load();
}

bool WriterSink::flush() { return !failed_.load(); }

void WriterSink::drain() {
  if (filled_ > 0)
    push(filled_);
  // Every block but the one being filled is free once the writer is done.
  for (size_t i = 1; i < limits_.blocks; ++i)
    platform::waitSemaphore(&free_);
  for (size_t i = 1; i < limits_.blocks; ++i)
    platform::postSemaphore(&free_);
}

bool WriterSink::takeBack(char* buffer, size_t size) {
  drain();
  return !failed_.load() && takeBackWritten(buffer, size);
}

void WriterSink::end() {
  sizes_[filling_] = kEnd;
  platform::postSemaphore(&full_);
  platform::joinThread(&thread_);
  platform::closeSemaphore(&full_);
  platform::closeSemaphore(&free_);
  running_ = false;
}

bool WriterSink::finish() {
  if (running_) {
    drain();
    end();
  }
  return !failed_.load();
}

void WriterSink::stop() {
  if (!running_)
    return;
  stopping_.store(true);
  end();
}
