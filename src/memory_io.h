// A source over a string in memory, and a sink that builds one: the engine's
// input and output when the text is in memory, as in tests and benchmarks.
#ifndef TEXTMORPH_MEMORY_IO_H_
#define TEXTMORPH_MEMORY_IO_H_

#include <string>

#include "replace.h"

struct StringSource : ByteSource {
  const std::string& text;
  size_t at = 0;
  explicit StringSource(const std::string& t) : text(t) {}
  int64_t read(char* buffer, size_t capacity) override;
};

struct StringSink : ByteSink {
  std::string text;
  bool write(const char* data, size_t size) override;
  bool takeBack(char* buffer, size_t size) override;
};

#endif  // TEXTMORPH_MEMORY_IO_H_
