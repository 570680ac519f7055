#include "platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace platform {

const bool kWindowsPaths = false;

std::string executablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0)
      return std::string();
    if (static_cast<size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);  // it may have been cut: ask again
  }
}

void showMessage(const std::string& text) {
  const std::string line = "TEXTMORPH: " + text + "\n";
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

OpenResult openInput(const std::string& path, InputFile* file) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT || errno == ENOTDIR ? OpenResult::Missing
                                               : OpenResult::Failed;
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return OpenResult::Failed;
  }
  file->handle = fd;
  file->size = static_cast<uint64_t>(info.st_size);
  return OpenResult::Opened;
}

int64_t readInput(InputFile* file, char* buffer, size_t capacity) {
  for (;;) {
    const ssize_t n = read(static_cast<int>(file->handle), buffer,
                           std::min<size_t>(capacity, SSIZE_MAX));
    if (n >= 0 || errno != EINTR)
      return n;
  }
}

void closeInput(InputFile* file) {
  if (file->handle >= 0)
    close(static_cast<int>(file->handle));
  file->handle = -1;
}

namespace {

const char kPendingPrefix[] = ".textmorph-";

// What mkostemp makes of kPendingPrefix and six X: nothing else is touched.
bool isPendingName(const char* name) {
  const size_t prefix = sizeof kPendingPrefix - 1;
  if (strncmp(name, kPendingPrefix, prefix) != 0 || strlen(name) != prefix + 6)
    return false;
  for (const char* c = name + prefix; *c; ++c)
    if (!isalnum(static_cast<unsigned char>(*c)))
      return false;
  return true;
}

// Removes path if it is a pending file that no live run holds: a run keeps
// a lock on its pending file until it is renamed or removed, and the system
// lets go of the lock when a run dies, however it dies.
void removeIfAbandoned(const std::string& path) {
  const int fd = open(path.c_str(),
                      O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0)
    return;
  struct stat held, named;
  // The name must still be the file locked: a live run may have renamed
  // it over its target, or removed it, just before the lock was taken.
  if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
      flock(fd, LOCK_EX | LOCK_NB) == 0 && lstat(path.c_str(), &named) == 0 &&
      named.st_dev == held.st_dev && named.st_ino == held.st_ino)
    unlink(path.c_str());
  close(fd);
}

// Pending files of runs that were killed, or that the machine went down
// under, would otherwise stay in the program folder for ever.
void removeLeftovers(const std::string& directory) {
  DIR* folder = opendir(directory.empty() ? "." : directory.c_str());
  if (!folder)
    return;
  std::vector<std::string> found;
  while (const dirent* entry = readdir(folder))
    if (isPendingName(entry->d_name))
      found.push_back(directory + entry->d_name);
  closedir(folder);
  for (const std::string& path : found)
    removeIfAbandoned(path);
}

}  // namespace

bool createPendingFile(const std::string& directory, PendingFile* file) {
  removeLeftovers(directory);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = directory + kPendingPrefix + "XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
      return false;
    // The lock marks the file as alive for other runs' removeLeftovers. One
    // may have removed it before the lock was taken: then make another.
    // Where the file system has no locks, no run can take one to remove it.
    (void)flock(fd, LOCK_EX);
    struct stat info;
    if (fstat(fd, &info) == 0 && info.st_nlink > 0) {
      file->handle = fd;
      file->path = name;
      return true;
    }
    close(fd);
  }
  return false;
}

bool writePending(PendingFile* file, const char* data, size_t size) {
  const int fd = static_cast<int>(file->handle);
  // write may take less than asked; go on from where it stopped.
  while (size > 0) {
    const ssize_t n = write(fd, data, std::min<size_t>(size, SSIZE_MAX));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool takeBackPending(PendingFile* file, char* buffer, size_t size) {
  const int fd = static_cast<int>(file->handle);
  const off_t end = lseek(fd, 0, SEEK_CUR);
  if (end < 0 || static_cast<uint64_t>(end) < size)
    return false;
  const off_t from = end - static_cast<off_t>(size);
  for (size_t done = 0; done < size;) {
    const ssize_t n = pread(fd, buffer + done, size - done,
                            from + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return ftruncate(fd, from) == 0 && lseek(fd, from, SEEK_SET) == from;
}

namespace {

// Makes a rename in the folder of path last through a crash. Not every
// file system can sync a folder; the data itself is safe either way.
void syncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  (void)fsync(fd);
  close(fd);
}

}  // namespace

bool commitPending(PendingFile* file, const std::string& target) {
  const int fd = static_cast<int>(file->handle);
  struct stat existing;
  const bool replacing = stat(target.c_str(), &existing) == 0;
  bool ok;
  if (replacing) {
    ok = fchmod(fd, existing.st_mode & 07777) == 0;
    // Keeps the owner when root rewrites someone else's file; only root may.
    if (ok && (existing.st_uid != geteuid() || existing.st_gid != getegid()))
      (void)!fchown(fd, existing.st_uid, existing.st_gid);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    ok = fchmod(fd, 0664 & ~mask) == 0;
  }
  // Without it, a crash just after the rename can leave the old file's
  // name over blocks never written. A new file has nothing to lose.
  if (ok && replacing)
    ok = fdatasync(fd) == 0;
  // The duplicate holds the lock until the file has its new name.
  const int lock = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  file->handle = -1;
  // close reports write errors that some file systems hold back until then.
  ok = (close(fd) == 0) && ok;
  ok = ok && rename(file->path.c_str(), target.c_str()) == 0;
  if (!ok)
    unlink(file->path.c_str());
  if (lock >= 0)
    close(lock);
  if (ok && replacing)
    syncFolderOf(target);
  return ok;
}

void discardPending(PendingFile* file) {
  // Removed while still locked, so no other run takes it for a leftover.
  unlink(file->path.c_str());
  if (file->handle >= 0)
    close(static_cast<int>(file->handle));
  file->handle = -1;
}

}  // namespace platform
