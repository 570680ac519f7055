// Every Win32 call of whole runs failed in turn, as fault_test.cpp does for
// the Linux program: cross-built with the program's own code and the real
// Windows layer, run under Wine by wine_run_test. A plain run of a case
// counts the uses of each entry of the layer's call table (win32_calls.h).
// Then, for each entry, each use N and each error that call meets on real
// machines, a run fails that use, or every use from N on for the errors a
// run waits out, or, for reads and writes, moves fewer bytes than asked.
// Each outcome is judged: exit 0 with the exact result and the old file's
// attributes and mark, or exit 1 with the message and the system's words
// for the error, and the old file as it was. The next run, without faults,
// must sweep what is left and succeed.
//
// The runs share one process: each gets a process id of its own through the
// table, so that the sweep takes earlier runs for dead ones, and Sleep
// returns at once, so that waiting for held files costs nothing.
//
//   win32_fault_test.exe CASE FOLDER
//
// FOLDER\prog holds a copy of this program (the runs' program folder).
// Prints "unsound WHAT" for each run judged wrong, then "uses ENTRY N" for
// each entry the plain run used, "outcome ENTRY ERROR HOW OK FAILED" with
// the count of runs that ended with 0 and with 1 (HOW: "once", or "onwards"
// for every use from the Nth on), "runs N" and "done". The exit status is
// the number of unsound runs, at most 100.
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/platform.h"
#include "platform/win32_calls.h"
#include "run.h"

namespace {

using platform::Win32Calls;
using platform::win32;

// Written straight to the handle, unbuffered: a crash loses nothing.
void say(const std::string& line) {
  const std::string bytes = line + "\n";
  DWORD wrote;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(),
            static_cast<DWORD>(bytes.size()), &wrote, nullptr);
}

// The table's entries, by number and name.
enum Entry {
#define TEXTMORPH_ENTRY_ID(name) k##name,
  TEXTMORPH_WIN32_CALLS(TEXTMORPH_ENTRY_ID)
#undef TEXTMORPH_ENTRY_ID
  kEntries
};

const char* const kEntryNames[] = {
#define TEXTMORPH_ENTRY_NAME(name) #name,
    TEXTMORPH_WIN32_CALLS(TEXTMORPH_ENTRY_NAME)
#undef TEXTMORPH_ENTRY_NAME
};

// The errors users meet, by name.
struct Error {
  const char* name;
  DWORD code;  // 0: a transfer of fewer bytes than asked, and no error
};

