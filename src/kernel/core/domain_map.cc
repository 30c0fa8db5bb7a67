/*
 * Maps host names to shared, read-only domain records and keeps that map in step with the
 * `domains` table. GetDomains repeats GetDomainsOnce, which reads the rows, normalises the names,
 * builds a fresh set of records and hands it to Replace, then loads the group settings. Requests
 * read through Lookup under a shared lock and keep their record alive by its pointer, so a refresh
 * can swap the map beneath them. The map and the group settings share one mutex, and both hooks
 * run after it is released.
 */
#include "kernel/core/domain_map.h"

#include <mutex>
#include <unordered_set>
#include <vector>

#include "common/console.h"
#include "common/domain_name.h"
#include "common/text.h"

namespace quillon {

namespace {

constexpr std::string_view kModule = "路由模块";
// Names of refused rows the scan's console line shows.
constexpr size_t kRefusedNamesShown = 5;

// A stored name as the console shows it: quoted, control bytes as "?".
std::string ShownName(std::string_view name) {
  std::string out = "\"";
  // The cast matters where char is signed: bytes of 0x80 and up would be negative, count as below
  // 0x20 and turn every non-ASCII name into question marks.
  for (char c : name.substr(0, 64)) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
  return out + (name.size() > 64 ? "...\"" : "\"");
}

}  // namespace

// Returns null for an unknown host. The host is looked up as given, so the caller has to pass it
// in the form the keys have.
std::shared_ptr<const domainConfig> DomainMap::Lookup(std::string_view host) const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  auto it = map_.find(host);
  return it == map_.end() ? nullptr : it->second;
}

void DomainMap::EnterLocked(Map* map, std::shared_ptr<const domainConfig> record) {
  std::string www = "www." + record->domain;
  map->insert_or_assign(record->domain, record);
  map->insert_or_assign(std::move(www), std::move(record));
}

void DomainMap::Insert(std::shared_ptr<const domainConfig> record) {
  std::unique_lock<std::shared_mutex> lock(mu_);
  EnterLocked(&map_, std::move(record));
  // Raised while the lock is still held, so nobody holding the lock sees the new map with the old
  // number.
  generation_.fetch_add(1, std::memory_order_acq_rel);
  filled_.store(true, std::memory_order_release);
}

void DomainMap::Replace(const std::vector<std::shared_ptr<const domainConfig>>& records) {
  // The new map is filled before the lock is taken, so lookups wait only for the swaps and not for
  // the building.
  Map next;
  next.reserve(records.size() * 2);
  // Holds views into the id strings of `records`, which the caller keeps alive for the whole call.
  std::unordered_set<std::string_view> kept;
  kept.reserve(records.size());
  for (const auto& rec : records) {
    kept.insert(rec->id);
    EnterLocked(&next, rec);
  }
  Map old;
  {
    std::unique_lock<std::shared_mutex> lock(mu_);
    old.swap(map_);
    map_.swap(next);
    generation_.fetch_add(1, std::memory_order_acq_rel);
  }
  filled_.store(true, std::memory_order_release);
  // Outside the lock: the old records go when the last request holding one
  // is done.
  std::vector<int64_t> dropped;
  // Each old record is normally met twice, under its plain and its www name; this set reports its
  // id once.
  std::unordered_set<std::string_view> seen;
  for (const auto& [name, rec] : old) {
    // Compared by id, not by name: a domain that was renamed but kept its id is not reported as
    // dropped.
    if (!kept.count(rec->id) && seen.insert(rec->id).second)
      dropped.push_back(common::IntOr(std::string_view(rec->id)));
  }
  if (!dropped.empty() && dropped_hook_) dropped_hook_(dropped);
}

std::shared_ptr<const GroupSettings> DomainMap::Group() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return group_;
}

void DomainMap::SetGroup(std::shared_ptr<const GroupSettings> group) {
  {
    std::unique_lock<std::shared_mutex> lock(mu_);
    group_ = group;
  }
  // Uses the local pointer rather than group_, so the settings stay alive during the hook even if
  // another call replaces them meanwhile.
  if (group_hook_ && group) group_hook_(*group);
}

std::vector<std::string> DomainMap::Names() const {
  std::vector<std::string> names;
  std::shared_lock<std::shared_mutex> lock(mu_);
  names.reserve(map_.size() / 2);
  for (const auto& [name, rec] : map_) {
    // Skips the www alias, whose key differs from the record's own name.
    if (name == rec->domain) names.push_back(name);
  }
  return names;
}

// Counts keys, not domains: a domain normally adds two.
size_t DomainMap::size() const {
  std::shared_lock<std::shared_mutex> lock(mu_);
  return map_.size();
}

common::Status GetDomainsOnce(KernelState& state, DomainMap& map) {
  common::PrintConsoleLine(kModule, "扫描");
  auto rows = state.pool->Query(
      "select d.`id`,d.`domain`,d.`index_tem`,d.`list_tem`,d.`content_tem`,d.`url`,d.`index_list_model`,"
      "p.`indexnow_key` from `domains` d left join `push_hosts` p on p.`domain_id`=d.`id` where d.`work`='yes' ");
  // Returns before Replace, so a failed query leaves the previous map in service instead of
  // emptying it.
  if (!rows.ok()) {
    common::ConsoleWrite("domain refresh: " + rows.status().message() + "\n");
    common::PrintConsoleLine(kModule, "待机中");
    return rows.status().WithContext("domain refresh");
  }
  std::vector<std::shared_ptr<const domainConfig>> records;
  records.reserve(rows->rows.size());
  size_t refused = 0;
  std::string refused_names;
  for (const db::Row& row : rows->rows) {
    common::NormalizedDomain name = common::NormalizeDomainName(row.Text(1));
    if (!name.ok()) {
      // Counts every refused row but collects only the first five names; with seven refused, the
      // line gives the number 7, five names and ", ...".
      if (++refused <= kRefusedNamesShown) {
        refused_names += (refused == 1 ? " " : ", ") + ShownName(row.Text(1)) + " (id " + row.Text(0) + ")";
      }
      continue;
    }
    auto rec = std::make_shared<domainConfig>();
    rec->id = row.Text(0);
    rec->domain = std::move(name.name);
    rec->index_tem = row.Text(2);
    rec->list_tem = row.Text(3);
    rec->content_tem = row.Text(4);
    rec->url = row.Text(5);
    rec->index_list_model = common::IntOr(row[6]);
    rec->indexnow_key = row.Text(7);
    common::PrintConsoleLine(kModule, rec->domain);
    records.push_back(std::move(rec));
  }
  if (refused > 0) {
    common::ConsoleWrite("domain map: " + std::to_string(refused) +
                         " stored domain name(s) are no valid host names and are not served:" + refused_names +
                         (refused > kRefusedNamesShown ? ", ..." : "") + "\n");
  }
  map.Replace(records);
  map.MarkFilled();
  // A failure here is only printed: the earlier group settings stay, and the scan still counts as
  // successful because the domains are already in place.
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
    // Tested after the scan, so a flag of 0 still gives one full scan before the function returns.
    if (state.SpiderFlag.load() == 0) return;
    if (!state.SleepFor(KernelState::kDomainRefreshPause)) return;
  }
}

}  // namespace quillon
