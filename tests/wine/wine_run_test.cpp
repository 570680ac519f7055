// textmorph.exe under Wine, run as Explorer runs it: copied into a program
// folder of its own inside the Wine prefix, started by the test driver with
// a dropped file's command line, and judged by the windows it shows, its exit
// status and what it leaves on disk. The prefix and display come from the
// wine_setup test (wine-env).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../run_cases.h"

namespace fs = std::filesystem;
using namespace run_cases;
using namespace std::string_literals;

namespace {

// What wine-env setup left for the tests: KEY='value' lines.
struct WineEnv {
  bool available = false;
  std::string why;  // when not available
  std::string wine, prefix, display;
};

const WineEnv& wineEnv() {
  static const WineEnv env = [] {
    WineEnv e;
    const fs::path state = TEXTMORPH_WINE_STATE;
    if (fs::exists(state / "unavailable")) {
      e.why = "the Wine tests need " + readFile(state / "unavailable");
      return e;
    }
    std::istringstream lines(readFile(state / "env"));
    for (std::string line; std::getline(lines, line);) {
      const size_t equals = line.find('=');
      if (equals == std::string::npos)
        continue;
      std::string value = line.substr(equals + 1);
      if (value.size() >= 2 && value.front() == '\'')
        value = value.substr(1, value.size() - 2);
      const std::string key = line.substr(0, equals);
      if (key == "WINE")
        e.wine = value;
      if (key == "WINEPREFIX")
        e.prefix = value;
      if (key == "DISPLAY")
        e.display = value;
    }
    e.available = !e.wine.empty() && !e.prefix.empty() && !e.display.empty();
    if (!e.available)
      e.why = "no Wine prefix: run the wine_setup test first (ctest does)";
    return e;
  }();
  return env;
}

#define REQUIRE_WINE()               \
  do {                               \
    if (!wineEnv().available)        \
      GTEST_SKIP() << wineEnv().why; \
  } while (0)

}  // namespace


namespace {

// One window as the driver saw it.
struct Window {
  std::string caption, className;
  std::vector<std::string> texts;
  std::vector<std::string> buttons;  // "id label"
  bool icon = false;
  bool pressedOk = false;
};

struct Report {
  std::vector<Window> windows;
  std::optional<int> exitStatus;
  std::vector<std::string> errors;
  std::string raw;
};

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(
          static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

Report parseReport(const std::string& raw) {
  Report report;
  report.raw = raw;
  std::istringstream lines(raw);
  Window* window = nullptr;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value =
        space == std::string::npos ? "" : unescape(line.substr(space + 1));
    if (key == "window") {
      report.windows.emplace_back();
      window = &report.windows.back();
    } else if (key == "end") {
      window = nullptr;
    } else if (key == "exit") {
      report.exitStatus = static_cast<int>(std::stoll(value));
    } else if (key == "error") {
      report.errors.push_back(value);
    } else if (window && key == "caption") {
      window->caption = value;
    } else if (window && key == "class") {
      window->className = value;
    } else if (window && key == "text") {
      window->texts.push_back(value);
    } else if (window && key == "button") {
      window->buttons.push_back(value);
    } else if (window && key == "icon") {
      window->icon = value == "1";
    } else if (window && key == "pressed") {
      window->pressedOk = value == "1";
    }
  }
  return report;
}

// A shell command that runs a Windows program under Wine. Wine's own
// messages go to log: the system processes Wine starts keep the standard
// error they were given, and would hold a pipe open long after the test.
// Wine's error messages are kept, and a run that ends with another status
// than 0 adds the status and how long it took: a Wine that failed to start
// says so there, and why.
std::string wineCommand(const std::vector<std::string>& args,
                        const fs::path& log) {
  const WineEnv& env = wineEnv();
  const std::string quotedLog = shellQuote(log.string());
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) about a
  // literal added to a string it has inlined.
  std::string command = "{ start=$(date +%s%N); env WINEPREFIX=";
  command.append(shellQuote(env.prefix))
      .append(" DISPLAY=")
      .append(shellQuote(env.display))
      .append(" WINEDEBUG=-all,err+all"
              " WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d' ")
      .append(shellQuote(env.wine));
  for (const std::string& arg : args)
    command.append(" ").append(shellQuote(arg));
  command.append(" </dev/null 2>>")
      .append(quotedLog)
      .append("; status=$?; [ $status -eq 0 ] || echo \"the wine command"
              " ended with status $status after"
              " $((($(date +%s%N) - start) / 1000000)) ms\" >>")
      .append(quotedLog)
      .append("; exit $status; }");
  return command;
}

FILE* startDriver(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<std::string> command = {TEXTMORPH_WINE_DRIVER};
  command.insert(command.end(), args.begin(), args.end());
  return popen(wineCommand(command, log).c_str(), "r");
}

// Reads the driver's report to its end.
Report finishDriver(FILE* driver, const fs::path& log) {
  std::string out;
  if (!driver) {
    ADD_FAILURE() << "cannot start the driver";
    return Report();
  }
  char chunk[4096];
  for (size_t got; (got = fread(chunk, 1, sizeof chunk, driver)) > 0;)
    out.append(chunk, got);
  const int status = pclose(driver);
  EXPECT_EQ(status, 0) << "the driver failed:\n"
                       << out << "Wine said:\n"
                       << readFile(log);
  return parseReport(out);
}

Report runDriver(const std::vector<std::string>& args, const fs::path& log) {
  return finishDriver(startDriver(args, log), log);
}

// Facts of the Windows under test that the cases depend on, as the driver
// reports them in the locale in effect (LC_ALL): asked once for each locale
// and kept in the state folder, as every case needs the same.
std::string driverFacts(const std::vector<std::string>& args) {
  const char* locale = std::getenv("LC_ALL");
  std::string key = args[0] + "-" + (locale ? locale : "default");
  for (char& c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
      c = '_';
  const fs::path state = TEXTMORPH_WINE_STATE;
  const fs::path kept = state / ("facts" + key);
  if (fs::exists(kept))
    return readFile(kept);
  const Report report = runDriver(args, state / ("facts" + key + ".log"));
  // Cases that run at once write the same; the rename makes each whole.
  const fs::path mine = kept.string() + "." + std::to_string(getpid());
  writeFile(mine, report.raw);
  fs::rename(mine, kept);
  return report.raw;
}

// The value of the first "key VALUE" line of the facts.
std::string fact(const std::string& facts, const std::string& key) {
  std::istringstream lines(facts);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.rfind(key + " ", 0) == 0)
      return unescape(line.substr(key.size() + 1));
  }
  ADD_FAILURE() << "the driver did not tell " << key << ":\n" << facts;
  return "";
}

// The Windows error a reason of a case stands for, as the program meets it
// there. The shared cases name POSIX errors, the Windows cases Windows ones.
const std::pair<const char*, unsigned> kReasonCodes[] = {
    {"ENOENT", 2},                    // a missing file
    {"EISDIR", 5},                    // a folder opened as a file
    {"EACCES", 5},                    // no permission
    {"ENOSPC", 112},                  // the disk is full
    {"ERROR_INVALID_FUNCTION", 1},    // a device opened as a file
    {"ERROR_ACCESS_DENIED", 5},       // read-only, or a folder not writable
    {"ERROR_SHARING_VIOLATION", 32},  // held by another program past the wait
    {"ERROR_INVALID_NAME", 123},      // a '*' that matched no file
    {"ERROR_UNABLE_TO_MOVE_REPLACEMENT_2", 1177},
};

// The system's own words for a Windows error, as textmorph puts them in a
// message: FormatMessageW's text in the user's language, on this system.
std::string reasonText(unsigned code) {
  std::vector<std::string> args = {"--reason"};
  for (const auto& [name, each] : kReasonCodes)
    args.push_back(std::to_string(each));
  return fact(driverFacts(args), "reason " + std::to_string(code));
}

std::string computerName() {
  return fact(driverFacts({"--system"}), "computer");
}

std::string withReasons(std::string text) {
  for (const auto& [name, code] : kReasonCodes) {
    const std::string placeholder = "{"s + name + "}";
    if (text.find(placeholder) != std::string::npos)
      text = replaceAll(text, placeholder, reasonText(code));
  }
  const size_t left = text.find("({");
  if (left != std::string::npos)
    ADD_FAILURE() << "no Windows error for the reason in: " << text;
  return text;
}

