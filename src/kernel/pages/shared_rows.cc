/*
 * Keeps rows that many pages share in memory: one group record, and per domain its settings,
 * newest articles, home lists, category totals and paging anchors. A getter first looks for a
 * value that the change watch still calls current. Failing that, it notes the watch's epoch, reads
 * the database and stores the result under that epoch, so a change made during the read is not
 * taken as covered. One mutex, mu_, guards the records, the LRU list and the byte count. Callers
 * get shared pointers or copies, so what they hold outlives eviction and Clear.
 */
#include "kernel/pages/shared_rows.h"

#include <algorithm>
#include <limits>

#include "common/text.h"
#include "kernel/pages/site_data.h"

namespace quillon {

namespace {

// Scalar subqueries without an outer table give one row even when footers or ad is empty; the
// missing columns are then NULL. GetGroup reads the columns by position, so their order matters.
constexpr std::string_view kGroupSql =
    "SELECT (SELECT `footercode` FROM `footers` WHERE `id`=1), "
    "(SELECT `bannerad` FROM `ad` ORDER BY `id` DESC LIMIT 1), "
    "(SELECT `rightad` FROM `ad` ORDER BY `id` DESC LIMIT 1), "
    "(SELECT `contentad` FROM `ad` ORDER BY `id` DESC LIMIT 1)";
constexpr std::string_view kDomainSql = "SELECT `title`,`footer` FROM `domains` WHERE `id`=?";
// The domain is bound first and the word second, the reverse of CategoryTotal's w, d parameters.
constexpr std::string_view kTotalSql = "SELECT COUNT(*) FROM `article` WHERE `domain_id`=? AND `word_id`=?";

// Heap bytes of the kept values, close enough to bound memory: the object,
// the text's own buffer when it is too long for the string itself (as the
// allocator hands it out: rounded up to 16 bytes, plus its header), and a
// node for each map entry.
constexpr size_t kNodeBytes = 64;
constexpr size_t kAllocationBytes = 16;
// For example, 31 bytes round up to 32 and the header makes 48.
size_t Allocated(size_t n) {
  return (n + kAllocationBytes - 1) / kAllocationBytes * kAllocationBytes + kAllocationBytes;
}
size_t Bytes(const std::string& s) {
  // A capacity up to 15 is taken to sit inside the string object, so only longer text adds a
  // buffer; the extra byte is the terminating zero.
  return sizeof(std::string) + (s.capacity() > 15 ? Allocated(s.capacity() + 1) : 0);
}
size_t Bytes(const List& l) { return Bytes(l.Name) + Bytes(l.ID) + Bytes(l.Date); }
size_t Bytes(const sortsa& s) { return Bytes(s.Wordid) + Bytes(s.Domainid) + Bytes(s.Sortname); }
template <typename T>
size_t Bytes(const std::vector<T>& v) {
  // Only the spare slots are counted here, because Bytes(item) already includes the string objects
  // that make up each used slot. With capacity 8 and size 5, three empty slots are added here and
  // five elements in the loop.
  size_t n = sizeof(v) + (v.capacity() > 0 ? Allocated((v.capacity() - v.size()) * sizeof(T)) : 0);
  for (const T& item : v) n += Bytes(item);
  return n;
}
size_t Bytes(const SharedRows::Domain& d) { return Bytes(d.title) + Bytes(d.footer) + Bytes(d.sorts); }
size_t Bytes(const SharedRows::Home& h) {
  size_t n = Bytes(h.newest);
  for (const auto& [word, list] : h.by_word) n += kNodeBytes + Bytes(word) + Bytes(list);
  return n;
}

}  // namespace

// The watch is kept as a plain pointer and must outlive this object. The anchor distance is raised
// to at least 1, since CategoryPage divides by it.
SharedRows::SharedRows(const ChangeWatch* watch, size_t max_bytes, int64_t anchor_every)
    : watch_(watch), max_bytes_(max_bytes), anchor_every_(std::max<int64_t>(anchor_every, 1)) {}

bool SharedRows::Current(uint64_t epoch, int64_t scope) const {
  // While the watch is not fresh no kept value counts as current, whatever its epoch, so the
  // getters go to the database; the values stay and may be used again later.
  if (!watch_->Fresh()) return false;
  if (scope == kGroupScope) return watch_->Current(epoch, {});
  const int64_t scopes[] = {scope};
  return watch_->Current(epoch, scopes);
}

SharedRows::Kept* SharedRows::FindLocked(int64_t domain_id) {
  auto it = kept_.find(domain_id);
  if (it == kept_.end()) return nullptr;
  // A lookup counts as a use even when the value found turns out stale. The splice moves the node
  // without invalidating iterators, so the record's own lru iterator stays right.
  lru_.splice(lru_.begin(), lru_, it->second.lru);
  return &it->second;
}

// The caller holds mu_ and calls AccountLocked after filling the slot, because a new record's size
// is not yet in bytes_. The reference must not be used after that call, which may evict the
// record.
SharedRows::Kept& SharedRows::SlotLocked(int64_t domain_id) {
  if (Kept* k = FindLocked(domain_id)) return *k;
  Kept& k = kept_[domain_id];
  lru_.push_front(domain_id);
  k.lru = lru_.begin();
  return k;
}

// Measures the whole record again instead of tracking single changes, then evicts the least
// recently used domains until the total fits. Call it after any change to a record, with mu_ held.
void SharedRows::AccountLocked(int64_t domain_id) {
  auto it = kept_.find(domain_id);
  if (it == kept_.end()) return;
  Kept& k = it->second;
  size_t n = kKeptRecordOverhead;
  if (k.domain.value) n += Bytes(*k.domain.value);
  if (k.newest.value) n += Bytes(*k.newest.value);
  if (k.home.value) n += Bytes(*k.home.value);
  for (const auto& [word, c] : k.categories) {
    n += kNodeBytes + sizeof(Category) + (c.anchors ? c.anchors->capacity() * sizeof(int64_t) : 0);
  }
  // Replaces the record's old share of the total: with 1000 bytes in all, a record growing from
  // 200 to 300 gives 1100.
  bytes_ = bytes_ - k.bytes + n;
  k.bytes = n;
  // The group's bytes are in the total but have no LRU entry, so the loop must also stop when no
  // domain is left.
  while (bytes_ > max_bytes_ && !lru_.empty()) {
    const int64_t victim = lru_.back();
    auto v = kept_.find(victim);
    bytes_ -= v->second.bytes;
    lru_.pop_back();
    kept_.erase(v);
    ++evictions_;
    // The callers have just moved this domain to the front, so it is the victim only when it is
    // the last one left and still does not fit. Its value then goes uncached, but the caller still
    // returns it.
    if (victim == domain_id) break;
  }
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
  // Two threads may read at once and finish in either order. A slower read with an older epoch
  // must not replace a newer value, though its own caller still gets it.
  if (!group_.value || group_.epoch <= epoch) {
    group_ = {epoch, g};
    // The group's size is swapped in the total without evicting here; the next AccountLocked call
    // brings the total back under the limit.
    bytes_ -= group_bytes_;
    group_bytes_ = Bytes(g->footercode) + Bytes(g->ad.Bannerad) + Bytes(g->ad.Rightad) + Bytes(g->ad.Contentad);
    bytes_ += group_bytes_;
  }
  return std::shared_ptr<const Group>(std::move(g));
}

common::Result<std::shared_ptr<const SharedRows::Domain>> SharedRows::GetDomain(db::Connection& conn,
                                                                                int64_t domain_id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    Kept* k = FindLocked(domain_id);
    if (k && k->domain.value && Current(k->domain.epoch, domain_id)) return k->domain.value;
  }
  const uint64_t epoch = watch_->Epoch();
  auto d = std::make_shared<Domain>();
  auto rs = conn.Query(kDomainSql, {domain_id});
  if (!rs.ok()) return rs.status().WithContext("domain rows");
  // A domain without a row is no error: title and footer stay empty, and that result is kept like
  // any other.
  if (!rs->rows.empty()) {
    d->title = rs->rows.front().Text(0);
    d->footer = rs->rows.front().Text(1);
  }
  auto sorts = get_sorts(conn, domain_id, std::to_string(domain_id));
  if (!sorts.ok()) return sorts.status();
  d->sorts = std::move(sorts).value();
  std::lock_guard<std::mutex> lock(mu_);
  Kept& k = SlotLocked(domain_id);
  if (!k.domain.value || k.domain.epoch <= epoch) k.domain = {epoch, d};
  AccountLocked(domain_id);
  return std::shared_ptr<const Domain>(std::move(d));
}

