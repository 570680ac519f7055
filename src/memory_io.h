// A source over a string in memory, and a sink that builds one: the engine's
// input and output when the text is in memory, as in tests and benchmarks.
#ifndef TEXTMORPH_MEMORY_IO_H_
#define TEXTMORPH_MEMORY_IO_H_

#include <string>
#include <utility>
#include <vector>

#include "replace_types.h"

// Hands out the text where it lies, viewSize bytes at a time.
struct StringSource : ByteSource {
  const std::string& text;
  size_t viewSize;
  size_t at = 0;
  explicit StringSource(const std::string& t, size_t view = size_t{1} << 18)
      : text(t), viewSize(view == 0 ? 1 : view) {}
  int64_t next(const char** data) override;
};

// Builds the text as a file sink would: the pieces it is given are read only
// when it flushes, so that an engine that changes one before then gives a
// wrong result in tests rather than a corrupt file in use.
struct StringSink : ByteSink {
  std::string text;  // what was flushed
  std::vector<std::pair<const char*, size_t>> gathered;
  bool write(const char* data, size_t size) override;
  bool flush() override;
  bool takeBack(char* buffer, size_t size) override;
};

#endif  // TEXTMORPH_MEMORY_IO_H_
