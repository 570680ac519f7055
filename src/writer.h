// The copy written on a second thread while the engine goes on searching.
// The engine's output is copied into blocks of our own as it comes, and a
// short queue of them goes to a thread that does nothing but write: one
// core searches and copies while the other waits on the system's writes.
// Copied, the blocks hold no pointer into the input, so the writing thread
// never touches the dropped file's memory, and the engine may reuse its own
// at once.
#ifndef TEXTMORPH_WRITER_H_
#define TEXTMORPH_WRITER_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "replace_types.h"

class WriterSink : public ByteSink {
 public:
  struct Limits {
    // Writes larger than a MiB make some runs much slower in the kernel.
    size_t blockSize = size_t{1} << 20;
    // In the queue, the one being filled included; memory stays at this
    // many blocks, however large the file.
    size_t blocks = 4;
  };

  WriterSink();
  explicit WriterSink(const Limits& limits);
  // Stops the thread if it still runs, writing nothing more.
  ~WriterSink() override;

  // Starts the writing thread. False if the system would not start it or
  // give it what it needs: then the caller writes in one thread.
  bool start();

  bool write(const char* data, size_t size) override;
  // Every byte is copied as it comes: there is nothing to hand back, only
  // a failed write to report.
  bool flush() override;
  bool takeBack(char* buffer, size_t size) override;

  // Waits until every block is written, then ends the thread. False if a
  // write failed, now or before.
  bool finish();
  // Ends the thread, leaving what is still queued unwritten: for a run
  // that gives up.
  void stop();

 protected:
  // Called on the writing thread, a block at a time, in order.
  virtual bool writeBlock(const char* data, size_t size) = 0;
  // Called on the caller's thread while the writing thread waits.
  virtual bool takeBackWritten(char* buffer, size_t size) = 0;

 private:
  static void writeBlocks(void* sink);
  // Hands the block being filled to the writing thread and takes the next
  // free one, waiting for it if the queue is full.
  void push(size_t size);
  // Waits until every block handed over is written.
  void drain();
  void end();

  const Limits limits_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<size_t> sizes_;  // of each block handed over
  size_t filling_ = 0;         // the block being filled
  size_t filled_ = 0;          // and the bytes in it
  // free_ counts the blocks the writer is done with, full_ those handed to
  // it; the one being filled is in neither.
  platform::Semaphore free_, full_;
  platform::Thread thread_;
  bool running_ = false;
  std::atomic<bool> failed_{false};  // a write failed: stop
  std::atomic<bool> stopping_{false};  // write nothing more
};

#endif  // TEXTMORPH_WRITER_H_
