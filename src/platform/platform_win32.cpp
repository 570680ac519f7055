// Windows services. Everything textmorph gets from the system, arguments,
// its own path and file names, comes as UTF-16 and is handed on as WTF-8
// (wtf8.h), and goes back to the wide calls the same way: no name passes
// through the ANSI code page, which turns letters outside it into '?' or,
// by best fit, into other letters that may name another file. File calls
// take paths with the long-path prefix where needed.
#include "platform/platform.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32_calls.h"
#include "wtf8.h"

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

Win32Calls win32;

const bool kWindowsPaths = true;

namespace {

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

}  // namespace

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
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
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

void showMessage(const std::string& text) {
  win32.messageBox(nullptr, toWide(text).c_str(), L"TEXTMORPH", MB_OK);
}

std::string describeError(int code) {
  if (code == kInputShrank)
    return "the file became shorter while it was read";
  wchar_t* text = nullptr;
  // Language 0: the user's own, as far as the system has its messages.
  const DWORD length = FormatMessageW(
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
  LocalFree(text);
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

namespace {

// path as the wide file calls take it. Past the classic limit it is made
// absolute and given the \\?\ prefix, which lifts the limit but also
// switches off the system's own tidying of "..", "/" and relative names.
std::wstring systemPath(const std::string& path) {
  const std::wstring wide = toWide(path);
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

bool deleteWhenLetGo(const std::wstring& path) {
  return retryWhileHeld([&] { return win32.deleteFile(path.c_str()) != 0; });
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
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    file->error = ERROR_INVALID_FUNCTION;
    CloseHandle(handle);
    return OpenResult::Failed;
  }
  if (!GetFileSizeEx(handle, &size)) {
    file->error = static_cast<int>(GetLastError());
    CloseHandle(handle);
    return OpenResult::Failed;
  }
  file->handle = fromHandle(handle);
  file->size = static_cast<uint64_t>(size.QuadPart);
  return OpenResult::Opened;
}

// Read, not mapped: a mapped file cannot be cut short or saved over while
// it is mapped, which an editor saving it during a run would meet.
int64_t nextInput(InputFile* file, const char** data) {
  file->buffer.resize(size_t{1} << 20);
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

// Names of pending files and backups. Process ids are unique on one machine
// only, and a program folder may be shared by several, so each name also
// carries the computer's name:
//   .textmorph-PID-N-COMPUTER.tmp          a pending file
//   .textmorph-PID-N-COMPUTER.TARGET.old   the old TARGET, moved aside
// A backup names its target, in the same folder, so that a run that finds
// one its run left behind knows where it belongs.
namespace {

const wchar_t kPrefix[] = L".textmorph-";

// The computer's name with every character that is not an ASCII letter, a
// digit, '-' or '_' made '_': the name ends at the first '.'.
const std::wstring& computerName() {
  static const std::wstring name = [] {
    wchar_t buffer[256];
    DWORD size = std::size(buffer);
    std::wstring found =
        GetComputerNameW(buffer, &size) ? std::wstring(buffer, size) : L"";
    for (wchar_t& c : found) {
      if (!((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') ||
            (c >= L'0' && c <= L'9') || c == L'-'))
        c = L'_';
    }
    return found.empty() ? std::wstring(L"_") : found;
  }();
  return name;
}

std::string ownedName(const std::string& directory) {
  static unsigned counter = 0;
  const std::wstring computer = computerName();
  return directory + ".textmorph-" + std::to_string(GetCurrentProcessId()) +
         "-" + std::to_string(++counter) + "-" +
         fromWide(computer.data(), computer.size());
}

// A pending file or backup of this computer's runs.
struct Leftover {
  DWORD process = 0;
  std::wstring target;  // empty for a pending file
};

bool parseLeftover(const std::wstring& name, Leftover* found) {
  const size_t prefix = std::size(kPrefix) - 1;
  if (name.compare(0, prefix, kPrefix) != 0)
    return false;
  // The process id, then the count: digits each, ended by '-'.
  size_t at = prefix;
  unsigned long long numbers[2] = {0, 0};
  for (unsigned long long& number : numbers) {
    const size_t end = name.find(L'-', at);
    if (end == std::wstring::npos || end == at || end - at > 10)
      return false;
    for (size_t i = at; i < end; ++i) {
      if (name[i] < L'0' || name[i] > L'9')
        return false;
      number = number * 10 + static_cast<unsigned>(name[i] - L'0');
    }
    at = end + 1;
  }
  const size_t dot = name.find(L'.', at);
  if (numbers[0] > 0xffffffffull || dot == std::wstring::npos ||
      name.compare(at, dot - at, computerName()) != 0)
    return false;
  const std::wstring rest = name.substr(dot + 1);
  const std::wstring old = L".old";
  if (rest == L"tmp") {
    found->target.clear();
  } else if (rest.size() > old.size() &&
             rest.compare(rest.size() - old.size(), old.size(), old) == 0) {
    found->target = rest.substr(0, rest.size() - old.size());
  } else {
    return false;
  }
  found->process = static_cast<DWORD>(numbers[0]);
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

// What runs that were killed, or that the machine went down under, left in
// the program folder: their pending files are removed, and a backup goes
// back to its name if that is free, or is removed if the name holds a file
// again (the new one, as the replace went through). A run's files are its
// own while the process named in them runs on this computer; files of other
// computers are theirs to deal with.
void removeLeftovers(const std::string& directory) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(
      systemPath(directory + ".textmorph-*").c_str(), FindExInfoBasic, &found,
      FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE)
    return;
  std::vector<std::pair<std::wstring, Leftover>> abandoned;
  do {
    const std::wstring name = found.cFileName;
    Leftover leftover;
    if (!(found.dwFileAttributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        parseLeftover(name, &leftover) &&
        leftover.process != GetCurrentProcessId() &&
        !isRunning(leftover.process))
      abandoned.emplace_back(name, leftover);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  for (const auto& [name, leftover] : abandoned) {
    const std::wstring path = systemPath(directory + fromWide(name.data(), name.size()));
    if (leftover.target.empty()) {
      // One still open, by a process that took over the id, refuses.
      win32.deleteFile(path.c_str());
      continue;
    }
    const std::wstring target = systemPath(
        directory + fromWide(leftover.target.data(), leftover.target.size()));
    if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
      win32.deleteFile(path.c_str());
    else if (GetLastError() == ERROR_FILE_NOT_FOUND)
      win32.moveFileEx(path.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
  }
}

}  // namespace

bool createPendingFile(const std::string& directory, PendingFile* file) {
  removeLeftovers(directory);
  // CREATE_NEW never takes over a file someone else made; a leftover from a
  // crashed run of the same process id is stepped over. DELETE access lets a
  // run that gives up have the file removed as it closes it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = ownedName(directory) + ".tmp";
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (retryWhileHeld([&] {
          handle = CreateFileW(systemPath(path).c_str(),
                               GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                               nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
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

namespace {

// Each WriteFile costs microseconds, and the engine hands over many small
// pieces: they are gathered into blocks of this size.
constexpr size_t kBlock = size_t{1} << 20;
// Pieces this large gain nothing from gathering.
constexpr size_t kWriteAtOnce = size_t{1} << 18;

bool writeAll(PendingFile* file, const char* data, size_t size) {
  const HANDLE handle = toHandle(file->handle);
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
  return true;
}

bool writeGathered(PendingFile* file) {
  const bool written =
      writeAll(file, file->gathered.data(), file->gathered.size());
  file->gathered.clear();
  return written;
}

}  // namespace

bool writePending(PendingFile* file, const Piece* pieces, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Piece& piece = pieces[i];
    if (piece.size >= kWriteAtOnce) {
      if (!writeGathered(file) || !writeAll(file, piece.data, piece.size))
        return false;
      continue;
    }
    if (file->gathered.size() + piece.size > kBlock && !writeGathered(file))
      return false;
    if (file->gathered.capacity() < kBlock)
      file->gathered.reserve(kBlock);
    file->gathered.insert(file->gathered.end(), piece.data,
                          piece.data + piece.size);
  }
  return true;
}

bool takeBackPending(PendingFile* file, char* buffer, size_t size) {
  // Bytes not yet written come back from memory.
  if (size <= file->gathered.size()) {
    const size_t from = file->gathered.size() - size;
    std::copy(file->gathered.begin() + static_cast<ptrdiff_t>(from),
              file->gathered.end(), buffer);
    file->gathered.resize(from);
    return true;
  }
  if (!writeGathered(file))
    return false;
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

// The mark of the web: Windows, Office and script hosts warn before they
// open or run a file that carries it. It lives in a stream of the file.
const wchar_t kMarkStream[] = L":Zone.Identifier";

// Reads the mark of the file at path into *mark, or clears *present where it
// has none. False, with the last error, when it has one that cannot be read.
bool readMark(const std::wstring& path, bool* present, std::string* mark) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  *present = false;
  if (!retryWhileHeld([&] {
        handle = CreateFileW(
            (path + kMarkStream).c_str(), GENERIC_READ,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, 0, nullptr);
        return handle != INVALID_HANDLE_VALUE;
      })) {
    // No such stream; or a volume without streams, which takes the ':' for
    // part of a name.
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_INVALID_NAME;
  }
  mark->clear();
  char chunk[4096];
  DWORD got = 0;
  bool read;
  while ((read = ReadFile(handle, chunk, sizeof chunk, &got, nullptr)) &&
         got > 0)
    mark->append(chunk, got);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
  *present = read;
  return read;
}

// True where the volume of the open file keeps streams. One that does not,
// such as FAT on a USB stick, cannot carry a mark, as for Explorer's copies.
bool keepsStreams(HANDLE handle) {
  DWORD flags = 0;
  return !win32.getVolumeInformationByHandle(handle, nullptr, 0, nullptr,
                                             nullptr, &flags, nullptr, 0) ||
         (flags & FILE_NAMED_STREAMS) != 0;
}

bool writeMark(const std::wstring& path, const std::string& mark) {
  const HANDLE handle =
      CreateFileW((path + kMarkStream).c_str(), GENERIC_WRITE, 0, nullptr,
                  CREATE_ALWAYS, FILE_FLAG_WRITE_THROUGH, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  DWORD wrote = 0;
  bool written =
      WriteFile(handle, mark.data(), static_cast<DWORD>(mark.size()), &wrote,
                nullptr) &&
      wrote == mark.size();
  const DWORD error = GetLastError();
  written = CloseHandle(handle) && written;
  if (!written)
    SetLastError(error);
  return written;
}

// A new file takes the name, or the old one is replaced in one step (the
// fallback where ReplaceFileW will not do). Either way the name holds the
// old file or the new one, never neither.
bool moveOver(const std::wstring& pending, const std::wstring& target,
              bool patient) {
  const auto move = [&] {
    return win32.moveFileEx(pending.c_str(), target.c_str(),
                            MOVEFILE_REPLACE_EXISTING |
                                MOVEFILE_WRITE_THROUGH) != 0;
  };
  return patient ? retryWhileHeld(move) : move();
}

// The moved-aside old file back under its name.
bool putBack(const std::wstring& backup, const std::wstring& target) {
  return retryWhileHeld([&] {
    return win32.moveFileEx(backup.c_str(), target.c_str(),
                            MOVEFILE_WRITE_THROUGH) != 0;
  });
}

// ReplaceFileW reports a target another program holds open as one of these
// as often as a sharing violation. After each both names are as they were
// (after the last, once the old file is put back), so it can be tried again.
bool replaceHeld(DWORD error) {
  return heldByAnother(error) || error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
         error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
         error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
}

// How the commit puts the closed pending file in the target's place.
struct Placing {
  std::wstring pending;
  std::string target;
  bool marked;   // the pending file has the input's mark
  bool streams;  // its volume keeps streams
};

// The plain move over an existing file drops the old file's streams: its
// mark goes onto the new one first, unless that has the input's.
bool moveOverKeepingMark(const Placing& p, bool patient) {
  const std::wstring target = systemPath(p.target);
  if (!p.marked && p.streams) {
    bool present = false;
    std::string mark;
    if (!readMark(target, &present, &mark) ||
        (present && !writeMark(p.pending, mark)))
      return false;
  }
  return moveOver(p.pending, target, patient);
}

// ReplaceFileW keeps what Windows keeps when a program saves over a file:
// the old file's permissions, attributes, creation time and streams (the
// old file's mark among them, where the new one has none). The old file is
// first renamed to the backup name, so that every way it can fail leaves it
// at hand. Where ReplaceFileW fails for a reason that is neither a lock nor
// a refusal (some network shares, FAT and exFAT, shared folders of virtual
// machines, cloud-drive folders), a plain move takes its place.
bool replaceExisting(PendingFile* file, const Placing& p) {
  const std::wstring target = systemPath(p.target);
  const size_t nameAt = p.target.find_last_of("\\/:") + 1;
  const std::string backup = ownedName(p.target.substr(0, nameAt)) + "." +
                             p.target.substr(nameAt) + ".old";
  const std::wstring wideBackup = systemPath(backup);
  // A name too long to take the backup's additions has none: the move.
  if (wideBackup.size() - wideBackup.find_last_of(L"\\/") - 1 > 255)
    return moveOverKeepingMark(p, true);
  bool keptAside = false;
  if (retryWhileHeld(
          [&] {
            if (win32.replaceFile(target.c_str(), p.pending.c_str(),
                                  wideBackup.c_str(),
                                  REPLACEFILE_IGNORE_MERGE_ERRORS |
                                      REPLACEFILE_IGNORE_ACL_ERRORS,
                                  nullptr, nullptr))
              return true;
            // Both names are as they were, except in this case: the old file
            // has moved to the backup name and the new one could not take
            // its place.
            const DWORD error = GetLastError();
            if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 &&
                !putBack(wideBackup, target))
              keptAside = true;
            SetLastError(error);
            return false;
          },
          [&](DWORD error) { return !keptAside && replaceHeld(error); })) {
    // A scanner or preview that opened the backup lets go in a moment; one
    // that holds it longer leaves it to the next run.
    deleteWhenLetGo(wideBackup);
    return true;
  }
  const DWORD error = GetLastError();
  if (keptAside)
    file->oldFileKeptAt = backup;
  // A lock that outlasted the wait, or a refusal: the move would meet the
  // same.
  if (keptAside || heldByAnother(error) || error == ERROR_WRITE_PROTECT) {
    SetLastError(error);
    return false;
  }
  // After the wait on ReplaceFileW's own codes for a held file, one try.
  return moveOverKeepingMark(p, !replaceHeld(error));
}

}  // namespace

bool commitPending(PendingFile* file, const std::string& target) {
  const HANDLE handle = toHandle(file->handle);
  const auto giveUp = [&](DWORD error) {
    discardPending(file);
    file->error = static_cast<int>(error);
    return false;
  };
  if (!writeGathered(file))
    return giveUp(static_cast<DWORD>(file->error));
  Placing p{systemPath(file->path), target, false, keepsStreams(handle)};
  std::string mark;
  if (!file->madeFrom.empty() &&
      !readMark(systemPath(file->madeFrom), &p.marked, &mark))
    return giveUp(GetLastError());
  p.marked = p.marked && p.streams;
  // Flushed before the rename, so that a crash cannot leave a complete name
  // over incomplete data; a new file too, which may take the place of a
  // file deleted just before.
  if (!win32.flushFileBuffers(handle))
    return giveUp(GetLastError());
  file->handle = -1;
  bool done = CloseHandle(handle) && (!p.marked || writeMark(p.pending, mark));
  if (done) {
    const DWORD attributes = GetFileAttributesW(systemPath(target).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      // Only "no such file" means a new one: a target that cannot be looked
      // at is left as it is.
      done = GetLastError() == ERROR_FILE_NOT_FOUND &&
             moveOver(p.pending, systemPath(target), true);
    } else if (attributes &
               (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
      // A read-only file is one the user said must not change: refused, as
      // Windows refuses to write it, rather than renamed away.
      SetLastError(ERROR_ACCESS_DENIED);
      done = false;
    } else {
      done = replaceExisting(file, p);
    }
  }
  if (!done) {
    file->error = static_cast<int>(GetLastError());
    if (file->oldFileKeptAt.empty())
      deleteWhenLetGo(p.pending);
  }
  return done;
}

// Deleted as it is closed, and never flushed: a run that gives up may have
// written up to a gigabyte, which a flush would force onto a slow disk
// first.
void discardPending(PendingFile* file) {
  file->gathered.clear();
  if (file->handle == -1)
    return;
  const HANDLE handle = toHandle(file->handle);
  FILE_DISPOSITION_INFO remove{};
  remove.DeleteFile = TRUE;
  const bool removed = win32.setFileInformationByHandle(
                           handle, FileDispositionInfo, &remove,
                           sizeof remove) != 0;
  CloseHandle(handle);
  file->handle = -1;
  if (!removed)
    deleteWhenLetGo(systemPath(file->path));
}

}  // namespace platform
