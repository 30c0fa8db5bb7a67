// The arguments of one command: positional words and the options the
// command declares ("--name VALUE" or "--name=VALUE" for options that take
// a value, "--name" for flags). "--" ends the options, so a value that
// begins with "-" can still be given.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace manager::cli {

struct OptionSpec {
  std::string name;  // without the dashes
  bool takes_value = false;
};

struct ParsedArgs {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // options with a value
  std::set<std::string> flags;
  std::string error;  // empty when the words parsed

  bool Has(const std::string& flag) const { return flags.count(flag) > 0; }
  std::optional<std::string> Value(const std::string& name) const;
};

ParsedArgs ParseArgs(const std::vector<std::string>& words, const std::vector<OptionSpec>& options);

}  // namespace manager::cli
