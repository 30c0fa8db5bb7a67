/*
 * Note drops successes and transient failures, then shares Record with Refuse. Record decides
 * under the mutex whether the key is new and prints after releasing it, so console output does not
 * hold up Skipped, which reads the same set.
 */
#include "kernel/core/failed_rows.h"

#include "common/console.h"

namespace quillon {

bool FailedRows::Skipped(std::string_view key) const {
  common::MutexLock lock(mu_);
  return keys_.count(std::string(key)) > 0;
}

bool IsTransient(const common::Status& status) {
  return status.code() == common::StatusCode::kUnavailable || status.message().find(kRetryHint) != std::string::npos ||
         status.message().find(kAutoincReadHint) != std::string::npos;
}

bool FailedRows::Note(std::string_view key, const common::Status& status) {
  if (status.ok() || IsTransient(status)) return false;
  Record(key, status.message());
  return true;
}

void FailedRows::Refuse(std::string_view key, std::string_view reason) { Record(key, reason); }

void FailedRows::Record(std::string_view key, std::string_view reason) {
  {
    common::MutexLock lock(mu_);
    if (keys_.count(std::string(key)) > 0) return;
    // Once the set is full a new key is not stored: Skipped stays false for it, and each further
    // failure prints again.
    if (keys_.size() < kMaxRemembered) keys_.emplace(key);
  }
  common::PrintConsoleLine(module_, "skipped " + what_ + " " + std::string(key) + ": " + std::string(reason));
}

}  // namespace quillon
