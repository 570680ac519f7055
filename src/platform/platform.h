// The few services that differ between Windows and POSIX systems. Everything
// else in textmorph is plain C++ and builds the same everywhere.
//
// Text crosses this boundary as UTF-8 (on Windows, its generalization that
// also carries file names with unpaired UTF-16 surrogates, so that every
// name the system can hold comes back to it unchanged).
#ifndef TEXTMORPH_PLATFORM_H_
#define TEXTMORPH_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// True where '\\' and a drive such as "C:" separate folders as well as '/'.
extern const bool kWindowsPaths;

// The program's arguments as the system gave them, the program's own name
// first; on Windows split and with * and ? expanded as the C runtime does.
std::vector<std::string> arguments(int argc, char** argv);

// The full path of the running program, never cut short; empty if the
// system will not tell, with the reason in *error.
std::string executablePath(int* error);

// Shows text to the user and returns once they have seen it.
void showMessage(const std::string& text);

// A line that shows how far a long run is, for a person who watches it: only
// where standard error is the terminal of a run in the foreground (Windows:
// where standard error or standard output is the console the program was
// given), never into a file or a pipe, so that what a caller captures stays
// as it was.
//
// Whether a person watches; asked once a run, before anything is drawn.
bool progressWatched();

// Milliseconds on a clock that only moves on, whatever the user does to the
// time of day: how long a run has lasted. Read once a view, and only where
// a person watches.
int64_t clockMs();

// The columns of the console's line.
int progressWidth();

// Draws line, which takes columns cells, in place of the one drawn before.
// On Windows the console window's title becomes title until the line is
// erased.
void drawProgress(const std::string& line, int columns,
                  const std::string& title);

// Erases the line and puts the title back, leaving the console as the run
// found it; does nothing when no line is drawn.
void eraseProgress();

// Why a call failed: the system's error code (errno, or GetLastError() on
// Windows), or one of textmorph's own below; 0 while nothing failed.
constexpr int kInputShrank = -1;   // another program cut the file short
constexpr int kInputChanged = -2;  // another program changed it during the run
constexpr int kIsFolder = -3;      // a folder where a file was to be read

// The words for textmorph's own codes above; nullptr for the system's.
// (Windows says "access denied" for a folder, which sends the user to the
// permissions.)
inline const char* ownReason(int code) {
  switch (code) {
    case kInputShrank:
      return "the file became shorter while it was read";
    case kInputChanged:
      return "the file changed while it was read";
    case kIsFolder:
      return "it is a folder";
    default:
      return nullptr;
  }
}

// The reason for code in the system's own words, in the user's language
// where the system has one, without a final full stop or line end.
std::string describeError(int code);

// True when code says the folder or medium does not let this user write:
// no permission, or a read-only disk.
bool isWriteRefused(int code);

// A file opened for reading. The handle is the system's own, kept opaque;
// the rest belongs to nextInput().
struct InputFile {
  intptr_t handle = -1;
  // At the time of opening: nextInput reads this many bytes and no more, so
  // that bytes added later, of another version, stay out of the copy.
  uint64_t size = 0;
  // A pipe or a device, or a file that says it is empty as those in /proc
  // do: their size says nothing, and they are read until they end.
  bool readToEnd = false;
  int error = 0;      // of the last call that failed
  uint64_t offset = 0;       // of the next byte nextInput hands out
  uint64_t mapEnd = 0;       // bytes before it are mapped, not read
  char* mapped = nullptr;    // the window of the file mapped now, if any
  size_t mappedSize = 0;
  std::vector<char> buffer;  // where bytes are read to otherwise
};

enum class OpenResult { Opened, Missing, Failed };

// Opens an existing regular file for reading; never creates one. A path that
// names nothing gives Missing, every other refusal (a folder, no permission,
// a lock) gives Failed; a folder with the error kIsFolder.
OpenResult openInput(const std::string& path, InputFile* file);

// The next bytes of the file, in order: *data points at them until the next
// call or closeInput(). Returns their count, 0 at the end, -1 on error.
int64_t nextInput(InputFile* file, const char** data);

void closeInput(InputFile* file);