common::Result<std::shared_ptr<const std::vector<List>>> SharedRows::GetNewest(db::Connection& conn,
                                                                               int64_t domain_id) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    Kept* k = FindLocked(domain_id);
    if (k && k->newest.value && Current(k->newest.epoch, domain_id)) return k->newest.value;
  }
  const uint64_t epoch = watch_->Epoch();
  auto read = NewestArticles(conn, domain_id, kContentListSize);
  if (!read.ok()) return read.status();
  auto list = std::make_shared<const std::vector<List>>(std::move(read).value());
  std::lock_guard<std::mutex> lock(mu_);
  Kept& k = SlotLocked(domain_id);
  if (!k.newest.value || k.newest.epoch <= epoch) k.newest = {epoch, list};
  AccountLocked(domain_id);
  return list;
}

common::Result<std::shared_ptr<const SharedRows::Home>> SharedRows::GetHome(db::Connection& conn, int64_t domain_id) {
  // The epoch comes first: the categories read after it are current for it.
  const uint64_t epoch = watch_->Epoch();
  auto domain = GetDomain(conn, domain_id);
  if (!domain.ok()) return domain.status();
  {
    std::lock_guard<std::mutex> lock(mu_);
    Kept* k = FindLocked(domain_id);
    // Read for these very categories, and nothing changed since.
    if (k && k->home.value && k->home.value->from == *domain && Current(k->home.epoch, domain_id)) {
      return k->home.value;
    }
  }
  auto home = std::make_shared<Home>();
  home->from = *domain;
  auto read = ReadHomeArticles(conn, domain_id, (*domain)->sorts, &home->newest);
  if (!read.ok()) return read.status();
  home->by_word = std::move(read).value();
  std::lock_guard<std::mutex> lock(mu_);
  Kept& k = SlotLocked(domain_id);
  if (!k.home.value || k.home.epoch <= epoch) k.home = {epoch, home};
  // The newest 20 are the first of the newest 30: the article and list
  // pages' contentList comes with the home page's read.
  if (!k.newest.value || k.newest.epoch < epoch) {
    // The read may return fewer articles than the content list takes, so the copy stops at
    // whichever is smaller.
    const size_t n = std::min<size_t>(home->newest.size(), kContentListSize);
    k.newest = {epoch, std::make_shared<const std::vector<List>>(home->newest.begin(), home->newest.begin() + n)};
  }
  AccountLocked(domain_id);
  return std::shared_ptr<const Home>(std::move(home));
}

