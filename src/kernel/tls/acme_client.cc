#include "kernel/tls/acme_client.h"

#include <nlohmann/json.hpp>

#include <thread>

#include "common/tls/encoding.h"
#include "quillon/version.h"

namespace quillon::tls {
namespace {

using common::Result;
using common::Status;
using json = nlohmann::json;

constexpr std::string_view kChallengePrefix = "/.well-known/acme-challenge/";
constexpr size_t kMaxTokenChars = 255;
// Challenges of orders that never finished are dropped after a day.
constexpr int64_t kChallengeLifetimeSeconds = 24 * 3600;

bool IsBase64UrlToken(std::string_view s) {
  return !s.empty() && s.size() <= kMaxTokenChars &&
         s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
             std::string_view::npos;
}

std::string HeaderOf(const net::ClientResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return v;
    }
  }
  return {};
}

Result<json> ParseJson(std::string_view body, std::string_view what) {
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return Status::Unavailable(std::string(what) + ": the answer is not JSON");
  return j;
}

std::string StringOf(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The problem document of a refused request (RFC 7807): "type: detail".
std::string ProblemText(long status, std::string_view body) {
  json j = json::parse(body, nullptr, false);
  std::string type = j.is_object() ? StringOf(j, "type") : "";
  std::string detail = j.is_object() ? StringOf(j, "detail") : "";
  constexpr std::string_view kUrn = "urn:ietf:params:acme:error:";
  if (type.starts_with(kUrn)) type.erase(0, kUrn.size());
  const std::string http = status > 0 ? " (HTTP " + std::to_string(status) + ")" : "";
  if (type.empty() && detail.empty()) return "HTTP " + std::to_string(status);
  return type + (detail.empty() ? "" : ": " + detail) + http;
}

std::string ProblemType(std::string_view body) {
  json j = json::parse(body, nullptr, false);
  return j.is_object() ? StringOf(j, "type") : "";
}

}  // namespace

AcmeClient::AcmeClient(CertStore* store, AcmeOptions options, const common::Clock& clock)
    : store_(store), options_(std::move(options)), clock_(clock), http_([&] {
        net::ClientOptions o;
        o.connect_timeout = std::min<std::chrono::milliseconds>(options_.request_timeout, std::chrono::seconds(10));
        o.request_timeout = options_.request_timeout;
        o.max_body_bytes = kMaxAnswerBytes;
        o.ca_file = options_.ca_file;
        o.user_agent = std::string("Quillon/") + kVersion + " ACME";
        return o;
      }()) {}

Result<AcmeClient::Answer> AcmeClient::Send(const net::ClientRequest& request) {
  auto r = http_.Send(request);
  if (!r.ok()) return r.status();
  if (std::string nonce = HeaderOf(*r, "Replay-Nonce"); !nonce.empty()) nonce_ = std::move(nonce);
  return Answer{r->status, HeaderOf(*r, "Location"), std::move(r->body)};
}

Status AcmeClient::LoadDirectory() {
  if (!new_order_url_.empty()) return Status::Ok();
  auto answer = Send(net::ClientRequest{"GET", options_.directory_url, {}, {}});
  if (!answer.ok()) return answer.status().WithContext("read the ACME directory");
  if (answer->status != 200) {
    return Status::Unavailable("read the ACME directory: HTTP " + std::to_string(answer->status));
  }
  auto dir = ParseJson(answer->body, "read the ACME directory");
  if (!dir.ok()) return dir.status();
  new_nonce_url_ = StringOf(*dir, "newNonce");
  new_account_url_ = StringOf(*dir, "newAccount");
  new_order_url_ = StringOf(*dir, "newOrder");
  if (new_nonce_url_.empty() || new_account_url_.empty() || new_order_url_.empty()) {
    new_order_url_.clear();
    return Status::Unavailable("read the ACME directory: an address is missing");
  }
  return Status::Ok();
}

Result<std::string> AcmeClient::FreshNonce() {
  if (!nonce_.empty()) return std::exchange(nonce_, std::string());
  auto answer = Send(net::ClientRequest{"GET", new_nonce_url_, {}, {}});
  if (!answer.ok()) return answer.status().WithContext("get a nonce");
  if (nonce_.empty()) return Status::Unavailable("get a nonce: none was sent");
  return std::exchange(nonce_, std::string());
}

Result<AcmeClient::Answer> AcmeClient::Post(const std::string& url, const std::optional<std::string>& payload, bool jwk,
                                            const std::string& accept) {
  for (int attempt = 0;; ++attempt) {
    auto nonce = FreshNonce();
    if (!nonce.ok()) return nonce.status();
    json header = {{"alg", "ES256"}, {"nonce", *nonce}, {"url", url}};
    if (jwk) {
      header["jwk"] = json::parse(jwk_);
    } else {
      header["kid"] = account_url_;
    }
    const std::string protected64 = Base64Url(header.dump());
    const std::string payload64 = payload ? Base64Url(*payload) : std::string();
    auto signature = SignEs256(account_key_.get(), protected64 + "." + payload64);
    if (!signature.ok()) return signature.status();
    const json body = {{"protected", protected64}, {"payload", payload64}, {"signature", Base64Url(*signature)}};
    net::ClientRequest request{"POST", url, {"Content-Type: application/jose+json"}, body.dump()};
    if (!accept.empty()) request.headers.push_back("Accept: " + accept);
    auto answer = Send(request);
    if (!answer.ok()) return answer.status();
    if (answer->status < 400) return answer;
    if (ProblemType(answer->body) == "urn:ietf:params:acme:error:badNonce" && attempt < options_.max_nonce_retries) {
      continue;  // the refusal carried a fresh nonce
    }
    return Status::Unavailable(ProblemText(answer->status, answer->body));
  }
}

