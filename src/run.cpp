#include "run.h"

#include <new>
#include <string>
#include <vector>

#include "budget.h"
#include "gather.h"
#include "paths.h"
#include "platform/platform.h"
#include "progress.h"
#include "replace.h"
#include "settings.h"

namespace {

const char kNoFileMessage[] =
    "Error. Please drop file onto application window (drag n' drop)";
const char kSettingsRecreatedMessage[] =
    "Error. newString.ini file could not be found. (File recreated in current "
    "directory)";

// Where the user can do something about a cause the system names, a short
// word on what.
const char kFolderNotWritableHint[] =
    " textmorph writes its copies and newString.ini into its own folder, "
    "which this account cannot write to: move textmorph into a folder of "
    "your own.";

// The dropped file, a view at a time. Where a person watches, a run that
// lasts shows how far it is; the clock is read once a view, and not at all
// where no one watches.
struct InputSource : ByteSource {
  platform::InputFile* file;
  const bool watched = platform::progressWatched();
  Progress progress;
  uint64_t read = 0;
  InputSource(platform::InputFile* f, const std::string& name) : file(f) {
    progress.name = name;
    progress.total = f->size;
    progress.sizeKnown = !f->readToEnd;
    progress.startMs = watched ? platform::clockMs() : 0;
  }
  // The input is all read, and the copy goes to disk: the last of it, and
  // on a slow disk or for a large file that takes seconds, with no more
  // bytes read to show it. Where a line shows, it says so.
  void showSaving() {
    if (!watched || progress.drawnMs < 0)
      return;
    progress.saving = true;
    // No speed, no time left: the clock has nothing to add.
    const ProgressLine line = progressLine(progress, read, progress.drawnMs,
                                           platform::progressWidth());
    platform::drawProgress(line.text, line.columns, line.title);
  }
  int64_t next(const char** data) override {
    const int64_t got = platform::nextInput(file, data);
    if (watched && got >= 0) {
      read += static_cast<uint64_t>(got);
      const int64_t now = platform::clockMs();
      if (progressDue(&progress, now, got == 0)) {
        const ProgressLine line =
            progressLine(progress, read, now, platform::progressWidth());
        platform::drawProgress(line.text, line.columns, line.title);
      }
    }
    return got;
  }
};

// The engine's output, gathered into few long pieces, to the pending file.
struct PendingSink : GatheringSink {
  platform::PendingFile* file;
  explicit PendingSink(platform::PendingFile* f) : file(f) {}
  bool writePieces(const platform::Piece* pieces, size_t count) override {
    return platform::writePending(file, pieces, count);
  }
  bool takeBackWritten(char* buffer, size_t size) override {
    return platform::takeBackPending(file, buffer, size);
  }
};

// The system's reason for a failure, as the end of a message.
std::string because(int error) {
  return " (" + platform::describeError(error) + ")";
}

// A path as a message shows it. A space or a dot at its end would read as
// part of the message, and a space at its start as none at all; such a
// path is put in double quotes, as a user would type it. Others stand as
// they are.
std::string shown(const std::string& path) {
  if (!path.empty() &&
      (path.front() == ' ' || path.back() == ' ' || path.back() == '.'))
    return '"' + path + '"';
  return path;
}

const char kCannotRead[] = "Error. The dropped file could not be read: ";
const char kCannotWrite[] =
    "Error. The processed file could not be written: ";

std::string cannotRead(const RunPaths& paths, int error) {
  return kCannotRead + shown(paths.inputPath) + because(error);
}

std::string cannotWrite(const RunPaths& paths, int error) {
  return kCannotWrite + shown(paths.outputPath) + because(error);
}

// A path that ends in a folder separator names a folder, or nothing: never
// the file the user meant, which the run would otherwise read whole before
// the copy's name, empty, fails.
bool endsInSeparator(const std::string& path) {
  if (path.empty())
    return false;
  return path.back() == '/' ||
         (platform::kWindowsPaths && path.back() == '\\');
}

// Shows text and gives the exit status of a run that failed. The line that
// showed how far the run was goes first.
int fail(const std::string& text) {
  platform::eraseProgress();
  platform::showMessage(text);
  return 1;
}

std::string refusalMessage(ReplaceStatus status, uint64_t inputSize) {
  switch (status) {
    case ReplaceStatus::EmptySearch:
      return "Error. The search text on line 2 of newString.ini is empty.";
    case ReplaceStatus::ReplacementHoldsSearch:
      return "Error. The replacement text contains the search text, so the "
             "replacements would never end.";
    case ReplaceStatus::TooLarge:
      return "Error. The replacements keep making the file larger; the result "
             "would pass " + std::to_string(resultCeiling(inputSize)) +
             " bytes.";
    case ReplaceStatus::Endless:
      return "Error. The replacements keep making new occurrences; they would "
             "not end within " + std::to_string(resultCeiling(inputSize)) +
             " replacements.";
    default:
      return "";
  }
}

// Why the copy must not take the output's name, or empty. No system call
// refuses these: the run itself does. The program is never written over,
// whatever name reaches it; nor is a file through another name of it, such
// as its short name, which the user would not know for that file's. The
// settings file may be: dropping it rewrites the settings.
std::string outputRefusal(const RunPaths& paths,
                          const std::string& executablePath) {
  platform::FileIdentity output, program;
  std::string ownName;
  int error = 0;
  switch (platform::lookUpFile(paths.outputPath, &output, &ownName, &error)) {
    case platform::Lookup::Missing:
      return "";
    case platform::Lookup::Failed:
      return cannotWrite(paths, error);
    case platform::Lookup::Found:
      break;
  }
  if (platform::lookUpFile(executablePath, &program, nullptr, &error) !=
      platform::Lookup::Found)
    return cannotWrite(paths, error);
  if (output == program)
    return kCannotWrite + shown(paths.outputPath);
  if (!ownName.empty())
    return kCannotWrite + shown(paths.outputPath) +
           " (another name of the file " + shown(ownName) +
           ", which is left as it is)";
  return "";
}

// The processed file is complete; puts it in place of the output.
int commit(const RunPaths& paths, platform::PendingFile* output) {
  if (platform::commitPending(output, paths.outputPath))
    return 0;
  if (!output->oldFileKeptAt.empty())
    return fail("Error. The processed file could not take the old file's "
                "place: " + shown(paths.outputPath) + because(output->error) +
                ". The old file is now " + shown(output->oldFileKeptAt) +
                ", and the processed one " + shown(output->path) + ".");
  return fail(cannotWrite(paths, output->error));
}

// True if input is still the version opened. A copy is made from one
// version or it is no copy: what a program writing the file meanwhile put
// in it, the copy may hold unsearched, from where it lies in the mapping.
bool unchanged(platform::InputFile* input, const platform::FileVersion& opened) {
  platform::FileVersion now;
  if (!platform::inputVersion(input, &now))
    return false;
  if (now == opened)
    return true;
  input->error = platform::kInputChanged;
  return false;
}

// Everything after the dropped file is open; the caller closes it.
int processOpenFile(const RunPaths& paths, const std::string& executablePath,
                    platform::InputFile* input,
                    const platform::FileVersion& opened) {
  ReplaceSettings settings;
  int error = 0;
  switch (loadSettings(paths.settingsPath, &settings, &error)) {
    case LoadResult::Missing:
      platform::closeInput(input);
      if (!recreateDefaultSettings(paths.settingsPath, &error))
        return fail("Error. newString.ini file could not be found, and could "
                    "not be recreated: " + shown(paths.settingsPath) +
                    because(error) +
                    (platform::isWriteRefused(error) ? kFolderNotWritableHint
                                                     : ""));
      platform::showMessage(kSettingsRecreatedMessage);
      return 0;
    case LoadResult::Unreadable:
      return fail("Error. newString.ini file could not be read: " +
                  shown(paths.settingsPath) + because(error));
    case LoadResult::Loaded:
      break;
  }
  if (ReplaceStatus refused = checkSettings(settings);
      refused != ReplaceStatus::Done)
    return fail(refusalMessage(refused, input->size));

  if (const std::string refused = outputRefusal(paths, executablePath);
      !refused.empty())
    return fail(refused);
  platform::PendingFile output;
  if (!platform::createPendingFile(paths.programDirectory, &output))
    return fail(cannotWrite(paths, output.error) +
                (platform::isWriteRefused(output.error) ? kFolderNotWritableHint
                                                        : ""));
  // A copy of a download is one too: it keeps the mark that makes Windows
  // warn before running or opening it.
  output.madeFrom = paths.inputPath;
  InputSource source(input, paths.baseName);
  PendingSink sink(&output);
  ReplaceStatus status = ReplaceStatus::Done;
  bool outOfMemory = false;
  try {
    status = replaceStream(source, sink, settings, input->size);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  if (status == ReplaceStatus::WriteFailed &&
      output.error == platform::kInputShrank) {
    // A write from the input where it lies fails when the input lost it.
    input->error = platform::kInputShrank;
    status = ReplaceStatus::ReadFailed;
  } else if (status != ReplaceStatus::ReadFailed && !unchanged(input, opened)) {
    // Every byte of the copy is written. Whatever the engine made of a file
    // that changed meanwhile counts for nothing, a refusal included: it may
    // have found it in the zeros put in for bytes another program cut off.
    status = ReplaceStatus::ReadFailed;
  }
  // Closed before the output moves over it: it may be the same file.
  platform::closeInput(input);
  if (status == ReplaceStatus::Done && !outOfMemory) {
    source.showSaving();
    return commit(paths, &output);
  }
  platform::discardPending(&output);
  if (status == ReplaceStatus::ReadFailed)
    return fail(cannotRead(paths, input->error));
  if (outOfMemory)
    return fail("Error. There is not enough memory to process the dropped "
                "file: " + shown(paths.inputPath));
  if (status == ReplaceStatus::WriteFailed)
    return fail(cannotWrite(paths, output.error));
  return fail(refusalMessage(status, input->size));
}

}  // namespace

int runTextmorph(const std::vector<std::string>& args) {
  int error = 0;
  const std::string executablePath = platform::executablePath(&error);
  // An empty argument names no file, as none at all does: a script's
  // variable that was empty, or a launcher's "%1" with nothing dropped.
  if (args.size() < 2 || args[1].empty()) {
    platform::showMessage(kNoFileMessage);
    return 0;
  }
  // Its folder holds newString.ini and takes the copy: without it, the run
  // would look in the current folder instead.
  if (executablePath.empty())
    return fail("Error. textmorph could not find its own folder" +
                because(error));
  if (endsInSeparator(args[1]))
    return fail(kCannotRead + shown(args[1]) +
                " (the path ends in a folder separator, so it names no file)");
  RunPaths paths = derivePaths(args[1], executablePath, nativePathStyle());
  platform::InputFile input;
  if (platform::openInput(paths.inputPath, &input) !=
      platform::OpenResult::Opened)
    return fail(cannotRead(paths, input.error));
  // Where the name given is another name of the file, such as its short
  // name, the copy takes the file's own: the user dropped that file. A
  // folder that cannot be listed leaves the name as given.
  std::string ownName;
  if (platform::lookUpFile(paths.inputPath, nullptr, &ownName, &error) ==
          platform::Lookup::Found &&
      !ownName.empty()) {
    paths.baseName = ownName;
    paths.outputPath = paths.programDirectory + ownName;
  }
  // The version the copy is made of. nextInput reads the size the file had
  // when opened: another size now is another version already.
  platform::FileVersion opened;
  int status;
  if (!platform::inputVersion(&input, &opened))
    status = fail(cannotRead(paths, input.error));
  else if (opened.size != input.size)
    status = fail(cannotRead(paths, platform::kInputChanged));
  else
    status = processOpenFile(paths, executablePath, &input, opened);
  platform::closeInput(&input);
  // A finished run leaves the console as it found it.
  platform::eraseProgress();
  return status;
}
