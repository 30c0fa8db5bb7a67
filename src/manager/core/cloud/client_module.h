// The manager's connection to the cloud service (`TClientModule1`): opens
// and executes command texts, one HTTP POST each, with nothing kept open
// between requests. Every exchange step makes its own module and lets it go
// when the step ends.
//
// The account key travels only in the Authorization header; no error text or
// message of this module contains it. Redirects are not followed, so the key
// never reaches another host. Over https:// the service's certificate and
// host name are always verified, against the system's authorities or, when
// the environment variable QUILLON_CLOUD_CA_FILE names a PEM file, against
// the authorities in that file (a private CA).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/exchange/wire_format.h"
#include "common/status.h"
#include "manager/core/cloud/cloud_settings.h"

namespace manager {

// The environment variable naming a PEM file of the authorities that sign the
// service's certificate, for a service with a certificate of a private CA.
inline constexpr const char* kCloudCaFileVariable = "QUILLON_CLOUD_CA_FILE";

class TClientModule1 {
 public:
  // Bounds of one request: connecting, the whole exchange, and the answer.
  static constexpr std::chrono::seconds kConnectTimeout{10};
  static constexpr std::chrono::seconds kRequestTimeout{60};
  static constexpr size_t kMaxAnswerBytes = 32u << 20;

  // Fails when the address does not parse or the CA file named by
  // kCloudCaFileVariable cannot be read; nothing is sent yet. When
  // `cancel` is given, a request under way is abandoned (with an error) soon
  // after it turns true.
  static common::Result<std::unique_ptr<TClientModule1>> Create(const CloudSettings& settings,
                                                                const std::atomic<bool>* cancel = nullptr);

  // The service runs the command and returns its rows.
  common::Result<cloud::CloudTable> Open(std::string_view command_text);
  // The service runs the command; nothing is returned.
  common::Status Execute(std::string_view command_text);

  const std::string& url() const { return url_; }
  // The HTTP status of the last answer (0 when none came).
  long last_http_status() const { return last_http_status_; }

 private:
  TClientModule1(std::string url, std::string key, std::string ca_file, const std::atomic<bool>* cancel)
      : url_(std::move(url)), key_(std::move(key)), ca_file_(std::move(ca_file)), cancel_(cancel) {}
  // One POST; the answer's body when the status is 2xx.
  common::Result<std::string> Post(const cloud::WireRequest& request);

  const std::string url_;
  const std::string key_;
  const std::string ca_file_;  // "" for the system's authorities
  const std::atomic<bool>* const cancel_;
  long last_http_status_ = 0;
};

}  // namespace manager
