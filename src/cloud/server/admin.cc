/*
 * Carries out the operator's commands on the accounts, their keys and the spider list. RunAdmin
 * picks a command by its first word and exact argument count, calls the function for it and turns
 * the outcome into output and an exit code. The functions check their text arguments before they
 * write and report failures as a Status whose message mostly starts with the command's name. Work
 * that spans several statements, as in AddAccount and LoadSpiders, runs inside Transact, while
 * keys are made by IssueKey.
 */
#include "cloud/server/admin.h"

#include <array>
#include <fstream>

#include "cloud/server/account_keys.h"
#include "common/text.h"

namespace cloud {
namespace {

using common::Result;
using common::Status;

constexpr size_t kSpiderColumns = 8;

struct SettableColumn {
  const char* name;
  bool is_flag;  // 0 or 1
  bool non_negative;
};
// The allowlist for SetAccountColumn, whose error text repeats these names and must be kept in
// step. Only level may be negative.
constexpr std::array<SettableColumn, 5> kSettable = {{
    {"level", false, false},
    {"do_get_work", true, true},
    {"do_put_work", true, true},
    {"now_get_nums", false, true},
    {"now_put_nums", false, true},
}};

// Keeps empty fields, since the caller counts columns: "a\t\tb" gives "a", "" and "b", a trailing
// tab adds an empty last field, and an empty line gives one empty field.
std::vector<std::string> SplitTabs(std::string_view line) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t tab = line.find('\t', start);
    out.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return out;
    start = tab + 1;
  }
}

// The account number of `id`, when it is one and the account exists.
Result<int64_t> ExistingAccount(db::Pool& pool, const std::string& command, const std::string& id) {
  const auto account = common::ParseDecimal(id);
  if (!account || *account <= 0 || id.front() == '+')
    return Status::Invalid(command + ": ID must be an account number");
  // A separate lookup lets the callers report an unknown account by name, where an UPDATE that
  // matches no row would simply succeed.
  auto exists = pool.Query("SELECT 1 FROM `user` WHERE `id` = ?", {static_cast<long long>(*account)});
  if (!exists.ok()) return exists.status();
  if (exists->rows.empty()) return Status::NotFound(command + ": no account " + id);
  return *account;
}

}  // namespace

Result<std::string> AddAccount(db::Pool& pool) {
  std::string added;
  // The account row and its key row are written on one connection in one transaction, so a failure
  // in IssueKey does not leave an account without a key. The text in added is returned only once
  // Transact has succeeded, so no key is shown for an account that was not stored.
  Status s = pool.Transact([&added](db::Connection& conn) -> Status {
    auto ins = conn.Execute("INSERT INTO `user` () VALUES ()");
    if (!ins.ok()) return ins.status();
    const auto id = static_cast<int64_t>(ins->insert_id);
    auto key = IssueKey(conn, id);
    if (!key.ok()) return key.status();
    added = std::to_string(id) + " " + *key;
    return Status::Ok();
  });
  if (!s.ok()) return s;
  return added;
}

Status SetAccountColumn(db::Pool& pool, const std::string& id, const std::string& column, const std::string& value) {
  const SettableColumn* target = nullptr;
  for (const auto& c : kSettable) {
    if (column == c.name) target = &c;
  }
  if (target == nullptr) {
    return Status::Invalid("set: COLUMN must be level, do_get_work, do_put_work, now_get_nums or now_put_nums");
  }
  const auto account = common::ParseDecimal(id);
  if (!account || *account <= 0) return Status::Invalid("set: ID must be an account number");
  const auto v = common::ParseDecimal(value);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return Status::Invalid("set: VALUE must be a whole number");
  // For a flag this test decides alone: do_get_work refuses both 2 and -1 here. The next test
  // matters for the counters, so now_get_nums refuses -1 but takes 500, while level takes -1.
  if (target->is_flag && *v != 0 && *v != 1) return Status::Invalid("set: " + column + " takes 0 or 1");
  if (target->non_negative && *v < 0) return Status::Invalid("set: " + column + " may not be negative");
  auto exists = pool.Query("SELECT 1 FROM `user` WHERE `id` = ?", {static_cast<long long>(*account)});
  if (!exists.ok()) return exists.status();
  if (exists->rows.empty()) return Status::NotFound("set: no account " + id);
  // The column name comes from the fixed list above, never from the input.
  auto r = pool.Execute(std::string("UPDATE `user` SET `") + target->name + "` = ? WHERE `id` = ?",
                        {static_cast<long long>(*v), static_cast<long long>(*account)});
  return r.ok() ? Status::Ok() : r.status();
}