// What tells one version of a file's content from another: the file itself,
// its size, and the times the system sets when the content changes. Taken
// when the file is opened and again when the copy is complete, it tells a
// copy made from one version from one made while another program wrote the
// file. README.md says on which systems a change always shows in it.
struct FileVersion {
  uint64_t volume = 0;  // st_dev; the volume's serial number
  uint64_t file = 0;    // st_ino; the file ID
  uint64_t size = 0;
  // Each as the system counts it: seconds and nanoseconds (POSIX), or
  // 100-nanosecond intervals and 0 (Windows). 0 for a pipe or a device,
  // whose times change as bytes pass through.
  int64_t modified = 0, modifiedFraction = 0;
  int64_t changed = 0, changedFraction = 0;
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The version of the open file as it is now. False, with the reason in
// file->error, when the system will not tell, or once the file was found
// cut short under its mapping (kInputShrank): then no version of it was
// read whole.
bool inputVersion(InputFile* file, FileVersion* version);

// What tells one file from another, whatever name reaches it: a case
// variant, a short name, a stream suffix or a hard link reach the same one.
struct FileIdentity {
  uint64_t volume = 0;     // st_dev; the volume's serial number
  uint64_t file = 0;       // st_ino; the file ID, its low half on ReFS
  uint64_t fileHigh = 0;   // the high half of a 128-bit file ID
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The file that path reaches now, if any. Found: *identity is its identity
// and *ownName the name its folder lists it by where the last part of path
// is another name the system takes for it (a short name, or a stream of
// it), else empty: names that differ only in case are one name. A path
// that reaches a symbolic link reaches what the link points at. Missing:
// nothing there. Failed: the system would not tell, the reason in *error.
// identity may be null where only the name counts, ownName where only the
// identity does.
enum class Lookup { Found, Missing, Failed };
Lookup lookUpFile(const std::string& path, FileIdentity* identity,
                  std::string* ownName, int* error);

// A new file, written beside the file it will replace and moved over it only
// when complete, so that a failure part-way leaves the old file as it was.
struct PendingFile {
  intptr_t handle = -1;
  std::string path;
  int error = 0;  // of the last call that failed
  // Set when a commit failed after the old file had been moved aside and it
  // could not be put back: the old file is now here, and the new one still
  // at path.
  std::string oldFileKeptAt;
  // The file this one is made from. Where the system marks a file with
  // where it came from (Windows: the Zone.Identifier stream a download
  // carries), the commit gives this one the same mark; empty: none.
  std::string madeFrom;
  // Small pieces kept for one write, where each write costs much (Windows).
  std::vector<char> gathered;
  // Set where the commit will wait for the file to be on disk: its data is
  // then sent to the disk as it is written, so that little is left to wait
  // for at the end.
  bool writeBack = false;
  uint64_t written = 0;      // bytes in the file
  uint64_t writtenBack = 0;  // of them, those already sent to the disk
};

// Creates a new file in directory under a name no other run can pick.
// directory is empty or ends in a separator.
bool createPendingFile(const std::string& directory, PendingFile* file);

struct Piece {
  const char* data;
  size_t size;
};

// Writes the pieces, in order, at the end of the file. False on any failure.
bool writePending(PendingFile* file, const Piece* pieces, size_t count);

// Moves the last size bytes written back into buffer and cuts them off the
// file; later writes go on from there. False on any failure.
bool takeBackPending(PendingFile* file, char* buffer, size_t size);

// Tells the file where it will go, before a second thread writes it: where
// the commit will sync it (Linux: over an existing file; Windows: always),
// its data starts for the disk as it is written, a range at a time.
void expectTarget(PendingFile* file, const std::string& target);

// Closes the file and moves it over target. A target that exists keeps its
// permission bits; a new one gets the usual ones for a new file. On failure
// the pending file is removed and target is as it was, unless
// oldFileKeptAt says otherwise.
bool commitPending(PendingFile* file, const std::string& target);

// Closes and removes the file, for a run that will not commit it.
void discardPending(PendingFile* file);

// A second thread, and the semaphores that hand work from one thread to
// the other. Each can fail to be made: the run then does its work alone.

// How many processors the system lets this process run on.
int processorsAvailable();

struct Thread {
  intptr_t handle = -1;
};

// Runs body(context) on a thread of its own, which signals sent to the
// process never interrupt. False if the system will not start one.
bool startThread(void (*body)(void*), void* context, Thread* thread);

// Waits until the thread has ended.
void joinThread(Thread* thread);

struct Semaphore {
  intptr_t handle = -1;
};

bool createSemaphore(int count, Semaphore* semaphore);
// Waits until the count is above 0, then takes 1 from it.
void waitSemaphore(Semaphore* semaphore);
// Adds 1 to the count.
void postSemaphore(Semaphore* semaphore);
void closeSemaphore(Semaphore* semaphore);

}  // namespace platform

#endif  // TEXTMORPH_PLATFORM_H_