// The box every message of the program is: caption TEXTMORPH, the text, one
// OK button, no icon.
void expectMessageBox(const Window& window, const std::string& text) {
  EXPECT_EQ(window.caption, "TEXTMORPH");
  EXPECT_EQ(window.className, "#32770") << "not a message box";
  EXPECT_EQ(window.texts, std::vector<std::string>{text});
  EXPECT_EQ(window.buttons, std::vector<std::string>{"1 OK"});
  EXPECT_FALSE(window.icon);
  EXPECT_TRUE(window.pressedOk);
}

// A run as a Windows user starts it, and what it left.
struct WindowsCase {
  RunCase run;
  // After the program's own quoted path; nullptr: run.args, each quoted as
  // Explorer quotes a dropped file.
  const char* commandLine = nullptr;
  const char* directory = "";              // current folder; "" is the case's
  std::vector<std::string> locks = {};     // held open with no sharing
  unsigned releaseMs = 0;                  // ...for this long; 0: all the run
  std::vector<std::string> readOnly = {};  // given the read-only attribute
  const char* programFolder = "prog";      // where {prog}/ is
  // Started as Wine's first process, with the driver watching its windows:
  // Wine's CreateProcess refuses programs past 260 characters.
  bool startedByWine = false;
  // Folders where the driver leaves a pending file named with its own
  // process id, as a run still going has it.
  std::vector<std::string> pendingIn = {};
  unsigned patienceSeconds = 0;  // the driver's, when not its default
  // The program folder made one this user cannot write to.
  bool folderNotWritable = false;
  // The program's copy without the manifest's UTF-8 code page, as Windows 10
  // before version 1903 runs it: with the ANSI code page of the locale.
  bool withoutUtf8CodePage = false;
  const char* locale = nullptr;  // LC_ALL for Wine, when not the default
};

// A case's folder inside the prefix, C:\t\NAME, seen from both sides.
class CaseFolder {
 public:
  CaseFolder(const std::string& name, const std::string& programFolder)
      : name_(name), programFolder_(programFolder) {
    root_ = fs::path(wineEnv().prefix) / "drive_c" / "t" / name;
    fs::remove_all(root_);
    fs::create_directories(root_ / programFolder);
    fs::create_directories(root_ / "data");
    fs::copy_file(TEXTMORPH_WINDOWS_EXE,
                  root_ / programFolder / "textmorph.exe");
  }

  const fs::path& root() const { return root_; }
  fs::path prog() const { return root_ / programFolder_; }
  std::string windowsRoot() const { return "C:\\t\\" + name_; }
  std::string windowsProgram() const {
    return windowsRoot() + "\\" + replaceAll(programFolder_, "/", "\\") +
           "\\textmorph.exe";
  }

  // Placeholders to this system's paths, where the files are laid out.
  fs::path unixPath(const std::string& text) const {
    return replaceAll(
        replaceAll(replaceAll(text, "{prog}/", prog().string() + "/"),
                   "{data}/", (root_ / "data").string() + "/"),
        "{host}", text.find("{host}") == std::string::npos ? "" : computerName());
  }

  // Placeholders to the paths the program sees. {data-slashes}/ is the data
  // folder written with forward slashes.
  std::string windowsText(const std::string& text) const {
    const std::string prog =
        windowsRoot() + "\\" + replaceAll(programFolder_, "/", "\\") + "\\";
    std::string out = replaceAll(text, "{prog}/", prog);
    out = replaceAll(out, "{data}/", windowsRoot() + "\\data\\");
    if (out.find("{host}") != std::string::npos)
      out = replaceAll(out, "{host}", computerName());
    return withReasons(replaceAll(out, "{data-slashes}/",
                                  replaceAll(windowsRoot(), "\\", "/") +
                                      "/data/"));
  }

 private:
  std::string name_, programFolder_;
  fs::path root_;
};

// An argument as Explorer passes a dropped file: in double quotes.
std::string quoted(const std::string& arg) {
  return "\"" + arg + "\"";
}

Report runStartedByWine(const CaseFolder& folder, const WindowsCase& c) {
  const fs::path log = folder.root() / "wine.log";
  writeFile(folder.root() / "job.txt", "watch " + folder.windowsProgram() +
                                           "\nuntil " + folder.windowsRoot() +
                                           "\\stop\n");
  FILE* driver = startDriver({folder.windowsRoot() + "\\job.txt"}, log);
  std::vector<std::string> command = {
      (folder.prog() / "textmorph.exe").string()};
  for (const std::string& arg : c.run.args)
    command.push_back(folder.windowsText(arg));
  const int status =
      std::system(("cd " + shellQuote(folder.root().string()) + " && " +
                   wineCommand(command, log) + " >/dev/null")
                      .c_str());
  writeFile(folder.root() / "stop", "");
  Report report = finishDriver(driver, log);
  if (WIFEXITED(status))
    report.exitStatus = WEXITSTATUS(status);
  // The checks print the raw report: with what Wine said of either start.
  const std::string said = readFile(log);
  if (!said.empty())
    report.raw.append("Wine said:\n").append(said);
  return report;
}

Report runCase(const CaseFolder& folder, const WindowsCase& c) {
  if (c.startedByWine)
    return runStartedByWine(folder, c);
  std::string command = quoted(folder.windowsProgram());
  if (c.commandLine) {
    if (*c.commandLine)
      command += " " + folder.windowsText(c.commandLine);
  } else {
    for (const std::string& arg : c.run.args)
      command += " " + quoted(folder.windowsText(arg));
  }
  std::string job =
      "program " + folder.windowsProgram() + "\n" + "command " + command +
      "\n" + "directory " +
      (*c.directory ? folder.windowsText(c.directory) : folder.windowsRoot()) +
      "\n";
  for (const std::string& lock : c.locks)
    job += "lock " + folder.windowsText(lock) + "\n";
  if (c.releaseMs)
    job += "release " + std::to_string(c.releaseMs) + "\n";
  for (const std::string& where : c.pendingIn)
    job += "pending " + folder.windowsText(where) + "\n";
  if (c.patienceSeconds)
    job += "patience " + std::to_string(c.patienceSeconds) + "\n";
  writeFile(folder.root() / "job.txt", job);
  return runDriver({folder.windowsRoot() + "\\job.txt"},
                   folder.root() / "wine.log");
}

PathOnDisk onDisk(const CaseFolder& folder) {
  return [&folder](const std::string& path) { return folder.unixPath(path); };
}

void layOut(const CaseFolder& folder, const WindowsCase& c) {
  run_cases::layOut(c.run, onDisk(folder));
  // Wine shows a file without write permission as read-only.
  for (const std::string& path : c.readOnly)
    fs::permissions(folder.unixPath(path),
                    fs::perms::owner_write | fs::perms::group_write |
                        fs::perms::others_write,
                    fs::perm_options::remove);
}

void checkAfter(const CaseFolder& folder, const WindowsCase& c,
                const Report& report) {
  const RunCase& run = c.run;
  EXPECT_TRUE(report.errors.empty()) << report.raw;
  ASSERT_TRUE(report.exitStatus.has_value()) << report.raw;
  EXPECT_EQ(*report.exitStatus, run.exitStatus) << report.raw;
  if (run.message.empty()) {
    EXPECT_TRUE(report.windows.empty()) << "no window expected:\n"
                                        << report.raw;
  } else {
    ASSERT_EQ(report.windows.size(), 1u) << report.raw;
    expectMessageBox(report.windows[0], folder.windowsText(run.message));
  }
  expectFilesAfter(run, onDisk(folder), folder.prog() / "textmorph.exe");
}

// LC_ALL for the Wine programs a case starts, set for its length.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* locale) {
    const char* was = std::getenv("LC_ALL");
    if (was)
      was_ = was;
    if (locale)
      setenv("LC_ALL", locale, 1);
  }
  ~ScopedLocale() {
    if (was_)
      setenv("LC_ALL", was_->c_str(), 1);
    else
      unsetenv("LC_ALL");
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  std::optional<std::string> was_;
};

// The manifest entry that makes the ANSI code page UTF-8, and what it is
// made in the program's copy: a comment of the same length.
const std::string kUtf8CodePage =
    "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/"
    "WindowsSettings\">UTF-8</activeCodePage>";

void removeUtf8CodePage(const fs::path& program) {
  std::string bytes = readFile(program);
  const size_t at = bytes.find(kUtf8CodePage);
  ASSERT_NE(at, std::string::npos) << "no UTF-8 code page in " << program;
  ASSERT_EQ(bytes.find(kUtf8CodePage, at + 1), std::string::npos);
  bytes.replace(at, kUtf8CodePage.size(),
                "<!--" + std::string(kUtf8CodePage.size() - 7, ' ') + "-->");
  writeFile(program, bytes);
}

