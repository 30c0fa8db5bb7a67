/*
 * Sorts a command's words in one left-to-right pass into positionals, flags and values, checking
 * each option against the list the caller declares. The first bad word sets the error and ends the
 * pass, so the other fields then hold just what came before it.
 */
#include "manager/cli/args.h"

#include <algorithm>

namespace manager::cli {

std::optional<std::string> ParsedArgs::Value(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

ParsedArgs ParseArgs(const std::vector<std::string>& words, const std::vector<OptionSpec>& options) {
  ParsedArgs parsed;
  bool options_ended = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // A lone "-" is a value (standard input), not an option.
    if (options_ended || w.size() < 2 || w[0] != '-') {
      parsed.positional.push_back(w);
      continue;
    }
    if (w == "--") {
      options_ended = true;
      continue;
    }
    const size_t eq = w.find('=');
    // One dash works like two. For "--title=T" eq is 7, so substr(2, 5) gives "title".
    const std::string name = w.substr(w.starts_with("--") ? 2 : 1,
                                      eq == std::string::npos ? std::string::npos : eq - (w.starts_with("--") ? 2 : 1));
    auto declared = std::find_if(options.begin(), options.end(), [&](const OptionSpec& o) { return o.name == name; });
    if (declared == options.end()) {
      parsed.error = "unknown option " + w;
      return parsed;
    }
    if (!declared->takes_value) {
      if (eq != std::string::npos) {
        parsed.error = "option --" + name + " takes no value";
        return parsed;
      }
      parsed.flags.insert(name);
      continue;
    }
    if (eq != std::string::npos) {
      parsed.values[name] = w.substr(eq + 1);
    } else if (i + 1 < words.size()) {
      // Takes the next word whatever it looks like: "--title --yes" stores "--yes" as the title,
      // and ++i keeps the loop from parsing that word again.
      parsed.values[name] = words[++i];
    } else {
      parsed.error = "option --" + name + " needs a value";
      return parsed;
    }
  }
  return parsed;
}

}  // namespace manager::cli
