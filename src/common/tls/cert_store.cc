/*
 * Stores certificates, ACME accounts, challenges and session ticket keys in SQL tables shared
 * through a connection pool. Private keys and ticket keys pass through seal_ on the way in and
 * out, together with a context text (the host, the account's directory or a fixed label) that has
 * to be the same both times. One row per host carries the certificate along with its failures,
 * wishes and renewal requests, and the writers upsert just the columns they own. An imported
 * certificate takes precedence over an ordered one. Lookups return an ok result with an empty
 * optional when there is no row, and keep errors for failed queries or keys that do not open.
 */
#include "common/tls/cert_store.h"

#include <openssl/rand.h>

#include "common/text.h"

namespace quillon::tls {
namespace {

using common::Result;
using common::Status;

// RecordFrom reads these columns by index, 0 to 12, and Find appends the sealed key as index 13.
// Adding or moving a column means changing both.
constexpr std::string_view kCertColumns =
    "`host`, `imported`, `chain_pem`, `not_before`, `not_after`, `state`, `last_error`, `next_try`, "
    "`backoff_step`, `ordered_at`, `wanted_at`, `changed_at`, `renew_requested`";
// Compared with the string's size, so the limit is in bytes.
constexpr size_t kMaxErrorChars = 1000;
// The associated text of the ACME account's sealed key.
constexpr std::string_view kAccountContext = "acme-account:";
// One label serves all ticket keys, so it ties a sealed key to its use and not to a particular
// row.
constexpr std::string_view kTicketContext = "ticket-key";

// NULL, text without a leading number and values out of range all become 0; std::stoll throws for
// the last two. Unlike common::ParseDecimal it stops at the first non-digit, so "12abc" gives 12.
int64_t ToInt(const db::Value& v) {
  if (!v) return 0;
  try {
    return std::stoll(*v);
  } catch (...) {
    return 0;
  }
}

// Reads back the names CertStateName gives. The SQL below writes 'valid' and 'failed' as literals,
// so a renamed state has to change in all these places; unknown text becomes kNone.
CertState StateFrom(const std::string& s) {
  if (s == "valid") return CertState::kValid;
  if (s == "failed") return CertState::kFailed;
  return CertState::kNone;
}

// list_only must match the query that made the row: List selects a 0 or 1 in column 2, which would
// otherwise be stored as the chain's text.
CertificateRecord RecordFrom(const db::Row& r, bool list_only = false) {
  CertificateRecord c;
  c.host = r.Text(0);
  c.imported = ToInt(r[1]) != 0;
  // Column 2 is the chain, or in a listing only whether there is one.
  if (list_only) {
    c.has_chain = ToInt(r[2]) != 0;
  } else {
    c.chain_pem = r.Text(2);
    c.has_chain = !c.chain_pem.empty();
  }
  c.not_before = ToInt(r[3]);
  c.not_after = ToInt(r[4]);
  c.state = StateFrom(r.Text(5));
  c.last_error = r.Text(6);
  c.next_try = ToInt(r[7]);
  c.backoff_step = static_cast<int>(ToInt(r[8]));
  c.ordered_at = ToInt(r[9]);
  // NULL means that nobody is waiting. ToInt would turn it into 0, which reads as a time, so the
  // field is left alone.
  if (r[10]) c.wanted_at = ToInt(r[10]);
  c.changed_at = ToInt(r[11]);
  c.renew_requested = ToInt(r[12]) != 0;
  return c;
}

// An error text fit for the row: one line, cut at a character boundary.
std::string ErrorText(std::string_view error) {
  std::string s(error);
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (s.size() > kMaxErrorChars) {
    // Steps back while the first byte to be dropped is a continuation byte. If a three-byte
    // character fills bytes 999 to 1001, cut moves from 1000 to 999 and the whole character goes.
    size_t cut = kMaxErrorChars;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
  }
  return s;
}

// Checks only the length, against the 253 characters a DNS name can have in text form.
// CertificateHost returns an empty string for a name it refuses, so such a result passed on to a
// writer ends here as Invalid.
Status NeedHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return Status::Invalid("not a host name: " + std::string(host));
  return Status::Ok();
}

}  // namespace

std::string_view CertStateName(CertState state) {
  switch (state) {
    case CertState::kValid:
      return "valid";
    case CertState::kFailed:
      return "failed";
    case CertState::kNone:
      break;
  }
  return "none";
}

