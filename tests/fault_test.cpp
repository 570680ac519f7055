// Every file-related system call of a run, failed one at a time. strace
// makes the Nth call of one kind return an error instead of doing it; the
// calls and their counts come from a plain traced run of the same case.
// Whatever fails, the user gets the right result, or exit status 1 and a
// message that gives the system's reason, with the old file as it was.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_cases.h"

namespace fs = std::filesystem;
using namespace run_cases;

namespace {

// Files are read and written with close-on-exec descriptors: the workers
// start programs while other workers lay out files.
std::optional<std::string> contentOf(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::string bytes;
  char buffer[1 << 16];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    bytes.append(buffer, static_cast<size_t>(n));
  close(fd);
  return bytes;
}

void putFile(const fs::path& path, const std::string& bytes, mode_t mode) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(fchmod(fd, mode), 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  close(fd);
}

mode_t modeOf(const fs::path& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// LeakSanitizer, in a sanitizer build, cannot work under ptrace.
std::vector<std::string> tracedEnvironment() {
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0)
      asan = std::string(*e) + ":detect_leaks=0";
    else
      env.emplace_back(*e);
  }
  env.push_back(asan);
  return env;
}

// The file a run's standard output goes to, beside its errors: the
// program prints nothing there, whatever fails.
fs::path outputBeside(const fs::path& errors) {
  return errors.parent_path() / "output";
}

// Runs argv in folder with its standard error into errors and its standard
// output beside it; gives the exit status, or 128 and the signal that ended
// it.
int runAndWait(const std::vector<std::string>& argv, const fs::path& folder,
               const fs::path& errors,
               const std::vector<std::string>* env = nullptr) {
  const fs::path output = outputBeside(errors);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args, envp;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  if (env) {
    for (const std::string& var : *env)
      envp.push_back(const_cast<char*>(var.c_str()));
    envp.push_back(nullptr);
  }
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr,
                                  args.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed)
    return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One run of the program as a user starts it, and what a run must leave.
struct Scenario {
  const char* name;
  const char* settings;  // nullptr: newString.ini is missing, and recreated
  std::string input;
  bool inPlace;          // dropped from the program folder
  std::string result;    // of the processed input
  // How the run goes about it, seen in its calls: the input mapped rather
  // than read, and the output read back from the pending file.
  bool mapped;
  bool readsBack;
  // An earlier output in the program folder, for a file dropped from the
  // data folder; nullptr: none.
  const char* earlier = nullptr;
  // On a file system that cannot make a file without a name: the run makes
  // a named one, and each of its calls is failed there.
  bool named = false;
  // Run where the process may use two processors, large enough that the
  // copy is written on a second thread; every other case runs on one
  // processor, and so in one thread.
  bool twoThreads = false;
};

// Test names say which case failed; the default printer would dump bytes.
void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

const char kLeftover[] = ".textmorph-Dead01";  // of a run that was killed

// A scratch folder with a program folder and a data folder, laid out again
// for every run.
class Folders {
 public:
  explicit Folders(const Scenario& s) : scenario_(s) {
    // Names of one length: a sanitizer's runtime reads the process's map
    // of memory, paths included, and makes more calls for a longer one.
    std::random_device random;
    char name[40];
    std::snprintf(name, sizeof name, "textmorph-fault-%08x%08x", random(),
                  random());
    root_ = fs::temp_directory_path() / name;
    fs::create_directories(root_ / "prog");
    fs::create_directories(root_ / "data");
    fs::copy_file(TEXTMORPH_BINARY, program());
    // Everything checked after a run is made with this umask.
    const mode_t mask = umask(022);
    umask(mask);
    newFileMode_ = 0664 & ~mask;
  }
  ~Folders() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;

