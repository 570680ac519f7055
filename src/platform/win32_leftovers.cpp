// What runs that were killed, or that the machine went down under, left in
// the program folder. Process ids are unique on one machine only, and a
// program folder may be shared by several, so each name a run makes there
// also carries the computer's name:
//   .textmorph-PID-N-COMPUTER.tmp          a pending file
//   .textmorph-PID-N-COMPUTER.TARGET.old   the old TARGET, moved aside
// A backup names its target, in the same folder, so that a run that finds
// one its run left behind knows where it belongs.
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32_layer.h"

namespace platform {

namespace {

const wchar_t kPrefix[] = L".textmorph-";

// The computer's name with every character that is not an ASCII letter, a
// digit or '-' made '_': the name ends at the first '.'. Asked each time it
// is needed, twice a run.
std::wstring computerName() {
  wchar_t buffer[256];
  DWORD size = std::size(buffer);
  std::wstring found = win32.GetComputerNameW(buffer, &size)
                           ? std::wstring(buffer, size)
                           : std::wstring();
  for (wchar_t& c : found) {
    if (!((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') ||
          (c >= L'0' && c <= L'9') || c == L'-'))
      c = L'_';
  }
  return found.empty() ? std::wstring(L"_") : found;
}

// A pending file or backup of this computer's runs.
struct Leftover {
  DWORD process = 0;
  std::wstring target;  // empty for a pending file
};

bool parseLeftover(const std::wstring& name, const std::wstring& computer,
                   Leftover* found) {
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
      name.compare(at, dot - at, computer) != 0)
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
  const HANDLE handle = win32.OpenProcess(SYNCHRONIZE, FALSE, process);
  // Only "no such process" means gone: another user's process, or one the
  // system cannot look at now, is still one.
  if (!handle)
    return GetLastError() != ERROR_INVALID_PARAMETER;
  // One that cannot be waited on is taken for running: its files stay.
  const bool running = win32.WaitForSingleObject(handle, 0) != WAIT_OBJECT_0;
  win32.CloseHandle(handle);
  return running;
}

}  // namespace

std::string ownedName(const std::string& directory) {
  static unsigned counter = 0;
  const std::wstring computer = computerName();
  return directory + ".textmorph-" +
         std::to_string(win32.GetCurrentProcessId()) + "-" +
         std::to_string(++counter) + "-" +
         fromWide(computer.data(), computer.size());
}

// Pending files are removed, and a backup goes back to its name if that is
// free, or is removed if the name holds a file again (the new one, as the
// replace went through). A run's files are its own while the process named
// in them runs on this computer; files of other computers are theirs to deal
// with. Whatever cannot be done is left to the next run.
void removeLeftovers(const std::string& directory) {
  WIN32_FIND_DATAW found;
  const HANDLE search = win32.FindFirstFileExW(
      systemPath(directory + ".textmorph-*").c_str(), FindExInfoBasic, &found,
      FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE)
    return;
  const std::wstring computer = computerName();
  const DWORD self = win32.GetCurrentProcessId();
  std::vector<std::pair<std::wstring, Leftover>> abandoned;
  do {
    const std::wstring name = found.cFileName;
    Leftover leftover;
    if (!(found.dwFileAttributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        parseLeftover(name, computer, &leftover) &&
        leftover.process != self && !isRunning(leftover.process))
      abandoned.emplace_back(name, leftover);
  } while (win32.FindNextFileW(search, &found));
  win32.FindClose(search);
  for (const auto& [name, leftover] : abandoned) {
    const std::wstring path =
        systemPath(directory + fromWide(name.data(), name.size()));
    if (leftover.target.empty()) {
      // One still open, by a process that took over the id, refuses.
      win32.DeleteFileW(path.c_str());
      continue;
    }
    const std::wstring target = systemPath(
        directory + fromWide(leftover.target.data(), leftover.target.size()));
    if (win32.GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
      win32.DeleteFileW(path.c_str());
    else if (GetLastError() == ERROR_FILE_NOT_FOUND)
      win32.MoveFileExW(path.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
  }
}

}  // namespace platform
