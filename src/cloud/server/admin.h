// `cloud admin ...`: the service operator's commands, run in the service's
// working folder against its database.
//
//   add-account              makes an account; prints "<id> <key>" (the key
//                            is shown only this once)
//   set ID COLUMN VALUE      sets level, do_get_work, do_put_work,
//                            now_get_nums or now_put_nums of an account
//   load-spiders FILE        replaces the master spider list with the
//                            definitions of a tab-separated file, one a line,
//                            columns tag, url, page_type, max_page, w_char,
//                            p_char, reg_title, reg_about
//   rotate-key ID            prints a new key for the account; the old one
//                            is refused from that moment on
//   disable ID / enable ID   switches an account off (every request of it
//                            refused, its entries kept) or on again
//   list                     prints every account with its figures, one a
//                            line under a header line (never a key)
//
// Results go to standard output, errors to standard error with a non-zero
// exit code.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/db.h"
#include "common/status.h"

namespace cloud {

// The new account's id and key, "<id> <key>".
common::Result<std::string> AddAccount(db::Pool& pool);
common::Status SetAccountColumn(db::Pool& pool, const std::string& id, const std::string& column,
                                const std::string& value);
// The number of definitions loaded. Nothing changes when any line is bad.
common::Result<int> LoadSpiders(db::Pool& pool, const std::string& path);
// The account's new key.
common::Result<std::string> RotateKey(db::Pool& pool, const std::string& id);
common::Status SetAccountEnabled(db::Pool& pool, const std::string& id, bool enabled);
// The lines `list` prints.
common::Result<std::string> ListAccounts(db::Pool& pool);

// Runs `args` (what follows "admin"); prints results to `out` and errors to
// `err`. Returns the process's exit code.
int RunAdmin(db::Pool& pool, const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace cloud
