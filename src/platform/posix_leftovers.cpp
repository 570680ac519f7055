// What runs that were killed, or that the machine went down under, left in
// the program folder: pending files no live run holds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix_layer.h"

namespace platform {

const char kPendingPrefix[] = ".textmorph-";

namespace {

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

}  // namespace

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

}  // namespace platform
