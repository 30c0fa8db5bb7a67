// The console's buffered writer: a line is handed over in memory and one
// thread writes the lines to the sink in batches, so a request never waits
// for a slow disk or a full pipe, and a line costs it a copy, not a system
// call.
//
// The memory is bounded (Options::max_queued_bytes). A piece that finds it
// full is dropped and its lines counted; the count is written as a line of
// its own at most once per report interval (a minute), and what is left of
// it at Stop. Pieces are written whole and in the order they were handed
// over, so lines from several threads never interleave. The intervals and
// the wait at Stop pass on Options::clock, which tests set.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/clock.h"
#include "common/status.h"

namespace common {

// Where the writer's bytes go.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  // Writes `text`, one or more whole pieces as handed to the writer. May
  // block as long as the output does; only the writer calls it, never two
  // calls at once.
  virtual Status Write(std::string_view text) = 0;
  // Called by the writer's Stop, from another thread, when the sink did not
  // finish in time: a write under way, and every later one, stops waiting
  // for the output and fails with what it could not write, so the writing
  // thread can end and be joined. The default does nothing, for sinks whose
  // writes always return (a local file).
  virtual void Abandon() {}
};

// Writes to a descriptor it does not own (standard output). A pipe or
// terminal that takes nothing (a reader that stopped reading) holds a write
// only until Abandon.
class FdConsoleSink : public ConsoleSink {
 public:
  explicit FdConsoleSink(int fd);
  ~FdConsoleSink() override;
  FdConsoleSink(const FdConsoleSink&) = delete;
  FdConsoleSink& operator=(const FdConsoleSink&) = delete;
  Status Write(std::string_view text) override;
  void Abandon() override;

 private:
  // Waits until the descriptor takes bytes; false once abandoned and it
  // does not take them at once.
  bool WaitWritable();

  const int fd_;
  bool regular_file_ = false;  // writes of any size return
  int wake_[2] = {-1, -1};     // a byte in it: abandoned
  std::atomic<bool> abandoned_{false};
};

// write(2) of all of `text`, again after EINTR and short writes.
Status WriteAllToFd(int fd, std::string_view text);

class ConsoleWriter {
 public:
  // About 20,000 request lines: a stall of a second or more at many
  // thousands of pages per second before a line is dropped.
  static constexpr size_t kDefaultMaxQueuedBytes = 4 * 1024 * 1024;
  static constexpr std::chrono::seconds kDefaultReportInterval{60};
  // The thread writes at most once per interval (sooner when a quarter of
  // the buffer is full, or at Stop); a line after a quiet spell goes out at
  // once. A crash that ends the process at once (a signal) loses at most
  // this much.
  static constexpr std::chrono::milliseconds kFlushInterval{50};

  struct Options {
    size_t max_queued_bytes = kDefaultMaxQueuedBytes;
    std::chrono::seconds report_interval = kDefaultReportInterval;
    const Clock* clock = &SystemClock();  // not owned; outlives the writer and its thread
    // False: dropped lines are only counted (dropped_total), never reported
    // in the output (a file of a fixed line format, such as the access log).
    bool report_drops = true;
  };

  explicit ConsoleWriter(std::unique_ptr<ConsoleSink> sink);
  ConsoleWriter(std::unique_ptr<ConsoleSink> sink, Options options);
  // Stop(kDefaultStopWait).
  ~ConsoleWriter();
  ConsoleWriter(const ConsoleWriter&) = delete;
  ConsoleWriter& operator=(const ConsoleWriter&) = delete;

  // Hands `text` over; never waits for the sink. False when the buffer was
  // full and `text` was dropped. After Stop the text is written at once.
  bool Write(std::string_view text);

  // Starts the writing thread; without it, WriteOnce does the writing.
  void Start();

  static constexpr std::chrono::milliseconds kDefaultStopWait{2000};
  // Writes everything handed over so far, and the drop count if any, then
  // ends and joins the thread. Waits at most `wait` for a stalled sink, then
  // abandons it (ConsoleSink::Abandon) and joins; false when the sink did not
  // finish in time (what it could not write is lost).
  bool Stop(std::chrono::milliseconds wait = kDefaultStopWait);

  // One pass of the writing thread: writes what is queued and the drop
  // count when due. For tests that drive the writer without its thread.
  void WriteOnce();

  // Lines dropped so far, reported or not.
  uint64_t dropped_total() const;

  // The line that reports `count` dropped lines.
  static std::string DropReport(uint64_t count);

 private:
  struct State;
  static void Run(const std::shared_ptr<State>& s);
  static void Pass(State& s, bool final_pass);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace common