std::string CertificateHost(std::string_view name) {
  std::string host;
  for (char c : name) host.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  // Only one final dot, the DNS root, is dropped. "a.." still ends in a dot and is refused below.
  if (!host.empty() && host.back() == '.') host.pop_back();
  const bool wildcard = host.starts_with("*.");
  // The wildcard prefix is left out of the checks, so an asterisk anywhere else fails the
  // character test.
  const std::string_view labels = std::string_view(host).substr(wildcard ? 2 : 0);
  if (labels.empty() || labels.size() > 253 || labels.front() == '.' || labels.back() == '.' ||
      labels.find("..") != std::string_view::npos ||
      labels.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") != std::string_view::npos) {
    return {};
  }
  if (!wildcard && host.starts_with("www.") && host.size() > 4) host.erase(0, 4);
  return host;
}

// A key that does not open is reported as an error and not as a missing account, so a caller can
// tell the two apart before it registers a new one.
Result<std::optional<AcmeAccount>> CertStore::LoadAccount(std::string_view directory) {
  auto rs = pool_->Query("SELECT `sealed_key`, `account_url`, `contact` FROM `tls_account` WHERE `directory` = ?",
                         {directory});
  if (!rs.ok()) return rs.status().WithContext("load the ACME account");
  if (rs->empty()) return std::optional<AcmeAccount>();
  const db::Row& r = rs->rows[0];
  auto key = seal_->Open(r.Text(0), std::string(kAccountContext) + std::string(directory));
  if (!key.ok()) return key.status().WithContext("load the ACME account");
  return std::optional<AcmeAccount>(AcmeAccount{std::move(*key), r.Text(1), r.Text(2)});
}

// Saving again for the same directory replaces the key, URL and contact, but created_at keeps the
// time of the first save.
Status CertStore::SaveAccount(std::string_view directory, const AcmeAccount& account, int64_t now) {
  auto sealed = seal_->Seal(account.key_pem, std::string(kAccountContext) + std::string(directory));
  if (!sealed.ok()) return sealed.status();
  auto done = pool_->Execute(
      "INSERT INTO `tls_account` (`directory`, `sealed_key`, `account_url`, `contact`, `created_at`) "
      "VALUES (?, ?, ?, ?, ?) ON DUPLICATE KEY UPDATE `sealed_key` = VALUES(`sealed_key`), "
      "`account_url` = VALUES(`account_url`), `contact` = VALUES(`contact`)",
      {directory, *sealed, account.url, account.contact, static_cast<long long>(now)});
  return done.ok() ? Status::Ok() : done.status().WithContext("save the ACME account");
}

// The only certificate lookup here that opens the private key. Describe and List leave key_pem
// empty and do not need seal_.
Result<std::optional<CertificateRecord>> CertStore::Find(std::string_view host) {
  auto rs = pool_->Query(
      "SELECT " + std::string(kCertColumns) + ", `sealed_key` FROM `tls_certificates` WHERE `host` = ?", {host});
  if (!rs.ok()) return rs.status().WithContext("find the certificate of " + std::string(host));
  if (rs->empty()) return std::optional<CertificateRecord>();
  CertificateRecord c = RecordFrom(rs->rows[0]);
  // A row made by Want or RecordFailure has no key yet. It is returned with key_pem empty and is
  // not treated as an error.
  if (const db::Value& sealed = rs->rows[0][13]; sealed && !sealed->empty()) {
    auto key = seal_->Open(*sealed, c.host);
    if (!key.ok()) return key.status().WithContext("open the key of " + c.host);
    c.key_pem = std::move(*key);
  }
  return std::optional<CertificateRecord>(std::move(c));
}

Result<std::optional<CertificateRecord>> CertStore::Describe(std::string_view host) {
  auto rs = pool_->Query("SELECT " + std::string(kCertColumns) + " FROM `tls_certificates` WHERE `host` = ?", {host});
  if (!rs.ok()) return rs.status().WithContext("read the certificate of " + std::string(host));
  if (rs->empty()) return std::optional<CertificateRecord>();
  return std::optional<CertificateRecord>(RecordFrom(rs->rows[0]));
}

Result<std::vector<CertificateRecord>> CertStore::List() {
  // Every pass reads every row: without the chains, a few hundred bytes a
  // host, not kilobytes.
  std::string columns(kCertColumns);
  // The column is found by its text, so kCertColumns must keep `chain_pem` spelled this way: if
  // find gave npos, replace would throw. The new expression yields 1 or 0 in the same position,
  // and the other indexes stay as they are.
  columns.replace(columns.find("`chain_pem`"), std::string_view("`chain_pem`").size(),
                  "(`chain_pem` IS NOT NULL AND `chain_pem` <> '')");
  auto rs = pool_->Query("SELECT " + columns + " FROM `tls_certificates` ORDER BY `host`");
  if (!rs.ok()) return rs.status().WithContext("list the certificates");
  std::vector<CertificateRecord> out;
  out.reserve(rs->rows.size());
  for (const db::Row& r : rs->rows) out.push_back(RecordFrom(r, true));
  return out;
}

