// What the files of the Windows layer share, and no one else uses.
#ifndef TEXTMORPH_PLATFORM_WIN32_LAYER_H_
#define TEXTMORPH_PLATFORM_WIN32_LAYER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/win32_calls.h"

namespace platform {

// Names and paths (win32_names.cpp).

// UTF-16 from the system as WTF-8, and back.
std::string fromWide(const wchar_t* text, size_t size);
std::wstring toWide(const std::string& text);

// path as the file calls take it: absolute and in the \\?\ form, every name
// exactly as given. Empty, with the reason in GetLastError(), when path is
// relative and the system will not say to what.
std::wstring systemPath(const std::string& path);

// Handles, kept opaque in platform.h.
inline HANDLE toHandle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}
inline intptr_t fromHandle(HANDLE handle) {
  return reinterpret_cast<intptr_t>(handle);
}

// One ReadFile or WriteFile takes at most a DWORD's worth.
inline DWORD chunkOf(size_t size) {
  const size_t most = size_t{1} << 30;
  return static_cast<DWORD>(size < most ? size : most);
}

// Waiting for files other programs hold (platform_win32.cpp).

// Virus scanners and the search indexer open a file for a moment, often just
// after it was written. Windows' own tools wait for them rather than fail,
// and so does textmorph, for about two seconds in all.
bool heldByAnother(DWORD error);

// Calls attempt until it succeeds, fails for a reason held(GetLastError())
// does not accept, or time is up. The last error is attempt's.
template <typename Attempt, typename Held>
bool retryWhileHeld(Attempt attempt, Held held) {
  constexpr DWORD kPatienceMs = 2000;
  DWORD waited = 0;
  for (DWORD wait = 10;; wait *= 2) {
    if (attempt())
      return true;
    const DWORD error = GetLastError();
    if (!held(error) || waited >= kPatienceMs) {
      SetLastError(error);
      return false;
    }
    wait = std::min(wait, kPatienceMs - waited);
    win32.Sleep(wait);
    waited += wait;
  }
}

template <typename Attempt>
bool retryWhileHeld(Attempt attempt) {
  return retryWhileHeld(attempt, heldByAnother);
}

bool deleteWhenLetGo(const std::wstring& path);

// The pending file (win32_pending.cpp).

// Marks the open file to be deleted as it is closed, or takes the mark off.
bool markForDeletion(PendingFile* file, bool deleted);

// Writes out what writePending gathered in memory.
bool writeGathered(PendingFile* file);

// Leftovers of other runs (win32_leftovers.cpp).

// A name in directory no other run picks, without an ending:
// directory + ".textmorph-PID-N-COMPUTER".
std::string ownedName(const std::string& directory);

// Removes what runs that are gone left in directory.
void removeLeftovers(const std::string& directory);

}  // namespace platform

#endif  // TEXTMORPH_PLATFORM_WIN32_LAYER_H_
