// Whole runs of the program, as a user meets them: files laid out in a
// program folder and a data folder, one command line, then what the user
// sees and what is on disk. The same table drives the program on every
// system it is tested on.
//
// Paths in args, messages and file names use two placeholders: "{prog}/" is
// the program folder and "{data}/" the data folder; each runner turns them
// into its own system's paths, "/" included.
#ifndef TEXTMORPH_TESTS_RUN_CASES_H_
#define TEXTMORPH_TESTS_RUN_CASES_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace run_cases {

using namespace std::string_literals;

const std::string kDefaultSettings =
    "New_StringName= hometown\r\nOld_StringName= mobile\r\n";
const std::string kNoFile =
    "Error. Please drop file onto application window (drag n' drop)";
const std::string kRecreated =
    "Error. newString.ini file could not be found. (File recreated in "
    "current directory)";
const std::string kCannotRead = "Error. The dropped file could not be read: ";
const std::string kCannotWrite =
    "Error. The processed file could not be written: ";
const std::string kSettingsUnreadable =
    "Error. newString.ini file could not be read: ";
const std::string kNotRecreated =
    "Error. newString.ini file could not be found, and could not be "
    "recreated: ";
// The system's reason for a failure ends each message the program adds, in
// the system's own words; cases name it by its POSIX name, as in "{EISDIR}",
// and each runner puts in what its system says for it.
inline std::string because(const std::string& reason) {
  return " ({" + reason + "})";
}
const std::string kFolderNotWritable =
    " textmorph writes its copies and newString.ini into its own folder, "
    "which this account cannot write to: move textmorph into a folder of "
    "your own.";
// textmorph's own reasons, the same on every system.
const std::string kIsAFolder = " (it is a folder)";
const std::string kNamesNoFile =
    " (the path ends in a folder separator, so it names no file)";
const std::string kOwnFolderUnknown =
    "Error. textmorph could not find its own folder";
const std::string kEmptySearch =
    "Error. The search text on line 2 of newString.ini is empty.";
const std::string kHoldsSearch =
    "Error. The replacement text contains the search text, so the "
    "replacements would never end.";

// Helpers the runners share.

// In one read where the size is known: byte by byte takes seconds for tens
// of megabytes in a sanitizer build.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code unknown;
  const uintmax_t size = std::filesystem::file_size(path, unknown);
  if (unknown || !in)
    return std::string(std::istreambuf_iterator<char>(in), {});
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

inline void writeFile(const std::filesystem::path& path,
                      const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// In one pass: replacing in place moves the rest of the text each time,
// which takes minutes for every line of a file of megabytes.
inline std::string replaceAll(const std::string& text, const std::string& from,
                              const std::string& to) {
  std::string result;
  size_t copied = 0;
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos;
       at += from.size()) {
    result.append(text, copied, at - copied).append(to);
    copied = at + from.size();
  }
  return result.append(text, copied);
}

// word as one argument of a POSIX shell command line.
inline std::string shellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'')
      quoted.append("'\\''");
    else
      quoted.push_back(c);
  }
  quoted.push_back('\'');
  return quoted;
}

struct RunCase {
  const char* name;
  // Laid out before the run; a value of nullopt makes a folder.
  std::vector<std::pair<std::string, std::optional<std::string>>> before;
  std::vector<std::string> args;
  int exitStatus;
  std::string message;  // empty: no message at all
  // Checked after the run; nullopt means the file must not exist. Files of
  // the program folder listed in neither list must not exist either, so a
  // leftover temporary file fails every case.
  std::vector<std::pair<std::string, std::optional<std::string>>> after;
};

// Where a runner keeps a case's files: a case's path as a path here.
using PathOnDisk = std::function<std::filesystem::path(const std::string&)>;

// Makes the files and folders of c.before.
inline void layOut(const RunCase& c, const PathOnDisk& onDisk) {
  namespace fs = std::filesystem;
  for (const auto& [path, content] : c.before) {
    const fs::path file = onDisk(path);
    fs::create_directories(file.parent_path());
    if (content)
      writeFile(file, *content);
    else
      fs::create_directory(file);
  }
}

// Checks the files of c.after, and that the program folder holds nothing
// but the program and the files the case knows of: no temporary file, no
// output under another name.
inline void expectFilesAfter(const RunCase& c, const PathOnDisk& onDisk,
                             const std::filesystem::path& program) {
  namespace fs = std::filesystem;
  std::set<fs::path> known = {program};
  for (const auto& [path, content] : c.before)
    known.insert(onDisk(path));
  for (const auto& [path, content] : c.after) {
    const fs::path file = onDisk(path);
    if (!content) {
      EXPECT_FALSE(fs::exists(file)) << file;
      continue;
    }
    known.insert(file);
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(readFile(file), *content) << file;
  }
  for (const fs::directory_entry& entry :
       fs::directory_iterator(program.parent_path())) {
    EXPECT_TRUE(known.count(entry.path()))
        << "unexpected file left behind: " << entry.path();
  }
}

