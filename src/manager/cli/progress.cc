/*
 * Turns done and total counts into progress output. Both displays reduce the counts through
 * Percent, remember the label and figure they last wrote, and drop an update that would not change
 * them.
 */
#include "manager/cli/progress.h"

namespace manager::cli {

int Percent(size_t done, size_t total) {
  if (total == 0 || done >= total) return 100;
  return static_cast<int>(done * 100 / total);
}

void BarProgress::Update(std::string_view label, size_t done, size_t total) {
  const int percent = Percent(done, total);
  // Redraw only when something visible changed: imports report often.
  if (drawn_ && percent == last_percent_ && label == last_label_) return;
  last_percent_ = percent;
  last_label_ = std::string(label);
  // Rounded down to whole cells: 50% fills 15 of 30 and 99% fills 29, so the full bar appears only
  // at 100%.
  const int filled = percent * kBarWidth / 100;
  err_ << "\r\033[K" << label << " [" << std::string(static_cast<size_t>(filled), '#')
       << std::string(static_cast<size_t>(kBarWidth - filled), '-') << "] " << percent << "% (" << done << "/" << total
       << ")" << std::flush;
  drawn_ = true;
}

void BarProgress::Finish() {
  if (drawn_) err_ << "\n" << std::flush;
  drawn_ = false;
  last_percent_ = -1;
}

void LineProgress::Update(std::string_view label, size_t done, size_t total) {
  // Integer division groups the percentages: 3 of 40 is 7%, step 0, printed as 0%.
  const int step = Percent(done, total) / kStepPercent;
  if (label == last_label_ && step == last_step_) return;
  last_label_ = std::string(label);
  last_step_ = step;
  err_ << label << ": " << done << "/" << total << " (" << step * kStepPercent << "%)\n" << std::flush;
}

}  // namespace manager::cli
