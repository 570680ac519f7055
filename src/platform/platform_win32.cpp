// Windows services. Paths arrive as narrow strings in the active code page,
// which the program's manifest sets to UTF-8, so file names in any script
// work. File calls take them in UTF-16 with the long-path prefix where
// needed: the narrow calls stop at 260 characters, deep folders do not.
#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace platform {

const bool kWindowsPaths = true;

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string executablePath(int* error) {
  // A long path fills the buffer and comes back cut; ask again with more
  // room. 32767 UTF-16 units take at most three bytes each in UTF-8.
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), size);
    if (length == 0) {
      *error = static_cast<int>(GetLastError());
      return std::string();
    }
    if (length < size) {
      path.resize(length);
      return path;
    }
    if (size >= 3 * 32768) {
      *error = ERROR_INSUFFICIENT_BUFFER;
      return std::string();
    }
    path.resize(2 * path.size());
  }
}

void showMessage(const std::string& text) {
  MessageBoxA(nullptr, text.c_str(), "TEXTMORPH", MB_OK);
}

std::string describeError(int code) {
  if (code == kInputShrank)
    return "the file became shorter while it was read";
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text),
      0, nullptr);
  std::wstring wide(text ? text : L"", length);
  LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' ||
                           wide.back() == L' ' || wide.back() == L'.'))
    wide.pop_back();
  if (wide.empty())
    return "error " + std::to_string(code);
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                       static_cast<int>(wide.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                      out.data(), size, nullptr, nullptr);
  return out;
}

bool isWriteRefused(int code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT;
}

namespace {

// path as the wide file calls take it. Past the classic limit it is made
// absolute and given the \\?\ prefix, which lifts the limit but also
// switches off the system's own tidying of "..", "/" and relative names.
std::wstring systemPath(const std::string& path) {
  std::wstring wide;
  if (!path.empty()) {
    const int size = MultiByteToWideChar(
        CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    wide.resize(static_cast<size_t>(size));
    MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()),
                        wide.data(), size);
  }
  // 248 rather than 260: the limit for folders, and room for a file name.
  if (wide.size() < 248 || wide.rfind(L"\\\\?\\", 0) == 0 ||
      wide.rfind(L"\\\\.\\", 0) == 0)
    return wide;
  std::wstring full(GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
  const DWORD length = GetFullPathNameW(
      wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size())
    return wide;
  full.resize(length);
  if (full.rfind(L"\\\\", 0) == 0)  // \\server\share
    return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

HANDLE toHandle(intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

intptr_t fromHandle(HANDLE handle) {
  return reinterpret_cast<intptr_t>(handle);
}

// One ReadFile or WriteFile takes at most a DWORD's worth.
DWORD chunkOf(size_t size) {
  const size_t most = size_t{1} << 30;
  return static_cast<DWORD>(size < most ? size : most);
}

// Virus scanners and the search indexer open a file for a moment, often just
// after it was written. Windows' own tools wait for them rather than fail,
// and so does textmorph, for about two seconds in all.
bool heldByAnother(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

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
    Sleep(wait);
    waited += wait;
  }
}

template <typename Attempt>
bool retryWhileHeld(Attempt attempt) {
  return retryWhileHeld(attempt, heldByAnother);
}

}  // namespace

OpenResult openInput(const std::string& path, InputFile* file) {
  const std::wstring name = systemPath(path);
  // A folder refuses with "access denied", which waiting does not change.
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    file->error = ERROR_ACCESS_DENIED;
    return OpenResult::Failed;
  }
  // Full sharing: a file the user has open in an editor still reads.
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (!retryWhileHeld([&] {
        handle = CreateFileW(
            name.c_str(), GENERIC_READ,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        return handle != INVALID_HANDLE_VALUE;
      })) {
    const DWORD error = GetLastError();
    file->error = static_cast<int>(error);
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? OpenResult::Missing
               : OpenResult::Failed;
  }
  // Folders fail to open without FILE_FLAG_BACKUP_SEMANTICS; devices such as
  // NUL or CON open, and are no files to read.
  LARGE_INTEGER size;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) {
    file->error = GetFileType(handle) != FILE_TYPE_DISK
                      ? ERROR_INVALID_FUNCTION
                      : static_cast<int>(GetLastError());
    CloseHandle(handle);
    return OpenResult::Failed;
  }
  file->handle = fromHandle(handle);
  file->size = static_cast<uint64_t>(size.QuadPart);
  return OpenResult::Opened;
}

