// The pending file: made beside its target, written, and read back; or
// removed, for a run that will not commit it.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix_layer.h"

namespace platform {

bool createPendingFile(const std::string& directory, PendingFile* file) {
  removeLeftovers(directory);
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

}  // namespace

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
    if (first == used)
      return true;
    ssize_t n = writev(fd, vectors + first, static_cast<int>(used - first));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      file->error = writeError(errno);
      return false;
    }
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
  return true;
}

void discardPending(PendingFile* file) {
  // Removed while still locked, so no other run takes it for a leftover.
  unlink(file->path.c_str());
  if (file->handle >= 0)
    close(static_cast<int>(file->handle));
  file->handle = -1;
}

}  // namespace platform