// Files past 4 GiB, where offsets no longer fit in 32 bits. The input is
// sparse, so it costs no disk; the output is written whole. Occurrences sit
// across 2 GiB and 4 GiB and at the very end; bytes are checked around each
// without reading the whole output in.

inline constexpr uint64_t kLargeSize = uint64_t{9} << 29;  // 4.5 GiB

struct LargeSetting {
  const char* name;
  const char* settings;
  std::string search, replacement;
};

// The settings each carried through such a file: one row each.
inline const LargeSetting kLargeSettings[] = {
    {"Streamed", "New= hometown\r\nOld= mobile\r\n", "mobile", "hometown"},
    {"Cascading", "New= \r\nOld= mobile\r\n", "mobile", ""},
};

inline std::vector<uint64_t> largeOccurrences(size_t searchSize) {
  const uint64_t twoGiB = uint64_t{1} << 31;
  const uint64_t fourGiB = uint64_t{1} << 32;
  return {0, twoGiB - 3, fourGiB - 3, fourGiB + 4096, kLargeSize - searchSize};
}

inline void makeLargeInput(const std::filesystem::path& path,
                           const LargeSetting& setting) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                      0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kLargeSize)), 0);
  for (uint64_t at : largeOccurrences(setting.search.size()))
    ASSERT_EQ(pwrite(fd, setting.search.data(), setting.search.size(),
                     static_cast<off_t>(at)),
              static_cast<ssize_t>(setting.search.size()));
  close(fd);
}

// Four zero bytes, the replacement and four zero bytes, at each place an
// occurrence went; the output's size.
inline void checkLargeOutput(const std::filesystem::path& path,
                             const LargeSetting& setting) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  const std::vector<uint64_t> at = largeOccurrences(setting.search.size());
  const int64_t growth = static_cast<int64_t>(setting.replacement.size()) -
                         static_cast<int64_t>(setting.search.size());
  struct stat info;
  ASSERT_EQ(fstat(fd, &info), 0);
  EXPECT_EQ(static_cast<uint64_t>(info.st_size),
            kLargeSize + static_cast<uint64_t>(growth * std::ssize(at)));
  for (size_t i = 0; i < at.size(); ++i) {
    // Each replacement before this one moved it by growth.
    const uint64_t moved =
        at[i] + static_cast<uint64_t>(growth * static_cast<int64_t>(i));
    const uint64_t from = moved < 4 ? 0 : moved - 4;
    std::string expected(moved - from, '\0');
    expected += setting.replacement;
    if (i + 1 < at.size())
      expected += std::string(4, '\0');
    std::string got(expected.size(), 'x');
    ASSERT_EQ(pread(fd, got.data(), got.size(), static_cast<off_t>(from)),
              static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, expected) << setting.name << ": occurrence " << i << " at "
                             << at[i];
  }
  close(fd);
}

// Test names already say which case failed; the default printer would dump
// the case's bytes.
inline void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

// Lines with "ab" in each, around a^n b^n: with "ab" deleted, the deletions
// in the middle reach back through megabytes that have gone out to the
// pending file, and the lines lose their "ab".
inline std::string nestedDeletions(size_t run) {
  std::string lines;
  for (int i = 0; i < 20000; ++i)
    lines += "a mobile ab line\r\n";
  return lines + std::string(run, 'a') + std::string(run, 'b') + lines;
}

inline std::string nestedDeletionsDone() {
  std::string lines;
  for (int i = 0; i < 40000; ++i)
    lines += "a mobile  line\r\n";
  return lines;
}