int64_t nextInput(InputFile* file, const char** data) {
  file->buffer.resize(size_t{1} << 18);
  DWORD got = 0;
  if (!ReadFile(toHandle(file->handle), file->buffer.data(),
                chunkOf(file->buffer.size()), &got, nullptr)) {
    file->error = static_cast<int>(GetLastError());
    return -1;
  }
  *data = file->buffer.data();
  return got;
}

void closeInput(InputFile* file) {
  if (file->handle == -1)
    return;
  CloseHandle(toHandle(file->handle));
  file->handle = -1;
}

namespace {

// Closes the handle; true if everything written reached the disk.
bool finish(PendingFile* file) {
  const HANDLE handle = toHandle(file->handle);
  // Flushed before the rename, so that a crash cannot leave a complete name
  // over incomplete data.
  bool written = FlushFileBuffers(handle) != 0;
  if (!CloseHandle(handle))
    written = false;
  file->handle = -1;
  return written;
}

// A name no other run picks: this process's id and a count of its own.
std::string pendingName(const std::string& directory, const char* kind) {
  static unsigned counter = 0;
  return directory + ".textmorph-" + std::to_string(GetCurrentProcessId()) +
         "-" + std::to_string(++counter) + kind;
}

const wchar_t kPendingPrefix[] = L".textmorph-";

// The process id in a name pendingName(directory, ".tmp") made; false for
// every other name.
bool pendingOwner(const std::wstring& name, DWORD* process) {
  const size_t prefix = std::size(kPendingPrefix) - 1;
  const size_t dash = name.find(L'-', prefix);
  const size_t dot = name.find(L'.', prefix);
  if (name.compare(0, prefix, kPendingPrefix) != 0 ||
      dash == std::wstring::npos || dot == std::wstring::npos ||
      name.compare(dot, std::wstring::npos, L".tmp") != 0)
    return false;
  const auto digits = [&](size_t from, size_t to) {
    return to > from && to - from <= 10 &&
           std::all_of(name.begin() + static_cast<ptrdiff_t>(from),
                       name.begin() + static_cast<ptrdiff_t>(to),
                       [](wchar_t c) { return c >= L'0' && c <= L'9'; });
  };
  if (!digits(prefix, dash) || !digits(dash + 1, dot))
    return false;
  const unsigned long long id =
      std::stoull(name.substr(prefix, dash - prefix));
  if (id > 0xffffffffull)
    return false;
  *process = static_cast<DWORD>(id);
  return true;
}

bool isRunning(DWORD process) {
  const HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process);
  if (!handle)  // another user's process is still one
    return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
  CloseHandle(handle);
  return running;
}

// Pending files of runs that were killed, or that the machine went down
// under, would otherwise stay in the program folder for ever. A run's file
// is its own while the process named in it runs: it is open with no sharing
// until written, and then only closed for the moment of the rename.
void removeLeftovers(const std::string& directory) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(
      systemPath(directory + ".textmorph-*.tmp").c_str(), FindExInfoBasic,
      &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE)
    return;
  std::vector<std::string> abandoned;
  do {
    const std::wstring name = found.cFileName;
    DWORD owner = 0;
    if (!(found.dwFileAttributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        pendingOwner(name, &owner) && owner != GetCurrentProcessId() &&
        !isRunning(owner))
      abandoned.push_back(std::string(name.begin(), name.end()));  // ASCII
  } while (FindNextFileW(search, &found));
  FindClose(search);
  // One still open, by a process that took over the id, refuses.
  for (const std::string& name : abandoned)
    DeleteFileW(systemPath(directory + name).c_str());
}

}  // namespace

bool createPendingFile(const std::string& directory, PendingFile* file) {
  removeLeftovers(directory);
  // CREATE_NEW never takes over a file someone else made; a leftover from a
  // crashed run of the same process id is stepped over.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = pendingName(directory, ".tmp");
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (retryWhileHeld([&] {
          handle = CreateFileW(systemPath(path).c_str(),
                               GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
          return handle != INVALID_HANDLE_VALUE;
        })) {
      file->handle = fromHandle(handle);
      file->path = path;
      return true;
    }
    const DWORD error = GetLastError();
    file->error = static_cast<int>(error);
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
      return false;
  }
  return false;
}

