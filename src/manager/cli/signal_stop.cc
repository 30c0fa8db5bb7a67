#include "manager/cli/signal_stop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace manager::cli {
namespace {

// One pipe for the process; the handler may only make async-signal-safe
// calls, so it writes one byte and nothing else.
int g_pipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void SignalStop::Arm() {
  if (armed_) return;
  if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &old_int_);
  ::sigaction(SIGTERM, &sa, &old_term_);
  armed_ = true;
}

bool SignalStop::Wait(std::chrono::milliseconds timeout) {
  if (!armed_) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{g_pipe[0], POLLIN, 0};
    // The signal that writes the byte also interrupts the poll: poll again
    // (with what is left of the time) to see the byte.
    const int n = ::poll(&p, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char buf[16];
    while (::read(g_pipe[0], buf, sizeof buf) > 0) {
    }
    return true;
  }
}

SignalStop::~SignalStop() {
  if (!armed_) return;
  ::sigaction(SIGINT, &old_int_, nullptr);
  ::sigaction(SIGTERM, &old_term_, nullptr);
}

}  // namespace manager::cli
