/*
 * Compares the counters of one read with those of the read before and stamps each domain that
 * differs with a new epoch number. Poll reads outside mu_ and takes it only to compare and swap in
 * the result, so the query methods do not wait for the database. A caller takes Epoch before it
 * reads its rows and later hands that number to Current.
 */
#include "kernel/cache/change_watch.h"

#include <mutex>
#include <vector>

#include "common/text.h"

namespace quillon {

namespace {
constexpr std::string_view kReadSql = "SELECT `domain_id`,`version` FROM `page_changes`";
}

ChangeWatch::ChangeWatch(Reader reader, std::chrono::milliseconds bound, const common::Clock& clock)
    : reader_(std::move(reader)), bound_(bound), clock_(clock) {}

ChangeWatch::ChangeWatch(db::Pool* pool, std::chrono::milliseconds bound, const common::Clock& clock)
    : ChangeWatch(
          [pool]() -> common::Result<Counters> {
            auto rs = pool->Query(kReadSql);
            if (!rs.ok()) return rs.status().WithContext("page changes");
            Counters out;
            out.reserve(rs->rows.size());
            for (const db::Row& row : rs->rows) {
              out.emplace_back(common::IntOr(row[0]), static_cast<uint64_t>(common::IntOr(row[1])));
            }
            return out;
          },
          bound, clock) {}

common::Status ChangeWatch::Poll() {
  // Taken before the read, so the age includes the time the read took and does not make the
  // counters look newer than they are.
  const auto started = clock_.Now();
  auto counters = reader_();
  if (!counters.ok()) return counters.status();
  std::unordered_map<int64_t, uint64_t> now(counters->begin(), counters->end());
  std::unique_lock<std::shared_mutex> lock(mu_);
  // The first poll has nothing to compare with: it sets the baseline and leaves the epoch at 1.
  if (polled_) {
    std::vector<int64_t> changed;
    for (const auto& [domain, version] : now) {
      auto it = versions_.find(domain);
      if (it == versions_.end() || it->second != version) changed.push_back(domain);
    }
    // A row that disappeared (the table emptied by hand) is a change too.
    for (const auto& [domain, version] : versions_) {
      if (!now.contains(domain)) changed.push_back(domain);
    }
    if (!changed.empty()) {
      // If domain 2 goes from 9 to 10 at epoch 1, it is marked with 2: pages taken at 1 then fail
      // Current, those taken at 2 pass.
      ++epoch_;
      for (int64_t domain : changed) changed_at_[domain] = epoch_;
    }
  }
  versions_ = std::move(now);
  polled_ = true;
  if (started > last_ok_) last_ok_ = started;
  return common::Status::Ok();
}

uint64_t ChangeWatch::Epoch() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return epoch_;
}

bool ChangeWatch::Current(uint64_t epoch, std::span<const int64_t> scopes) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  auto changed_after = [&](int64_t scope) {
    auto it = changed_at_.find(scope);
    return it != changed_at_.end() && it->second > epoch;
  };
  if (changed_after(kGroupScope)) return false;
  for (int64_t s : scopes) {
    if (changed_after(s)) return false;
  }
  return true;
}

bool ChangeWatch::Fresh() const {
  const auto age = Age();
  return age && *age <= bound_;
}

std::optional<std::chrono::milliseconds> ChangeWatch::Age() const {
  const auto now = clock_.Now();
  std::shared_lock<std::shared_mutex> lock(mu_);
  if (!polled_) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - last_ok_);
}

}  // namespace quillon
