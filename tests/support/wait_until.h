// Waiting in a test for something another thread or process makes true: a
// request in flight, a child's output, a row a loop writes. Polls with a
// deadline of real time, so a fault shows as a failed expectation, not a
// hung test. Not for seeing time pass: a test moves a ManualClock for that
// (manual_clock.h).
#pragma once

#include <chrono>
#include <functional>

namespace testing_support {

// Long enough for a loaded machine; a passing test never waits it out.
inline constexpr std::chrono::milliseconds kWaitPatience{5000};

// Looks at `done` every few milliseconds until it holds or `limit` has
// passed; returns its last answer.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitPatience);

}  // namespace testing_support