  fs::path root() const { return root_; }
  fs::path program() const { return root_ / "prog" / "textmorph"; }
  fs::path settings() const { return root_ / "prog" / "newString.ini"; }
  fs::path dropped() const {
    return root_ / (scenario_.inPlace ? "prog" : "data") / "in.txt";
  }
  // The file a run puts in place.
  fs::path target() const {
    return scenario_.settings ? root_ / "prog" / "in.txt" : settings();
  }
  // What the target holds, and its permission bits, after a run that did
  // its work, and before one.
  std::string targetResult() const {
    return scenario_.settings ? scenario_.result : kDefaultSettings;
  }
  std::optional<std::string> targetBefore() const {
    if (scenario_.inPlace)
      return scenario_.input;
    if (scenario_.earlier)
      return scenario_.earlier;
    return std::nullopt;
  }
  // An existing file keeps its bits: 0600 shows a file that lost them.
  mode_t targetMode() const {
    return targetBefore() ? 0600 : newFileMode_;
  }

  void layOut() const {
    for (const fs::path& folder : {root_ / "prog", root_ / "data"})
      for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        if (entry.path() != program())
          fs::remove_all(entry.path());
    if (scenario_.settings)
      putFile(settings(), scenario_.settings, 0644);
    putFile(root_ / "prog" / kLeftover, "left behind", 0600);
    putFile(dropped(), scenario_.input, scenario_.inPlace ? 0600 : 0644);
    if (scenario_.earlier)
      putFile(target(), scenario_.earlier, 0600);
  }

  std::vector<std::string> command() const {
    return {program().string(), dropped().string()};
  }

 private:
  const Scenario& scenario_;
  fs::path root_;
  mode_t newFileMode_;
};

// Which of the run's files a call works on; a failure there has a message
// of its own.
enum class Side { Input, Settings, Output, OwnPath, Message };

struct Injection {
  std::string call;  // as strace names it
  int occurrence;    // of its kind in the run, start-up's calls included
  std::string line;  // as the plain run made it
  Side side;
  bool folderSync;   // the sync of the folder after the rename
};

std::vector<std::string> argumentsOf(const std::string& text);

// A traced line without the thread's id that strace -f puts before each
// call, as "N " in a file of its own or "[pid N] "; that id, or 0.
std::string withoutThread(const std::string& line, int* thread = nullptr) {
  if (thread)
    *thread = 0;
  size_t from = line.rfind("[pid ", 0) == 0 ? 5 : 0;
  const size_t digits = line.find_first_not_of("0123456789", from);
  if (digits == from || digits == std::string::npos ||
      (line[digits] != ' ' && line[digits] != ']'))
    return line;
  if (thread)
    *thread = std::atoi(line.c_str() + from);
  return line.substr(line.find_first_not_of("] ", digits));
}

// A traced call as the same call in another run shows it: its name, first
// and last argument, without addresses and random names.
std::string signature(const std::string& traced) {
  const std::string line = withoutThread(traced);
  const size_t open = line.find('(');
  const size_t close = line.rfind(')', line.rfind(" = "));
  if (open == std::string::npos || close == std::string::npos)
    return line;
  // A thread's creation names the new thread's id and memory only.
  if (line.rfind("clone", 0) == 0)
    return line.substr(0, open);
  std::vector<std::string> args =
      argumentsOf(line.substr(open + 1, close - open - 1));
  // What a call fills in is shown as an address where it failed.
  for (std::string* arg : {&args.front(), &args.back()})
    if (!arg->empty() && arg->front() == '{')
      *arg = "0x0";
  static const std::regex varying(
      "0x[0-9a-f]+|textmorph-fault-[0-9a-f]{16}|\\.textmorph-[0-9A-Za-z]{6}");
  return std::regex_replace(
      line.substr(0, open) + "(" + args.front() + ", " + args.back() + ")",
      varying, "*");
}

