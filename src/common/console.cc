#include "common/console.h"

#include <cstdio>
#include <mutex>

namespace common {
namespace {

std::mutex& ConsoleMutex() {
  static std::mutex mu;
  return mu;
}

std::tm Now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

}  // namespace

std::string FormatConsoleLine(std::string_view module, std::string_view state, const std::tm& local_time) {
  char clock[40];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", local_time.tm_hour, local_time.tm_min, local_time.tm_sec);
  std::string line = "■Velmora引擎■ : □";
  line += module;
  line += "□ -> □";
  line += state;
  line += "□[";
  line += clock;
  line += "]";
  return line;
}

std::string ConsoleLine(std::string_view module, std::string_view state) {
  return FormatConsoleLine(module, state, Now());
}

void ConsoleWrite(std::string_view text) {
  std::lock_guard<std::mutex> lock(ConsoleMutex());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void PrintConsoleLine(std::string_view module, std::string_view state) {
  ConsoleWrite(ConsoleLine(module, state) + "\n");
}

std::string LocalClock() {
  const std::tm t = Now();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string LocalDate() {
  const std::tm t = Now();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return buf;
}

}  // namespace common
