// The built program, run as a user would run it: copied into a program
// folder of its own, given a dropped file, and judged by its exit status,
// what it tells the user and what it leaves on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "run_cases.h"

namespace fs = std::filesystem;
using namespace run_cases;

// A limit on the address space cannot work under AddressSanitizer, which
// reserves terabytes of it as the program starts.
#if defined(__SANITIZE_ADDRESS__)
#define TEXTMORPH_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEXTMORPH_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef TEXTMORPH_ADDRESS_SANITIZER
#define TEXTMORPH_ADDRESS_SANITIZER 0
#endif

namespace {

const std::pair<std::string, int> kReasons[] = {
    {"ENOENT", ENOENT}, {"EISDIR", EISDIR}, {"EACCES", EACCES},
    {"ENOSPC", ENOSPC}, {"EFBIG", EFBIG},   {"EIO", EIO},
    {"EROFS", EROFS},
};

// A scratch folder with a program folder holding a copy of the program, and
// a data folder for the files a user drops.
class Sandbox {
 public:
  Sandbox() {
    std::random_device random;
    root_ = fs::temp_directory_path() /
            ("textmorph-run-" + std::to_string(random()) + "-" +
             std::to_string(random()));
    fs::create_directories(root_ / "prog");
    fs::create_directories(root_ / "data");
    fs::copy_file(TEXTMORPH_BINARY, root_ / "prog" / "textmorph");
  }
  ~Sandbox() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  const fs::path& root() const { return root_; }
  fs::path prog() const { return root_ / "prog"; }

  // Placeholders of the shared cases to paths and reasons of this system.
  std::string expand(const std::string& text) const {
    std::string out =
        replaceAll(replaceAll(text, "{prog}", (root_ / "prog").string()),
                   "{data}", (root_ / "data").string());
    for (const auto& [name, code] : kReasons) {
      std::string placeholder = "{";
      placeholder.append(name).append("}");
      out = replaceAll(out, placeholder, strerror(code));
    }
    return out;
  }

  PathOnDisk onDisk() const {
    return [this](const std::string& path) { return fs::path(expand(path)); };
  }

  struct Result {
    int status;
    std::string stderrText;
  };

  // Runs the program from the sandbox's root; shellSetup goes before it in
  // the same shell (limits, umask), and wrapper is a command that runs it.
  Result run(const std::vector<std::string>& args,
             const std::string& shellSetup = "",
             const std::string& wrapper = "") const {
    // The program's messages go through a pipe and the status is written
    // by the outer shell, so that a file-size limit in shellSetup touches
    // only the program's own files.
    std::string program = shellSetup + " exec " + wrapper + " \"$0\" \"$@\"";
    std::string command = "(cd ";
    command.append(shellQuote(root_.string()));
    command.append(" && { sh -c ").append(shellQuote(program)).append(" ");
    command.append(shellQuote((root_ / "prog" / "textmorph").string()));
    for (const std::string& arg : args)
      command.append(" ").append(shellQuote(expand(arg)));
    command.append(" 2>&1 >");
    command.append(shellQuote((root_ / "stdout").string()));
    command.append("; echo $? >");
    command.append(shellQuote((root_ / "status").string()));
    command.append("; } | cat >").append(shellQuote((root_ / "stderr").string()));
    command.append(")");
    EXPECT_EQ(std::system(command.c_str()), 0);
    // Messages go to standard error only: a script may take standard
    // output for its own.
    EXPECT_EQ(readFile(root_ / "stdout"), "");
    return {std::stoi(readFile(root_ / "status")), readFile(root_ / "stderr")};
  }