// text as a file saved in UTF-16 LE, as regedit exports and Windows
// PowerShell's > write it: the mark, then two bytes a code unit.
inline std::string utf16LeFile(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

inline std::string registryExport(std::u16string_view key) {
  return utf16LeFile(u"Windows Registry Editor Version 5.00\r\n\r\n"
                     u"[HKEY_CURRENT_USER\\Software\\" + std::u16string(key) +
                     u"]\r\n\"Folder\"=\"C:\\\\" + std::u16string(key) +
                     u"\\\\Grüße\"\r\n");
}

inline std::vector<RunCase> sharedCases() {
  const auto settings = std::make_pair("{prog}/newString.ini"s,
                                       std::optional<std::string>(kDefaultSettings));
  const std::optional<std::string> absent;
  const std::optional<std::string> folder;
  return {
      {"NoArgumentTouchesNothing",
       {{"{data}/letter.txt", "a mobile"}},
       {},
       0,
       kNoFile,
       {{"{prog}/newString.ini", absent}, {"{data}/letter.txt", "a mobile"}}},
      {"NoArgumentLeavesSettingsAlone",
       {settings},
       {},
       0,
       kNoFile,
       {settings}},
      {"TypicalDrop",
       {settings, {"{data}/letter.txt", "my mobile\r\nher mobile"}},
       {"{data}/letter.txt"},
       0,
       "",
       {{"{prog}/letter.txt", "my hometown\r\nher hometown"},
        {"{data}/letter.txt", "my mobile\r\nher mobile"}}},
      {"SettingsAbsentAreRecreated",
       {{"{data}/letter.txt", "a mobile"}},
       {"{data}/letter.txt"},
       0,
       kRecreated,
       {settings, {"{prog}/letter.txt", absent}}},
      {"OnlyTheFirstArgumentCounts",
       {settings, {"{data}/a.txt", "mobile"}, {"{data}/b.txt", "mobile"},
        {"{data}/c.txt", "mobile"}},
       {"{data}/a.txt", "{data}/b.txt", "{data}/c.txt"},
       0,
       "",
       {{"{prog}/a.txt", "hometown"}, {"{prog}/b.txt", absent},
        {"{prog}/c.txt", absent}}},
      {"DroppedFromTheProgramFolderIsRewrittenInPlace",
       {settings, {"{prog}/letter.txt", "mobile mobile"}},
       {"{prog}/letter.txt"},
       0,
       "",
       {{"{prog}/letter.txt", "hometown hometown"}}},
      {"DroppingTheSettingsFileRewritesIt",
       {settings},
       {"{prog}/newString.ini"},
       0,
       "",
       {{"{prog}/newString.ini",
         "New_StringName= hometown\r\nOld_StringName= hometown\r\n"}}},
      {"ExistingOutputIsReplaced",
       {settings, {"{data}/letter.txt", "mobile"},
        {"{prog}/letter.txt", "an older, longer result"}},
       {"{data}/letter.txt"},
       0,
       "",
       {{"{prog}/letter.txt", "hometown"}}},
      {"EmptyInputGivesEmptyOutput",
       {settings, {"{data}/empty.txt", ""}},
       {"{data}/empty.txt"},
       0,
       "",
       {{"{prog}/empty.txt", ""}}},
      {"EveryOtherByteReachesTheOutput",
       {settings, {"{data}/bytes.bin", "\0\r\n\r\x1a\xff mobile\0"s}},
       {"{data}/bytes.bin"},
       0,
       "",
       {{"{prog}/bytes.bin", "\0\r\n\r\x1a\xff hometown\0"s}}},
      {"ReplacementsCascade",
       {{"{prog}/newString.ini", "New= \r\nOld= ab\r\n"},
        {"{data}/c.txt", "xaabb"}},
       {"{data}/c.txt"},
       0,
       "",
       {{"{prog}/c.txt", "x"}}},
      {"MissingInputWritesNothing",
       {settings, {"{prog}/none.txt", "kept"}},
       {"{data}/none.txt"},
       1,
       kCannotRead + "{data}/none.txt" + because("ENOENT"),
       {{"{prog}/none.txt", "kept"}, settings}},
      {"MissingInputDoesNotRecreateSettings",
       {},
       {"{data}/none.txt"},
       1,
       kCannotRead + "{data}/none.txt" + because("ENOENT"),
       {{"{prog}/newString.ini", absent}}},
      {"InputIsAFolder",
       {settings, {"{data}/folder", folder}},
       {"{data}/folder"},
       1,
       kCannotRead + "{data}/folder" + kIsAFolder,
       {{"{prog}/folder", absent}}},
      // Nothing is read: the file before the separator is never opened.
      {"PathEndingInASeparatorNamesNoFile",
       {settings, {"{data}/letter.txt", "mobile"}},
       {"{data}/letter.txt/"},
       1,
       kCannotRead + "{data}/letter.txt/" + kNamesNoFile,
       {{"{prog}/letter.txt", absent}}},
      {"FolderEndingInASeparatorNamesNoFile",
       {settings, {"{data}/folder", folder}},
       {"{data}/folder/"},
       1,
       kCannotRead + "{data}/folder/" + kNamesNoFile,
       {{"{prog}/folder", absent}}},
      {"EmptyArgumentIsNoFile",
       {settings, {"{data}/letter.txt", "mobile"}},
       {""},
       0,
       kNoFile,
       {settings, {"{data}/letter.txt", "mobile"}}},
      // A path that ends in a space or a dot is shown in quotes, where the
      // message would hide that end.
      {"MissingNameEndingInADotIsQuoted",
       {settings, {"{data}/letter", "mobile"}},
       {"{data}/letter."},
       1,
       kCannotRead + "\"{data}/letter.\"" + because("ENOENT"),
       {{"{prog}/letter.", absent}, {"{prog}/letter", absent}}},
      {"MissingNameEndingInASpaceIsQuoted",
       {settings, {"{data}/letter", "mobile"}},
       {"{data}/letter "},
       1,
       kCannotRead + "\"{data}/letter \"" + because("ENOENT"),
       {{"{prog}/letter ", absent}, {"{prog}/letter", absent}}},
      {"OutputNameEndingInADotIsQuoted",
       {settings, {"{data}/letter.", "mobile"}, {"{prog}/letter.", folder}},
       {"{data}/letter."},
       1,
       kCannotWrite + "\"{prog}/letter.\"" + because("EISDIR"),
       {}},
      {"SettingsPathIsAFolder",
       {{"{prog}/newString.ini", folder}, {"{data}/letter.txt", "mobile"}},
       {"{data}/letter.txt"},
       1,
       kSettingsUnreadable + "{prog}/newString.ini" + kIsAFolder,
       {{"{prog}/letter.txt", absent}}},
      {"OutputPathIsAFolder",
       {settings, {"{prog}/letter.txt", folder},
        {"{data}/letter.txt", "mobile"}},
       {"{data}/letter.txt"},
       1,
       kCannotWrite + "{prog}/letter.txt" + because("EISDIR"),
       {}},
      {"EmptySearchTextIsRefused",
       {{"{prog}/newString.ini", "New= x\r\nOld= \r\n"},
        {"{data}/letter.txt", "mobile"}},
       {"{data}/letter.txt"},
       1,
       kEmptySearch,
       {{"{prog}/letter.txt", absent}}},
      {"EmptySettingsFileIsRefusedNotRecreated",
       {{"{prog}/newString.ini", ""}, {"{data}/letter.txt", "mobile"}},
       {"{data}/letter.txt"},
       1,
       kEmptySearch,
       {{"{prog}/newString.ini", ""}, {"{prog}/letter.txt", absent}}},
      {"OneLineSettingsAreRefused",
       {{"{prog}/newString.ini", "New_StringName= hometown\r\n"},
        {"{data}/letter.txt", "mobile"}},
       {"{data}/letter.txt"},
       1,
       kEmptySearch,
       {{"{prog}/letter.txt", absent}}},
      {"ReplacementHoldingTheSearchIsRefused",
       {{"{prog}/newString.ini", "New= mobiles\r\nOld= mobile\r\n"},
        {"{data}/letter.txt", "mobile"}},
       {"{data}/letter.txt"},
       1,
       kHoldsSearch,
       {{"{prog}/letter.txt", absent}}},
      {"SettingsValuesMayHoldNulBytes",
       {{"{prog}/newString.ini", "New= \0x\r\nOld= a\0\r\n"s},
        {"{data}/with-nul.bin", "a\0a\0b"s}},
       {"{data}/with-nul.bin"},
       0,
       "",
       {{"{prog}/with-nul.bin", "\0x\0xb"s}}},
      {"ByteOrderMarkInSettingsHasNoEffect",
       {{"{prog}/newString.ini", "\xEF\xBB\xBFNew= b\r\nOld= a\r\n"},
        {"{data}/bom.txt", "\xEF\xBB\xBF" "aaa"}},
       {"{data}/bom.txt"},
       0,
       "",
       {{"{prog}/bom.txt", "\xEF\xBB\xBF" "bbb"}}},
      {"Utf16SettingsChangeAUtf16File",
       {{"{prog}/newString.ini",
         utf16LeFile(u"New_StringName= hometown\r\nOld_StringName= mobile\r\n")},
        {"{data}/export.reg", registryExport(u"mobile")}},
       {"{data}/export.reg"},
       0,
       "",
       {{"{prog}/export.reg", registryExport(u"hometown")},
        {"{data}/export.reg", registryExport(u"mobile")}}},
      {"ByteSettingsLeaveAUtf16FileAsItIs",
       {settings, {"{data}/export.reg", registryExport(u"mobile")}},
       {"{data}/export.reg"},
       0,
       "",
       {{"{prog}/export.reg", registryExport(u"mobile")}}},
      {"Utf16SettingsAreRefusedLikeOthers",
       {{"{prog}/newString.ini", utf16LeFile(u"New= xmobile\r\nOld= mobile")},
        {"{data}/export.reg", registryExport(u"mobile")}},
       {"{data}/export.reg"},
       1,
       kHoldsSearch,
       {{"{prog}/export.reg", absent}}},
      {"CascadingDeletionsRewriteALargeFileInPlace",
       {{"{prog}/newString.ini", "New= \r\nOld= ab\r\n"},
        {"{prog}/own.txt", nestedDeletions(3 << 20)}},
       {"{prog}/own.txt"},
       0,
       "",
       {{"{prog}/own.txt", nestedDeletionsDone()}}},
  };
}

}  // namespace run_cases

#endif  // TEXTMORPH_TESTS_RUN_CASES_H_
