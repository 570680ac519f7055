#include "platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

const bool kWindowsPaths = false;

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string executablePath(int* error) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      *error = errno;
      return std::string();
    }
    if (static_cast<size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);  // it may have been cut: ask again
  }
}

namespace {

// Written whole, past signals: stdio gives up on the first EINTR.
void writeToUser(const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n =
        write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;  // nowhere left to tell the user
    done += static_cast<size_t>(n);
  }
}

bool gProgressDrawn = false;

// A run sent to the background (Ctrl+Z, bg) writes nothing over the line
// the user now types on, and is not stopped for writing to the terminal.
bool inForeground() {
  return tcgetpgrp(STDERR_FILENO) == getpgrp();
}

}  // namespace

void showMessage(const std::string& text) {
  writeToUser("TEXTMORPH: " + text + "\n");
}

bool progressWatched() {
  return isatty(STDERR_FILENO) == 1 && inForeground();
}

int64_t clockMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int progressWidth() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return 80;
}

// Redrawn in place: back to the line's start, then the rest of the old
// line cleared.
void drawProgress(const std::string& line, int, const std::string&) {
  if (!inForeground())
    return;
  writeToUser("\r" + line + "\x1b[K");
  gProgressDrawn = true;
}

void eraseProgress() {
  if (!gProgressDrawn || !inForeground())
    return;
  writeToUser("\r\x1b[K");
  gProgressDrawn = false;
}

std::string describeError(int code) {
  if (code == kInputShrank)
    return "the file became shorter while it was read";
  if (code == kInputChanged)
    return "the file changed while it was read";
  return strerror(code);
}

bool isWriteRefused(int code) {
  return code == EACCES || code == EPERM || code == EROFS;
}

namespace {

// Regular files this large are mapped a window at a time rather than read:
// the engine then reads them where the system keeps them, and what it does
// not change goes to the output straight from there, copied once instead of
// three times. Smaller ones are not worth the mapping.
constexpr uint64_t kMapFrom = uint64_t{1} << 20;
constexpr size_t kMapWindow = size_t{8} << 20;
constexpr size_t kReadChunk = size_t{1} << 18;

}  // namespace

OpenResult openInput(const std::string& path, InputFile* file) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    file->error = errno;
    return errno == ENOENT || errno == ENOTDIR ? OpenResult::Missing
                                               : OpenResult::Failed;
  }
  // What fstat left in info when it failed is no file type.
  struct stat info;
  const bool looked = fstat(fd, &info) == 0;
  if (!looked || S_ISDIR(info.st_mode)) {
    file->error = looked ? EISDIR : errno;
    close(fd);
    return OpenResult::Failed;
  }
  file->handle = fd;
  file->size = static_cast<uint64_t>(info.st_size);
  file->readToEnd = !S_ISREG(info.st_mode) || file->size == 0;
  if (S_ISREG(info.st_mode) && file->size >= kMapFrom)
    file->mapEnd = file->size;
  return OpenResult::Opened;
}

