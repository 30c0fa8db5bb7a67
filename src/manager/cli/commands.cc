/*
 * Holds the table of tillerdesk commands and the helpers for their handlers. Each row ties the
 * words of a command to its usage and help texts and to the function that runs it. The helpers
 * share one Context, which supplies the usage line, the error stream and standard input.
 * ParseCommandArgs reports a mistake in the words itself, ReadTextArgument just hands its error
 * text back, and Fail prints a text and yields the exit code for it.
 */
#include "manager/cli/commands.h"

#include <iostream>
#include <iterator>
#include <sstream>

#include "manager/cli/args.h"
#include "manager/core/text_file.h"

namespace manager::cli {

// Each call returns the same table. It is built on the first call and lives until the program
// ends, so callers may keep references or pointers to its rows.
const std::vector<Command>& Commands() {
  // Rows are filled by position: first word, second word, usage, summary, details, a flag,
  // handler. A field added in the middle of the struct therefore means editing every row. The
  // second word is empty for report and status, which are commands of one word, and the details
  // may be empty too. The flag is false for kernel stop and kernel status alone. Rows with the
  // same first word are not always adjacent: status stands between kernel stop and kernel status.
  // The details describe what the handlers do, so a change in a handler may need one here.
  static const std::vector<Command> kCommands = {
      {"domains", "add", "domains add DOMAIN GROUP TITLE FOOTER", "add one domain with a random template set",
       "The checks of the add-domain window: no \"www\", \"http\" or \":\" in DOMAIN,\n"
       "GROUP a whole number from 0, TITLE and FOOTER not empty. DOMAIN is stored\n"
       "lower-cased, an internationalised name in its ASCII (xn--) form; a name that\n"
       "is no valid host name, or that the group has already, is refused.",
       true, DomainsAdd},
      {"domains", "import", "domains import GROUP FILE [--title TITLE] [--footer FOOTER] [--dry-run]",
       "add every line of FILE as a domain of GROUP",
       "One domain a line, each with a random template set and address word, as the\n"
       "domain window's batch add does. Each line is trimmed and loses a scheme,\n"
       "path, port, trailing dot and leading \"www.\"; it is lower-cased and an\n"
       "internationalised name converted to ASCII. Lines that are no valid host name,\n"
       "too long, or already in the group (or earlier in the file) are skipped; the\n"
       "counts per reason name the first lines. The whole file is one transaction;\n"
       "the file stays where it is. --dry-run prints the same counts and writes\n"
       "nothing.",
       true, DomainsImport},
      {"domains", "list", "domains list [--group GROUP] [--long] [--json] [--sort COLUMN]", "list the domains by group",
       "--long prints the sites table: template set, articles, newest article,\n"
       "categories and crawler visits of the last 7 days per domain. --sort orders\n"
       "it by domain, group, template, articles, newest, categories or visits\n"
       "(figures largest first); --json prints it as JSON for scripts.",
       true, DomainsList},
      {"domains", "find", "domains find TEXT", "list the domains whose name or title holds TEXT",
       "Letter case does not matter; an internationalised name matches in its\n"
       "Unicode and its ASCII (xn--) form.",
       true, DomainsFind},
      {"domains", "set", "domains set --group GROUP|--file FILE template SET|title TEXT|footer TEXT|group GROUP2",
       "change one thing on every domain of a group or of a list",
       "--group takes every domain of GROUP; --file the domains named in FILE, one a\n"
       "line (in any form an import takes). template SET copies the template set\n"
       "with that id (see templates list). One transaction; prints how many rows\n"
       "changed and names the lines of FILE that are no domain.",
       true, DomainsSet},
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
      {"report", "", "report [--domain DOMAIN|ID] [--keywords] [--json] [--expiring-days N]",
       "crawler visits of the last 30 days, most and least crawled sites",
       "--domain narrows the daily visits to one site; --keywords adds the keyword\n"
       "list; --json prints one JSON object for scripts. The HTTPS certificates are\n"
       "counted over the hosts of the map: valid, failing (the last order failed;\n"
       "an older certificate may still serve), none, imported, and expiring within\n"
       "N days (--expiring-days, 14 unless given).",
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
      {"tls", "list", "tls list [--json]", "each host's HTTPS certificate: state, valid until, source",
       "Every host of the domain map (a bare name, whose certificate serves www. too)\n"
       "and every other certificate kept: imported wildcards, hosts since removed\n"
       "from the map. The source is ordered (by the kernels, over ACME) or imported;\n"
       "\"next try\" says when a host is ordered again. --json prints it for scripts.",
       true, TlsList},
      {"tls", "show", "tls show HOST", "one host's certificate in full (never its key)",
       "State, dates, names, subject, issuer, key type, chain length, the last error,\n"
       "the failures in a row and the next try.",
       true, TlsShow},
      {"tls", "import", "tls import HOST CERT KEY", "serve your own certificate for HOST (a wildcard too)",
       "CERT holds the certificate (PEM, the chain after it), KEY its private key (PEM,\n"
       "no passphrase). Refused when they do not match, the certificate does not\n"
       "cover HOST and www.HOST (a wildcard HOST, *.example.com, needs that very\n"
       "name), or it is expired. The key is stored sealed with tls-seal.key beside\n"
       "config.txt (made on first use: every kernel needs the same file). Every\n"
       "kernel serves the certificate within seconds; an ordered one never replaces\n"
       "it, so import the next one before it expires.",
       true, TlsImport},
      {"tls", "renew", "tls renew HOST", "have HOST's certificate ordered again, next",
       "The kernel that holds the writer lease orders it at its next pass, however\n"
       "long the present certificate runs and whatever pause a failing host was in.\n"
       "Only hosts of the map are ordered; imported certificates are not.",
       true, TlsRenew},
  };
  return kCommands;
}

// Parses `args` into *out and checks the number of positional words. On a mistake it prints the
// reason and the usage line to ctx.err and returns false, so the caller has nothing left to print
// and just ends with an exit code of its choice. ctx.usage has to be set before the call. *out is
// overwritten in both cases, and after a failure it may be half filled.
bool ParseCommandArgs(const std::vector<std::string>& args, const std::vector<OptionSpec>& options, int min_positional,
                      int max_positional, Context& ctx, ParsedArgs* out) {
  *out = ParseArgs(args, options);
  // Signed, so that it compares with the int limits, where a negative maximum has a meaning of its
  // own.
  const int n = static_cast<int>(out->positional.size());
  // An error from ParseArgs goes first: parsing stopped at the bad word, so the count is
  // incomplete and "missing arguments" could mislead.
  if (out->error.empty()) {
    if (n < min_positional) {
      out->error = "missing arguments";
    } else if (max_positional >= 0 && n > max_positional) {
      // A negative max_positional means no upper limit, as a command taking FILE... needs. With
      // limits 1 and 2, no word is "missing arguments", one or two pass, and three are "too many
      // arguments".
      out->error = "too many arguments";
    }
  }
  if (out->error.empty()) return true;
  *ctx.err << "tillerdesk: " << out->error << "\nusage: tillerdesk " << ctx.usage << "\n";
  return false;
}

// Prints one line and returns the failure code, so a handler can end with `return Fail(ctx, ...)`.
// The prefix and the newline are added here; the message should bring neither. Unlike
// ParseCommandArgs it shows no usage line, as the words themselves were fine.
int Fail(Context& ctx, std::string_view message) {
  *ctx.err << "tillerdesk: " << message << "\n";
  return kExitFailure;
}

// Reads the whole of a file, or of standard input for "-", and decodes it to text. Nothing is
// printed here: on failure `error` holds a full message, and the caller must check `ok` before
// using `text`.
FileText ReadTextArgument(const std::string& path, Context& ctx) {
  FileText f;
  // Starts as an empty success only so that both branches below can assign to it.
  common::Result<std::string> bytes = std::string();
  // ParseArgs keeps a lone "-" as a positional word, which is how it gets here. A file really
  // named "-" can be given as "./-".
  if (path == "-") {
    // The context may come without an input stream, so the pointer is tested before it is read.
    if (!ctx.in) {
      f.error = "no standard input to read";
      return f;
    }
    // Stream-buffer iterators copy raw bytes up to the end of input, keeping the spaces and line
    // ends that >> would drop. An empty input gives an empty string, not an error at this step.
    bytes = std::string(std::istreambuf_iterator<char>(*ctx.in), std::istreambuf_iterator<char>());
  } else {
    bytes = ReadFileBytes(path);
  }
  if (!bytes.ok()) {
    f.error = "read " + path + ": " + bytes.status().message();
    return f;
  }
  // Both sources pass through the same decoding, so piped text is treated like a file's. Bytes
  // that cannot be decoded are reported with the same "read PATH: " prefix as a failed read.
  auto text = DecodeText(*bytes);
  if (!text.ok()) {
    f.error = "read " + path + ": " + text.status().message();
    return f;
  }
  // Set only after both the read and the decoding succeeded; the earlier returns leave with
  // `error` filled instead.
  f.ok = true;
  f.text = std::move(*text);
  return f;
}

}  // namespace manager::cli