// The bound is inclusive: a host changed at exactly `since` is returned, perhaps for a second
// time, so that a change in the same tick as the last poll is not missed. SaveOrdered, Import and
// RecordFailure set changed_at; Want, RecordOrdered, ClearWanted and RequestRenewal do not.
Result<std::vector<std::string>> CertStore::ChangedSince(int64_t since) {
  auto rs =
      pool_->Query("SELECT `host` FROM `tls_certificates` WHERE `changed_at` >= ?", {static_cast<long long>(since)});
  if (!rs.ok()) return rs.status().WithContext("read the changed certificates");
  std::vector<std::string> out;
  for (const db::Row& r : rs->rows) out.push_back(r.Text(0));
  return out;
}

// Stores a newly issued certificate and clears the failure, wish and renewal request in the same
// statement. The update does not assign `imported`, so every IF sees the value the row had before.
Status CertStore::SaveOrdered(std::string_view host, const IssuedCertificate& cert, int64_t now) {
  if (Status s = NeedHost(host); !s.ok()) return s;
  auto sealed = seal_->Seal(cert.key_pem, host);
  if (!sealed.ok()) return sealed.status();
  // The row is inserted or, when not imported, overwritten; an imported row
  // keeps every column, which the affected-row count then tells.
  auto done = pool_->Execute(
      "INSERT INTO `tls_certificates` (`host`, `imported`, `chain_pem`, `sealed_key`, `not_before`, `not_after`, "
      "`state`, `last_error`, `next_try`, `backoff_step`, `wanted_at`, `changed_at`) "
      "VALUES (?, 0, ?, ?, ?, ?, 'valid', '', 0, 0, NULL, ?) ON DUPLICATE KEY UPDATE "
      "`chain_pem` = IF(`imported`, `chain_pem`, VALUES(`chain_pem`)), "
      "`sealed_key` = IF(`imported`, `sealed_key`, VALUES(`sealed_key`)), "
      "`not_before` = IF(`imported`, `not_before`, VALUES(`not_before`)), "
      "`not_after` = IF(`imported`, `not_after`, VALUES(`not_after`)), "
      "`state` = IF(`imported`, `state`, 'valid'), `last_error` = IF(`imported`, `last_error`, ''), "
      "`next_try` = IF(`imported`, `next_try`, 0), `backoff_step` = IF(`imported`, `backoff_step`, 0), "
      "`wanted_at` = IF(`imported`, `wanted_at`, NULL), `renew_requested` = IF(`imported`, `renew_requested`, 0), "
      "`changed_at` = IF(`imported`, `changed_at`, VALUES(`changed_at`))",
      {host, cert.chain_pem, *sealed, static_cast<long long>(cert.not_before), static_cast<long long>(cert.not_after),
       static_cast<long long>(now)});
  if (!done.ok()) return done.status().WithContext("save the certificate of " + std::string(host));
  // For such an upsert MySQL by default counts 1 for an inserted row, 2 for a changed one and 0
  // for one left as it was. Zero is therefore the imported case, and the caller learns that its
  // certificate was not stored.
  if (done->affected_rows == 0) {
    return Status::Invalid("the certificate of " + std::string(host) +
                           " is imported; an ordered one does not replace it");
  }
  return Status::Ok();
}

// Replaces whatever the row holds, ordered or imported, and marks it imported. No statement here
// sets the mark back to 0 on an existing row, so from then on only another import changes the
// certificate.
Status CertStore::Import(std::string_view host, const IssuedCertificate& cert, int64_t now) {
  if (Status s = NeedHost(host); !s.ok()) return s;
  auto sealed = seal_->Seal(cert.key_pem, host);
  if (!sealed.ok()) return sealed.status();
  auto done = pool_->Execute(
      "INSERT INTO `tls_certificates` (`host`, `imported`, `chain_pem`, `sealed_key`, `not_before`, `not_after`, "
      "`state`, `last_error`, `next_try`, `backoff_step`, `wanted_at`, `changed_at`) "
      "VALUES (?, 1, ?, ?, ?, ?, 'valid', '', 0, 0, NULL, ?) ON DUPLICATE KEY UPDATE `imported` = 1, "
      "`chain_pem` = VALUES(`chain_pem`), `sealed_key` = VALUES(`sealed_key`), `not_before` = VALUES(`not_before`), "
      "`not_after` = VALUES(`not_after`), `state` = 'valid', `last_error` = '', `next_try` = 0, `backoff_step` = 0, "
      "`wanted_at` = NULL, `renew_requested` = 0, `changed_at` = VALUES(`changed_at`)",
      {host, cert.chain_pem, *sealed, static_cast<long long>(cert.not_before), static_cast<long long>(cert.not_after),
       static_cast<long long>(now)});
  return done.ok() ? Status::Ok() : done.status().WithContext("import the certificate of " + std::string(host));
}

