/*
 * Lays out text tables in two passes: the first takes each column's widest cell over the header
 * and every row, the second prints lines padded to those widths, so nothing is written before all
 * rows are measured.
 */
#include "manager/cli/table.h"

#include <algorithm>

#include "common/text.h"

namespace manager::cli {
namespace {

constexpr std::string_view kColumnGap = "  ";

// East Asian wide and full-width ranges, as terminals draw them.
bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

size_t DisplayWidth(std::string_view utf8) {
  size_t width = 0;
  size_t pos = 0;
  while (pos < utf8.size()) width += IsWide(common::Utf8Next(utf8, &pos)) ? 2 : 1;
  return width;
}

void PrintTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths(header.size(), 0);
  auto measure = [&](const std::vector<std::string>& row) {
    // Cells beyond the header's columns are left out here and in the printing below.
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(row[i]));
  };
  measure(header);
  for (const auto& row : rows) measure(row);
  auto print = [&](const std::vector<std::string>& row) {
    std::string line;
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) {
      if (i > 0) line += kColumnGap;
      line += row[i];
      // The unsigned subtraction cannot wrap, as these same rows were measured above. A row's last
      // cell gets no padding, so no blanks trail it.
      if (i + 1 < row.size()) line.append(widths[i] - DisplayWidth(row[i]), ' ');
    }
    out << line << "\n";
  };
  print(header);
  for (const auto& row : rows) print(row);
}

}  // namespace manager::cli