bool isRead(const std::string& call) {
  return call == "read" || call == "readv" || call.rfind("pread", 0) == 0;
}
bool isWrite(const std::string& call) {
  return call == "write" || call == "writev" || call.rfind("pwrite", 0) == 0;
}
bool isSync(const std::string& call) {
  return call == "fsync" || call == "fdatasync";
}
bool isTruncation(const std::string& call) {
  return call == "ftruncate" || call == "truncate";
}
bool isRename(const std::string& call) { return call.rfind("rename", 0) == 0; }
// The name given to a pending file that had none.
bool isLink(const std::string& call) { return call == "linkat"; }
// The pending file made without a name, where the file system can.
bool isUnnamedOpen(const std::string& line) {
  return line.find("O_TMPFILE") != std::string::npos;
}
bool isStat(const std::string& call) {
  return call == "fstat" || call == "newfstatat" || call == "statx";
}

struct Fault {
  const char* name;
  int code;
};
const Fault kEIO{"EIO", EIO}, kENOSPC{"ENOSPC", ENOSPC}, kEINTR{"EINTR", EINTR},
    kEOPNOTSUPP{"EOPNOTSUPP", EOPNOTSUPP};

// EIO anywhere; no space where data goes to disk; an interruption where a
// call can be cut short by a signal; a file system that cannot make a file
// without a name, where one is asked for: the run then makes a named one.
std::vector<Fault> faultsFor(const std::string& call, const std::string& line) {
  std::vector<Fault> faults = {kEIO};
  if (isUnnamedOpen(line))
    faults.push_back(kEOPNOTSUPP);
  if (isWrite(call) || isSync(call) || isTruncation(call))
    faults.push_back(kENOSPC);
  if (isRead(call) || isWrite(call))
    faults.push_back(kEINTR);
  return faults;
}

// The arguments of a traced call, split at top-level commas.
std::vector<std::string> argumentsOf(const std::string& text) {
  std::vector<std::string> args(1);
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\')
        args.back().push_back(text[i++]);
      else if (c == '"')
        quoted = false;
      args.back().push_back(text[i]);
      continue;
    }
    if (c == '"')
      quoted = true;
    if (c == '[' || c == '{' || c == '(')
      ++depth;
    if (c == ']' || c == '}' || c == ')')
      --depth;
    if (c == ',' && depth == 0) {
      args.emplace_back();
      ++i;  // the space after
      continue;
    }
    args.back().push_back(c);
  }
  return args;
}

bool isNumber(const std::string& word) {
  return !word.empty() &&
         word.find_first_not_of("0123456789") == std::string::npos;
}

// A number or an address as strace shows it; 0 for NULL.
uint64_t number(const std::string& word) {
  return std::strtoull(word.c_str(), nullptr, 0);
}

std::string unquote(const std::string& word) {
  return word.size() >= 2 && word.front() == '"'
             ? word.substr(1, word.size() - 2)
             : word;
}