// Takes write permission off the program folder for its length; as root,
// which permissions do not stop, it makes the folder immutable too.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(const fs::path& folder) : folder_(folder) {
    fs::permissions(folder_,
                    fs::perms::owner_write | fs::perms::group_write |
                        fs::perms::others_write,
                    fs::perm_options::remove);
    if (geteuid() == 0)
      immutable_ = std::system(("chattr +i " + shellQuote(folder_.string()) +
                                " 2>/dev/null")
                                   .c_str()) == 0;
  }
  ~UnwritableFolder() {
    if (immutable_)
      std::system(("chattr -i " + shellQuote(folder_.string())).c_str());
    fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::add);
  }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;

  // True when it keeps this user from making a file there.
  bool works() const {
    const fs::path probe = folder_ / "probe";
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
      return true;
    close(fd);
    fs::remove(probe);
    return false;
  }

 private:
  fs::path folder_;
  bool immutable_ = false;
};

void runAndCheck(const std::string& name, const WindowsCase& c) {
  REQUIRE_WINE();
  const ScopedLocale locale(c.locale);
  const CaseFolder folder(name, c.programFolder);
  layOut(folder, c);
  if (c.withoutUtf8CodePage) {
    removeUtf8CodePage(folder.prog() / "textmorph.exe");
    ASSERT_EQ(fact(driverFacts({"--system"}), "acp"), "1252")
        << "the locale " << (c.locale ? c.locale : "") << " has no ANSI "
        << "code page to show names outside it";
  }
  std::optional<UnwritableFolder> unwritable;
  if (c.folderNotWritable) {
    unwritable.emplace(folder.prog());
    if (!unwritable->works())
      GTEST_SKIP() << "no way here to keep this user from writing "
                   << folder.prog();
  }
  checkAfter(folder, c, runCase(folder, c));
}

