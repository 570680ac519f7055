// How far a long run is, as one line for a person who watches the console:
// when the line is drawn, and what it says. The caller reads the clock and
// draws the line; nothing here waits or looks at the time itself.
#ifndef TEXTMORPH_PROGRESS_H_
#define TEXTMORPH_PROGRESS_H_

#include <cstdint>
#include <string>

struct Progress {
  std::string name;       // the dropped file's name: any bytes
  uint64_t total = 0;     // its size in bytes, where known
  bool sizeKnown = true;  // false for a pipe or a device
  int64_t startMs = 0;    // when the run began, on the caller's clock
  int64_t drawnMs = -1;   // when the line was last drawn; -1: never
  bool ended = false;     // the whole input has been read
  bool saving = false;    // and the copy is going to disk
};

// A run shows its line once it has lasted this long; then it is redrawn at
// most this often.
constexpr int64_t kProgressAfterMs = 1000;
constexpr int64_t kProgressEveryMs = 250;

// Whether the line is to be drawn at nowMs; if so, notes that it is. A run
// shorter than a second shows none. Once it shows, it is redrawn at most
// four times a second, and once more when the input has all been read
// (inputEnded), so that the wait for the disk that follows shows it all
// read.
bool progressDue(Progress* progress, int64_t nowMs, bool inputEnded);

struct ProgressLine {
  std::string text;   // UTF-8 with no control character, no line end
  int columns = 0;    // the console cells the text takes, at most
  std::string title;  // for the console window's title
};

// The line for read bytes at nowMs: the name, the percentage, the amount
// read and the total, the speed, and the time left once it can be told; for
// an input of unknown size the amount and the speed. While the copy is
// saved, the words "saving the copy" stand in for the speed and the time
// left, and in the title for the share. It leaves the last of
// width columns free, as a line that fills it makes consoles move on to the
// next; a name too long for the rest keeps its end.
ProgressLine progressLine(const Progress& progress, uint64_t read,
                          int64_t nowMs, int width);

#endif  // TEXTMORPH_PROGRESS_H_
