// How the spider asks search sites for pages, on the shared HTTP client
// (common/net/http_client.h, which explains the bounds): one GET at a time
// with the three request headers the sites are asked with, redirects
// followed, the address encoded the way the sites expect, and the spider's
// own limits. A dead or endless site costs at most the request time-out and
// the body cap, never the whole spider pass.
//
// One PageFetcher belongs to one thread; it keeps its connections open
// between the requests of one task.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/net/http_client.h"
#include "common/status.h"

namespace quillon {

// Limits of one request. The defaults serve the kernel; tests shorten them.
struct FetchOptions {
  // Time allowed to open the TCP (and TLS) connection.
  static constexpr std::chrono::milliseconds kConnectTimeout{10'000};
  // Time allowed for the whole request, redirects and body included. A result
  // page arrives in a second or two; a minute leaves room for slow sites while
  // a dead one costs at most this much per page.
  static constexpr std::chrono::milliseconds kRequestTimeout{60'000};
  // Bytes of body kept, before and after decompression. Result pages are a
  // few hundred kilobytes; anything past this is not a result page.
  static constexpr size_t kMaxBodyBytes = 8u << 20;
  // Redirects followed in a row before the request fails.
  static constexpr long kMaxRedirects = 10;

  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds request_timeout = kRequestTimeout;
  size_t max_body_bytes = kMaxBodyBytes;
  // Asked while a request is under way, on the request's thread: on every
  // transfer step and, while the site is silent, about once a second. True
  // abandons the request, so a stop never waits out the request time-out.
  // Unset means never.
  std::function<bool()> abandon;
};

// The answer to one request, after redirects.
struct HttpResponse {
  long status = 0;
  std::string content_encoding;  // the last answer's Content-Encoding, as sent
  std::string body;              // as it arrived, not decoded
};

// The address as libcurl must receive it: bytes a URL cannot carry raw
// (non-ASCII, space, control characters, and " < > \ ^ ` { | }) and a "%" that
// does not start an escape are percent-encoded; everything else, escapes
// already present included, is left as it stands. A site decodes the result
// to the same bytes, so it receives the keyword exactly as inserted.
std::string EncodeRequestUrl(std::string_view url);

class PageFetcher {
 public:
  // The request headers besides those the client adds itself.
  static constexpr std::string_view kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
  static constexpr std::string_view kAcceptEncoding = "gzip, deflate";
  static constexpr std::string_view kAcceptLanguage = "zh-CN,zh;q=0.8,en-US;q=0.5,en;q=0.3";

  explicit PageFetcher(FetchOptions options = {});
  ~PageFetcher();
  PageFetcher(const PageFetcher&) = delete;
  PageFetcher& operator=(const PageFetcher&) = delete;

  // GET `url` (encoded with EncodeRequestUrl first). Fails when no answer
  // came: no connection, a time-out, too many redirects, a body over the cap,
  // a scheme other than http and https.
  common::Result<HttpResponse> Get(std::string_view url);

  const FetchOptions& options() const { return options_; }

 private:
  FetchOptions options_;
  net::HttpClient client_;
};

}  // namespace quillon
