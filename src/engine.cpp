// The text is split into what is settled and what is still to come: the
// replacement bytes not yet looked at, then the rest of the input. The
// settled text holds no occurrence, so when it comes to end in the search
// text, that is the first occurrence of the whole text, as the loop "find
// the first occurrence from the start, replace it, start again" would find
// it. It is taken off, and the replacement is put in front of what is to
// come, to be settled in its turn.
//
// Most of the time nothing waits in front of the input, and the automaton
// state of the settled text (how much of the search text it ends in) lies
// within the last input bytes settled. The input is then settled in bulk, up
// to the next occurrence the fast search finds. Only after a replacement are
// bytes stepped one at a time: the replacement's own, and input bytes until
// the partial match lies within the input again. The state a replacement
// leaves is taken from the few last states kept, or worked out again from
// the last bytes of the settled text, so no state is kept for every byte.
//
// The input comes as views that stay valid until the next is asked for: of
// a mapped file, where the system keeps it. They are searched where they
// lie, and what settles unchanged goes to the sink from there. Only where
// the settled text ends in part of an occurrence when a view begins is the
// text copied, its last bytes and a chunk of the view together, until the
// partial match lies within the view.
#include "engine.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "automaton.h"
#include "bulk.h"
#include "engine_state.h"
#include "overlap.h"
#include "search.h"
#include "settled_text.h"
#include "step_through.h"
#include "translate.h"

namespace {

template <typename Automaton>
class Engine {
 public:
  Engine(ByteSink& sink, const ReplaceSettings& settings, Budget budget,
         const ReplaceOptions& options, const Searcher& searcher,
         const Automaton& automaton)
      : m_(settings.searchText.size()),
        budget_(budget),
        translates_(m_ == 1 &&
                    settings.replacementText.size() <= kMaxTranslation),
        translation_(settings.searchText[0],
                     translates_ ? settings.replacementText : std::string()),
        // A translation never looks back at what it settled.
        settled_(sink, translates_ ? std::max(options.windowSize,
                                              4 * (kMaxTranslation + 16))
                                   : options.windowSize,
                 translates_ ? 0 : m_),
        state_{settled_, budget_},
        input_(m_ - 1 + std::max<size_t>({options.chunkSize, m_ - 1, 1})),
        block_(std::max<size_t>(options.blockSize, 4)),
        stepThrough_(settings, automaton, canCascade(settings)),
        bulk_(settings, searcher, options.blockSize, stepThrough_) {}

  ReplaceStatus run(ByteSource& source) {
    uint64_t totalRead = 0;
    for (;;) {
      // The sink may read the view that is about to go.
      if (!settled_.flush())
        return ReplaceStatus::WriteFailed;
      const char* view;
      const int64_t got = source.next(&view);
      if (got < 0)
        return ReplaceStatus::ReadFailed;
      if (got == 0)
        break;
      totalRead += static_cast<uint64_t>(got);
      budget_.grew(totalRead);
      const size_t size = static_cast<size_t>(got);
      if (!(translates_
                ? translateView(state_, translation_, view, size, block_)
                : settleView(view, size)))
        return state_.status;
    }
    return settled_.finish() ? ReplaceStatus::Done : ReplaceStatus::WriteFailed;
  }

 private:
  using State = typename Automaton::State;

  // Settles a view of the input. The search in place needs the settled
  // text's partial match in the view's bytes before where it starts; until
  // it is, the text's last bytes and a chunk of the view go to input_. A
  // chunk holds at least m - 1 bytes, so after one of them the view's bytes
  // before `at` are most often the settled text's last m - 1 bytes, which
  // hold its partial match whatever it is: comparing them is cheaper than
  // working the partial match out, for a long search text by far.
  bool settleView(const char* view, size_t size) {
    const size_t head = m_ - 1;
    for (size_t at = 0; at < size;) {
      if (at >= head && settled_.held() >= head &&
          std::memcmp(settled_.end() - head, view + at - head, head) == 0)
        return bulk_.settle(state_, view, at, size, head, true);
      State k;
      if (!stepThrough_.stateOfSettled(state_, &k))
        return false;
      if (k <= at && std::memcmp(settled_.end() - k, view + at - k, k) == 0)
        return bulk_.settle(state_, view, at, size, k, true);
      const size_t tail =
          static_cast<size_t>(std::min<uint64_t>(head, settled_.size()));
      if (!settled_.recall(tail))
        return state_.writeFailed();
      const size_t n = std::min(size - at, input_.size() - head);
      std::memcpy(input_.data() + head - tail, settled_.end() - tail, tail);
      std::memcpy(input_.data() + head, view + at, n);
      if (!bulk_.settle(state_, input_.data(), head, head + n, tail, false))
        return false;
      at += n;
    }
    return true;
  }

  const size_t m_;
  Budget budget_;
  const bool translates_;
  const Translation translation_;  // laid out only where it translates
  SettledText settled_;
  EngineState state_;
  std::vector<char> input_;  // m - 1 bytes of room, then a chunk of input, at
                             // least m - 1 bytes long
  const size_t block_;       // bytes a translation looks at a time
  StepThrough<Automaton> stepThrough_;
  Bulk<Automaton> bulk_;
};

template <typename Automaton>
ReplaceStatus runWith(ByteSource& source, ByteSink& sink,
                      const ReplaceSettings& settings, const Budget& budget,
                      const ReplaceOptions& options, const Searcher& searcher,
                      const Automaton& automaton) {
  Engine<Automaton> engine(sink, settings, budget, options, searcher,
                           automaton);
  return engine.run(source);
}

}  // namespace

ReplaceStatus runEngine(ByteSource& source, ByteSink& sink,
                        const ReplaceSettings& settings, Budget budget,
                        const ReplaceOptions& options) {
  const Searcher searcher = makeSearcher(settings.searchText);
  const size_t m = settings.searchText.size();
  if (m <= TableAutomaton::kMaxLength)
    return runWith(source, sink, settings, budget, options, searcher,
                   TableAutomaton(settings.searchText));
  if (m <= std::numeric_limits<uint32_t>::max())
    return runWith(source, sink, settings, budget, options, searcher,
                   LinkAutomaton<uint32_t>{searcher});
  return runWith(source, sink, settings, budget, options, searcher,
                 LinkAutomaton<uint64_t>{searcher});
}