std::string caseName(const testing::TestParamInfo<RunCase>& info) {
  return info.param.name;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, with any extension, name devices
// on Windows: no user has such a file to drop.
bool namesADevice(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  name = name.substr(0, name.find('.'));
  for (char& c : name)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL")
    return true;
  return name.size() == 4 &&
         (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) &&
         name[3] >= '1' && name[3] <= '9';
}

class SharedRunsOnWindows : public testing::TestWithParam<RunCase> {};

TEST_P(SharedRunsOnWindows, BehaveAsTheUserExpects) {
  WindowsCase c;
  c.run = GetParam();
  for (const auto& [path, content] : c.run.before)
    if (namesADevice(path))
      GTEST_SKIP() << path << " names a device on Windows, not a file";
  runAndCheck("shared-"s + c.run.name, c);
}

INSTANTIATE_TEST_SUITE_P(Table, SharedRunsOnWindows,
                         testing::ValuesIn(sharedCases()), caseName);

// What only Windows users meet: Explorer's quoting, the C runtime's wildcard
// expansion, names outside the ANSI code page, both kinds of slash, drive
// letters, and files other programs hold open.
// Folders deep enough that the program's own path passes 260 bytes, and a
// cut one would lose folder names, not just the file name.
const char kLongFolder[] =
    "folder-of-a-long-name-012345678901234567890123456789012345678901234567"
    "890123456789012345678901234567890123456789/and-another-one-0123456789"
    "01234567890123456789012345678901234567890123456789012345678901234567890"
    "/and-a-third";

std::vector<WindowsCase> windowsCases() {
  const auto settings = std::make_pair(
      "{prog}/newString.ini"s, std::optional<std::string>(kDefaultSettings));
  const auto letter = std::make_pair("{data}/letter.txt"s,
                                     std::optional<std::string>("a mobile"));
  const std::optional<std::string> absent;
  const std::optional<std::string> processed = "a hometown"s;
  const std::vector<std::string> dropLetter = {"{data}/letter.txt"};
  return {
      {.run = {"SpacesInThePath",
               {settings, {"{data}/my letters/letter one.txt", "a mobile"}},
               {},
               0,
               "",
               {{"{prog}/letter one.txt", processed},
                {"{data}/my letters/letter one.txt", "a mobile"}}},
       .commandLine = "\"{data}/my letters\\letter one.txt\""},
      {.run = {"WildcardIsExpandedToTheMatchingFile",
               {settings, letter, {"{data}/other.txt", "a mobile"}},
               {},
               0,
               "",
               {{"{prog}/letter.txt", processed},
                {"{prog}/other.txt", absent},
                letter}},
       .commandLine = "{data}/l?tt*.txt"},
      {.run = {"WildcardMatchingNothingStaysAsWritten",
               {settings, letter},
               {},
               1,
               kCannotRead + "{data}/none*.txt" + because("ERROR_INVALID_NAME"),
               {letter}},
       .commandLine = "{data}/none*.txt"},
      {.run = {"JapaneseFileName",
               {settings, {"{data}/日本語のメモ.txt", "a mobile"}},
               {"{data}/日本語のメモ.txt"},
               0,
               "",
               {{"{prog}/日本語のメモ.txt", processed},
                {"{data}/日本語のメモ.txt", "a mobile"}}}},
      {.run = {"JapaneseProgramFolder",
               {settings, letter},
               dropLetter,
               0,
               "",
               {{"{prog}/letter.txt", processed}, letter}},
       .programFolder = "道具"},
      {.run = {"ForwardSlashesSeparateFolders",
               {settings, letter},
               {},
               0,
               "",
               {{"{prog}/letter.txt", processed}, letter}},
       .commandLine = "{data-slashes}/letter.txt"},
      {.run = {"ParentFolderStaysOutOfTheName",
               {settings, {"{data}/up.txt", "a mobile"}},
               {},
               0,
               "",
               {{"{prog}/up.txt", processed}}},
       .commandLine = "\"{prog}/..\\data\\up.txt\""},
      {.run = {"RelativeNameIsReadFromTheCurrentFolder",
               {settings, letter},
               {},
               0,
               "",
               {{"{prog}/letter.txt", processed}, letter}},
       .commandLine = "letter.txt",
       .directory = "{data}/"},
      // C:letter.txt is letter.txt in drive C's current folder.
      {.run = {"DriveRelativeNameKeepsOnlyTheFileName",
               {settings, letter},
               {},
               0,
               "",
               {{"{prog}/letter.txt", processed}, letter}},
       .commandLine = "C:letter.txt",
       .directory = "{data}/"},
      // Made absolute from the current folder, and still read and written
      // under exactly its own name.
      {.run = {"RelativeNameKeepsItsTrailingDot",
               {settings,
                {"{data}/x.", "a mobile"},
                {"{data}/x", "another mobile"},
                {"{prog}/x", "a mobile in prog"}},
               {},
               0,
               "",
               {{"{prog}/x.", processed},
                {"{prog}/x", "a mobile in prog"},
                {"{data}/x", "another mobile"}}},
       .commandLine = "x.",
       .directory = "{data}/"},
      // A name is a file's name, also one Windows would take for a device:
      // there is no file NUL in the current folder.
      {.run = {"DeviceNameIsAFileName",
               {settings},
               {},
               1,
               kCannotRead + "NUL" + because("ENOENT"),
               {{"{prog}/NUL", absent}}},
       .commandLine = "NUL"},
      // Only a device's own path names one, and a device is no file.
      {.run = {"DevicePathIsNoFile",
               {settings},
               {},
               1,
               kCannotRead + "\\\\.\\NUL" +
                   because("ERROR_INVALID_FUNCTION"),
               {}},
       .commandLine = "\\\\.\\NUL"},
      {.run = {"OutputHeldOpenByAnotherProgram",
               {settings, letter, {"{prog}/letter.txt", "an older result"}},
               dropLetter,
               1,
               kCannotWrite + "{prog}/letter.txt" +
                   because("ERROR_SHARING_VIOLATION"),
               {{"{prog}/letter.txt", "an older result"}, letter}},
       .locks = {"{prog}/letter.txt"}},
      // Virus scanners and the indexer hold a file for a moment.
      {.run = {"OutputHeldOpenForAMomentIsWaitedFor",
               {settings, letter, {"{prog}/letter.txt", "an older result"}},
               dropLetter,
               0,
               "",
               {{"{prog}/letter.txt", processed}, letter}},
       .locks = {"{prog}/letter.txt"},
       .releaseMs = 500},
      {.run = {"InputHeldOpenForAMomentIsWaitedFor",
               {settings, letter},
               dropLetter,
               0,
               "",
               {{"{prog}/letter.txt", processed}, letter}},
       .locks = {"{data}/letter.txt"},
       .releaseMs = 500},
      {.run = {"InputHeldOpenByAnotherProgram",
               {settings, letter},
               dropLetter,
               1,
               kCannotRead + "{data}/letter.txt" +
                   because("ERROR_SHARING_VIOLATION"),
               {{"{prog}/letter.txt", absent}, letter}},
       .locks = {"{data}/letter.txt"}},
      {.run = {"SettingsHeldOpenAreNotRecreated",
               {{"{prog}/newString.ini", "New= x\r\nOld= a\r\n"}, letter},
               dropLetter,
               1,
               kSettingsUnreadable + "{prog}/newString.ini" +
                   because("ERROR_SHARING_VIOLATION"),
               {{"{prog}/newString.ini", "New= x\r\nOld= a\r\n"},
                {"{prog}/letter.txt", absent}}},
       .locks = {"{prog}/newString.ini"}},
      {.run = {"ReadOnlyOutputIsLeftAlone",
               {settings, letter, {"{prog}/letter.txt", "an older result"}},
               dropLetter,
               1,
               kCannotWrite + "{prog}/letter.txt" +
                   because("ERROR_ACCESS_DENIED"),
               {{"{prog}/letter.txt", "an older result"}, letter}},
       .readOnly = {"{prog}/letter.txt"}},
      // Process ids no process has; the held file stands for a run still
      // writing. A pending file is a run's of this computer when it carries
      // this computer's name: process ids say nothing about other computers
      // that share the folder, nor about names without a computer's.
      {.run = {"PendingFilesOfRunsThatAreGoneAreRemoved",
               {settings,
                letter,
                {"{prog}/.textmorph-99999996-1-{host}.tmp", "left behind"},
                {"{prog}/.textmorph-99999992-7-{host}.tmp", "being written"},
                {"{prog}/.textmorph-99999996-1-OTHER-PC.tmp", "another's"},
                {"{prog}/.textmorph-99999996-1.tmp", "no computer's"},
                {"{prog}/.textmorph-99999996-1.old", "no computer's"},
                {"{prog}/.textmorph-9999999x-1-{host}.tmp", "not a run's"},
                {"{prog}/x.textmorph-99999996-1-{host}.tmp", "not a run's"},
                {"{prog}/.textmorph-99999996-1-{host}.tmp.txt", "not a run's"},
                {"{prog}/.textmorph-99999996-1-{host}.txt", "not a run's"}},
               dropLetter,
               0,
               "",
               {{"{prog}/letter.txt", processed},
                {"{prog}/.textmorph-99999996-1-{host}.tmp", absent},
                {"{prog}/.textmorph-99999992-7-{host}.tmp", "being written"},
                {"{prog}/.textmorph-99999996-1-OTHER-PC.tmp", "another's"},
                {"{prog}/.textmorph-99999996-1.tmp", "no computer's"},
                {"{prog}/.textmorph-99999996-1.old", "no computer's"},
                {"{prog}/.textmorph-9999999x-1-{host}.tmp", "not a run's"},
                {"{prog}/x.textmorph-99999996-1-{host}.tmp", "not a run's"},
                {"{prog}/.textmorph-99999996-1-{host}.tmp.txt", "not a run's"},
                {"{prog}/.textmorph-99999996-1-{host}.txt", "not a run's"}}},
       .locks = {"{prog}/.textmorph-99999992-7-{host}.tmp"}},
      // A backup names its target. One a gone run left is removed where the
      // target holds a file again, and goes back where it is missing.
      {.run = {"BackupsOfRunsThatAreGoneGoBackOrGo",
               {settings,
                letter,
                {"{prog}/notes.txt", "the new notes"},
                {"{prog}/.textmorph-99999996-2-{host}.notes.txt.old",
                 "the old notes"},
                {"{prog}/.textmorph-99999996-3-{host}.report 1.txt.old",
                 "the old report"},
                {"{prog}/.textmorph-99999996-4-OTHER-PC.plan.txt.old",
                 "another's plan"},
                {"{prog}/.textmorph-99999992-5-{host}.memo.txt.old",
                 "held open"}},
               dropLetter,
               0,
               "",
               {{"{prog}/letter.txt", processed},
                {"{prog}/notes.txt", "the new notes"},
                {"{prog}/.textmorph-99999996-2-{host}.notes.txt.old", absent},
                {"{prog}/report 1.txt", "the old report"},
                {"{prog}/.textmorph-99999996-3-{host}.report 1.txt.old",
                 absent},
                {"{prog}/plan.txt", absent},
                {"{prog}/.textmorph-99999996-4-OTHER-PC.plan.txt.old",
                 "another's plan"},
                {"{prog}/memo.txt", absent},
                {"{prog}/.textmorph-99999992-5-{host}.memo.txt.old",
                 "held open"}}},
       .locks = {"{prog}/.textmorph-99999992-5-{host}.memo.txt.old"}},
      // textmorph in a folder this account cannot write to: the reason, and
      // what to do.
      {.run = {"ProgramFolderNotWritable",
               {settings, letter},
               dropLetter,
               1,
               kCannotWrite + "{prog}/letter.txt" +
                   because("ERROR_ACCESS_DENIED") + kFolderNotWritable,
               {settings, {"{prog}/letter.txt", absent}, letter}},
       .folderNotWritable = true},
      {.run = {"SettingsNotRecreatedInAFolderNotWritable",
               {letter},
               dropLetter,
               1,
               kNotRecreated + "{prog}/newString.ini" +
                   because("ERROR_ACCESS_DENIED") + kFolderNotWritable,
               {{"{prog}/newString.ini", absent}, letter}},
       .folderNotWritable = true},
      {.run = {"ProgramPathLongerThan260Bytes",
               {settings, letter},
               dropLetter,
               0,
               "",
               {{"{prog}/letter.txt", processed}, letter}},
       .programFolder = kLongFolder,
       .startedByWine = true},
      {.run = {"SettingsRecreatedBesideALongProgramPath",
               {letter},
               dropLetter,
               0,
               kRecreated,
               {settings, {"{prog}/letter.txt", absent}, letter}},
       .programFolder = kLongFolder,
       .startedByWine = true},
  };
}

void PrintTo(const WindowsCase& c, std::ostream* out) {
  *out << c.run.name;
}

class WindowsRuns : public testing::TestWithParam<WindowsCase> {};

TEST_P(WindowsRuns, BehaveAsTheUserExpects) {
  runAndCheck("win-"s + GetParam().run.name, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsRuns,
                         testing::ValuesIn(windowsCases()),
                         [](const testing::TestParamInfo<WindowsCase>& info) {
                           return info.param.run.name;
                         });

// Names outside the ANSI code page, with the program started as Windows 10
// before version 1903 starts it, which ignores the manifest's UTF-8 code
// page: in a locale whose ANSI code page is 1252. Best fit there turns
// fullwidth letters into ASCII ones and Greek ones into '?' or look-alikes.
std::vector<WindowsCase> codePageCases() {
  const auto settings = std::make_pair(
      "{prog}/newString.ini"s, std::optional<std::string>(kDefaultSettings));
  const std::optional<std::string> processed = "a hometown"s;
  const std::optional<std::string> absent;
  std::vector<WindowsCase> cases = {
      {.run = {"GreekFileName",
               {settings, {"{data}/σημείωμα.txt", "a mobile"}},
               {"{data}/σημείωμα.txt"},
               0,
               "",
               {{"{prog}/σημείωμα.txt", processed},
                {"{data}/σημείωμα.txt", "a mobile"}}}},
      {.run = {"JapaneseFileName",
               {settings, {"{data}/日本語のメモ.txt", "a mobile"}},
               {"{data}/日本語のメモ.txt"},
               0,
               "",
               {{"{prog}/日本語のメモ.txt", processed}}}},
      // The best fit of the name names another file, in both folders.
      {.run = {"FullwidthNameIsNotTakenForItsBestFit",
               {settings,
                {"{data}/ｍｅｍｏ.txt", "a mobile"},
                {"{data}/memo.txt", "another mobile"},
                {"{prog}/memo.txt", "another file"}},
               {"{data}/ｍｅｍｏ.txt"},
               0,
               "",
               {{"{prog}/ｍｅｍｏ.txt", processed},
                {"{prog}/memo.txt", "another file"},
                {"{data}/memo.txt", "another mobile"}}}},
      {.run = {"WildcardAmongGreekNames",
               {settings, {"{data}/σημείωμα.txt", "a mobile"}},
               {},
               0,
               "",
               {{"{prog}/σημείωμα.txt", processed}}},
       .commandLine = "{data}/σ*.txt"},
      {.run = {"JapaneseProgramFolder",
               {{"{data}/letter.txt", "a mobile"}},
               {"{data}/letter.txt"},
               0,
               kRecreated,
               {settings, {"{prog}/letter.txt", absent}}},
       .programFolder = "道具"},
  };
  for (WindowsCase& c : cases) {
    c.withoutUtf8CodePage = true;
    // Wine takes it for US English, ANSI code page 1252, and still reads
    // file names on disk as UTF-8, which it would not in a locale that the
    // system does not have.
    c.locale = "C.UTF-8";
  }
  return cases;
}

class WithoutUtf8CodePage : public testing::TestWithParam<WindowsCase> {};

TEST_P(WithoutUtf8CodePage, NamesAreTakenAsTheyAre) {
  runAndCheck("cp-"s + GetParam().run.name, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Windows, WithoutUtf8CodePage,
                         testing::ValuesIn(codePageCases()),
                         [](const testing::TestParamInfo<WindowsCase>& info) {
                           return info.param.run.name;
                         });

// Names Windows tidies when a path is not in the \\?\ form: it drops dots
// and spaces at their end, which makes "x." the file "x", and takes CON,
// NUL, AUX and COM1, with any extension, for devices. Files from Linux and
// macOS shares, WSL and archives have such names. Each is read, and its copy
// written, under exactly its own name, dropped from the data folder (a new
// copy) and from the program folder (in place); every other file stays as
// it was, in both folders.
struct ExactName {
  const char* what;
  const char* name;
};

const ExactName kExactNames[] = {
    {"TrailingDot", "x."},       {"TrailingSpace", "y "},
    {"TrailingDotAndSpace", "z. "}, {"AuxWithAnExtension", "aux.c"},
    {"ConWithAnExtension", "con.txt"}, {"Nul", "nul"},
    {"Com1WithAnExtension", "com1.log"}};

void PrintTo(const ExactName& name, std::ostream* out) { *out << name.what; }

// What Windows makes of the names above, and so their neighbours.
const char* const kTidiedNames[] = {"x", "y", "z"};

class ExactNames
    : public testing::TestWithParam<std::tuple<ExactName, bool>> {};

TEST_P(ExactNames, AreReadAndWrittenAsTheyAre) {
  const auto& [exact, fromProgram] = GetParam();
  const std::string name = exact.name;
  using File = std::pair<std::string, std::optional<std::string>>;
  std::vector<File> files = {{"{prog}/newString.ini", kDefaultSettings}};
  for (const ExactName& other : kExactNames)
    files.emplace_back("{data}/"s + other.name,
                       "a mobile in data/"s + other.name + "|");
  // Each holds the search text: a run that took it for the dropped file
  // would change it.
  for (const char* tidied : kTidiedNames) {
    files.emplace_back("{data}/"s + tidied, "a mobile in data/"s + tidied);
    files.emplace_back("{prog}/"s + tidied, "a mobile in prog/"s + tidied);
  }
  const std::string folder = fromProgram ? "prog" : "data";
  if (fromProgram)
    files.emplace_back("{prog}/" + name, "a mobile in prog/" + name + "|");
  std::vector<File> after = files;
  for (File& file : after)
    if (file.first == "{prog}/" + name)
      file.second = "a hometown in prog/" + name + "|";
  if (!fromProgram)
    after.emplace_back("{prog}/" + name, "a hometown in data/" + name + "|");
  const std::string caseName =
      "exact-"s + exact.what + (fromProgram ? "-prog" : "-data");
  WindowsCase c;
  c.run = {caseName.c_str(), files, {"{" + folder + "}/" + name}, 0, "",
           after};
  runAndCheck(caseName, c);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ExactNames,
    testing::Combine(testing::ValuesIn(kExactNames), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<ExactName, bool>>& info) {
      return std::string(std::get<0>(info.param).what) +
             (std::get<1>(info.param) ? "FromTheProgramFolder"
                                      : "FromADataFolder");
    });

// The reason is the system's, in the user's language: a German Windows says
// it in German.
TEST(Reasons, AreInTheUsersLanguage) {
  WindowsCase c;
  c.run = {"German",
           {{"{prog}/newString.ini", kDefaultSettings}},
           {"{data}/none.txt"},
           1,
           kCannotRead + "{data}/none.txt" + because("ENOENT"),
           {}};
  c.locale = "de_DE.UTF-8";
  runAndCheck("reason-german", c);
  REQUIRE_WINE();
  std::string german, english;
  {
    const ScopedLocale locale("de_DE.UTF-8");
    german = reasonText(2);
  }
  {
    const ScopedLocale locale("C.UTF-8");
    english = reasonText(2);
  }
  EXPECT_NE(german, english) << "the system under test has one language only";
}

// The Windows layer driven through fakes of the calls whose failures Wine
// does not produce, and counters of the calls a case must not make: each
// case is one of win32_seam_test.cpp, run in a case folder of its own.
struct SeamRun {
  int status = -1;
  std::string out;
  std::vector<std::string> messages;
};

// Runs a test program of the Windows layer under Wine, from its copy in a
// case folder's program folder, with the case's name and folder.
SeamRun runLayerTest(const std::string& program, const std::string& name,
                     const std::string& folderName) {
  const CaseFolder folder(folderName, "prog");
  const fs::path copy = folder.prog() / fs::path(program).filename();
  fs::copy_file(program, copy);
  const fs::path log = folder.root() / "wine.log";
  FILE* pipe = popen(
      wineCommand({copy.string(), name, folder.windowsRoot()}, log).c_str(),
      "r");
  SeamRun run;
  if (!pipe) {
    ADD_FAILURE() << "cannot start " << program;
    return run;
  }
  char chunk[4096];
  for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    run.out.append(chunk, got);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("message ", 0) == 0)
      run.messages.push_back(line.substr(8));
  if (run.status != 0)
    run.out += "Wine said:\n" + readFile(log);
  return run;
}

SeamRun runSeam(const std::string& name) {
  SeamRun run = runLayerTest(TEXTMORPH_WINDOWS_SEAM, name, "seam-" + name);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("done\n"), std::string::npos) << run.out;
  return run;
}

class Win32Seam : public testing::TestWithParam<const char*> {};

TEST_P(Win32Seam, DecidesAsOnWindows) {
  REQUIRE_WINE();
  runSeam(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Win32Seam,
    testing::Values("replace-flags", "fallback-move", "fallback-move-fails",
                    "lock-is-not-moved-over", "unable-to-remove-then-move",
                    "moved-aside-and-put-back", "moved-aside-and-kept",
                    "held-backup", "discard-without-flush", "commit-flushes",
                    "mark-copied", "mark-copied-over-an-old-file",
                    "old-mark-left-to-replace", "old-mark-kept-by-the-move",
                    "no-mark-where-no-streams", "reason-without-words",
                    "current-folder-unknown", "drive-relative-name",
                    "input-changed-in-place", "input-appended",
                    "input-cut-and-regrown", "collide-after-move-aside",
                    "collide-whole-run-between-the-moves",
                    "collide-keeps-the-old-mark", "collide-and-held",
                    "collide-name-emptied-then-taken", "collide-at-every-look",
                    "collide-while-held-by-another-replace",
                    "program-short-path", "stream-suffix"),
    [](const testing::TestParamInfo<const char*>& info) {
      return replaceAll(info.param, "-", "_");
    });

// A file held for a moment, let go once the run is seen waiting for it:
// the same as the HeldOpenForAMoment runs above, at one moment every time.
INSTANTIATE_TEST_SUITE_P(
    HeldForAMoment, Win32Seam,
    testing::Values("input-held-for-a-moment", "output-held-for-a-moment"),
    [](const testing::TestParamInfo<const char*>& info) {
      return replaceAll(info.param, "-", "_");
    });

// The line a long run shows, through the console's calls.
INSTANTIATE_TEST_SUITE_P(
    Console, Win32Seam,
    testing::Values("console-line", "console-short-run",
                    "console-not-a-console", "console-erased-before-message"),
    [](const testing::TestParamInfo<const char*>& info) {
      return replaceAll(info.param, "-", "_");
    });

// The message of a commit that left the old file aside, where it could not
// be put back, names where both copies are.
TEST(Win32SeamMessages, OldFileKeptAsideIsNamed) {
  REQUIRE_WINE();
  const SeamRun run = runSeam("moved-aside-and-kept-message");
  ASSERT_EQ(run.messages.size(), 1u) << run.out;
  const std::string prog = "C:\\t\\seam-moved-aside-and-kept-message\\prog\\";
  const std::string& text = run.messages[0];
  const std::string start =
      "Error. The processed file could not take the old file's place: " +
      prog + "letter.txt (" + reasonText(1177) + "). The old file is now " +
      prog + ".textmorph-";
  ASSERT_EQ(text.substr(0, start.size()), start) << text;
  const std::string host = computerName();
  const std::string rest = text.substr(start.size());
  // .textmorph-PID-2-HOST.letter.txt.old, and the processed one
  // ...\.textmorph-PID-1-HOST.tmp.
  const size_t dash = rest.find('-');
  ASSERT_NE(dash, std::string::npos) << text;
  const std::string pid = rest.substr(0, dash);
  EXPECT_EQ(rest, pid + "-2-" + host + ".letter.txt.old, and the processed "
                                       "one " +
                      prog + ".textmorph-" + pid + "-1-" + host + ".tmp.")
      << text;
}

// Every call of the Windows layer failed in turn, in whole runs, each case
// of win32_fault_test.cpp in one Wine process: the calls and errors with the
// runs that ended with 0 and with 1 are printed, as fault_test prints them.
class FaultsOnWindows : public testing::TestWithParam<const char*> {};

TEST_P(FaultsOnWindows, EndWithTheResultOrTheReason) {
  REQUIRE_WINE();
  const auto start = std::chrono::steady_clock::now();
  const SeamRun run = runLayerTest(TEXTMORPH_WINDOWS_FAULTS, GetParam(),
                                   "fault-"s + GetParam());
  std::ostringstream table;
  int runs = 0;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string key, call, error, how;
    int ok = 0, failed = 0;
    words >> key;
    if (key == "unsound")
      ADD_FAILURE() << GetParam() << ": " << line.substr(8);
    else if (key == "runs")
      words >> runs;
    else if (key == "outcome" && words >> call >> error >> how >> ok >> failed)
      table << "  " << call << " " << error
            << (how == "onwards" ? " from then on" : "") << ": " << ok
            << " / " << failed << "\n";
  }
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("done\n"), std::string::npos) << run.out;
  // No call counted in the plain run would fail none, and pass.
  EXPECT_GT(runs, 0) << run.out;
  std::cout << GetParam() << ": " << runs << " runs in "
            << std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::steady_clock::now() - start)
                   .count()
            << " s; call error: exit 0 / exit 1\n"
            << table.str();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultsOnWindows,
    testing::Values("in-place", "new-output", "cascade", "earlier-output",
                    "settings-recreated", "move-for-replace"),
    [](const testing::TestParamInfo<const char*>& info) {
      return replaceAll(info.param, "-", "_");
    });

