#include "progress.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "wtf8.h"

bool progressDue(Progress* progress, int64_t nowMs, bool inputEnded) {
  if (progress->ended)
    return false;
  progress->ended = inputEnded;
  const bool due =
      nowMs - progress->startMs >= kProgressAfterMs &&
      (progress->drawnMs < 0 || inputEnded ||
       nowMs - progress->drawnMs >= kProgressEveryMs);
  if (due)
    progress->drawnMs = nowMs;
  return due;
}

namespace {

// One character of the name as the console shows it.
struct Glyph {
  std::string bytes;
  int columns;
};

// East Asian wide characters and emoji take two cells. Others are counted
// as one, combining marks too: a line counted too wide is only shorter.
int columnsOf(uint32_t code) {
  static const uint32_t kWide[][2] = {
      {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3040, 0xA4CF},
      {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},
      {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
      {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
  };
  for (const auto& range : kWide)
    if (code >= range[0] && code <= range[1])
      return 2;
  return 1;
}

// The name as a console can show it. A name may hold any byte, on Linux an
// escape sequence too, which a terminal would act on: every control
// character, and every byte that starts no UTF-8 character, shows as '?'.
std::vector<Glyph> glyphsOf(const std::string& name) {
  std::vector<Glyph> glyphs;
  for (size_t at = 0; at < name.size();) {
    const size_t start = at;
    uint32_t code = 0;
    const bool decoded = nextWtf8Character(name, &at, &code);
    const bool control = code < 0x20 || (code >= 0x7F && code < 0xA0);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (!decoded || control || surrogate)
      glyphs.push_back({"?", 1});
    else
      glyphs.push_back({name.substr(start, at - start), columnsOf(code)});
  }
  return glyphs;
}

int columnsOf(const std::vector<Glyph>& glyphs) {
  int columns = 0;
  for (const Glyph& glyph : glyphs)
    columns += glyph.columns;
  return columns;
}

std::string bytesOf(const std::vector<Glyph>& glyphs) {
  std::string bytes;
  for (const Glyph& glyph : glyphs)
    bytes += glyph.bytes;
  return bytes;
}

// The end of the name in at most room columns, after "...": the end of a
// file name (a date, a number, the type) tells files apart more often than
// its start.
std::vector<Glyph> keepEnd(const std::vector<Glyph>& glyphs, int room) {
  std::vector<Glyph> kept;
  int columns = 3;
  for (auto glyph = glyphs.rbegin();
       glyph != glyphs.rend() && columns + glyph->columns <= room; ++glyph) {
    kept.push_back(*glyph);
    columns += glyph->columns;
  }
  kept.push_back({"...", 3});
  std::reverse(kept.begin(), kept.end());
  return kept;
}

// Bytes in MiB to a tenth where scale is below a GiB, in GiB to a
// hundredth from there; cut, not rounded, so that a file a byte short of
// its end never reads as all read.
std::string amount(uint64_t bytes, uint64_t scale) {
  const bool gib = scale >= uint64_t{1} << 30;
  const int shift = gib ? 30 : 20;
  const uint64_t parts = gib ? 100 : 10;
  const uint64_t unit = uint64_t{1} << shift;
  const std::string fraction =
      std::to_string(parts + ((bytes % unit) * parts >> shift));
  return std::to_string(bytes >> shift) + "." + fraction.substr(1) +
         (gib ? " GiB" : " MiB");
}

// Whole percent, 100 only once all is read.
uint64_t percentOf(uint64_t read, uint64_t total) {
  if (read >= total)
    return 100;
  const uint64_t percent = total <= UINT64_MAX / 100 ? read * 100 / total
                                                     : read / (total / 100);
  return std::min<uint64_t>(percent, 99);
}

// Past this the estimate says nothing a user can use.
constexpr double kLongestEstimate = 100 * 3600;

std::string timeLeft(double seconds) {
  const auto whole = static_cast<uint64_t>(std::ceil(seconds));
  if (whole < 60)
    return std::to_string(whole) + " s left";
  if (whole < 3600)
    return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) +
           " s left";
  return std::to_string(whole / 3600) + " h " +
         std::to_string(whole % 3600 / 60) + " min left";
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts)
    text += (text.empty() ? "" : "  ") + part;
  return text;
}

// Names shorter than this are never cut for the figures' sake: the figures
// go first, from the end.
constexpr int kShortestCutName = 16;

}  // namespace

ProgressLine progressLine(const Progress& progress, uint64_t read,
                          int64_t nowMs, int width) {
  const uint64_t total = std::max(progress.total, read);  // it may have grown
  const int64_t elapsedMs = nowMs - progress.startMs;
  const double perSecond = elapsedMs > 0 ? static_cast<double>(read) * 1000 /
                                               static_cast<double>(elapsedMs)
                                         : 0;
  std::vector<std::string> figures;
  std::string share;
  if (progress.sizeKnown) {
    const std::string percent = std::to_string(percentOf(read, total)) + "%";
    share = percent;
    // Padded, so that the figures after it stay in place between redraws.
    figures.push_back(std::string(4 - percent.size(), ' ') + percent);
    // Both in the total's unit, which the reader compares them in.
    figures.push_back(amount(read, total) + " of " + amount(total, total));
  } else {
    share = amount(read, read);
    figures.push_back(share);
  }
  const auto speed = static_cast<uint64_t>(std::min(perSecond, 1e18));
  if (progress.saving) {
    share = "saving";
    figures.insert(figures.begin() + (progress.sizeKnown ? 1 : 0),
                   "saving the copy");
  } else {
    figures.push_back(amount(speed, speed) + "/s");
  }
  if (!progress.saving && progress.sizeKnown && read > 0 && read < total) {
    const double seconds = static_cast<double>(total - read) / perSecond;
    if (seconds < kLongestEstimate)
      figures.push_back(timeLeft(seconds));
  }

  const std::vector<Glyph> name = glyphsOf(progress.name);
  const int nameColumns = columnsOf(name);
  const auto roomForName = [&] {
    return width - 1 - static_cast<int>(joined(figures).size()) - 2;
  };
  while (figures.size() > 1 &&
         roomForName() < std::min(nameColumns, kShortestCutName))
    figures.pop_back();
  const int room = roomForName();
  std::vector<Glyph> shown;
  if (nameColumns <= room)
    shown = name;
  else if (room > 3)
    shown = keepEnd(name, room);

  ProgressLine line;
  std::string text = joined(figures);
  if (!shown.empty()) {
    line.text = bytesOf(shown) + "  " + text;
    line.columns = columnsOf(shown) + 2 + static_cast<int>(text.size());
  } else {
    // A console too narrow even for the figures gets what fits.
    const size_t start = text.find_first_not_of(' ');
    text = text.substr(start, static_cast<size_t>(std::max(width - 1, 0)));
    line.text = text;
    line.columns = static_cast<int>(text.size());
  }
  const std::vector<Glyph> titleName =
      nameColumns <= 200 ? name : keepEnd(name, 200);
  line.title = share + " " + bytesOf(titleName) + " - textmorph";
  return line;
}