// Chain, key and validity dates are not touched, so a certificate obtained earlier can still be
// read after a failed renewal. The wish and the renewal request are cleared because next_try now
// says when to go on; the caller works out that time and the backoff step.
Status CertStore::RecordFailure(std::string_view host, std::string_view error, int64_t next_try, int backoff_step,
                                int64_t now) {
  if (Status s = NeedHost(host); !s.ok()) return s;
  auto done = pool_->Execute(
      "INSERT INTO `tls_certificates` (`host`, `state`, `last_error`, `next_try`, `backoff_step`, `changed_at`) "
      "VALUES (?, 'failed', ?, ?, ?, ?) ON DUPLICATE KEY UPDATE `state` = 'failed', "
      "`last_error` = VALUES(`last_error`), `next_try` = VALUES(`next_try`), "
      "`backoff_step` = VALUES(`backoff_step`), `wanted_at` = NULL, `renew_requested` = 0, "
      "`changed_at` = VALUES(`changed_at`)",
      {host, ErrorText(error), static_cast<long long>(next_try), backoff_step, static_cast<long long>(now)});
  return done.ok() ? Status::Ok() : done.status().WithContext("record the failed order of " + std::string(host));
}

// Sets only ordered_at, creating the row if needed. State, wish and backoff wait for the outcome,
// which SaveOrdered or RecordFailure writes.
Status CertStore::RecordOrdered(std::string_view host, int64_t now) {
  if (Status s = NeedHost(host); !s.ok()) return s;
  auto done = pool_->Execute(
      "INSERT INTO `tls_certificates` (`host`, `ordered_at`) VALUES (?, ?) "
      "ON DUPLICATE KEY UPDATE `ordered_at` = VALUES(`ordered_at`)",
      {host, static_cast<long long>(now)});
  return done.ok() ? Status::Ok() : done.status().WithContext("record the order of " + std::string(host));
}

// Repeated wishes keep the earliest time: asked at 100 and again at 160, the row still says 100.
// Once the wish is cleared, the next call sets a new time.
Status CertStore::Want(std::string_view host, int64_t now) {
  if (Status s = NeedHost(host); !s.ok()) return s;
  auto done = pool_->Execute(
      "INSERT INTO `tls_certificates` (`host`, `wanted_at`) VALUES (?, ?) "
      "ON DUPLICATE KEY UPDATE `wanted_at` = IFNULL(`wanted_at`, VALUES(`wanted_at`))",
      {host, static_cast<long long>(now)});
  return done.ok() ? Status::Ok() : done.status().WithContext("ask for a certificate of " + std::string(host));
}

// An UPDATE and not an upsert, so a host without a row stays without one and the call still
// returns ok.
Status CertStore::ClearWanted(std::string_view host) {
  auto done = pool_->Execute("UPDATE `tls_certificates` SET `wanted_at` = NULL WHERE `host` = ?", {host});
  return done.ok() ? Status::Ok() : done.status().WithContext("clear the wish for " + std::string(host));
}

// Unlike Want, this overwrites an earlier wish and sets next_try to 0, so a backoff left by a
// failure does not hold up the new order.
Status CertStore::RequestRenewal(std::string_view host, int64_t now) {
  if (Status s = NeedHost(host); !s.ok()) return s;
  // This read serves to give the caller a clear refusal. It cannot replace the IF tests in the
  // statement, because the row may change between the two.
  auto row = Describe(host);
  if (!row.ok()) return row.status();
  if (*row && (*row)->imported) {
    return Status::Invalid("the certificate of " + std::string(host) +
                           " is imported; it is not ordered, only replaced by another import");
  }
  // An import that comes meanwhile keeps its row as it is.
  auto done = pool_->Execute(
      "INSERT INTO `tls_certificates` (`host`, `wanted_at`, `renew_requested`) VALUES (?, ?, 1) "
      "ON DUPLICATE KEY UPDATE `wanted_at` = IF(`imported`, `wanted_at`, VALUES(`wanted_at`)), "
      "`next_try` = IF(`imported`, `next_try`, 0), `renew_requested` = IF(`imported`, 0, 1)",
      {host, static_cast<long long>(now)});
  return done.ok() ? Status::Ok() : done.status().WithContext("ask for a new certificate of " + std::string(host));
}

