// The database server the kernel needs: the category upkeep passes lists of
// keys as JSON and reads them with JSON_TABLE, which MariaDB has from 10.6
// and MySQL from 8.0. The kernel checks the version once at start, so an
// older server is named at once instead of failing every upkeep statement.
#pragma once

#include <string_view>

#include "common/db.h"
#include "common/status.h"

namespace quillon {

// Ok for a VERSION() text of MariaDB 10.6 or later ("10.11.6-MariaDB-1",
// "5.5.5-10.6.12-MariaDB") or of MySQL 8.0 or later ("8.0.36"); otherwise an
// error naming the version found and the one needed.
common::Status CheckServerVersion(std::string_view version);

// Reads VERSION() through `pool` and checks it; fails also when the server
// cannot be reached.
common::Status CheckServer(db::Pool& pool);

}  // namespace quillon
