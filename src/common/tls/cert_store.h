// The certificate store: what HTTPS keeps in the site database, shared by
// every kernel of the group. The ACME account, one certificate per host with
// the state of its orders, the `http-01` challenges under way, and the
// session-ticket keys (schema/site.sql, tables tls_*).
//
// Private keys pass through here in clear and are stored sealed (KeySeal,
// the host name as associated text); nothing here prints. Host names are
// kept in lower case, without a trailing dot; a certificate's host is the
// bare name, which covers `www.` too. Times are seconds since 1970.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db.h"
#include "common/status.h"
#include "common/tls/key_seal.h"

namespace quillon::tls {

struct AcmeAccount {
  std::string key_pem;  // the account's private key
  std::string url;      // its address at the ACME server ("kid")
  std::string contact;  // the e-mail address it registered with
};

enum class CertState { kNone, kValid, kFailed };
std::string_view CertStateName(CertState state);

struct CertificateRecord {
  std::string host;
  bool imported = false;
  std::string chain_pem;   // leaf first; empty when none was obtained yet, and in List's rows
  bool has_chain = false;  // a chain is stored (List reads this, not the chain)
  std::string key_pem;     // filled only by Find (opened)
  int64_t not_before = 0;
  int64_t not_after = 0;
  CertState state = CertState::kNone;
  std::string last_error;
  int64_t next_try = 0;
  int backoff_step = 0;
  int64_t ordered_at = 0;
  std::optional<int64_t> wanted_at;
  int64_t changed_at = 0;
  // The operator asked for a new certificate now (`tillerdesk tls renew`),
  // however long the present one still runs.
  bool renew_requested = false;

  bool has_certificate() const { return has_chain; }
};

// A certificate obtained or imported: the chain and its key, in clear.
struct IssuedCertificate {
  std::string chain_pem;
  std::string key_pem;
  int64_t not_before = 0;
  int64_t not_after = 0;
};

// A session-ticket key: 80 bytes (name, AES key, HMAC key), as OpenSSL's
// ticket callback takes them.
struct TicketKey {
  int64_t id = 0;
  std::string key;
  int64_t created_at = 0;
};

// The host a certificate row is kept under: lower case, no trailing dot,
// without a leading `www.` (except for a wildcard, kept as it is); empty
// when `name` is no host name.
std::string CertificateHost(std::string_view name);

class CertStore {
 public:
  static constexpr size_t kTicketKeyBytes = 80;

  // `pool` and `seal` (not owned) outlive the store. `seal` may be null for
  // a store that only reads and marks rows (Describe, List, Want,
  // RequestRenewal...), never a key.
  CertStore(db::Pool* pool, const KeySeal* seal) : pool_(pool), seal_(seal) {}

  // The account for the ACME directory at `directory`; nullopt when none
  // was registered yet.
  common::Result<std::optional<AcmeAccount>> LoadAccount(std::string_view directory);
  common::Status SaveAccount(std::string_view directory, const AcmeAccount& account, int64_t now);

  // One host's row with its key opened; nullopt when it has none.
  common::Result<std::optional<CertificateRecord>> Find(std::string_view host);
  // One host's row, its key left out (nothing is opened); nullopt when it
  // has none.
  common::Result<std::optional<CertificateRecord>> Describe(std::string_view host);
  // Every row, keys and chains left out (has_chain says whether there is
  // one), ordered by host.
  common::Result<std::vector<CertificateRecord>> List();
  // The hosts whose rows changed at `since` or later.
  common::Result<std::vector<std::string>> ChangedSince(int64_t since);

  // Keeps an ordered certificate for `host`: state valid, back-off and wish
  // cleared. Refused (InvalidArgument) when the host holds an imported
  // certificate, which an ordered one never replaces.
  common::Status SaveOrdered(std::string_view host, const IssuedCertificate& cert, int64_t now);
  // Keeps the operator's certificate for `host` (a wildcard allowed).
  common::Status Import(std::string_view host, const IssuedCertificate& cert, int64_t now);
  // Records an order that failed: state failed, the reason, and when to try
  // again. A certificate obtained earlier stays.
  common::Status RecordFailure(std::string_view host, std::string_view error, int64_t next_try, int backoff_step,
                               int64_t now);
  // Records that an order for `host` starts now (for pacing).
  common::Status RecordOrdered(std::string_view host, int64_t now);
  // A handshake found no certificate for `host`: the first wish is kept,
  // later ones change nothing.
  common::Status Want(std::string_view host, int64_t now);
  common::Status ClearWanted(std::string_view host);
  // The operator wants a new certificate for `host` at the next order: the
  // host is wished for now, its back-off pause is cleared, and it is ordered
  // even when its certificate is far from expiry. Refused (InvalidArgument)
  // for an imported certificate, which only a new import replaces.
  common::Status RequestRenewal(std::string_view host, int64_t now);

  // The `http-01` challenges: token -> key authorisation.
  common::Status PutChallenge(std::string_view token, std::string_view key_authorization, std::string_view host,
                              int64_t now);
  common::Result<std::optional<std::string>> FindChallenge(std::string_view token);
  common::Status DropChallenge(std::string_view token);
  // Drops challenges made before `before` (orders that never finished).
  common::Status DropChallengesBefore(int64_t before);

  // Adds a fresh ticket key when the newest is older than `every` seconds
  // (or there is none), and drops those older than `keep` seconds; one
  // statement each, so kernels rotating at once add one key.
  common::Status RotateTicketKeys(int64_t now, int64_t every, int64_t keep);
  // The ticket keys, newest first.
  common::Result<std::vector<TicketKey>> TicketKeys();

 private:
  db::Pool* const pool_;
  const KeySeal* const seal_;
};

}  // namespace quillon::tls