// The file-related calls the program itself made, from a trace by
// `strace -k -e trace=%file,%desc,%memory`: those with main() on their
// stack, which leaves out the loader's and the runtime's start-up, and none
// of a sanitizer's runtime, which a sanitizer build makes for its own checks.
// Memory calls count where they map a file or touch its mapping. With
// threads (strace -f), a call's count is of its kind in its own thread, as
// strace counts for an injection; the thread that writes the copy is known
// by the function it runs, and only its calls are kept, as strace fails
// the Nth call of a kind in every thread at once.
std::vector<Injection> programCalls(const std::string& trace,
                                    const Folders& folders, bool twoThreads) {
  std::vector<Injection> found;
  std::map<std::pair<int, std::string>, int> seen;
  std::map<int, Side> fds = {{2, Side::Message}};
  std::set<int> folderFds;
  std::map<uint64_t, std::pair<uint64_t, Side>> mappings;  // start: end, side
  bool pendingMade = false;
  // Once the settings are read, the input's path is looked at only as the
  // output's, where the file is dropped from the program folder.
  bool settingsOpened = false;
  const std::string input = folders.dropped().string();
  const std::string settings = folders.settings().string();
  // The side of a file named by its path, as the run is at now.
  auto sideOfPath = [&](const std::string& path) {
    if (path == "/proc/self/exe")
      return Side::OwnPath;
    if (!pendingMade && path == input)
      return settingsOpened ? Side::Output : Side::Input;
    if (!pendingMade && path == settings)
      return Side::Settings;
    return Side::Output;
  };
  std::istringstream lines(trace);
  std::string line;
  std::getline(lines, line);
  while (lines) {
    int thread = 0;
    const std::string call = withoutThread(line, &thread);
    bool fromMain = false, fromSanitizer = false, fromWriter = false;
    while (std::getline(lines, line) && line.rfind(" > ", 0) == 0) {
      fromMain = fromMain || line.find("(main+") != std::string::npos;
      fromWriter = fromWriter || line.find("writeBlocks") != std::string::npos;
      for (const char* runtime :
           {"(__sanitizer::", "(__asan::", "(__ubsan::", "(__lsan::"})
        fromSanitizer =
            fromSanitizer || line.find(runtime) != std::string::npos;
    }
    // strace pads short calls out to a column before " = ".
    const size_t open = call.find('(');
    const size_t equals = call.rfind(" = ");
    const size_t close =
        equals == std::string::npos ? equals : call.rfind(')', equals);
    if (open == std::string::npos || close == std::string::npos ||
        close < open)
      continue;  // the exit
    const std::string name = call.substr(0, open);
    const int occurrence = ++seen[{thread, name}];
    const std::vector<std::string> args =
        argumentsOf(call.substr(open + 1, close - open - 1));
    const std::string result = call.substr(equals + 3);
    const long long value = std::strtoll(result.c_str(), nullptr, 0);
    std::optional<Side> side;
    if (name == "mmap" && args.size() == 6) {
      const int fd = std::atoi(args[4].c_str());
      if (fd >= 0 && fds.count(fd)) {
        side = fds[fd];
        mappings[number(result)] = {number(result) + number(args[1]), *side};
      }
    } else if (name == "munmap" || name == "madvise" || name == "mprotect" ||
               name == "mremap" || name == "brk") {
      const uint64_t at = number(args[0]);
      auto m = mappings.upper_bound(at);
      if (m != mappings.begin() && at < std::prev(m)->second.first)
        side = std::prev(m)->second.second;
    } else if (isNumber(args[0])) {
      const int fd = std::stoi(args[0]);
      side = fds.count(fd) ? fds[fd] : Side::Output;
    } else {
      // A path: the first quoted argument.
      for (const std::string& arg : args)
        if (!arg.empty() && arg.front() == '"') {
          side = sideOfPath(unquote(arg));
          break;
        }
      if (!side)
        side = Side::Output;
    }
    if (name == "openat" && *side == Side::Settings)
      settingsOpened = true;
    if (name == "openat" && value >= 0) {
      fds[static_cast<int>(value)] = *side;
      if (call.find("O_DIRECTORY") != std::string::npos)
        folderFds.insert(static_cast<int>(value));
      else
        folderFds.erase(static_cast<int>(value));
      if (call.find("O_CREAT") != std::string::npos || isUnnamedOpen(call))
        pendingMade = true;
    }
    if (name == "fcntl" && value >= 0 && args[1].rfind("F_DUPFD", 0) == 0)
      fds[static_cast<int>(value)] = *side;
    if (name == "munmap" && side)
      mappings.erase(std::prev(mappings.upper_bound(number(args[0]))));
    // The thread's creation is the one call of the run's own thread kept
    // where there are two.
    const bool kept = twoThreads ? fromWriter || name.rfind("clone", 0) == 0
                                 : fromMain;
    if (!kept || fromSanitizer || !side)
      continue;
    const bool onFolder =
        isNumber(args[0]) && folderFds.count(std::stoi(args[0])) != 0;
    found.push_back({name, occurrence, call, *side, isSync(name) && onFolder});
  }
  return found;
}

