/*
 * Joins the program's name and quillon::kVersion into one line of text.
 */
#include "manager/cli/version.h"

#include "quillon/version.h"

namespace manager::cli {

std::string VersionText() { return std::string("tillerdesk ") + quillon::kVersion; }

}  // namespace manager::cli
