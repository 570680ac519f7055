// The pending file: made beside the file it will replace, written, read back
// where the engine takes back what it wrote, and thrown away by a run that
// gives up. win32_commit.cpp puts it in place.
#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "platform/win32_layer.h"

namespace platform {

bool markForDeletion(PendingFile* file, bool deleted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted;
  return win32.SetFileInformationByHandle(toHandle(file->handle),
                                          FileDispositionInfo, &disposition,
                                          sizeof disposition) != 0;
}

bool createPendingFile(const std::string& directory, PendingFile* file) {
  removeLeftovers(directory);
  // CREATE_NEW never takes over a file someone else made; a leftover from a
  // crashed run of the same process id is stepped over. DELETE access lets a
  // run that gives up have the file removed as it closes it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = ownedName(directory) + ".tmp";
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (retryWhileHeld([&] {
          handle = win32.CreateFileW(systemPath(path).c_str(),
                                     GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                     nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
          return handle != INVALID_HANDLE_VALUE;
        })) {
      file->handle = fromHandle(handle);
      file->path = path;
      // Marked for deletion from the start, so that the file goes when the
      // process ends, however it ends: Ctrl+C, a closed console window, a
      // kill, a crash. The commit takes the mark off just before the file
      // takes its name. Where a volume will not mark it, the next run's
      // sweep removes what a killed run left, as before.
      markForDeletion(file, true);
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

// Bytes flushed at a time, while the run goes on.
constexpr uint64_t kWriteBackRange = uint64_t{16} << 20;

// Flushes what was written so far once a range is complete, so that the
// commit's flush finds little left to do. Where a second thread writes, the
// disk works while the run goes on.
bool startWriteBack(PendingFile* file) {
  if (!file->writeBack || file->written - file->writtenBack < kWriteBackRange)
    return true;
  if (!win32.FlushFileBuffers(toHandle(file->handle))) {
    file->error = static_cast<int>(GetLastError());
    return false;
  }
  file->writtenBack = file->written;
  return true;
}

// WriteFile may take less than asked; the rest follows. One that takes
// nothing without saying why would take nothing for ever.
bool writeAll(PendingFile* file, const char* data, size_t size) {
  const HANDLE handle = toHandle(file->handle);
  while (size > 0) {
    DWORD wrote = 0;
    if (!win32.WriteFile(handle, data, chunkOf(size), &wrote, nullptr)) {
      file->error = static_cast<int>(GetLastError());
      return false;
    }
    if (wrote == 0) {
      file->error = ERROR_WRITE_FAULT;
      return false;
    }
    data += wrote;
    size -= wrote;
    file->written += wrote;
  }
  return startWriteBack(file);
}

}  // namespace

// The commit flushes every file before it takes the old one's place.
void expectTarget(PendingFile* file, const std::string&) {
  file->writeBack = true;
}

bool writeGathered(PendingFile* file) {
  const bool written =
      writeAll(file, file->gathered.data(), file->gathered.size());
  file->gathered.clear();
  return written;
}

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
  const auto failed = [&](DWORD error) {
    file->error = static_cast<int>(error);
    return false;
  };
  LARGE_INTEGER zero{}, end;
  if (!win32.SetFilePointerEx(handle, zero, &end, FILE_CURRENT))
    return failed(GetLastError());
  // The file lost what was written.
  if (static_cast<uint64_t>(end.QuadPart) < size)
    return failed(ERROR_READ_FAULT);
  LARGE_INTEGER from;
  from.QuadPart = end.QuadPart - static_cast<LONGLONG>(size);
  if (!win32.SetFilePointerEx(handle, from, nullptr, FILE_BEGIN))
    return failed(GetLastError());
  for (size_t done = 0; done < size;) {
    DWORD got = 0;
    if (!win32.ReadFile(handle, buffer + done, chunkOf(size - done), &got,
                        nullptr))
      return failed(GetLastError());
    if (got == 0)
      return failed(ERROR_READ_FAULT);
    done += got;
  }
  if (!win32.SetFilePointerEx(handle, from, nullptr, FILE_BEGIN) ||
      !win32.SetEndOfFile(handle))
    return failed(GetLastError());
  file->written = static_cast<uint64_t>(from.QuadPart);
  file->writtenBack = std::min(file->writtenBack, file->written);
  file->error = 0;
  return true;
}

// Deleted as it is closed, and never flushed: a run that gives up may have
// written up to a gigabyte, which a flush would force onto a slow disk
// first.
void discardPending(PendingFile* file) {
  file->gathered.clear();
  if (file->handle == -1)
    return;
  const HANDLE handle = toHandle(file->handle);
  const bool removed = markForDeletion(file, true);
  win32.CloseHandle(handle);
  file->handle = -1;
  if (!removed)
    deleteWhenLetGo(systemPath(file->path));
}

}  // namespace platform
