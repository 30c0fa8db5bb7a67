#include "common/console_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace common {

struct ConsoleWriter::State {
  State(std::unique_ptr<ConsoleSink> s, Options o) : sink(std::move(s)), options(WithClock(o)) { last_report = Now(); }
  static Options WithClock(Options o) {
    if (!o.clock) o.clock = &SystemClock();
    return o;
  }
  const Clock& clock() const { return *options.clock; }
  std::chrono::steady_clock::time_point Now() const { return clock().Now(); }
  bool ReportDue() const { return dropped > 0 && Now() - last_report >= options.report_interval; }

  const std::unique_ptr<ConsoleSink> sink;
  const Options options;

  std::mutex mu;
  std::condition_variable wake;      // the thread: work, a due report, or stop
  std::condition_variable finished;  // Stop: the last pass is written
  std::string queued;                // guarded by mu
  uint64_t dropped = 0;              // guarded by mu; not reported yet
  uint64_t dropped_total = 0;        // guarded by mu
  // What the thread waits for (guarded by mu): a first line after a quiet
  // spell, or the end of a batch (kFlushInterval, or the buffer filling up).
  enum class Waiting { kNo, kFirstLine, kBatch };
  Waiting waiting = Waiting::kNo;
  std::chrono::steady_clock::time_point last_pass;  // the thread's own
  // A batch is written early once the buffer holds this much.
  size_t WakeBytes() const { return options.max_queued_bytes / 4; }
  bool stopping = false;                              // guarded by mu
  bool done = false;                                  // guarded by mu: the last pass is written
  std::chrono::steady_clock::time_point last_report;  // guarded by mu

  // One sink call at a time; the writing buffer belongs to whoever holds it.
  std::mutex sink_mu;
  std::string batch;  // guarded by sink_mu
};

namespace {

// What is left of `d`, whole milliseconds rounded up, so a wait never ends
// just before its time.
std::chrono::milliseconds Left(std::chrono::steady_clock::duration d) {
  return std::chrono::ceil<std::chrono::milliseconds>(d);
}

// The lines of a piece: its line breaks, and an unfinished last line.
uint64_t LineCount(std::string_view text) {
  const auto breaks = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return breaks + (text.empty() || text.back() == '\n' ? 0 : 1);
}

}  // namespace

Status WriteAllToFd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::IoError(std::string("console write: ") + std::strerror(errno));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

