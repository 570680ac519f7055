// The pending file put in its target's place, durably where it replaces
// an old file.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "paths.h"
#include "platform/platform.h"
#include "platform/posix_layer.h"

namespace platform {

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
  // Only a target that is not there is a new file: one that cannot be
  // looked at must not lose its permission bits, nor its sync.
  struct stat existing;
  const bool replacing = stat(target.c_str(), &existing) == 0;
  bool ok = replacing || errno == ENOENT;
  if (!ok) {
    file->error = errno;
  } else if (replacing) {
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
  if (!ok && file->error == 0)
    file->error = errno;
  {
    // From the name given here to the rename, a stop would leave the name.
    const StopsHeld held;
    if (ok && file->path.empty())
      ok = namePending(file, directoryOf(target, PathStyle::Posix));
    // The duplicate holds the lock until the file has its new name.
    const int lock = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    file->handle = -1;
    // close reports write errors that some file systems hold back until then.
    if (close(fd) != 0 && ok) {
      ok = false;
      file->error = errno;
    }
    if (ok && rename(file->path.c_str(), target.c_str()) != 0) {
      ok = false;
      file->error = errno;
    }
    if (!file->path.empty())
      unnamePending(file, ok);
    if (lock >= 0)
      close(lock);
  }
  if (ok && replacing)
    syncFolderOf(target);
  return ok;
}

}  // namespace platform