// Reads and checks the whole file before it touches the database, so a bad line returns early with
// the old list intact. A file of blank lines only is accepted: it empties the table and returns 0.
Result<int> LoadSpiders(db::Pool& pool, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::IoError("load-spiders: cannot read " + path);
  std::vector<std::vector<std::string>> defs;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank lines are counted too, so the number in a message is the line's place in the file.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A UTF-8 byte order mark would otherwise become part of the first tag, or make an empty first
    // line look filled.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (common::TrimWhitespace(line).empty()) continue;
    auto fields = SplitTabs(line);
    if (fields.size() != kSpiderColumns) {
      return Status::Invalid("load-spiders: line " + std::to_string(number) +
                             ": expected 8 tab-separated columns, found " + std::to_string(fields.size()));
    }
    if (fields[0].empty()) return Status::Invalid("load-spiders: line " + std::to_string(number) + ": empty tag");
    // The range is checked here because the insert below parses the same field again and
    // dereferences the result without a test.
    const auto max_page = common::ParseDecimal(fields[3]);
    if (!max_page || *max_page < INT32_MIN || *max_page > INT32_MAX) {
      return Status::Invalid("load-spiders: line " + std::to_string(number) + ": max_page must be a whole number");
    }
    // Tags are compared byte for byte with those of all earlier lines. The scan grows with the
    // square of the list's length.
    for (const auto& d : defs) {
      if (d[0] == fields[0]) {
        return Status::Invalid("load-spiders: line " + std::to_string(number) + ": tag \"" + fields[0] + "\" repeated");
      }
    }
    defs.push_back(std::move(fields));
  }

  // Deleting and inserting share one transaction, so an insert that fails does not leave the list
  // empty or half filled.
  Status s = pool.Transact([&defs](db::Connection& conn) -> Status {
    if (auto del = conn.Execute("DELETE FROM `spiders`"); !del.ok()) return del.status();
    for (const auto& f : defs) {
      auto ins = conn.Execute(
          "INSERT INTO `spiders` (`tag`, `url`, `page_type`, `max_page`, `w_char`, `p_char`, `reg_title`, `reg_about`) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          {f[0], f[1], f[2], static_cast<long long>(*common::ParseDecimal(f[3])), f[4], f[5], f[6], f[7]});
      if (!ins.ok()) return ins.status();
    }
    return Status::Ok();
  });
  if (!s.ok()) return s;
  return static_cast<int>(defs.size());
}

Result<std::string> RotateKey(db::Pool& pool, const std::string& id) {
  auto account = ExistingAccount(pool, "rotate-key", id);
  if (!account.ok()) return account.status();
  // IssueKey needs a single connection rather than the pool. Its one statement replaces salt and
  // hash together, so no transaction is opened here.
  auto lease = pool.Acquire();
  if (!lease.ok()) return lease.status();
  return IssueKey(**lease, *account);
}

Status SetAccountEnabled(db::Pool& pool, const std::string& id, bool enabled) {
  auto account = ExistingAccount(pool, enabled ? "enable" : "disable", id);
  if (!account.ok()) return account.status();
  auto r = pool.Execute("UPDATE `user_key` SET `disabled` = ? WHERE `user_id` = ?",
                        {enabled ? 0 : 1, static_cast<long long>(*account)});
  if (!r.ok()) return r.status();
  // An account without a key row can make no request anyway; say so.
  if (r->affected_rows == 0 && !enabled) {
    // No affected row can mean that the key is missing or that it was already off, since MySQL by
    // default counts only rows whose values change. The query tells the two apart, so disabling an
    // account twice still succeeds.
    auto key = pool.Query("SELECT 1 FROM `user_key` WHERE `user_id` = ?", {static_cast<long long>(*account)});
    if (!key.ok()) return key.status();
    if (key->rows.empty()) return Status::NotFound("disable: account " + id + " has no key (rotate-key makes one)");
  }
  return Status::Ok();
}