// A token stored again takes the new authorization, host and time, so its age for
// DropChallengesBefore starts over.
Status CertStore::PutChallenge(std::string_view token, std::string_view key_authorization, std::string_view host,
                               int64_t now) {
  auto done = pool_->Execute(
      "INSERT INTO `tls_challenges` (`token`, `key_authorization`, `host`, `created_at`) VALUES (?, ?, ?, ?) "
      "ON DUPLICATE KEY UPDATE `key_authorization` = VALUES(`key_authorization`), `host` = VALUES(`host`), "
      "`created_at` = VALUES(`created_at`)",
      {token, key_authorization, host, static_cast<long long>(now)});
  return done.ok() ? Status::Ok() : done.status().WithContext("store a challenge");
}

Result<std::optional<std::string>> CertStore::FindChallenge(std::string_view token) {
  auto rs = pool_->Query("SELECT `key_authorization` FROM `tls_challenges` WHERE `token` = ?", {token});
  if (!rs.ok()) return rs.status().WithContext("find a challenge");
  if (rs->empty()) return std::optional<std::string>();
  return std::optional<std::string>(rs->rows[0].Text(0));
}

// Deleting a token that is not there counts as success, so the call can be repeated.
Status CertStore::DropChallenge(std::string_view token) {
  auto done = pool_->Execute("DELETE FROM `tls_challenges` WHERE `token` = ?", {token});
  return done.ok() ? Status::Ok() : done.status().WithContext("drop a challenge");
}

// The bound is exclusive: with before = 500, a challenge created at 499 goes and one created at
// 500 stays.
Status CertStore::DropChallengesBefore(int64_t before) {
  auto done = pool_->Execute("DELETE FROM `tls_challenges` WHERE `created_at` < ?", {static_cast<long long>(before)});
  return done.ok() ? Status::Ok() : done.status().WithContext("drop old challenges");
}

// Adds a key if none is younger than `every`, then deletes those older than `keep`. With now =
// 1000, every = 100 and keep = 300, a key is added unless one was created after 900, and those
// from before 700 go. `keep` must be at least `every`, or the newest key could be deleted before
// its successor is due.
Status CertStore::RotateTicketKeys(int64_t now, int64_t every, int64_t keep) {
  std::string key(kTicketKeyBytes, '\0');
  // RAND_bytes returns 1 on success; any other result ends the call before a key is sealed or
  // stored.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1) {
    return Status::Internal("no random bytes for a ticket key");
  }
  auto sealed = seal_->Seal(key, kTicketContext);
  if (!sealed.ok()) return sealed.status();
  auto added = pool_->Execute(
      "INSERT INTO `tls_ticket_keys` (`sealed_key`, `created_at`) SELECT ?, ? FROM DUAL "
      "WHERE NOT EXISTS (SELECT 1 FROM `tls_ticket_keys` WHERE `created_at` > ?)",
      {*sealed, static_cast<long long>(now), static_cast<long long>(now - every)});
  // The insert comes first and its failure ends the call, so old keys are not dropped when a new
  // one could not be added.
  if (!added.ok()) return added.status().WithContext("add a ticket key");
  auto dropped =
      pool_->Execute("DELETE FROM `tls_ticket_keys` WHERE `created_at` < ?", {static_cast<long long>(now - keep)});
  return dropped.ok() ? Status::Ok() : dropped.status().WithContext("drop old ticket keys");
}

// Newest first, with the higher id first among keys of the same time, so the order is stable. One
// key that does not open fails the whole call, and no shortened list is returned.
Result<std::vector<TicketKey>> CertStore::TicketKeys() {
  auto rs = pool_->Query(
      "SELECT `id`, `sealed_key`, `created_at` FROM `tls_ticket_keys` ORDER BY `created_at` DESC, `id` DESC");
  if (!rs.ok()) return rs.status().WithContext("read the ticket keys");
  std::vector<TicketKey> out;
  for (const db::Row& r : rs->rows) {
    auto key = seal_->Open(r.Text(1), kTicketContext);
    if (!key.ok()) return key.status().WithContext("open a ticket key");
    // Checked after opening, since the sealed text does not show the key's length; callers can
    // count on exactly kTicketKeyBytes in each entry.
    if (key->size() != kTicketKeyBytes) return Status::Invalid("a ticket key has the wrong size");
    out.push_back(TicketKey{ToInt(r[0]), std::move(*key), ToInt(r[2])});
  }
  return out;
}

}  // namespace quillon::tls
