#include "common/console_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <map>
#include <sstream>
#include <vector>

#include "support/manual_clock.h"

namespace common {
namespace {

using std::chrono::seconds;

// Records what reaches it. Can be held (a stalled disk or pipe) until
// released, or made to fail (a full disk).
struct SinkControl {
  std::mutex mu;
  std::condition_variable cv;
  std::string out;
  bool hold = false;
  bool fail = false;
  bool abandoned = false;
  int calls = 0;

  void Release() {
    std::lock_guard lock(mu);
    hold = false;
    cv.notify_all();
  }
  bool WaitForCall() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, seconds(2), [&] { return calls > 0; });
  }
  std::string Out() {
    std::lock_guard lock(mu);
    return out;
  }
};

class TestSink : public ConsoleSink {
 public:
  explicit TestSink(std::shared_ptr<SinkControl> c) : c_(std::move(c)) {}
  Status Write(std::string_view text) override {
    std::unique_lock lock(c_->mu);
    ++c_->calls;
    c_->cv.notify_all();
    c_->cv.wait(lock, [&] { return !c_->hold || c_->abandoned; });
    if (c_->abandoned) return Status::IoError("abandoned");
    if (c_->fail) return Status::IoError("disk full");
    c_->out.append(text);
    return Status::Ok();
  }
  void Abandon() override {
    std::lock_guard lock(c_->mu);
    c_->abandoned = true;
    c_->cv.notify_all();
  }

 private:
  std::shared_ptr<SinkControl> c_;
};

// A line of exactly 20 bytes.
std::string Line20(int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "line %014d\n", n);
  return buf;
}

TEST(ConsoleWriterTest, AStalledSinkNeverHoldsAWriterUpAndTheDropsAreReported) {
  auto sink = std::make_shared<SinkControl>();
  sink->hold = true;
  ConsoleWriter w(std::make_unique<TestSink>(sink), {.max_queued_bytes = 1000});
  w.Start();
  ASSERT_TRUE(w.Write("first\n"));
  ASSERT_TRUE(sink->WaitForCall());  // the thread is stuck writing "first"

  // 100 lines of 20 bytes meet a buffer of 1000: half are kept, half
  // dropped, and none of the calls waits for the sink.
  std::string kept;
  int accepted = 0;
  for (int i = 0; i < 100; ++i) {
    if (w.Write(Line20(i))) {
      ++accepted;
      kept += Line20(i);
    }
  }
  EXPECT_EQ(accepted, 50);
  EXPECT_EQ(w.dropped_total(), 50u);

  sink->Release();
  ASSERT_TRUE(w.Stop());
  EXPECT_EQ(sink->Out(), "first\n" + kept + ConsoleWriter::DropReport(50));
  EXPECT_EQ(ConsoleWriter::DropReport(50), "console: 50 lines dropped: the output could not keep up\n");

  // Stopped: a late line goes out at once.
  EXPECT_TRUE(w.Write("late\n"));
  EXPECT_TRUE(sink->Out().ends_with(ConsoleWriter::DropReport(50) + "late\n"));
}

TEST(ConsoleWriterTest, DropsAreReportedAtMostOncePerInterval) {
  auto sink = std::make_shared<SinkControl>();
  testing_support::ManualClock clock;
  ConsoleWriter w(std::make_unique<TestSink>(sink),
                  {.max_queued_bytes = 10, .report_interval = seconds(60), .clock = &clock});
  struct Step {
    int at;  // seconds since the writer was made
    std::vector<std::string> writes;
    std::string written;  // what the pass adds to the output
  };
  const std::string r1 = ConsoleWriter::DropReport(1);
  const Step steps[] = {
      {30, {"aaaa\n", "bbbb\n", "cccc\n"}, "aaaa\nbbbb\n"},  // one dropped; not a minute yet
      {61, {"dddd\n"}, "dddd\n" + r1},                       // due: reported with the lines
      {70, {"eeee\n", "ffff\n", "g\nh\n"}, "eeee\nffff\n"},  // two lines dropped in one piece
      {100, {}, ""},                                         // 39 s after the last report
      {121, {}, ConsoleWriter::DropReport(2)},               // a minute after it
      {500, {"iiii\n"}, "iiii\n"},                           // nothing dropped, nothing said
  };
  std::string expected;
  int at = 0;
  for (const Step& step : steps) {
    clock.Advance(seconds(step.at - at));
    at = step.at;
    for (const std::string& text : step.writes) w.Write(text);
    w.WriteOnce();
    expected += step.written;
    EXPECT_EQ(sink->Out(), expected) << "at " << step.at << " s";
  }
  EXPECT_EQ(w.dropped_total(), 3u);
}

