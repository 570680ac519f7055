// The Win32 calls of platform_win32.cpp whose failures Wine does not show,
// and the few whose use a test counts: a test program swaps entries for its
// own to drive each decision the layer makes on their outcome. The program
// itself never changes them.
#ifndef TEXTMORPH_PLATFORM_WIN32_CALLS_H_
#define TEXTMORPH_PLATFORM_WIN32_CALLS_H_

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace platform {

struct Win32Calls {
  decltype(&::ReplaceFileW) replaceFile = ::ReplaceFileW;
  decltype(&::MoveFileExW) moveFileEx = ::MoveFileExW;
  decltype(&::DeleteFileW) deleteFile = ::DeleteFileW;
  decltype(&::FlushFileBuffers) flushFileBuffers = ::FlushFileBuffers;
  decltype(&::SetFileInformationByHandle) setFileInformationByHandle =
      ::SetFileInformationByHandle;
  decltype(&::GetVolumeInformationByHandleW) getVolumeInformationByHandle =
      ::GetVolumeInformationByHandleW;
  decltype(&::MessageBoxW) messageBox = ::MessageBoxW;
};

extern Win32Calls win32;

}  // namespace platform

#endif  // TEXTMORPH_PLATFORM_WIN32_CALLS_H_
