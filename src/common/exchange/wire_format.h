// The cloud exchange on the wire: one POST to "/datasnap/" per command, the
// account key in "Authorization: Bearer <key>", and JSON bodies.
//
//   request:        {"mode": "open" | "execute", "command": "<command text>"}
//   opened answer:  {"columns": [...], "rows": [[...], ...], "record_count": N}
//                   values are strings or null, rows in the statement's order
//   executed:       200 with the body {}
//   refused/failed: 4xx/5xx with a plain error text
//
// Both ends (the manager's client and the `cloud` service) use this file, so
// the two agree by construction.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace cloud {

// The context path the service answers under.
inline constexpr std::string_view kContextPath = "/datasnap/";

enum class CommandMode { kOpen, kExecute };

struct WireRequest {
  CommandMode mode = CommandMode::kOpen;
  std::string command;
};

std::string EncodeRequest(const WireRequest& request);
common::Result<WireRequest> DecodeRequest(std::string_view body);

// The rows of an opened command, values as text with NULL told apart.
struct CloudTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;

  int64_t record_count() const { return static_cast<int64_t>(rows.size()); }
  // Index of a column by name (case-insensitive, as the server's column
  // names are), or -1.
  int ColumnIndex(std::string_view name) const;
  // The value of a column of row `row`, NULL and a missing column as "".
  std::string Text(size_t row, std::string_view column) const;
};

std::string EncodeTable(const CloudTable& table);
// Checks the shape: every row as wide as the column list, and a
// record_count equal to the number of rows.
common::Result<CloudTable> DecodeTable(std::string_view body);

}  // namespace cloud
