#include "manager/core/cloud/client_module.h"

#include <unistd.h>

#include <cstdlib>

#include "common/net/http_client.h"
#include "manager/core/cloud/cloud_address.h"

namespace manager {
namespace {

using common::Result;
using common::Status;

// The error text of a refused request: the service's own text, cut short.
std::string ErrorText(long code, const std::string& body) {
  constexpr size_t kMaxShown = 500;
  std::string text = body.substr(0, kMaxShown);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) text = "no error text";
  return "cloud service answered " + std::to_string(code) + ": " + text;
}

}  // namespace

Result<std::unique_ptr<TClientModule1>> TClientModule1::Create(const CloudSettings& settings,
                                                               const std::atomic<bool>* cancel) {
  auto url = CloudServiceUrl(settings.host);
  if (!url.ok()) return url.status();
  std::string ca_file;
  if (const char* env = std::getenv(kCloudCaFileVariable); env != nullptr && *env != '\0') {
    ca_file = env;
    if (::access(ca_file.c_str(), R_OK) != 0) {
      return Status::Invalid(std::string("cloud: the CA file named by ") + kCloudCaFileVariable + " (" + ca_file +
                             ") cannot be read");
    }
  }
  return std::unique_ptr<TClientModule1>(
      new TClientModule1(std::move(url).value(), settings.key, std::move(ca_file), cancel));
}

Result<std::string> TClientModule1::Post(const cloud::WireRequest& request) {
  // A header value may not carry line breaks; a key that does is refused here
  // rather than letting it add headers of its own.
  if (key_.find_first_of("\r\n") != std::string::npos)
    return Status::Invalid("cloud: the account key holds a line break");

  net::ClientOptions options;
  options.connect_timeout = kConnectTimeout;
  options.request_timeout = kRequestTimeout;
  options.max_body_bytes = kMaxAnswerBytes;
  // Redirects are not followed and the certificate is always verified: the
  // key is a bearer secret and goes only to a service that proves who it is.
  options.max_redirects = 0;
  options.ca_file = ca_file_;
  options.reuse_connections = false;
  options.cancel = cancel_;
  net::HttpClient client(std::move(options));

  net::ClientRequest post;
  post.method = "POST";
  post.url = url_;
  post.headers = {"Content-Type: application/json", "Expect:", "Authorization: Bearer " + key_};
  post.body = cloud::EncodeRequest(request);

  last_http_status_ = 0;
  auto answer = client.Send(post);
  if (!answer.ok()) {
    if (answer.status().code() == common::StatusCode::kInvalidArgument) {
      return Status::IoError("cloud: the answer is larger than " + std::to_string(kMaxAnswerBytes) + " bytes");
    }
    return Status::Unavailable("cloud: " + answer.status().message() + " (" + url_ + ")");
  }
  last_http_status_ = answer->status;
  if (answer->status < 200 || answer->status >= 300) return Status::IoError(ErrorText(answer->status, answer->body));
  return std::move(answer->body);
}

Result<cloud::CloudTable> TClientModule1::Open(std::string_view command_text) {
  auto body = Post({cloud::CommandMode::kOpen, std::string(command_text)});
  if (!body.ok()) return body.status();
  auto table = cloud::DecodeTable(*body);
  if (!table.ok()) return table.status().WithContext("cloud");
  return table;
}

Status TClientModule1::Execute(std::string_view command_text) {
  auto body = Post({cloud::CommandMode::kExecute, std::string(command_text)});
  return body.ok() ? Status::Ok() : body.status();
}

}  // namespace manager
