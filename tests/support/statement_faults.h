// Failures and interleavings on demand, for tests of failure paths: the
// n-th statement fails as if the server had refused it, or another writer
// acts just before a chosen statement. It installs itself as the process's
// db::StatementGate for its lifetime, so the code under test runs unchanged
// on a real database; only statements on one database count (tests run
// beside other work on the server).
//
// Typical use: run the operation once with Record() to list its statements,
// then fail each one in turn and check that nothing is half-written.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/db.h"
#include "common/thread_annotations.h"

namespace testing_support {

class StatementFaults : public db::StatementGate {
 public:
  // ER_UNKNOWN_ERROR: neither a lost connection nor a deadlock, so nothing
  // retries it.
  static constexpr unsigned kRefused = 1105;

  // Counts statements on `database` only.
  explicit StatementFaults(std::string database);
  ~StatementFaults() override;
  StatementFaults(const StatementFaults&) = delete;
  StatementFaults& operator=(const StatementFaults&) = delete;

  // The n-th counted statement from now (1: the next) whose text contains
  // `fragment` (empty: any) fails with `code`. Replaces an earlier FailNth.
  void FailNth(int n, std::string fragment = "", unsigned code = kRefused);
  // Before every statement whose text contains `fragment`, `action` runs on
  // the statement's thread; statements the action runs itself pass freely.
  // An empty action removes it.
  void ActBefore(std::string fragment, std::function<void()> action);
  // Stops failing and acting; the record goes on.
  void Clear();

  // The counted statements so far, in order.
  std::vector<std::string> Record() const;
  // How many statements have been failed.
  int failed() const;

  unsigned Before(std::string_view database, std::string_view sql) override;

 private:
  const std::string database_;
  db::StatementGate* previous_;

  mutable common::Mutex mu_;
  std::vector<std::string> record_ GUARDED_BY(mu_);
  int fail_countdown_ GUARDED_BY(mu_) = 0;  // 0 is off
  std::string fail_fragment_ GUARDED_BY(mu_);
  unsigned fail_code_ GUARDED_BY(mu_) = kRefused;
  int failed_ GUARDED_BY(mu_) = 0;
  std::string action_fragment_ GUARDED_BY(mu_);
  std::function<void()> action_ GUARDED_BY(mu_);
};

}  // namespace testing_support
