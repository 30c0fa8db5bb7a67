/*
 * Formats console lines and passes them to ConsoleWrite, which picks the way out at run time. Once
 * a BufferedConsole has published the global writer, text is handed to that; until then it goes
 * directly to standard output under a mutex. The environment decides the writer's sink when it is
 * made. The writer pointer is never cleared: the destructor and the terminate handler stop the
 * writer, and later text still goes through it.
 */
#include "common/console.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "common/console_file.h"
#include "common/console_writer.h"

namespace common {
namespace {

std::mutex& ConsoleMutex() {
  static std::mutex mu;
  return mu;
}

// The BufferedConsole's writer. Made once and never freed: threads that
// outlive main (or an exit from elsewhere) may still write to it.
std::atomic<ConsoleWriter*> g_writer{nullptr};
// The handler that was in place before FlushThenTerminate; it is called afterwards so that its own
// report still appears.
std::terminate_handler g_previous_terminate = nullptr;
// How long an uncaught exception waits for the queued lines.
constexpr std::chrono::milliseconds kTerminateWait{1000};

// The wait is bounded so that a stuck output cannot keep a failing process alive. A terminate
// handler must not return, so abort() covers a previous handler that is null or comes back.
void FlushThenTerminate() {
  if (ConsoleWriter* w = g_writer.load()) w->Stop(kTerminateWait);
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

std::unique_ptr<ConsoleSink> SinkFromEnvironment() {
  const char* path = std::getenv(kConsoleLogEnv);
  if (path == nullptr || *path == '\0') return std::make_unique<FdConsoleSink>(STDOUT_FILENO);
  const char* max = std::getenv(kConsoleLogMaxEnv);
  const int64_t mib = ParseConsoleLogMiB(max ? max : "").value_or(kDefaultConsoleLogMiB);
  // `true` also points standard output and standard error at the file, so text that bypasses the
  // writer lands there too. An unset or unparsable cap has already become the default.
  auto file = RotatingConsoleFile::Open(path, static_cast<uint64_t>(mib) * kMiB, true);
  if (!file.ok()) {
    const std::string note = "console: " + file.status().message() + "\n";
    (void)WriteAllToFd(STDOUT_FILENO, note);
    // Open redirects the standard streams only after its last possible failure, so descriptor 1 is
    // still the original output here.
    return std::make_unique<FdConsoleSink>(STDOUT_FILENO);
  }
  return std::move(file).value();
}

std::tm Now(const Clock& clock) {
  const std::time_t t = clock.WallSeconds();
  std::tm local{};
  // localtime_r fills the caller's struct, so threads do not share a static buffer as with
  // localtime.
  localtime_r(&t, &local);
  return local;
}

}  // namespace

std::string ConsoleHead(std::string_view module) {
  std::string head = "■Velmora引擎■ : □";
  head += module;
  head += "□";
  return head;
}

std::string ConsoleHead(std::string_view module, std::string_view state) {
  std::string head = ConsoleHead(module);
  head += " -> □";
  head += state;
  head += "□";
  return head;
}

std::string FormatConsoleLine(std::string_view module, std::string_view state, const std::tm& local_time) {
  char clock[40];
  // %02d sets a minimum width, not a maximum: three full-length ints, two colons and the
  // terminator need 36 bytes, which 40 holds.
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", local_time.tm_hour, local_time.tm_min, local_time.tm_sec);
  std::string line = ConsoleHead(module, state);
  line += "[";
  line += clock;
  line += "]";
  return line;
}

std::string ConsoleLine(std::string_view module, std::string_view state) {
  return FormatConsoleLine(module, state, Now(SystemClock()));
}

void ConsoleWrite(std::string_view text) {
  // Pairs with the release store in the BufferedConsole constructor: a thread that sees the
  // pointer also sees a fully started writer.
  if (ConsoleWriter* w = g_writer.load(std::memory_order_acquire)) {
    w->Write(text);
    return;
  }
  std::lock_guard<std::mutex> lock(ConsoleMutex());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void PrintConsoleLine(std::string_view module, std::string_view state) {
  // The line break is joined on before the write, so no other thread's text can come between them.
  ConsoleWrite(ConsoleLine(module, state) + "\n");
}

void PrintConsoleHead(std::string_view head) { ConsoleWrite(std::string(head) + " [" + LocalClock() + "]\n"); }

BufferedConsole::BufferedConsole() {
  // A further instance keeps the existing writer and does not read the environment again.
  if (g_writer.load() != nullptr) return;
  // Pushes out text still held by stdio before the sink is chosen, as the sink may redirect
  // descriptor 1 and writes past stdio's buffer.
  std::fflush(stdout);
  auto* writer = new ConsoleWriter(SinkFromEnvironment());  // lives as long as the process
  writer->Start();
  g_writer.store(writer, std::memory_order_release);
  g_previous_terminate = std::set_terminate(FlushThenTerminate);
}

uint64_t BufferedConsole::DroppedLines() {
  ConsoleWriter* w = g_writer.load(std::memory_order_acquire);
  return w ? w->dropped_total() : 0;
}

BufferedConsole::~BufferedConsole() {
  if (ConsoleWriter* w = g_writer.load()) w->Stop();
}

std::string LocalClock(const Clock& clock) {
  const std::tm t = Now(clock);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string LocalDate(const Clock& clock) {
  const std::tm t = Now(clock);
  char buf[40];
  // tm_year counts from 1900 and tm_mon from 0, so 5 March 2024 is held as 124, 2, 5 and printed
  // as "2024-03-05".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buf;
}

}  // namespace common
