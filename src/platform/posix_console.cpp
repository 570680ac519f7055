// The line that shows how far a long run is, on the terminal, and the clock
// that times it.
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/posix_layer.h"

namespace platform {

namespace {

bool gProgressDrawn = false;

// A run sent to the background (Ctrl+Z, bg) writes nothing over the line
// the user now types on, and is not stopped for writing to the terminal.
bool inForeground() {
  return tcgetpgrp(STDERR_FILENO) == getpgrp();
}

}  // namespace

bool progressWatched() {
  return isatty(STDERR_FILENO) == 1 && inForeground();
}

int64_t clockMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int progressWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return 80;
}

// Redrawn in place: back to the line's start, then the rest of the old
// line cleared.
void drawProgress(const std::string& line, int, const std::string&) {
  if (!inForeground())
    return;
  writeToUser("\r" + line + "\x1b[K");
  gProgressDrawn = true;
}

void eraseProgress() {
  if (!gProgressDrawn || !inForeground())
    return;
  writeToUser("\r\x1b[K");
  gProgressDrawn = false;
}

}  // namespace platform