// Between writing its pending file and renaming it a run has the file
// closed; the process named in it is what shows it is still going.
TEST(Leftovers, APendingFileOfARunningProcessIsLeftAlone) {
  REQUIRE_WINE();
  WindowsCase c;
  c.run = {"LivePending",
           {{"{prog}/newString.ini", kDefaultSettings},
            {"{data}/letter.txt", "a mobile"}},
           {"{data}/letter.txt"},
           0,
           "",
           {}};
  c.pendingIn = {"{prog}/"};
  const CaseFolder folder("win-live-pending", c.programFolder);
  layOut(folder, c);
  const Report report = runCase(folder, c);
  EXPECT_EQ(report.exitStatus, std::optional<int>(0)) << report.raw;
  EXPECT_EQ(readFile(folder.prog() / "letter.txt"), "a hometown");
  std::istringstream lines(report.raw);
  std::string name;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("pending ", 0) == 0)
      name = line.substr(8, line.find_last_not_of('\r') - 7);
  ASSERT_FALSE(name.empty()) << report.raw;
  EXPECT_TRUE(fs::exists(folder.prog() / name)) << name;
}

// The numbers of the report's lines that start with key and a space.
std::vector<unsigned long long> numbersOf(const Report& report,
                                          const std::string& key) {
  std::vector<unsigned long long> numbers;
  std::istringstream lines(report.raw);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + " ", 0) == 0)
      numbers.push_back(std::stoull(line.substr(key.size() + 1)));
  return numbers;
}

