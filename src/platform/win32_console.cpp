// The line that shows how far a long run is, in the console window Windows
// gives every run of a console program, and the window's title, which the
// taskbar shows too.
#include <algorithm>
#include <atomic>
#include <string>

#include "platform/platform.h"
#include "platform/win32_layer.h"

namespace platform {

namespace {

// The console the line goes to; null where neither standard error nor
// standard output is one.
HANDLE gConsole = nullptr;
int gDrawnColumns = -1;  // of the line drawn; -1: none is
std::wstring gTitle;     // the window's own, while the line shows
bool gTitleKept = false;

void writeConsole(const std::wstring& text) {
  DWORD wrote = 0;
  win32.WriteConsoleW(gConsole, text.data(), static_cast<DWORD>(text.size()),
                      &wrote, nullptr);
}

void erase() {
  if (gDrawnColumns < 0)
    return;
  writeConsole(L"\r" + std::wstring(static_cast<size_t>(gDrawnColumns), L' ') +
               L"\r");
  gDrawnColumns = -1;
  if (gTitleKept)
    win32.SetConsoleTitleW(gTitle.c_str());
  gTitleKept = false;
}

// Back to the line's start, and the new line over the old one; where the
// old one was longer, spaces over its rest, and the cursor back after the
// new one.
void draw(const std::string& line, int columns, const std::string& title) {
  std::wstring text = L"\r" + toWide(line);
  if (gDrawnColumns > columns) {
    const size_t rest = static_cast<size_t>(gDrawnColumns - columns);
    text += std::wstring(rest, L' ') + std::wstring(rest, L'\b');
  }
  writeConsole(text);
  gDrawnColumns = columns;
  if (!gTitleKept) {
    // At most 64 KiB, the documentation says. A title that cannot be read
    // cannot be put back either, so it is left alone.
    gTitle.assign(32768, L'\0');
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        win32.GetConsoleTitleW(gTitle.data(),
                               static_cast<DWORD>(gTitle.size()));
    gTitleKept = length > 0 || GetLastError() == ERROR_SUCCESS;
    gTitle.resize(gTitleKept ? std::min<size_t>(length, gTitle.size()) : 0);
  }
  if (gTitleKept)
    win32.SetConsoleTitleW(toWide(title).c_str());
}

// Ctrl+C, Ctrl+Break and a closed window come on a thread of their own.
// The run's thread draws only while it is not stopping, and the handler
// erases only once the run's thread is not drawing: whichever sets its flag
// first, the other sees it.
std::atomic<bool> gStopping{false};
std::atomic<bool> gDrawing{false};

// The line erased and the title put back, then the system's own handling:
// the process ends, and its pending file, marked for deletion, goes with it.
BOOL WINAPI onStop(DWORD) {
  gStopping = true;
  // A thread held still mid-draw is waited for a moment only.
  for (int wait = 0; gDrawing && wait < 100; ++wait)
    win32.Sleep(1);
  erase();
  return FALSE;
}

// Runs draw() on the run's thread unless the run is being stopped.
template <typename Draw>
void unlessStopping(Draw draw) {
  gDrawing = true;
  if (!gStopping)
    draw();
  gDrawing = false;
}

}  // namespace

// A handle that is a file or a pipe fails GetConsoleMode: what goes there is
// captured, and stays as it was. A console that a caller set to take '\r'
// and '\b' as characters cannot have a line redrawn in place.
bool progressWatched() {
  for (const DWORD which : {STD_ERROR_HANDLE, STD_OUTPUT_HANDLE}) {
    const HANDLE handle = win32.GetStdHandle(which);
    DWORD mode = 0;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        win32.GetConsoleMode(handle, &mode) &&
        (mode & ENABLE_PROCESSED_OUTPUT)) {
      gConsole = handle;
      // Without it a stopped run would leave its line and title behind.
      win32.SetConsoleCtrlHandler(onStop, TRUE);
      return true;
    }
  }
  return false;
}

// The system's tick count, which neither a change of the time of day nor
// of the time zone moves.
int64_t clockMs() { return static_cast<int64_t>(win32.GetTickCount64()); }

int progressWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!gConsole || !win32.GetConsoleScreenBufferInfo(gConsole, &info))
    return 80;
  // The buffer's width is where lines wrap; a narrower window hides the rest.
  return std::min(info.srWindow.Right - info.srWindow.Left + 1,
                  static_cast<int>(info.dwSize.X));
}

void drawProgress(const std::string& line, int columns,
                  const std::string& title) {
  if (gConsole)
    unlessStopping([&] { draw(line, columns, title); });
}

void eraseProgress() {
  unlessStopping(erase);
}

}  // namespace platform