FdConsoleSink::FdConsoleSink(int fd) : fd_(fd) {
  struct stat st {};
  regular_file_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

FdConsoleSink::~FdConsoleSink() {
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void FdConsoleSink::Abandon() {
  abandoned_ = true;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
}

bool FdConsoleSink::WaitWritable() {
  pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
  for (;;) {
    const bool abandoned = abandoned_.load();
    // Without a wake-up pipe a wait is cut into short slices instead.
    const int timeout = abandoned ? 0 : (wake_[0] >= 0 ? -1 : 100);
    const int n = ::poll(fds, abandoned || wake_[0] < 0 ? 1 : 2, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (fds[0].revents != 0) return true;  // writable, or an error the write reports
    if (abandoned) return false;
  }
}

Status FdConsoleSink::Write(std::string_view text) {
  // A regular file takes a write of any size; a pipe or terminal that
  // reports room takes at least PIPE_BUF bytes without blocking.
  const size_t chunk = regular_file_ ? text.size() : size_t{PIPE_BUF};
  while (!text.empty()) {
    if (!regular_file_ && !WaitWritable()) return Status::IoError("console write: given up at stop");
    const ssize_t n = ::write(fd_, text.data(), std::min(chunk, text.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::IoError(std::string("console write: ") + std::strerror(errno));
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

ConsoleWriter::ConsoleWriter(std::unique_ptr<ConsoleSink> sink) : ConsoleWriter(std::move(sink), Options{}) {}

ConsoleWriter::ConsoleWriter(std::unique_ptr<ConsoleSink> sink, Options options)
    : state_(std::make_shared<State>(std::move(sink), std::move(options))) {}

ConsoleWriter::~ConsoleWriter() { Stop(); }

std::string ConsoleWriter::DropReport(uint64_t count) {
  return "console: " + std::to_string(count) + (count == 1 ? " line" : " lines") +
         " dropped: the output could not keep up\n";
}

bool ConsoleWriter::Write(std::string_view text) {
  if (text.empty()) return true;
  State& s = *state_;
  std::unique_lock lock(s.mu);
  if (s.done) {
    // Stopped: nothing is queued any more, the text goes out at once.
    lock.unlock();
    std::lock_guard sink_lock(s.sink_mu);
    return s.sink->Write(text).ok();
  }
  if (text.size() > s.options.max_queued_bytes - s.queued.size()) {
    const uint64_t lines = LineCount(text);
    s.dropped += lines;
    s.dropped_total += lines;
    return false;
  }
  s.queued.append(text);
  // Most lines only join the batch: no wake-up, no system call.
  if (s.waiting == State::Waiting::kFirstLine ||
      (s.waiting == State::Waiting::kBatch && s.queued.size() >= s.WakeBytes())) {
    s.waiting = State::Waiting::kNo;
    lock.unlock();
    s.wake.notify_one();
  }
  return true;
}

void ConsoleWriter::Pass(State& s, bool final_pass) {
  std::lock_guard sink_lock(s.sink_mu);
  uint64_t report = 0;
  {
    std::lock_guard lock(s.mu);
    s.batch.swap(s.queued);  // the queue goes on in the emptied buffer
    if (!s.options.report_drops) {
      s.dropped = 0;
    } else if (s.dropped > 0 && (final_pass || s.ReportDue())) {
      report = s.dropped;
      s.dropped = 0;
      s.last_report = s.Now();
    }
  }
  uint64_t batch_lost = 0;
  uint64_t report_lost = 0;
  if (!s.batch.empty() && !s.sink->Write(s.batch).ok()) batch_lost = LineCount(s.batch);
  s.batch.clear();
  if (report > 0 && !s.sink->Write(DropReport(report)).ok()) report_lost = report;
  if (batch_lost + report_lost > 0) {
    // The output failed (a full disk): counted as dropped, and reported once
    // it takes lines again.
    std::lock_guard lock(s.mu);
    s.dropped += batch_lost + report_lost;
    s.dropped_total += batch_lost;
  }
}

void ConsoleWriter::WriteOnce() { Pass(*state_, false); }

void ConsoleWriter::Run(const std::shared_ptr<State>& s) {
  for (;;) {
    bool stopping = false;
    {
      std::unique_lock lock(s->mu);
      while (s->queued.empty() && !s->stopping && !s->ReportDue()) {
        s->waiting = State::Waiting::kFirstLine;
        if (s->dropped > 0) {
          s->clock().WaitFor(lock, s->wake, Left(s->options.report_interval - (s->Now() - s->last_report)),
                             [&] { return !s->queued.empty() || s->stopping; });
        } else {
          s->wake.wait(lock);
        }
        s->waiting = State::Waiting::kNo;
      }
      // After a quiet spell a line goes out at once; while lines come in
      // by the thousand a second they are gathered until kFlushInterval
      // after the last write and go out with one call.
      const auto batch_end = s->last_pass + kFlushInterval;
      if (!s->queued.empty() && !s->stopping && s->queued.size() < s->WakeBytes() && s->Now() < batch_end) {
        s->waiting = State::Waiting::kBatch;
        s->clock().WaitFor(lock, s->wake, Left(batch_end - s->Now()),
                           [&] { return s->stopping || s->queued.size() >= s->WakeBytes(); });
        s->waiting = State::Waiting::kNo;
      }
      s->last_pass = s->Now();
      stopping = s->stopping;
    }
    Pass(*s, stopping);
    if (stopping) {
      std::lock_guard lock(s->mu);
      if (s->queued.empty()) {
        s->done = true;
        s->finished.notify_all();
        return;
      }
    }
  }
}

void ConsoleWriter::Start() {
  if (thread_.joinable()) return;
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopping) return;
  }
  thread_ = std::thread([s = state_] { Run(s); });
}

bool ConsoleWriter::Stop(std::chrono::milliseconds wait) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mu);
    if (s.done) return true;
    s.stopping = true;
  }
  auto wait_done = [&] {
    std::unique_lock lock(s.mu);
    return s.clock().WaitFor(lock, s.finished, wait, [&] { return s.done; });
  };
  if (thread_.joinable()) {
    s.wake.notify_one();
    const bool done = wait_done();
    // A sink that holds the thread past the wait is told to give up, so the
    // thread always ends and is joined.
    if (!done) s.sink->Abandon();
    thread_.join();
    return done;
  }
  Pass(s, true);
  std::lock_guard lock(s.mu);
  s.done = true;
  s.finished.notify_all();
  return true;
}

uint64_t ConsoleWriter::dropped_total() const {
  std::lock_guard lock(state_->mu);
  return state_->dropped_total;
}

}  // namespace common
