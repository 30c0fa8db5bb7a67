/*
 * Turns a recognised command and the account that sent it into an HTTP-like outcome, by way of
 * statements with bound values. Reads go straight to the pool, while taking and contributing an
 * entry run inside InTransaction, which commits on a 200 and otherwise hands back the refusal.
 * Those two lock the `user` row first and then test switches and quotas, so that what was tested
 * still holds when the counters are changed. Failed statements pass through Failed, which
 * separates the logged detail from the text the caller gets.
 */
#include "cloud/server/command_runner.h"

#include <algorithm>

#include "cloud/server/pool_pick.h"
#include "cloud/server/service_metrics.h"
#include "common/exchange/pool_entry.h"
#include "common/text.h"

namespace cloud {
namespace {

using common::Result;
using common::Status;

// Takes the result by value because the column names and cells are moved out, not copied; callers
// hand over a result they no longer need.
CloudTable ToTable(db::ResultSet rs) {
  CloudTable t;
  t.columns = std::move(rs.columns);
  t.rows.reserve(rs.rows.size());
  for (db::Row& row : rs.rows) t.rows.push_back(std::move(row.values()));
  return t;
}

// A plain positive decimal number as the text of an id: no sign, no blanks.
std::optional<int64_t> ParseId(const std::string& text) {
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  auto n = common::ParseDecimal(text);
  // The range is 1 to 2147483647, so "0" and "2147483648" both give nullopt. MarkDone relies on 0
  // never being a parsed id, since it uses 0 for "no contributor account".
  if (!n || *n <= 0 || *n > INT32_MAX) return std::nullopt;
  return n;
}

// The client's form says SELECT *, but the answer is limited to these columns, so a column added
// to `user` is not sent until it is named here.
constexpr const char* kUserColumns =
    "`id`, `cloud_get`, `cloud_put`, `cloud_putok`, `level`, `do_get_work`, `do_put_work`, `now_get_nums`, "
    "`now_put_nums`";

}  // namespace

Outcome CommandRunner::Failed(std::string_view step, const Status& s) const {
  if (log_) log_("database error in " + std::string(step) + ": " + s.message());
  if (s.code() == common::StatusCode::kUnavailable) return Outcome{503, kDatabaseUnavailableText, std::nullopt};
  return Outcome{500, kDatabaseFailedText, std::nullopt};
}

// The answer is kept outside the callback because Transact itself only carries a Status. A non-200
// answer is turned into an Invalid status purely to make Transact roll back. When the body is run
// again, its new answer replaces the earlier one, so a body must keep no state of its own between
// runs.
Outcome CommandRunner::InTransaction(std::string_view step, const std::function<Outcome(db::Connection&)>& body) {
  std::optional<Outcome> answer;
  const Status s = pool_->Transact([&](db::Connection& conn) {
    answer = body(conn);
    return answer->http_status == 200 ? Status::Ok() : Status::Invalid(answer->error);
  });
  // This test comes before the one on s: after a refusal s is only the Invalid status made above,
  // and testing it first would log and answer a plain 403 as a database failure.
  if (answer && answer->http_status != 200) return std::move(*answer);
  if (!s.ok()) return Failed(step, s);
  return std::move(*answer);
}

// RunCommand has many return points; wrapping it here counts each command once, whichever way it
// ends, under its kind and status.
Outcome CommandRunner::Run(int64_t account_id, const RecognizedCommand& command) {
  Outcome outcome = RunCommand(account_id, command);
  CountCommand(command.kind, outcome.http_status);
  return outcome;
}

// The values are indexed without a length check, so the command must come from RecognizeCommand or
// be filled in the same order. The enum comments list that order for each kind.
Outcome CommandRunner::RunCommand(int64_t account_id, const RecognizedCommand& command) {
  const auto& v = command.values;
  switch (command.kind) {
    case CommandKind::kAccountRead:
      return AccountRead(account_id);
    case CommandKind::kSpiderList:
      return SpiderList();
    case CommandKind::kSpiderLookup:
      return SpiderLookup(v[0]);
    case CommandKind::kRandomPick:
      return RandomPick(account_id, v[0]);
    case CommandKind::kMarkDone:
      return MarkDone(account_id, v[0]);
    case CommandKind::kReportGet:
    case CommandKind::kReportPut:
      return Report(account_id, command);
    case CommandKind::kContribute:
      return Contribute(account_id, command);
  }
  // Reached only when kind holds a number outside the enum. Leaving out a default case lets the
  // compiler warn when a new kind is not handled.
  return Outcome::Refused("unknown command");
}

// The command carries no id, so the row is chosen by the authenticated account alone. An account
// without a row gets a 200 with an empty table.
Outcome CommandRunner::AccountRead(int64_t account) {
  auto rs = pool_->Query(std::string("SELECT ") + kUserColumns + " FROM `user` WHERE `id` = ?",
                         {static_cast<long long>(account)});
  if (!rs.ok()) return Failed("account read", rs.status());
  return Outcome{200, {}, ToTable(std::move(rs).value())};
}

Outcome CommandRunner::SpiderList() {
  auto rs = pool_->Query(
      "SELECT `id`, `tag`, `url`, `page_type`, `max_page`, `w_char`, `p_char`, `reg_title`, `reg_about` "
      "FROM `spiders` ORDER BY `id`");
  if (!rs.ok()) return Failed("spider list", rs.status());
  return Outcome{200, {}, ToTable(std::move(rs).value())};
}

Outcome CommandRunner::SpiderLookup(const std::string& tag) {
  auto rs = pool_->Query("SELECT `id` FROM `spiders` WHERE `tag` = ?", {tag});
  if (!rs.ok()) return Failed("spider lookup", rs.status());
  return Outcome{200, {}, ToTable(std::move(rs).value())};
}

Outcome CommandRunner::RandomPick(int64_t account, const std::string& from_mac) {
  // Compared as text, so only the canonical spelling matches: for account 12, "012" is refused.
  // The same text then goes on to PickFreeEntry.
  if (from_mac != std::to_string(account)) return Outcome::Refused("the pick must name the caller's own account");
  auto rs = PickFreeEntry(*pool_, from_mac);
  if (!rs.ok()) return Failed("random pick", rs.status());
  return Outcome{200, {}, ToTable(std::move(rs).value())};
}

Outcome CommandRunner::MarkDone(int64_t account, const std::string& entry_id) {
  const auto entry = ParseId(entry_id);
  if (!entry) return Outcome::Refused("the pool entry id is not a number");
  const auto id = static_cast<long long>(*entry);
  return InTransaction("take", [&](db::Connection& conn) -> Outcome {
    // An entry's contributor never changes, so it may be read before any lock.
    auto owner = conn.Query("SELECT `from_mac` FROM `sea` WHERE `id` = ?", {id});
    if (!owner.ok()) return Failed("take", owner.status());
    if (owner->rows.empty()) return Outcome::Refused("no such pool entry");
    const std::string from_mac = owner->rows[0].Text(0);
    if (from_mac == std::to_string(account)) return Outcome::Refused("an account may not take its own entry");
    // A `from_mac` that is not a plain positive id becomes 0. The entry can still be taken, but
    // the loop below skips user 0 and no contributor is credited.
    const int64_t contributor = ParseId(from_mac).value_or(0);

    // Locks in one order everywhere: the account rows by ascending id, then the
    // entry. Two takes between the same two accounts then cannot deadlock.
    bool get_work = false;
    int64_t get_quota = 0;
    bool contributor_exists = false;
    // If account 12 takes an entry of account 7 while 7 takes one of 12, both transactions ask for
    // row 7 first, so one waits instead of each holding what the other needs.
    for (const int64_t user : {std::min(account, contributor), std::max(account, contributor)}) {
      if (user == 0) continue;
      auto row = conn.Query("SELECT `do_get_work`, `now_get_nums` FROM `user` WHERE `id` = ? FOR UPDATE",
                            {static_cast<long long>(user)});
      if (!row.ok()) return Failed("take", row.status());
      // For the contributor only the row's existence matters: a missing one does not stop the
      // take, while a missing caller does.
      if (user == contributor) contributor_exists = !row->rows.empty();
      if (user != account) continue;
      if (row->rows.empty()) return Outcome::Refused("no such account");
      get_work = common::IntOr(row->rows[0][0]) != 0;
      get_quota = common::IntOr(row->rows[0][1]);
    }
    // Read again under the lock because the first read took none: the entry may have gone or been
    // taken since. Of two accounts after the same entry, the second waits here and then sees
    // `done` = 1.
    auto state = conn.Query("SELECT `done`, `taken_by` FROM `sea` WHERE `id` = ? FOR UPDATE", {id});
    if (!state.ok()) return Failed("take", state.status());
    if (state->rows.empty()) return Outcome::Refused("no such pool entry");
    if (common::IntOr(state->rows[0][0]) != 0) {
      // Taken already. By this account: its earlier answer was lost, and the
      // retry is answered again without counting again.
      if (state->rows[0][1] && common::IntOr(state->rows[0][1]) == account) return Outcome{};
      return Outcome{409, "the pool entry is already taken", std::nullopt};
    }
    // The switch and quota are tested only after the already-taken case. A take that used the last
    // unit, quota 1 to 0, can therefore be repeated and is still answered 200 rather than refused
    // for lack of quota.
    if (!get_work) return Outcome::Refused("fetching is switched off for this account");
    if (get_quota <= 0) return Outcome::Refused("this account has no fetch quota left");

    const auto caller = static_cast<long long>(account);
    // The entry and the counters change in one transaction, so a failure in a later statement also
    // undoes this mark.
    if (auto r = conn.Execute("UPDATE `sea` SET `done` = 1, `taken_by` = ? WHERE `id` = ?", {caller, id}); !r.ok()) {
      return Failed("take", r.status());
    }
    if (auto r = conn.Execute(
            "UPDATE `user` SET `now_get_nums` = `now_get_nums` - 1, `cloud_get` = `cloud_get` + 1 WHERE `id` = ?",
            {caller});
        !r.ok()) {
      return Failed("take", r.status());
    }
    if (contributor_exists) {
      if (auto r = conn.Execute("UPDATE `user` SET `cloud_putok` = `cloud_putok` + 1 WHERE `id` = ?",
                                {static_cast<long long>(contributor)});
          !r.ok()) {
        return Failed("take", r.status());
      }
    }
    return Outcome{};
  });
}

Outcome CommandRunner::Report(int64_t account, const RecognizedCommand& command) {
  // The figures were counted when entries were taken and contributed; a
  // report of the caller's own row is answered and leaves them as counted.
  const auto target = ParseId(command.values[2]);
  if (!target) return Outcome::Refused("the account id is not a number");
  if (*target != account) return Outcome::Refused("an account may only write its own row");
  return Outcome{};
}

Outcome CommandRunner::Contribute(int64_t account, const RecognizedCommand& command) {
  const std::string& from_mac = command.values[0];
  const std::string& title = command.values[1];
  const std::string& url = command.values[2];
  const std::string& level = command.values[3];
  if (from_mac != std::to_string(account)) return Outcome::Refused("an entry must carry the caller's own account id");
  // The title and link are checked before the transaction starts, so a bad entry costs no
  // connection and no row lock.
  if (Status s = CheckPoolTitle(title); !s.ok()) return Outcome{400, "entry refused: " + s.message(), std::nullopt};
  if (Status s = CheckPoolLink(url); !s.ok()) return Outcome{400, "entry refused: " + s.message(), std::nullopt};

  return InTransaction("contribution", [&](db::Connection& conn) -> Outcome {
    const auto caller = static_cast<long long>(account);
    // The lock makes contributions of one account queue up: with a quota of 1, the second of two
    // simultaneous ones waits, then reads 0 and is refused.
    auto user =
        conn.Query("SELECT `level`, `do_put_work`, `now_put_nums` FROM `user` WHERE `id` = ? FOR UPDATE", {caller});
    if (!user.ok()) return Failed("contribution", user.status());
    if (user->rows.empty()) return Outcome::Refused("no such account");
    // The level is compared as text with the stored one, so "03" does not match a stored 3. The
    // insert below then uses the stored text.
    if (level != user->rows[0].Text(0)) return Outcome::Refused("an entry must carry the account's own level");
    if (common::IntOr(user->rows[0][1]) == 0) return Outcome::Refused("contributing is switched off for this account");
    if (common::IntOr(user->rows[0][2]) <= 0) return Outcome::Refused("this account has no contribution quota left");
    if (auto r = conn.Execute("INSERT INTO `sea` (`from_mac`, `title`, `url`, `done`, `level`) VALUES (?, ?, ?, 0, ?)",
                              {from_mac, title, url, user->rows[0].Text(0)});
        !r.ok()) {
      return Failed("contribution", r.status());
    }
    if (auto r = conn.Execute(
            "UPDATE `user` SET `now_put_nums` = `now_put_nums` - 1, `cloud_put` = `cloud_put` + 1 WHERE `id` = ?",
            {caller});
        !r.ok()) {
      return Failed("contribution", r.status());
    }
    return Outcome{};
  });
}

}  // namespace cloud
