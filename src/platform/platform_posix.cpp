// The arguments and the program's own path on POSIX systems.
#include <errno.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

const bool kWindowsPaths = false;

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string executablePath(int* error) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      *error = errno;
      return std::string();
    }
    if (static_cast<size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);  // it may have been cut: ask again
  }
}

}  // namespace platform
