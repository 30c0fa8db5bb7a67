// Runs a recognised command for one account with the service's own
// statements (values bound), within what that account may do. The service
// keeps the figures itself:
//
//   - the account read answers with the caller's own `user` row only;
//   - the random pick is asked for the caller's own id and only hands out
//     free entries of other accounts (see pool_pick.h);
//   - taking an entry (the `done` mark) needs fetching switched on and a
//     fetch quota above 0; in one transaction, under row locks, it marks the
//     entry taken by the caller, lowers `now_get_nums`, raises `cloud_get`,
//     and raises the contributor's `cloud_putok`. The same account taking
//     the same entry again is answered again and counted once;
//   - a contribution needs contributing switched on, a contribution quota
//     above 0, the caller's own id and level, and a safe link and title
//     (pool_entry.h); in one transaction it adds the entry, lowers
//     `now_put_nums` and raises `cloud_put`;
//   - the reports of the caller's own row are answered and change nothing:
//     the service has counted already.
//
// Anything else is refused (403, or 400 for an unsafe entry) with a text
// saying why. A failing statement answers 500 (503 when the database cannot
// be reached) with a generic text; the detail goes to the service's log.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cloud/server/command_forms.h"
#include "common/db.h"
#include "common/exchange/wire_format.h"

namespace cloud {

struct Outcome {
  int http_status = 200;
  std::string error;                // when http_status is not 200
  std::optional<CloudTable> table;  // an opened command's rows

  static Outcome Refused(std::string why) { return Outcome{403, std::move(why), std::nullopt}; }
};

// What callers see when a statement failed; never the statement or the
// server's own text.
inline constexpr const char* kDatabaseFailedText = "the service could not complete the request";
inline constexpr const char* kDatabaseUnavailableText = "the service's database cannot be reached; try again later";

class CommandRunner {
 public:
  // `log` receives the detail of failed statements; may be empty.
  using LogFn = std::function<void(const std::string& line)>;
  explicit CommandRunner(db::Pool* pool, LogFn log = nullptr) : pool_(pool), log_(std::move(log)) {}

  Outcome Run(int64_t account_id, const RecognizedCommand& command);

  // The answer for a failed statement of `step`; logs the detail.
  Outcome Failed(std::string_view step, const common::Status& s) const;

 private:
  // Runs `body` in one transaction (again after a lost write race) and
  // commits when it answers 200; any other answer rolls back what it did and
  // is the answer. A failure to begin or to commit is the answer for `step`.
  Outcome RunCommand(int64_t account_id, const RecognizedCommand& command);
  Outcome InTransaction(std::string_view step, const std::function<Outcome(db::Connection&)>& body);
  Outcome AccountRead(int64_t account);
  Outcome SpiderList();
  Outcome SpiderLookup(const std::string& tag);
  Outcome RandomPick(int64_t account, const std::string& from_mac);
  Outcome MarkDone(int64_t account, const std::string& entry_id);
  Outcome Report(int64_t account, const RecognizedCommand& command);
  Outcome Contribute(int64_t account, const RecognizedCommand& command);

  db::Pool* pool_;
  LogFn log_;
};

}  // namespace cloud
