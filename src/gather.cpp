#include "gather.h"

#include "copy_bytes.h"

GatheringSink::GatheringSink() : GatheringSink(Limits{}) {}

GatheringSink::GatheringSink(const Limits& limits)
    : limits_(limits), block_(new char[limits.blockSize]) {
  pieces_.reserve(limits_.mostPieces);
}

bool GatheringSink::write(const char* data, size_t size) {
  if (size == 0)
    return true;
  if (size < limits_.copyBelow && size <= limits_.blockSize) {
    if (limits_.blockSize - copied_ < size && !flush())
      return false;
    char* to = block_.get() + copied_;
    copyBytes(to, data, size);
    copied_ += size;
    data = to;
  }
  // A piece that goes on where the last one ended joins it: a run of copied
  // pieces is one.
  if (!pieces_.empty() && pieces_.back().data + pieces_.back().size == data)
    pieces_.back().size += size;
  else
    pieces_.push_back({data, size});
  gathered_ += size;
  return (pieces_.size() < limits_.mostPieces &&
          gathered_ < limits_.mostBytes) ||
         flush();
}

bool GatheringSink::flush() {
  const bool written = writePieces(pieces_.data(), pieces_.size());
  pieces_.clear();
  gathered_ = 0;
  copied_ = 0;
  return written;
}

bool GatheringSink::takeBack(char* buffer, size_t size) {
  return flush() && takeBackWritten(buffer, size);
}
