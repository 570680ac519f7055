// Reading a file whole: the dropped file, and newString.ini.
#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "platform/win32_layer.h"

namespace platform {

OpenResult openInput(const std::string& path, InputFile* file) {
  const std::wstring name = systemPath(path);
  if (name.empty() && !path.empty()) {
    file->error = static_cast<int>(GetLastError());
    return OpenResult::Failed;
  }
  // A folder refuses with "access denied", which waiting does not change.
  const DWORD attributes = win32.GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    file->error = kIsFolder;
    return OpenResult::Failed;
  }
  // Full sharing: a file the user has open in an editor still reads.
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (!retryWhileHeld([&] {
        handle = win32.CreateFileW(
            name.c_str(), GENERIC_READ,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        return handle != INVALID_HANDLE_VALUE;
      })) {
    // Missing only where it was not there to be seen either: a settings
    // file that a share fails to open for a moment is not gone, and must not
    // be recreated over the user's own.
    const DWORD error = GetLastError();
    file->error = static_cast<int>(error);
    return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
                   attributes == INVALID_FILE_ATTRIBUTES
               ? OpenResult::Missing
               : OpenResult::Failed;
  }
  // Folders fail to open without FILE_FLAG_BACKUP_SEMANTICS; devices, which
  // only a path in the \\?\ or \\.\ form still names, open, and are no
  // files to read. GetFileType also says "unknown" when it fails, and then only the
  // last error tells the two apart.
  SetLastError(NO_ERROR);
  const DWORD type = win32.GetFileType(handle);
  LARGE_INTEGER size;
  if (type != FILE_TYPE_DISK) {
    const DWORD error = GetLastError();
    file->error = static_cast<int>(
        type == FILE_TYPE_UNKNOWN && error != NO_ERROR ? error
                                                       : ERROR_INVALID_FUNCTION);
    win32.CloseHandle(handle);
    return OpenResult::Failed;
  }
  if (!win32.GetFileSizeEx(handle, &size)) {
    file->error = static_cast<int>(GetLastError());
    win32.CloseHandle(handle);
    return OpenResult::Failed;
  }
  file->handle = fromHandle(handle);
  file->size = static_cast<uint64_t>(size.QuadPart);
  return OpenResult::Opened;
}

// Read, not mapped: a mapped file cannot be cut short or saved over while
// it is mapped, which an editor saving it during a run would meet.
int64_t nextInput(InputFile* file, const char** data) {
  // Bytes past the size at opening are of another version.
  if (file->offset >= file->size)
    return 0;
  file->buffer.resize(size_t{1} << 20);
  DWORD got = 0;
  if (!win32.ReadFile(toHandle(file->handle), file->buffer.data(),
                      chunkOf(static_cast<size_t>(std::min<uint64_t>(
                          file->buffer.size(), file->size - file->offset))),
                      &got, nullptr)) {
    file->error = static_cast<int>(GetLastError());
    return -1;
  }
  file->offset += got;
  *data = file->buffer.data();
  return got;
}

// The file is opened with full sharing, so that a file open in an editor
// still reads; another program may then write it during a run.
bool inputVersion(InputFile* file, FileVersion* version) {
  const HANDLE handle = toHandle(file->handle);
  BY_HANDLE_FILE_INFORMATION identity;
  FILE_BASIC_INFO times;
  if (!win32.GetFileInformationByHandle(handle, &identity) ||
      !win32.GetFileInformationByHandleEx(handle, FileBasicInfo, &times,
                                          sizeof times)) {
    file->error = static_cast<int>(GetLastError());
    return false;
  }
  *version = FileVersion();
  version->volume = identity.dwVolumeSerialNumber;
  version->file =
      uint64_t{identity.nFileIndexHigh} << 32 | identity.nFileIndexLow;
  version->size =
      uint64_t{identity.nFileSizeHigh} << 32 | identity.nFileSizeLow;
  version->modified = times.LastWriteTime.QuadPart;
  version->changed = times.ChangeTime.QuadPart;
  return true;
}

void closeInput(InputFile* file) {
  if (file->handle == -1)
    return;
  win32.CloseHandle(toHandle(file->handle));
  file->handle = -1;
}

}  // namespace platform
