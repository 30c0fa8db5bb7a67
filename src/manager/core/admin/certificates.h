// HTTPS as the operator sees it: each host's certificate (the kernels order
// and renew them and keep them in `tls_certificates`), one line of state per
// host for the domain window and `tillerdesk tls list`, the counts of the
// report, and the operator's two actions: importing an own certificate and
// asking for a new one.
//
// A host is the bare name of a domain of the map (its certificate serves
// `www.` too). The list holds every host of the map, whether or not it has a
// row yet, and every other row: an imported wildcard, or a host since
// removed from the map (no longer renewed). Private keys are never read
// here: only an import touches one, to seal it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "common/tls/certificate_check.h"
#include "manager/core/dblink.h"

namespace manager {

struct HostCertificate {
  std::string host;
  bool in_map = false;   // a domain of the map is this host (or its www.)
  bool has_row = false;  // the kernels keep a row for it
  bool imported = false;
  bool has_certificate = false;
  int64_t not_before = 0;  // seconds since 1970; 0 without a certificate
  int64_t not_after = 0;
  std::string state;  // "none", "valid" or "failed": how the last order went
  std::string last_error;
  int64_t next_try = 0;  // a failing host's next order, 0: when due
  std::optional<int64_t> wanted_at;
  bool renew_requested = false;
  // An imported wildcard that serves the host, when the host has no
  // certificate of its own that is still valid.
  std::string covered_by;
  int64_t covered_until = 0;

  // A certificate serves the host at `now` (its own, or the wildcard).
  bool Serving(int64_t now) const;
  // When the certificate that serves the host ends (0: none serves it).
  int64_t ServedUntil(int64_t now) const;
};

// Every host of the map and every other row, by host. One data module.
common::Result<std::vector<HostCertificate>> ReadHostCertificates(const Dblink& site, int64_t now);

// One host in full for `tls show`: what the list tells, the chain's names,
// subject, issuer and key type, and the row's times. Never the key.
struct CertificateDetails {
  HostCertificate host;
  std::optional<quillon::tls::ChainFacts> chain;  // when the host has a certificate
  int64_t ordered_at = 0;                         // the last order started (0: never)
  int64_t changed_at = 0;
  int backoff_step = 0;
};
// nullopt when `name` is neither a host of the map nor a row.
common::Result<std::optional<CertificateDetails>> ReadCertificateDetails(const Dblink& site, std::string_view name,
                                                                         int64_t now);

// One line for the domain window's column and the list: "valid until
// 2027-03-01", "valid until 2027-03-01 (*.example.com)", "failed: REASON"
// (with "; valid until ..." while an older certificate still serves),
// "expired on ...", "none" (not obtained yet).
std::string CertificateStateText(const HostCertificate& c, int64_t now);

// The domain window's certificate column: the state text of each domain,
// read once when the tree is filled.
class CertificateColumn {
 public:
  CertificateColumn() = default;
  static common::Result<CertificateColumn> Read(const Dblink& site, int64_t now);
  // The text for a domain as the domains table holds it (its www. form
  // too); "none" for a name the read did not see.
  std::string TextFor(std::string_view domain) const;

 private:
  std::map<std::string, std::string, std::less<>> text_;
};

// Seconds since 1970 as "YYYY-MM-DD" (UTC), and with the time.
std::string UtcDate(int64_t seconds);
std::string UtcDateTime(int64_t seconds);

// The report's figures over the hosts of the map, plus the imported
// certificates. `valid` and `failing` may share a host: a certificate
// obtained earlier still serves while the host's renewal fails.
struct CertificateCounts {
  int64_t hosts = 0;     // hosts of the map
  int64_t valid = 0;     // served by a certificate now
  int64_t failing = 0;   // the last order failed
  int64_t none = 0;      // no certificate serves them and no order failed yet
  int64_t imported = 0;  // imported certificates (wildcards included), in the map or not
  int64_t expiring = 0;  // served by a certificate that ends within `expiring_days`
  int expiring_days = 0;
};
CertificateCounts CountCertificates(const std::vector<HostCertificate>& hosts, int64_t now, int expiring_days);

// "HTTPS certificates: 9 hosts, 6 valid, 2 failing, 2 none, 2 imported, 1
// expiring within 14 days": the report's line.
std::string CertificateCountsText(const CertificateCounts& n);

// The report's default for `expiring_days`: renewal starts a month ahead of
// expiry, so a certificate this close has failed to renew for two weeks.
inline constexpr int kExpiringDays = 14;

// The row key of a name the operator types: lower case, no trailing dot,
// no leading "www." (a wildcard kept as it is); empty when no host name.
std::string CertificateHostOf(std::string_view name);

// Checks the operator's certificate and key (PEM texts) for `host` at `now`
// and stores them: the chain, the key sealed with the key file at
// `seal_file` (made on first use, mode 0600), the dates, imported. Every
// kernel loads it within seconds; no ordered certificate replaces it. A
// host outside the map is taken too (a wildcard, or a domain about to be
// added). *made_seal_file (optional) tells whether the key file was made.
common::Status ImportCertificate(const Dblink& site, const std::string& seal_file, std::string_view host,
                                 std::string_view chain_pem, std::string_view key_pem, int64_t now,
                                 bool* made_seal_file = nullptr);

// Marks `host` (of the map) wanted now, with its back-off pause cleared, so
// the kernel that orders certificates orders it next, however long its
// present certificate runs. Refused for a host outside the map, a wildcard
// and an imported certificate.
common::Status RequestRenewal(const Dblink& site, std::string_view host, int64_t now);

}  // namespace manager
