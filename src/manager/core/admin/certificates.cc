/*
 * Joins the domain map with the stored certificate rows into one record per host, and derives from
 * it the state lines, counts and details the operator sees. ReadHostCertificates does the joining;
 * the details and the window column start from its list, and CountCertificates takes one. The
 * `now` used for reading should be passed on to the text and count functions, since wildcard cover
 * is settled during the read. Importing and renewing go another way: they check the request, then
 * hand the change to a short-lived Store.
 */
#include "manager/core/admin/certificates.h"

#include <unistd.h>

#include <ctime>
#include <map>

#include "common/db.h"
#include "common/text.h"
#include "common/tls/cert_store.h"
#include "common/tls/certificate_check.h"
#include "common/tls/key_seal.h"
#include "manager/core/data_module.h"

namespace manager {
namespace {

using common::Status;

std::string TimeText(int64_t seconds, const char* format) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &utc);
  return buf;
}

// The store on a connection of its own, for the operator's one action;
// `seal` null when no key passes.
struct Store {
  // The store is built with the pool's address, so the pool must stay declared first: members are
  // constructed in this order and destroyed in reverse.
  db::Pool pool;
  quillon::tls::CertStore store;
  Store(const Dblink& site, const quillon::tls::KeySeal* seal)
      : pool(site.ToConnectionParams(), 1), store(&pool, seal) {}
};

common::Result<bool> InMap(const Dblink& site, const std::string& host) {
  TDataModule1 dm(site);
  auto n = dm.QueryInt("SELECT COUNT(*) FROM `domains` WHERE `domain` IN (?, ?)", {host, "www." + host});
  if (!n.ok()) return n.status();
  return *n > 0;
}

}  // namespace

bool HostCertificate::Serving(int64_t now) const { return ServedUntil(now) > now; }

// The host's own valid certificate wins even when the wildcard runs longer. Both ends are compared
// with `now` again, as a caller may ask about a later moment than the read. An end equal to `now`
// counts as over.
int64_t HostCertificate::ServedUntil(int64_t now) const {
  if (has_certificate && not_after > now) return not_after;
  if (!covered_by.empty() && covered_until > now) return covered_until;
  return 0;
}

std::string UtcDate(int64_t seconds) { return TimeText(seconds, "%Y-%m-%d"); }
std::string UtcDateTime(int64_t seconds) { return TimeText(seconds, "%Y-%m-%d %H:%M UTC"); }

std::string CertificateHostOf(std::string_view name) { return quillon::tls::CertificateHost(name); }