// The names in a folder, but for the program itself.
std::set<std::string> namesBeside(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (entry.path().filename() != "textmorph.exe")
      names.insert(entry.path().filename().string());
  return names;
}

std::string repeated(const std::string& line, size_t size) {
  std::string lines;
  lines.reserve(size + line.size());
  while (lines.size() < size)
    lines += line;
  return lines;
}

// Another program writes the dropped file during the run, through the full
// sharing the run opens it with: the driver holds the run still once its
// pending file has data, writes into the file 1 MiB before its end, and
// lets it go on. Under Wine the file's times move at once.
TEST(OneVersionOnWindows, AFileWrittenDuringTheRunGivesNoCopy) {
  REQUIRE_WINE();
  const CaseFolder folder("win-changed-during-the-run", "prog");
  const std::string lines = repeated("a mobile line\r\n", size_t{16} << 20);
  writeFile(folder.root() / "data" / "big.log", lines);
  writeFile(folder.prog() / "newString.ini", kDefaultSettings);
  writeFile(folder.prog() / "big.log", "an earlier result");
  const std::string program = folder.windowsProgram();
  writeFile(folder.root() / "job.txt",
            "program " + program + "\ncommand " + quoted(program) + " " +
                quoted(folder.windowsText("{data}/big.log")) +
                "\ndirectory " + folder.windowsRoot() + "\nhold " +
                folder.windowsText("{prog}/.textmorph-*.tmp") + "\nalter " +
                folder.windowsText("{data}/big.log") + "\n");
  const Report report = runDriver({folder.windowsRoot() + "\\job.txt"},
                                  folder.root() / "wine.log");
  // Held while the run had read less than half the file: long before the
  // last look at the file, which comes after its last byte.
  const std::vector<unsigned long long> held = numbersOf(report, "held");
  ASSERT_EQ(held.size(), 1u) << report.raw;
  ASSERT_LT(held[0], lines.size() / 2) << report.raw;
  ASSERT_NE(report.raw.find("\naltered\n"), std::string::npos) << report.raw;
  EXPECT_EQ(report.exitStatus, std::optional<int>(1)) << report.raw;
  ASSERT_EQ(report.windows.size(), 1u) << report.raw;
  expectMessageBox(report.windows[0],
                   folder.windowsText(kCannotRead + "{data}/big.log") +
                       " (the file changed while it was read)");
  EXPECT_EQ(readFile(folder.prog() / "big.log"), "an earlier result");
  EXPECT_EQ(namesBeside(folder.prog()),
            (std::set<std::string>{"big.log", "newString.ini"}));
  fs::remove_all(folder.root());
}

// Every file of a case's program and data folders, by "prog/NAME" and
// "data/NAME", with its bytes; a large one, such as the program, by its
// size and a hash of its bytes, which a failed check prints.
std::map<std::string, std::string> filesOf(const CaseFolder& folder) {
  std::map<std::string, std::string> files;
  for (const char* side : {"prog", "data"})
    for (const fs::directory_entry& entry :
         fs::directory_iterator(folder.root() / side)) {
      std::string bytes = readFile(entry.path());
      if (bytes.size() > 4096)
        bytes = std::to_string(bytes.size()) + " bytes, hash " +
                std::to_string(std::hash<std::string>()(bytes));
      files[side + "/"s + entry.path().filename().string()] = bytes;
    }
  return files;
}

// The short names Wine gives the files at these Windows paths: the last
// part of each, as GetShortPathNameW answers.
std::vector<std::string> shortNames(const CaseFolder& folder,
                                    const std::vector<std::string>& paths) {
  std::vector<std::string> args = {"--short"};
  args.insert(args.end(), paths.begin(), paths.end());
  const Report report = runDriver(args, folder.root() / "short.log");
  std::vector<std::string> names;
  std::istringstream lines(report.raw);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.rfind("short ", 0) == 0) {
      const std::string path = unescape(line.substr(6));
      names.push_back(path.substr(path.find_last_of('\\') + 1));
    }
  }
  EXPECT_EQ(names.size(), paths.size()) << report.raw;
  names.resize(paths.size());
  return names;
}

// Runs the program at prog/PROGRAM with argument, as Explorer would.
Report dropOn(const CaseFolder& folder, const std::string& program,
              const std::string& argument) {
  const std::string path = folder.windowsText("{prog}/" + program);
  writeFile(folder.root() / "job.txt",
            "program " + path + "\ncommand " + quoted(path) + " " +
                quoted(argument) + "\ndirectory " + folder.windowsRoot() +
                "\n");
  return runDriver({folder.windowsRoot() + "\\job.txt"},
                   folder.root() / "wine.log");
}

