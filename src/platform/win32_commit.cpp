// The complete pending file put in the old file's place, or given the name
// where there is none. Either way the name holds the old file or the new
// one, never neither, and never a name over data that is not on the disk.
#include <string>

#include "platform/platform.h"
#include "platform/win32_layer.h"

namespace platform {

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
        handle = win32.CreateFileW(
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
  while ((read = win32.ReadFile(handle, chunk, sizeof chunk, &got, nullptr)) &&
         got > 0)
    mark->append(chunk, got);
  const DWORD error = GetLastError();
  win32.CloseHandle(handle);
  SetLastError(error);
  *present = read;
  return read;
}

// True where the volume of the open file keeps streams. One that does not,
// such as FAT on a USB stick, cannot carry a mark, as for Explorer's copies.
bool keepsStreams(HANDLE handle) {
  DWORD flags = 0;
  return !win32.GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr,
                                              nullptr, &flags, nullptr, 0) ||
         (flags & FILE_NAMED_STREAMS) != 0;
}

bool writeMark(const std::wstring& path, const std::string& mark) {
  const HANDLE handle = win32.CreateFileW(
      (path + kMarkStream).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
      FILE_FLAG_WRITE_THROUGH, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  DWORD error = NO_ERROR;
  for (size_t done = 0; error == NO_ERROR && done < mark.size();) {
    DWORD wrote = 0;
    if (!win32.WriteFile(handle, mark.data() + done,
                         static_cast<DWORD>(mark.size() - done), &wrote,
                         nullptr))
      error = GetLastError();
    else if (wrote == 0)
      error = ERROR_WRITE_FAULT;
    done += wrote;
  }
  if (!win32.CloseHandle(handle) && error == NO_ERROR)
    error = GetLastError();
  SetLastError(error);
  return error == NO_ERROR;
}

// What the user or a program set on the old file and the new one keeps:
// ReplaceFileW keeps them, but the move that stands in for it would not, and
// Wine's ReplaceFileW does not either. Compression, encryption and the like
// are not set this way, and read-only files are never replaced.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                  FILE_ATTRIBUTE_TEMPORARY;

bool keepAttributes(const std::wstring& pending, DWORD old) {
  if (!(old & kKeptAttributes))
    return true;  // what a new file has anyway
  // New content is for backups to save, whatever the old file's flag said.
  return win32.SetFileAttributesW(pending.c_str(), (old & kKeptAttributes) |
                                                       FILE_ATTRIBUTE_ARCHIVE) !=
         0;
}

// The old file replaced in one step, the fallback where ReplaceFileW will
// not do.
bool moveOver(const std::wstring& pending, const std::wstring& target,
              bool patient) {
  const auto move = [&] {
    return win32.MoveFileExW(pending.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING |
                                 MOVEFILE_WRITE_THROUGH) != 0;
  };
  return patient ? retryWhileHeld(move) : move();
}

// The moved-aside old file back under its name.
bool putBack(const std::wstring& backup, const std::wstring& target) {
  return retryWhileHeld([&] {
    return win32.MoveFileExW(backup.c_str(), target.c_str(),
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

// True when a move failed because the name holds a file.
bool nameTaken(DWORD error) {
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// Where ReplaceFileW moved the old file to the backup name and another run,
// with a file of the same name dropped at the same time, then gave the name
// its own complete copy before this one could take it. Drops that collide
// end as a rename ends them on Linux: the last to finish stands, whole. The
// copy goes over the other run's, with the old file's mark where the
// dropped file has none, and the old file goes. Where it cannot, the other
// run's copy stands and this run fails as any run that could not write.
bool replaceNewcomer(const Placing& p, const std::wstring& backup) {
  bool done = true;
  if (!p.marked && p.streams) {
    bool present = false;
    std::string mark;
    done = readMark(backup, &present, &mark) &&
           (!present || writeMark(p.pending, mark));
  }
  done = done && moveOver(p.pending, systemPath(p.target), true);
  const DWORD error = GetLastError();
  deleteWhenLetGo(backup);
  SetLastError(error);
  return done;
}

// How a replace of the file at the name ended.
enum class Replace { Done, Failed, NameEmptied };

// ReplaceFileW keeps what Windows keeps when a program saves over a file:
// the old file's permissions, attributes, creation time and streams (the
// old file's mark among them, where the new one has none). The old file is
// first renamed to the backup name, so that every way it can fail leaves it
// at hand. Where ReplaceFileW fails for a reason that is neither a lock nor
// a refusal (some network shares, FAT and exFAT, shared folders of virtual
// machines, cloud-drive folders), a plain move takes its place.
Replace replaceExisting(PendingFile* file, const Placing& p) {
  const std::wstring target = systemPath(p.target);
  const size_t nameAt = p.target.find_last_of("\\/:") + 1;
  const std::string backup = ownedName(p.target.substr(0, nameAt)) + "." +
                             p.target.substr(nameAt) + ".old";
  const std::wstring wideBackup = systemPath(backup);
  const auto moved = [](bool done) {
    return done ? Replace::Done : Replace::Failed;
  };
  // A name too long to take the backup's additions has none: the move.
  if (wideBackup.size() - wideBackup.find_last_of(L"\\/") - 1 > 255)
    return moved(moveOverKeepingMark(p, true));
  bool keptAside = false;
  bool taken = false;
  if (retryWhileHeld(
          [&] {
            if (win32.ReplaceFileW(target.c_str(), p.pending.c_str(),
                                   wideBackup.c_str(),
                                   REPLACEFILE_IGNORE_MERGE_ERRORS |
                                       REPLACEFILE_IGNORE_ACL_ERRORS,
                                   nullptr, nullptr))
              return true;
            // Both names are as they were, except in this case: the old file
            // has moved to the backup name and the new one could not take
            // its place, held, or taken by another run's copy meanwhile.
            const DWORD error = GetLastError();
            if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 &&
                !putBack(wideBackup, target)) {
              taken = nameTaken(GetLastError());
              keptAside = !taken;
            }
            SetLastError(error);
            return false;
          },
          [&](DWORD error) {
            return !keptAside && !taken && replaceHeld(error);
          })) {
    // A scanner or preview that opened the backup lets go in a moment; one
    // that holds it longer leaves it to the next run.
    deleteWhenLetGo(wideBackup);
    return Replace::Done;
  }
  if (taken)
    return moved(replaceNewcomer(p, wideBackup));
  const DWORD error = GetLastError();
  // Another run moved the old file aside for its own replace since the name
  // was looked at: it is looked at again.
  if (error == ERROR_FILE_NOT_FOUND)
    return Replace::NameEmptied;
  if (keptAside)
    file->oldFileKeptAt = backup;
  // A lock that outlasted the wait, or a refusal: the move would meet the
  // same.
  if (keptAside || heldByAnother(error) || error == ERROR_WRITE_PROTECT) {
    SetLastError(error);
    return Replace::Failed;
  }
  // After the wait on ReplaceFileW's own codes for a held file, one try.
  return moved(moveOverKeepingMark(p, !replaceHeld(error)));
}

// Gives the closed pending file the target's name. A new file never takes
// the place of another: a file that took the name since the target was
// looked at, or that the look missed, is looked at again and replaced as
// any old file is. Other runs that drop a file of the same name at the same
// time may take the name or empty it between any two steps; each time they
// do, the name is looked at again, a few times, and then the plain move
// settles it: the last run to move stands.
bool place(PendingFile* file, const Placing& p) {
  const std::wstring target = systemPath(p.target);
  constexpr int kLooks = 4;
  for (int look = 0; look < kLooks; ++look) {
    const DWORD attributes = win32.GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      // Only "no such file" means a new one: a target that cannot be looked
      // at is left as it is.
      if (GetLastError() != ERROR_FILE_NOT_FOUND)
        return false;
      if (retryWhileHeld([&] {
            return win32.MoveFileExW(p.pending.c_str(), target.c_str(),
                                     MOVEFILE_WRITE_THROUGH) != 0;
          }))
        return true;
      if (!nameTaken(GetLastError()))
        return false;
      continue;
    }
    // A read-only file is one the user said must not change: refused, as
    // Windows refuses to write it, rather than renamed away.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    if (!keepAttributes(p.pending, attributes))
      return false;
    const Replace replaced = replaceExisting(file, p);
    if (replaced != Replace::NameEmptied)
      return replaced == Replace::Done;
  }
  return moveOverKeepingMark(p, true);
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
  if (!file->madeFrom.empty()) {
    const std::wstring input = systemPath(file->madeFrom);
    if (input.empty() || !readMark(input, &p.marked, &mark))
      return giveUp(GetLastError());
  }
  p.marked = p.marked && p.streams;
  // Flushed before the rename, so that a crash cannot leave a complete name
  // over incomplete data; a new file too, which may take the place of a
  // file deleted just before.
  if (!win32.FlushFileBuffers(handle) || !markForDeletion(file, false))
    return giveUp(GetLastError());
  file->handle = -1;
  const bool done = win32.CloseHandle(handle) &&
                    (!p.marked || writeMark(p.pending, mark)) &&
                    place(file, p);
  if (!done) {
    file->error = static_cast<int>(GetLastError());
    if (file->oldFileKeptAt.empty())
      deleteWhenLetGo(p.pending);
  }
  return done;
}

}  // namespace platform
