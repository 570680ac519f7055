// What the files of the POSIX layer share, and no one else uses.
#ifndef TEXTMORPH_PLATFORM_POSIX_LAYER_H_
#define TEXTMORPH_PLATFORM_POSIX_LAYER_H_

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

// Leftovers of other runs (posix_leftovers.cpp).

// The start of every pending file's name.
extern const char kPendingPrefix[];

// Removes the pending files in directory that no live run holds.
void removeLeftovers(const std::string& directory);

}  // namespace platform

#endif  // TEXTMORPH_PLATFORM_POSIX_LAYER_H_
