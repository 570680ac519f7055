#include "memory_io.h"

#include <algorithm>
#include <cstring>

int64_t StringSource::next(const char** data) {
  const size_t n = std::min(viewSize, text.size() - at);
  *data = text.data() + at;
  at += n;
  return static_cast<int64_t>(n);
}

bool StringSink::write(const char* data, size_t size) {
  gathered.emplace_back(data, size);
  return true;
}

bool StringSink::flush() {
  for (const auto& [data, size] : gathered)
    text.append(data, size);
  gathered.clear();
  return true;
}

bool StringSink::takeBack(char* buffer, size_t size) {
  flush();
  if (size > text.size())
    return false;
  std::memcpy(buffer, text.data() + text.size() - size, size);
  text.resize(text.size() - size);
  return true;
}
