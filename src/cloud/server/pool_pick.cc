#include "cloud/server/pool_pick.h"

#include "common/random.h"
#include "common/text.h"

namespace cloud {
namespace {

using common::Result;
using common::Status;

// Entries taken between the reads of one pick can leave it with nothing at
// its point; it draws again this often.
constexpr int kDraws = 3;

db::ResultSet NoRow() {
  db::ResultSet out;
  out.columns = {"id", "from_mac", "title", "url", "done", "level"};
  return out;
}

}  // namespace

Result<db::ResultSet> PickFreeEntry(db::Pool& pool, const std::string& from_mac, const PickOptions& options) {
  const auto& uniform =
      options.uniform ? options.uniform : std::function<int64_t(int64_t, int64_t)>(common::RandomBetween);
  // Without this, the bounds below would walk every free entry of a caller
  // whose entries are the only free ones.
  auto any = pool.Query(
      "SELECT EXISTS (SELECT 1 FROM `sea` FORCE INDEX (`free`) WHERE `done` = 0 AND `from_mac` < ?) OR "
      "EXISTS (SELECT 1 FROM `sea` FORCE INDEX (`free`) WHERE `done` = 0 AND `from_mac` > ?)",
      {from_mac, from_mac});
  if (!any.ok()) return any.status();
  if (common::IntOr(any->rows.at(0)[0]) == 0) return NoRow();

  for (int draw = 0; draw < kDraws; ++draw) {
    auto lo = pool.Query(
        "SELECT `id` FROM `sea` FORCE INDEX (`free_id`) WHERE `done` = 0 AND `from_mac` <> ? ORDER BY `id` LIMIT 1",
        {from_mac});
    if (!lo.ok()) return lo.status();
    auto hi = pool.Query(
        "SELECT `id` FROM `sea` FORCE INDEX (`free_id`) WHERE `done` = 0 AND `from_mac` <> ? ORDER BY `id` DESC "
        "LIMIT 1",
        {from_mac});
    if (!hi.ok()) return hi.status();
    if (lo->rows.empty() || hi->rows.empty()) return NoRow();
    const auto point = static_cast<long long>(uniform(common::IntOr(lo->rows[0][0]), common::IntOr(hi->rows[0][0])));
    auto entry = pool.Query(
        "SELECT `id`, `from_mac`, `title`, `url`, `done`, `level` FROM `sea` FORCE INDEX (`free_id`) "
        "WHERE `done` = 0 AND `id` >= ? AND `from_mac` <> ? ORDER BY `id` LIMIT 1",
        {point, from_mac});
    if (!entry.ok() || !entry->rows.empty()) return entry;
  }
  return NoRow();
}

}  // namespace cloud
