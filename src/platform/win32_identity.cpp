// The version of a dropped file on Windows, as platform.h's FileVersion
// holds it. The file is opened with full sharing, so that a file open in an
// editor still reads; another program may then write it during a run.
#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace platform {

bool inputVersion(InputFile* file, FileVersion* version) {
  const HANDLE handle = reinterpret_cast<HANDLE>(file->handle);
  BY_HANDLE_FILE_INFORMATION identity;
  FILE_BASIC_INFO times;
  if (!GetFileInformationByHandle(handle, &identity) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &times,
                                    sizeof times)) {
    file->error = static_cast<int>(GetLastError());
    return false;
  }
  *version = FileVersion();
  version->volume = identity.dwVolumeSerialNumber;
  version->file = uint64_t{identity.nFileIndexHigh} << 32 |
                  identity.nFileIndexLow;
  version->size = uint64_t{identity.nFileSizeHigh} << 32 |
                  identity.nFileSizeLow;
  version->modified = times.LastWriteTime.QuadPart;
  version->changed = times.ChangeTime.QuadPart;
  return true;
}

}  // namespace platform