Result<std::string> ListAccounts(db::Pool& pool) {
  // The left join keeps accounts that have no key. Their k columns are NULL, so the CASE tests for
  // that first; otherwise the comparison with 0 would not hold and they would be listed as 'on'.
  // The subquery compares from_mac with the id as text, under an explicit character set and
  // collation.
  auto rs = pool.Query(
      "SELECT u.`id`, CASE WHEN k.`user_id` IS NULL THEN 'no key' WHEN k.`disabled` <> 0 THEN 'off' ELSE 'on' END, "
      "u.`level`, u.`do_get_work`, u.`do_put_work`, u.`now_get_nums`, u.`now_put_nums`, u.`cloud_get`, "
      "u.`cloud_put`, u.`cloud_putok`, "
      "(SELECT COUNT(*) FROM `sea` s WHERE s.`from_mac` = CAST(u.`id` AS CHAR CHARACTER SET utf8mb4) COLLATE "
      "utf8mb4_unicode_ci "
      "AND s.`done` = 0) "
      "FROM `user` u LEFT JOIN `user_key` k ON k.`user_id` = u.`id` ORDER BY u.`id`");
  if (!rs.ok()) return rs.status();
  // The header names must stay in the order of the columns selected above, because the rows below
  // are printed by position.
  std::string out =
      "id	state	level	do_get_work	do_put_work	now_get_nums	now_put_nums	cloud_get	"
      "cloud_put	cloud_putok	"
      "free_entries\n";
  for (const db::Row& row : rs->rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) out += '\t';
      out += row.Text(i);
    }
    out += '\n';
  }
  return out;
}

// Returns 0 on success, 1 when a command fails and 2 when the words fit no command. A wrong
// argument count is a usage error too: "set 7 level" has three words instead of four and ends in
// the last branch.
int RunAdmin(db::Pool& pool, const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  static constexpr const char* kUsage =
      "usage: cloud admin add-account | set ID COLUMN VALUE | load-spiders FILE | rotate-key ID | disable ID | "
      "enable ID | list";
  if (args.empty()) {
    err << kUsage << "\n";
    return 2;
  }
  Status status;
  if (args[0] == "add-account" && args.size() == 1) {
    auto line = AddAccount(pool);
    if (line.ok()) {
      out << *line << "\n";
      return 0;
    }
    status = line.status();
  } else if (args[0] == "set" && args.size() == 4) {
    status = SetAccountColumn(pool, args[1], args[2], args[3]);
  } else if (args[0] == "load-spiders" && args.size() == 2) {
    auto n = LoadSpiders(pool, args[1]);
    if (n.ok()) {
      out << "loaded " << *n << " spider definitions\n";
      return 0;
    }
    status = n.status();
  } else if (args[0] == "rotate-key" && args.size() == 2) {
    auto key = RotateKey(pool, args[1]);
    if (key.ok()) {
      out << *key << "\n";
      return 0;
    }
    status = key.status();
  } else if ((args[0] == "disable" || args[0] == "enable") && args.size() == 2) {
    status = SetAccountEnabled(pool, args[1], args[0] == "enable");
  } else if (args[0] == "list" && args.size() == 1) {
    auto lines = ListAccounts(pool);
    if (lines.ok()) {
      out << *lines;
      return 0;
    }
    status = lines.status();
  } else {
    err << kUsage << "\n";
    return 2;
  }
  // Only set, enable and disable get here with an ok status, and they print nothing. The commands
  // with output have already returned 0.
  if (status.ok()) return 0;
  err << "cloud: " << status.message() << "\n";
  return 1;
}

}  // namespace cloud
