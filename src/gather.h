// Gathers the pieces the engine hands over into few, long ones, for one
// system call of many. Most pieces point into the input where it lies, and
// stay there. Short ones, such as a replacement and the bytes around it, are
// copied next to each other into a block of our own while they are still in
// the processor's cache: the system then meets one long piece where it
// would meet hundreds of short ones, each of which costs it about as much as
// copying a few hundred bytes.
#ifndef TEXTMORPH_GATHER_H_
#define TEXTMORPH_GATHER_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "replace_types.h"

class GatheringSink : public ByteSink {
 public:
  struct Limits {
    size_t mostPieces = 1024;  // as many as one writev takes
    // Bytes gathered before they are written: about what the processor's
    // cache holds, so that they are written while still in it.
    size_t mostBytes = size_t{1} << 20;
    // Pieces shorter than this are copied: copying a KiB costs about what
    // the system's own work on a piece costs, and where it takes one piece
    // a call (Windows), every piece is copied anyway to join the others.
    size_t copyBelow = size_t{1} << 16;
    size_t blockSize = size_t{1} << 20;  // of the block they are copied to
  };

  GatheringSink();
  explicit GatheringSink(const Limits& limits);

  bool write(const char* data, size_t size) override;
  bool flush() override;
  bool takeBack(char* buffer, size_t size) override;

 protected:
  // Writes the pieces, in order, after everything written before.
  virtual bool writePieces(const platform::Piece* pieces, size_t count) = 0;
  // Moves the last size bytes written into buffer, and cuts them off.
  virtual bool takeBackWritten(char* buffer, size_t size) = 0;

 private:
  const Limits limits_;
  std::vector<platform::Piece> pieces_;
  size_t gathered_ = 0;  // bytes in pieces_
  std::unique_ptr<char[]> block_;
  size_t copied_ = 0;  // bytes of block_ in pieces_
};

#endif  // TEXTMORPH_GATHER_H_
