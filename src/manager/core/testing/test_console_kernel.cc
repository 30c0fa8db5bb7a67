// A stand-in for the kernel's console in the console-file tests: takes its
// console as the kernel does (from the environment the manager starts it
// with), prints STANDIN_LINES numbered lines of exactly 100 bytes as fast
// as it can, then ends as a crash does, by an uncaught exception.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "common/console.h"

int main() {
  common::BufferedConsole console;
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  const char* n_text = std::getenv("STANDIN_LINES");
  const long n = n_text ? std::atol(n_text) : 0;
  for (long i = 0; i < n; ++i) {
    std::string line = common::FormatConsoleLine("路由模块", "line " + std::to_string(i), std::tm{});
    line.resize(99, '.');
    line += '\n';
    common::ConsoleWrite(line);
  }
  common::ConsoleWrite("last line before the crash\n");
  throw std::runtime_error("stand-in crash");
}
