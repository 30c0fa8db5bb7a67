// tillerdesk, the site group's manager on the command line: wires the
// process's arguments, streams, terminal and signals to RunProgram.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "manager/cli/program.h"
#include "manager/cli/progress.h"
#include "manager/cli/signal_stop.h"

int main(int argc, char** argv) {
  using namespace manager::cli;
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> words(argv + 1, argv + argc);
  std::unique_ptr<ProgressSink> progress;
  if (::isatty(STDERR_FILENO)) {
    progress = std::make_unique<BarProgress>(std::cerr);
  } else {
    progress = std::make_unique<LineProgress>(std::cerr);
  }
  SignalStop stop;
  ProgramIo io;
  io.out = &std::cout;
  io.err = &std::cerr;
  io.in = &std::cin;
  // Questions are asked only of a person at a terminal.
  io.interactive = ::isatty(STDIN_FILENO) != 0;
  io.progress = progress.get();
  io.stop = &stop;
  const int code = RunProgram(words, io);
  std::cout.flush();
  return code;
}
