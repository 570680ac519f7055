// parseSettings against a reader built the plain way: the file's bytes as
// Windows text mode delivers them, then four std::getline calls on a string
// stream, which is how the program has always read newString.ini. A file
// with a UTF-16 mark goes through the same steps on a string of code units.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "settings.h"

namespace {

// Text mode in two plain steps: the data ends at the first 0x1A, then each
// CR LF pair, taken left to right, becomes LF. A CR before anything else
// stays.
std::string referenceTextMode(std::string raw) {
  const size_t end = raw.find('\x1a');
  if (end != std::string::npos)
    raw.resize(end);
  std::string text;
  size_t from = 0;
  for (size_t pair; (pair = raw.find("\r\n", from)) != std::string::npos;
       from = pair + 2)
    text.append(raw, from, pair - from).push_back('\n');
  return text.append(raw, from, std::string::npos);
}

// A UTF-16 file as a string of its code units after the mark; a lone last
// byte becomes a unit above 0xFFFF, which no rule of the reader matches.
std::u32string referenceUnits(const std::string& raw, bool bigEndian) {
  std::u32string units;
  for (size_t i = 2; i < raw.size(); i += 2) {
    const auto b = [&](size_t at) {
      return static_cast<char32_t>(static_cast<unsigned char>(raw[at]));
    };
    if (i + 1 == raw.size())
      units.push_back(0x10000 + b(i));
    else
      units.push_back(bigEndian ? b(i) * 256 + b(i + 1) : b(i) + b(i + 1) * 256);
  }
  return units;
}

std::string referenceBytes(const std::u32string& units, bool bigEndian) {
  std::string bytes;
  for (const char32_t unit : units) {
    if (unit > 0xFFFF) {
      bytes.push_back(static_cast<char>(unit - 0x10000));
      continue;
    }
    const char high = static_cast<char>(unit / 256);
    const char low = static_cast<char>(unit % 256);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

ReplaceSettings referenceParseUtf16(const std::string& raw, bool bigEndian) {
  std::u32string text = referenceUnits(raw, bigEndian);
  text = text.substr(0, text.find(U'\x1a'));
  // Each pair taken left to right: the LF stays, and the search goes on after it.
  for (size_t pair = 0; (pair = text.find(U"\r\n", pair)) != std::u32string::npos;)
    text.erase(pair, 1);
  // std::getline's rules: a read at the end fails and stops every later one.
  size_t at = 0;
  bool failed = false;
  const auto getline = [&](char32_t delimiter) {
    if (failed || at >= text.size()) {
      failed = true;
      return std::u32string();
    }
    const size_t end = std::min(text.find(delimiter, at), text.size());
    std::u32string part = text.substr(at, end - at);
    at = end + 1;
    return part;
  };
  ReplaceSettings settings;
  getline(U' ');
  settings.replacementText = referenceBytes(getline(U'\n'), bigEndian);
  getline(U' ');
  settings.searchText = referenceBytes(getline(U'\n'), bigEndian);
  return settings;
}

ReplaceSettings referenceParse(const std::string& raw) {
  if (raw.rfind("\xFF\xFE", 0) == 0)
    return referenceParseUtf16(raw, false);
  if (raw.rfind("\xFE\xFF", 0) == 0)
    return referenceParseUtf16(raw, true);
  std::istringstream stream(referenceTextMode(raw));
  ReplaceSettings settings;
  std::string label;
  std::getline(stream, label, ' ');
  std::getline(stream, settings.replacementText, '\n');
  std::getline(stream, label, ' ');
  std::getline(stream, settings.searchText, '\n');
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string text = applyTextMode(raw);
  const bool utf16 = raw.rfind("\xFF\xFE", 0) == 0 || raw.rfind("\xFE\xFF", 0) == 0;
  const std::string expectedText = referenceTextMode(raw);
  check(utf16 || text == expectedText, "applyTextMode", [&] {
    return "raw " + escaped(raw) + "\ngot " + escaped(text) + "\nwant " +
           escaped(expectedText);
  });

  const ReplaceSettings got = parseSettings(raw);
  const ReplaceSettings want = referenceParse(raw);
  check(got.replacementText == want.replacementText &&
            got.searchText == want.searchText,
        "parseSettings", [&] {
          return "raw " + escaped(raw) + "\ngot replacement " +
                 escaped(got.replacementText) + " search " +
                 escaped(got.searchText) + "\nwant replacement " +
                 escaped(want.replacementText) + " search " +
                 escaped(want.searchText);
        });
  return 0;
}
