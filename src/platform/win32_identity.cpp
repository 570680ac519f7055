// Which file a name reaches. Windows takes several names for one file: any
// case of its name, its short (8.3) name, and its data stream written out
// ("x::$DATA"); hard links are names of their own. So a file is known by
// its volume and file ID, and a name by the entry its folder lists for it.
#include <algorithm>
#include <string>

#include "paths.h"
#include "platform/platform.h"
#include "platform/win32_layer.h"

namespace platform {

namespace {

// As the file system compares names: each letter upper-cased by the
// system's table, so "äRGER.EXE" is "Ärger.exe".
bool sameName(const wchar_t* a, const std::wstring& b) {
  return win32.CompareStringOrdinal(a, -1, b.data(),
                                    static_cast<int>(b.size()),
                                    TRUE) == CSTR_EQUAL;
}

// The name folder lists the file named name by, or empty where that is name
// itself, in any case. The whole listing is read and compared here: the last
// part of a path given to FindFirstFileExW is a pattern, even in a path of
// the \\?\ form, which the file system matches in ways of its own. False,
// with the reason in GetLastError(), when the folder cannot be read.
bool listedName(const std::string& folder, const std::wstring& name,
                std::wstring* own) {
  own->clear();
  // Windows names hold no ':': one names a stream of the file before it.
  const size_t stream = name.find(L':');
  const std::wstring file = name.substr(0, stream);
  WIN32_FIND_DATAW found;
  const HANDLE search = win32.FindFirstFileExW(
      systemPath(folder + "*").c_str(), FindExInfoStandard, &found,
      FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE)
    return false;
  bool listed = false;
  bool more = true;
  std::wstring shortOf;
  while (!listed && more) {
    if (sameName(found.cFileName, file)) {
      listed = true;
      if (stream != std::wstring::npos)
        *own = found.cFileName;
    } else if (found.cAlternateFileName[0] &&
               sameName(found.cAlternateFileName, file)) {
      shortOf = found.cFileName;
    }
    more = !listed && win32.FindNextFileW(search, &found);
  }
  const DWORD error = listed ? NO_ERROR : GetLastError();
  win32.FindClose(search);
  if (!listed && error != ERROR_NO_MORE_FILES) {
    SetLastError(error);
    return false;
  }
  // A long name that matches comes first: on Wine a file may be named like
  // another one's short name, and that name reaches the file of its own.
  if (!listed)
    *own = shortOf;
  return true;
}

// The identity of the file at name, in the \\?\ form.
Lookup identify(const std::wstring& name, FileIdentity* identity,
                int* error) {
  // No access to the data: a file that another program holds opens all
  // the same, and a folder too.
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (!retryWhileHeld([&] {
        handle = win32.CreateFileW(
            name.c_str(), 0,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        return handle != INVALID_HANDLE_VALUE;
      })) {
    const DWORD failed = GetLastError();
    *error = static_cast<int>(failed);
    return failed == ERROR_FILE_NOT_FOUND ? Lookup::Missing : Lookup::Failed;
  }
  // The 128-bit ID, which ReFS needs to tell its files apart.
  FILE_ID_INFO id;
  const bool known = win32.GetFileInformationByHandleEx(handle, FileIdInfo,
                                                        &id, sizeof id);
  const DWORD failed = GetLastError();
  win32.CloseHandle(handle);
  if (!known) {
    *error = static_cast<int>(failed);
    return Lookup::Failed;
  }
  *identity = FileIdentity();
  identity->volume = id.VolumeSerialNumber;
  uint64_t halves[2];
  static_assert(sizeof halves == sizeof id.FileId.Identifier);
  std::copy(id.FileId.Identifier, id.FileId.Identifier + sizeof halves,
            reinterpret_cast<BYTE*>(halves));
  identity->file = halves[0];
  identity->fileHigh = halves[1];
  return Lookup::Found;
}

}  // namespace

Lookup lookUpFile(const std::string& path, FileIdentity* identity,
                  std::string* ownName, int* error) {
  if (identity) {
    const std::wstring name = systemPath(path);
    if (name.empty()) {
      *error = static_cast<int>(GetLastError());
      return Lookup::Failed;
    }
    const Lookup found = identify(name, identity, error);
    if (found != Lookup::Found)
      return found;
  }
  if (!ownName)
    return Lookup::Found;
  const std::string folder = directoryOf(path, PathStyle::Windows);
  std::wstring own;
  if (!listedName(folder, toWide(path.substr(folder.size())), &own)) {
    *error = static_cast<int>(GetLastError());
    return Lookup::Failed;
  }
  *ownName = fromWide(own.data(), own.size());
  return Lookup::Found;
}

}  // namespace platform
