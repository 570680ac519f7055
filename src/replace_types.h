// What every part of the replacement engine speaks in: the settings, the
// source it reads and the sink it writes, its outcomes and its options.
#ifndef TEXTMORPH_REPLACE_TYPES_H_
#define TEXTMORPH_REPLACE_TYPES_H_

#include <cstddef>
#include <cstdint>
#include <string>

// What to look for and what to put in its place: byte strings of any bytes.
struct ReplaceSettings {
  std::string replacementText;
  std::string searchText;
};

// Where the engine takes its input from, in order.
struct ByteSource {
  virtual ~ByteSource() = default;
  // The next bytes of the input: *data points at them, and they stay as they
  // are until the next call. Returns their count, 0 at the end, -1 on error.
  virtual int64_t next(const char** data) = 0;
};

// Where the engine puts its output, in order. The engine keeps only the end
// of the text in memory, and takes written bytes back when a replacement
// reaches back into them.
struct ByteSink {
  virtual ~ByteSink() = default;
  // Adds size bytes after everything before. They must stay as they are
  // until the next flush() or takeBack(): a sink may gather many pieces and
  // write them with one system call.
  virtual bool write(const char* data, size_t size) = 0;
  // Writes out everything gathered.
  virtual bool flush() = 0;
  // Moves the last size bytes written into buffer, and cuts them off.
  virtual bool takeBack(char* buffer, size_t size) = 0;
};

enum class ReplaceStatus {
  Done,
  EmptySearch,                // an empty search text occurs everywhere
  ReplacementHoldsSearch,     // every replacement leaves an occurrence
  TooLarge,                   // the result would pass the ceiling
  Endless,                    // more replacements than the ceiling allows
  ReadFailed,
  WriteFailed,
};

struct ReplaceOptions {
  uint64_t ceiling = 0;                 // 0: resultCeiling(inputSize)
  size_t chunkSize = size_t{1} << 18;   // bytes copied at a time, see engine
  size_t windowSize = size_t{1} << 20;  // of the text's end kept in memory
  // Bytes searched at a time: about what the processor's cache holds, so
  // that what was searched is still there when the sink writes it out.
  size_t blockSize = size_t{1} << 20;
};

#endif  // TEXTMORPH_REPLACE_TYPES_H_
