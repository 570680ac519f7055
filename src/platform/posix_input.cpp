// Reading a file: large regular files mapped a window at a time, the rest
// read; and the version of the file open, to tell whether it changed.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/posix_layer.h"

namespace platform {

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
    file->error = looked ? kIsFolder : errno;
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

bool mappedInputShrank() {
  return gMappedShrank != 0;
}

}  // namespace platform
