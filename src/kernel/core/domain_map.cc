#include "kernel/core/domain_map.h"

#include <mutex>
#include <vector>

#include "common/console.h"
#include "common/text.h"

namespace quillon {

namespace {
constexpr std::string_view kModule = "路由模块";
}

std::shared_ptr<const domainConfig> DomainMap::Lookup(std::string_view host) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  auto it = map_.find(host);
  return it == map_.end() ? nullptr : it->second;
}

void DomainMap::Insert(std::shared_ptr<const domainConfig> record) {
  std::string www = "www." + record->domain;
  std::unique_lock<std::shared_mutex> lock(mu_);
  map_.insert_or_assign(record->domain, record);
  map_.insert_or_assign(std::move(www), std::move(record));
  filled_.store(true, std::memory_order_release);
}

std::shared_ptr<const GroupSettings> DomainMap::Group() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return group_;
}

void DomainMap::SetGroup(std::shared_ptr<const GroupSettings> group) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  group_ = std::move(group);
}

size_t DomainMap::size() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return map_.size();
}

std::string_view format_host(std::string_view host) {
  const size_t colon = host.rfind(':');
  return colon == std::string_view::npos ? host : host.substr(0, colon);
}

common::Status GetDomainsOnce(KernelState& state, DomainMap& map) {
  common::PrintConsoleLine(kModule, "扫描");
  auto rows = state.pool->Query(
      "select `id`,`domain`,`index_tem`,`list_tem`,`content_tem`,`url`,`index_list_model` from `domains` where "
      "`work`='yes' ");
  if (!rows.ok()) {
    common::ConsoleWrite("domain refresh: " + rows.status().message() + "\n");
    common::PrintConsoleLine(kModule, "待机中");
    return rows.status().WithContext("domain refresh");
  }
  std::vector<std::shared_ptr<const domainConfig>> records;
  records.reserve(rows->rows.size());
  for (const db::Row& row : rows->rows) {
    auto rec = std::make_shared<domainConfig>();
    rec->id = row.Text(0);
    rec->domain = row.Text(1);
    rec->index_tem = row.Text(2);
    rec->list_tem = row.Text(3);
    rec->content_tem = row.Text(4);
    rec->url = row.Text(5);
    rec->index_list_model = common::IntOr(row[6]);
    common::PrintConsoleLine(kModule, rec->domain);
    records.push_back(std::move(rec));
  }
  for (auto& rec : records) map.Insert(std::move(rec));
  map.MarkFilled();
  if (auto group = LoadGroupSettings(*state.pool); group.ok()) {
    map.SetGroup(std::make_shared<const GroupSettings>(std::move(group).value()));
  } else {
    common::ConsoleWrite(group.status().message() + "\n");
  }
  common::PrintConsoleLine(kModule, "待机中");
  return common::Status::Ok();
}

void GetDomains(KernelState& state, DomainMap& map) {
  while (!state.stopping()) {
    (void)GetDomainsOnce(state, map);  // a failure was printed; the next scan retries
    if (state.SpiderFlag.load() == 0) return;
    if (!state.SleepFor(KernelState::kDomainRefreshPause)) return;
  }
}

}  // namespace quillon
