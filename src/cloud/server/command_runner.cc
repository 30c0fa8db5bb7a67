#include "cloud/server/command_runner.h"

#include <mutex>
#include <random>

#include "common/text.h"

namespace cloud {
namespace {

using common::Result;
using common::Status;

Outcome Failed(const Status& s) {
  return Outcome{s.code() == common::StatusCode::kUnavailable ? 503 : 500, "database: " + s.message(), std::nullopt};
}

CloudTable ToTable(db::ResultSet rs) {
  CloudTable t;
  t.columns = std::move(rs.columns);
  t.rows.reserve(rs.rows.size());
  for (db::Row& row : rs.rows) t.rows.push_back(std::move(row.values()));
  return t;
}

Outcome Rows(Result<db::ResultSet> rs) {
  if (!rs.ok()) return Failed(rs.status());
  return Outcome{200, {}, ToTable(std::move(rs).value())};
}

// A plain positive decimal number as the text of an id: no sign, no blanks.
std::optional<int64_t> ParseId(const std::string& text) {
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  auto n = common::ParseDecimal(text);
  if (!n || *n <= 0) return std::nullopt;
  return n;
}

int64_t UniformBetween(int64_t lo, int64_t hi) {
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mu);
  return std::uniform_int_distribution<int64_t>(lo, hi)(gen);
}

constexpr const char* kUserColumns =
    "`id`, `cloud_get`, `cloud_put`, `cloud_putok`, `level`, `do_get_work`, `do_put_work`, `now_get_nums`, "
    "`now_put_nums`";

}  // namespace

Outcome CommandRunner::Run(int64_t account_id, const RecognizedCommand& command) {
  const auto& v = command.values;
  switch (command.kind) {
    case CommandKind::kAccountRead: return AccountRead(account_id);
    case CommandKind::kSpiderList: return SpiderList();
    case CommandKind::kSpiderLookup: return SpiderLookup(v[0]);
    case CommandKind::kRandomPick: return RandomPick(account_id, v[0]);
    case CommandKind::kMarkDone: return MarkDone(account_id, v[0]);
    case CommandKind::kReportGet:
    case CommandKind::kReportPut: return Report(account_id, command);
    case CommandKind::kContribute: return Contribute(account_id, command);
  }
  return Outcome::Refused("unknown command");
}

Outcome CommandRunner::AccountRead(int64_t account) {
  return Rows(pool_->Query(std::string("SELECT ") + kUserColumns + " FROM `user` WHERE `id` = ?",
                           {static_cast<long long>(account)}));
}

Outcome CommandRunner::SpiderList() {
  return Rows(pool_->Query(
      "SELECT `id`, `tag`, `url`, `page_type`, `max_page`, `w_char`, `p_char`, `reg_title`, `reg_about` "
      "FROM `spiders` ORDER BY `id`"));
}

Outcome CommandRunner::SpiderLookup(const std::string& tag) {
  return Rows(pool_->Query("SELECT `id` FROM `spiders` WHERE `tag` = ?", {tag}));
}

Outcome CommandRunner::RandomPick(int64_t account, const std::string& from_mac) {
  if (from_mac != std::to_string(account)) return Outcome::Refused("the pick must name the caller's own account");
  // The first free entry of another account at or above a random point
  // between the lowest and highest such entry.
  auto bounds = pool_->Query("SELECT MIN(`id`), MAX(`id`) FROM `sea` WHERE `from_mac` <> ? AND `done` <> 1", {from_mac});
  if (!bounds.ok()) return Failed(bounds.status());
  static constexpr const char* kEntry = "SELECT `id`, `from_mac`, `title`, `url`, `done`, `level` FROM `sea` ";
  const db::Row& b = bounds->rows.at(0);
  if (!b[0] || !b[1]) return Rows(pool_->Query(std::string(kEntry) + "WHERE 1 = 0"));
  const int64_t point = UniformBetween(common::IntOr(b[0]), common::IntOr(b[1]));
  return Rows(pool_->Query(
      std::string(kEntry) + "WHERE `id` >= ? AND `from_mac` <> ? AND `done` <> 1 ORDER BY `id` LIMIT 1",
      {static_cast<long long>(point), from_mac}));
}

