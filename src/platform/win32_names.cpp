// Names and paths as the file calls take them. Every path of a run goes to
// the system in the \\?\ form (extended_path.h): the file read is the file
// the user dropped, whatever its name, and the copy gets exactly that name.
// Windows' own tidying would read and write "x" for "x.", a file of another
// name, and open a device for "aux.c".
#include <string>

#include "extended_path.h"
#include "platform/win32_layer.h"
#include "wtf8.h"

namespace platform {

std::string fromWide(const wchar_t* text, size_t size) {
  const std::u16string units(text, text + size);
  return wtf8FromUtf16(units.data(), units.size());
}

// What arrives here was made by fromWide, or is ASCII put around it; were it
// no WTF-8, the U+FFFD put in its place names no file it did not name.
std::wstring toWide(const std::string& text) {
  std::u16string units;
  utf16FromWtf8(text, &units);
  return std::wstring(units.begin(), units.end());
}

namespace {

// The current folder as the system keeps it; false, with the reason in
// GetLastError(), when it will not say.
bool currentFolder(std::string* folder) {
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = win32.GetCurrentDirectoryW(
        static_cast<DWORD>(wide.size()), wide.data());
    if (length == 0)
      return false;
    if (length < wide.size()) {
      *folder = fromWide(wide.data(), length);
      return true;
    }
    wide.resize(length);  // the room it needs, its end included
  }
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The drive's own current folder: Windows keeps one for each drive, which
// "D:x" means.
bool driveFolder(char drive, std::string* folder) {
  if (!currentFolder(folder))
    return false;
  const size_t at = folder->rfind("\\\\?\\", 0) == 0 ? 4 : 0;
  if (folder->size() > at + 1 && (*folder)[at + 1] == ':' &&
      upper((*folder)[at]) == upper(drive))
    return true;
  // Only the drive goes through the tidying call: it holds no name to tidy.
  const wchar_t name[] = {static_cast<wchar_t>(drive), L':', L'\0'};
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = win32.GetFullPathNameW(
        name, static_cast<DWORD>(wide.size()), wide.data(), nullptr);
    if (length == 0)
      return false;
    if (length < wide.size()) {
      *folder = fromWide(wide.data(), length);
      return true;
    }
    wide.resize(length);
  }
}

}  // namespace

std::wstring systemPath(const std::string& path) {
  std::string anchor;
  switch (anchorOf(path)) {
    case PathAnchor::None:
      break;
    case PathAnchor::CurrentFolder:
      if (!currentFolder(&anchor))
        return std::wstring();
      break;
    case PathAnchor::DriveFolder:
      if (!driveFolder(path[0], &anchor))
        return std::wstring();
      break;
  }
  return toWide(extendedPath(path, anchor));
}

}  // namespace platform
