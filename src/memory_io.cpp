#include "memory_io.h"

#include <algorithm>
#include <cstring>

int64_t StringSource::read(char* buffer, size_t capacity) {
  const size_t n = std::min(capacity, text.size() - at);
  std::memcpy(buffer, text.data() + at, n);
  at += n;
  return static_cast<int64_t>(n);
}

bool StringSink::write(const char* data, size_t size) {
  text.append(data, size);
  return true;
}

bool StringSink::takeBack(char* buffer, size_t size) {
  if (size > text.size())
    return false;
  std::memcpy(buffer, text.data() + text.size() - size, size);
  text.resize(text.size() - size);
  return true;
}
