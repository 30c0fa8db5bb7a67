// What every command of the command-line manager works with: the site's
// connection settings and folder, the output and error streams, where
// progress goes, and how a long-running command learns that it should stop.
// Commands never touch the process's real streams or signals; main.cc wires
// those, and tests hand in string streams and fakes.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include "manager/core/dblink.h"
#include "manager/core/site_folder.h"

namespace manager::cli {

// Exit codes: success, a failure (a refused value, a database or file
// error), a usage error, and `kernel status` finding no kernel (the code
// init scripts use for "not running").
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotRunning = 3;

// Progress of a long import: `done` of `total` units of `label`.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void Update(std::string_view label, size_t done, size_t total) = 0;
  // The import ended (also on error): the display is closed.
  virtual void Finish() = 0;
};

// Stop requests for a command that runs until told to end (`kernel start`).
class StopSignal {
 public:
  virtual ~StopSignal() = default;
  // From now on a stop request is kept for Wait (SIGINT and SIGTERM in the
  // program); called before anything is started that must be stopped.
  virtual void Arm() = 0;
  // Waits up to `timeout`; true as soon as a stop was requested.
  virtual bool Wait(std::chrono::milliseconds timeout) = 0;
};

struct Context {
  Dblink link;              // from config.txt
  std::string site_folder;  // holds the kernel and the import folders
  std::string config_path;  // the config.txt read (key files sit beside it)
  std::string kernel_name = std::string(kKernelFileName);
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  // Standard input: file text given as "-", answers to questions.
  std::istream* in = nullptr;
  // A person answers at a terminal; otherwise no question is asked and a
  // destructive command needs --yes.
  bool interactive = false;
  ProgressSink* progress = nullptr;
  StopSignal* stop = nullptr;
  // The running command's usage line, from the command table.
  std::string_view usage;
};

}  // namespace manager::cli
