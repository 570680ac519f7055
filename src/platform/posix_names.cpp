// What a name reaches on POSIX systems: a file is known by its volume and
// inode, and a name is always the file's own.
#include <errno.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform {

Lookup lookUpFile(const std::string& path, FileIdentity* identity,
                  std::string* ownName, int* error) {
  struct stat status;
  if (ownName)
    ownName->clear();
  if (!identity)
    return Lookup::Found;
  if (stat(path.c_str(), &status) != 0) {
    *error = errno;
    return errno == ENOENT ? Lookup::Missing : Lookup::Failed;
  }
  *identity = FileIdentity();
  identity->volume = static_cast<uint64_t>(status.st_dev);
  identity->file = static_cast<uint64_t>(status.st_ino);
  return Lookup::Found;
}

}  // namespace platform
