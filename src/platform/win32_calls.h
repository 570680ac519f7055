// Every Win32 call of the Windows layer, in one table: the layer calls
// win32.CreateFileW(...), never CreateFileW(...). A test program swaps
// entries for fakes of its own, to fail each call the way real machines
// fail it, to count calls, or to stand in for what Wine cannot do; the
// program itself never changes the table. GetLastError and SetLastError are
// called directly: a fake sets the error it fails with.
//
// A new call of kernel32.dll is one more line below.
#ifndef TEXTMORPH_PLATFORM_WIN32_CALLS_H_
#define TEXTMORPH_PLATFORM_WIN32_CALLS_H_

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// X(Name) for each call of kernel32.dll, which every program has loaded,
// with Name as the system names it.
#define TEXTMORPH_KERNEL32_CALLS(X) \
  X(CloseHandle)                   \
  X(CompareStringOrdinal)          \
  X(CreateFileW)                   \
  X(CreateSemaphoreW)              \
  X(CreateThread)                  \
  X(DeleteFileW)                   \
  X(FindClose)                     \
  X(FindFirstFileExW)              \
  X(FindNextFileW)                 \
  X(FlushFileBuffers)              \
  X(FormatMessageW)                \
  X(GetComputerNameW)              \
  X(GetCurrentDirectoryW)          \
  X(GetCurrentProcess)             \
  X(GetCurrentProcessId)           \
  X(GetConsoleMode)                \
  X(GetConsoleScreenBufferInfo)    \
  X(GetConsoleTitleW)              \
  X(GetFileAttributesW)            \
  X(GetFileInformationByHandle)    \
  X(GetFileInformationByHandleEx)  \
  X(GetFileSizeEx)                 \
  X(GetFileType)                   \
  X(GetFullPathNameW)              \
  X(GetModuleFileNameW)            \
  X(GetProcessAffinityMask)        \
  X(GetStdHandle)                  \
  X(GetTickCount64)                \
  X(GetVolumeInformationByHandleW) \
  X(LocalFree)                     \
  X(MoveFileExW)                   \
  X(OpenProcess)                   \
  X(ReadFile)                      \
  X(ReleaseSemaphore)              \
  X(ReplaceFileW)                  \
  X(SetConsoleCtrlHandler)         \
  X(SetConsoleTitleW)              \
  X(SetEndOfFile)                  \
  X(SetFileAttributesW)            \
  X(SetFileInformationByHandle)    \
  X(SetFilePointerEx)              \
  X(Sleep)                         \
  X(WaitForSingleObject)           \
  X(WriteConsoleW)                 \
  X(WriteFile)

// And every call: kernel32.dll's, and the message box of user32.dll.
#define TEXTMORPH_WIN32_CALLS(X) TEXTMORPH_KERNEL32_CALLS(X) X(MessageBoxW)

namespace platform {

// user32.dll's MessageBoxW, with the library loaded when it is first called
// (win32_calls.cpp).
int WINAPI messageBoxOnDemand(HWND owner, LPCWSTR text, LPCWSTR caption,
                              UINT type);

struct Win32Calls {
#define TEXTMORPH_WIN32_ENTRY(name) decltype(&::name) name = ::name;
  TEXTMORPH_KERNEL32_CALLS(TEXTMORPH_WIN32_ENTRY)
#undef TEXTMORPH_WIN32_ENTRY
  decltype(&::MessageBoxW) MessageBoxW = messageBoxOnDemand;
};

extern Win32Calls win32;

}  // namespace platform

#endif  // TEXTMORPH_PLATFORM_WIN32_CALLS_H_
