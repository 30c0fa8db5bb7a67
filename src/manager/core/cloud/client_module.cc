#include "manager/core/cloud/client_module.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdlib>

#include <mutex>

#include "manager/core/cloud/cloud_address.h"

namespace manager {
namespace {

using common::Result;
using common::Status;

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Sink {
  std::string body;
  bool too_large = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->body.size() + n > TClientModule1::kMaxAnswerBytes) {
    sink->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  sink->body.append(data, n);
  return n;
}

// Called by curl about once a second and on every transfer step; a non-zero
// answer abandons the request.
int CheckCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel != nullptr && cancel->load() ? 1 : 0;
}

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
  GlobalInitOnce();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Status::Internal("cloud: cannot make an HTTP request");
  CURL* c = easy.get();

  // A header value may not carry line breaks; a key that does is refused here
  // rather than letting it add headers of its own.
  if (key_.find_first_of("\r\n") != std::string::npos) return Status::Invalid("cloud: the account key holds a line break");
  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const std::string& h : {std::string("Content-Type: application/json"), std::string("Expect:"),
                               "Authorization: Bearer " + key_}) {
    curl_slist* grown = curl_slist_append(headers.get(), h.c_str());
    if (grown == nullptr) return Status::Internal("cloud: out of memory");
    (void)headers.release();
    headers.reset(grown);
  }

  const std::string body = cloud::EncodeRequest(request);
  Sink sink;
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // The key is a bearer secret: it goes only to a service that proves who it is.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(kConnectTimeout).count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(kRequestTimeout).count()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  if (cancel_ != nullptr) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CheckCancel);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancel_));
  }

  last_http_status_ = 0;
  const CURLcode rc = curl_easy_perform(c);
  if (sink.too_large) return Status::IoError("cloud: the answer is larger than " + std::to_string(kMaxAnswerBytes) + " bytes");
  if (rc != CURLE_OK) {
    const std::string why = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    return Status::Unavailable("cloud: " + why + " (" + url_ + ")");
  }
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  last_http_status_ = code;
  if (code < 200 || code >= 300) return Status::IoError(ErrorText(code, sink.body));
  return std::move(sink.body);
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
