// The ACME client (RFC 8555) that obtains a certificate for one host: the
// bare name and `www.` in one certificate, proven by `http-01` challenges.
//
// The account is registered on first use (with the contact e-mail, when
// one is set) and kept in the certificate store, its key sealed; every
// certificate gets a fresh P-256 key. The key authorisation of a challenge
// is put in the store, so whichever kernel the CA's request reaches answers
// it (AnswerAcmeChallenge), and dropped when the order ends.
//
// Requests go through the project's HTTP client with the system's
// authorities, or the CA file of the options. Every answer's Replay-Nonce is
// kept for the next request; a badNonce refusal is retried with the nonce it
// brought. Polls are bounded in number. One client belongs to one thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/net/http_client.h"
#include "common/net/message.h"
#include "common/status.h"
#include "common/tls/cert_store.h"
#include "kernel/tls/acme_crypto.h"

namespace quillon::tls {

// Where certificates come from, for the order scheduler (the ACME client,
// or a fake in tests).
class CertificateSource {
 public:
  virtual ~CertificateSource() = default;
  // A certificate for `host` (a bare name) and www.`host`; the error says
  // why not.
  virtual common::Result<IssuedCertificate> Obtain(const std::string& host) = 0;
};

struct AcmeOptions {
  std::string directory_url;
  std::string contact_email;  // none when empty
  std::string ca_file;        // the system's authorities when empty
  std::chrono::milliseconds request_timeout = std::chrono::seconds(30);
  // Polls of one authorisation or order before the order is given up.
  int max_polls = 60;
  std::chrono::milliseconds poll_pause = std::chrono::milliseconds(500);
  // badNonce refusals of one request retried before it fails.
  int max_nonce_retries = 5;
  // How a poll waits; tests pass one that does not.
  std::function<void(std::chrono::milliseconds)> sleep;
};

class AcmeClient : public CertificateSource {
 public:
  static constexpr size_t kMaxAnswerBytes = size_t{1} << 20;

  // `store` (not owned) outlives the client; `clock` gives the times kept in
  // the store.
  AcmeClient(CertStore* store, AcmeOptions options, const common::Clock& clock = common::SystemClock());

  common::Result<IssuedCertificate> Obtain(const std::string& host) override;

  // The account's address once registered or loaded ("" before).
  const std::string& account_url() const { return account_url_; }

 private:
  struct Answer {
    long status = 0;
    std::string location;
    std::string body;
  };
  common::Status LoadDirectory();
  common::Status EnsureAccount();
  common::Status Register();
  common::Result<std::string> FreshNonce();
  // A signed POST; `payload` nullopt is a POST-as-GET. With `jwk` the key
  // itself is sent (registration), else the account's address.
  common::Result<Answer> Post(const std::string& url, const std::optional<std::string>& payload, bool jwk = false,
                              const std::string& accept = {});
  common::Result<Answer> Send(const net::ClientRequest& request);
  common::Result<IssuedCertificate> Order(const std::string& host);
  common::Status Authorize(const std::string& host, const std::string& authz_url, std::vector<std::string>* tokens);
  // Polls `url` until its status is none of `waiting`; returns the last body.
  common::Result<std::string> PollWhile(const std::string& url, const std::vector<std::string>& waiting);

  CertStore* const store_;
  const AcmeOptions options_;
  const common::Clock& clock_;
  net::HttpClient http_;
  std::string new_nonce_url_, new_account_url_, new_order_url_;
  Pkey account_key_;
  std::string account_url_;
  std::string jwk_;
  std::string thumbprint_;
  std::string nonce_;
};

// Answers the CA's `http-01` request for /.well-known/acme-challenge/<token>
// from the store: the key authorisation, 404 for a token not under way (or
// not made of base64url characters), 503 when the store cannot be read.
// nullopt when `path` is not a challenge path, so the caller serves it as
// usual.
std::optional<net::Response> AnswerAcmeChallenge(CertStore& store, std::string_view path);

}  // namespace quillon::tls
