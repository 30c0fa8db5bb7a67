// The two options every Quillon program answers alike: `--version` prints
// "<program> <version>" and `--help` (or `-h`) the program's usage, both on
// standard output, and the program ends with exit code 0. A program calls
// AnswerStandardOption first and goes on with its own arguments when it
// gives nullopt; a usage error ends with kUsageError after the usage on
// standard error.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "quillon/version.h"

namespace common {

inline constexpr int kUsageError = 2;

// The name the program was started by, without its folder.
inline std::string ProgramName(const char* argv0, std::string_view fallback) {
  std::string_view name = argv0 ? std::string_view(argv0) : std::string_view();
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return std::string(name.empty() ? fallback : name);
}

// `args` without the program name. Exit code 0 when the only argument is
// --version, --help or -h (after printing to `out`), else nullopt.
inline std::optional<int> AnswerStandardOption(const std::vector<std::string>& args, std::string_view program,
                                               std::string_view usage, std::ostream& out) {
  if (args.size() != 1) return std::nullopt;
  if (args[0] == "--version") {
    out << program << " " << quillon::kVersion << "\n";
    return 0;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    out << usage;
    return 0;
  }
  return std::nullopt;
}

}  // namespace common
