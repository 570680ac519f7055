#include "run.h"

#include <new>
#include <string>
#include <vector>

#include "budget.h"
#include "gather.h"
#include "paths.h"
#include "platform/platform.h"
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

struct InputSource : ByteSource {
  platform::InputFile* file;
  explicit InputSource(platform::InputFile* f) : file(f) {}
  int64_t next(const char** data) override {
    return platform::nextInput(file, data);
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

std::string cannotRead(const RunPaths& paths, int error) {
  return "Error. The dropped file could not be read: " + paths.inputPath +
         because(error);
}

std::string cannotWrite(const RunPaths& paths, int error) {
  return "Error. The processed file could not be written: " +
         paths.outputPath + because(error);
}

// Shows text and gives the exit status of a run that failed.
int fail(const std::string& text) {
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

// The processed file is complete; puts it in place of the output.
int commit(const RunPaths& paths, platform::PendingFile* output) {
  if (platform::commitPending(output, paths.outputPath))
    return 0;
  if (!output->oldFileKeptAt.empty())
    return fail("Error. The processed file could not take the old file's "
                "place: " + paths.outputPath + because(output->error) +
                ". The old file is now " + output->oldFileKeptAt +
                ", and the processed one " + output->path + ".");
  return fail(cannotWrite(paths, output->error));
}

// Everything after the dropped file is open; the caller closes it.
int processOpenFile(const RunPaths& paths, const std::string& executablePath,
                    platform::InputFile* input) {
  ReplaceSettings settings;
  int error = 0;
  switch (loadSettings(paths.settingsPath, &settings, &error)) {
    case LoadResult::Missing:
      platform::closeInput(input);
      if (!recreateDefaultSettings(paths.settingsPath, &error))
        return fail("Error. newString.ini file could not be found, and could "
                    "not be recreated: " + paths.settingsPath + because(error) +
                    (platform::isWriteRefused(error) ? kFolderNotWritableHint
                                                     : ""));
      platform::showMessage(kSettingsRecreatedMessage);
      return 0;
    case LoadResult::Unreadable:
      return fail("Error. newString.ini file could not be read: " +
                  paths.settingsPath + because(error));
    case LoadResult::Loaded:
      break;
  }
  if (ReplaceStatus refused = checkSettings(settings);
      refused != ReplaceStatus::Done)
    return fail(refusalMessage(refused, input->size));

  // No system call refuses this one: the run itself does.
  if (outputIsProgram(paths, executablePath, nativePathStyle()))
    return fail("Error. The processed file could not be written: " +
                paths.outputPath);
  platform::PendingFile output;
  if (!platform::createPendingFile(paths.programDirectory, &output))
    return fail(cannotWrite(paths, output.error) +
                (platform::isWriteRefused(output.error) ? kFolderNotWritableHint
                                                        : ""));
  // A copy of a download is one too: it keeps the mark that makes Windows
  // warn before running or opening it.
  output.madeFrom = paths.inputPath;
  InputSource source(input);
  PendingSink sink(&output);
  ReplaceStatus status;
  try {
    status = replaceStream(source, sink, settings, input->size);
  } catch (const std::bad_alloc&) {
    platform::discardPending(&output);
    return fail("Error. There is not enough memory to process the dropped "
                "file: " + paths.inputPath);
  }
  // Closed before the output moves over it: it may be the same file.
  platform::closeInput(input);
  if (status == ReplaceStatus::Done)
    return commit(paths, &output);
  platform::discardPending(&output);
  switch (status) {
    case ReplaceStatus::ReadFailed:
      return fail(cannotRead(paths, input->error));
    case ReplaceStatus::WriteFailed:
      // A write from the input where it lies fails when the input lost it.
      return fail(output.error == platform::kInputShrank
                      ? cannotRead(paths, output.error)
                      : cannotWrite(paths, output.error));
    default:
      return fail(refusalMessage(status, input->size));
  }
}

}  // namespace

int runTextmorph(const std::vector<std::string>& args) {
  int error = 0;
  const std::string executablePath = platform::executablePath(&error);
  if (args.size() < 2) {
    platform::showMessage(kNoFileMessage);
    return 0;
  }
  // Its folder holds newString.ini and takes the copy: without it, the run
  // would look in the current folder instead.
  if (executablePath.empty())
    return fail("Error. textmorph could not find its own folder" +
                because(error));
  const RunPaths paths = derivePaths(args[1], executablePath, nativePathStyle());
  platform::InputFile input;
  if (platform::openInput(paths.inputPath, &input) !=
      platform::OpenResult::Opened)
    return fail(cannotRead(paths, input.error));
  const int status = processOpenFile(paths, executablePath, &input);
  platform::closeInput(&input);
  return status;
}
