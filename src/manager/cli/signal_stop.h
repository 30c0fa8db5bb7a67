// SIGINT and SIGTERM as stop requests for `kernel start`: once armed, the
// handlers write to a pipe that Wait polls, so a signal ends the wait at
// once and the command can stop its kernel before it exits. Until armed the
// signals keep their default effect. The old handlers come back when the
// object goes.
#pragma once

#include <signal.h>

#include "manager/cli/context.h"

namespace manager::cli {

class SignalStop : public StopSignal {
 public:
  SignalStop() = default;
  ~SignalStop() override;
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;

  void Arm() override;
  bool Wait(std::chrono::milliseconds timeout) override;

 private:
  bool armed_ = false;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

}  // namespace manager::cli
