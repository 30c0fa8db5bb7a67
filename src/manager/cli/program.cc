/*
 * Turns the words of a command line into one handler call and an exit code. RunProgram reads the
 * leading options, looks up the group and action in the table from Commands(), and answers help
 * requests before any connection file is read. It then fills a Context from the caller's streams
 * and hooks, adds the database link if the command needs one, and returns the handler's result.
 * The help texts are built from the same table, so they follow its entries and their order.
 */
#include "manager/cli/program.h"

#include <ostream>
#include <sstream>

#include "manager/cli/commands.h"
#include "manager/cli/version.h"
#include "manager/core/connection_setup.h"
#include "manager/core/site_folder.h"

namespace manager::cli {
namespace {

constexpr std::string_view kProgramUsage =
    "usage: tillerdesk [--config FILE] [--dir FOLDER] COMMAND [ARGS...]\n"
    "       tillerdesk COMMAND --help | --help | --version\n";

// Returns the first entry in table order that fits. An entry with an empty action takes whatever
// word follows its group, so it hides entries of that group placed after it. On nullptr,
// group_known tells an unknown group from a known group with a wrong or missing action.
const Command* FindCommand(const std::string& group, const std::string& action, bool* group_known) {
  *group_known = false;
  for (const Command& c : Commands()) {
    if (c.group != group) continue;
    *group_known = true;
    if (c.action == action || c.action.empty()) return &c;
  }
  return nullptr;
}

std::string CommandHelp(const Command& c) {
  std::string text = "usage: tillerdesk " + std::string(c.usage) + "\n" + std::string(c.summary) + "\n";
  if (!c.details.empty()) text += "\n" + std::string(c.details) + "\n";
  return text;
}

// The group's commands, for "tillerdesk domains" without an action.
std::string GroupUsage(const std::string& group) {
  std::string text;
  for (const Command& c : Commands()) {
    if (c.group == group) text += "usage: tillerdesk " + std::string(c.usage) + "\n";
  }
  return text;
}

}  // namespace

std::string ProgramHelp() {
  std::ostringstream help;
  help << "tillerdesk: the site group's manager on the command line.\n\n"
       << kProgramUsage
       << "\nThe connection comes from config.txt in the site folder (the working folder,\n"
          "or --dir FOLDER), as the desktop manager writes it; --config FILE names another.\n\n"
          "Commands:\n";
  size_t width = 0;
  // The longest usage sets the column: with a width of 30, a usage of 20 characters gets 12
  // spaces, the longest gets 2.
  for (const Command& c : Commands()) width = std::max(width, c.usage.size());
  for (const Command& c : Commands()) {
    help << "  " << c.usage << std::string(width - c.usage.size() + 2, ' ') << c.summary << "\n";
  }
  help << "\nExit codes: 0 done, 1 failed, 2 usage error, 3 (kernel status) not running.\n";
  return help.str();
}

int RunProgram(const std::vector<std::string>& words, const ProgramIo& io) {
  std::ostream& out = *io.out;
  std::ostream& err = *io.err;
  std::string site_folder = io.site_folder.empty() ? SiteFolder() : io.site_folder;
  std::string config_path;

  // The program's options stand before the command.
  size_t i = 0;
  // Stops at the first word without a leading dash; options after that are left for the command.
  for (; i < words.size() && words[i].starts_with("-"); ++i) {
    const std::string& w = words[i];
    if (w == "--help" || w == "-h") {
      out << ProgramHelp();
      return kExitOk;
    }
    if (w == "--version") {
      out << VersionText() << "\n";
      return kExitOk;
    }
    // The next word is the value even if it starts with a dash. A repeated option overwrites the
    // earlier value.
    if ((w == "--config" || w == "--dir") && i + 1 < words.size()) {
      (w == "--config" ? config_path : site_folder) = words[++i];
      continue;
    }
    err << "tillerdesk: "
        << (w == "--config" || w == "--dir" ? "option " + w + " needs a value" : "unknown option " + w) << "\n"
        << kProgramUsage;
    return kExitUsage;
  }
  if (i == words.size()) {
    err << kProgramUsage << "Run tillerdesk --help for the commands.\n";
    return kExitUsage;
  }
  const std::string group = words[i++];
  // Only a candidate: for a command without an action this word is its first argument.
  const std::string action = i < words.size() ? words[i] : std::string();
  bool group_known = false;
  const Command* command = FindCommand(group, action, &group_known);
  if (!command) {
    if (!group_known) {
      err << "tillerdesk: unknown command " << group << "\nRun tillerdesk --help for the commands.\n";
    } else {
      if (!action.empty() && action != "--help" && action != "-h") {
        err << "tillerdesk: unknown command " << group << " " << action << "\n";
      } else if (action.empty()) {
        err << "tillerdesk: " << group << " needs one of:\n";
      }
      // Requested help goes to stdout with success; the same list after a mistake goes to stderr
      // as a usage error.
      if (action == "--help" || action == "-h") {
        out << GroupUsage(group);
        return kExitOk;
      }
      err << GroupUsage(group);
    }
    return kExitUsage;
  }
  // Steps over the action only if the command has one; otherwise the word stays in args.
  if (!command->action.empty()) ++i;
  std::vector<std::string> args(words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
  for (const std::string& a : args) {
    // Words after "--" are plain arguments, so a "--help" there reaches the handler.
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      out << CommandHelp(*command);
      return kExitOk;
    }
  }

  Context ctx;
  ctx.site_folder = site_folder;
  ctx.out = &out;
  ctx.err = &err;
  ctx.in = io.in;
  ctx.interactive = io.interactive && io.in != nullptr;
  ctx.progress = io.progress;
  ctx.stop = io.stop;
  ctx.usage = command->usage;
  if (command->needs_database) {
    // Resolved after all options are read, so --dir counts wherever it stands, and --config
    // overrides only the file, not the site folder.
    if (config_path.empty()) config_path = JoinPath(site_folder, kConfigFileName);
    const ConfigFileRead config = ReadConfigFile(config_path);
    if (!config.exists) {
      return Fail(ctx, "no connection file " + config_path +
                           " (the desktop manager writes it; or write one line: "
                           "user:password@tcp(host:port)/database?charset=utf8)");
    }
    if (!config.link) return Fail(ctx, config_path + " holds no connection line");
    ctx.link = *config.link;  // every command hands these on
    ctx.config_path = config_path;
  }
  return command->handler(args, ctx);
}

}  // namespace manager::cli