common::Result<int64_t> SharedRows::CategoryTotal(db::Connection& conn, int64_t w, int64_t d) {
  // Call only with mu_ held. It runs once before and once after the wait for the gate.
  auto current = [&]() -> std::optional<int64_t> {
    Kept* k = FindLocked(d);
    if (!k) return std::nullopt;
    auto it = k->categories.find(w);
    if (it != k->categories.end() && it->second.total && Current(it->second.total_epoch, d)) return it->second.total;
    return std::nullopt;
  };
  std::shared_ptr<std::mutex> gate;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto total = current()) return *total;
    // The gate is copied as a shared pointer because the accounting below, or another thread, may
    // evict the category while the mutex is in use.
    gate = SlotLocked(d).categories[w].reading;
    AccountLocked(d);
  }
  // One thread counts a category while others wait, so a miss on a busy category does not start
  // many equal counts. The gate is taken with mu_ released, and mu_ is then taken inside it; the
  // opposite order could deadlock. CategoryPage uses the same gate.
  std::lock_guard<std::mutex> one_reader(*gate);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto total = current()) return *total;  // counted while this one waited
  }
  const uint64_t epoch = watch_->Epoch();
  auto rs = conn.Query(kTotalSql, {d, w});
  if (!rs.ok()) return rs.status().WithContext("get_total");
  const int64_t total = rs->rows.empty() ? 0 : common::IntOr(rs->rows.front()[0]);
  std::lock_guard<std::mutex> lock(mu_);
  Category& c = SlotLocked(d).categories[w];
  if (!c.total || c.total_epoch <= epoch) {
    c.total = total;
    c.total_epoch = epoch;
  }
  AccountLocked(d);
  return total;
}