TEST(ConsoleWriterTest, AFailedWriteCountsItsLinesAsDropped) {
  auto sink = std::make_shared<SinkControl>();
  sink->fail = true;
  testing_support::ManualClock clock;
  ConsoleWriter w(std::make_unique<TestSink>(sink), {.clock = &clock});
  w.Write("a\nb\n");
  w.Write("c");
  w.WriteOnce();
  EXPECT_EQ(w.dropped_total(), 3u);
  sink->fail = false;
  clock.Advance(seconds(61));
  w.Write("d\n");
  w.WriteOnce();
  EXPECT_EQ(sink->Out(), "d\n" + ConsoleWriter::DropReport(3));
}

TEST(ConsoleWriterTest, LinesFromManyThreadsArriveWholeInTheirOrder) {
  auto sink = std::make_shared<SinkControl>();
  ConsoleWriter w(std::make_unique<TestSink>(sink));
  w.Start();
  constexpr int kThreads = 4;
  constexpr int kLines = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&w, t] {
      for (int i = 0; i < kLines; ++i) {
        w.Write("thread " + std::to_string(t) + " line " + std::to_string(i) + " ■□ 路由模块\n");
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(w.Stop());
  EXPECT_EQ(w.dropped_total(), 0u);

  std::istringstream in(sink->Out());
  std::map<int, int> next;  // thread -> the line expected next
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
    ASSERT_TRUE(line.ends_with(" ■□ 路由模块")) << line;
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// A sink that never returns is abandoned once Stop has waited its time, and
// the writing thread is joined: nothing of the writer is left running.
TEST(ConsoleWriterTest, StopGivesUpOnASinkThatNeverReturns) {
  auto sink = std::make_shared<SinkControl>();
  sink->hold = true;
  testing_support::ManualClock clock;
  auto w = std::make_unique<ConsoleWriter>(std::make_unique<TestSink>(sink), ConsoleWriter::Options{.clock = &clock});
  w->Start();
  w->Write("stuck\n");
  ASSERT_TRUE(sink->WaitForCall());
  auto stopped = std::async(std::launch::async, [&] { return w->Stop(std::chrono::milliseconds(50)); });
  ASSERT_TRUE(clock.AwaitSleepers(1));  // Stop, waiting for the stuck thread
  clock.Advance(std::chrono::milliseconds(49));
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "gave up before its time";
  clock.Advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(stopped.get());  // returns once the thread is joined
  {
    std::lock_guard lock(sink->mu);
    EXPECT_TRUE(sink->abandoned);
  }
  EXPECT_EQ(sink->Out(), "");  // the stuck line is lost, not written later
  w->Write("after\n");         // stopped: straight to the (abandoned) sink, never waiting
  w.reset();
  EXPECT_EQ(sink->Out(), "");
}

// Standard output as a pipe whose reader stopped reading: the writer's
// Stop waits its time, then the pipe sink gives up and the thread is joined.
TEST(ConsoleWriterTest, AFullPipeIsGivenUpAtStop) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Fill the pipe to the brim without blocking this thread.
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string block(4096, 'x');
  while (::write(fds[1], block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, 0), 0);
  {
    ConsoleWriter w(std::make_unique<FdConsoleSink>(fds[1]));
    w.Start();
    w.Write("never read\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(w.Stop(std::chrono::milliseconds(50)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace common