// Windows gives each long name a short one, which a path still reaches, and
// matches names in any case. A file whose name reaches another file of the
// program folder that way, the program, the settings or another copy, is
// refused, and every file of both folders stays as it was; as is one named
// like a hard link to the program. The short names
// are Wine's, asked of it: a real Windows makes others (README.md).
struct AliasCase {
  const char* name;
  const char* program;  // the program's name in its folder
  const char* reached;  // the file of the program folder the name reaches
  bool shortName;       // the dropped file is named like its short name...
  const char* named;    // ...or this
  const char* message;  // with {name} for the dropped file's name
  bool hardLink = false;  // named is a hard link to reached, made first
};

const AliasCase kAliasCases[] = {
    {"ProgramShortName", "textmorph.exe", "textmorph.exe", true, nullptr,
     "{prog}/{name}"},
    {"SettingsShortName", "textmorph.exe", "newString.ini", true, nullptr,
     "{prog}/{name} (another name of the file newString.ini, which is left "
     "as it is)"},
    {"AnotherCopysShortName", "textmorph.exe", "letter to mom.txt", true,
     nullptr,
     "{prog}/{name} (another name of the file letter to mom.txt, which is "
     "left as it is)"},
    {"ProgramNameInAnotherCase", "Ärger.exe", "Ärger.exe", false,
     "äRGER.EXE", "{prog}/{name}"},
    {"HardLinkToTheProgram", "textmorph.exe", "textmorph.exe", false,
     "tm.exe", "{prog}/{name}", true},
};

void PrintTo(const AliasCase& c, std::ostream* out) { *out << c.name; }

class AliasesOnWindows : public testing::TestWithParam<AliasCase> {};

TEST_P(AliasesOnWindows, AreRefusedAndNoFileChanges) {
  REQUIRE_WINE();
  const AliasCase& c = GetParam();
  const CaseFolder folder("alias-"s + c.name, "prog");
  if (c.program != "textmorph.exe"s)
    fs::rename(folder.prog() / "textmorph.exe", folder.prog() / c.program);
  writeFile(folder.prog() / "newString.ini", kDefaultSettings);
  writeFile(folder.prog() / "letter to mom.txt", "a mobile for mom");
  const std::string name =
      c.shortName
          ? shortNames(folder, {folder.windowsText("{prog}/"s + c.reached)})[0]
          : c.named;
  ASSERT_NE(name, c.reached) << "Wine gave no short name";
  ASSERT_FALSE(name.empty());
  if (c.hardLink)
    fs::create_hard_link(folder.prog() / c.reached, folder.prog() / name);
  writeFile(folder.root() / "data" / name, "a mobile dropped");
  const auto before = filesOf(folder);
  const Report report =
      dropOn(folder, c.program, folder.windowsText("{data}/" + name));
  EXPECT_EQ(report.exitStatus, std::optional<int>(1)) << report.raw;
  ASSERT_EQ(report.windows.size(), 1u) << report.raw;
  expectMessageBox(report.windows[0],
                   kCannotWrite +
                       folder.windowsText(replaceAll(c.message, "{name}", name)));
  EXPECT_EQ(filesOf(folder), before);
  fs::remove_all(folder.root());
}

INSTANTIATE_TEST_SUITE_P(Windows, AliasesOnWindows,
                         testing::ValuesIn(kAliasCases),
                         [](const testing::TestParamInfo<AliasCase>& info) {
                           return std::string(info.param.name);
                         });

// Some launchers pass the short name of the file dropped: the copy takes
// the file's own name, and a file of the program folder named like that
// short name stays as it is.
TEST(AliasesOnWindows, TheDroppedFilesShortNameGivesItsOwnName) {
  REQUIRE_WINE();
  const CaseFolder folder("alias-dropped-short-name", "prog");
  writeFile(folder.prog() / "newString.ini", kDefaultSettings);
  writeFile(folder.root() / "data" / "letter to bob.txt", "a mobile for bob");
  const std::string dropped = folder.windowsText("{data}/letter to bob.txt");
  const std::string name = shortNames(folder, {dropped})[0];
  ASSERT_NE(name, "letter to bob.txt") << "Wine gave no short name";
  ASSERT_FALSE(name.empty());
  writeFile(folder.prog() / name, "another file");
  auto after = filesOf(folder);
  after["prog/letter to bob.txt"] = "a hometown for bob";
  const Report report =
      dropOn(folder, "textmorph.exe", folder.windowsText("{data}/" + name));
  EXPECT_EQ(report.exitStatus, std::optional<int>(0)) << report.raw;
  EXPECT_TRUE(report.windows.empty()) << report.raw;
  EXPECT_EQ(filesOf(folder), after);
  fs::remove_all(folder.root());
}

// Names that differ only in case are one name, as Explorer treats them: the
// copy replaces the file of that name, whatever its case, and nothing is
// refused.
TEST(AliasesOnWindows, ANameInAnotherCaseIsTheSameFile) {
  REQUIRE_WINE();
  const CaseFolder folder("alias-other-case", "prog");
  writeFile(folder.prog() / "newString.ini", kDefaultSettings);
  writeFile(folder.prog() / "Letter.txt", "an earlier result");
  writeFile(folder.root() / "data" / "LETTER.TXT", "a mobile");
  const Report report = dropOn(folder, "textmorph.exe",
                               folder.windowsText("{data}/LETTER.TXT"));
  EXPECT_EQ(report.exitStatus, std::optional<int>(0)) << report.raw;
  EXPECT_TRUE(report.windows.empty()) << report.raw;
  auto files = filesOf(folder);
  EXPECT_EQ(files["data/LETTER.TXT"], "a mobile");
  files.erase("data/LETTER.TXT");
  files.erase("prog/newString.ini");
  files.erase("prog/textmorph.exe");
  ASSERT_EQ(files.size(), 1u);
  std::string name = files.begin()->first;
  for (char& c : name)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(name, "prog/letter.txt");
  EXPECT_EQ(files.begin()->second, "a hometown");
  fs::remove_all(folder.root());
}

// A run stopped part-way, held still by the driver once its pending file
// has data, by TerminateProcess. Nothing is left: the program folder holds
// exactly what it held before, with no next run in between. (Wine sends
// Ctrl+C only to a thread that runs, and no Ctrl+Break at all: the keys are
// sent in the seam test's own console, below.)
class StoppedOnWindows : public testing::TestWithParam<const char*> {};

TEST_P(StoppedOnWindows, LeavesNothingBehind) {
  REQUIRE_WINE();
  const std::string how = GetParam();
  const CaseFolder folder("stopped-" + how, "prog");
  const std::string lines = repeated("a mobile line\r\n", size_t{16} << 20);
  writeFile(folder.root() / "data" / "big.log", lines);
  writeFile(folder.prog() / "newString.ini", kDefaultSettings);
  writeFile(folder.prog() / "big.log", "an earlier result");
  const auto before = filesOf(folder);
  const std::string program = folder.windowsProgram();
  writeFile(folder.root() / "job.txt",
            "program " + program + "\ncommand " + quoted(program) + " " +
                quoted(folder.windowsText("{data}/big.log")) +
                "\ndirectory " + folder.windowsRoot() + "\nhold " +
                folder.windowsText("{prog}/.textmorph-*.tmp") + "\nstop " +
                how + "\n");
  const Report report = runDriver({folder.windowsRoot() + "\\job.txt"},
                                  folder.root() / "wine.log");
  const std::vector<unsigned long long> held = numbersOf(report, "held");
  ASSERT_EQ(held.size(), 1u) << report.raw;
  ASSERT_GT(held[0], 0u) << report.raw;
  ASSERT_LT(held[0], lines.size() / 2) << report.raw;
  ASSERT_NE(report.raw.find("\nstopped\n"), std::string::npos) << report.raw;
  // TerminateProcess's status, or the system's for a process that a key
  // ended (STATUS_CONTROL_C_EXIT, of which Wine passes the low byte on).
  EXPECT_EQ(report.exitStatus,
            std::optional<int>(how == "terminate" ? 9 : static_cast<int>(0xC000013AU)))
      << report.raw;
  EXPECT_TRUE(report.windows.empty()) << report.raw;
  EXPECT_EQ(filesOf(folder), before);
  fs::remove_all(folder.root());
}

INSTANTIATE_TEST_SUITE_P(Windows, StoppedOnWindows,
                         testing::Values("terminate"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return replaceAll(info.param, "-", "_");
                         });