 private:
  fs::path root_;
};

std::string messageLine(const std::string& text) {
  return text.empty() ? "" : "TEXTMORPH: " + text + "\n";
}

void checkAfter(const Sandbox& box, const RunCase& c,
                const Sandbox::Result& result) {
  EXPECT_EQ(result.status, c.exitStatus);
  EXPECT_EQ(result.stderrText, messageLine(box.expand(c.message)));
  expectFilesAfter(c, box.onDisk(), box.prog() / "textmorph");
}

// Nothing but the program and the given files in the program folder.
void expectOnlyInProgramFolder(const Sandbox& box,
                               const std::vector<std::string>& files) {
  RunCase c{};
  for (const std::string& file : files)
    c.before.emplace_back(file, std::string());
  expectFilesAfter(c, box.onDisk(), box.prog() / "textmorph");
}

class SharedRuns : public testing::TestWithParam<RunCase> {};

TEST_P(SharedRuns, BehaveAsTheUserExpects) {
  const RunCase& c = GetParam();
  Sandbox box;
  layOut(c, box.onDisk());
  checkAfter(box, c, box.run(c.args));
  // A folder the case made keeps standing.
  for (const auto& [path, content] : c.before) {
    if (!content) {
      EXPECT_TRUE(fs::is_directory(box.expand(path)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SharedRuns, testing::ValuesIn(sharedCases()),
    [](const testing::TestParamInfo<RunCase>& info) { return info.param.name; });

const auto kSettings =
    std::make_pair(std::string("{prog}/newString.ini"),
                   std::optional<std::string>(kDefaultSettings));

// Here only '/' separates folders; other bytes are part of the name.
INSTANTIATE_TEST_SUITE_P(
    Posix, SharedRuns,
    testing::Values(
        RunCase{"RelativeArgumentIsReadFromTheCurrentFolder",
                {kSettings, {"{data}/rel.txt", "mobile"}},
                {"data/rel.txt"},
                0,
                "",
                {{"{prog}/rel.txt", "hometown"}}},
        RunCase{"BackslashIsPartOfTheName",
                {kSettings, {"{data}/a\\b.txt", "mobile"}},
                {"{data}/a\\b.txt"},
                0,
                "",
                {{"{prog}/a\\b.txt", "hometown"}}},
        RunCase{"ParentFolderStaysOutOfTheName",
                {kSettings, {"{data}/up.txt", "mobile"}},
                {"prog/../data/up.txt"},
                0,
                "",
                {{"{prog}/up.txt", "hometown"}}}),
    [](const testing::TestParamInfo<RunCase>& info) { return info.param.name; });

TEST(Runs, SettingsThatGrowWithoutEndAreStoppedAtTheCeiling) {
  Sandbox box;
  writeFile(box.prog() / "newString.ini", "New= bbaa\r\nOld= ab\r\n");
  writeFile(box.root() / "data" / "grow.txt", "aab");
  const Sandbox::Result result = box.run({"{data}/grow.txt"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderrText,
            messageLine("Error. The replacements keep making the file "
                        "larger; the result would pass 1073741824 bytes."));
  EXPECT_FALSE(fs::exists(box.prog() / "grow.txt"));
  EXPECT_EQ(std::distance(fs::directory_iterator(box.prog()),
                          fs::directory_iterator()),
            2);
}

// Settings that keep the length, such as "ab" -> "ba", which sorts the
// text: n a's before n b's take n * n replacements, past 2^30 for 32769.
TEST(Runs, SettingsThatKeepMakingOccurrencesAreStoppedAtTheCeiling) {
  Sandbox box;
  writeFile(box.prog() / "newString.ini", "New= ba\r\nOld= ab\r\n");
  writeFile(box.root() / "data" / "sort.txt",
            std::string(32769, 'a') + std::string(32769, 'b'));
  const Sandbox::Result result = box.run({"{data}/sort.txt"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderrText,
            messageLine("Error. The replacements keep making new "
                        "occurrences; they would not end within 1073741824 "
                        "replacements."));
  expectOnlyInProgramFolder(box, {"{prog}/newString.ini"});
}

// "ab" -> "bba" after a long run of a's: each a the replacements reach puts
// two bytes more in front of what is left to look at, so that 48 MiB of
// them keep about 100 MiB waiting in memory, far below the ceiling. A limit
// on the run's address space makes memory run out there.
TEST(Runs, ReplacementsThatOutgrowMemoryAreReported) {
#if TEXTMORPH_ADDRESS_SANITIZER
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any "
                  "limit that would matter here";
#endif
  const std::string limit = "ulimit -v " + std::to_string(128 << 10) + ";";
  Sandbox box;
  writeFile(box.prog() / "newString.ini", kDefaultSettings);
  writeFile(box.root() / "data" / "letter.txt", "mobile");
  // The limit by itself leaves room for a run.
  const Sandbox::Result plain = box.run({"{data}/letter.txt"}, limit);
  ASSERT_EQ(plain.status, 0) << plain.stderrText;
  EXPECT_EQ(readFile(box.prog() / "letter.txt"), "hometown");
  writeFile(box.prog() / "newString.ini", "New= bba\r\nOld= ab\r\n");
  writeFile(box.root() / "data" / "grow.txt", std::string(48 << 20, 'a') + "b");
  const Sandbox::Result result = box.run({"{data}/grow.txt"}, limit);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderrText,
            messageLine("Error. There is not enough memory to process the "
                        "dropped file: " +
                        box.expand("{data}/grow.txt")));
  expectOnlyInProgramFolder(box, {"{prog}/newString.ini", "{prog}/letter.txt"});
}

}  // namespace

namespace {

// Failures of the disk, and runs that race each other.

fs::perms permsOf(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

TEST(Faults, ExistingOutputKeepsItsPermissionBits) {
  Sandbox box;
  writeFile(box.prog() / "newString.ini", kDefaultSettings);
  writeFile(box.root() / "data" / "letter.txt", "mobile");
  writeFile(box.prog() / "letter.txt", "old");
  fs::permissions(box.prog() / "letter.txt",
                  fs::perms::owner_read | fs::perms::owner_write |
                      fs::perms::group_read);
  ASSERT_EQ(box.run({"{data}/letter.txt"}, "umask 000;").status, 0);
  EXPECT_EQ(readFile(box.prog() / "letter.txt"), "hometown");
  EXPECT_EQ(permsOf(box.prog() / "letter.txt"),
            fs::perms::owner_read | fs::perms::owner_write |
                fs::perms::group_read);
}

TEST(Faults, NewFilesGetTheUsualBitsLessTheUmask) {
  const fs::perms rw_rw_r = fs::perms::owner_read | fs::perms::owner_write |
                            fs::perms::group_read | fs::perms::group_write |
                            fs::perms::others_read;
  const struct {
    const char* umask;
    fs::perms expected;
  } cases[] = {
      {"002", rw_rw_r},
      {"022", rw_rw_r & ~fs::perms::group_write},
      {"077", fs::perms::owner_read | fs::perms::owner_write},
  };
  for (const auto& c : cases) {
    Sandbox box;
    writeFile(box.root() / "data" / "letter.txt", "mobile");
    const std::string setup = std::string("umask ") + c.umask + ";";
    // The first run recreates the settings, the second writes the output.
    ASSERT_EQ(box.run({"{data}/letter.txt"}, setup).status, 0);
    ASSERT_EQ(box.run({"{data}/letter.txt"}, setup).status, 0);
    EXPECT_EQ(permsOf(box.prog() / "newString.ini"), c.expected) << c.umask;
    EXPECT_EQ(permsOf(box.prog() / "letter.txt"), c.expected) << c.umask;
  }
}

// A file-size limit on the run stands in for a full disk: writes past it
// fail, as they would with no space left.
std::string diskFullAfter(int kibibytes) {
  return "ulimit -f " + std::to_string(kibibytes * 2) + "; trap \"\" XFSZ;";
}

// Whatever the disk fills with, the file that held the output's name
// stays as it was: an earlier output, or the dropped file itself.
TEST(Faults, FullDiskLeavesTheFileThatWasThereWhole) {
  std::string lines;
  for (int i = 0; i < 100000; ++i)
    lines += "a mobile ab line\r\n";
  const char* streamed = "New= hometown\r\nOld= mobile\r\n";
  const char* cascading = "New= \r\nOld= ab\r\n";
  const struct {
    const char* name;
    const char* settings;
    const char* dropped;
    std::string input;
    int kibibytes;  // that fit on the disk
  } cases[] = {
      {"EarlierOutput", streamed, "{data}/big.txt",
       std::string(4 << 20, 'm') + "mobile", 64},
      {"DroppedFromTheProgramFolder", streamed, "{prog}/own.txt", lines, 64},
      {"DroppedFromTheProgramFolderCascading", cascading, "{prog}/own.txt",
       lines, 64},
      // Cascading settings keep only the end of the text in memory; the
      // rest goes to the pending file and comes back when deletions reach
      // into it. Here the disk fills while they do.
      {"WhileCascading", cascading, "{prog}/own.txt", nestedDeletions(5 << 20),
       3072},
  };
  for (const auto& c : cases) {
    Sandbox box;
    writeFile(box.prog() / "newString.ini", c.settings);
    const fs::path dropped = box.expand(c.dropped);
    const fs::path output = box.prog() / dropped.filename();
    writeFile(dropped, c.input);
    const std::string before = dropped == output ? c.input : "earlier result";
    writeFile(output, before);
    const Sandbox::Result result =
        box.run({c.dropped}, diskFullAfter(c.kibibytes));
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.stderrText,
              messageLine(kCannotWrite + output.string() + box.expand(because("EFBIG"))))
        << c.name;
    EXPECT_TRUE(readFile(output) == before) << c.name;
    expectOnlyInProgramFolder(
        box, {"{prog}/newString.ini", "{prog}/" + output.filename().string()});
  }
}

TEST(Faults, SettingsThatCannotBeRecreatedAreReported) {
  Sandbox box;
  writeFile(box.root() / "data" / "letter.txt", "mobile");
  const Sandbox::Result result =
      box.run({"{data}/letter.txt"}, "ulimit -f 0; trap \"\" XFSZ;");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderrText,
            messageLine(kNotRecreated +
                        box.expand("{prog}/newString.ini" + because("EFBIG"))));
  EXPECT_FALSE(fs::exists(box.prog() / "newString.ini"));
  expectOnlyInProgramFolder(box, {});
}

TEST(Faults, RunsAtOnceOnTheSameNameEachLeaveAWholeResult) {
  Sandbox box;
  writeFile(box.prog() / "newString.ini", kDefaultSettings);
  const int kRuns = 8;
  std::set<std::string> results;
  std::string command = "cd " + shellQuote(box.root().string()) + " && (";
  for (int i = 0; i < kRuns; ++i) {
    // Same base name, different content, so the winner can be told apart.
    const fs::path folder = box.root() / "data" / std::to_string(i);
    fs::create_directory(folder);
    std::string content;
    for (int line = 0; line < 20000; ++line)
      content += std::to_string(i) + " mobile\n";
    writeFile(folder / "same.txt", content);
    results.insert(replaceAll(content, "mobile", "hometown"));
    command += " (prog/textmorph " + shellQuote((folder / "same.txt").string()) +
               "; echo $? > status" + std::to_string(i) + ") &";
  }
  command += " wait)";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (int i = 0; i < kRuns; ++i)
    EXPECT_EQ(readFile(box.root() / ("status" + std::to_string(i))), "0\n");
  EXPECT_EQ(results.count(readFile(box.prog() / "same.txt")), 1u);
  expectOnlyInProgramFolder(box, {"{prog}/newString.ini", "{prog}/same.txt"});
}

// Odd but lawful settings, end to end.
TEST(Faults, LargeAndOddSettings) {
  const std::string bigSearch = std::string(4 << 20, 's') + "!";
  const std::string bigReplacement(4 << 20, 'r');
  const struct {
    const char* name;
    std::string settings, input, expected;
  } cases[] = {
      {"FourMebibyteSearchText", "New= x\r\nOld= " + bigSearch + "\r\n",
       "<" + bigSearch + ">" + bigSearch, "<x>x"},
      {"FourMebibyteReplacement", "New= " + bigReplacement + "\r\nOld= m\r\n",
       "amb", "a" + bigReplacement + "b"},
      {"FileOfOnlyLineEnds", "New= \r\nOld= \r\r\n", "\r\n\r\n\n\r\r\n",
       "\n\n\n\n"},
  };
  for (const auto& c : cases) {
    Sandbox box;
    writeFile(box.prog() / "newString.ini", c.settings);
    writeFile(box.root() / "data" / "in.txt", c.input);
    const Sandbox::Result result = box.run({"{data}/in.txt"});
    EXPECT_EQ(result.status, 0) << c.name << ": " << result.stderrText;
    EXPECT_EQ(readFile(box.prog() / "in.txt"), c.expected) << c.name;
  }
}

}  // namespace

namespace {

TEST(Runs, ALongProgramPathIsUsedWhole) {
  Sandbox box;
  fs::path deep = box.root();
  for (int i = 0; i < 12; ++i)
    deep /= std::string(40, static_cast<char>('a' + i));
  fs::create_directories(deep);
  ASSERT_GT(deep.string().size(), 400u);
  fs::copy_file(box.prog() / "textmorph", deep / "textmorph");
  writeFile(deep / "newString.ini", kDefaultSettings);
  writeFile(box.root() / "data" / "letter.txt", "mobile");
  const std::string command = shellQuote((deep / "textmorph").string()) + " " +
                              shellQuote((box.root() / "data" / "letter.txt").string());
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readFile(deep / "letter.txt"), "hometown");
}

}  // namespace

namespace {

// A file that would land on the program itself, dropped from its own folder
// or named like it, is refused: the program stays as it was.
TEST(Runs, TheProgramNeverWritesOverItself) {
  for (const char* dropped : {"{prog}/textmorph", "{data}/textmorph"}) {
    Sandbox box;
    writeFile(box.prog() / "newString.ini", "New= x\r\nOld= E\r\n");
    writeFile(box.root() / "data" / "textmorph", "a file named E");
    const std::string before = readFile(box.prog() / "textmorph");
    const Sandbox::Result result = box.run({dropped});
    EXPECT_EQ(result.status, 1) << dropped;
    EXPECT_EQ(result.stderrText,
              messageLine(kCannotWrite + box.expand("{prog}/textmorph")));
    EXPECT_TRUE(readFile(box.prog() / "textmorph") == before) << dropped;
    expectOnlyInProgramFolder(box, {"{prog}/newString.ini"});
  }
}

}  // namespace

namespace {

// Runs that die part-way, crashes of the machine, and what the next run
// finds.

std::vector<fs::path> pendingFiles(const Sandbox& box) {
  std::vector<fs::path> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(box.prog()))
    if (entry.path().filename().string().rfind(".textmorph-", 0) == 0)
      found.push_back(entry.path());
  return found;
}

TEST(Leftovers, OnlyPendingFilesOfRunsThatAreGoneAreRemoved) {
  enum Kind { File, LockedFile, Folder, Link };
  const struct {
    const char* name;
    Kind kind;
    bool removed;
  } cases[] = {
      {".textmorph-Ab3xY9", File, true},         // a killed run's
      {".textmorph-Ab3xY8", LockedFile, false},  // a run still going
      {".textmorph-Ab3xY", File, false},         // not a name runs make
      {".textmorph-Ab3xY9z", File, false},
      {".textmorph-Ab3x.9", File, false},
      {"x.textmorph-Ab3xY9", File, false},
      {".textmorph-Folder", Folder, false},
      {".textmorph-Link12", Link, false},
  };
  Sandbox box;
  writeFile(box.prog() / "newString.ini", kDefaultSettings);
  writeFile(box.root() / "data" / "letter.txt", "mobile");
  std::vector<int> locks;
  for (const auto& c : cases) {
    const fs::path path = box.prog() / c.name;
    if (c.kind == Folder) {
      fs::create_directory(path);
    } else if (c.kind == Link) {
      fs::create_symlink(box.root() / "data" / "letter.txt", path);
    } else {
      writeFile(path, "left behind");
    }
    if (c.kind == LockedFile) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
      locks.push_back(fd);
    }
  }
  const Sandbox::Result result = box.run({"{data}/letter.txt"});
  for (int fd : locks)
    close(fd);
  EXPECT_EQ(result.status, 0) << result.stderrText;
  EXPECT_EQ(readFile(box.prog() / "letter.txt"), "hometown");
  for (const auto& c : cases)
    EXPECT_EQ(fs::exists(fs::symlink_status(box.prog() / c.name)), !c.removed)
        << c.name;
  EXPECT_EQ(readFile(box.root() / "data" / "letter.txt"), "mobile");
}

// The calls that put data and names on disk, as strace saw the program
// make them: "sync" for fsync and fdatasync, "rename" for every rename.
std::vector<std::string> diskOrder(const fs::path& trace) {
  std::vector<std::string> calls;
  std::istringstream lines(readFile(trace));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string pid, call;
    words >> pid >> call;
    if (call.rfind("fsync(", 0) == 0 || call.rfind("fdatasync(", 0) == 0)
      calls.emplace_back("sync");
    else if (call.rfind("rename", 0) == 0)
      calls.emplace_back("rename");
  }
  return calls;
}

// The file is synced before it takes an existing file's name, so that a
// crash cannot leave that name over data that never reached the disk; the
// folder after, so that the new name itself lasts.
TEST(Durability, AnExistingFileIsReplacedOnlyByDataOnDisk) {
  if (std::system("strace -V >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is not installed (apt-get install strace)";
  const struct {
    bool outputExists;
    std::vector<std::string> calls;
  } cases[] = {
      {true, {"sync", "rename", "sync"}},
      {false, {"rename"}},  // nothing old to lose
  };
  for (const auto& c : cases) {
    Sandbox box;
    writeFile(box.prog() / "newString.ini", kDefaultSettings);
    writeFile(box.root() / "data" / "letter.txt", "mobile");
    if (c.outputExists)
      writeFile(box.prog() / "letter.txt", "an earlier result");
    const fs::path trace = box.root() / "trace";
    // LeakSanitizer cannot work under ptrace; the other checks still do.
    const Sandbox::Result result = box.run(
        {"{data}/letter.txt"},
        "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\"; export ASAN_OPTIONS;",
        "strace -f -qq -e signal=none -o " + shellQuote(trace.string()) +
            " -e trace=fsync,fdatasync,rename,renameat,renameat2");
    EXPECT_EQ(result.status, 0) << result.stderrText;
    EXPECT_EQ(readFile(box.prog() / "letter.txt"), "hometown");
    EXPECT_EQ(diskOrder(trace), c.calls)
        << "output existed: " << c.outputExists << "\n"
        << readFile(trace);
  }
}

// Starts the program on dropped, as the user would, without waiting for it.
pid_t startProgram(const Sandbox& box, const std::string& dropped) {
  const std::string program = (box.prog() / "textmorph").string();
  const std::string argument = box.expand(dropped);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program.c_str()),
                  const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = -1;
  const int failed =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(failed, 0);
  return failed ? -1 : pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The kills land where the clock puts them, and each may find the run at
// work or not: what is left is right at any moment. Kills at each step of
// a run, held there, are ARunKilledAtEachStep... below.
TEST(Durability, ARunKilledAtAnyMomentLeavesTheOldFileOrTheNewOne) {
  const struct {
    const char* settings;
    const char* search;
    const char* replacement;
  } settings[] = {
      {"New= hometown\r\nOld= mobile\r\n", "mobile", "hometown"},  // streamed
      {"New= \r\nOld= ab\r\n", "ab", ""},  // cascading
  };
  const struct {
    const char* dropped;
    const char* output;
  } placements[] = {
      {"{prog}/own.txt", "{prog}/own.txt"},  // rewritten in place
      {"{data}/own.txt", "{prog}/own.txt"},
  };
  const std::string line = "a mobile ab line\r\n";
  const int kLines = 1500000;  // 27 MB: a run takes a while
  std::string input;
  for (int i = 0; i < kLines; ++i)
    input += line;
  const int kTries = 12;
  unsigned seed = 1;
  for (const auto& setting : settings) {
    const std::string processedLine =
        replaceAll(line, setting.search, setting.replacement);
    std::string processed;
    for (int i = 0; i < kLines; ++i)
      processed += processedLine;
    for (const auto& placement : placements) {
      const std::string where = std::string(setting.search) + " " +
                                placement.dropped;
      Sandbox box;
      writeFile(box.prog() / "newString.ini", setting.settings);
      const fs::path dropped = box.expand(placement.dropped);
      const fs::path output = box.expand(placement.output);
      const std::string earlier = dropped == output ? input : "earlier result";
      writeFile(dropped, input);
      // One whole run shows how long a run takes here, so that the kills
      // land all through one, whatever the machine and build.
      const auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(waitFor(startProgram(box, placement.dropped)), 0) << where;
      const auto took = std::chrono::steady_clock::now() - start;
      ASSERT_EQ(readFile(output), processed) << where;
      std::mt19937 random(seed++);
      std::uniform_int_distribution<int64_t> delay(
          0, std::chrono::duration_cast<std::chrono::microseconds>(took)
                     .count() * 6 / 5);
      for (int i = 0; i < kTries; ++i) {
        writeFile(dropped, input);
        if (dropped != output)
          writeFile(output, earlier);
        const pid_t pid = startProgram(box, placement.dropped);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        kill(pid, SIGKILL);
        waitFor(pid);
        const std::string after = readFile(output);
        EXPECT_TRUE(after == earlier || after == processed)
            << where << ": try " << i << " left " << after.size()
            << " bytes";
        // Its pending file had no name, but between the moment it takes
        // one and its rename over the target: a kill there leaves it, with
        // the target whole, for the next run's sweep.
        EXPECT_LE(pendingFiles(box).size(), 1u) << where << ": try " << i;
      }
      writeFile(dropped, input);
      EXPECT_EQ(waitFor(startProgram(box, placement.dropped)), 0) << where;
      EXPECT_EQ(readFile(output), processed) << where;
      EXPECT_TRUE(pendingFiles(box).empty()) << where;
    }
  }
}

}  // namespace

namespace {

// What a Linux user reads for each common cause, in this system's words.
// A missing input, an input that is a folder and an output name taken by a
// folder are rows of the shared table; these need a user other than root,
// or a file system of their own. The script runs as root in a mount
// namespace of its own: prepare sets up the program folder, runAs starts the
// program, and the folder is copied to after/ for the checks, since its
// mount ends with the script.
struct CauseCase {
  RunCase run;
  const char* prepare;
  const char* runAs;
};

void PrintTo(const CauseCase& c, std::ostream* out) { *out << c.run.name; }

const char kAsNobody[] =
    "setpriv --reuid=nobody --regid=nogroup --clear-groups";

// The program folder on a file system with room for what the case puts
// there and little more.
std::string smallFileSystem() {
  const uintmax_t size = fs::file_size(TEXTMORPH_BINARY) + (64 << 10);
  return "cp -a \"$prog\" \"$root/staged\" && mount -t tmpfs -o size=" +
         std::to_string(size) + " tmpfs \"$prog\" && "
         "cp -a \"$root/staged/.\" \"$prog/\"";
}

class CommonCauses : public testing::TestWithParam<CauseCase> {};

TEST_P(CommonCauses, NameTheReason) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: to run the program as another user, and "
                    "to mount a file system of its own";
  if (std::system("setpriv --version >/dev/null 2>&1 && "
                  "unshare -m mount -t tmpfs tmpfs /mnt >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs setpriv and unshare (util-linux), and the right "
                    "to mount in a namespace of its own";
  const CauseCase& c = GetParam();
  Sandbox box;
  layOut(c.run, box.onDisk());
  const fs::path script = box.root() / "cause.sh";
  writeFile(script, std::string("root=$(dirname \"$(dirname \"$1\")\")\n"
                                "prog=\"$root/prog\"\n") +
                        replaceAll(c.prepare, "{small file system}",
                                   smallFileSystem()) +
                        " || exit 99\n" + c.runAs +
                        " \"$@\"\n"
                        "status=$?\n"
                        "cp -a \"$prog\" \"$root/after\"\n"
                        "exit $status\n");
  const Sandbox::Result result =
      box.run(c.run.args, "", "unshare -m sh " + shellQuote(script.string()));
  EXPECT_EQ(result.status, c.run.exitStatus);
  EXPECT_EQ(result.stderrText, messageLine(box.expand(c.run.message)));
  const fs::path after = box.root() / "after";
  expectFilesAfter(
      c.run,
      [&](const std::string& path) {
        return fs::path(replaceAll(box.expand(path), box.prog().string(),
                                   after.string()));
      },
      after / "textmorph");
}

const auto kSettingsFile =
    std::make_pair(std::string("{prog}/newString.ini"),
                   std::optional<std::string>(kDefaultSettings));
const std::optional<std::string> kAbsent;

INSTANTIATE_TEST_SUITE_P(
    Linux, CommonCauses,
    testing::Values(
        CauseCase{{"NoPermissionToRead",
                   {kSettingsFile, {"{data}/secret.txt", "mobile"}},
                   {"{data}/secret.txt"},
                   1,
                   kCannotRead + "{data}/secret.txt" + because("EACCES"),
                   {{"{prog}/secret.txt", kAbsent}}},
                  "chmod 600 \"$root/data/secret.txt\"",
                  kAsNobody},
        CauseCase{{"ProgramFolderNotWritable",
                   {kSettingsFile, {"{data}/letter.txt", "mobile"}},
                   {"{data}/letter.txt"},
                   1,
                   kCannotWrite + "{prog}/letter.txt" + because("EACCES") +
                       kFolderNotWritable,
                   {{"{prog}/letter.txt", kAbsent}}},
                  "true",
                  kAsNobody},
        CauseCase{{"SettingsInAProgramFolderNotWritable",
                   {{"{data}/letter.txt", "mobile"}},
                   {"{data}/letter.txt"},
                   1,
                   kNotRecreated + "{prog}/newString.ini" + because("EACCES") +
                       kFolderNotWritable,
                   {{"{prog}/newString.ini", kAbsent}}},
                  "true",
                  kAsNobody},
        CauseCase{{"ProgramFolderOnAReadOnlyDisk",
                   {kSettingsFile, {"{data}/letter.txt", "mobile"}},
                   {"{data}/letter.txt"},
                   1,
                   kCannotWrite + "{prog}/letter.txt" + because("EROFS") +
                       kFolderNotWritable,
                   {{"{prog}/letter.txt", kAbsent}}},
                  "mount --bind \"$prog\" \"$prog\" && "
                  "mount -o remount,bind,ro \"$prog\"",
                  ""},
        CauseCase{{"DiskFull",
                   {kSettingsFile, {"{prog}/big.txt", "an earlier result"},
                    {"{data}/big.txt", std::string(1 << 20, 'm') + "mobile"}},
                   {"{data}/big.txt"},
                   1,
                   kCannotWrite + "{prog}/big.txt" + because("ENOSPC"),
                   {{"{prog}/big.txt", "an earlier result"}}},
                  "{small file system}",
                  ""}),
    [](const testing::TestParamInfo<CauseCase>& info) {
      return std::string(info.param.run.name);
    });

}  // namespace

namespace {

// Files past 4 GiB, where offsets no longer fit in 32 bits.
TEST(Large, FilesPastFourGibibytes) {
  for (const LargeSetting& setting : kLargeSettings) {
    Sandbox box;
    writeFile(box.prog() / "newString.ini", setting.settings);
    makeLargeInput(box.root() / "data" / "big.bin", setting);
    const Sandbox::Result result = box.run({"{data}/big.bin"});
    EXPECT_EQ(result.status, 0) << setting.name << ": " << result.stderrText;
    checkLargeOutput(box.prog() / "big.bin", setting);
  }
}

}  // namespace

namespace {

// Large files are mapped a window of 8 MiB at a time and searched where
// they lie. Occurrences, cascades and runs that straddle a window's end
// come out as when they lie within one.
TEST(MappedInput, OccurrencesAcrossWindowEnds) {
  constexpr size_t kWindow = size_t{8} << 20;
  const struct {
    const char* name;
    const char* settings;
    std::string piece, result;
  } cases[] = {
      {"Streamed", "New= hometown\r\nOld= mobile\r\n", "mobile", "hometown"},
      {"Cascading", "New= \r\nOld= ab\r\n",
       std::string(3000, 'a') + std::string(3000, 'b'), ""},
      {"CollapsedRun", "New=  \r\nOld=   \r\n", std::string(5000, ' '), " "},
  };
  for (const auto& c : cases) {
    const size_t size = 2 * kWindow + 4099;
    const size_t sites[] = {0, kWindow - 3, kWindow - c.piece.size() / 2,
                            2 * kWindow - 1, size - c.piece.size()};
    std::string input(size, '\0');
    for (size_t i = 0; i < size; ++i)
      input[i] = "xyz.\r\n"[i % 6];
    // Sites sorted and apart: each piece stands alone among the filler.
    std::string expected;
    size_t copied = 0;
    for (size_t at : sites) {
      if (at < copied)
        continue;
      input.replace(at, c.piece.size(), c.piece);
      expected += input.substr(copied, at - copied) + c.result;
      copied = at + c.piece.size();
    }
    expected += input.substr(copied);
    Sandbox box;
    writeFile(box.prog() / "newString.ini", c.settings);
    writeFile(box.root() / "data" / "big.txt", input);
    const Sandbox::Result result = box.run({"{data}/big.txt"});
    EXPECT_EQ(result.status, 0) << c.name << ": " << result.stderrText;
    EXPECT_TRUE(readFile(box.prog() / "big.txt") == expected) << c.name;
  }
}

// Whether process pid has a mapping of file.
bool mapsFile(pid_t pid, const fs::path& file) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.size() > file.string().size() &&
        line.compare(line.size() - file.string().size(), std::string::npos,
                     file.string()) == 0)
      return true;
  return false;
}

// Another program cuts the input short while it is mapped: touching the
// lost pages would end the run with SIGBUS. The run ends as a failed read
// ends it, and nothing of the missing bytes reaches the output. The cut
// comes when it comes: before the run reads the lost bytes it is a cut,
// after, a change that the look at the end sees, and after the run a
// whole copy. The case CutShortWhileMapped below holds it at one moment.
TEST(MappedInput, AFileCutShortDuringTheRunIsAReadFailure) {
  Sandbox box;
  writeFile(box.prog() / "newString.ini", kDefaultSettings);
  const fs::path input = box.root() / "data" / "big.txt";
  const fs::path output = box.prog() / "big.txt";
  std::string content;
  for (int i = 0; i < 2000000; ++i)
    content += i % 40 == 0 ? "a mobile line\r\n" : "a plain line\r\n";
  const std::string program = (box.prog() / "textmorph").string();
  const std::string argument = input.string();
  const std::string messages = (box.root() / "stderr").string();
  bool cut = false;
  for (int attempt = 0; attempt < 20 && !cut; ++attempt) {
    writeFile(input, content);
    writeFile(output, "earlier result");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, messages.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* argv[] = {const_cast<char*>(program.c_str()),
                    const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv,
                          environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    // Once the input is mapped, the cut falls under the mapping.
    while (!mapsFile(pid, input) && waitpid(pid, nullptr, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    ASSERT_EQ(truncate(input.c_str(), (1 << 20) + 123), 0);
    const int status = waitFor(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // A run that was done before the cut proves little: try again.
    cut = WEXITSTATUS(status) != 0;
    if (!cut) {
      EXPECT_EQ(readFile(messages), "");
      EXPECT_TRUE(readFile(output) ==
                  replaceAll(content, "mobile", "hometown"));
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string said = readFile(messages);
    EXPECT_TRUE(
        said == messageLine(kCannotRead + input.string() +
                            " (the file became shorter while it was read)") ||
        said == messageLine(kCannotRead + input.string() +
                            " (the file changed while it was read)"))
        << said;
    EXPECT_EQ(readFile(output), "earlier result");
  }
  EXPECT_EQ(box.run({"{data}/big.txt"}).status, 0);
  EXPECT_EQ(readFile(output),
            replaceAll(readFile(input), "mobile", "hometown"));
  EXPECT_TRUE(pendingFiles(box).empty());
}

}  // namespace

namespace {

// Another program writes the dropped file during a run. gdb holds the run at
// one point of its own, a shell command changes the file there, and the run
// goes on: the same moment every time, not one hoped for.

struct Hold {
  const char* at;  // a function the program calls, its own or the C library's
  bool returned;   // held once the first call of it returned, not as it starts
};

// The first write to the pending file, where stretches already searched are
// written again from where they lie in the input.
const Hold kFirstWrite{"writev", false};
const Hold kBeforeOpening{"platform::openInput", false};
// The pending file is there, the input not yet mapped.
const Hold kPendingMade{"platform::createPendingFile", true};
// The first window of the input is mapped, and none of it searched.
const Hold kFirstWindow{"platform::nextInput", true};
// The copy is complete, and about to take the output's name.
const Hold kCommit{"rename", false};

// Runs the program on dropped under gdb, holds it at hold and runs change
// there, in sh, with $pid the program's process id. Gives the program's exit
// status, or 128 + the signal that ended it; -1, and a failed check, when
// the run could not be held there. busBlocked starts it with SIGBUS
// blocked, as another program may; gdbSetup goes into gdb's script before
// the run starts. The signals a user stops a run with reach it.
Sandbox::Result runHeld(const Sandbox& box, const std::string& dropped,
                        const Hold& hold, const std::string& change,
                        bool busBlocked = false,
                        const std::string& gdbSetup = "") {
  const fs::path script = box.root() / "hold.gdb";
  const fs::path changeScript = box.root() / "change.sh";
  const fs::path messages = box.root() / "stderr";
  const fs::path log = box.root() / "gdb.log";
  writeFile(changeScript, "read -r _ pid\n" + box.expand(change) + "\n");
  writeFile(script,
            "set pagination off\n"
            "set confirm off\n"
            "set breakpoint pending on\n"
            "handle SIGBUS nostop noprint pass\n"
            "handle SIGINT SIGHUP SIGTERM SIGQUIT nostop noprint pass\n" +
            gdbSetup + "tbreak " + std::string(hold.at) + "\n"
            "run " + shellQuote(box.expand(dropped)) + " >/dev/null 2>" +
                shellQuote(messages.string()) + "\n"
            "if !$_isvoid($_exitcode) || !$_isvoid($_exitsignal)\n"
            "  printf \"ended before it was held\\n\"\n"
            "  quit\n"
            "end\n" +
            (hold.returned ? "finish\n" : "") +
            "pipe info proc | sh " + shellQuote(changeScript.string()) + "\n"
            // A run of two threads that is killed while held leaves gdb
            // unable to resume it; only SIGKILL ends a stopped process.
            "python\n"
            "try:\n"
            "  gdb.execute('continue')\n"
            "except gdb.error as e:\n"
            "  if 'No such process' not in str(e):\n"
            "    raise\n"
            "  gdb.execute('set $_exitsignal = 9')\n"
            "end\n"
            "if !$_isvoid($_exitsignal)\n"
            "  printf \"held run ended: %d\\n\", 128 + $_exitsignal\n"
            "else\n"
            "  printf \"held run ended: %d\\n\", $_exitcode\n"
            "end\n");
  // LeakSanitizer, in a sanitizer build, cannot work under ptrace.
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0)
      asan = std::string(*e) + ":detect_leaks=0";
    else if (std::strncmp(*e, "DEBUGINFOD_URLS=", 16) != 0)
      env.emplace_back(*e);
  }
  env.push_back(asan);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& var : env)
    envp.push_back(var.data());
  envp.push_back(nullptr);
  const std::string program = (box.prog() / "textmorph").string();
  // A run that hangs ends after two minutes.
  std::vector<std::string> args = {"timeout", "-k", "10", "120", "gdb",
                                   "-batch", "-nx", "-x", script.string(),
                                   program};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (busBlocked) {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGBUS);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  }
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, "timeout", &actions, &attributes,
                                  argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  EXPECT_EQ(failed, 0);
  if (failed)
    return {-1, ""};
  waitFor(pid);
  const std::string said = readFile(log);
  const std::string ended = "held run ended: ";
  const size_t at = said.rfind(ended);
  if (at == std::string::npos) {
    ADD_FAILURE() << "the run was not held at " << hold.at << ":\n" << said;
    return {-1, readFile(messages)};
  }
  return {std::atoi(said.c_str() + at + ended.size()), readFile(messages)};
}

bool haveGdb() {
  return std::system("gdb --version >/dev/null 2>&1") == 0;
}

const char kNoGdb[] = "gdb is not installed (apt-get install gdb)";
const std::string kChanged = " (the file changed while it was read)";
const std::string kShrank = " (the file became shorter while it was read)";

// 16 MiB, two windows of the mapping: a line in 50 holds the search text,
// and the first line has room for it.
std::string mappedInput() {
  std::string text;
  for (int i = 0; text.size() < (16 << 20); ++i)
    text += i % 50 == 1 ? "a mobile line of text\n" : "a ......line of text\n";
  text.resize(16 << 20);
  return text;
}

// A copy as a failed check shows it: a file of megabytes would fill pages.
std::string sketch(const std::string& copy) {
  size_t left = 0;
  for (size_t at = 0; (at = copy.find("mobile", at)) != std::string::npos;
       ++at)
    ++left;
  return std::to_string(copy.size()) + " bytes, " + std::to_string(left) +
         " \"mobile\" left, beginning \"" + copy.substr(0, 24) + "\"";
}

enum class Copy {
  Earlier,  // the run failed: the earlier output as it was
  Opened,   // of the version the run opened
  Now,      // of the version the change left, which the run opened
};

struct ChangeCase {
  const char* name;
  std::string input;  // dropped from the data folder as {data}/in.txt
  Hold hold;
  const char* change;  // {data}/new.txt holds another version of the input
  int status;
  std::string reason;  // of the read message, for exit 1
  Copy copy;
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class ChangedDuringTheRun : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedDuringTheRun, GivesACopyOfOneVersionOrTheReadMessage) {
  if (!haveGdb())
    GTEST_SKIP() << kNoGdb;
  const ChangeCase& c = GetParam();
  Sandbox box;
  writeFile(box.prog() / "newString.ini", kDefaultSettings);
  const fs::path input = box.root() / "data" / "in.txt";
  const fs::path output = box.prog() / "in.txt";
  writeFile(input, c.input);
  // Another version of the same size: the search text on every line.
  writeFile(box.root() / "data" / "new.txt",
            replaceAll(c.input, "......", "mobile"));
  writeFile(output, "an earlier result");
  const Sandbox::Result result = runHeld(box, "{data}/in.txt", c.hold, c.change);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.stderrText,
            c.status == 0 ? ""
                          : messageLine(kCannotRead + input.string() + c.reason));
  const std::string copy = readFile(output);
  switch (c.copy) {
    case Copy::Earlier:
      EXPECT_TRUE(copy == "an earlier result") << sketch(copy);
      break;
    case Copy::Opened:
      EXPECT_TRUE(copy == replaceAll(c.input, "mobile", "hometown"))
          << sketch(copy);
      break;
    case Copy::Now:
      EXPECT_TRUE(copy == replaceAll(readFile(input), "mobile", "hometown"))
          << sketch(copy);
      break;
  }
  expectOnlyInProgramFolder(box, {"{prog}/newString.ini", "{prog}/in.txt"});
}

// The first 2 MiB become the other version's, where they lie: what the
// first write takes from there was searched as it was before.
const char kWriteInPlace[] =
    "dd if={data}/new.txt of={data}/in.txt bs=1M count=2 conv=notrunc "
    "status=none";
const char kRewrite[] = "cp {data}/new.txt {data}/in.txt";
const char kAppend[] = "printf 'a mobile line added\\n' >>{data}/in.txt";

// Under 1 MiB: read, not mapped.
const std::string kReadInput = mappedInput().substr(0, 600 << 10);

INSTANTIATE_TEST_SUITE_P(
    OneVersion, ChangedDuringTheRun,
    testing::Values(
        ChangeCase{"WrittenInPlaceBetweenSearchAndWrite", mappedInput(),
                   kFirstWrite, kWriteInPlace, 1, kChanged, Copy::Earlier},
        ChangeCase{"WrittenInPlaceBeforeTheOpen", mappedInput(),
                   kBeforeOpening, kWriteInPlace, 0, "", Copy::Now},
        ChangeCase{"RewrittenAsCpDoesPartWay", mappedInput(), kFirstWrite,
                   kRewrite, 1, kChanged, Copy::Earlier},
        ChangeCase{"RewrittenAsCpDoesBeforeTheOpen", mappedInput(),
                   kBeforeOpening, kRewrite, 0, "", Copy::Now},
        ChangeCase{"CutAndGrownBackWithZeros", mappedInput(), kFirstWrite,
                   "truncate -s 1M {data}/in.txt && "
                   "truncate -s 16M {data}/in.txt",
                   1, kChanged, Copy::Earlier},
        ChangeCase{"CutAndGrownBackWithNewBytes", mappedInput(), kFirstWrite,
                   "truncate -s 1M {data}/in.txt && "
                   "tail -c +1048577 {data}/new.txt >>{data}/in.txt",
                   1, kChanged, Copy::Earlier},
        // Only the entry changed, and the file read stayed whole: the run
        // cannot tell that from a change of content.
        ChangeCase{"SavedOverByRenaming", mappedInput(), kFirstWrite,
                   "cp {data}/new.txt {data}/saved.txt && "
                   "mv {data}/saved.txt {data}/in.txt",
                   1, kChanged, Copy::Earlier},
        ChangeCase{"AppendedWhileMapped", mappedInput(), kFirstWrite, kAppend,
                   1, kChanged, Copy::Earlier},
        ChangeCase{"AppendedWhileRead", kReadInput, kFirstWrite, kAppend, 1,
                   kChanged, Copy::Earlier},
        ChangeCase{"AppendedOnceTheCopyIsComplete", mappedInput(), kCommit,
                   kAppend, 0, "", Copy::Opened},
        ChangeCase{"CutToNothingWhileMapped", mappedInput(), kFirstWindow,
                   "truncate -s 0 {data}/in.txt", 1, kShrank, Copy::Earlier},
        ChangeCase{"CutShortWhileMapped", mappedInput(), kFirstWindow,
                   "truncate -s 1048699 {data}/in.txt", 1, kShrank,
                   Copy::Earlier}),
    [](const testing::TestParamInfo<ChangeCase>& info) {
      return std::string(info.param.name);
    });

// A run stopped part-way, by the terminal (Ctrl+C, Ctrl+\\, a closed
// window) or by kill, leaves the program folder as it was, with no next run
// to sweep it: the earlier copy as it was, and no pending file.

// Every entry of folder, hidden ones too, with its bytes; a folder's as "/".
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
  std::map<std::string, std::string> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    found[entry.path().filename().string()] =
        entry.is_directory() ? "/" : readFile(entry.path());
  return found;
}

// gdb makes the open of a file without a name fail as on a file system that
// cannot make one (EOPNOTSUPP), at its return: the run then makes a named
// pending file, as it does there. The flags are openat's third argument.
const char kNoUnnamedFiles[] =
    "catch syscall openat\n"
    "condition 1 ($rdx & 0x400000) != 0\n"
    "commands 1\n"
    "  silent\n"
    "  if $rax != -38\n"
    "    set $rax = -95\n"
    "  end\n"
    "  continue\n"
    "end\n";

struct StopCase {
  const char* name;
  int signal;
  bool named;  // the pending file has a name, as where files without one
               // cannot be made
  Hold hold;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class StoppedRun : public testing::TestWithParam<StopCase> {};

TEST_P(StoppedRun, LeavesTheProgramFolderAsItWas) {
  if (!haveGdb())
    GTEST_SKIP() << kNoGdb;
  const StopCase& c = GetParam();
#if !defined(__x86_64__)
  if (c.named)
    GTEST_SKIP() << "the named pending file is forced through x86-64 registers";
#endif
  Sandbox box;
  writeFile(box.prog() / "newString.ini", kDefaultSettings);
  writeFile(box.prog() / "in.txt", "an earlier copy");
  writeFile(box.root() / "data" / "in.txt", mappedInput());
  const std::map<std::string, std::string> before = contentsOf(box.prog());
  const Sandbox::Result result =
      runHeld(box, "{data}/in.txt", c.hold,
              "kill -" + std::to_string(c.signal) + " $pid", false,
              c.named ? kNoUnnamedFiles : "");
  EXPECT_EQ(result.status, 128 + c.signal);
  EXPECT_EQ(result.stderrText, "");
  std::map<std::string, std::string> after = contentsOf(box.prog());
  if (c.signal == SIGKILL && c.named) {
    // Nothing runs after SIGKILL: the named file stays for the next run's
    // sweep, and nothing else changed.
    std::string left;
    for (const auto& [name, bytes] : after)
      if (!before.count(name))
        left = name;
    EXPECT_TRUE(std::regex_match(left, std::regex("\\.textmorph-\\w{6}")))
        << left;
    after.erase(left);
  }
  if (c.hold.at == kCommit.at) {
    // Stopped as the copy takes its name: the copy stands, whole.
    EXPECT_EQ(after["in.txt"], replaceAll(mappedInput(), "mobile", "hometown"));
    after["in.txt"] = before.at("in.txt");
  }
  EXPECT_TRUE(after == before) << after.size() << " entries, not "
                               << before.size();
}

INSTANTIATE_TEST_SUITE_P(
    Stopped, StoppedRun,
    testing::Values(StopCase{"CtrlC", SIGINT, false, kFirstWrite},
                    StopCase{"TerminalClosed", SIGHUP, false, kFirstWrite},
                    StopCase{"Terminated", SIGTERM, false, kFirstWrite},
                    StopCase{"CtrlBackslash", SIGQUIT, false, kFirstWrite},
                    StopCase{"Killed", SIGKILL, false, kFirstWrite},
                    StopCase{"NamedCtrlC", SIGINT, true, kFirstWrite},
                    StopCase{"NamedTerminalClosed", SIGHUP, true, kFirstWrite},
                    StopCase{"NamedTerminated", SIGTERM, true, kFirstWrite},
                    StopCase{"NamedKilled", SIGKILL, true, kFirstWrite},
                    StopCase{"CtrlCAsTheCopyTakesItsName", SIGINT, false,
                             kCommit},
                    StopCase{"NamedCtrlCAsTheCopyTakesItsName", SIGINT, true,
                             kCommit}),
    [](const testing::TestParamInfo<StopCase>& info) {
      return std::string(info.param.name);
    });

// A file cut short under the mapping reads as zeros from there, so that the
// run can end in order; what the engine finds in them is never reported.
// Here a NUL byte is the search text, and each one it finds grows the copy
// toward the ceiling.
TEST(OneVersion, ACutIsReportedAsACutNotAsWhatTheZerosHold) {
  if (!haveGdb())
    GTEST_SKIP() << kNoGdb;
  Sandbox box;
  writeFile(box.prog() / "newString.ini",
            "New= " + std::string(200, 'x') + "\r\nOld= " + std::string(1, '\0') +
                "\r\n");
  const fs::path input = box.root() / "data" / "big.bin";
  writeFile(input, std::string(130 << 20, 'a'));
  writeFile(box.prog() / "big.bin", "an earlier result");
  const Sandbox::Result result = runHeld(box, "{data}/big.bin", kPendingMade,
                                         "truncate -s 0 {data}/big.bin");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderrText,
            messageLine(kCannotRead + input.string() + kShrank));
  const std::string copy = readFile(box.prog() / "big.bin");
  EXPECT_TRUE(copy == "an earlier result") << sketch(copy);
  expectOnlyInProgramFolder(box, {"{prog}/newString.ini", "{prog}/big.bin"});
}

// The guard against a cut stays on whatever the program is started with,
// and takes only the faults it is for.
TEST(OneVersion, ACutIsCaughtWhenSigbusCameBlocked) {
  if (!haveGdb())
    GTEST_SKIP() << kNoGdb;
  Sandbox box;
  writeFile(box.prog() / "newString.ini", kDefaultSettings);
  const fs::path input = box.root() / "data" / "in.txt";
  writeFile(input, mappedInput());
  writeFile(box.prog() / "in.txt", "an earlier result");
  const Sandbox::Result result =
      runHeld(box, "{data}/in.txt", kFirstWindow,
              "truncate -s 0 {data}/in.txt", true);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.stderrText,
            messageLine(kCannotRead + input.string() + kShrank));
  const std::string copy = readFile(box.prog() / "in.txt");
  EXPECT_TRUE(copy == "an earlier result") << sketch(copy);
  expectOnlyInProgramFolder(box, {"{prog}/newString.ini", "{prog}/in.txt"});
}

