// What the files of the POSIX layer share, and no one else uses.
#ifndef TEXTMORPH_PLATFORM_POSIX_LAYER_H_
#define TEXTMORPH_PLATFORM_POSIX_LAYER_H_

#include <signal.h>

#include <string>

#include "platform/platform.h"

namespace platform {

// Messages (posix_messages.cpp).

// Bytes to standard error, written whole, past signals.
void writeToUser(const std::string& bytes);

// Reading a file (posix_input.cpp).

// True once another program cut the mapped input short: the bytes that
// stand in for the lost ones must reach no copy.
bool mappedInputShrank();

// The pending file (posix_pending.cpp).

// Removes the pending file if it has a name now; safe in a signal handler.
void removeNamedPending();

// Gives the pending file that has no name one in folder, a name of its own
// as a named pending file has, which the commit moves over the target.
// Call it with the stop signals held, and unnamePending after.
bool namePending(PendingFile* file, const std::string& folder);

// The name is gone: moved over the target, or else removed here.
void unnamePending(PendingFile* file, bool renamed);

// A run stopped by a signal (posix_console.cpp).

// From the first call on, Ctrl+C, a closed terminal, kill's default signal
// and Ctrl+\ erase the line and remove the named pending file before they
// end the run as they would have. Signals the run was started with ignored
// (nohup, a background job of a shell without job control) stay ignored.
void cleanUpWhenStopped();

// Holds those signals back while it lives, for steps that give the pending
// file a name or take it away: a stop in between would leave the name
// behind, or miss it.
class StopsHeld {
 public:
  StopsHeld();
  ~StopsHeld();
  StopsHeld(const StopsHeld&) = delete;
  StopsHeld& operator=(const StopsHeld&) = delete;

 private:
  sigset_t before_;
};

// Leftovers of other runs (posix_leftovers.cpp).

// The start of every pending file's name.
extern const char kPendingPrefix[];

// Removes the pending files in directory that no live run holds.
void removeLeftovers(const std::string& directory);

}  // namespace platform

#endif  // TEXTMORPH_PLATFORM_POSIX_LAYER_H_
