// tls list | show | import | renew: the certificates the kernels serve over
// HTTPS. The list and the details read the rows the kernels keep; an import
// checks the operator's certificate and key and stores the key sealed with
// the key file beside config.txt; a renewal asks the kernel that orders
// certificates to order one host next. No key is ever printed.
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>

#include "common/tls/key_seal.h"
#include "manager/cli/args.h"
#include "manager/cli/commands.h"
#include "manager/cli/table.h"
#include "manager/core/admin/certificates.h"
#include "manager/core/site_folder.h"
#include "manager/core/text_file.h"

namespace manager::cli {
namespace {

// A PEM file of a certificate chain or a key is a few kilobytes.
constexpr size_t kMaxPemBytes = 1 << 20;

// Wall-clock seconds since the epoch, the same scale as the stored certificate times they are
// compared with.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The order decides: a host's own certificate, imported or ordered, is named before a covering
// one, so "imported *.example.net" shows only for a host without its own.
std::string Source(const HostCertificate& c) {
  if (c.imported) return "imported";
  if (c.has_certificate) return "ordered";
  if (!c.covered_by.empty()) return "imported " + c.covered_by;
  return "-";
}

// A positive ServedUntil wins over the host's own end date; "expired" is reached only when nothing
// serves the host now but a certificate is still held.
std::string ValidUntil(const HostCertificate& c, int64_t now) {
  const int64_t until = c.ServedUntil(now);
  if (until > 0) return UtcDate(until);
  if (c.has_certificate) return "expired " + UtcDate(c.not_after);
  return "-";
}

// When the host is ordered next, by the kernels' rules: "-" for a host that
// is not ordered (an imported one, one outside the map) or not due, "now"
// when asked for, failing past its pause, without a certificate, or with a
// third of its certificate's lifetime left.
std::string NextTry(const HostCertificate& c, int64_t now) {
  if (c.imported || !c.in_map || !c.covered_by.empty()) return "-";
  if (c.renew_requested) return "now";
  // A pause still running hides the reasons below, even a failed state or a missing certificate.
  // Only an operator's request, tested above, passes it by.
  if (c.next_try > now) return UtcDateTime(c.next_try);
  if (c.wanted_at || !c.Serving(now) || c.state == "failed") return "now";
  // A certificate of 90 days is due once 30 days or fewer remain: with 20 left this gives "now",
  // with 80 left the "-" below.
  if (c.not_after - now <= (c.not_after - c.not_before) / 3) return "now";
  return "-";
}

// The state as stored, or "expired" for a certificate past its end that
// is not being replaced yet.
std::string State(const HostCertificate& c, int64_t now) {
  // A host without a current certificate of its own counts as valid while another covers it,
  // whatever its stored state, except that a failure stays visible.
  if (!c.covered_by.empty() && !(c.has_certificate && c.not_after > now) && c.state != "failed") return "valid";
  if (c.state == "valid" && c.has_certificate && c.not_after <= now) return "expired";
  return c.state;
}

// Zero marks an event that has not happened, so it must not be printed as a date in 1970.
std::string Time(int64_t seconds) { return seconds > 0 ? UtcDateTime(seconds) : "never"; }

// Returns the file's bytes, or an empty string with *error set. An empty file also gives an empty
// string, so callers must test the error and not the result; success leaves *error untouched, so
// it has to be empty beforehand.
std::string ReadPem(const std::string& path, const char* what, std::string* error) {
  auto bytes = ReadFileBytes(path, kMaxPemBytes);
  if (!bytes.ok()) {
    *error = "read the " + std::string(what) + " file " + path + ": " + bytes.status().message();
    return {};
  }
  return std::move(*bytes);
}

}  // namespace

// Prints one entry for each host, as JSON or as a table. Both forms go through the same State and
// NextTry helpers, so they agree on those values.
int TlsList(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {{"json", false}}, 0, 0, ctx, &a)) return kExitUsage;
  // The clock is read once, so that the query and every column judge expiry by the same moment.
  const int64_t now = NowSeconds();
  auto hosts = ReadHostCertificates(ctx.link, now);
  if (!hosts.ok()) return Fail(ctx, hosts.status().message());
  if (a.Has("json")) {
    // Stored text such as last_error may hold bytes that are not UTF-8; the replace handler in the
    // dump below substitutes them, where the default handler would throw and lose the whole list.
    nlohmann::json list = nlohmann::json::array();
    for (const HostCertificate& c : *hosts) {
      const int64_t until = c.ServedUntil(now);
      // Absent values become null rather than "" or 0, so a script can tell a host that is not
      // served from one with a date. valid_until is in epoch seconds here, not the table's text.
      list.push_back({{"host", c.host},
                      {"in_map", c.in_map},
                      {"state", State(c, now)},
                      {"valid_until", until > 0 ? nlohmann::json(until) : nlohmann::json()},
                      {"imported", c.imported},
                      {"covered_by", c.covered_by.empty() ? nlohmann::json() : nlohmann::json(c.covered_by)},
                      {"last_error", c.last_error.empty() ? nlohmann::json() : nlohmann::json(c.last_error)},
                      {"next_try", NextTry(c, now)}});
    }
    *ctx.out << list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return kExitOk;
  }
  std::vector<std::vector<std::string>> rows;
  for (const HostCertificate& c : *hosts) {
    // The cells must stay in the order of the header given to PrintTable below.
    rows.push_back({c.host + (c.in_map ? "" : " (not in the map)"), State(c, now), ValidUntil(c, now), Source(c),
                    NextTry(c, now), c.last_error});
  }
  PrintTable(*ctx.out, {"host", "state", "valid until", "source", "next try", "last error"}, rows);
  return kExitOk;
}