#define TEXTMORPH_ERROR(code) \
  Error { #code, code }
const Error kAccessDenied = TEXTMORPH_ERROR(ERROR_ACCESS_DENIED);
const Error kSharing = TEXTMORPH_ERROR(ERROR_SHARING_VIOLATION);
const Error kLock = TEXTMORPH_ERROR(ERROR_LOCK_VIOLATION);
const Error kDiskFull = TEXTMORPH_ERROR(ERROR_DISK_FULL);
const Error kHandleDiskFull = TEXTMORPH_ERROR(ERROR_HANDLE_DISK_FULL);
const Error kNetnameDeleted = TEXTMORPH_ERROR(ERROR_NETNAME_DELETED);
const Error kUnexpNet = TEXTMORPH_ERROR(ERROR_UNEXP_NET_ERR);
const Error kNoResources = TEXTMORPH_ERROR(ERROR_NO_SYSTEM_RESOURCES);
const Error kIoDevice = TEXTMORPH_ERROR(ERROR_IO_DEVICE);
const Error kNotFound = TEXTMORPH_ERROR(ERROR_FILE_NOT_FOUND);
const Error kInvalidParameter = TEXTMORPH_ERROR(ERROR_INVALID_PARAMETER);
const Error kNotEnoughMemory = TEXTMORPH_ERROR(ERROR_NOT_ENOUGH_MEMORY);
const Error kUnableToRemove = TEXTMORPH_ERROR(ERROR_UNABLE_TO_REMOVE_REPLACED);
const Error kUnableToMove = TEXTMORPH_ERROR(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
const Error kUnableToMove2 =
    TEXTMORPH_ERROR(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
#undef TEXTMORPH_ERROR
const Error kShort = {"short", 0};

// The errors each call meets, where it can: refusals and locks where a
// file is opened, renamed or deleted; a full disk where data goes to it; a
// share that went away, and a device error, wherever a file is worked on;
// the missing system resources of large transfers on shares. Calls a run
// cannot have fail (the process id, the tick count, Sleep, freeing memory)
// are not failed.
std::vector<Error> errorsOf(Entry entry) {
  const std::vector<Error> away = {kNetnameDeleted, kUnexpNet, kIoDevice};
  auto with = [&](std::vector<Error> errors) {
    errors.insert(errors.end(), away.begin(), away.end());
    return errors;
  };
  switch (entry) {
    case kCreateFileW:
    case kDeleteFileW:
    case kMoveFileExW:
    case kGetFileAttributesW:
    case kSetFileAttributesW:
      return with({kAccessDenied, kSharing, kNotFound});
    case kFindFirstFileExW:
      return with({kAccessDenied, kNotFound});
    case kReplaceFileW:
      return with({kAccessDenied, kSharing, kLock, kNotFound,
                   kUnableToRemove, kUnableToMove, kUnableToMove2,
                   kInvalidParameter});
    case kReadFile:
      return with({kAccessDenied, kLock, kNoResources, kShort});
    case kWriteFile:
      return with({kAccessDenied, kLock, kDiskFull, kHandleDiskFull,
                   kNoResources, kShort});
    case kFlushFileBuffers:
    case kSetEndOfFile:
      return with({kAccessDenied, kDiskFull, kHandleDiskFull});
    case kSetFileInformationByHandle:
    case kGetVolumeInformationByHandleW:
      return with({kAccessDenied});
    case kGetFileSizeEx:
    case kGetFileType:
    case kGetFileInformationByHandle:
    case kGetFileInformationByHandleEx:
    case kSetFilePointerEx:
    case kCloseHandle:
    case kFindNextFileW:
    case kFindClose:
      return away;
    case kOpenProcess:
      return {kAccessDenied, kNotEnoughMemory};
    // The second thread: without it, the run writes on its own.
    case kCreateThread:
    case kCreateSemaphoreW:
      return {kNotEnoughMemory, kNoResources};
    case kGetProcessAffinityMask:
      return {kAccessDenied};
    case kWaitForSingleObject:
      return {kAccessDenied};
    case kGetModuleFileNameW:
    case kGetComputerNameW:
    case kGetCurrentDirectoryW:
    case kGetFullPathNameW:
    case kFormatMessageW:
    case kMessageBoxW:
      return {kAccessDenied, kNotEnoughMemory};
    // The line a long run shows, where a person watches: none of it can
    // fail a run.
    case kGetStdHandle:
    case kGetConsoleMode:
    case kGetConsoleScreenBufferInfo:
    case kGetConsoleTitleW:
    case kSetConsoleTitleW:
    case kWriteConsoleW:
    case kSetConsoleCtrlHandler:
      return {kAccessDenied};
    case kGetCurrentProcessId:
    case kGetCurrentProcess:
    case kReleaseSemaphore:  // on a semaphore that is there, below its most
    case kGetTickCount64:  // it has no way to say it failed
    case kCompareStringOrdinal:  // fails only on arguments it cannot take
    case kSleep:
    case kLocalFree:
    case kEntries:
      break;
  }
  return {};
}

// Errors the layer waits out where another program holds a file: failed
// from the Nth use on too, on the calls it retries, so that giving up is
// seen as well as the wait.
bool waitedOut(Entry entry, const Error& error) {
  const bool retried = entry == kCreateFileW || entry == kDeleteFileW ||
                       entry == kMoveFileExW || entry == kReplaceFileW;
  return retried && (error.code == ERROR_SHARING_VIOLATION ||
                     error.code == ERROR_LOCK_VIOLATION ||
                     error.code == ERROR_ACCESS_DENIED);
}

// Which of the run's files a call works on; a failure there has a message
// of its own.
enum class Side { Input, Settings, Output, OwnPath, Message };

struct Plan {
  Entry entry = kEntries;  // kEntries: no fault
  int at = 0;              // the use that fails
  bool from = false;       // and every use after it
  Error error = kShort;
};

// What the run did, as the table saw it.
struct Trace {
  int uses[kEntries] = {};
  // Once the sweep of leftovers begins, every file is the output's.
  bool output = false;
  std::map<HANDLE, Side> handles;
  std::set<Side> failedSides;
  int failures = 0;
  bool failedMakingPending = false;  // the CreateFileW of the pending file
  // Which uses of CreateFileW open a mark: "not found" there says the file
  // has none, which is no failure to inject.
  std::vector<bool> markOpens;
  std::vector<std::string> messages;
};

Plan plan;
Trace trace;
Win32Calls real;               // the table as the program has it
DWORD simulatedProcess = 0;    // the process id of the run going on
std::wstring inputName;        // the dropped file as the file calls get it
std::wstring settingsName;

Side sideOfPath(const wchar_t* path) {
  if (!trace.output && path && inputName == path)
    return Side::Input;
  if (!trace.output && path && settingsName == path)
    return Side::Settings;
  return Side::Output;
}

template <typename... A>
Side sideOf(Entry entry, A... args) {
  // What a call without a file works for, by its entry.
  const auto byEntry = [&] {
    switch (entry) {
      case kGetModuleFileNameW:
        return Side::OwnPath;
      case kMessageBoxW:
      case kFormatMessageW:
      case kLocalFree:
        return Side::Message;
      case kGetCurrentDirectoryW:
      case kGetFullPathNameW:
        return trace.output ? Side::Output : Side::Input;
      default:
        return Side::Output;
    }
  };
  if constexpr (sizeof...(A) == 0) {
    return byEntry();
  } else {
    using First = std::tuple_element_t<0, std::tuple<A...>>;
    const First first = std::get<0>(std::tuple<A...>(args...));
    if constexpr (std::is_same_v<First, LPCWSTR>) {
      return entry == kGetFullPathNameW ? byEntry() : sideOfPath(first);
    } else if constexpr (std::is_same_v<First, HANDLE>) {
      const auto found = trace.handles.find(first);
      return found != trace.handles.end() ? found->second : byEntry();
    } else {
      return byEntry();
    }
  }
}

template <auto A, auto B>
constexpr bool kSame = false;
template <auto A>
constexpr bool kSame<A, A> = true;

// What an entry returns when it fails.
template <auto Member, typename R>
R failureOf() {
  if constexpr (kSame<Member, &Win32Calls::CreateFileW> ||
                kSame<Member, &Win32Calls::FindFirstFileExW>)
    return INVALID_HANDLE_VALUE;
  else if constexpr (kSame<Member, &Win32Calls::GetFileAttributesW>)
    return INVALID_FILE_ATTRIBUTES;
  else if constexpr (kSame<Member, &Win32Calls::WaitForSingleObject>)
    return WAIT_FAILED;
  else
    return R{};  // FALSE, NULL, 0 or FILE_TYPE_UNKNOWN
}

// Whether this use of entry is to fail, and notes it.
bool failsNow(Entry entry, Side side) {
  const int use = ++trace.uses[entry];
  if (plan.entry != entry ||
      !(plan.from ? use >= plan.at : use == plan.at))
    return false;
  trace.failedSides.insert(side);
  ++trace.failures;
  return true;
}

// What stands in for the system where the runs share a process, or where
// Wine does not do what Windows does.
DWORD WINAPI simulatedProcessId() { return simulatedProcess; }
void WINAPI noWait(DWORD) {}

int WINAPI recordedBox(HWND, LPCWSTR text, LPCWSTR, UINT) {
  std::string utf8(static_cast<size_t>(WideCharToMultiByte(
                       CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(),
                      static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(utf8.size() - 1);
  trace.messages.push_back(utf8);
  return IDOK;
}

// NTFS keeps streams; Wine says its volumes do not, and keeps a stream as a
// file named NAME:STREAM, which its moves leave where it was. So the runs
// see a volume with streams, whose moves take the mark along as NTFS does.
const wchar_t kMarkStream[] = L":Zone.Identifier";

BOOL WINAPI volumeWithStreams(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD,
                              LPDWORD flags, LPWSTR, DWORD) {
  *flags = FILE_NAMED_STREAMS | FILE_CASE_PRESERVED_NAMES;
  return TRUE;
}

// A file moves with its streams, and the file it replaces goes with its own.
BOOL WINAPI moveWithStreams(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (!real.MoveFileExW(from, to, flags))
    return FALSE;
  const std::wstring fromMark = std::wstring(from) + kMarkStream;
  const std::wstring toMark = std::wstring(to) + kMarkStream;
  if (!MoveFileExW(fromMark.c_str(), toMark.c_str(),
                   MOVEFILE_REPLACE_EXISTING))
    DeleteFileW(toMark.c_str());
  SetLastError(NO_ERROR);
  return TRUE;
}

// The replacement keeps its own streams and takes the old file's others.
BOOL WINAPI replaceWithStreams(LPCWSTR replaced, LPCWSTR replacement,
                               LPCWSTR backup, DWORD flags, LPVOID exclude,
                               LPVOID reserved) {
  if (!real.ReplaceFileW(replaced, replacement, backup, flags, exclude,
                         reserved))
    return FALSE;
  const std::wstring oldMark = std::wstring(replaced) + kMarkStream;
  const std::wstring newMark = std::wstring(replacement) + kMarkStream;
  MoveFileExW(newMark.c_str(), oldMark.c_str(), MOVEFILE_REPLACE_EXISTING);
  SetLastError(NO_ERROR);
  return TRUE;
}

// A console that a person watches, as Explorer gives one to each run: its
// calls are made, and failed in turn, without a window of the test's own.
const HANDLE kConsole = reinterpret_cast<HANDLE>(0x7e57);
HANDLE WINAPI consoleHandle(DWORD) { return kConsole; }
BOOL WINAPI consoleMode(HANDLE, LPDWORD mode) {
  *mode = ENABLE_PROCESSED_OUTPUT;
  return TRUE;
}
BOOL WINAPI keyHandlerSet(PHANDLER_ROUTINE, BOOL) { return TRUE; }

// A volume that refuses ReplaceFileW, as some shares, FAT and the shared
// folders of virtual machines do.
BOOL WINAPI replaceRefused(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// An entry of the table put between the layer and the call it made: counts
// each use, notes which file it was for, and fails the use the plan names.
template <auto Member>
struct Hook;

template <typename R, typename... A, R (*Win32Calls::*Member)(A...)>
struct Hook<Member> {
  static inline R (*base)(A...) = nullptr;
  static inline Entry entry = kEntries;

  static R call(A... args) {
    if constexpr (kSame<Member, &Win32Calls::FindFirstFileExW>)
      if (wcsstr(std::get<0>(std::tuple<A...>(args...)), L".textmorph-"))
        trace.output = true;
    Side side = sideOf(entry, args...);
    if constexpr (kSame<Member, &Win32Calls::CreateFileW>) {
      const auto [path, access, share, security, disposition, flags,
                  templateFile] = std::tuple<A...>(args...);
      // Opened for no data: which file a name reaches, asked of the output
      // and of the program before the output is written.
      if (access == 0)
        side = Side::Output;
      trace.markOpens.push_back(wcsstr(path, kMarkStream) != nullptr);
      if (failsNow(entry, side)) {
        if (disposition == CREATE_NEW)
          trace.failedMakingPending = true;
        SetLastError(plan.error.code);
        return INVALID_HANDLE_VALUE;
      }
      const HANDLE handle = base(args...);
      if (handle != INVALID_HANDLE_VALUE)
        trace.handles[handle] = side;
      return handle;
    } else if constexpr (std::is_void_v<R>) {
      ++trace.uses[entry];
      base(args...);
    } else {
      if (!failsNow(entry, side))
        return base(args...);
      // A handle is closed even where closing it reports an error, such as
      // a write the system held back and could not make.
      if constexpr (kSame<Member, &Win32Calls::CloseHandle> ||
                    kSame<Member, &Win32Calls::FindClose>)
        base(args...);
      if constexpr (kSame<Member, &Win32Calls::ReplaceFileW>) {
        // As ReplaceFileW fails so: the old file moved to the backup name.
        if (plan.error.code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
          const auto [replaced, replacement, backup, flags, exclude,
                      reserved] = std::tuple<A...>(args...);
          moveWithStreams(replaced, backup, 0);
        }
      }
      SetLastError(plan.error.code);
      return failureOf<Member, R>();
    }
  }
};

// ReadFile and WriteFile fail with an error, or move fewer bytes than asked.
BOOL readHook(HANDLE file, LPVOID data, DWORD size, LPDWORD done,
              LPOVERLAPPED overlapped) {
  if (!failsNow(kReadFile, sideOf(kReadFile, file)))
    return real.ReadFile(file, data, size, done, overlapped);
  if (plan.error.code == 0)
    return real.ReadFile(file, data, size > 1 ? size / 2 : size, done,
                         overlapped);
  *done = 0;
  SetLastError(plan.error.code);
  return FALSE;
}

BOOL writeHook(HANDLE file, LPCVOID data, DWORD size, LPDWORD done,
               LPOVERLAPPED overlapped) {
  if (!failsNow(kWriteFile, sideOf(kWriteFile, file)))
    return real.WriteFile(file, data, size, done, overlapped);
  if (plan.error.code == 0)
    return real.WriteFile(file, data, size > 1 ? size / 2 : size, done,
                          overlapped);
  *done = 0;
  SetLastError(plan.error.code);
  return FALSE;
}

// The thread that writes the copy and the semaphores that feed it, which
// the waits on them pass by: a wait on them cannot fail, and the two threads'
// waits would make the count of uses depend on how they meet.
std::set<HANDLE> threadHandles;

HANDLE WINAPI createThreadHook(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                               LPTHREAD_START_ROUTINE start, LPVOID context,
                               DWORD flags, LPDWORD id) {
  const HANDLE made =
      Hook<&Win32Calls::CreateThread>::call(security, stack, start, context,
                                            flags | CREATE_SUSPENDED, id);
  if (made) {
    threadHandles.insert(made);
    if (!(flags & CREATE_SUSPENDED))
      ResumeThread(made);
  }
  return made;
}

HANDLE WINAPI createSemaphoreHook(LPSECURITY_ATTRIBUTES security, LONG count,
                                  LONG most, LPCWSTR name) {
  const HANDLE made =
      Hook<&Win32Calls::CreateSemaphoreW>::call(security, count, most, name);
  if (made)
    threadHandles.insert(made);
  return made;
}

DWORD WINAPI waitHook(HANDLE handle, DWORD milliseconds) {
  if (threadHandles.count(handle))
    return real.WaitForSingleObject(handle, milliseconds);
  return Hook<&Win32Calls::WaitForSingleObject>::call(handle, milliseconds);
}

void installHooks(bool refuseReplace) {
  real = win32;
  Win32Calls base = win32;
  base.GetCurrentProcessId = simulatedProcessId;
  base.Sleep = noWait;
  base.MessageBoxW = recordedBox;
  base.GetVolumeInformationByHandleW = volumeWithStreams;
  base.MoveFileExW = moveWithStreams;
  base.ReplaceFileW = refuseReplace ? replaceRefused : replaceWithStreams;
  base.GetStdHandle = consoleHandle;
  base.GetConsoleMode = consoleMode;
  base.SetConsoleCtrlHandler = keyHandlerSet;
#define TEXTMORPH_HOOK(name)                          \
  Hook<&Win32Calls::name>::base = base.name;          \
  Hook<&Win32Calls::name>::entry = k##name;           \
  win32.name = Hook<&Win32Calls::name>::call;
  TEXTMORPH_WIN32_CALLS(TEXTMORPH_HOOK)
#undef TEXTMORPH_HOOK
  win32.ReadFile = readHook;
  win32.WriteFile = writeHook;
  win32.CreateThread = createThreadHook;
  win32.CreateSemaphoreW = createSemaphoreHook;
  win32.WaitForSingleObject = waitHook;
  win32.ReleaseSemaphore = real.ReleaseSemaphore;
}

// Files, as the test itself reads and writes them: straight from the system.

std::wstring wide(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                       static_cast<int>(text.size()), nullptr,
                                       0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      out.data(), size);
  return out;
}

std::wstring longPath(const std::string& path) { return L"\\\\?\\" + wide(path); }

std::optional<std::string> contentOf(const std::string& path) {
  const HANDLE file = CreateFileW(
      longPath(path).c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::nullopt;
  std::string bytes;
  static char chunk[1 << 20];
  DWORD got;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
    bytes.append(chunk, got);
  CloseHandle(file);
  return bytes;
}

bool putFile(const std::string& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(longPath(path).c_str(), GENERIC_WRITE, 0,
                                  nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD wrote = 0;
  const bool written = WriteFile(file, bytes.data(),
                                 static_cast<DWORD>(bytes.size()), &wrote,
                                 nullptr) &&
                       wrote == bytes.size();
  return CloseHandle(file) && written;
}

DWORD attributesOf(const std::string& path) {
  return GetFileAttributesW(longPath(path).c_str());
}

// Names in folder, but for "." and "..", and for the streams Wine keeps as
// files named NAME:STREAM.
std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAW found;
  const HANDLE search =
      FindFirstFileW((longPath(folder) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE)
    return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L".." && name.find(L':') == std::wstring::npos)
      names.emplace(name.begin(), name.end());
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

void removeAllIn(const std::string& folder, const std::string& keep) {
  WIN32_FIND_DATAW found;
  const HANDLE search =
      FindFirstFileW((longPath(folder) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE)
    return;
  std::vector<std::wstring> names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L".." && name != wide(keep))
      names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  for (const std::wstring& name : names) {
    const std::wstring path = longPath(folder) + L"\\" + name;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
  }
}

// The system's words for code, as the program puts them in a message: on
// one line, without the full stop at the end.
std::string wordsFor(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string words;
  for (DWORD i = 0; i < length; ++i) {
    if (text[i] != L'\r' && text[i] != L'\n')
      words.push_back(static_cast<char>(text[i]));
    else if (!words.empty() && words.back() != ' ')
      words.push_back(' ');
  }
  LocalFree(text);
  while (!words.empty() && (words.back() == ' ' || words.back() == '.'))
    words.pop_back();
  return words.empty() ? "error " + std::to_string(code) : words;
}

// The computer's name as the layer puts it in the names of its files.
std::string computerName() {
  wchar_t buffer[256];
  DWORD size = 256;
  std::string name;
  if (GetComputerNameW(buffer, &size))
    for (DWORD i = 0; i < size; ++i) {
      const wchar_t c = buffer[i];
      const bool kept = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') ||
                        (c >= L'0' && c <= L'9') || c == L'-';
      name.push_back(kept ? static_cast<char>(c) : '_');
    }
  return name.empty() ? "_" : name;
}

const char kDefaultSettings[] =
    "New_StringName= hometown\r\nOld_StringName= mobile\r\n";
const char kRecreated[] =
    "Error. newString.ini file could not be found. (File recreated in "
    "current directory)";
const char kCannotRead[] = "Error. The dropped file could not be read: ";
const char kCannotWrite[] = "Error. The processed file could not be written: ";
const char kSettingsUnreadable[] =
    "Error. newString.ini file could not be read: ";
const char kNotRecreated[] =
    "Error. newString.ini file could not be found, and could not be "
    "recreated: ";
const char kOwnFolderUnknown[] =
    "Error. textmorph could not find its own folder";
const char kFolderNotWritable[] =
    " textmorph writes its copies and newString.ini into its own folder, "
    "which this account cannot write to: move textmorph into a folder of "
    "your own.";
const char kOldMark[] = "[ZoneTransfer]\r\nZoneId=4\r\n";
const char kInputMark[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
const char kProgram[] = "win32_fault_test.exe";

// One run as a user starts it, and what it must leave.
struct Scenario {
  const char* settings;  // nullptr: missing, and recreated
  std::string input;
  bool inPlace;          // dropped from the program folder
  std::string result;    // of the processed input
  const char* earlier;   // an earlier output in the program folder, or none
  bool relative;         // dropped by its name in the current folder
  bool replaceRefused;   // on a volume that refuses ReplaceFileW
  bool readsBack;        // the run reads back from its pending file
  bool inputMark = false;  // the dropped file is a download, marked so
};

std::string lines(const char* line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += line;
  return text;
}

// Lines with "ab" in each, around a^n b^n: with "ab" deleted, the deletions
// in the middle reach back through what has gone out to the pending file
// (from a mebibyte on, twice), and the lines lose their "ab".
std::string nestedDeletions(size_t run) {
  const std::string around = lines("a mobile ab line\r\n", 2000);
  return around + std::string(run, 'a') + std::string(run, 'b') + around;
}

const char kStreamed[] = "New= hometown\r\nOld= mobile\r\n";
const std::string kInput = lines("a mobile line\r\n", 2000);
const std::string kResult = lines("a hometown line\r\n", 2000);

const std::map<std::string, Scenario> kScenarios = {
    {"in-place", {kStreamed, kInput, true, kResult, nullptr, false, false,
                  false}},
    // A new output, the dropped file named as typed in a console.
    {"new-output", {kStreamed, kInput, false, kResult, nullptr, true, false,
                    false, true}},
    {"cascade", {"New= \r\nOld= ab\r\n", nestedDeletions(1 << 20), false,
                 lines("a mobile  line\r\n", 4000), nullptr, false, false,
                 true}},
    {"earlier-output", {kStreamed, kInput, false, kResult,
                        "an earlier result", false, false, false, true}},
    {"settings-recreated", {nullptr, kInput, false, "", nullptr, false,
                            false, false}},
    {"move-for-replace", {kStreamed, kInput, false, kResult,
                          "an earlier result", false, true, false}},
};

class Case {
 public:
  Case(const Scenario& s, const std::string& folder)
      : s_(s),
        prog_(folder + "\\prog"),
        data_(folder + "\\data"),
        host_(computerName()) {
    CreateDirectoryW(longPath(data_).c_str(), nullptr);
  }

  std::string program() const { return prog_ + "\\" + kProgram; }
  std::string settings() const { return prog_ + "\\newString.ini"; }
  std::string dropped() const {
    return (s_.inPlace ? prog_ : data_) + "\\in.txt";
  }
  std::string target() const {
    return s_.settings ? prog_ + "\\in.txt" : settings();
  }
  std::string argument() const { return s_.relative ? "in.txt" : dropped(); }
  std::string targetResult() const {
    return s_.settings ? s_.result : kDefaultSettings;
  }
  std::optional<std::string> targetBefore() const {
    if (s_.inPlace)
      return s_.input;
    if (s_.earlier)
      return std::string(s_.earlier);
    return std::nullopt;
  }
  // The mark of the target: the old file's, and after a run that did its
  // work, the dropped file's where it has one.
  std::optional<std::string> markBefore() const {
    return targetBefore() ? std::optional<std::string>(kOldMark)
                          : std::nullopt;
  }
  std::optional<std::string> markAfter() const {
    return s_.inputMark ? std::optional<std::string>(kInputMark)
                        : markBefore();
  }
  std::optional<std::string> markNow() const {
    return contentOf(target() + ":Zone.Identifier");
  }

  std::string live() const {
    return ".textmorph-" + std::to_string(GetCurrentProcessId()) + "-1-" +
           host_ + ".tmp";
  }

  // Every file as a run finds it. Beside the case's own: what runs that
  // were killed left (a pending file, a backup whose name is free, and one
  // whose name holds a file again), and the pending file of a run still
  // going, this process.
  bool layOut() const {
    removeAllIn(prog_, kProgram);
    removeAllIn(data_, "");
    bool done = true;
    if (s_.settings)
      done = putFile(settings(), s_.settings);
    const std::string dead = prog_ + "\\.textmorph-99999996-";
    done = done && putFile(dead + "1-" + host_ + ".tmp", "left behind") &&
           putFile(dead + "2-" + host_ + ".gone.txt.old", "an old gone.txt") &&
           putFile(dead + "3-" + host_ + ".kept.txt.old", "an old kept.txt") &&
           putFile(prog_ + "\\kept.txt", "the new kept.txt") &&
           putFile(prog_ + "\\" + live(), "being written") &&
           putFile(dropped(), s_.input) &&
           (!s_.inputMark ||
            putFile(dropped() + ":Zone.Identifier", kInputMark));
    if (done && targetBefore()) {
      done = putFile(target(), *targetBefore()) &&
             putFile(target() + ":Zone.Identifier", kOldMark) &&
             SetFileAttributesW(longPath(target()).c_str(),
                                FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_ARCHIVE);
    }
    SetCurrentDirectoryW(wide(data_).c_str());
    inputName = longPath(dropped());
    settingsName = longPath(settings());
    return done;
  }

  // One run, with the plan in force, as a process of its own.
  int run() const {
    static DWORD next = 0x40000000;
    simulatedProcess = next += 4;
    trace = Trace();
    threadHandles.clear();
    // Written on a second thread whatever the size, a block at a time, so
    // that each write there is failed in turn as well.
    RunOptions options;
    options.twoThreadsFrom = 0;
    return runTextmorph({program(), argument()}, options);
  }

  // What is wrong with what a faulty run left, or empty.
  std::string judge(int status) const {
    const bool failed = trace.failures > 0;
    const bool dataCall = plan.entry == kReadFile || plan.entry == kWriteFile ||
                          plan.entry == kFlushFileBuffers ||
                          plan.entry == kSetEndOfFile ||
                          plan.entry == kSetFilePointerEx ||
                          plan.entry == kGetFileInformationByHandle ||
                          plan.entry == kGetFileInformationByHandleEx;
    const bool mustFail = failed && dataCall && plan.error.code != 0;
    const std::optional<std::string> now = contentOf(target());
    if (!s_.inPlace && contentOf(dropped()) != s_.input)
      return "the dropped file changed";
    if (!namesIn(prog_).count(live()))
      return "the pending file of a run still going was removed";
    if (status == 0) {
      if (mustFail)
        return "exit 0 after a failed " + std::string(kEntryNames[plan.entry]);
      std::vector<std::string> success;
      if (!s_.settings && !(failed && plan.entry == kMessageBoxW))
        success.emplace_back(kRecreated);
      if (trace.messages != success)
        return "exit 0 with the message \"" +
               (trace.messages.empty() ? "" : trace.messages[0]) + "\"";
      if (now != targetResult())
        return "exit 0 without the right result";
      const DWORD attributes = attributesOf(target());
      const bool hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
      if (hidden != targetBefore().has_value())
        return hidden ? "exit 0 with a new file hidden"
                      : "exit 0 and the old file's attributes lost";
      if (markNow() != markAfter())
        return "exit 0 with the mark " + markNow().value_or("(none)");
      if (!s_.settings && contentOf(prog_ + "\\in.txt"))
        return "an output written while the settings were recreated";
      return "";
    }
    if (status != 1)
      return "ended with status " + std::to_string(status);
    if (!failed)
      return "exit 1 with no call failed";
    if (plan.error.code == 0)
      return "exit 1 after a short transfer";
    if (trace.messages.size() != 1)
      return "exit 1 with " + std::to_string(trace.messages.size()) +
             " messages";
    const std::string& message = trace.messages[0];
    bool expected = false;
    std::string first;
    for (const Side side : trace.failedSides) {
      const std::string text = messageFor(side, plan.error.code);
      expected = expected || message == text;
      if (first.empty())
        first = text;
    }
    if (!expected)
      return "exit 1 with the message \"" + message + "\", not \"" + first +
             "\"";
    if (now != targetBefore())
      return "exit 1 and the old file changed";
    if (targetBefore() &&
        attributesOf(target()) !=
            (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE))
      return "exit 1 and the old file's attributes changed";
    if (markNow() != markBefore())
      return "exit 1 and the old file's mark changed";
    return "";
  }

  // After any run the next one, without faults, sweeps what is left and
  // does its work.
  std::string judgeNextRun(int status) const {
    if (status != 0)
      return "the next run ended with status " + std::to_string(status) +
             (trace.messages.empty() ? "" : ": " + trace.messages[0]);
    if (contentOf(target()) != targetResult())
      return "the next run left a wrong result";
    if (contentOf(prog_ + "\\gone.txt") != "an old gone.txt")
      return "the next run did not put a backup back";
    const std::set<std::string> kept = {kProgram,   "newString.ini", "in.txt",
                                        "gone.txt", "kept.txt",      live()};
    for (const std::string& name : namesIn(prog_))
      if (!kept.count(name))
        return "the next run left " + name + " behind";
    return "";
  }

 private:
  std::string messageFor(Side side, DWORD code) const {
    const std::string reason = " (" + wordsFor(code) + ")";
    switch (side) {
      case Side::Input:
        return kCannotRead + argument() + reason;
      case Side::Settings:
        return kSettingsUnreadable + settings() + reason;
      case Side::OwnPath:
        return kOwnFolderUnknown + reason;
      case Side::Output:
      case Side::Message:
        break;
    }
    const bool refused = code == ERROR_ACCESS_DENIED;
    if (!s_.settings)
      return kNotRecreated + settings() + reason +
             (refused ? kFolderNotWritable : "");
    return kCannotWrite + prog_ + "\\in.txt" + reason +
           (refused && trace.failedMakingPending ? kFolderNotWritable : "");
  }

  const Scenario& s_;
  std::string prog_, data_, host_;
};

std::string describe(const Plan& p) {
  return std::string(kEntryNames[p.entry]) + " #" + std::to_string(p.at) +
         (p.from ? " on" : "") + " with " + p.error.name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !kScenarios.count(argv[1])) {
    say("usage: win32_fault_test.exe CASE FOLDER; cases:");
    for (const auto& [name, scenario] : kScenarios)
      say("  " + name);
    return 100;
  }
  const Scenario& s = kScenarios.at(argv[1]);
  const Case c(s, argv[2]);
  installHooks(s.replaceRefused);
  int unsound = 0;
  const auto report = [&](const std::string& what) {
    ++unsound;
    say("unsound " + what);
  };

  // The plain run, counted.
  if (!c.layOut()) {
    say("unsound cannot lay out the files");
    return 1;
  }
  const int status = c.run();
  const Trace plain = trace;
  if (const std::string wrong = c.judge(status); !wrong.empty())
    report("the plain run: " + wrong);
  if ((plain.uses[kSetFilePointerEx] > 0) != s.readsBack)
    report(s.readsBack ? "the plain run did not read back"
                       : "the plain run read back");

  struct Counts {
    int ok = 0, failed = 0;
  };
  std::map<std::string, Counts> outcomes;
  int runs = 0;
  for (int e = 0; e < kEntries; ++e) {
    const Entry entry = static_cast<Entry>(e);
    if (plain.uses[entry] > 0)
      say("uses " + std::string(kEntryNames[entry]) + " " +
          std::to_string(plain.uses[entry]));
    for (const Error& error : errorsOf(entry)) {
      for (int from = 0; from < (waitedOut(entry, error) ? 2 : 1); ++from) {
        for (int at = 1; at <= plain.uses[entry]; ++at) {
          if (entry == kCreateFileW && error.code == ERROR_FILE_NOT_FOUND &&
              plain.markOpens[static_cast<size_t>(at - 1)])
            continue;
          if (!c.layOut()) {
            report("cannot lay out the files");
            continue;
          }
          plan = {entry, at, from == 1, error};
          const Plan planned = plan;
          const int faulty = c.run();
          std::string wrong = c.judge(faulty);
          plan = Plan();
          if (wrong.empty())
            wrong = c.judgeNextRun(c.run());
          if (!wrong.empty() && unsound < 100)
            report(describe(planned) + ": " + wrong);
          ++runs;
          Counts& counts =
              outcomes[std::string(kEntryNames[entry]) + " " + error.name +
                       (from ? " onwards" : " once")];
          (faulty == 0 ? counts.ok : counts.failed) += 1;
        }
      }
    }
  }
  for (const auto& [key, counts] : outcomes)
    say("outcome " + key + " " + std::to_string(counts.ok) + " " +
        std::to_string(counts.failed));
  say("runs " + std::to_string(runs));
  say("done");
  return unsound < 100 ? unsound : 100;
}
