/*
 * Stands in front of database statements and counts those on one database. Before() records a
 * statement, then returns an error code to fail it, or runs the chosen action and returns 0 to let
 * it pass.
 */
#include "support/statement_faults.h"

#include <utility>

namespace testing_support {
namespace {

// Set while an action runs on this thread: its own statements pass freely
// and are not counted.
thread_local bool in_action = false;

}  // namespace

StatementFaults::StatementFaults(std::string database)
    : database_(std::move(database)), previous_(db::SetStatementGate(this)) {}

// Puts the former gate back, so nested instances must end in reverse order.
StatementFaults::~StatementFaults() { db::SetStatementGate(previous_); }

void StatementFaults::FailNth(int n, std::string fragment, unsigned code) {
  common::MutexLock lock(mu_);
  fail_countdown_ = n;
  fail_fragment_ = std::move(fragment);
  fail_code_ = code;
}

void StatementFaults::ActBefore(std::string fragment, std::function<void()> action) {
  common::MutexLock lock(mu_);
  action_fragment_ = std::move(fragment);
  action_ = std::move(action);
}

void StatementFaults::Clear() {
  common::MutexLock lock(mu_);
  fail_countdown_ = 0;
  action_ = nullptr;
}

std::vector<std::string> StatementFaults::Record() const {
  common::MutexLock lock(mu_);
  return record_;
}

int StatementFaults::failed() const {
  common::MutexLock lock(mu_);
  return failed_;
}

unsigned StatementFaults::Before(std::string_view database, std::string_view sql) {
  if (in_action || database != database_) return 0;
  std::function<void()> action;
  {
    common::MutexLock lock(mu_);
    record_.emplace_back(sql);
    // Only matching statements count down: with n = 2 the first match leaves 1, the second reaches
    // 0 and fails, and later ones pass.
    if (fail_countdown_ > 0 && sql.find(fail_fragment_) != std::string_view::npos && --fail_countdown_ == 0) {
      ++failed_;
      return fail_code_;
    }
    if (action_ && sql.find(action_fragment_) != std::string_view::npos) action = action_;
  }
  // Runs outside mu_, because the action may itself call FailNth() or Clear().
  if (action) {
    in_action = true;
    action();
    in_action = false;
  }
  return 0;
}

}  // namespace testing_support
