// The command-line manager `tillerdesk` as a function of its words: the
// program's options (--config, --dir, --help, --version), the choice of
// command from the table and its --help, reading config.txt, and the call of
// the handler. main.cc hands in the real streams; tests string streams.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "manager/cli/context.h"

namespace manager::cli {

struct ProgramIo {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::istream* in = nullptr;
  bool interactive = false;  // questions may be asked on `in`
  ProgressSink* progress = nullptr;
  StopSignal* stop = nullptr;
  // The site folder when --dir is not given (the working folder).
  std::string site_folder;
};

// `words` are the arguments after the program's name. Returns the exit code.
int RunProgram(const std::vector<std::string>& words, const ProgramIo& io);

// The program's help text.
std::string ProgramHelp();

}  // namespace manager::cli