Outcome CommandRunner::MarkDone(int64_t account, const std::string& entry_id) {
  const auto entry = ParseId(entry_id);
  if (!entry) return Outcome::Refused("the pool entry id is not a number");
  auto lease = pool_->Acquire();
  if (!lease.ok()) return Failed(lease.status());
  db::Connection& conn = **lease;
  db::Transaction tx(&conn);
  if (!tx.begin_status().ok()) return Failed(tx.begin_status());
  auto user = conn.Query("SELECT `do_get_work`, `now_get_nums` FROM `user` WHERE `id` = ? FOR UPDATE",
                         {static_cast<long long>(account)});
  if (!user.ok()) return Failed(user.status());
  if (user->rows.empty()) return Outcome::Refused("no such account");
  if (common::IntOr(user->rows[0][0]) == 0) return Outcome::Refused("fetching is switched off for this account");
  if (common::IntOr(user->rows[0][1]) <= 0) return Outcome::Refused("this account has no fetch quota left");
  auto row = conn.Query("SELECT `from_mac`, `done` FROM `sea` WHERE `id` = ? FOR UPDATE",
                        {static_cast<long long>(*entry)});
  if (!row.ok()) return Failed(row.status());
  if (row->rows.empty()) return Outcome::Refused("no such pool entry");
  if (row->rows[0].Text(0) == std::to_string(account)) return Outcome::Refused("an account may not take its own entry");
  if (common::IntOr(row->rows[0][1]) == 1) return Outcome{409, "the pool entry is already taken", std::nullopt};
  auto set = conn.Execute("UPDATE `sea` SET `done` = 1 WHERE `id` = ?", {static_cast<long long>(*entry)});
  if (!set.ok()) return Failed(set.status());
  if (Status s = tx.Commit(); !s.ok()) return Failed(s);
  return Outcome{};
}

Outcome CommandRunner::Report(int64_t account, const RecognizedCommand& command) {
  const bool get = command.kind == CommandKind::kReportGet;
  const char* counter = get ? "cloud_get" : "cloud_put";
  const char* quota = get ? "now_get_nums" : "now_put_nums";
  const auto target = ParseId(command.values[2]);
  if (!target) return Outcome::Refused("the account id is not a number");
  if (*target != account) return Outcome::Refused("an account may only write its own row");
  const auto new_counter = common::ParseDecimal(command.values[0]);
  const auto new_quota = common::ParseDecimal(command.values[1]);
  if (!new_counter || !new_quota) return Outcome::Refused("a value is out of range");

  auto lease = pool_->Acquire();
  if (!lease.ok()) return Failed(lease.status());
  db::Connection& conn = **lease;
  db::Transaction tx(&conn);
  if (!tx.begin_status().ok()) return Failed(tx.begin_status());
  auto row = conn.Query(std::string("SELECT `") + counter + "`, `" + quota + "` FROM `user` WHERE `id` = ? FOR UPDATE",
                        {static_cast<long long>(account)});
  if (!row.ok()) return Failed(row.status());
  if (row->rows.empty()) return Outcome::Refused("no such account");
  const int64_t old_counter = common::IntOr(row->rows[0][0]);
  const int64_t old_quota = common::IntOr(row->rows[0][1]);
  if (*new_counter < old_counter) return Outcome::Refused(std::string("`") + counter + "` may only grow");
  if (*new_quota > old_quota) return Outcome::Refused(std::string("`") + quota + "` may only shrink");
  if (*new_quota < 0) return Outcome::Refused(std::string("`") + quota + "` may not fall below 0");
  auto set = conn.Execute(std::string("UPDATE `user` SET `") + counter + "` = ?, `" + quota + "` = ? WHERE `id` = ?",
                          {static_cast<long long>(*new_counter), static_cast<long long>(*new_quota),
                           static_cast<long long>(account)});
  if (!set.ok()) return Failed(set.status());
  if (Status s = tx.Commit(); !s.ok()) return Failed(s);
  return Outcome{};
}

Outcome CommandRunner::Contribute(int64_t account, const RecognizedCommand& command) {
  const std::string& from_mac = command.values[0];
  const std::string& title = command.values[1];
  const std::string& url = command.values[2];
  const std::string& level = command.values[3];
  if (from_mac != std::to_string(account)) return Outcome::Refused("an entry must carry the caller's own account id");
  if (common::Utf8Length(title) > kMaxTitleChars) return Outcome::Refused("the title is too long");
  if (common::Utf8Length(url) > kMaxUrlChars) return Outcome::Refused("the link is too long");

  auto user = pool_->Query("SELECT `level`, `do_put_work`, `now_put_nums` FROM `user` WHERE `id` = ?",
                           {static_cast<long long>(account)});
  if (!user.ok()) return Failed(user.status());
  if (user->rows.empty()) return Outcome::Refused("no such account");
  if (level != user->rows[0].Text(0)) return Outcome::Refused("an entry must carry the account's own level");
  if (common::IntOr(user->rows[0][1]) == 0) return Outcome::Refused("contributing is switched off for this account");
  if (common::IntOr(user->rows[0][2]) <= 0) return Outcome::Refused("this account has no contribution quota left");
  auto ins = pool_->Execute("INSERT INTO `sea` (`from_mac`, `title`, `url`, `done`, `level`) VALUES (?, ?, ?, 0, ?)",
                            {from_mac, title, url, user->rows[0].Text(0)});
  if (!ins.ok()) return Failed(ins.status());
  return Outcome{};
}

}  // namespace cloud
