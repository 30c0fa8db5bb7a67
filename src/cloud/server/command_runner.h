// Runs a recognised command for one account with the service's own
// statements (values bound), within what that account may do:
//
//   - the account read answers with the caller's own `user` row only;
//   - the random pick is asked for the caller's own id and only hands out
//     free entries of other accounts;
//   - `done` is set only on a free entry of another account, while the
//     account's fetching is switched on and its quota is above 0;
//   - a contribution carries the caller's own id and level, while its
//     contributing is switched on and its quota is above 0;
//   - the reports write the caller's own row, counters only growing and
//     quotas only shrinking (never below 0).
//
// Anything else is refused (403) with a text saying why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cloud/server/command_forms.h"
#include "common/db.h"
#include "manager/core/cloud/wire_format.h"

namespace cloud {

struct Outcome {
  int http_status = 200;
  std::string error;                // when http_status is not 200
  std::optional<CloudTable> table;  // an opened command's rows

  static Outcome Refused(std::string why) { return Outcome{403, std::move(why), std::nullopt}; }
};

// Longest title and link a contribution may carry, in characters (an
// installation's local `sea` holds no more).
inline constexpr size_t kMaxTitleChars = 512;
inline constexpr size_t kMaxUrlChars = 1024;

class CommandRunner {
 public:
  explicit CommandRunner(db::Pool* pool) : pool_(pool) {}

  Outcome Run(int64_t account_id, const RecognizedCommand& command);

 private:
  Outcome AccountRead(int64_t account);
  Outcome SpiderList();
  Outcome SpiderLookup(const std::string& tag);
  Outcome RandomPick(int64_t account, const std::string& from_mac);
  Outcome MarkDone(int64_t account, const std::string& entry_id);
  Outcome Report(int64_t account, const RecognizedCommand& command);
  Outcome Contribute(int64_t account, const RecognizedCommand& command);

  db::Pool* pool_;
};

}  // namespace cloud
