// The table's one instance, filled with the system's own functions. Alone
// in its file, so that a test can see that no other file of the program
// calls the system directly (tests/wine/calls_test.cmake).
#include "platform/win32_calls.h"

namespace platform {

Win32Calls win32;

}  // namespace platform