// The engine hands over large pieces, a window of its text at a time, so
// they go to WriteFile as they are.
bool writePending(PendingFile* file, const Piece* pieces, size_t count) {
  const HANDLE handle = toHandle(file->handle);
  for (size_t i = 0; i < count; ++i) {
    const char* data = pieces[i].data;
    size_t size = pieces[i].size;
    while (size > 0) {
      DWORD wrote = 0;
      if (!WriteFile(handle, data, chunkOf(size), &wrote, nullptr) ||
          wrote == 0) {
        file->error = static_cast<int>(GetLastError());
        return false;
      }
      data += wrote;
      size -= wrote;
    }
  }
  return true;
}

bool takeBackPending(PendingFile* file, char* buffer, size_t size) {
  const HANDLE handle = toHandle(file->handle);
  file->error = ERROR_READ_FAULT;  // unless a call below says otherwise
  SetLastError(ERROR_READ_FAULT);
  const auto failed = [&] {
    file->error = static_cast<int>(GetLastError());
    return false;
  };
  LARGE_INTEGER zero{}, end;
  if (!SetFilePointerEx(handle, zero, &end, FILE_CURRENT) ||
      static_cast<uint64_t>(end.QuadPart) < size)
    return failed();
  LARGE_INTEGER from;
  from.QuadPart = end.QuadPart - static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(handle, from, nullptr, FILE_BEGIN))
    return failed();
  for (size_t done = 0; done < size;) {
    DWORD got = 0;
    if (!ReadFile(handle, buffer + done, chunkOf(size - done), &got, nullptr) ||
        got == 0)
      return failed();
    done += got;
  }
  if (!SetFilePointerEx(handle, from, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(handle))
    return failed();
  file->error = 0;
  return true;
}

namespace {

// ReplaceFile keeps what Windows keeps when a program saves over a file: the
// old file's permissions, attributes and creation time. The old file is
// first renamed to a backup name, so that every way it can fail leaves it at
// hand.
bool replaceExisting(const std::wstring& pending, const std::wstring& target,
                     const std::wstring& backup) {
  bool restored = true;
  // ReplaceFile reports a target another program holds open as one of its
  // own codes rather than as a sharing violation.
  const auto held = [&](DWORD error) {
    return restored && (heldByAnother(error) ||
                        error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
                        error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
                        error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
  };
  const bool replaced = retryWhileHeld(
      [&] {
        if (ReplaceFileW(target.c_str(), pending.c_str(), backup.c_str(),
                         REPLACEFILE_WRITE_THROUGH, nullptr, nullptr))
          return true;
        // Both names are as they were, except in this case: the old file
        // has moved to the backup name and the new one could not take its
        // place.
        const DWORD error = GetLastError();
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
          restored = MoveFileExW(backup.c_str(), target.c_str(),
                                 MOVEFILE_WRITE_THROUGH) != 0;
        SetLastError(error);
        return false;
      },
      held);
  if (replaced)
    DeleteFileW(backup.c_str());
  return replaced;
}

}  // namespace

bool commitPending(PendingFile* file, const std::string& target) {
  const std::wstring pending = systemPath(file->path);
  const std::wstring wideTarget = systemPath(target);
  bool done = finish(file);
  if (done) {
    const DWORD attributes = GetFileAttributesW(wideTarget.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      done = retryWhileHeld([&] {
        return MoveFileExW(pending.c_str(), wideTarget.c_str(),
                           MOVEFILE_REPLACE_EXISTING |
                               MOVEFILE_WRITE_THROUGH) != 0;
      });
    } else if (attributes &
               (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
      // A read-only file is one the user said must not change: refused, as
      // Windows refuses to write it, rather than renamed away.
      SetLastError(ERROR_ACCESS_DENIED);
      done = false;
    } else {
      const std::string backup = pendingName(
          target.substr(0, target.find_last_of("\\/:") + 1), ".old");
      done = replaceExisting(pending, wideTarget, systemPath(backup));
    }
  }
  if (!done) {
    file->error = static_cast<int>(GetLastError());
    DeleteFileW(pending.c_str());
  }
  return done;
}

void discardPending(PendingFile* file) {
  if (file->handle == -1)
    return;
  const std::wstring pending = systemPath(file->path);
  finish(file);
  DeleteFileW(pending.c_str());
}

}  // namespace platform
