// The table of the command-line manager's commands: each one's words, usage,
// one-line summary and handler. A handler takes the words after the command
// (options included) and the context, and returns the exit code; it reaches
// the site only through the manager core's functions, the same ones the
// windows call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "manager/cli/context.h"

namespace manager {
struct SkippedLines;
struct DomainSkips;
}  // namespace manager

namespace manager::cli {

using Handler = int (*)(const std::vector<std::string>& args, Context& ctx);

struct Command {
  std::string_view group;    // "domains"
  std::string_view action;   // "add"; empty for one-word commands ("report")
  std::string_view usage;    // the words after the program's name
  std::string_view summary;  // one line for the program's help
  std::string_view details;  // more lines for the command's --help (may be empty)
  bool needs_database = true;
  Handler handler = nullptr;
};

const std::vector<Command>& Commands();

// Handlers, one file per area.
int DomainsAdd(const std::vector<std::string>& args, Context& ctx);
int DomainsImport(const std::vector<std::string>& args, Context& ctx);
int DomainsList(const std::vector<std::string>& args, Context& ctx);
int DomainsDelete(const std::vector<std::string>& args, Context& ctx);
int DomainsFind(const std::vector<std::string>& args, Context& ctx);
int DomainsSet(const std::vector<std::string>& args, Context& ctx);
int TemplatesAdd(const std::vector<std::string>& args, Context& ctx);
int TemplatesList(const std::vector<std::string>& args, Context& ctx);
int KeywordsImport(const std::vector<std::string>& args, Context& ctx);
int KeywordsMain(const std::vector<std::string>& args, Context& ctx);
int TextImport(const std::vector<std::string>& args, Context& ctx);
int SettingsGet(const std::vector<std::string>& args, Context& ctx);
int SettingsSet(const std::vector<std::string>& args, Context& ctx);
int AdsGet(const std::vector<std::string>& args, Context& ctx);
int AdsSet(const std::vector<std::string>& args, Context& ctx);
int FooterGet(const std::vector<std::string>& args, Context& ctx);
int FooterSet(const std::vector<std::string>& args, Context& ctx);
int Report(const std::vector<std::string>& args, Context& ctx);
int SiteStatusCommand(const std::vector<std::string>& args, Context& ctx);
int KernelStart(const std::vector<std::string>& args, Context& ctx);
int KernelStop(const std::vector<std::string>& args, Context& ctx);
int KernelStatus(const std::vector<std::string>& args, Context& ctx);
int TlsList(const std::vector<std::string>& args, Context& ctx);
int TlsShow(const std::vector<std::string>& args, Context& ctx);
int TlsImport(const std::vector<std::string>& args, Context& ctx);
int TlsRenew(const std::vector<std::string>& args, Context& ctx);

// Shared by the handlers: parses `args` against `options`; on a usage
// error prints it with the command's usage (ctx.usage) to ctx.err and returns false
// (the handler then returns kExitUsage). `positional` is the allowed count
// of positional words: at least `min_positional`, at most `max_positional`
// (-1: no upper bound).
struct ParsedArgs;
struct OptionSpec;
bool ParseCommandArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& options, int min_positional,
                      int max_positional, Context& ctx, ParsedArgs* out);

// Prints "tillerdesk: " + message to ctx.err and returns kExitFailure.
int Fail(Context& ctx, std::string_view message);

// The text of a file given on the command line ("-": standard input),
// decoded by the import rules (byte-order mark, UTF-8, else GB18030).
struct FileText {
  bool ok = false;
  std::string text;   // when ok
  std::string error;  // when not
};
FileText ReadTextArgument(const std::string& path, Context& ctx);

// "N line(s) longer than M characters skipped: FILE:LINE ..." for the lines
// an import skipped; the file numbers of `skipped` index `files`.
std::string ImportSkippedText(const SkippedLines& skipped, const std::vector<std::string>& files, size_t max_chars);

// One line per reason a domain import skips lines: "skipped, invalid: 2
// (FILE:2, FILE:4)", the count 0 too.
std::string DomainSkipsText(const DomainSkips& skips, const std::vector<std::string>& files);

}  // namespace manager::cli