Status AcmeClient::Register() {
  auto key = GenerateEcKey();
  if (!key.ok()) return key.status();
  account_key_ = std::move(*key);
  auto jwk = EcJwk(account_key_.get());
  if (!jwk.ok()) return jwk.status();
  jwk_ = *jwk;
  json request = {{"termsOfServiceAgreed", true}};
  if (!options_.contact_email.empty()) request["contact"] = json::array({"mailto:" + options_.contact_email});
  auto answer = Post(new_account_url_, request.dump(), /*jwk=*/true);
  if (!answer.ok()) return answer.status().WithContext("register the ACME account");
  if (answer->location.empty()) return Status::Unavailable("register the ACME account: no account address");
  account_url_ = answer->location;
  auto pem = KeyToPem(account_key_.get());
  if (!pem.ok()) return pem.status();
  return store_->SaveAccount(options_.directory_url, AcmeAccount{*pem, account_url_, options_.contact_email},
                             clock_.WallSeconds());
}

Status AcmeClient::EnsureAccount() {
  if (!account_url_.empty()) return Status::Ok();
  if (!options_.contact_email.empty() &&
      (options_.contact_email.find('@') == std::string::npos ||
       options_.contact_email.find_first_of(" \t\r\n<>,;:\"") != std::string::npos)) {
    return Status::Invalid("the ACME contact e-mail is not an address: " + options_.contact_email);
  }
  auto stored = store_->LoadAccount(options_.directory_url);
  if (!stored.ok()) return stored.status();
  if (!stored->has_value()) return Register();
  auto key = KeyFromPem((*stored)->key_pem);
  if (!key.ok()) return key.status().WithContext("load the ACME account");
  auto jwk = EcJwk(key->get());
  if (!jwk.ok()) return jwk.status();
  account_key_ = std::move(*key);
  jwk_ = *jwk;
  account_url_ = (*stored)->url;
  return Status::Ok();
}

Result<std::string> AcmeClient::PollWhile(const std::string& url, const std::vector<std::string>& waiting) {
  for (int poll = 0; poll < options_.max_polls; ++poll) {
    auto answer = Post(url, std::nullopt);
    if (!answer.ok()) return answer.status();
    auto j = ParseJson(answer->body, "poll " + url);
    if (!j.ok()) return j.status();
    const std::string status = StringOf(*j, "status");
    if (std::find(waiting.begin(), waiting.end(), status) == waiting.end()) return std::move(answer->body);
    if (options_.sleep) {
      options_.sleep(options_.poll_pause);
    } else {
      std::this_thread::sleep_for(options_.poll_pause);
    }
  }
  return Status::Unavailable("poll " + url + ": still not done after " + std::to_string(options_.max_polls) + " polls");
}

Status AcmeClient::Authorize(const std::string& host, const std::string& authz_url, std::vector<std::string>* tokens) {
  auto answer = Post(authz_url, std::nullopt);
  if (!answer.ok()) return answer.status().WithContext("read an authorisation");
  auto authz = ParseJson(answer->body, "read an authorisation");
  if (!authz.ok()) return authz.status();
  const std::string status = StringOf(*authz, "status");
  if (status == "valid") return Status::Ok();
  if (status != "pending") return Status::Unavailable("an authorisation is " + status);
  const json* http01 = nullptr;
  if (auto it = authz->find("challenges"); it != authz->end() && it->is_array()) {
    for (const json& c : *it) {
      if (c.is_object() && StringOf(c, "type") == "http-01") http01 = &c;
    }
  }
  if (http01 == nullptr) return Status::Unavailable("the CA offers no http-01 challenge");
  const std::string token = StringOf(*http01, "token");
  const std::string url = StringOf(*http01, "url");
  if (!IsBase64UrlToken(token) || url.empty()) return Status::Unavailable("the CA sent a malformed challenge");
  if (Status s = store_->PutChallenge(token, token + "." + thumbprint_, host, clock_.WallSeconds()); !s.ok()) return s;
  tokens->push_back(token);
  auto started = Post(url, std::string("{}"));
  if (!started.ok()) return started.status().WithContext("start the challenge");
  auto done = PollWhile(authz_url, {"pending"});
  if (!done.ok()) return done.status();
  auto final_authz = ParseJson(*done, "read an authorisation");
  if (!final_authz.ok()) return final_authz.status();
  if (StringOf(*final_authz, "status") == "valid") return Status::Ok();
  // The reason sits in the challenge's error.
  std::string reason = "the authorisation is " + StringOf(*final_authz, "status");
  if (auto it = final_authz->find("challenges"); it != final_authz->end() && it->is_array()) {
    for (const json& c : *it) {
      if (c.is_object() && c.contains("error") && c["error"].is_object()) {
        reason += ": " + ProblemText(0, c["error"].dump());
      }
    }
  }
  return Status::Unavailable(reason);
}