common::Result<std::vector<HostCertificate>> ReadHostCertificates(const Dblink& site, int64_t now) {
  TDataModule1 dm(site);
  auto domains = dm.Query("SELECT DISTINCT `domain` FROM `domains` WHERE `domain` IS NOT NULL AND `domain` <> ''");
  if (!domains.ok()) return domains.status().WithContext("read the domains");
  auto rows = dm.Query(
      "SELECT `host`, `imported`, `chain_pem` IS NOT NULL AND `chain_pem` <> '', `not_before`, `not_after`, `state`, "
      "`last_error`, `next_try`, `wanted_at`, `renew_requested` FROM `tls_certificates`");
  if (!rows.ok()) return rows.status().WithContext("read the certificates");

  std::map<std::string, HostCertificate> hosts;
  for (const db::Row& r : domains->rows) {
    std::string host = CertificateHostOf(r.Text(0));
    if (host.empty()) continue;
    HostCertificate& c = hosts[host];
    c.host = host;
    c.in_map = true;
  }
  for (const db::Row& r : rows->rows) {
    // Finds the map's entry or creates one; a created entry keeps `in_map` false, which marks a
    // row whose host is not among the domains.
    HostCertificate& c = hosts[r.Text(0)];
    c.host = r.Text(0);
    c.has_row = true;
    c.imported = common::IntOr(r[1]) != 0;
    c.has_certificate = common::IntOr(r[2]) != 0;
    c.not_before = common::IntOr(r[3]);
    c.not_after = common::IntOr(r[4]);
    c.state = r.Text(5);
    c.last_error = r.Text(6);
    c.next_try = common::IntOr(r[7]);
    if (r[8]) c.wanted_at = common::IntOr(r[8]);
    c.renew_requested = common::IntOr(r[9]) != 0;
  }
  std::vector<HostCertificate> out;
  out.reserve(hosts.size());
  for (auto& [host, c] : hosts) {
    if (c.state.empty()) c.state = "none";
    // As the kernels pick: the host's own certificate while it is valid,
    // else an imported wildcard one label above.
    const size_t dot = host.find('.');
    // For `shop.wild.test` the key sought is `*.wild.test`; for `a.shop.wild.test` it is
    // `*.shop.wild.test`, so a wildcard never covers two levels. Since `*` sorts before letters
    // and digits, the wildcard's entry has already been moved into `out` when such a host comes
    // up: only its flags and dates, which a move leaves intact, and the map key may be read here.
    if (!(c.has_certificate && c.not_after > now) && !host.starts_with("*.") && dot != std::string::npos) {
      auto wild = hosts.find("*" + host.substr(dot));
      if (wild != hosts.end() && wild->second.imported && wild->second.has_certificate &&
          wild->second.not_after > now) {
        c.covered_by = wild->first;
        c.covered_until = wild->second.not_after;
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

common::Result<std::optional<CertificateDetails>> ReadCertificateDetails(const Dblink& site, std::string_view name,
                                                                         int64_t now) {
  const std::string host = CertificateHostOf(name);
  if (host.empty()) return Status::Invalid("not a host name: " + std::string(name));
  // The wildcard rule needs the rows around the host: the list gives it.
  auto hosts = ReadHostCertificates(site, now);
  if (!hosts.ok()) return hosts.status();
  CertificateDetails d;
  bool found = false;
  for (HostCertificate& c : *hosts) {
    if (c.host == host) {
      d.host = std::move(c);
      found = true;
      break;
    }
  }
  if (!found) return std::optional<CertificateDetails>();
  if (d.host.has_row) {
    Store s(site, nullptr);
    auto row = s.store.Describe(host);
    if (!row.ok()) return row.status();
    // The row may have gone since the list was read; the times then keep their zero defaults.
    if (*row) {
      d.ordered_at = (*row)->ordered_at;
      d.changed_at = (*row)->changed_at;
      d.backoff_step = (*row)->backoff_step;
      if ((*row)->has_certificate()) {
        auto facts = quillon::tls::DescribeChain((*row)->chain_pem);
        // A chain that cannot be described leaves `chain` empty and does not fail the call.
        if (facts.ok()) d.chain = std::move(*facts);
      }
    }
  }
  return std::optional<CertificateDetails>(std::move(d));
}

// A failure is told first, with any certificate that still serves appended; expiry is mentioned
// only when neither the own certificate nor a wildcard serves. `covered_until` is not compared
// with `now` here, so `now` must be the one the list was read with.
std::string CertificateStateText(const HostCertificate& c, int64_t now) {
  std::string serving;
  if (c.has_certificate && c.not_after > now) {
    serving = "valid until " + UtcDate(c.not_after) + (c.imported ? " (imported)" : "");
  } else if (!c.covered_by.empty()) {
    serving = "valid until " + UtcDate(c.covered_until) + " (" + c.covered_by + ")";
  }
  if (c.state == "failed") {
    return "failed: " + (c.last_error.empty() ? std::string("no reason kept") : c.last_error) +
           (serving.empty() ? "" : "; " + serving);
  }
  if (!serving.empty()) return serving;
  if (c.has_certificate) return "expired on " + UtcDate(c.not_after);
  return "none";
}

common::Result<CertificateColumn> CertificateColumn::Read(const Dblink& site, int64_t now) {
  auto hosts = ReadHostCertificates(site, now);
  if (!hosts.ok()) return hosts.status();
  CertificateColumn column;
  for (const HostCertificate& c : *hosts) {
    if (c.in_map) column.text_[c.host] = CertificateStateText(c, now);
  }
  return column;
}

std::string CertificateColumn::TextFor(std::string_view domain) const {
  auto it = text_.find(CertificateHostOf(domain));
  return it == text_.end() ? std::string("none") : it->second;
}

// Every host of the map lands in at least one of `valid`, `failing` and `none`, and one that is
// served while its last order failed lands in two, so the three can add up to more than `hosts`.
CertificateCounts CountCertificates(const std::vector<HostCertificate>& hosts, int64_t now, int expiring_days) {
  CertificateCounts n;
  n.expiring_days = expiring_days;
  const int64_t horizon = now + static_cast<int64_t>(expiring_days) * 86400;
  for (const HostCertificate& c : hosts) {
    // Counted before the map filter, so imports for hosts outside the map are included.
    if (c.imported && c.has_certificate) ++n.imported;
    if (!c.in_map) continue;
    ++n.hosts;
    const int64_t until = c.ServedUntil(now);
    const bool failed = c.state == "failed";
    if (until > now) ++n.valid;
    if (failed) ++n.failing;
    if (until <= now && !failed) ++n.none;
    if (until > now && until <= horizon) ++n.expiring;
  }
  return n;
}

std::string CertificateCountsText(const CertificateCounts& n) {
  return "HTTPS certificates: " + std::to_string(n.hosts) + " hosts, " + std::to_string(n.valid) + " valid, " +
         std::to_string(n.failing) + " failing, " + std::to_string(n.none) + " none, " + std::to_string(n.imported) +
         " imported, " + std::to_string(n.expiring) + " expiring within " + std::to_string(n.expiring_days) + " days";
}

common::Status ImportCertificate(const Dblink& site, const std::string& seal_file, std::string_view host,
                                 std::string_view chain_pem, std::string_view key_pem, int64_t now,
                                 bool* made_seal_file) {
  const std::string row = CertificateHostOf(host);
  if (row.empty()) return Status::Invalid("not a host name: " + std::string(host));
  // Checked before the key file is touched, so a refused certificate does not leave a new key file
  // behind.
  auto checked = quillon::tls::CheckImport(row, chain_pem, key_pem, now);
  if (!checked.ok()) return checked.status();
  // Must be asked before OpenOrCreate, after which the file exists either way.
  const bool existed = access(seal_file.c_str(), F_OK) == 0;
  auto seal = quillon::tls::KeySeal::OpenOrCreate(seal_file);
  if (!seal.ok()) return seal.status();
  if (made_seal_file != nullptr) *made_seal_file = !existed;
  Store s(site, &*seal);
  return s.store.Import(row, *checked, now);
}

// Only the name, wildcard and map checks are made here; the store's own answer is returned as it
// is.
common::Status RequestRenewal(const Dblink& site, std::string_view host, int64_t now) {
  const std::string row = CertificateHostOf(host);
  if (row.empty()) return Status::Invalid("not a host name: " + std::string(host));
  if (row.starts_with("*.")) {
    return Status::Invalid(row + " is a wildcard: wildcards are only imported, never ordered");
  }
  auto in_map = InMap(site, row);
  if (!in_map.ok()) return in_map.status();
  if (!*in_map) return Status::Invalid(row + " is not a domain of the map; only its hosts are ordered");
  Store s(site, nullptr);
  return s.store.RequestRenewal(row, now);
}

}  // namespace manager
