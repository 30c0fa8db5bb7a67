// The command texts the manager sends to the cloud service, character for
// character (the service recognises exactly these forms and refuses anything
// else). Texts from the site database or from the cloud go through
// EscapeSqlText between single quotes; numbers are written in decimal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace manager::cloud_commands {

// The account read: the service answers with the rows of `user` that the
// request's key may see, which is the key's own account row and nothing else.
std::string AccountRead();

// The master spider list, in `id` order.
std::string SpiderList();

// Whether the cloud list still holds a tag: its `id`s.
std::string SpiderLookup(std::string_view tag);

// A random free pool entry of another account.
std::string RandomPick(std::string_view account_id);

// Marks pool entry `entry_id` taken; the id is written as it came from the
// cloud, in single quotes.
std::string MarkDone(std::string_view entry_id);

// The fetch step's report: the new `cloud_get` total and the quota left.
std::string ReportGet(std::string_view account_id, int64_t cloud_get, int64_t now_get_nums);

// One contributed pool entry.
std::string Contribute(std::string_view account_id, std::string_view title, std::string_view url, int64_t level);

// The contribute step's report: the new `cloud_put` total, quota spent.
std::string ReportPut(std::string_view account_id, int64_t cloud_put);

}  // namespace manager::cloud_commands
