#include "cloud/server/pool_pick.h"

#include <mutex>
#include <random>

#include "common/text.h"

namespace cloud {
namespace {

using common::Result;
using common::Status;

constexpr const char* kColumns = "`id`, `from_mac`, `title`, `url`, `done`, `level`";

int64_t ProcessUniform(int64_t lo, int64_t hi) {
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return std::uniform_int_distribution<int64_t>(lo, hi)(gen);
}

db::ResultSet OneRow(db::ResultSet rs, size_t row) {
  db::ResultSet out;
  out.columns = std::move(rs.columns);
  out.rows.push_back(std::move(rs.rows[row]));
  return out;
}

db::ResultSet NoRow() {
  db::ResultSet out;
  out.columns = {"id", "from_mac", "title", "url", "done", "level"};
  return out;
}

// The rule read directly: the other accounts' bounds over index `free`,
// then the first of their entries at or above the point.
Result<db::ResultSet> ExactPick(db::Pool& pool, const std::string& from_mac,
                                const std::function<int64_t(int64_t, int64_t)>& uniform) {
  auto bounds = pool.Query(
      "SELECT MIN(`id`), MAX(`id`) FROM `sea` FORCE INDEX (`free`) WHERE `done` = 0 AND `from_mac` <> ?", {from_mac});
  if (!bounds.ok()) return bounds.status();
  const db::Row& b = bounds->rows.at(0);
  if (!b[0] || !b[1]) return NoRow();
  const int64_t point = uniform(common::IntOr(b[0]), common::IntOr(b[1]));
  return pool.Query(std::string("SELECT ") + kColumns +
                        " FROM `sea` WHERE `done` = 0 AND `from_mac` <> ? AND `id` >= ? ORDER BY `id` LIMIT 1",
                    {from_mac, static_cast<long long>(point)});
}

}  // namespace

Result<db::ResultSet> PickFreeEntry(db::Pool& pool, const std::string& from_mac, const PickOptions& options) {
  const auto& uniform = options.uniform ? options.uniform : std::function<int64_t(int64_t, int64_t)>(ProcessUniform);
  auto bounds = pool.Query("SELECT MIN(`id`), MAX(`id`) FROM `sea` WHERE `done` = 0");
  if (!bounds.ok()) return bounds.status();
  const db::Row& b = bounds->rows.at(0);
  if (!b[0] || !b[1]) return NoRow();
  const int64_t lo = common::IntOr(b[0]);
  const int64_t hi = common::IntOr(b[1]);

  const std::string above = std::string("SELECT ") + kColumns +
                            " FROM `sea` WHERE `done` = 0 AND `id` >= ? ORDER BY `id` LIMIT " +
                            std::to_string(PickOptions::kWindow);
  const std::string below = "SELECT `from_mac` FROM `sea` WHERE `done` = 0 AND `id` <= ? ORDER BY `id` DESC LIMIT " +
                            std::to_string(PickOptions::kWindow);
  for (int draw = 0; draw < PickOptions::kDraws; ++draw) {
    const auto point = static_cast<long long>(uniform(lo, hi));
    auto up = pool.Query(above, {point});
    if (!up.ok()) return up.status();
    size_t found = up->rows.size();
    for (size_t i = 0; i < up->rows.size(); ++i) {
      if (up->rows[i].Text(1) != from_mac) {
        found = i;
        break;
      }
    }
    if (found == up->rows.size()) continue;  // above the others' highest entry, or a window of the caller's own
    if (common::IntOr(up->rows[found][0]) != point) {
      auto down = pool.Query(below, {point});
      if (!down.ok()) return down.status();
      bool other_below = false;
      for (const db::Row& row : down->rows) other_below = other_below || row.Text(0) != from_mac;
      if (!other_below) continue;  // below the others' lowest entry, or a window of the caller's own
    }
    return OneRow(std::move(up).value(), found);
  }
  return ExactPick(pool, from_mac, uniform);
}

}  // namespace cloud
