// The main keywords (one text in `spiders`.`word` of every row) and the
// keyword list of the report window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"
#include "manager/core/dblink.h"

namespace manager {

// `word` of the first row that has a non-empty one; empty when none has.
common::Result<std::string> LoadMainKeywords(const Dblink& site);

// Writes the text as typed into every `spiders` row, one update per row by
// its id; with no rows nothing is stored. *rows (optional) counts them.
common::Status SaveMainKeywords(const Dblink& site, const std::string& text, size_t* rows = nullptr);

// Every `words`.`word` in the order the server returns them.
common::Result<std::vector<std::string>> ReadKeywordList(const Dblink& site);

// How many rows `words` holds, counted by the server: the list itself may
// be millions of keywords.
common::Result<int64_t> CountKeywords(const Dblink& site);

}  // namespace manager
