// The two progress displays of long imports: a bar redrawn in place when
// stderr is a terminal, plain lines (one per tenth and one at the end)
// otherwise, so a log or a pipe gets a readable record instead of carriage
// returns.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "manager/cli/context.h"

namespace manager::cli {

class BarProgress : public ProgressSink {
 public:
  static constexpr int kBarWidth = 30;
  explicit BarProgress(std::ostream& err) : err_(err) {}
  void Update(std::string_view label, size_t done, size_t total) override;
  void Finish() override;

 private:
  std::ostream& err_;
  bool drawn_ = false;
  int last_percent_ = -1;
  std::string last_label_;
};

class LineProgress : public ProgressSink {
 public:
  static constexpr int kStepPercent = 10;
  explicit LineProgress(std::ostream& err) : err_(err) {}
  void Update(std::string_view label, size_t done, size_t total) override;
  void Finish() override {}

 private:
  std::ostream& err_;
  int last_step_ = -1;
  std::string last_label_;
};

// done of total in whole percent (100 when total is 0).
int Percent(size_t done, size_t total);

}  // namespace manager::cli
