#include "kernel/spider/http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace quillon {
namespace {

using common::Result;
using common::Status;

// curl_global_init is not safe to race with other threads; every client
// comes through here before its first handle.
void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The library's own name and version, sent as the User-Agent: the spider sets
// none of its own, and libcurl on its own would send no User-Agent at all.
std::string DefaultUserAgent() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return std::string("libcurl/") + (info && info->version ? info->version : "");
}

bool NeedsEscape(unsigned char c) {
  if (c >= 0x80 || c <= 0x20 || c == 0x7f) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Collects the body up to the cap; returning less than was offered makes
// libcurl end the transfer with CURLE_WRITE_ERROR.
struct Sink {
  std::string* body;
  size_t cap;
  bool overflow = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  if (sink->body->size() + n > sink->cap) {
    sink->overflow = true;
    return 0;
  }
  sink->body->append(data, n);
  return n;
}

}  // namespace

std::string EncodeRequestUrl(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (size_t i = 0; i < url.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    const bool stray_percent = c == '%' && !(i + 2 < url.size() && IsHex(url[i + 1]) && IsHex(url[i + 2]));
    if (NeedsEscape(c) || stray_percent) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct HttpClient::Handle {
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  ~Handle() {
    if (headers) curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(FetchOptions options) : options_(options), handle_(std::make_unique<Handle>()) {
  GlobalInitOnce();
  handle_->curl = curl_easy_init();
  for (std::string_view h : {std::string("Accept: ") + std::string(kAccept),
                             std::string("Accept-Encoding: ") + std::string(kAcceptEncoding),
                             std::string("Accept-Language: ") + std::string(kAcceptLanguage)}) {
    handle_->headers = curl_slist_append(handle_->headers, std::string(h).c_str());
  }
}

HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::Get(std::string_view url) {
  CURL* c = handle_->curl;
  if (!c || !handle_->headers) return Status::Internal("http: no client handle");
  curl_easy_reset(c);  // keeps the open connections, forgets the last request's options

  HttpResponse response;
  Sink sink{&response.body, options_.max_body_bytes};
  const std::string address = EncodeRequestUrl(url);
  static const std::string user_agent = DefaultUserAgent();

  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, handle_->headers);
  curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
  // The body is decoded by the spider itself (gzip by its signature too), so
  // libcurl must neither add its own Accept-Encoding nor decode.
  curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, FetchOptions::kMaxRedirects);
  // A definition names any address; only web pages may be fetched, so a
  // file:// or other scheme, first or by redirect, fails the request.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM: we run in many threads
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.request_timeout.count()));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED) {
      return Status::Invalid("http: body passes " + std::to_string(options_.max_body_bytes) + " bytes");
    }
    return Status::IoError(std::string("http: ") + curl_easy_strerror(rc));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  curl_header* h = nullptr;
  if (curl_easy_header(c, "Content-Encoding", 0, CURLH_HEADER, -1, &h) == CURLHE_OK && h && h->value) {
    response.content_encoding = h->value;
  }
  return response;
}

}  // namespace quillon
