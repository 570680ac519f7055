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
#include "overlap.h"
#include "search.h"
#include "settled_text.h"
#include "translate.h"

namespace {

// Steps the table of settled replacements may take to make: search length
// times replacement length.
constexpr size_t kMostThroughSteps = size_t{1} << 20;

// Bytes a translation takes through its tight loop between looks for long
// stretches and runs.
constexpr size_t kTranslateBlock = size_t{1} << 16;

template <typename Automaton>
class Engine {
 public:
  Engine(ByteSink& sink, const ReplaceSettings& settings, Budget budget,
         const ReplaceOptions& options, const Searcher& searcher,
         const Automaton& automaton)
      : search_(settings.searchText),
        replacement_(settings.replacementText),
        m_(search_.size()),
        cascades_(canCascade(settings)),
        searcher_(searcher),
        automaton_(automaton),
        budget_(budget),
        reversed_(replacement_.rbegin(), replacement_.rend()),
        translates_(m_ == 1 && replacement_.size() <= kMaxTranslation),
        translation_(search_[0], translates_ ? replacement_ : std::string()),
        // A translation never looks back at what it settled.
        settled_(sink, translates_ ? std::max(options.windowSize,
                                              4 * (kMaxTranslation + 16))
                                   : options.windowSize,
                 translates_ ? 0 : m_),
        input_(m_ - 1 + std::max<size_t>({options.chunkSize, m_ - 1, 1})),
        // At least four search texts: the m - 1 bytes searched again with
        // the next block are then at most a quarter more.
        block_(std::max(options.blockSize, 4 * m_)),
        unitRepeats_(findUnitRepeat(settings, &unit_)) {
    if (cascades_ && m_ * replacement_.size() <= kMostThroughSteps)
      through_ = throughTable();
    for (const char c : search_)
      inSearch_[static_cast<unsigned char>(c)] = true;
  }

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
      if (!(translates_ ? translate(view, size) : settleView(view, size)))
        return status_;
    }
    return settled_.finish() ? ReplaceStatus::Done : ReplaceStatus::WriteFailed;
  }

 private:
  using State = typename Automaton::State;

  bool fail(ReplaceStatus status) {
    status_ = status;
    return false;
  }
  bool writeFailed() { return fail(ReplaceStatus::WriteFailed); }
  bool counted(ReplaceStatus status) {
    return status == ReplaceStatus::Done || fail(status);
  }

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
        return settle(view, at, size, head, true);
      State k;
      if (!stateOfSettled(&k))
        return false;
      if (k <= at && std::memcmp(settled_.end() - k, view + at - k, k) == 0)
        return settle(view, at, size, k, true);
      const size_t tail =
          static_cast<size_t>(std::min<uint64_t>(head, settled_.size()));
      if (!settled_.recall(tail))
        return writeFailed();
      const size_t n = std::min(size - at, input_.size() - head);
      std::memcpy(input_.data() + head - tail, settled_.end() - tail, tail);
      std::memcpy(input_.data() + head, view + at, n);
      if (!settle(input_.data(), head, head + n, tail, false))
        return false;
      at += n;
    }
    return true;
  }

  // Appends in[from, to), from where it lies if it stays there until the
  // next view.
  bool appendInput(const char* in, size_t from, size_t to, bool inPlace) {
    return (inPlace ? settled_.appendInPlace(in + from, to - from)
                    : settled_.append(in + from, to - from)) ||
           writeFailed();
  }

  // Settles in[i, end). in[i - tail, i) are the last bytes of the settled
  // text, all of its partial match at least.
  bool settle(const char* in, size_t i, size_t end, size_t tail,
              bool inPlace) {
    for (;;) {
      const size_t from = i - tail;
      // A block of new bytes at a time, so that what is searched is still
      // in the processor's cache when the sink writes it out. The block is
      // counted from i, not from the tail before it.
      const size_t stop = end - i > block_ ? i + block_ : end;
      const size_t at = findFirst(searcher_, in + from, stop - from);
      if (at == kNotFound) {
        if (!appendInput(in, i, stop, inPlace))
          return false;
        if (stop == end)
          return true;
        // An occurrence that goes on past the block starts in its last
        // m - 1 bytes, which are searched again with the next.
        i = stop;
        tail = m_ - 1;
        continue;
      }
      const size_t start = from + at;
      if (!(start >= i ? appendInput(in, i, start, inPlace)
                       : settled_.pop(i - start) || writeFailed()))
        return false;
      i = start + m_;
      if (unitRepeats_) {
        bool collapsed;
        if (!collapseRun(in, start, &i, end, &tail, &collapsed))
          return false;
        if (collapsed)
          continue;
      }
      if (!counted(budget_.replaced()))
        return false;
      if (!cascades_) {
        // Nothing the replacement touches can be part of an occurrence.
        if (!settled_.appendInPlace(replacement_.data(), replacement_.size()))
          return writeFailed();
        tail = 0;
        continue;
      }
      if (replacement_.empty() && endsOutsideSearch()) {
        // Nothing put in, and the settled text ends in no part of an
        // occurrence, so the bytes that now meet form none: as in deleting
        // a word, which stands between spaces.
        tail = 0;
        continue;
      }
      if (!settleOneByOne(in, &i, end, &tail))
        return false;
    }
  }

  // An occurrence of the repeated unit starts at in[start]: the run of whole
  // units from there collapses in one step to what the loop leaves of it.
  // Where that is at least one unit, nothing around it can form a new
  // occurrence but a run of the unit, which is settled, and so the search
  // goes on after it. Where it is none, the bytes on either side meet, and
  // *collapsed is false to have the occurrence taken the usual way. A run
  // that reaches end may go on in the next view; the units seen so far
  // collapse as the loop would collapse them on the way.
  bool collapseRun(const char* in, size_t start, size_t* i, size_t end,
                   size_t* tail, bool* collapsed) {
    const std::string& unit = unit_.unit;
    const size_t u = unit.size();
    // The run: bytes that repeat those a unit before them.
    const size_t run =
        u == 1 ? runLength(in + start, end - start, unit[0])
               : u + commonPrefixWords(in + start + u, in + start,
                                       end - start - u);
    const uint64_t units = run / u;
    const uint64_t left = collapsedCount(unit_, units);
    *collapsed = left > 0;
    if (!*collapsed)
      return true;
    if (!counted(budget_.replacedMany(collapseReplacements(unit_, units))))
      return false;
    const size_t kept = static_cast<size_t>(left) * u;
    // The run's last units are the ones kept.
    *i = start + static_cast<size_t>(units) * u;
    if (!settled_.append(in + *i - kept, kept))
      return writeFailed();
    *tail = std::min(m_ - 1, kept);
    return true;
  }

  // Puts the replacement in front of what is to come. Only settings that
  // make the text grow let this pile up, and the ceiling stops them.
  void queueReplacement() {
    const size_t r = reversed_.size();
    if (r == 0)
      return;
    if (pending_.size() - pendingTop_ < r)
      pending_.resize(std::max(2 * pending_.size(), pendingTop_ + r));
    char* to = pending_.data() + pendingTop_;
    if (r == 1)  // such as collapsing runs of spaces: worth no call
      *to = reversed_[0];
    else
      std::memcpy(to, reversed_.data(), r);
    pendingTop_ += r;
  }

  // For each state, the state after the whole replacement is settled from
  // it, or m where it completes an occurrence on the way. Where it does not,
  // the replacement is settled at once, as in collapsing runs of spaces.
  std::vector<State> throughTable() const {
    std::vector<State> through(m_);
    for (size_t from = 0; from < m_; ++from) {
      State k = static_cast<State>(from);
      for (size_t j = 0; j < replacement_.size() && k != m_; ++j)
        k = automaton_.step(k, static_cast<unsigned char>(replacement_[j]));
      through[from] = k;
    }
    return through;
  }

  // The automaton states of the settled text at its last few lengths,
  // newest last, as far as they have been seen: where an occurrence is taken
  // off within them, the state it leaves needs no working out again.
  struct RecentStates {
    static constexpr size_t kSize = 64;
    State states[kSize];
    size_t head = 0;   // states pushed, less those dropped
    size_t known = 0;  // of the newest, at most kSize

    void push(State k) {
      states[head++ % kSize] = k;
      known += known < kSize;
    }
    void reset(State k) {
      known = 0;
      push(k);
    }
    // Drops the n newest; *k is then the newest left.
    bool drop(size_t n, State* k) {
      if (known <= n)
        return false;
      head -= n;
      known -= n;
      *k = states[(head - 1) % kSize];
      return true;
    }
  };

  // An occurrence has just been taken off the settled text. Puts the
  // replacement in its place, at once where it forms no occurrence,
  // otherwise in front of what is to come; *k is the state to go on from.
  bool putReplacement(const char* in, size_t* i, size_t end, State* k,
                      RecentStates* recent) {
    if (reversed_.empty() || !recent->drop(m_ - 1, k)) {
      if (!takeRunOfDeletions(in, i, end) || !stateOfSettled(k))
        return false;
      recent->reset(*k);
    }
    if (through_.empty() || through_[*k] == m_) {
      queueReplacement();
      return true;
    }
    if (!(replacement_.size() == 1
              ? settled_.append(replacement_[0])
              : settled_.append(replacement_.data(), replacement_.size())))
      return writeFailed();
    *k = through_[*k];
    if (replacement_.size() == 1)
      recent->push(*k);
    else
      recent->reset(*k);
    return true;
  }

  // After an occurrence: puts the replacement in, settles what waits in
  // pending_, then input bytes from *i, one at a time, until the partial
  // match lies within the input bytes just settled; *tail is then its
  // length. Stops early at the end of the chunk, which the next chunk picks
  // up from the settled text.
  bool settleOneByOne(const char* in, size_t* i, size_t end, size_t* tail) {
    const auto automaton = automaton_.stepper();
    RecentStates recent;
    State k;
    if (!putReplacement(in, i, end, &k, &recent))
      return false;
    size_t settledInput = 0;  // since the last replacement
    for (;;) {
      unsigned char c;
      if (pendingTop_ > 0) {
        c = static_cast<unsigned char>(pending_[--pendingTop_]);
      } else if (k <= settledInput || *i == end) {
        *tail = k <= settledInput ? k : 0;
        return true;
      } else {
        c = static_cast<unsigned char>(in[(*i)++]);
        ++settledInput;
      }
      const State next = automaton.step(k, c);
      if (next != m_) {
        if (!settled_.append(static_cast<char>(c)))
          return writeFailed();
        k = next;
        recent.push(k);
        continue;
      }
      if (!settled_.pop(m_ - 1))
        return writeFailed();
      if (!counted(budget_.replaced()) ||
          !putReplacement(in, i, end, &k, &recent))
        return false;
      settledInput = 0;
    }
  }

  // With nothing put in its place, the bytes on either side of a removed
  // occurrence meet. While the settled text ends in all but the last byte of
  // the search text and the input goes on with that byte, another occurrence
  // is taken off: runs such as a^n b^n with "ab" removed go at memory speed.
  bool takeRunOfDeletions(const char* in, size_t* i, size_t end) {
    if (!reversed_.empty() || pendingTop_ > 0)
      return true;
    uint64_t count = 0;
    while (*i < end) {
      if (!settled_.recall(m_ - 1))
        return writeFailed();
      const size_t n = deletionsInWindow(in + *i, end - *i);
      if (n == 0)
        break;
      settled_.pop(n * (m_ - 1));
      *i += n;
      count += n;
    }
    return counted(budget_.replacedMany(count));
  }

  // How many such deletions the input's next bytes make, as far as the
  // window reaches back.
  size_t deletionsInWindow(const char* in, size_t size) const {
    const size_t head = m_ - 1;
    const char* top = settled_.end();
    if (head == 1) {
      // A run of the first byte meets a run of the second.
      return std::min(runLengthBack(top, settled_.held(), search_[0]),
                      runLength(in, size, search_[1]));
    }
    size_t n = 0;
    for (size_t back = head; n < size && in[n] == search_[head] &&
                             back <= settled_.held() &&
                             std::memcmp(top - back, search_.data(), head) == 0;
         back += head)
      ++n;
    return n;
  }

  // True when the settled text's last byte is none of the search text's,
  // so that it ends in no part of an occurrence.
  bool endsOutsideSearch() const {
    return settled_.held() > 0 &&
           !inSearch_[static_cast<unsigned char>(settled_.end()[-1])];
  }

  // The automaton state of the settled text, from its last bytes. A byte
  // the search text does not hold ends every partial match, so stepping
  // starts after the last such byte.
  bool stateOfSettled(State* k) {
    size_t n = m_ - 1;
    if (settled_.held() < n) {
      n = static_cast<size_t>(std::min<uint64_t>(n, settled_.size()));
      if (!settled_.recall(n))
        return writeFailed();
    }
    const char* p = settled_.end() - n;
    size_t j = n;
    while (j > 0 && inSearch_[static_cast<unsigned char>(p[j - 1])])
      --j;
    const auto automaton = automaton_.stepper();
    State state = 0;
    for (; j < n; ++j)
      state = automaton.step(state, static_cast<unsigned char>(p[j]));
    *k = state;
    return true;
  }

  // A search text of one byte: every byte is looked at anyway. Long
  // stretches without it, and long runs of it, go to the sink from where
  // they lie; the rest goes through one tight loop into the window.
  bool translate(const char* data, size_t size) {
    const Translation& t = translation_;
    const size_t most = std::min(kTranslateBlock, (settled_.largestRoom() - 16) /
                                                      std::max<size_t>(t.length, 1));
    for (size_t done = 0; done < size;) {
      const char* p = data + done;
      const size_t left = size - done;
      const void* hit = std::memchr(p, t.from, std::min(left, block_));
      const size_t plain =
          hit == nullptr ? std::min(left, block_)
                         : static_cast<size_t>(static_cast<const char*>(hit) - p);
      if (plain >= kInPlaceFrom) {
        if (!settled_.appendInPlace(p, plain))
          return writeFailed();
        done += plain;
        continue;
      }
      if (plain == 0) {
        const size_t run = runLength(p, left, t.from);
        if (run * t.length >= kInPlaceFrom || t.length == 0) {
          if (!counted(budget_.replacedMany(run)) || !putCopies(run))
            return false;
          done += run;
          continue;
        }
      }
      const size_t block = std::min(left, most);
      char* room = settled_.room(t.room(block));
      if (room == nullptr)
        return writeFailed();
      uint64_t count = 0;
      settled_.added(translateByte(t, p, block, room, &count));
      if (!counted(budget_.replacedMany(count)))
        return false;
      done += block;
    }
    return true;
  }

  // Appends count copies of the replacement, from the translation's copies
  // laid out in a row.
  bool putCopies(uint64_t count) {
    const Translation& t = translation_;
    while (count > 0 && t.length > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(count, t.copies));
      if (!settled_.appendInPlace(t.repeated.data(), n * t.length))
        return writeFailed();
      count -= n;
    }
    return true;
  }

  const std::string& search_;
  const std::string& replacement_;
  const size_t m_;
  const bool cascades_;
  const Searcher& searcher_;
  const Automaton& automaton_;
  Budget budget_;
  const std::string reversed_;  // the replacement, back to front
  const bool translates_;
  const Translation translation_;  // laid out only where it translates
  SettledText settled_;
  std::vector<State> through_;  // empty where too costly to make
  std::vector<char> pending_;  // replacement bytes to settle, next one last
  size_t pendingTop_ = 0;
  std::vector<char> input_;   // m - 1 bytes of room, then a chunk of input,
                              // at least m - 1 bytes long
  bool inSearch_[256] = {};     // the bytes the search text holds
  const size_t block_;          // new bytes searched at a time
  UnitRepeat unit_;
  const bool unitRepeats_;
  ReplaceStatus status_ = ReplaceStatus::Done;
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