int TlsShow(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {}, 1, 1, ctx, &a)) return kExitUsage;
  const int64_t now = NowSeconds();
  // The result has two layers: a failed status means the read went wrong, an empty value means the
  // host is unknown. Both must be ruled out before the double dereference below.
  auto details = ReadCertificateDetails(ctx.link, a.positional[0], now);
  if (!details.ok()) return Fail(ctx, details.status().message());
  if (!*details) return Fail(ctx, "no certificate for " + a.positional[0] + ", and it is no domain of the map");
  const CertificateDetails& d = **details;
  const HostCertificate& c = d.host;
  std::ostream& out = *ctx.out;
  out << "host:          " << c.host << (c.host.starts_with("*.") ? "" : " (and www." + c.host + ")") << "\n"
      << "in the map:    " << (c.in_map ? "yes" : "no (not ordered or renewed)") << "\n"
      << "state:         " << CertificateStateText(c, now) << "\n"
      << "source:        " << Source(c) << "\n";
  // The facts come from the host's own chain. Without one, a covering certificate is named
  // instead, and a host with neither gets no block at all.
  if (d.chain) {
    const quillon::tls::ChainFacts& f = *d.chain;
    std::string names;
    for (const std::string& n : f.names) names += (names.empty() ? "" : ", ") + n;
    out << "valid from:    " << UtcDateTime(f.not_before) << "\n"
        << "valid until:   " << UtcDateTime(f.not_after) << "\n"
        << "names:         " << names << "\n"
        << "subject:       " << f.subject << "\n"
        << "issuer:        " << f.issuer << "\n"
        << "key:           " << f.key_type << " (kept sealed, never shown)\n"
        << "chain:         " << f.chain_length << (f.chain_length == 1 ? " certificate" : " certificates") << "\n";
  } else if (!c.covered_by.empty()) {
    out << "served by:     " << c.covered_by << " until " << UtcDateTime(c.covered_until) << "\n";
  }
  out << "last error:    " << (c.last_error.empty() ? "-" : c.last_error) << "\n"
      << "next try:      " << NextTry(c, now) << "\n"
      << "failures:      " << d.backoff_step << " in a row\n"
      << "last order:    " << Time(d.ordered_at) << "\n"
      << "changed:       " << Time(d.changed_at) << "\n";
  if (c.renew_requested) out << "renewal:       asked for, ordered next\n";
  return kExitOk;
}

// Checks the name first, then reads the two files, then imports, so a mistyped host is reported
// before any file is opened. The final report is built from a fresh read of the database.
int TlsImport(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {}, 3, 3, ctx, &a)) return kExitUsage;
  const std::string& name = a.positional[0];
  const std::string host = CertificateHostOf(name);
  if (host.empty()) return Fail(ctx, "not a host name: " + name);
  std::string error;
  const std::string chain = ReadPem(a.positional[1], "certificate", &error);
  if (!error.empty()) return Fail(ctx, error);
  const std::string key = ReadPem(a.positional[2], "key", &error);
  if (!error.empty()) return Fail(ctx, error);
  // The key file's place follows from the config file in use, so a config path given explicitly
  // moves the key file along with it.
  const std::string config = ctx.config_path.empty() ? JoinPath(ctx.site_folder, kConfigFileName) : ctx.config_path;
  const std::string seal_file = quillon::tls::KeySeal::PathBeside(config).string();
  const int64_t now = NowSeconds();
  bool made = false;
  if (common::Status s = ImportCertificate(ctx.link, seal_file, host, chain, key, now, &made); !s.ok()) {
    return Fail(ctx, "import " + host + ": " + s.message());
  }
  // The certificate is already stored at this point, so a failure of this read does not change the
  // exit code; the expiry date is then left out.
  auto details = ReadCertificateDetails(ctx.link, host, now);
  const bool in_map = details.ok() && *details && (*details)->host.in_map;
  std::ostream& out = *ctx.out;
  out << "imported the certificate of " << host;
  if (details.ok() && *details && (*details)->chain) out << ", valid until " << UtcDate((*details)->chain->not_after);
  out << "; every kernel serves it within seconds, and no ordered certificate replaces it\n";
  // Set only when this import created the key file, so the advice to copy it is not repeated by
  // later imports.
  if (made) {
    out << "made the key file " << seal_file
        << " (mode 0600): every kernel of the group needs this same file beside its config.txt\n";
  }
  // A wildcard gets no note, since it serves the domains below it without being in the map itself.
  if (!in_map && !host.starts_with("*.")) out << "note: " << host << " is no domain of the map yet\n";
  return kExitOk;
}

int TlsRenew(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {}, 1, 1, ctx, &a)) return kExitUsage;
  // This form serves the success message only. RequestRenewal receives the name as typed and does
  // the refusing, so an unusable name ends in the failure branch before the host is printed.
  const std::string host = CertificateHostOf(a.positional[0]);
  if (common::Status s = RequestRenewal(ctx.link, a.positional[0], NowSeconds()); !s.ok()) {
    return Fail(ctx, "renew " + a.positional[0] + ": " + s.message());
  }
  *ctx.out << "asked for a new certificate of " << host
           << ": the kernel that holds the writer lease orders it next (see tls show " << host << ")\n";
  return kExitOk;
}

}  // namespace manager::cli
