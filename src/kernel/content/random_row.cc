#include "kernel/content/random_row.h"

#include "common/random.h"

namespace quillon {

namespace {

std::optional<db::Row> FirstRow(common::Result<db::ResultSet> r) {
  if (!r.ok() || r->rows.empty()) return std::nullopt;
  return std::move(r->rows.front());
}

}  // namespace

std::optional<db::Row> RandomTableRow(ContentDb& db, const char* sql) {
  const int64_t k = common::RandomBelow(kRandomRowScale);
  return FirstRow(db.Query(sql, {k}));
}

std::optional<db::Row> RandomDomainRow(ContentDb& db, const char* sql, int64_t domain_id) {
  const int64_t k = common::RandomBelow(kRandomRowScale);
  return FirstRow(db.Query(sql, {domain_id, domain_id, domain_id, domain_id, k}));
}

}  // namespace quillon