struct Outcome {
  std::string call;
  const char* fault;
  int status;
  std::string unsound;  // empty when the run ended one of the two right ways
};

std::string sideMessage(const Scenario& s, const Folders& folders, Side side) {
  switch (side) {
    case Side::Input:
      return kCannotRead + folders.dropped().string();
    case Side::Settings:
      return kSettingsUnreadable + folders.settings().string();
    case Side::OwnPath:
      return kOwnFolderUnknown;
    case Side::Output:
    case Side::Message:
      break;
  }
  return s.settings ? kCannotWrite + folders.target().string()
                    : kNotRecreated + folders.settings().string();
}

std::string octal(mode_t mode) {
  std::ostringstream text;
  text << std::oct << mode;
  return text.str();
}

// What is wrong with the state a run left, or empty.
//
// A failed read, write, read-back, truncation, sync, link or rename must
// fail the run, and so must a failed look at the dropped file: without it
// the run cannot tell whether what it read is one version of the file.
// There are two exceptions. The folder's sync comes after the rename: the
// new file is in place by then, its data synced before it took the name, so
// the run has nothing to undo and ends with 0 and the new file; that sync
// only makes the new name itself last through a crash, and not every file
// system can sync a folder. And a message the program could not write
// leaves the user without it, and nothing else changed.
std::string judge(const Scenario& s, const Folders& folders,
                  const Injection& at, const Fault& fault, int status,
                  const std::string& message) {
  const bool mustFail = fault.code != EINTR && at.side != Side::Message &&
                        (isRead(at.call) || isWrite(at.call) ||
                         (isSync(at.call) && !at.folderSync) ||
                         isTruncation(at.call) || isRename(at.call) ||
                         isLink(at.call) ||
                         (isStat(at.call) && at.side == Side::Input));
  const std::optional<std::string> target = contentOf(folders.target());
  if (!s.inPlace && contentOf(folders.dropped()) != s.input)
    return "the dropped file changed";
  if (status == 0) {
    if (mustFail)
      return "exit 0 after a failed " + at.call;
    const std::string success =
        s.settings ? "" : "TEXTMORPH: " + kRecreated + "\n";
    // Where the message itself could not be written, the user sees none.
    if (message != success && !(at.side == Side::Message && message.empty() &&
                                fault.code != EINTR))
      return "exit 0 with the message \"" + message + "\"";
    if (target != folders.targetResult())
      return "exit 0 without the right result";
    if (modeOf(folders.target()) != folders.targetMode())
      return "exit 0 with permission bits " + octal(modeOf(folders.target())) +
             ", not " + octal(folders.targetMode());
    if (!s.settings && fs::exists(folders.root() / "prog" / "in.txt"))
      return "an output written while the settings were recreated";
    return "";
  }
  if (status != 1)
    return "ended with status " + std::to_string(status) + ": " + message;
  if (fault.code == EINTR)
    return "an interruption reported: " + message;
  const std::string expected = "TEXTMORPH: " +
                               sideMessage(s, folders, at.side) + " (" +
                               strerror(fault.code) + ")\n";
  if (message != expected)
    return "exit 1 with the message \"" + message + "\", not \"" + expected +
           "\"";
  if (target != folders.targetBefore())
    return "exit 1 and the old file changed";
  if (target && modeOf(folders.target()) != folders.targetMode())
    return "exit 1 and the old file's permission bits changed";
  return "";
}

// After any run the next one, without faults, sweeps what it left and
// does its work.
std::string judgeNextRun(const Folders& folders, int status) {
  if (status != 0)
    return "the next run ended with status " + std::to_string(status);
  if (contentOf(folders.target()) != folders.targetResult())
    return "the next run left a wrong result";
  for (const fs::directory_entry& entry :
       fs::directory_iterator(folders.root() / "prog")) {
    const std::string name = entry.path().filename().string();
    if (name != "textmorph" && name != "newString.ini" && name != "in.txt")
      return "the next run left " + name + " behind";
  }
  return "";
}

