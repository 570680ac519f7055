// Windows services. Everything textmorph gets from the system, arguments,
// its own path and file names, comes as UTF-16 and is handed on as WTF-8
// (wtf8.h), and goes back to the wide calls the same way: no name passes
// through the ANSI code page, which turns letters outside it into '?' or,
// by best fit, into other letters that may name another file.
//
// The layer's files, one service each:
//   win32_calls.h/.cpp  the table of every call to the system
//   platform_win32.cpp  arguments, the program's path, waiting
//   win32_names.cpp     names and paths as the file calls take them
//   win32_messages.cpp  message boxes and the system's words for errors
//   win32_identity.cpp  which file a name reaches, and its own name
//   win32_input.cpp     reading the dropped file and newString.ini
//   win32_pending.cpp   the pending file: made, written, taken back
//   win32_commit.cpp    the pending file put in the old file's place
//   win32_leftovers.cpp what runs that are gone left behind
#include "platform/platform.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32_layer.h"

// The C runtime's splitting and wildcard expansion of the command line, on
// its UTF-16 form. _dowildcard is the runtime's switch for * and ?, which
// linking CRT_glob.o turns on.
extern "C" int _dowildcard;
struct StartupInfo {
  int newMode;
};
extern "C" int __wgetmainargs(int* count, wchar_t*** arguments,
                              wchar_t*** environment, int expandWildcards,
                              StartupInfo* start);

namespace platform {

const bool kWindowsPaths = true;

std::vector<std::string> arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  StartupInfo start{0};
  // Fails only when memory runs out at start-up; the narrow arguments would
  // name the wrong files, so only the program's name is kept.
  if (__wgetmainargs(&count, &wide, &environment, _dowildcard, &start) < 0 ||
      !wide)
    return std::vector<std::string>(argv, argv + std::min(argc, 1));
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i)
    args.push_back(fromWide(wide[i], wcslen(wide[i])));
  return args;
}

std::string executablePath(int* error) {
  // A long path fills the buffer and comes back cut; ask again with more
  // room, up to the longest path there is.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = win32.GetModuleFileNameW(nullptr, path.data(), size);
    if (length == 0) {
      *error = static_cast<int>(GetLastError());
      return std::string();
    }
    if (length < size)
      return fromWide(path.data(), length);
    if (size >= 32768) {
      *error = ERROR_INSUFFICIENT_BUFFER;
      return std::string();
    }
    path.resize(2 * path.size());
  }
}

bool heldByAnother(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

bool deleteWhenLetGo(const std::wstring& path) {
  return retryWhileHeld(
      [&] { return win32.DeleteFileW(path.c_str()) != 0; });
}

}  // namespace platform