namespace {

// Another program may cut a mapped file short; touching a page past its new
// end then raises SIGBUS. The handler puts zero pages where the lost ones
// were, so that the engine runs on, and marks the input as broken: from then
// on nothing more is written, the next nextInput() reports it, and the run
// is thrown away, whatever the engine found in the zeros.
char* volatile gMappedStart = nullptr;
char* volatile gMappedEnd = nullptr;
// Read by the thread that writes the copy as well: an atomic that never
// takes a lock, which a signal handler may set.
std::atomic<sig_atomic_t> gMappedShrank{0};
static_assert(std::atomic<sig_atomic_t>::is_always_lock_free);

void onBusError(int signal, siginfo_t* info, void*) {
  char* const at = static_cast<char*>(info->si_addr);
  char* const start = gMappedStart;
  char* const end = gMappedEnd;
  // One sent by another program (si_code <= 0) holds no address at all.
  if (info->si_code == BUS_ADRERR && at >= start && at < end) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    char* const from = at - (reinterpret_cast<uintptr_t>(at) & (page - 1));
    if (mmap(from, static_cast<size_t>(end - from), PROT_READ,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      gMappedShrank = 1;
      return;
    }
  }
  // Not ours: it ends the program as it would have. Raised again, as one
  // that was sent is gone once handled; it arrives when the handler returns.
  ::signal(signal, SIG_DFL);
  raise(signal);
}

// False if the handler cannot be put in place: the file is read instead.
bool watchForBusErrors() {
  static bool installed = false;
  if (installed)
    return true;
  struct sigaction action = {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  // A program that starts textmorph may pass SIGBUS on blocked; a fault
  // would then end the run at once, with no word and its pending file left.
  sigset_t bus;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  installed = sigaction(SIGBUS, &action, nullptr) == 0 &&
              sigprocmask(SIG_UNBLOCK, &bus, nullptr) == 0;
  return installed;
}

void unmapInput(InputFile* file) {
  if (file->mapped == nullptr)
    return;
  gMappedStart = nullptr;
  gMappedEnd = nullptr;
  munmap(file->mapped, file->mappedSize);
  file->mapped = nullptr;
  file->mappedSize = 0;
}

// Maps the next window of the file; false if it cannot be mapped.
bool mapNext(InputFile* file) {
  const int fd = static_cast<int>(file->handle);
  const size_t size = static_cast<size_t>(
      std::min<uint64_t>(kMapWindow, file->size - file->offset));
  void* at = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd,
                  static_cast<off_t>(file->offset));
  if (at == MAP_FAILED)
    return false;
  (void)madvise(at, size, MADV_SEQUENTIAL);
  // Starts reading the window after this one while this one is worked on.
  (void)posix_fadvise(fd, static_cast<off_t>(file->offset + size),
                      static_cast<off_t>(kMapWindow), POSIX_FADV_WILLNEED);
  file->mapped = static_cast<char*>(at);
  file->mappedSize = size;
  gMappedStart = file->mapped;
  gMappedEnd = file->mapped + size;
  return true;
}

}  // namespace

int64_t nextInput(InputFile* file, const char** data) {
  unmapInput(file);
  if (gMappedShrank) {
    file->error = kInputShrank;
    return -1;
  }
  // Bytes past the size at opening are of another version.
  if (!file->readToEnd && file->offset >= file->size)
    return 0;
  const int fd = static_cast<int>(file->handle);
  if (file->offset < file->mapEnd && watchForBusErrors() && mapNext(file)) {
    *data = file->mapped;
    file->offset += file->mappedSize;
    return static_cast<int64_t>(file->mappedSize);
  }
  if (file->mapEnd != 0) {
    // Not mappable after all: read on from here.
    file->mapEnd = 0;
    if (lseek(fd, static_cast<off_t>(file->offset), SEEK_SET) < 0) {
      file->error = errno;
      return -1;
    }
  }
  file->buffer.resize(kReadChunk);
  const size_t wanted =
      file->readToEnd ? kReadChunk
                      : static_cast<size_t>(std::min<uint64_t>(
                            kReadChunk, file->size - file->offset));
  for (;;) {
    const ssize_t n = read(fd, file->buffer.data(), wanted);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      file->error = errno;
      return -1;
    }
    file->offset += static_cast<uint64_t>(n);
    *data = file->buffer.data();
    return n;
  }
}

void closeInput(InputFile* file) {
  unmapInput(file);
  if (file->handle >= 0)
    close(static_cast<int>(file->handle));
  file->handle = -1;
}

bool inputVersion(InputFile* file, FileVersion* version) {
  if (gMappedShrank) {
    file->error = kInputShrank;
    return false;
  }
  struct stat info;
  if (fstat(static_cast<int>(file->handle), &info) != 0) {
    file->error = errno;
    return false;
  }
  *version = FileVersion();
  version->volume = static_cast<uint64_t>(info.st_dev);
  version->file = static_cast<uint64_t>(info.st_ino);
  version->size = static_cast<uint64_t>(info.st_size);
  if (S_ISREG(info.st_mode)) {
    version->modified = info.st_mtim.tv_sec;
    version->modifiedFraction = info.st_mtim.tv_nsec;
    version->changed = info.st_ctim.tv_sec;
    version->changedFraction = info.st_ctim.tv_nsec;
  }
  return true;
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
  if (gMappedShrank) {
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