std::string describe(const Injection& at, const Fault& fault) {
  return at.call + " #" + std::to_string(at.occurrence) + " with " +
         fault.name + ", at " + at.line;
}

std::string readAll(const fs::path& path) {
  return contentOf(path).value_or("");
}

class FaultAtEveryCall : public testing::TestWithParam<Scenario> {};

TEST_P(FaultAtEveryCall, EndsWithTheResultOrTheReason) {
  if (std::system("strace -V >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is not installed (apt-get install strace)";
  if (std::system("strace -k -e trace=none true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "this strace cannot show stacks (-k), which tell the "
                    "program's own calls from start-up's";
  const Scenario& s = GetParam();
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> env = tracedEnvironment();
  // Every run with the same layout of memory, where the system allows it:
  // a sanitizer's runtime makes calls of its own that depend on it.
  std::vector<std::string> strace = {"strace", "-qq", "-e", "signal=none"};
  if (s.twoThreads)
    strace.push_back("-f");
  if (std::system("setarch -R true >/dev/null 2>&1") == 0)
    strace.insert(strace.begin(), {"setarch", "-R"});
  // One processor, one thread: each worker below runs its programs on a
  // processor of its own.
  auto pinned = [&](int processor) {
    std::vector<std::string> argv;
    if (!s.twoThreads)
      argv = {"taskset", "-c", std::to_string(processor)};
    argv.insert(argv.end(), strace.begin(), strace.end());
    return argv;
  };
  const std::string traced = s.twoThreads
                                 ? "trace=%file,%desc,%memory,clone,clone3"
                                 : "trace=%file,%desc,%memory";

  // The plain run, traced with stacks; forced goes to strace too.
  std::vector<Injection> injections;
  auto tracePlainRun = [&](const std::vector<std::string>& forced) {
    Folders folders(s);
    folders.layOut();
    const fs::path trace = folders.root() / "trace";
    std::vector<std::string> argv = pinned(0);
    argv.insert(argv.end(), forced.begin(), forced.end());
    for (const std::string& arg :
         {std::string("-k"), std::string("-e"),
          traced, std::string("-o"),
          trace.string()})
      argv.push_back(arg);
    for (const std::string& arg : folders.command())
      argv.push_back(arg);
    const fs::path errors = folders.root() / "errors";
    const int status = runAndWait(argv, folders.root(), errors, &env);
    ASSERT_EQ(judge(s, folders, {"none", 0, "", Side::Output, false},
                    {"none", 0}, status, readAll(errors)),
              "");
    EXPECT_EQ(readAll(outputBeside(errors)), "");
    injections = programCalls(readAll(trace), folders, s.twoThreads);
  };
  tracePlainRun({});
  // A file system without unnamed files, made by failing that open in
  // every run. strace fails one call of a kind at a time: the other opens
  // are failed in the other scenarios, where they meet the same code.
  std::vector<std::string> forced;
  if (s.named) {
    int unnamedOpen = 0;
    for (const Injection& at : injections)
      if (isUnnamedOpen(at.line))
        unnamedOpen = at.occurrence;
    ASSERT_GT(unnamedOpen, 0) << "no file without a name was made";
    forced = {"-e", "inject=openat:error=EOPNOTSUPP:when=" +
                        std::to_string(unnamedOpen)};
    tracePlainRun(forced);
    std::erase_if(injections,
                  [](const Injection& at) { return at.call == "openat"; });
  }
  if (HasFatalFailure())
    return;
  // The case takes the way through the program it was made for.
  auto made = [&](const char* call, Side side) {
    for (const Injection& at : injections)
      if (at.call == call && at.side == side)
        return true;
    return false;
  };
  const bool madeThread = made("clone3", Side::Output) ||
                          made("clone", Side::Output);
  if (s.twoThreads) {
    // The second thread was made, and wrote the copy; only its calls, and
    // its making, are failed here.
    EXPECT_TRUE(madeThread);
    EXPECT_TRUE(made("writev", Side::Output));
  } else {
    // Every run opens the dropped file and writes its target: a case whose
    // calls were not found would otherwise fail nothing.
    // (Where the pending file is forced to have a name, no open is failed.)
    EXPECT_TRUE(made("openat", Side::Input) || s.named);
    EXPECT_TRUE(made("write", Side::Output) || made("writev", Side::Output));
    EXPECT_TRUE(made("rename", Side::Output));
    EXPECT_EQ(made("read", Side::Input) || made("mmap", Side::Input),
              s.settings != nullptr);
    EXPECT_EQ(made("mmap", Side::Input), s.mapped);
    EXPECT_EQ(made("pread64", Side::Output), s.readsBack);
    EXPECT_EQ(made("linkat", Side::Output), !s.named);
    EXPECT_FALSE(madeThread);
  }

  struct Job {
    const Injection* at;
    Fault fault;
  };
  std::vector<Job> jobs;
  for (const Injection& at : injections)
    for (const Fault& fault : faultsFor(at.call, at.line))
      jobs.push_back({&at, fault});

  std::mutex lock;
  size_t next = 0;
  std::vector<Outcome> outcomes;
  auto worker = [&](Folders* folders, int processor) {
    const fs::path trace = folders->root() / "trace";
    const fs::path errors = folders->root() / "errors";
    for (;;) {
      Job job;
      {
        std::lock_guard<std::mutex> hold(lock);
        if (next == jobs.size())
          return;
        job = jobs[next++];
      }
      const Injection& at = *job.at;
      folders->layOut();
      // The program alone, without -f where it has one thread: a child,
      // such as a sanitizer's symbolizer, would count calls of its own. A
      // run that hangs ends with 124.
      std::vector<std::string> argv = {"timeout", "-k", "10", "120"};
      const std::vector<std::string> tracer = pinned(processor);
      argv.insert(argv.end(), tracer.begin(), tracer.end());
      argv.insert(argv.end(), forced.begin(), forced.end());
      for (const std::string& arg :
           {std::string("-o"), trace.string(), std::string("-e"),
            "trace=" + at.call + (forced.empty() ? "" : ",openat"),
            std::string("-e"),
            "inject=" + at.call + ":error=" + job.fault.name +
                ":when=" + std::to_string(at.occurrence)})
        argv.push_back(arg);
      for (const std::string& arg : folders->command())
        argv.push_back(arg);
      const int status = runAndWait(argv, folders->root(), errors, &env);
      Outcome outcome{at.call, job.fault.name, status, ""};
      std::string injected;
      std::istringstream traced(readAll(trace));
      for (std::string line; std::getline(traced, line);)
        if (line.find("(INJECTED)") != std::string::npos &&
            withoutThread(line).rfind(at.call + "(", 0) == 0)
          injected = line;
      if (signature(injected) != signature(at.line))
        outcome.unsound = "the run made another call there than the plain "
                          "one: " + injected;
      if (outcome.unsound.empty())
        outcome.unsound =
            judge(s, *folders, at, job.fault, status, readAll(errors));
      if (outcome.unsound.empty() && !readAll(outputBeside(errors)).empty())
        outcome.unsound = "printed on standard output: " +
                          readAll(outputBeside(errors));
      if (outcome.unsound.empty())
        outcome.unsound = judgeNextRun(
            *folders, runAndWait(folders->command(), folders->root(), errors));
      if (!outcome.unsound.empty())
        outcome.unsound += "\n  when " + describe(at, job.fault);
      std::lock_guard<std::mutex> hold(lock);
      outcomes.push_back(outcome);
    }
  };
  {
    // The folders are made before the threads: copying the program leaves
    // no descriptor open for another thread's child to inherit.
    Folders first(s), second(s);
    const int processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::thread other(worker, &second, 1 % processors);
    worker(&first, 0);
    other.join();
  }

  // What happened, by call and fault: runs that ended with 0 and with 1.
  std::map<std::string, std::pair<int, int>> counts;
  for (const Outcome& o : outcomes) {
    auto& [ok, failed] = counts[o.call + " " + o.fault];
    (o.status == 0 ? ok : failed) += 1;
    if (!o.unsound.empty())
      ADD_FAILURE() << s.name << ": " << o.unsound;
  }
  std::ostringstream table;
  table << s.name << ": " << outcomes.size() << " runs in "
        << std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now() - start).count()
        << " s; call fault: exit 0 / exit 1\n";
  for (const auto& [key, c] : counts)
    table << "  " << key << ": " << c.first << " / " << c.second << "\n";
  std::cout << table.str();
}

std::string lines(const char* line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += line;
  return text;
}

const char kStreamed[] = "New= hometown\r\nOld= mobile\r\n";
const char kSpilled[] = "New= \r\nOld= ab\r\n";
// Over 1 MiB, so that it is mapped; the smaller one is read.
const std::string kMappedInput = lines("a mobile line\r\n", 80000);
const std::string kMappedResult = lines("a hometown line\r\n", 80000);
const std::string kReadInput = lines("a mobile line\r\n", 2000);
const std::string kReadResult = lines("a hometown line\r\n", 2000);
// Past the size from which the copy is written on a second thread, and
// sent to the disk as it goes.
const std::string kLargeInput = lines("a mobile line\r\n", 1200000);
const std::string kLargeResult = lines("a hometown line\r\n", 1200000);
// Deletions reach back through megabytes written out to the pending file.
const std::string kSpilledInput = nestedDeletions(3 << 20);
const std::string kSpilledResult = nestedDeletionsDone();

INSTANTIATE_TEST_SUITE_P(
    Runs, FaultAtEveryCall,
    testing::Values(
        Scenario{"InPlaceMapped", kStreamed, kMappedInput, true, kMappedResult,
                 true, false},
        Scenario{"InPlaceRead", kStreamed, kReadInput, true, kReadResult,
                 false, false},
        Scenario{"InPlaceSpilled", kSpilled, kSpilledInput, true,
                 kSpilledResult, true, true},
        Scenario{"NewMapped", kStreamed, kMappedInput, false, kMappedResult,
                 true, false},
        Scenario{"NewRead", kStreamed, kReadInput, false, kReadResult, false,
                 false},
        Scenario{"NewSpilled", kSpilled, kSpilledInput, false, kSpilledResult,
                 true, true},
        Scenario{"EarlierOutputReplaced", kStreamed, kReadInput, false,
                 kReadResult, false, false, "an earlier result"},
        // The dropped file is opened, then closed unread.
        Scenario{"SettingsRecreated", nullptr, kReadInput, false, "", false,
                 false},
        Scenario{"InPlaceMappedNamed", kStreamed, kMappedInput, true,
                 kMappedResult, true, false, nullptr, true},
        Scenario{"EarlierOutputReplacedNamed", kStreamed, kReadInput, false,
                 kReadResult, false, false, "an earlier result", true},
        Scenario{"SettingsRecreatedNamed", nullptr, kReadInput, false, "",
                 false, false, nullptr, true},
        // Written on a second thread, over an earlier result, so that it is
        // sent to the disk as it goes: each write and each start of the
        // disk there failed in turn, and the thread's creation.
        Scenario{"WrittenOnASecondThread", kStreamed, kLargeInput, false,
                 kLargeResult, true, false, "an earlier result", false, true}),
    [](const testing::TestParamInfo<Scenario>& info) {
      return std::string(info.param.name);
    });

}  // namespace
