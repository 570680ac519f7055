#include "collapse.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "search.h"

bool collapseRun(EngineState& state, const UnitRepeat& repeat, size_t m,
                 const char* in, size_t start, size_t end, size_t* i,
                 size_t* tail, bool* collapsed) {
  const std::string& unit = repeat.unit;
  const size_t u = unit.size();
  // The run: bytes that repeat those a unit before them.
  const size_t run =
      u == 1 ? runLength(in + start, end - start, unit[0])
             : u + commonPrefixWords(in + start + u, in + start,
                                     end - start - u);
  const uint64_t units = run / u;
  const uint64_t left = collapsedCount(repeat, units);
  *collapsed = left > 0;
  if (!*collapsed)
    return true;
  if (!state.counted(
          state.budget.replacedMany(collapseReplacements(repeat, units))))
    return false;
  const size_t kept = static_cast<size_t>(left) * u;
  // The run's last units are the ones kept.
  *i = start + static_cast<size_t>(units) * u;
  if (!state.settled.append(in + *i - kept, kept))
    return state.writeFailed();
  *tail = std::min(m - 1, kept);
  return true;
}
