// The line that shows how far a long run is, on the terminal, the clock
// that times it, and what a run stopped by the terminal or by kill does
// before it ends.
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/posix_layer.h"

namespace platform {

namespace {

// Read by the stop handler: set before the line is drawn, cleared once it
// is erased.
volatile sig_atomic_t gProgressDrawn = 0;

const char kErase[] = "\r\x1b[K";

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
  gProgressDrawn = 1;
  writeToUser("\r" + line + "\x1b[K");
}

void eraseProgress() {
  if (!gProgressDrawn || !inForeground())
    return;
  writeToUser(kErase);
  gProgressDrawn = 0;
}

namespace {

const int kStopSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT};

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kStopSignals)
    sigaddset(&set, signal);
  return set;
}

// Only calls that are safe in a signal handler. A terminal that was closed
// takes no erase; the write then fails, and nothing is lost.
void onStop(int signal) {
  if (gProgressDrawn && tcgetpgrp(STDERR_FILENO) == getpgrp())
    (void)!write(STDERR_FILENO, kErase, sizeof kErase - 1);
  removeNamedPending();
  // Ends the run as the signal would have: it arrives again, with its
  // default action, once the handler returns.
  ::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

void cleanUpWhenStopped() {
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  struct sigaction action = {};
  action.sa_handler = onStop;
  action.sa_mask = stopSignals();  // one handler at a time
  for (int signal : kStopSignals) {
    struct sigaction before;
    if (sigaction(signal, nullptr, &before) == 0 &&
        before.sa_handler != SIG_IGN)
      (void)sigaction(signal, &action, nullptr);
  }
}

StopsHeld::StopsHeld() {
  const sigset_t held = stopSignals();
  sigprocmask(SIG_BLOCK, &held, &before_);
}

StopsHeld::~StopsHeld() {
  sigprocmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace platform