// Eight files of the same name, each of other content, dropped at once
// (the driver starts the eight runs suspended and lets them go together),
// in a few rounds, the first onto no earlier copy. Their commits meet:
// under Wine one run's ReplaceFileW finds another run's copy at the name,
// between moving the old file aside and moving its own in, in most rounds.
// Every run ends with 0, as the last one's copy stands, whole, and nothing
// is left beside it.
TEST(Collisions, DropsOfOneNameAtOnceEndWithOneWholeCopy) {
  REQUIRE_WINE();
  constexpr int kDrops = 8;
  constexpr int kRounds = 5;
  const CaseFolder folder("win-collisions", "prog");
  writeFile(folder.prog() / "newString.ini", kDefaultSettings);
  const std::string program = folder.windowsProgram();
  std::string job = "program " + program + "\ndirectory " +
                    folder.windowsRoot() + "\n";
  std::set<std::string> copies;
  for (int k = 1; k <= kDrops; ++k) {
    const std::string drop = "{data}/" + std::to_string(k) + "/letter.txt";
    const std::string line = "a mobile from drop " + std::to_string(k) + "\r\n";
    fs::create_directories(folder.unixPath(drop).parent_path());
    writeFile(folder.unixPath(drop), repeated(line, size_t{64} << 10));
    copies.insert(replaceAll(readFile(folder.unixPath(drop)), "mobile",
                             "hometown"));
    job += (k == 1 ? "command " : "also ") + quoted(program) + " " +
           quoted(folder.windowsText(drop)) + "\n";
  }
  writeFile(folder.root() / "job.txt", job);
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Report report = runDriver({folder.windowsRoot() + "\\job.txt"},
                                    folder.root() / "wine.log");
    EXPECT_EQ(numbersOf(report, "exit"),
              std::vector<unsigned long long>(kDrops, 0))
        << report.raw;
    EXPECT_TRUE(report.windows.empty()) << report.raw;
    EXPECT_EQ(copies.count(readFile(folder.prog() / "letter.txt")), 1u);
    EXPECT_EQ(namesBeside(folder.prog()),
              (std::set<std::string>{"letter.txt", "newString.ini"}));
  }
  fs::remove_all(folder.root());
}

// A long run in a real console, as Windows gives one to a program started
// from Explorer: the Windows layer in the seam test's own console, with a
// clock that moves on 300 ms at each read, so that the line is due at the
// same point of the run whatever the machine's speed. The case reads the
// console back as the run goes on, and prints what it saw.
void runInConsole(const std::string& name) {
  const SeamRun run = runSeam(name);
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("seen ", 0) == 0)
      std::cout << line << "\n";
}

TEST(ConsoleProgress, ALongRunShowsHowFarItIsInItsConsoleWindow) {
  REQUIRE_WINE();
  runInConsole("console-read-back");
}

// A caller that captures standard output and error sees nothing new, and
// the console the program has stays as it was.
TEST(ConsoleProgress, NothingWhenItsOutputGoesToAFile) {
  REQUIRE_WINE();
  runInConsole("console-redirected");
}

// A run in a real console stopped once its line shows, by Ctrl+C, by
// Ctrl+Break or by the window closed (win32_seam_test.cpp): the console as
// it was before the process ends, the process ended as the system ends it,
// and the program folder as it was, the pending file gone.
class StoppedInConsole : public testing::TestWithParam<const char*> {};

TEST_P(StoppedInConsole, LeavesTheConsoleAndTheFolderAsTheyWere) {
  REQUIRE_WINE();
  const std::string name = "stopped-by-"s + GetParam();
  const SeamRun run = runLayerTest(TEXTMORPH_WINDOWS_SEAM, name, "seam-" + name);
  const fs::path root = fs::path(wineEnv().prefix) / "drive_c" / "t" /
                        ("seam-" + name);
  // Ended as the system ends it: Windows with STATUS_CONTROL_C_EXIT, as the
  // test does for the keys Wine does not send (Wine passes its low byte
  // on); Wine ends a process on Ctrl+C with 0.
  EXPECT_EQ(run.status, GetParam() == "ctrl-c"s ? 0 : 0x3A) << run.out;
  EXPECT_EQ(run.out.find("done\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("the run"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("stopped by "), std::string::npos) << run.out;
  // The run's pending file was there when it was stopped.
  EXPECT_NE(run.out.find("seen in prog .textmorph-"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("fail "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("seen row"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("seen title textmorph test console\n"),
            std::string::npos)
      << run.out;
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(root / "prog"))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"newString.ini", "textmorph.exe",
                                          "win32_seam_test.exe"}));
  EXPECT_EQ(fs::file_size(root / "data" / "big.log"), size_t{5} << 20);
}

INSTANTIATE_TEST_SUITE_P(Windows, StoppedInConsole,
                         testing::Values("ctrl-c", "ctrl-break",
                                         "closing-the-console"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return replaceAll(info.param, "-", "_");
                         });

// Files past 4 GiB, where offsets no longer fit in 32 bits.
TEST(LargeOnWindows, FilesPastFourGibibytes) {
  REQUIRE_WINE();
  for (const LargeSetting& setting : kLargeSettings) {
    WindowsCase c;
    c.run = {setting.name, {}, {"{data}/big.bin"}, 0, "", {}};
    c.patienceSeconds = 600;
    const CaseFolder folder("win-large-"s + setting.name, c.programFolder);
    writeFile(folder.prog() / "newString.ini", setting.settings);
    makeLargeInput(folder.root() / "data" / "big.bin", setting);
    const Report report = runCase(folder, c);
    EXPECT_EQ(report.exitStatus, std::optional<int>(0)) << report.raw;
    EXPECT_TRUE(report.windows.empty()) << report.raw;
    checkLargeOutput(folder.prog() / "big.bin", setting);
    fs::remove_all(folder.root());
  }
}

// The driver tells a box with an icon and two buttons from the program's:
// without this, "no icon, one button" could hold for a driver that sees
// neither.
TEST(Driver, SeesIconsAndEveryButton) {
  REQUIRE_WINE();
  const CaseFolder folder("driver", "prog");
  fs::copy_file(TEXTMORPH_WINE_DRIVER, folder.root() / "driver.exe");
  writeFile(folder.root() / "job.txt", "program " + folder.windowsRoot() +
                                           "\\driver.exe\n" +
                                           "command driver.exe --show-box\n");
  const Report report = runDriver({folder.windowsRoot() + "\\job.txt"},
                                  folder.root() / "wine.log");
  ASSERT_EQ(report.windows.size(), 1u) << report.raw;
  const Window& box = report.windows[0];
  EXPECT_EQ(box.caption, "DRIVER");
  EXPECT_EQ(box.texts,
            std::vector<std::string>{"A box for the driver to read."});
  EXPECT_EQ(box.buttons, (std::vector<std::string>{"1 OK", "2 Cancel"}));
  EXPECT_TRUE(box.icon);
  // 3 is what the box's program returns when OK was the button pressed.
  EXPECT_EQ(report.exitStatus, std::optional<int>(3)) << report.raw;
}

// Copied alone into a folder, it runs: it needs no DLL but the system's.
TEST(Executable, NeedsOnlySystemLibraries) {
  FILE* pipe = popen((shellQuote(TEXTMORPH_OBJDUMP) + " -p " +
                      shellQuote(TEXTMORPH_WINDOWS_EXE))
                         .c_str(),
                     "r");
  ASSERT_TRUE(pipe);
  std::string out;
  char chunk[4096];
  for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
    out.append(chunk, got);
  ASSERT_EQ(pclose(pipe), 0);
  std::set<std::string> dlls;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("DLL Name: ");
    if (at != std::string::npos)
      dlls.insert(line.substr(at + 10));
  }
  // user32.dll, for the message box, is loaded only when one is shown.
  EXPECT_EQ(dlls, (std::set<std::string>{"KERNEL32.dll", "msvcrt.dll"}));
}

// What Explorer shows of the file: its icon and version.
TEST(Executable, CarriesAnIconAndItsVersion) {
  REQUIRE_WINE();
  const Report report = runDriver(
      {"--describe", "Z:" + replaceAll(TEXTMORPH_WINDOWS_EXE, "/", "\\")},
      fs::path(TEXTMORPH_WINE_STATE) / "describe.log");
  EXPECT_NE(report.raw.find("icons 1\n"), std::string::npos) << report.raw;
  EXPECT_NE(report.raw.find("version " TEXTMORPH_VERSION "\n"),
            std::string::npos)
      << report.raw;
}

}  // namespace
