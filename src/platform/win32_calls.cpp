// The table's one instance, filled with the system's own functions. Alone
// in its file, so that a test can see that no other file of the program
// calls the system directly (tests/wine/calls_test.cmake).
#include "platform/win32_calls.h"

namespace platform {

// A program that links user32.dll has the system set it up for windows as
// it starts, which under Wine takes longer than a whole run on a small
// file. The library is loaded only when there is a message to show; from
// the system's folder alone, whatever lies beside the program.
int WINAPI messageBoxOnDemand(HWND owner, LPCWSTR text, LPCWSTR caption,
                              UINT type) {
  const HMODULE user32 =
      LoadLibraryExW(L"user32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const FARPROC found =
      user32 ? GetProcAddress(user32, "MessageBoxW") : nullptr;
  if (!found)
    return 0;
  // Through the type every function pointer may pass as.
  const auto box = reinterpret_cast<decltype(&::MessageBoxW)>(
      reinterpret_cast<void (*)()>(found));
  return box(owner, text, caption, type);
}

Win32Calls win32;

}  // namespace platform