Result<IssuedCertificate> AcmeClient::Order(const std::string& host) {
  const std::vector<std::string> names = {host, "www." + host};
  json identifiers = json::array();
  for (const std::string& n : names) identifiers.push_back({{"type", "dns"}, {"value", n}});
  auto created = Post(new_order_url_, json{{"identifiers", identifiers}}.dump());
  if (!created.ok()) return created.status().WithContext("new order");
  const std::string order_url = created->location;
  auto order = ParseJson(created->body, "new order");
  if (!order.ok()) return order.status();
  if (order_url.empty()) return Status::Unavailable("new order: no order address");

  std::vector<std::string> tokens;
  Status authorized;
  if (auto it = order->find("authorizations"); it != order->end() && it->is_array()) {
    for (const json& a : *it) {
      if (!a.is_string()) continue;
      authorized = Authorize(host, a.get<std::string>(), &tokens);
      if (!authorized.ok()) break;
    }
  }
  for (const std::string& t : tokens) (void)store_->DropChallenge(t);  // a leftover is dropped a day later anyway
  if (!authorized.ok()) return authorized;

  auto ready = PollWhile(order_url, {"pending"});
  if (!ready.ok()) return ready.status();
  auto ready_order = ParseJson(*ready, "read the order");
  if (!ready_order.ok()) return ready_order.status();
  if (StringOf(*ready_order, "status") != "ready" && StringOf(*ready_order, "status") != "valid") {
    return Status::Unavailable("the order is " + StringOf(*ready_order, "status"));
  }

  auto cert_key = GenerateEcKey();
  if (!cert_key.ok()) return cert_key.status();
  if (StringOf(*ready_order, "status") == "ready") {
    auto csr = MakeCsr(cert_key->get(), names);
    if (!csr.ok()) return csr.status();
    auto finalized = Post(StringOf(*ready_order, "finalize"), json{{"csr", Base64Url(*csr)}}.dump());
    if (!finalized.ok()) return finalized.status().WithContext("finalize");
  }
  auto issued = PollWhile(order_url, {"ready", "processing"});
  if (!issued.ok()) return issued.status();
  auto issued_order = ParseJson(*issued, "read the order");
  if (!issued_order.ok()) return issued_order.status();
  const std::string cert_url = StringOf(*issued_order, "certificate");
  if (StringOf(*issued_order, "status") != "valid" || cert_url.empty()) {
    return Status::Unavailable("the order is " + StringOf(*issued_order, "status") + " after finalizing");
  }
  auto chain = Post(cert_url, std::nullopt, false, "application/pem-certificate-chain");
  if (!chain.ok()) return chain.status().WithContext("download the certificate");
  auto validity = ChainValidity(chain->body);
  if (!validity.ok()) return validity.status().WithContext("download the certificate");
  auto key_pem = KeyToPem(cert_key->get());
  if (!key_pem.ok()) return key_pem.status();
  return IssuedCertificate{std::move(chain->body), std::move(*key_pem), validity->not_before, validity->not_after};
}

Result<IssuedCertificate> AcmeClient::Obtain(const std::string& host) {
  if (CertificateHost(host) != host || host.starts_with("*.")) {
    return Status::Invalid("not a bare host name: " + host);
  }
  if (Status s = LoadDirectory(); !s.ok()) return s;
  if (Status s = EnsureAccount(); !s.ok()) return s;
  auto thumb = JwkThumbprint(account_key_.get());
  if (!thumb.ok()) return thumb.status();
  thumbprint_ = *thumb;
  (void)store_->DropChallengesBefore(clock_.WallSeconds() - kChallengeLifetimeSeconds);
  auto cert = Order(host);
  if (!cert.ok() && cert.status().message().find("accountDoesNotExist") != std::string::npos) {
    // The CA forgot the account (a test CA restarted, say): register again.
    account_url_.clear();
    if (Status s = Register(); !s.ok()) return s;
    thumb = JwkThumbprint(account_key_.get());
    if (!thumb.ok()) return thumb.status();
    thumbprint_ = *thumb;
    cert = Order(host);
  }
  return cert;
}

std::optional<net::Response> AnswerAcmeChallenge(CertStore& store, std::string_view path) {
  if (!path.starts_with(kChallengePrefix)) return std::nullopt;
  const std::string_view token = path.substr(kChallengePrefix.size());
  if (!IsBase64UrlToken(token)) return net::Response::Status(404);
  auto found = store.FindChallenge(token);
  if (!found.ok()) return net::Response::Status(503);
  if (!found->has_value()) return net::Response::Status(404);
  net::Response r;
  r.content_type = "text/plain";
  r.body = **found;
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

}  // namespace quillon::tls
