// What the user is told: message boxes, and the system's own words for why
// a call failed.
#include <string>

#include "platform/platform.h"
#include "platform/win32_layer.h"

namespace platform {

void showMessage(const std::string& text) {
  win32.MessageBoxW(nullptr, toWide(text).c_str(), L"TEXTMORPH", MB_OK);
}

std::string describeError(int code) {
  if (const char* own = ownReason(code))
    return own;
  wchar_t* text = nullptr;
  // Language 0: the user's own, as far as the system has its messages.
  const DWORD length = win32.FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text),
      0, nullptr);
  std::wstring wide;
  // One line: each run of line ends becomes a space.
  for (DWORD i = 0; text && i < length; ++i) {
    if (text[i] != L'\r' && text[i] != L'\n')
      wide.push_back(text[i]);
    else if (!wide.empty() && wide.back() != L' ')
      wide.push_back(L' ');
  }
  if (text)
    win32.LocalFree(text);
  // The message goes inside parentheses that end a sentence.
  while (!wide.empty() && (wide.back() == L' ' || wide.back() == L'.' ||
                           wide.back() == L'\u3002'))
    wide.pop_back();
  if (wide.empty())
    return "error " + std::to_string(code);
  return fromWide(wide.data(), wide.size());
}

bool isWriteRefused(int code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT;
}

}  // namespace platform
