// The pending file: made beside its target, written, and read back; or
// removed, for a run that will not commit it.
//
// Where the file system can, the file has no name until the commit gives it
// one (O_TMPFILE): a run that is stopped or killed, or crashes, however it
// ends, leaves nothing, as the system frees a file without a name once its
// last descriptor is closed. Elsewhere (an old kernel; file systems such as
// FAT or NFS) it is named from the start, and a signal that stops the run
// removes it; what a kill leaves, the next run's sweep removes.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix_layer.h"

namespace platform {

namespace {

// The name the pending file has now, for the stop handler, which can only
// read what is in place: the name whole before the flag is set, the flag
// cleared before the name is touched.
char gNamed[PATH_MAX];
volatile sig_atomic_t gHasName = 0;

// Called with the stop signals held.
void noteName(const std::string& path) {
  if (path.size() >= sizeof gNamed)
    return;  // longer than any path a call takes: it could not be made
  memcpy(gNamed, path.c_str(), path.size() + 1);
  gHasName = 1;
}

void forgetName() {
  gHasName = 0;
}

// The file systems and kernels that cannot make a file without a name say
// so in one of these ways; any other refusal is one the named file would
// meet too.
bool unnamedUnsupported(int code) {
  return code == EOPNOTSUPP || code == ENOTSUP || code == EISDIR ||
         code == EINVAL;
}

// Six letters or digits, as mkostemp makes them, so that the sweep of
// leftovers knows the name; a name taken already is asked for again.
std::string pendingName(const std::string& folder) {
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static uint64_t counter = 0;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t bits = (static_cast<uint64_t>(now.tv_nsec) ^
                   (static_cast<uint64_t>(now.tv_sec) << 30) ^
                   (static_cast<uint64_t>(getpid()) << 40)) +
                  ++counter * 0x9E3779B97F4A7C15u;
  std::string name = folder + kPendingPrefix;
  for (int i = 0; i < 6; ++i) {
    bits = (bits ^ (bits >> 29)) * 0xBF58476D1CE4E5B9u;
    name.push_back(kLetters[(bits >> 32) % (sizeof kLetters - 1)]);
  }
  return name;
}

}  // namespace

void removeNamedPending() {
  if (gHasName)
    unlink(gNamed);
}

bool namePending(PendingFile* file, const std::string& folder) {
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d",
           static_cast<int>(file->handle));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = pendingName(folder);
    if (linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
      file->path = name;
      noteName(name);
      return true;
    }
    if (errno != EEXIST) {
      file->error = errno;
      return false;
    }
  }
  file->error = EEXIST;
  return false;
}

void unnamePending(PendingFile* file, bool renamed) {
  forgetName();
  if (!renamed)
    unlink(file->path.c_str());
}

bool createPendingFile(const std::string& directory, PendingFile* file) {
  removeLeftovers(directory);
  cleanUpWhenStopped();
  const int unnamed =
      open(directory.empty() ? "." : directory.c_str(),
           O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (unnamed >= 0) {
    // The lock keeps the file from other runs' sweeps once it has a name.
    (void)flock(unnamed, LOCK_EX);
    file->handle = unnamed;
    file->path.clear();
    return true;
  }
  if (!unnamedUnsupported(errno)) {
    file->error = errno;
    return false;
  }
  const StopsHeld held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = directory + kPendingPrefix + "XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      file->error = errno;
      return false;
    }
    // The lock marks the file as alive for other runs' removeLeftovers. One
    // may have removed it before the lock was taken: then make another.
    // Where the file system has no locks, no run can take one to remove it.
    (void)flock(fd, LOCK_EX);
    struct stat info;
    if (fstat(fd, &info) == 0 && info.st_nlink > 0) {
      file->handle = fd;
      file->path = name;
      noteName(name);
      return true;
    }
    close(fd);
  }
  file->error = EEXIST;
  return false;
}

namespace {

// The only memory of ours that can fault is the mapped input, after another
// program cut it short.
int writeError(int code) {
  return code == EFAULT ? kInputShrank : code;
}

// Bytes sent to the disk at a time, while the run goes on.
constexpr uint64_t kWriteBackRange = uint64_t{16} << 20;

// Starts the disk on each complete range written, without waiting for it, so
// that the sync before the commit finds little left to do. Its failures are
// the sync's to report.
void startWriteBack(PendingFile* file) {
  if (!file->writeBack || file->written - file->writtenBack < kWriteBackRange)
    return;
#ifdef SYNC_FILE_RANGE_WRITE
  (void)sync_file_range(static_cast<int>(file->handle),
                        static_cast<off_t>(file->writtenBack),
                        static_cast<off_t>(file->written - file->writtenBack),
                        SYNC_FILE_RANGE_WRITE);
#endif
  file->writtenBack = file->written;
}

}  // namespace

void expectTarget(PendingFile* file, const std::string& target) {
  struct stat existing;
  file->writeBack = stat(target.c_str(), &existing) == 0;
}

bool writePending(PendingFile* file, const Piece* pieces, size_t count) {
  // Once the input was cut, its pieces hold zeros for the lost bytes: the
  // copy is thrown away, and the run ends here rather than after writing on.
  if (mappedInputShrank()) {
    file->error = kInputShrank;
    return false;
  }
  const int fd = static_cast<int>(file->handle);
  iovec vectors[IOV_MAX];
  size_t first = 0, used = 0;  // vectors[first, used) are still to write
  for (size_t next = 0;;) {
    if (first > 0 && next < count) {
      std::memmove(vectors, vectors + first, (used - first) * sizeof *vectors);
      used -= first;
      first = 0;
    }
    for (; used < IOV_MAX && next < count; ++next)
      vectors[used++] = {const_cast<char*>(pieces[next].data),
                         pieces[next].size};
    if (first == used) {
      startWriteBack(file);
      return true;
    }
    ssize_t n = writev(fd, vectors + first, static_cast<int>(used - first));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      file->error = writeError(errno);
      return false;
    }
    file->written += static_cast<uint64_t>(n);
    // writev may take less than asked; go on from where it stopped.
    for (; first < used && static_cast<size_t>(n) >= vectors[first].iov_len;
         ++first)
      n -= static_cast<ssize_t>(vectors[first].iov_len);
    if (n > 0) {
      vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + n;
      vectors[first].iov_len -= static_cast<size_t>(n);
    }
  }
}

bool takeBackPending(PendingFile* file, char* buffer, size_t size) {
  const int fd = static_cast<int>(file->handle);
  const off_t end = lseek(fd, 0, SEEK_CUR);
  if (end < 0) {
    file->error = errno;
    return false;
  }
  if (static_cast<uint64_t>(end) < size) {
    file->error = EINVAL;
    return false;
  }
  const off_t from = end - static_cast<off_t>(size);
  for (size_t done = 0; done < size;) {
    const ssize_t n = pread(fd, buffer + done, size - done,
                            from + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      file->error = n < 0 ? errno : EIO;  // the file lost what was written
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (ftruncate(fd, from) != 0 || lseek(fd, from, SEEK_SET) != from) {
    file->error = errno;
    return false;
  }
  file->written = static_cast<uint64_t>(from);
  file->writtenBack = std::min(file->writtenBack, file->written);
  return true;
}

void discardPending(PendingFile* file) {
  // Removed while still locked, so no other run takes it for a leftover.
  if (!file->path.empty()) {
    const StopsHeld held;
    unnamePending(file, false);
  }
  if (file->handle >= 0)
    close(static_cast<int>(file->handle));
  file->handle = -1;
}

}  // namespace platform
