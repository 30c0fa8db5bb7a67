#include "manager/cli/commands.h"

#include <iostream>
#include <iterator>
#include <sstream>

#include "manager/cli/args.h"
#include "manager/core/text_file.h"

namespace manager::cli {

const std::vector<Command>& Commands() {
  static const std::vector<Command> kCommands = {
      {"domains", "add", "domains add DOMAIN GROUP TITLE FOOTER", "add one domain with a random template set",
       "The checks of the add-domain window: no \"www\", \"http\" or \":\" in DOMAIN,\n"
       "GROUP a whole number from 0, TITLE and FOOTER not empty.",
       true, DomainsAdd},
      {"domains", "import", "domains import GROUP FILE [--title TITLE] [--footer FOOTER]",
       "add every line of FILE as a domain of GROUP",
       "One domain a line, each with a random template set and address word, as the\n"
       "domain window's batch add does. The whole file is one transaction; the file\n"
       "stays where it is. Lines longer than 255 characters are skipped and named.",
       true, DomainsImport},
      {"domains", "list", "domains list [--group GROUP]", "list the domains by group", "", true, DomainsList},
      {"domains", "delete", "domains delete DOMAIN|ID [--yes]", "delete one domain (its articles stay)",
       "Asks first on a terminal; --yes answers for scripts.", true, DomainsDelete},
      {"templates", "add", "templates add INDEX LIST CONTENT LAYOUT", "add a template set (LAYOUT 12, 13 or 21)",
       "The three names are template files of the kernel's templates folder. A\n"
       "kernel running from this folder is then asked to reload its templates, as\n"
       "the add-template window does, and goes on serving.",
       true, TemplatesAdd},
      {"templates", "list", "templates list", "list the template sets", "", true, TemplatesList},
      {"keywords", "import", "keywords import FILE...", "add every non-empty line of the files as a keyword",
       "Each file is one transaction and stays where it is. Lines longer than 255\n"
       "characters are skipped and named.",
       true, KeywordsImport},
      {"keywords", "main", "keywords main [TEXT]", "show or set the main keywords (\",\" between them)",
       "The kernel is started only once main keywords are set.", true, KeywordsMain},
      {"text", "import", "text import FILE...", "import raw text for the sentence base",
       "Files in UTF-8 or GB18030 (a byte-order mark is honoured), eleven lines to a\n"
       "row, spaces removed, as the console's import of the txt folder. Each file is\n"
       "one transaction and stays where it is.",
       true, TextImport},
      {"settings", "get", "settings get [NAME]", "show the settings, or one of them", "", true, SettingsGet},
      {"settings", "set", "settings set NAME VALUE | settings set NAME --file FILE", "change one setting",
       "The names are those `settings get` lists; the values follow the control\n"
       "centre's rules (write_pinlv below 5 is stored as 5, and so on).",
       true, SettingsSet},
      {"ads", "get", "ads get", "show the three ad codes", "", true, AdsGet},
      {"ads", "set", "ads set banner|right|content FILE", "set one ad code from FILE (\"-\": standard input)", "", true,
       AdsSet},
      {"footer", "get", "footer get", "show the unified footer code", "", true, FooterGet},
      {"footer", "set", "footer set FILE", "set the unified footer code from FILE (\"-\": standard input)", "", true,
       FooterSet},
      {"report", "", "report [--domain DOMAIN|ID] [--keywords] [--json]",
       "crawler visits of the last 30 days, most and least crawled sites",
       "--domain narrows the daily visits to one site; --keywords adds the keyword\n"
       "list; --json prints one JSON object for scripts.",
       true, Report},
      {"kernel", "start", "kernel start", "run the kernel and watch it, in the foreground",
       "Every 30 seconds: imports the txt folder, and starts the kernel when it does\n"
       "not run and the main keywords are set. SIGINT or SIGTERM (Ctrl-C) stops the\n"
       "kernel it started and ends with exit code 0.",
       true, KernelStart},
      {"kernel", "stop", "kernel stop", "stop the kernel of this folder", "", false, KernelStop},
      {"status", "", "status [--json] [--metrics ADDRESS]", "tell whether all is well (exit 1: something needs you)",
       "The kernel (pid, uptime), the database server, the writer lease and the last\n"
       "writer pass, requests of the last minute and the page cache's hit ratio (from\n"
       "the kernel's metrics endpoint: --metrics, else the running kernel's\n"
       "QUILLON_METRICS_LISTEN), the newest console error and the free disk space\n"
       "under the site folder and the database's data folder. The last line says\n"
       "\"status: ok\" or what needs attention; --json prints one JSON object.",
       true, SiteStatusCommand},
      {"kernel", "status", "kernel status", "tell whether the kernel of this folder runs (exit 3: it does not)", "",
       false, KernelStatus},
  };
  return kCommands;
}

bool ParseCommandArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& options, int min_positional,
                      int max_positional, Context& ctx, ParsedArgs* out) {
  *out = ParseArgs(args, options);
  const int n = static_cast<int>(out->positional.size());
  if (out->error.empty()) {
    if (n < min_positional) {
      out->error = "missing arguments";
    } else if (max_positional >= 0 && n > max_positional) {
      out->error = "too many arguments";
    }
  }
  if (out->error.empty()) return true;
  *ctx.err << "tillerdesk: " << out->error << "\nusage: tillerdesk " << ctx.usage << "\n";
  return false;
}

int Fail(Context& ctx, std::string_view message) {
  *ctx.err << "tillerdesk: " << message << "\n";
  return kExitFailure;
}

FileText ReadTextArgument(const std::string& path, Context& ctx) {
  FileText f;
  common::Result<std::string> bytes = std::string();
  if (path == "-") {
    if (!ctx.in) {
      f.error = "no standard input to read";
      return f;
    }
    bytes = std::string(std::istreambuf_iterator<char>(*ctx.in), std::istreambuf_iterator<char>());
  } else {
    bytes = ReadFileBytes(path);
  }
  if (!bytes.ok()) {
    f.error = "read " + path + ": " + bytes.status().message();
    return f;
  }
  auto text = DecodeText(*bytes);
  if (!text.ok()) {
    f.error = "read " + path + ": " + text.status().message();
    return f;
  }
  f.ok = true;
  f.text = std::move(*text);
  return f;
}

}  // namespace manager::cli
