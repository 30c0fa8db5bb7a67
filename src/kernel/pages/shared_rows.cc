#include "kernel/pages/shared_rows.h"

#include "common/text.h"
#include "kernel/pages/site_data.h"

namespace quillon {

namespace {

constexpr std::string_view kGroupSql =
    "SELECT (SELECT `footercode` FROM `footers` WHERE `id`=1), "
    "(SELECT `bannerad` FROM `ad` ORDER BY `id` DESC LIMIT 1), "
    "(SELECT `rightad` FROM `ad` ORDER BY `id` DESC LIMIT 1), "
    "(SELECT `contentad` FROM `ad` ORDER BY `id` DESC LIMIT 1)";
constexpr std::string_view kDomainSql = "SELECT `title`,`footer` FROM `domains` WHERE `id`=?";
constexpr std::string_view kTotalSql = "SELECT COUNT(*) FROM `article` WHERE `domain_id`=? AND `word_id`=?";

}  // namespace

bool SharedRows::Current(uint64_t epoch, int64_t scope) const {
  if (!watch_->Fresh()) return false;
  if (scope == kGroupScope) return watch_->Current(epoch, {});
  const int64_t scopes[] = {scope};
  return watch_->Current(epoch, scopes);
}

common::Result<std::shared_ptr<const SharedRows::Group>> SharedRows::GetGroup(db::Connection& conn) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (group_.value && Current(group_.epoch, kGroupScope)) return group_.value;
  }
  const uint64_t epoch = watch_->Epoch();
  auto rs = conn.Query(kGroupSql);
  if (!rs.ok()) return rs.status().WithContext("group rows");
  auto g = std::make_shared<Group>();
  if (!rs->rows.empty()) {
    const db::Row& row = rs->rows.front();
    g->footercode = row.Text(0);
    g->ad = ads{row.Text(1), row.Text(2), row.Text(3)};
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (!group_.value || group_.epoch <= epoch) group_ = {epoch, g};
  return std::shared_ptr<const Group>(std::move(g));
}

common::Result<std::shared_ptr<const SharedRows::Domain>> SharedRows::GetDomain(db::Connection& conn,
                                                                                int64_t domain_id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = domains_.find(domain_id);
    if (it != domains_.end() && Current(it->second.epoch, domain_id)) return it->second.value;
  }
  const uint64_t epoch = watch_->Epoch();
  auto d = std::make_shared<Domain>();
  auto rs = conn.Query(kDomainSql, {domain_id});
  if (!rs.ok()) return rs.status().WithContext("domain rows");
  if (!rs->rows.empty()) {
    d->title = rs->rows.front().Text(0);
    d->footer = rs->rows.front().Text(1);
  }
  auto sorts = get_sorts(conn, domain_id, std::to_string(domain_id));
  if (!sorts.ok()) return sorts.status();
  d->sorts = std::move(sorts).value();
  std::lock_guard<std::mutex> lock(mu_);
  if (domains_.size() >= kMaxKeptDomains && !domains_.contains(domain_id)) domains_.clear();
  auto& slot = domains_[domain_id];
  if (!slot.value || slot.epoch <= epoch) slot = {epoch, d};
  return std::shared_ptr<const Domain>(std::move(d));
}

common::Result<std::shared_ptr<const std::vector<List>>> SharedRows::GetNewest(db::Connection& conn,
                                                                                int64_t domain_id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = newest_.find(domain_id);
    if (it != newest_.end() && Current(it->second.epoch, domain_id)) return it->second.value;
  }
  const uint64_t epoch = watch_->Epoch();
  auto read = NewestArticles(conn, domain_id, kContentListSize);
  if (!read.ok()) return read.status();
  auto list = std::make_shared<const std::vector<List>>(std::move(read).value());
  std::lock_guard<std::mutex> lock(mu_);
  if (newest_.size() >= kMaxKeptDomains && !newest_.contains(domain_id)) newest_.clear();
  auto& slot = newest_[domain_id];
  if (!slot.value || slot.epoch <= epoch) slot = {epoch, list};
  return list;
}

common::Result<int64_t> SharedRows::CategoryTotal(db::Connection& conn, int64_t w, int64_t d) {
  const auto key = std::make_pair(d, w);
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = totals_.find(key);
    if (it != totals_.end() && Current(it->second.epoch, d)) return *it->second.value;
  }
  const uint64_t epoch = watch_->Epoch();
  auto rs = conn.Query(kTotalSql, {d, w});
  if (!rs.ok()) return rs.status().WithContext("get_total");
  const int64_t total = rs->rows.empty() ? 0 : common::IntOr(rs->rows.front()[0]);
  std::lock_guard<std::mutex> lock(mu_);
  if (totals_.size() >= kMaxKeptCounts) totals_.clear();
  totals_[key] = {epoch, std::make_shared<const int64_t>(total)};
  return total;
}

void SharedRows::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  group_ = {};
  domains_.clear();
  newest_.clear();
  totals_.clear();
}

}  // namespace quillon