// Three answers: known with an anchor, known without one when the category ends before that index,
// and not known, when the anchors are absent, stale or too short. Call with mu_ held.
SharedRows::Seek SharedRows::SeekLocked(int64_t w, int64_t d, size_t index) {
  Kept* k = FindLocked(d);
  if (!k) return {};
  auto it = k->categories.find(w);
  if (it == k->categories.end() || !it->second.anchors || !Current(it->second.anchors_epoch, d)) return {};
  const Category& c = it->second;
  if (index < c.anchors->size()) return {true, (*c.anchors)[index]};
  if (c.anchors_complete) return {true, std::nullopt};
  return {};
}

common::Result<std::vector<List>> SharedRows::CategoryPage(db::Connection& conn, int64_t page, int64_t w, int64_t d) {
  // The first pages need no anchor, and a page beyond any offset is empty.
  if (page <= 1 || page - 1 < anchor_every_ / kPerPage || page - 1 > std::numeric_limits<int64_t>::max() / kPerPage) {
    return sortlist(conn, page, w, d);
  }
  // Cannot overflow, as the check above bounds page - 1 by the largest value divided by kPerPage.
  const int64_t offset = (page - 1) * kPerPage;
  // The division above rounds down, so this test is still needed: with 20 rows a page and anchors
  // every 50, page 3 passes it (2 is not below 50 / 20 = 2) but starts at row 40, before the first
  // useful anchor.
  if (offset < anchor_every_) return sortlist(conn, page, w, d);
  // The offset splits into an anchor and the rows to skip after it. With 20 rows a page and
  // anchors every 1000, page 120 starts at offset 2380: index 2, skip 380.
  const auto index = static_cast<size_t>(offset / anchor_every_);
  const int64_t skip = offset % anchor_every_;
  std::shared_ptr<std::mutex> gate;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const Seek seek = SeekLocked(w, d, index);
    if (seek.known) return seek.anchor ? sortlist_from(conn, w, d, *seek.anchor, skip) : std::vector<List>();
    gate = SlotLocked(d).categories[w].reading;
    AccountLocked(d);
  }
  std::lock_guard<std::mutex> one_reader(*gate);
  std::vector<int64_t> anchors;
  uint64_t epoch = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const Seek seek = SeekLocked(w, d, index);  // read while this one waited
    if (seek.known) return seek.anchor ? sortlist_from(conn, w, d, *seek.anchor, skip) : std::vector<List>();
    // Current anchors that stop short are extended; others made again.
    if (Kept* k = FindLocked(d)) {
      auto it = k->categories.find(w);
      if (it != k->categories.end() && it->second.anchors && Current(it->second.anchors_epoch, d)) {
        anchors = *it->second.anchors;
        // The extended list keeps the epoch of its older part; a newer one would hide a change
        // made since those first anchors were read.
        epoch = it->second.anchors_epoch;
      }
    }
  }
  if (epoch == 0) epoch = watch_->Epoch();
  auto reached = ExtendCategoryAnchors(conn, w, d, anchor_every_, index, &anchors);
  if (!reached.ok()) return reached.status();
  // Taken before the vector is moved into the cache below.
  const std::optional<int64_t> anchor = *reached ? std::optional<int64_t>(anchors[index]) : std::nullopt;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Category& c = SlotLocked(d).categories[w];
    if (c.anchors_epoch <= epoch) {
      c.anchors = std::make_shared<const std::vector<int64_t>>(std::move(anchors));
      c.anchors_epoch = epoch;
      // A walk that ended before the index has seen the whole category, so later requests past the
      // end are answered without reading.
      c.anchors_complete = !*reached;
    }
    AccountLocked(d);
  }
  if (!anchor) return std::vector<List>();  // past the end
  return sortlist_from(conn, w, d, *anchor, skip);
}

// Empties the records, the LRU list and both byte counts together, since they must agree; the
// eviction count goes on. A read under way may still store its result afterwards.
void SharedRows::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  group_ = {};
  kept_.clear();
  lru_.clear();
  bytes_ = 0;
  group_bytes_ = 0;
}

SharedRows::Stats SharedRows::stats() const {
  std::lock_guard<std::mutex> lock(mu_);
  // The bytes include the group's rows, while the entry count covers domain records only.
  return Stats{bytes_, kept_.size(), evictions_};
}

}  // namespace quillon
