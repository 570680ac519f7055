// One run of the program: the dropped file in, its processed copy out.
#ifndef TEXTMORPH_RUN_H_
#define TEXTMORPH_RUN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "writer.h"

struct RunOptions {
  // From this size on the copy is written on a second thread, where the
  // process may use two processors; below it, starting a thread costs more
  // than it saves. An input of unknown size, such as a pipe, counts as
  // large.
  uint64_t twoThreadsFrom = uint64_t{4} << 20;
  WriterSink::Limits writer;
};

// Takes args[1] as the dropped file; args[0] is the program's name. Returns
// the exit status: 0 when the file was processed and for the two notices (no
// file dropped, settings recreated), 1 after any failure, each of which has
// been shown to the user with nothing written.
int runTextmorph(const std::vector<std::string>& args,
                 const RunOptions& options = {});

#endif  // TEXTMORPH_RUN_H_
