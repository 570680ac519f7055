// The Windows layer's decisions on outcomes that Wine does not produce, on
// calls a test must count or see in order, such as a long run's line in its
// console, and where another program or another run acts at one chosen step
// of a run: cross-built with the program's own code, run under Wine by
// wine_run_test, with entries of platform::win32 swapped for fakes that fail
// the way real Windows machines do, that stand for the clock, or that act
// first.
//
//   win32_seam_test.exe CASE FOLDER
//
// FOLDER is an empty folder for the case's files, FOLDER\prog holds a copy
// of this program (a run's program folder) and FOLDER\data the files a user
// drops. Prints one "fail WHAT" line for each check that fails, "message
// TEXT" for each message a run shows, what the console cases saw ("shown"
// and "seen" lines), and "done" at the end; the exit status is the number
// of failed checks.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/win32_calls.h"
#include "run.h"

namespace {

using platform::win32;
using namespace std::string_literals;

int failures = 0;

// The standard output the test was started with, taken before a case gives
// the process a console of its own or sends its output elsewhere.
const HANDLE kReport = GetStdHandle(STD_OUTPUT_HANDLE);

// Written straight to the handle, unbuffered: a crash loses nothing.
void say(const std::string& line) {
  const std::string bytes = line + "\n";
  DWORD wrote;
  WriteFile(kReport, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote,
            nullptr);
}

#define CHECK(condition)                                             \
  do {                                                               \
    if (!(condition)) {                                              \
      ++failures;                                                    \
      say("fail line " + std::to_string(__LINE__) + ": " #condition); \
    }                                                                \
  } while (0)

#define CHECK_EQ(a, b)                                                      \
  do {                                                                      \
    const auto seenA = (a);                                                 \
    const auto seenB = (b);                                                 \
    if (!(seenA == seenB)) {                                                \
      ++failures;                                                           \
      say("fail line " + std::to_string(__LINE__) + ": " #a " == " #b); \
    }                                                                       \
  } while (0)

// Paths here are ASCII: the case folders are named so.
std::wstring wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

// An absolute path as the file calls take it exactly, names such as "x."
// included.
std::wstring exact(const std::string& path) {
  return path.rfind("\\\\?\\", 0) == 0 ? wide(path) : L"\\\\?\\" + wide(path);
}

bool exists(const std::string& path) {
  return GetFileAttributesW(exact(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string readFile(const std::string& path) {
  const HANDLE file =
      CreateFileW(exact(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return "(missing)";
  std::string bytes;
  char chunk[4096];
  DWORD got;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
    bytes.append(chunk, got);
  CloseHandle(file);
  return bytes;
}

void writeFile(const std::string& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(exact(path).c_str(), GENERIC_WRITE, 0,
                                  nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD wrote;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote,
            nullptr);
  CloseHandle(file);
}

bool endsWith(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Names in folder, but for programs and the stream files Wine makes
// (Wine keeps a stream as a file named NAME:STREAM).
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  const HANDLE search =
      FindFirstFileW(wide(folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE)
    return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L".." && !endsWith(name, L".exe") &&
        name.find(L':') == std::wstring::npos)
      names.emplace_back(name.begin(), name.end());
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string all;
  for (const std::string& name : names)
    all += (all.empty() ? "" : " ") + name;
  return all;
}


// What the fakes saw and do.
struct Seen {
  int replaceCalls = 0;
  DWORD replaceFlags = 0;
  int moveCalls = 0;           // of the pending file
  DWORD moveFlags = 0;
  int backupDeletes = 0;
  int flushes = 0;
  int disposals = 0;  // deletion marks set
  int unmarks = 0;    // and taken off
  std::vector<std::string> marksAtPlacing;  // the pending file's, or "none"
  std::vector<std::string> messages;
};
Seen seen;

std::string markOf(const wchar_t* path) {
  const std::string narrow(path, path + wcslen(path));
  const std::string mark = readFile(narrow + ":Zone.Identifier");
  return mark == "(missing)" ? "none" : mark;
}

BOOL WINAPI countingFlush(HANDLE file) {
  ++seen.flushes;
  return FlushFileBuffers(file);
}

BOOL WINAPI countingDisposal(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                             LPVOID info, DWORD size) {
  if (kind == FileDispositionInfo)
    ++(static_cast<FILE_DISPOSITION_INFO*>(info)->DeleteFile ? seen.disposals
                                                              : seen.unmarks);
  return SetFileInformationByHandle(file, kind, info, size);
}

int WINAPI recordedBox(HWND, LPCWSTR text, LPCWSTR, UINT) {
  std::string utf8(static_cast<size_t>(WideCharToMultiByte(
                       CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr)),
                   '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(),
                      static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(utf8.size() - 1);
  seen.messages.push_back(utf8);
  say("message " + utf8);
  return IDOK;
}

BOOL WINAPI volumeWithStreams(HANDLE, LPWSTR, DWORD, LPDWORD, LPDWORD,
                              LPDWORD flags, LPWSTR, DWORD) {
  *flags = FILE_NAMED_STREAMS | FILE_CASE_PRESERVED_NAMES;
  return TRUE;
}

// How the next ReplaceFileW call fails: 0 for the real call, or an error;
// one for each call, the last repeated.
std::vector<DWORD> replaceFailures;
// Whether a failure of ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 first moves the
// old file to the backup name, as ReplaceFileW does when it fails so.
BOOL WINAPI scriptedReplace(LPCWSTR replaced, LPCWSTR replacement,
                            LPCWSTR backup, DWORD flags, LPVOID exclude,
                            LPVOID reserved) {
  ++seen.replaceCalls;
  seen.replaceFlags = flags;
  seen.marksAtPlacing.push_back(markOf(replacement));
  const size_t call = static_cast<size_t>(seen.replaceCalls - 1);
  const DWORD failure =
      replaceFailures.empty()
          ? 0
          : replaceFailures[std::min(call, replaceFailures.size() - 1)];
  if (failure == 0)
    return ReplaceFileW(replaced, replacement, backup, flags, exclude,
                        reserved);
  if (failure == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
    MoveFileExW(replaced, backup, 0);
  SetLastError(failure);
  return FALSE;
}

// What another run does as this one moves its pending file to a name that
// held no file; set by the cases of runs that collide, below.
void beforeNewMove();

DWORD moveFailure = 0;      // of the pending file: 0 for the real call
DWORD putBackFailure = 0;   // of the backup
BOOL WINAPI scriptedMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (endsWith(from, L".old")) {
    if (putBackFailure) {
      SetLastError(putBackFailure);
      return FALSE;
    }
    return MoveFileExW(from, to, flags);
  }
  ++seen.moveCalls;
  seen.moveFlags = flags;
  seen.marksAtPlacing.push_back(markOf(from));
  if (!(flags & MOVEFILE_REPLACE_EXISTING))
    beforeNewMove();
  if (moveFailure) {
    SetLastError(moveFailure);
    return FALSE;
  }
  return MoveFileExW(from, to, flags);
}

int backupHeldFor = 0;  // deletes of the backup that meet a sharing violation
BOOL WINAPI heldBackupDelete(LPCWSTR path) {
  if (endsWith(path, L".old")) {
    ++seen.backupDeletes;
    if (seen.backupDeletes <= backupHeldFor) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  return DeleteFileW(path);
}

DWORD WINAPI noWords(DWORD, LPCVOID, DWORD, DWORD, LPWSTR, DWORD, va_list*) {
  SetLastError(ERROR_MR_MID_NOT_FOUND);
  return 0;
}

DWORD WINAPI noCurrentFolder(DWORD, LPWSTR) {
  SetLastError(ERROR_ACCESS_DENIED);
  return 0;
}

// Every name GetFullPathNameW was given; a drive's folder is the data
// folder of the case.
std::vector<std::wstring> fullPathNames;
std::wstring driveFolder;
DWORD WINAPI recordedFullPath(LPCWSTR name, DWORD size, LPWSTR buffer,
                              LPWSTR* part) {
  fullPathNames.emplace_back(name);
  if (part)
    *part = nullptr;
  if (size <= driveFolder.size())
    return static_cast<DWORD>(driveFolder.size() + 1);
  driveFolder.copy(buffer, driveFolder.size());
  buffer[driveFolder.size()] = L'\0';
  return static_cast<DWORD>(driveFolder.size());
}

// A committed pending file with "new" in the program folder, over prog\letter.txt.
struct Commit {
  bool done;
  platform::PendingFile file;
};

Commit commitNew(const std::string& folder) {
  Commit c{false, {}};
  const std::string prog = folder + "\\prog\\";
  CHECK(platform::createPendingFile(prog, &c.file));
  const platform::Piece piece = {"new", 3};
  CHECK(platform::writePending(&c.file, &piece, 1));
  c.done = platform::commitPending(&c.file, prog + "letter.txt");
  return c;
}

// A whole run of the program from its copy in FOLDER\prog, dropping
// FOLDER\data\NAME.
int runOn(const std::string& folder, const std::string& name) {
  return runTextmorph(
      {folder + "\\prog\\win32_seam_test.exe", folder + "\\data\\" + name});
}

const char kSettings[] = "New_StringName= hometown\r\nOld_StringName= mobile\r\n";
const char kMark[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
const char kOldMark[] = "[ZoneTransfer]\r\nZoneId=4\r\n";

// The line a long run shows in its console window. The clock moves on by
// clockStep at each read, so that a run lasts as long as a case wants,
// whatever the machine's speed. The console is a fake that notes what a
// user would see, in order, or this process's own, made anew and read back
// as the run goes on.
ULONGLONG clockNow = 3600000;
ULONGLONG clockStep = 0;
int clockReads = 0;
void (*onClockRead)() = nullptr;  // a look at the real console

ULONGLONG WINAPI fakeClock() {
  ++clockReads;
  if (onClockRead)
    onClockRead();
  return clockNow += clockStep;
}

std::string utf8Of(const std::wstring& text) {
  std::string out(static_cast<size_t>(WideCharToMultiByte(
                      CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      nullptr, 0, nullptr, nullptr)),
                  '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      out.data(), static_cast<int>(out.size()), nullptr,
                      nullptr);
  return out;
}

// The fake console: what it was asked to show, as "line TEXT" ('\r' and
// '\b' written as \r and \b), "title TEXT" and "message TEXT"; and how often
// it was asked about itself.
std::vector<std::string> shown;
int consoleQueries = 0;
bool notAConsole = false;  // the standard handles are files or pipes
const HANDLE kFakeConsole = reinterpret_cast<HANDLE>(0x7e57);
const wchar_t kTitle[] = L"Command Prompt";

HANDLE WINAPI fakeStdHandle(DWORD) { return kFakeConsole; }

BOOL WINAPI fakeConsoleMode(HANDLE console, LPDWORD mode) {
  if (notAConsole || console != kFakeConsole) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *mode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
  return TRUE;
}

BOOL WINAPI fakeScreenInfo(HANDLE, PCONSOLE_SCREEN_BUFFER_INFO info) {
  ++consoleQueries;
  *info = {};
  info->dwSize = {80, 300};
  info->srWindow = {0, 0, 79, 24};
  return TRUE;
}

BOOL WINAPI fakeWriteConsole(HANDLE console, const VOID* text, DWORD count,
                             LPDWORD wrote, LPVOID) {
  std::string line;
  for (const char c : utf8Of(
           std::wstring(static_cast<const wchar_t*>(text), count)))
    line += c == '\r' ? "\\r" : c == '\b' ? "\\b" : std::string(1, c);
  shown.push_back(console == kFakeConsole ? "line " + line
                                          : "line elsewhere " + line);
  *wrote = count;
  return TRUE;
}

DWORD WINAPI fakeGetTitle(LPWSTR title, DWORD size) {
  ++consoleQueries;
  const std::wstring text = kTitle;
  if (size <= text.size())
    return 0;
  text.copy(title, text.size());
  title[text.size()] = L'\0';
  return static_cast<DWORD>(text.size());
}

BOOL WINAPI fakeSetTitle(LPCWSTR title) {
  shown.push_back("title " + utf8Of(title));
  return TRUE;
}

int WINAPI shownBox(HWND window, LPCWSTR text, LPCWSTR caption, UINT type) {
  shown.push_back("message " + utf8Of(text));
  return recordedBox(window, text, caption, type);
}

void useFakeConsole(ULONGLONG step) {
  clockStep = step;
  win32.GetTickCount64 = fakeClock;
  win32.GetStdHandle = fakeStdHandle;
  win32.GetConsoleMode = fakeConsoleMode;
  win32.GetConsoleScreenBufferInfo = fakeScreenInfo;
  win32.WriteConsoleW = fakeWriteConsole;
  win32.GetConsoleTitleW = fakeGetTitle;
  win32.SetConsoleTitleW = fakeSetTitle;
  win32.MessageBoxW = shownBox;
}

void sayShown() {
  for (const std::string& line : shown)
    say("shown " + line);
}

// A log of 5 MiB, read a MiB at a time, and what it becomes.
std::string bigLog(const char* word) {
  std::string lines;
  for (int i = 0; i < 5 << 16; ++i)
    lines += "a "s + word + " line.\r\n";
  return lines;
}

void layOutBigLog(const std::string& folder) {
  writeFile(folder + "\\prog\\newString.ini", kSettings);
  writeFile(folder + "\\data\\big.log", bigLog("mobile"));
}

// With the clock 300 ms on at each read, read at the start and after each
// MiB: the line is due from 1 s on, at 4 MiB (1.2 s), redrawn at 5 MiB and
// once more when the input ends, as long as the one before.
const char kAt80[] = "big.log   80%  4.0 MiB of 5.0 MiB  3.3 MiB/s  1 s left";
const char kAt100[] = "big.log  100%  5.0 MiB of 5.0 MiB  3.3 MiB/s";
const char kAtEnd[] = "big.log  100%  5.0 MiB of 5.0 MiB  2.7 MiB/s";
// While the copy is flushed and moved into place.
const char kSaving[] = "big.log  100%  saving the copy  5.0 MiB of 5.0 MiB";

// Spaces over the rest of a longer line, and the cursor back.
std::string over(const std::string& longer, const std::string& line) {
  const size_t rest = longer.size() - line.size();
  std::string back;
  for (size_t i = 0; i < rest; ++i)
    back += "\\b";
  return std::string(rest, ' ') + back;
}

std::string erased(const std::string& line) {
  return "\\r" + std::string(line.size(), ' ') + "\\r";
}

// The fifth read of a MiB finds the share gone.
int bigReads = 0;
BOOL WINAPI shareGoneAtFifthMiB(HANDLE file, LPVOID data, DWORD size,
                                LPDWORD done, LPOVERLAPPED overlapped) {
  if (size == DWORD{1} << 20 && ++bigReads == 5) {
    *done = 0;
    SetLastError(ERROR_NETNAME_DELETED);
    return FALSE;
  }
  return ReadFile(file, data, size, done, overlapped);
}

// This process's own console, as Windows gives one to each run of a
// program started from Explorer: made anew, so that it is empty, and with
// a title of the test's.
const wchar_t kOwnTitle[] = L"textmorph test console";

bool ownConsole() {
  FreeConsole();
  return AllocConsole() && SetConsoleTitleW(kOwnTitle);
}

struct Screen {
  std::vector<std::string> rows;  // to the cursor's, without end spaces
  int cursor = -1;                // the cursor's column
  std::string title;
};

// The console as a user sees it, read straight from the system.
Screen screenNow() {
  Screen screen;
  const HANDLE output =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (output != INVALID_HANDLE_VALUE &&
      GetConsoleScreenBufferInfo(output, &info)) {
    screen.cursor = info.dwCursorPosition.X;
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
      std::wstring row(static_cast<size_t>(info.dwSize.X), L' ');
      DWORD got = 0;
      ReadConsoleOutputCharacterW(output, row.data(), info.dwSize.X,
                                  COORD{0, y}, &got);
      row.resize(got);
      row.erase(row.find_last_not_of(L' ') + 1);
      screen.rows.push_back(utf8Of(row));
    }
  }
  if (output != INVALID_HANDLE_VALUE)
    CloseHandle(output);
  std::wstring title(1024, L'\0');
  title.resize(GetConsoleTitleW(title.data(), 1024));
  screen.title = utf8Of(title);
  return screen;
}

std::vector<std::string> rowsWithText(const Screen& screen) {
  std::vector<std::string> rows;
  for (const std::string& row : screen.rows)
    if (!row.empty())
      rows.push_back(row);
  return rows;
}

// What the real console showed as each view began: each new line on the
// cursor's row, which has the cursor just after it, and each new title.
std::vector<std::string> seenOnScreen;
std::string lastRow, lastTitle;

void lookAtScreen() {
  const Screen screen = screenNow();
  const std::string row = screen.rows.empty() ? "" : screen.rows.back();
  CHECK_EQ(screen.cursor, static_cast<int>(row.size()));
  if (row != lastRow)
    seenOnScreen.push_back("line " + (lastRow = row));
  if (screen.title != lastTitle)
    seenOnScreen.push_back("title " + (lastTitle = screen.title));
}

// A run stopped once its line shows, in a real console: Ctrl+C as Windows
// sends it, on a thread of its own that calls the handlers from the last
// set to the first, then ends the process. Wine sends no Ctrl+Break and no
// closed window: for those the run's handler, as set through the table, is
// called as Windows would call it, then the next handler, and the process
// ends as the system's own handling ends it. The test's handler, set before
// the run's, says what the console shows once the run's has done its part;
// wine_run_test looks at the folder once the process has ended.
PHANDLER_ROUTINE runsHandler = nullptr;
BOOL WINAPI keptHandler(PHANDLER_ROUTINE handler, BOOL add) {
  if (add)
    runsHandler = handler;
  return SetConsoleCtrlHandler(handler, add);
}

std::string stoppedFolder;
BOOL WINAPI sayWhatIsSeen(DWORD event) {
  const Screen screen = screenNow();
  say("stopped by " + std::to_string(event));
  say("seen in prog " + joined(namesIn(stoppedFolder + "\\prog")));
  for (const std::string& row : rowsWithText(screen))
    say("seen row " + row);
  say("seen title " + screen.title);
  return FALSE;
}

DWORD stopWith = CTRL_C_EVENT;
void stopOnceTheLineShows() {
  // The line is drawn after the fifth read, at 80%.
  if (clockReads != 6)
    return;
  if (stopWith == CTRL_C_EVENT) {
    CHECK(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  } else {
    // Where the run set none, the system's own handling alone.
    if ((!runsHandler || !runsHandler(stopWith)) && !sayWhatIsSeen(stopWith))
      ExitProcess(STATUS_CONTROL_C_EXIT);
    say("the run's handler kept the process going");
    ExitProcess(0);
  }
  for (;;)
    Sleep(INFINITE);
}

void stoppedInConsole(const std::string& folder, DWORD event) {
  layOutBigLog(folder);
  CHECK(ownConsole());
  stoppedFolder = folder;
  stopWith = event;
  CHECK(SetConsoleCtrlHandler(sayWhatIsSeen, TRUE));
  win32.SetConsoleCtrlHandler = keptHandler;
  clockStep = 300;
  win32.GetTickCount64 = fakeClock;
  onClockRead = stopOnceTheLineShows;
  runOn(folder, "big.log");
  say("the run was not stopped");
}

// Names of the program that Wine does not give. GetModuleFileNameW may give
// the short form of the program's path, where it was started by it; NTFS
// opens a file's data for its name with "::$DATA" after it, where Wine
// opens no file at all.
std::wstring programShortPath;
DWORD WINAPI shortModuleName(HMODULE, LPWSTR path, DWORD size) {
  if (size <= programShortPath.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  programShortPath.copy(path, programShortPath.size());
  path[programShortPath.size()] = L'\0';
  return static_cast<DWORD>(programShortPath.size());
}

HANDLE WINAPI dataStreamOpen(LPCWSTR path, DWORD access, DWORD share,
                             LPSECURITY_ATTRIBUTES security, DWORD disposition,
                             DWORD flags, HANDLE templateFile) {
  std::wstring name = path;
  if (endsWith(name, L"::$DATA"))
    name.resize(name.size() - 7);
  return CreateFileW(name.c_str(), access, share, security, disposition,
                     flags, templateFile);
}

const char kProgramName[] = "win32_seam_test.exe";

std::string programBytes(const std::string& folder) {
  return readFile(folder + "\\prog\\" + kProgramName);
}

// Runs that collide: other runs, of files of the same name dropped at the
// same time, doing their steps on the name between two of this run's. Each
// step is set for a case, and done once, where this run's commit comes to
// it; a step may be a whole run of the program of its own.
struct Steps {
  std::function<void()> beforeReplace;   // as ReplaceFileW begins
  std::function<void()> afterMoveAside;  // the old file at the backup name
  std::function<void()> beforeNewMove;   // see above
  bool everyTime = false;                // each time the step comes
  DWORD heldFirst = 0;  // how the first ReplaceFileW fails, names as they were
};
Steps steps;

void take(std::function<void()>* step) {
  if (!*step)
    return;
  if (steps.everyTime) {
    (*step)();
    return;
  }
  const std::function<void()> once = std::move(*step);
  *step = nullptr;
  once();
}

void beforeNewMove() { take(&steps.beforeNewMove); }

// ReplaceFileW in the steps Wine takes: the old file looked at, moved to the
// backup name, and the new one moved to the name, which fails where another
// file took it meanwhile.
BOOL WINAPI steppedReplace(LPCWSTR replaced, LPCWSTR replacement,
                           LPCWSTR backup, DWORD flags, LPVOID, LPVOID) {
  ++seen.replaceCalls;
  seen.replaceFlags = flags;
  take(&steps.beforeReplace);
  if (steps.heldFirst) {
    SetLastError(std::exchange(steps.heldFirst, 0));
    return FALSE;
  }
  if (GetFileAttributesW(replaced) == INVALID_FILE_ATTRIBUTES ||
      !MoveFileExW(replaced, backup, MOVEFILE_REPLACE_EXISTING))
    return FALSE;
  // The old file's mark goes with it, as on NTFS; Wine keeps it in a file of
  // its own, NAME:Zone.Identifier.
  MoveFileExW((std::wstring(replaced) + L":Zone.Identifier").c_str(),
              (std::wstring(backup) + L":Zone.Identifier").c_str(),
              MOVEFILE_REPLACE_EXISTING);
  take(&steps.afterMoveAside);
  if (MoveFileExW(replacement, replaced, 0))
    return TRUE;
  SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
  return FALSE;
}

// Another run's steps on prog\letter.txt, made straight through the system,
// with files of its own beside it.
struct OtherRun {
  std::string prog;
  std::string target() const { return prog + "letter.txt"; }
  std::string backup() const { return prog + "other-run.letter.txt.old"; }
  // The old file moved aside for its replace.
  void movesAside() const {
    MoveFileExW(exact(target()).c_str(), exact(backup()).c_str(),
                MOVEFILE_REPLACE_EXISTING);
  }
  // Its whole copy at the name, and its backup gone.
  void putsItsCopy() const {
    const std::string pending = prog + "other-run.tmp";
    writeFile(pending, "another run's copy");
    MoveFileExW(exact(pending).c_str(), exact(target()).c_str(),
                MOVEFILE_REPLACE_EXISTING);
    DeleteFileW(exact(backup()).c_str());
  }
};

// The process each run takes for its own, and those that still run: the
// other runs of a case run inside this process, as runs of their own.
DWORD runningAs = 0x40000004;
std::vector<DWORD> stillRunning;

DWORD WINAPI simulatedProcessId() { return runningAs; }

HANDLE WINAPI simulatedProcess(DWORD access, BOOL inherit, DWORD process) {
  if (std::find(stillRunning.begin(), stillRunning.end(), process) !=
      stillRunning.end())
    process = GetCurrentProcessId();
  return OpenProcess(access, inherit, process);
}

void WINAPI noWait(DWORD) {}

// A run of this case from the program folder, with an earlier result at
// the name, while other runs do what steps says.
int collidingRun(const std::string& folder) {
  win32.ReplaceFileW = steppedReplace;
  win32.GetCurrentProcessId = simulatedProcessId;
  win32.OpenProcess = simulatedProcess;
  win32.Sleep = noWait;
  stillRunning = {runningAs};
  writeFile(folder + "\\prog\\newString.ini", kSettings);
  writeFile(folder + "\\prog\\letter.txt", "an earlier result");
  writeFile(folder + "\\data\\letter.txt", "a mobile");
  return runOn(folder, "letter.txt");
}

// What a colliding run that succeeded leaves: its own copy at the name, and
// nothing beside it.
void checkOnlyItsCopyStands(const std::string& folder) {
  CHECK_EQ(readFile(folder + "\\prog\\letter.txt"),
           std::string("a hometown"));
  CHECK_EQ(joined(namesIn(folder + "\\prog")),
           std::string("letter.txt newString.ini"));
}

// Another program writing the dropped file through a handle of its own, as
// full sharing lets it, once the run has read its first chunk.
HANDLE droppedHandle = INVALID_HANDLE_VALUE;
std::function<void()> afterFirstChunk;

HANDLE WINAPI noticedOpen(LPCWSTR path, DWORD access, DWORD share,
                          LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE templateFile) {
  const HANDLE handle = CreateFileW(path, access, share, security,
                                    disposition, flags, templateFile);
  if (endsWith(path, L"\\data\\letter.txt"))
    droppedHandle = handle;
  return handle;
}

BOOL WINAPI changingRead(HANDLE file, LPVOID data, DWORD size, LPDWORD got,
                         LPOVERLAPPED overlapped) {
  const BOOL read = ReadFile(file, data, size, got, overlapped);
  if (read && *got > 0 && file == droppedHandle && afterFirstChunk) {
    const std::function<void()> change = std::move(afterFirstChunk);
    afterFirstChunk = nullptr;
    change();
  }
  return read;
}

enum class Change { InPlace, Appended, CutAndRegrown };

// Three chunks of lines; the run reads one at a time.
std::string droppedLines(const char* line) {
  std::string lines;
  while (lines.size() < (size_t{3} << 20))
    lines += line;
  return lines;
}

// The run fails, says why, and leaves the earlier result as it was.
void changedDuringTheRun(const std::string& folder, Change change) {
  const std::string dropped = folder + "\\data\\letter.txt";
  const std::string lines = droppedLines("a mobile line\r\n");
  writeFile(folder + "\\prog\\newString.ini", kSettings);
  writeFile(folder + "\\prog\\letter.txt", "an earlier result");
  writeFile(dropped, lines);
  win32.CreateFileW = noticedOpen;
  win32.ReadFile = changingRead;
  HANDLE writer = INVALID_HANDLE_VALUE;
  afterFirstChunk = [&] {
    writer = CreateFileW(
        exact(dropped).c_str(), GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER at{};
    DWORD wrote = 0;
    std::string bytes;
    switch (change) {
      case Change::InPlace:
        // Past what was read, and the writer still holds the file when the
        // run looks at it last: Wine moves the times at once, where NTFS
        // may move them only when the writer lets go (README.md).
        at.QuadPart = LONGLONG{2} << 20;
        bytes = "CHANGE";
        break;
      case Change::Appended:
        at.QuadPart = static_cast<LONGLONG>(lines.size());
        bytes = "a mobile line\r\n";
        break;
      case Change::CutAndRegrown:
        // As a program that saves by writing the file anew: to the size it
        // had.
        SetEndOfFile(writer);
        bytes = droppedLines("a mobile LINE\r\n").substr(0, lines.size());
        break;
    }
    SetFilePointerEx(writer, at, nullptr, FILE_BEGIN);
    WriteFile(writer, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote,
              nullptr);
    CHECK_EQ(wrote, static_cast<DWORD>(bytes.size()));
    if (change != Change::InPlace)
      CloseHandle(std::exchange(writer, INVALID_HANDLE_VALUE));
  };
  CHECK_EQ(runOn(folder, "letter.txt"), 1);
  CHECK(!afterFirstChunk);
  if (writer != INVALID_HANDLE_VALUE)
    CloseHandle(writer);
  CHECK_EQ(seen.messages,
           std::vector<std::string>{
               "Error. The dropped file could not be read: " + dropped +
               " (the file changed while it was read)"});
  CHECK_EQ(readFile(folder + "\\prog\\letter.txt"),
           std::string("an earlier result"));
  CHECK_EQ(joined(namesIn(folder + "\\prog")),
           std::string("letter.txt newString.ini"));
}

// Another program, such as a virus scanner, holds a file of the run for a
// moment: opened with no sharing, and let go once the run is seen waiting
// for it, at its first pause. The run's pauses are counted, not slept.
HANDLE heldFile = INVALID_HANDLE_VALUE;
int pauses = 0;

void WINAPI letGoAtThePause(DWORD) {
  ++pauses;
  if (heldFile != INVALID_HANDLE_VALUE)
    CloseHandle(std::exchange(heldFile, INVALID_HANDLE_VALUE));
}

void heldForAMoment(const std::string& folder, const std::string& held) {
  writeFile(folder + "\\prog\\newString.ini", kSettings);
  writeFile(folder + "\\prog\\letter.txt", "an earlier result");
  writeFile(folder + "\\data\\letter.txt", "a mobile");
  heldFile = CreateFileW(exact(folder + held).c_str(),
                         GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  CHECK(heldFile != INVALID_HANDLE_VALUE);
  win32.Sleep = letGoAtThePause;
  CHECK_EQ(runOn(folder, "letter.txt"), 0);
  CHECK_EQ(pauses, 1);
  CHECK(heldFile == INVALID_HANDLE_VALUE);
  CHECK_EQ(seen.messages.size(), size_t{0});
  CHECK_EQ(readFile(folder + "\\prog\\letter.txt"),
           std::string("a hometown"));
  CHECK_EQ(joined(namesIn(folder + "\\prog")),
           std::string("letter.txt newString.ini"));
}

const std::map<std::string, std::function<void(const std::string&)>> kCases = {
    // ReplaceFileW with the flags Windows supports, and no more.
    {"replace-flags",
     [](const std::string& folder) {
       writeFile(folder + "\\prog\\letter.txt", "old");
       const Commit c = commitNew(folder);
       CHECK(c.done);
       CHECK_EQ(seen.replaceFlags, DWORD{REPLACEFILE_IGNORE_MERGE_ERRORS |
                                         REPLACEFILE_IGNORE_ACL_ERRORS});
       CHECK_EQ(readFile(folder + "\\prog\\letter.txt"), std::string("new"));
       CHECK_EQ(joined(namesIn(folder + "\\prog")), std::string("letter.txt"));
     }},
    // A volume where ReplaceFileW does not work: the move does it.
    {"fallback-move",
     [](const std::string& folder) {
       replaceFailures = {ERROR_INVALID_PARAMETER};
       writeFile(folder + "\\prog\\letter.txt", "old");
       const Commit c = commitNew(folder);
       CHECK(c.done);
       CHECK_EQ(seen.replaceCalls, 1);
       CHECK_EQ(seen.moveCalls, 1);
       CHECK_EQ(seen.moveFlags,
                DWORD{MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH});
       CHECK_EQ(readFile(folder + "\\prog\\letter.txt"), std::string("new"));
       CHECK_EQ(joined(namesIn(folder + "\\prog")), std::string("letter.txt"));
     }},
    {"fallback-move-fails",
     [](const std::string& folder) {
       replaceFailures = {ERROR_NOT_SUPPORTED};
       moveFailure = ERROR_DISK_FULL;
       writeFile(folder + "\\prog\\letter.txt", "old");
       const Commit c = commitNew(folder);
       CHECK(!c.done);
       CHECK_EQ(c.file.error, int{ERROR_DISK_FULL});
       CHECK(c.file.oldFileKeptAt.empty());
       CHECK_EQ(readFile(folder + "\\prog\\letter.txt"), std::string("old"));
       CHECK_EQ(joined(namesIn(folder + "\\prog")), std::string("letter.txt"));
     }},
    // A lock is waited for, and never moved over.
    {"lock-is-not-moved-over",
     [](const std::string& folder) {
       replaceFailures = {ERROR_SHARING_VIOLATION};
       writeFile(folder + "\\prog\\letter.txt", "old");
       const Commit c = commitNew(folder);
       CHECK(!c.done);
       CHECK_EQ(c.file.error, int{ERROR_SHARING_VIOLATION});
       CHECK(seen.replaceCalls > 3);
       CHECK_EQ(seen.moveCalls, 0);
       CHECK_EQ(readFile(folder + "\\prog\\letter.txt"), std::string("old"));
       CHECK_EQ(joined(namesIn(folder + "\\prog")), std::string("letter.txt"));
     }},
    // ReplaceFileW's own code for a held target, past the wait: one move.
    {"unable-to-remove-then-move",
     [](const std::string& folder) {
       replaceFailures = {ERROR_UNABLE_TO_REMOVE_REPLACED};
       writeFile(folder + "\\prog\\letter.txt", "old");
       const Commit c = commitNew(folder);
       CHECK(c.done);
       CHECK(seen.replaceCalls > 3);
       CHECK_EQ(seen.moveCalls, 1);
       CHECK_EQ(readFile(folder + "\\prog\\letter.txt"), std::string("new"));
       CHECK_EQ(joined(namesIn(folder + "\\prog")), std::string("letter.txt"));
     }},
    // The old file moved aside and put back: tried again, and it works.
    {"moved-aside-and-put-back",
     [](const std::string& folder) {
       replaceFailures = {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, 0};
       writeFile(folder + "\\prog\\letter.txt", "old");
       const Commit c = commitNew(folder);
       CHECK(c.done);
       CHECK_EQ(seen.replaceCalls, 2);
       CHECK_EQ(readFile(folder + "\\prog\\letter.txt"), std::string("new"));
       CHECK_EQ(joined(namesIn(folder + "\\prog")), std::string("letter.txt"));
     }},
    // ...and when it cannot be put back, both copies stay, and are named.
    {"moved-aside-and-kept",
     [](const std::string& folder) {
       replaceFailures = {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2};
       putBackFailure = ERROR_INVALID_PARAMETER;
       writeFile(folder + "\\prog\\letter.txt", "old");
       const Commit c = commitNew(folder);
       CHECK(!c.done);
       CHECK_EQ(c.file.error, int{ERROR_UNABLE_TO_MOVE_REPLACEMENT_2});
       CHECK_EQ(seen.replaceCalls, 1);
       CHECK(!exists(folder + "\\prog\\letter.txt"));
       CHECK_EQ(readFile(c.file.oldFileKeptAt), std::string("old"));
       CHECK_EQ(readFile(c.file.path), std::string("new"));
       CHECK(endsWith(wide(c.file.oldFileKeptAt), L".letter.txt.old"));
       CHECK_EQ(namesIn(folder + "\\prog").size(), size_t{2});
     }},
    // The same as the user sees it.
    {"moved-aside-and-kept-message",
     [](const std::string& folder) {
       replaceFailures = {ERROR_UNABLE_TO_MOVE_REPLACEMENT_2};
       putBackFailure = ERROR_INVALID_PARAMETER;
       writeFile(folder + "\\prog\\newString.ini", kSettings);
       writeFile(folder + "\\prog\\letter.txt", "old");
       writeFile(folder + "\\data\\letter.txt", "a mobile");
       CHECK_EQ(runOn(folder, "letter.txt"), 1);
       CHECK_EQ(seen.messages.size(), size_t{1});
     }},
    {"input-held-for-a-moment",
     [](const std::string& folder) {
       heldForAMoment(folder, "\\data\\letter.txt");
     }},
    {"output-held-for-a-moment",
     [](const std::string& folder) {
       heldForAMoment(folder, "\\prog\\letter.txt");
     }},
    // A scanner holds the backup for a moment: it is gone all the same.
    {"held-backup",
     [](const std::string& folder) {
       backupHeldFor = 3;
       writeFile(folder + "\\prog\\letter.txt", "old");
       const Commit c = commitNew(folder);
       CHECK(c.done);
       CHECK_EQ(seen.backupDeletes, 4);
       CHECK_EQ(readFile(folder + "\\prog\\letter.txt"), std::string("new"));
       CHECK_EQ(joined(namesIn(folder + "\\prog")), std::string("letter.txt"));
     }},
    // Settings that grow the text without end: the run stops at the ceiling
    // and throws away a gigabyte without forcing it onto the disk.
    {"discard-without-flush",
     [](const std::string& folder) {
       writeFile(folder + "\\prog\\newString.ini", "New= bbaa\r\nOld= ab\r\n");
       writeFile(folder + "\\data\\grow.txt", "aab");
       CHECK_EQ(runOn(folder, "grow.txt"), 1);
       CHECK_EQ(seen.flushes, 0);
       // Marked as it was made, and again as it is thrown away.
       CHECK_EQ(seen.disposals, 2);
       CHECK_EQ(seen.unmarks, 0);
       CHECK_EQ(seen.messages,
                std::vector<std::string>{
                    "Error. The replacements keep making the file larger; "
                    "the result would pass 1073741824 bytes."});
       CHECK_EQ(joined(namesIn(folder + "\\prog")),
                std::string("newString.ini"));
     }},
    // The counter counts: a run that commits flushes once.
    {"commit-flushes",
     [](const std::string& folder) {
       writeFile(folder + "\\prog\\newString.ini", kSettings);
       writeFile(folder + "\\data\\letter.txt", "a mobile");
       CHECK_EQ(runOn(folder, "letter.txt"), 0);
       CHECK_EQ(seen.flushes, 1);
       CHECK_EQ(seen.disposals, 1);
       CHECK_EQ(seen.unmarks, 1);
       CHECK_EQ(readFile(folder + "\\prog\\letter.txt"),
                std::string("a hometown"));
     }},
    // A download's mark is on the copy before it takes its name.
    {"mark-copied",
     [](const std::string& folder) {
       win32.GetVolumeInformationByHandleW = volumeWithStreams;
       writeFile(folder + "\\prog\\newString.ini", kSettings);
       writeFile(folder + "\\data\\letter.txt", "a mobile");
       writeFile(folder + "\\data\\letter.txt:Zone.Identifier", kMark);
       CHECK_EQ(runOn(folder, "letter.txt"), 0);
       CHECK_EQ(seen.marksAtPlacing, std::vector<std::string>{kMark});
     }},
    {"mark-copied-over-an-old-file",
     [](const std::string& folder) {
       win32.GetVolumeInformationByHandleW = volumeWithStreams;
       writeFile(folder + "\\prog\\newString.ini", kSettings);
       writeFile(folder + "\\prog\\letter.txt", "old");
       writeFile(folder + "\\prog\\letter.txt:Zone.Identifier", kOldMark);
       writeFile(folder + "\\data\\letter.txt", "a mobile");
       writeFile(folder + "\\data\\letter.txt:Zone.Identifier", kMark);
       CHECK_EQ(runOn(folder, "letter.txt"), 0);
       CHECK_EQ(seen.marksAtPlacing, std::vector<std::string>{kMark});
     }},
    // No mark on the input: ReplaceFileW keeps the old file's streams
    // itself, so nothing is put on the copy...
    {"old-mark-left-to-replace",
     [](const std::string& folder) {
       win32.GetVolumeInformationByHandleW = volumeWithStreams;
       writeFile(folder + "\\prog\\newString.ini", kSettings);
       writeFile(folder + "\\prog\\letter.txt", "old");
       writeFile(folder + "\\prog\\letter.txt:Zone.Identifier", kOldMark);
       writeFile(folder + "\\data\\letter.txt", "a mobile");
       CHECK_EQ(runOn(folder, "letter.txt"), 0);
       CHECK_EQ(seen.replaceCalls, 1);
       CHECK_EQ(seen.marksAtPlacing, std::vector<std::string>{"none"});
     }},
    // ...but the move would drop them, so the old mark goes over first.
    {"old-mark-kept-by-the-move",
     [](const std::string& folder) {
       win32.GetVolumeInformationByHandleW = volumeWithStreams;
       replaceFailures = {ERROR_INVALID_PARAMETER};
       writeFile(folder + "\\prog\\newString.ini", kSettings);
       writeFile(folder + "\\prog\\letter.txt", "old");
       writeFile(folder + "\\prog\\letter.txt:Zone.Identifier", kOldMark);
       writeFile(folder + "\\data\\letter.txt", "a mobile");
       CHECK_EQ(runOn(folder, "letter.txt"), 0);
       CHECK_EQ(seen.marksAtPlacing,
                (std::vector<std::string>{"none", kOldMark}));
       CHECK_EQ(readFile(folder + "\\prog\\letter.txt"),
                std::string("a hometown"));
     }},
    // Where the system has no words for an error, its number stands in.
    {"reason-without-words",
     [](const std::string& folder) {
       win32.FormatMessageW = noWords;
       writeFile(folder + "\\prog\\newString.ini", kSettings);
       CHECK_EQ(runOn(folder, "none.txt"), 1);
       CHECK_EQ(seen.messages,
                std::vector<std::string>{
                    "Error. The dropped file could not be read: " + folder +
                    "\\data\\none.txt (error 2)"});
     }},
    // A relative name with no current folder to go by is not read, and
    // the system's reason is given.
    {"current-folder-unknown",
     [](const std::string& folder) {
       win32.GetCurrentDirectoryW = noCurrentFolder;
       writeFile(folder + "\\prog\\newString.ini", kSettings);
       writeFile(folder + "\\data\\letter.txt", "a mobile");
       SetCurrentDirectoryW(wide(folder + "\\data").c_str());
       CHECK_EQ(runTextmorph({folder + "\\prog\\win32_seam_test.exe",
                              "letter.txt"}),
                1);
       CHECK_EQ(seen.messages,
                std::vector<std::string>{
                    "Error. The dropped file could not be read: letter.txt (" +
                    platform::describeError(ERROR_ACCESS_DENIED) + ")"});
       CHECK_EQ(joined(namesIn(folder + "\\prog")),
                std::string("newString.ini"));
     }},
    // "Z:y." is y. in drive Z's own current folder, for which only the
    // drive itself goes to GetFullPathNameW: the name keeps its dot.
    // Absolute names and names in the current drive's folder need no
    // GetFullPathNameW at all.
    {"drive-relative-name",
     [](const std::string& folder) {
       win32.GetFullPathNameW = recordedFullPath;
       driveFolder = wide(folder + "\\data");
       writeFile(folder + "\\prog\\newString.ini", kSettings);
       for (const char* name : {"x.", "x", "y.", "y"})
         writeFile(folder + "\\data\\" + name, "a mobile "s + name);
       SetCurrentDirectoryW(wide(folder + "\\data").c_str());
       CHECK_EQ(runOn(folder, "x."), 0);
       CHECK_EQ(runTextmorph(
                    {folder + "\\prog\\win32_seam_test.exe", "C:x."}),
                0);
       CHECK(fullPathNames.empty());
       CHECK_EQ(runTextmorph(
                    {folder + "\\prog\\win32_seam_test.exe", "Z:y."}),
                0);
       // Once to read the file, once to list its folder for its own name,
       // once more to read its mark.
       CHECK_EQ(fullPathNames,
                (std::vector<std::wstring>{L"Z:", L"Z:", L"Z:"}));
       CHECK_EQ(readFile(folder + "\\prog\\x."), std::string("a hometown x."));
       CHECK_EQ(readFile(folder + "\\prog\\y."), std::string("a hometown y."));
       CHECK_EQ(joined(namesIn(folder + "\\prog")),
                std::string("newString.ini x. y."));
       CHECK_EQ(readFile(folder + "\\data\\x"), std::string("a mobile x"));
       CHECK_EQ(readFile(folder + "\\data\\y"), std::string("a mobile y"));
     }},
    // A volume without streams, such as FAT, has nothing to carry a mark.
    {"no-mark-where-no-streams",
     [](const std::string& folder) {
       writeFile(folder + "\\prog\\newString.ini", kSettings);
       writeFile(folder + "\\data\\letter.txt", "a mobile");
       writeFile(folder + "\\data\\letter.txt:Zone.Identifier", kMark);
       CHECK_EQ(runOn(folder, "letter.txt"), 0);
       CHECK_EQ(seen.marksAtPlacing, std::vector<std::string>{"none"});
       CHECK_EQ(readFile(folder + "\\prog\\letter.txt"),
                std::string("a hometown"));
     }},
    // A run that lasts, through the console's calls: the line, the title,
    // the saving of the copy, and at the end both as they were. The clock is
    // read at the start and once a view, the last one empty.
    {"console-line",
     [](const std::string& folder) {
       useFakeConsole(300);
       layOutBigLog(folder);
       CHECK_EQ(runOn(folder, "big.log"), 0);
       sayShown();
       CHECK_EQ(shown,
                (std::vector<std::string>{
                    "line \\r"s + kAt80, "title 80% big.log - textmorph",
                    "line \\r"s + kAt100 + over(kAt80, kAt100),
                    "title 100% big.log - textmorph", "line \\r"s + kAtEnd,
                    "title 100% big.log - textmorph", "line \\r"s + kSaving,
                    "title saving big.log - textmorph",
                    "line " + erased(kSaving), "title Command Prompt"}));
       CHECK_EQ(clockReads, 7);
       CHECK(readFile(folder + "\\prog\\big.log") == bigLog("hometown"));
     }},
    // Done within a second, the clock read 7 times 150 ms apart: nothing
    // shown, nothing asked.
    {"console-short-run",
     [](const std::string& folder) {
       useFakeConsole(150);
       layOutBigLog(folder);
       CHECK_EQ(runOn(folder, "big.log"), 0);
       sayShown();
       CHECK_EQ(shown, std::vector<std::string>{});
       CHECK_EQ(consoleQueries, 0);
       CHECK_EQ(clockReads, 7);
       CHECK(readFile(folder + "\\prog\\big.log") == bigLog("hometown"));
     }},
    // Standard error and output captured: no console call past the two
    // that tell, and no clock read either.
    {"console-not-a-console",
     [](const std::string& folder) {
       useFakeConsole(300);
       notAConsole = true;
       layOutBigLog(folder);
       CHECK_EQ(runOn(folder, "big.log"), 0);
       sayShown();
       CHECK_EQ(shown, std::vector<std::string>{});
       CHECK_EQ(consoleQueries, 0);
       CHECK_EQ(clockReads, 0);
       CHECK(readFile(folder + "\\prog\\big.log") == bigLog("hometown"));
     }},
    // A run that fails once the line shows: the console as it was, then
    // the message.
    {"console-erased-before-message",
     [](const std::string& folder) {
       useFakeConsole(300);
       win32.ReadFile = shareGoneAtFifthMiB;
       layOutBigLog(folder);
       CHECK_EQ(runOn(folder, "big.log"), 1);
       sayShown();
       CHECK_EQ(shown,
                (std::vector<std::string>{
                    "line \\r"s + kAt80, "title 80% big.log - textmorph",
                    "line " + erased(kAt80), "title Command Prompt",
                    "message Error. The dropped file could not be read: " +
                        folder + "\\data\\big.log (" +
                        platform::describeError(ERROR_NETNAME_DELETED) +
                        ")"}));
       CHECK_EQ(joined(namesIn(folder + "\\prog")),
                std::string("newString.ini"));
     }},
    // The same run in a real console, read back as it goes: the line on
    // the cursor's row and the title, and at the end an empty screen and
    // the title it had.
    {"console-read-back",
     [](const std::string& folder) {
       layOutBigLog(folder);
       CHECK(ownConsole());
       lastTitle = utf8Of(kOwnTitle);
       clockStep = 300;
       win32.GetTickCount64 = fakeClock;
       onClockRead = lookAtScreen;
       CHECK_EQ(runOn(folder, "big.log"), 0);
       onClockRead = nullptr;
       for (const std::string& seen : seenOnScreen)
         say("seen " + seen);
       CHECK_EQ(seenOnScreen,
                (std::vector<std::string>{
                    "line "s + kAt80, "title 80% big.log - textmorph",
                    "line "s + kAt100, "title 100% big.log - textmorph"}));
       CHECK_EQ(clockReads, 7);
       const Screen after = screenNow();
       CHECK_EQ(rowsWithText(after), std::vector<std::string>{});
       CHECK_EQ(after.cursor, 0);
       CHECK_EQ(after.title, utf8Of(kOwnTitle));
       CHECK(readFile(folder + "\\prog\\big.log") == bigLog("hometown"));
     }},
    // A real console, with standard output and error sent to a file, as a
    // caller that captures them does: the file stays empty, and the console
    // as it was.
    {"console-redirected",
     [](const std::string& folder) {
       layOutBigLog(folder);
       CHECK(ownConsole());
       const std::string captured = folder + "\\data\\captured.txt";
       const HANDLE file =
           CreateFileW(exact(captured).c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
       SetStdHandle(STD_OUTPUT_HANDLE, file);
       SetStdHandle(STD_ERROR_HANDLE, file);
       lastTitle = utf8Of(kOwnTitle);
       clockStep = 300;
       win32.GetTickCount64 = fakeClock;
       onClockRead = lookAtScreen;
       CHECK_EQ(runOn(folder, "big.log"), 0);
       onClockRead = nullptr;
       CloseHandle(file);
       CHECK_EQ(clockReads, 0);
       CHECK_EQ(seenOnScreen, std::vector<std::string>{});
       const Screen after = screenNow();
       CHECK_EQ(rowsWithText(after), std::vector<std::string>{});
       CHECK_EQ(after.title, utf8Of(kOwnTitle));
       CHECK_EQ(readFile(captured), std::string());
       CHECK(readFile(folder + "\\prog\\big.log") == bigLog("hometown"));
     }},
    {"stopped-by-ctrl-c",
     [](const std::string& folder) { stoppedInConsole(folder, CTRL_C_EVENT); }},
    {"stopped-by-ctrl-break",
     [](const std::string& folder) {
       stoppedInConsole(folder, CTRL_BREAK_EVENT);
     }},
    {"stopped-by-closing-the-console",
     [](const std::string& folder) {
       stoppedInConsole(folder, CTRL_CLOSE_EVENT);
     }},
    // The program's path in its short form: a file named like the
    // program is refused all the same, and another one's copy goes to the
    // program's folder.
    {"program-short-path",
     [](const std::string& folder) {
       const std::wstring program = wide(folder + "\\prog\\" + kProgramName);
       programShortPath.assign(32768, L'\0');
       programShortPath.resize(GetShortPathNameW(
           program.c_str(), programShortPath.data(),
           static_cast<DWORD>(programShortPath.size())));
       CHECK(!programShortPath.empty() && programShortPath != program);
       win32.GetModuleFileNameW = shortModuleName;
       const std::string shortFolder(
           programShortPath.begin(),
           programShortPath.begin() +
               static_cast<ptrdiff_t>(programShortPath.rfind(L'\\') + 1));
       const std::string bytes = programBytes(folder);
       writeFile(folder + "\\prog\\newString.ini", kSettings);
       writeFile(folder + "\\data\\" + kProgramName, "a mobile program");
       writeFile(folder + "\\data\\letter.txt", "a mobile");
       CHECK_EQ(runOn(folder, kProgramName), 1);
       CHECK_EQ(seen.messages,
                std::vector<std::string>{
                    "Error. The processed file could not be written: " +
                    shortFolder + kProgramName});
       CHECK(programBytes(folder) == bytes);
       CHECK_EQ(runOn(folder, "letter.txt"), 0);
       CHECK_EQ(readFile(folder + "\\prog\\letter.txt"),
                std::string("a hometown"));
       CHECK_EQ(joined(namesIn(folder + "\\prog")),
                std::string("letter.txt newString.ini"));
     }},
    // A name with the data stream written out reaches the file itself: the
    // program is never written over that way, and a dropped file's copy
    // takes the file's own name.
    {"stream-suffix",
     [](const std::string& folder) {
       win32.CreateFileW = dataStreamOpen;
       const std::string prog = folder + "\\prog\\";
       const std::string bytes = programBytes(folder);
       platform::FileIdentity program, output;
       std::string own;
       int error = 0;
       CHECK(platform::lookUpFile(prog + kProgramName, &program, nullptr,
                                  &error) == platform::Lookup::Found);
       CHECK(platform::lookUpFile(prog + kProgramName + "::$DATA", &output,
                                  &own, &error) == platform::Lookup::Found);
       CHECK(output == program);
       CHECK_EQ(own, std::string(kProgramName));
       writeFile(prog + "newString.ini", kSettings);
       writeFile(folder + "\\data\\" + kProgramName, "a mobile program");
       writeFile(folder + "\\data\\letter.txt", "a mobile");
       CHECK_EQ(runOn(folder, kProgramName + "::$DATA"s), 1);
       CHECK_EQ(seen.messages,
                std::vector<std::string>{
                    "Error. The processed file could not be written: " +
                    prog + kProgramName});
       CHECK(programBytes(folder) == bytes);
       CHECK_EQ(runOn(folder, "letter.txt::$DATA"), 0);
       CHECK_EQ(readFile(prog + "letter.txt"), std::string("a hometown"));
       CHECK_EQ(joined(namesIn(folder + "\\prog")),
                std::string("letter.txt newString.ini"));
     }},
    // The dropped file written by another program during the run: no copy
    // is made of a file that changed, however it changed.
    {"input-changed-in-place",
     [](const std::string& folder) {
       changedDuringTheRun(folder, Change::InPlace);
     }},
    {"input-appended",
     [](const std::string& folder) {
       changedDuringTheRun(folder, Change::Appended);
     }},
    {"input-cut-and-regrown",
     [](const std::string& folder) {
       changedDuringTheRun(folder, Change::CutAndRegrown);
     }},
    // Drops of files of the same name at once: every run ends with its copy
    // at the name, the last one standing, and nothing left beside it.
    //
    // Another run's copy took the name after ReplaceFileW moved the old
    // file aside: this one goes over it, and the old file goes.
    {"collide-after-move-aside",
     [](const std::string& folder) {
       const OtherRun other{folder + "\\prog\\"};
       steps.afterMoveAside = [&] { other.putsItsCopy(); };
       CHECK_EQ(collidingRun(folder), 0);
       CHECK(seen.messages.empty());
       CHECK_EQ(seen.moveFlags,
                DWORD{MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH});
       checkOnlyItsCopyStands(folder);
     }},
    // The same, where the other run is a whole run that comes between the
    // two moves: it finds the name free, and a backup of a run still
    // going, which it leaves alone.
    {"collide-whole-run-between-the-moves",
     [](const std::string& folder) {
       CreateDirectoryW(exact(folder + "\\data\\b").c_str(), nullptr);
       writeFile(folder + "\\data\\b\\letter.txt", "another mobile");
       int other = -1;
       steps.afterMoveAside = [&] {
         const DWORD self = std::exchange(runningAs, 0x40000008);
         stillRunning.push_back(runningAs);
         other = runTextmorph({folder + "\\prog\\win32_seam_test.exe",
                               folder + "\\data\\b\\letter.txt"});
         stillRunning.pop_back();
         runningAs = self;
         CHECK_EQ(readFile(folder + "\\prog\\letter.txt"),
                  std::string("another hometown"));
       };
       CHECK_EQ(collidingRun(folder), 0);
       CHECK_EQ(other, 0);
       CHECK(seen.messages.empty());
       checkOnlyItsCopyStands(folder);
     }},
    // ...and with the old file's mark, where the dropped file has none, as
    // the replace would have kept it.
    {"collide-keeps-the-old-mark",
     [](const std::string& folder) {
       win32.GetVolumeInformationByHandleW = volumeWithStreams;
       const OtherRun other{folder + "\\prog\\"};
       writeFile(other.target() + ":Zone.Identifier", kOldMark);
       steps.afterMoveAside = [&] { other.putsItsCopy(); };
       CHECK_EQ(collidingRun(folder), 0);
       CHECK_EQ(seen.marksAtPlacing, std::vector<std::string>{kOldMark});
       CHECK_EQ(readFile(other.target()), std::string("a hometown"));
     }},
    // Another run's copy took the name, and it is held past the wait: that
    // copy stands, whole, and this run says it could not write.
    {"collide-and-held",
     [](const std::string& folder) {
       const OtherRun other{folder + "\\prog\\"};
       steps.afterMoveAside = [&] { other.putsItsCopy(); };
       moveFailure = ERROR_SHARING_VIOLATION;
       CHECK_EQ(collidingRun(folder), 1);
       CHECK_EQ(seen.messages,
                std::vector<std::string>{
                    "Error. The processed file could not be written: " +
                    other.target() + " (" +
                    platform::describeError(ERROR_SHARING_VIOLATION) + ")"});
       CHECK_EQ(readFile(other.target()), std::string("another run's copy"));
       CHECK_EQ(joined(namesIn(folder + "\\prog")),
                std::string("letter.txt newString.ini"));
     }},
    // Another run moved the old file aside just before this one's
    // ReplaceFileW, and puts its copy in as this one moves to the free name:
    // the name is looked at again, and that copy replaced.
    {"collide-name-emptied-then-taken",
     [](const std::string& folder) {
       const OtherRun other{folder + "\\prog\\"};
       steps.beforeReplace = [&] { other.movesAside(); };
       steps.beforeNewMove = [&] { other.putsItsCopy(); };
       CHECK_EQ(collidingRun(folder), 0);
       CHECK(seen.messages.empty());
       CHECK_EQ(seen.replaceCalls, 2);
       checkOnlyItsCopyStands(folder);
     }},
    // ...and where that goes on at every look, the plain move settles it.
    {"collide-at-every-look",
     [](const std::string& folder) {
       const OtherRun other{folder + "\\prog\\"};
       steps.everyTime = true;
       steps.beforeReplace = [&] { other.movesAside(); };
       steps.beforeNewMove = [&] { other.putsItsCopy(); };
       CHECK_EQ(collidingRun(folder), 0);
       CHECK(seen.messages.empty());
       CHECK_EQ(seen.moveFlags,
                DWORD{MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH});
       checkOnlyItsCopyStands(folder);
     }},
    // Another run's ReplaceFileW holds the old file as this one's begins,
    // which fails with its own code for a held file and is tried again.
    {"collide-while-held-by-another-replace",
     [](const std::string& folder) {
       const OtherRun other{folder + "\\prog\\"};
       steps.heldFirst = ERROR_UNABLE_TO_REMOVE_REPLACED;
       steps.beforeReplace = [&] {
         other.movesAside();
         other.putsItsCopy();
       };
       CHECK_EQ(collidingRun(folder), 0);
       CHECK(seen.messages.empty());
       CHECK_EQ(seen.replaceCalls, 2);
       checkOnlyItsCopyStands(folder);
     }},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !kCases.count(argv[1])) {
    say("usage: win32_seam_test.exe CASE FOLDER; cases:");
    for (const auto& [name, run] : kCases)
      say("  " + name);
    return 100;
  }
  win32.ReplaceFileW = scriptedReplace;
  win32.MoveFileExW = scriptedMove;
  win32.DeleteFileW = heldBackupDelete;
  win32.FlushFileBuffers = countingFlush;
  win32.SetFileInformationByHandle = countingDisposal;
  win32.MessageBoxW = recordedBox;
  kCases.at(argv[1])(argv[2]);
  say("done");
  return failures;
}
