#include "settings.h"

#include <cstdint>
#include <vector>

#include "paths.h"
#include "platform/platform.h"

const char kDefaultSettings[] =
    "New_StringName= hometown\r\nOld_StringName= mobile\r\n";

namespace {

// One character of the file: a byte, or after a UTF-16 byte-order mark a
// code unit of two bytes. code is what the reader compares; offset and size
// are where its bytes lie in the file.
struct Unit {
  uint32_t code;
  size_t offset, size;
};

constexpr uint32_t kLineFeed = 0x0A, kReturn = 0x0D, kSubstitute = 0x1A,
                   kSpace = 0x20;

// The file's characters from first to last. Notepad, PowerShell and regedit
// mark their UTF-16 files with FF FE or FE FF; such a file is read in code
// units, the mark left out. A lone last byte of a UTF-16 file is kept as it
// stands, as a character that is none of those the reader looks for.
std::vector<Unit> unitsOf(const std::string& raw) {
  std::vector<Unit> units;
  const auto byte = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(raw[i]));
  };
  const bool little = raw.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
  const bool big = raw.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF;
  if (!little && !big) {
    units.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
      units.push_back({byte(i), i, 1});
    return units;
  }
  units.reserve(raw.size() / 2);
  for (size_t i = 2; i < raw.size(); i += 2) {
    if (i + 1 == raw.size()) {
      units.push_back({0x10000 | byte(i), i, 1});
      break;
    }
    const uint32_t code = little ? byte(i) | byte(i + 1) << 8
                                 : byte(i) << 8 | byte(i + 1);
    units.push_back({code, i, 2});
  }
  return units;
}

// What the Windows C runtime's text mode delivers of them: the data ends at
// the first 0x1A, CR LF becomes LF, a lone CR stays.
std::vector<Unit> textMode(const std::vector<Unit>& units) {
  std::vector<Unit> text;
  text.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i].code == kSubstitute)
      break;
    if (units[i].code == kReturn && i + 1 < units.size() &&
        units[i + 1].code == kLineFeed)
      continue;  // the LF that follows stands for the pair
    text.push_back(units[i]);
  }
  return text;
}

// Delimited reads of a stream over the text: each takes characters up to
// the delimiter, which is consumed and not kept, and gives their bytes. Once
// a read meets the end, every later one is skipped and leaves its target as
// it was.
struct TextStream {
  const std::string& raw;
  const std::vector<Unit>& text;
  size_t at = 0;
  bool ended = false;

  void readUntil(uint32_t delimiter, std::string* target) {
    if (ended || at >= text.size()) {
      ended = true;
      return;
    }
    target->clear();
    for (; at < text.size() && text[at].code != delimiter; ++at)
      target->append(raw, text[at].offset, text[at].size);
    if (at == text.size())
      ended = true;
    else
      ++at;
  }
};

}  // namespace

std::string applyTextMode(const std::string& raw) {
  std::string text;
  for (const Unit& unit : textMode(unitsOf(raw)))
    text.append(raw, unit.offset, unit.size);
  return text;
}

ReplaceSettings parseSettings(const std::string& raw) {
  const std::vector<Unit> text = textMode(unitsOf(raw));
  TextStream stream{raw, text};
  ReplaceSettings settings;
  std::string label;
  stream.readUntil(kSpace, &label);
  stream.readUntil(kLineFeed, &settings.replacementText);
  stream.readUntil(kSpace, &label);
  stream.readUntil(kLineFeed, &settings.searchText);
  return settings;
}

LoadResult loadSettings(const std::string& path, ReplaceSettings* settings,
                        int* error) {
  platform::InputFile file;
  switch (platform::openInput(path, &file)) {
    case platform::OpenResult::Missing:
      *error = file.error;
      return LoadResult::Missing;
    case platform::OpenResult::Failed:
      *error = file.error;
      return LoadResult::Unreadable;
    case platform::OpenResult::Opened:
      break;
  }
  std::string raw;
  const char* data;
  int64_t got;
  while ((got = platform::nextInput(&file, &data)) > 0)
    raw.append(data, static_cast<size_t>(got));
  platform::closeInput(&file);
  if (got < 0) {
    *error = file.error;
    return LoadResult::Unreadable;
  }
  *settings = parseSettings(raw);
  return LoadResult::Loaded;
}

bool recreateDefaultSettings(const std::string& path, int* error) {
  platform::PendingFile file;
  if (!platform::createPendingFile(directoryOf(path, nativePathStyle()),
                                   &file)) {
    *error = file.error;
    return false;
  }
  const platform::Piece content = {kDefaultSettings,
                                   sizeof kDefaultSettings - 1};
  if (!platform::writePending(&file, &content, 1)) {
    *error = file.error;
    platform::discardPending(&file);
    return false;
  }
  if (!platform::commitPending(&file, path)) {
    *error = file.error;
    return false;
  }
  return true;
}
