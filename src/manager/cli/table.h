// Plain-text tables for the commands' listings: columns padded to their
// widest cell, counting a CJK character as two columns as terminals show it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace manager::cli {

// The columns a text takes on a terminal.
size_t DisplayWidth(std::string_view utf8);

void PrintTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows);

}  // namespace manager::cli
