// The code every site carries: the three ad codes of the `ad` table and the
// unified footer of `footers` row 1. Stored and shown exactly as typed; the
// kernel places them into its pages unescaped.
#pragma once

#include <string>

#include "common/status.h"
#include "manager/core/dblink.h"

namespace manager {

struct AdCodes {
  std::string bannerad;
  std::string rightad;
  std::string contentad;
};

// The first row of `ad`; all empty when there is none.
common::Result<AdCodes> LoadAdCodes(const Dblink& site);

// Updates row 1 when the table has rows, else inserts one. With rows but
// none with id 1 nothing changes (the table is meant to hold just row 1).
common::Status SaveAdCodes(const Dblink& site, const AdCodes& codes);

// `footercode` of row 1; empty when there is no such row.
common::Result<std::string> LoadFooterCode(const Dblink& site);

// Updates row 1 only; the row comes with the installation.
common::Status SaveFooterCode(const Dblink& site, const std::string& code);

}  // namespace manager