TEST(OneVersion, ASigbusSentByAnotherProgramEndsTheRun) {
  if (!haveGdb())
    GTEST_SKIP() << kNoGdb;
  Sandbox box;
  writeFile(box.prog() / "newString.ini", kDefaultSettings);
  const std::string content = mappedInput();
  writeFile(box.root() / "data" / "in.txt", content);
  writeFile(box.prog() / "in.txt", "an earlier result");
  const Sandbox::Result result =
      runHeld(box, "{data}/in.txt", kFirstWrite, "kill -BUS \"$pid\"");
  EXPECT_EQ(result.status, 128 + SIGBUS);
  EXPECT_EQ(result.stderrText, "");
  const std::string copy = readFile(box.prog() / "in.txt");
  EXPECT_TRUE(copy == "an earlier result") << sketch(copy);
  // Its pending file had no name: it went with the run.
  EXPECT_TRUE(pendingFiles(box).empty());
  EXPECT_EQ(box.run({"{data}/in.txt"}).status, 0);
  EXPECT_TRUE(readFile(box.prog() / "in.txt") ==
              replaceAll(content, "mobile", "hometown"));
  expectOnlyInProgramFolder(box, {"{prog}/newString.ini", "{prog}/in.txt"});
}

// Runs killed at each step of their work, held there: until the copy
// takes the output's name the old file stays; after, the new one stands
// alone. The run's pending file has a name only from just before its
// rename; a kill there leaves it, and the next run removes it.
TEST(Durability, ARunKilledAtEachStepLeavesTheOldFileOrTheNewOne) {
  if (!haveGdb())
    GTEST_SKIP() << kNoGdb;
  const struct {
    const char* name;
    Hold hold;
    bool renamed;
    size_t leftBehind;  // pending files
  } steps[] = {
      {"pending file made", kPendingMade, false, 0},
      {"first write", kFirstWrite, false, 0},
      {"copy complete", kCommit, false, 1},
      {"copy renamed", {"rename", true}, true, 0},
  };
  const struct {
    const char *settings, *search, *replacement;
  } settings[] = {
      {"New= hometown\r\nOld= mobile\r\n", "mobile", "hometown"},
      {"New= \r\nOld= ab\r\n", "ab", ""},  // cascading
  };
  // Mapped: the first write takes stretches from where they lie.
  std::string input;
  while (input.size() < (2 << 20))
    input += "a mobile ab line\r\n";
  for (const auto& setting : settings) {
    const std::string processed =
        replaceAll(input, setting.search, setting.replacement);
    for (const char* placement : {"{prog}/own.txt", "{data}/own.txt"}) {
      for (const auto& step : steps) {
        const std::string where = std::string(setting.search) + " " +
                                  placement + ", " + step.name;
        Sandbox box;
        writeFile(box.prog() / "newString.ini", setting.settings);
        const fs::path dropped = box.expand(placement);
        const fs::path output = box.prog() / "own.txt";
        const std::string earlier =
            dropped == output ? input : "an earlier result";
        writeFile(dropped, input);
        writeFile(output, earlier);
        const Sandbox::Result result =
            runHeld(box, placement, step.hold, "kill -KILL \"$pid\"");
        EXPECT_EQ(result.status, 128 + SIGKILL) << where;
        EXPECT_EQ(result.stderrText, "") << where;
        EXPECT_TRUE(readFile(output) == (step.renamed ? processed : earlier))
            << where;
        EXPECT_EQ(pendingFiles(box).size(), step.leftBehind) << where;
        EXPECT_EQ(box.run({placement}).status, 0) << where;
        EXPECT_TRUE(readFile(output) == processed) << where;
        expectOnlyInProgramFolder(box,
                                  {"{prog}/newString.ini", "{prog}/own.txt"});
      }
    }
  }
}

}  // namespace

