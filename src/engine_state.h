// What every way through the engine works on: the settled text, the count
// against the ceiling, and why a step stopped. The engine owns it and hands
// it down to each way through, none of which reaches back up.
#ifndef TEXTMORPH_ENGINE_STATE_H_
#define TEXTMORPH_ENGINE_STATE_H_

#include "budget.h"
#include "replace_types.h"
#include "settled_text.h"

struct EngineState {
  SettledText& settled;
  Budget& budget;
  // Why the last step that returned false stopped.
  ReplaceStatus status = ReplaceStatus::Done;

  bool fail(ReplaceStatus why) {
    status = why;
    return false;
  }
  bool writeFailed() { return fail(ReplaceStatus::WriteFailed); }
  // True when the count stays within the ceiling.
  bool counted(ReplaceStatus outcome) {
    return outcome == ReplaceStatus::Done || fail(outcome);
  }
};

#endif  // TEXTMORPH_ENGINE_STATE_H_
