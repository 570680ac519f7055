// What the user is told: one line on standard error, and the system's own
// words for why a call failed.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix_layer.h"

namespace platform {

// stdio gives up on the first EINTR.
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

void showMessage(const std::string& text) {
  writeToUser("TEXTMORPH: " + text + "\n");
}

std::string describeError(int code) {
  if (const char* own = ownReason(code))
    return own;
  return strerror(code);
}

bool isWriteRefused(int code) {
  return code == EACCES || code == EPERM || code == EROFS;
}

}  // namespace platform