namespace {

// A long run that a person watches on a terminal. The dropped file is a
// FIFO that the test fills a little at a time, so the run lasts as long as
// the test wants; its size is unknown to the program.

const std::string kSlowLine = "a mobile line\r\n";

// Whether the program has ended, without reaping it.
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info,
                WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// The FIFO's writing end, once the program has opened the other; -1 if it
// ended first or never did.
int openForFeeding(const fs::path& fifo, pid_t program) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < giveUp && !hasEnded(program)) {
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool writeAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// What is there to read on fd now, or within waitMs; false at its end.
bool readAvailable(int fd, std::string* into, int waitMs) {
  pollfd ready{fd, POLLIN, 0};
  while (poll(&ready, 1, waitMs) > 0) {
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0)
      return false;  // EIO: the program and its terminal are gone
    into->append(chunk, static_cast<size_t>(n));
    waitMs = 0;
  }
  return true;
}

struct SlowRun {
  int status = -1;
  int signal = 0;        // that ended the run, if one did
  std::string terminal;  // what the program wrote on its terminal
  std::string fed;       // what the test wrote into the FIFO
  std::string expected;  // what that becomes
};

// Starts the program on the FIFO at dropped: with a terminal of 80 columns
// as its standard error, the controlling terminal of a session of its own
// (as a shell gives it), or with standard error into errorsFile. Feeds the
// FIFO a few lines every 50 ms for 2 s, and on a terminal until it shows a
// line; then rest at once, which must hold no search text. fileSizeLimit,
// when not 0, stands in for a full disk. stopWith, when not 0, is sent to
// the program in place of rest. background starts it on the terminal in a
// process group of its own, as a shell starts `textmorph &`, while the
// session's first process keeps the terminal.
SlowRun runOnSlowInput(const Sandbox& box, const fs::path& dropped,
                       const fs::path& errorsFile, const std::string& rest,
                       rlim_t fileSizeLimit = 0, int stopWith = 0,
                       bool background = false) {
  SlowRun run;
  const std::string program = (box.prog() / "textmorph").string();
  const std::string argument = dropped.string();
  const bool onTerminal = errorsFile.empty();
  const int errors =
      onTerminal ? -1
                 : open(errorsFile.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int terminal = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  const pid_t pid = onTerminal ? forkpty(&terminal, nullptr, nullptr, &size)
                               : fork();
  if (pid == 0) {
    // Only what is safe between fork and exec.
    if (!onTerminal)
      dup2(errors, STDERR_FILENO);
    if (background) {
      const pid_t job = fork();
      if (job > 0) {
        int status = 0;
        while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
      }
      setpgid(0, 0);
    }
    if (fileSizeLimit) {
      const rlimit limit{fileSizeLimit, fileSizeLimit};
      setrlimit(RLIMIT_FSIZE, &limit);
      signal(SIGXFSZ, SIG_IGN);
    }
    char* argv[] = {const_cast<char*>(program.c_str()),
                    const_cast<char*>(argument.c_str()), nullptr};
    execv(program.c_str(), argv);
    _exit(127);
  }
  if (errors >= 0)
    close(errors);
  EXPECT_GT(pid, 0);
  if (pid <= 0)
    return run;
  const int fifo = openForFeeding(dropped, pid);
  EXPECT_GE(fifo, 0) << "the program never opened the FIFO";
  std::string lines;
  for (int i = 0; i < 200; ++i)
    lines += kSlowLine;
  const std::string changed = replaceAll(lines, "mobile", "hometown");
  const auto start = std::chrono::steady_clock::now();
  const auto giveUp = start + std::chrono::seconds(60);
  bool fed = fifo >= 0;
  while (fed && std::chrono::steady_clock::now() < giveUp) {
    const bool longEnough =
        std::chrono::steady_clock::now() - start >= std::chrono::seconds(2);
    if (longEnough && (!onTerminal || background || !run.terminal.empty()))
      break;
    fed = writeAll(fifo, lines);
    run.fed += lines;
    run.expected += changed;
    if (onTerminal)
      readAvailable(terminal, &run.terminal, 50);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A program that gave up on a full disk no longer reads: SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  if (stopWith != 0)
    kill(pid, stopWith);
  else if (fed && writeAll(fifo, rest)) {
    run.fed += rest;
    run.expected += rest;
  }
  signal(SIGPIPE, SIG_DFL);
  if (fifo >= 0)
    close(fifo);
  if (onTerminal) {
    while (!hasEnded(pid) && readAvailable(terminal, &run.terminal, 50)) {
    }
    while (readAvailable(terminal, &run.terminal, 200)) {
    }
    close(terminal);
  }
  const int status = waitFor(pid);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return run;
}

// Each drawing of the line: back to the start of the line, the line, and
// the rest of the old one cleared.
const std::string kDrawn = "(\r[^\r\n\x1b]+\x1b\\[K)+";
// The drawing taken away: the cursor back at the start of an empty line.
const std::string kErased = "\r\x1b\\[K";

std::vector<std::string> drawnLines(const std::string& terminal) {
  std::vector<std::string> lines;
  const std::regex drawn("\r([^\r\n\x1b]+)\x1b\\[K");
  for (std::sregex_iterator it(terminal.begin(), terminal.end(), drawn), end;
       it != end; ++it)
    lines.push_back((*it)[1]);
  return lines;
}

fs::path slowInput(const Sandbox& box) {
  fs::path fifo = box.root() / "data" / "slow.log";
  EXPECT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  writeFile(box.prog() / "newString.ini", kDefaultSettings);
  return fifo;
}

TEST(Progress, ALongRunOnATerminalShowsHowFarItIsAndErasesItAtTheEnd) {
  Sandbox box;
  const fs::path fifo = slowInput(box);
  const std::string rest(3 << 20, 'm');
  const SlowRun run = runOnSlowInput(box, fifo, "", rest);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(std::regex_match(run.terminal, std::regex(kDrawn + kErased)))
      << testing::PrintToString(run.terminal);
  std::vector<std::string> lines = drawnLines(run.terminal);
  ASSERT_GE(lines.size(), 2u);
  const std::string all = std::to_string(run.fed.size() >> 20) + "." +
                          std::to_string((run.fed.size() % (1 << 20)) * 10 >> 20) +
                          " MiB";
  // While the copy goes to disk, the line says so.
  EXPECT_EQ(lines.back(), "slow.log  saving the copy  " + all);
  lines.pop_back();
  // A FIFO has no size: the amount read and the speed.
  const std::regex line("slow\\.log  [0-9]+\\.[0-9] MiB  [0-9]+\\.[0-9] MiB/s");
  for (const std::string& shown : lines)
    EXPECT_TRUE(std::regex_match(shown, line)) << shown;
  // The last one, drawn when the input ended, tells all of it.
  EXPECT_EQ(lines.back().substr(0, 11 + all.size()), "slow.log  " + all + " ")
      << lines.back();
  EXPECT_TRUE(readFile(box.prog() / "slow.log") == run.expected);
}

// The line goes before the message, which then stands on a line of its own.
TEST(Progress, TheLineIsErasedBeforeAMessage) {
  Sandbox box;
  const fs::path fifo = slowInput(box);
  const SlowRun run =
      runOnSlowInput(box, fifo, "", std::string(8 << 20, 'm'), 4 << 20);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(std::regex_match(
      run.terminal,
      std::regex(kDrawn + kErased + "TEXTMORPH: " +
                 std::regex_replace(kCannotWrite, std::regex("\\."), "\\.") +
                 "[^\r\n]*\r\n")))
      << testing::PrintToString(run.terminal);
  EXPECT_EQ(fs::exists(box.prog() / "slow.log"), false);
}

// Ctrl+C, or a closed window, takes the line away with the run.
TEST(Progress, AStoppedRunErasesItsLine) {
  for (const int stop : {SIGINT, SIGHUP}) {
    Sandbox box;
    const fs::path fifo = slowInput(box);
    const SlowRun run = runOnSlowInput(box, fifo, "", "", 0, stop);
    EXPECT_EQ(run.signal, stop);
    EXPECT_TRUE(std::regex_match(run.terminal, std::regex(kDrawn + kErased)))
        << testing::PrintToString(run.terminal);
    expectOnlyInProgramFolder(box, {"{prog}/newString.ini"});
  }
}

// A run in the background draws nothing over what the user types.
TEST(Progress, ARunInTheBackgroundDrawsNothing) {
  Sandbox box;
  const fs::path fifo = slowInput(box);
  const SlowRun run = runOnSlowInput(box, fifo, "", "the end\r\n", 0, 0, true);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.terminal, "") << testing::PrintToString(run.terminal);
  EXPECT_TRUE(readFile(box.prog() / "slow.log") == run.expected);
}

// Output a caller captures stays as it was: nothing.
TEST(Progress, NothingGoesIntoAFile) {
  Sandbox box;
  const fs::path fifo = slowInput(box);
  const fs::path errors = box.root() / "errors";
  const SlowRun run = runOnSlowInput(box, fifo, errors, "the end\r\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(errors), "");
  EXPECT_TRUE(readFile(box.prog() / "slow.log") == run.expected);
}

}  // namespace
