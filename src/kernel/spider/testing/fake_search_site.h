// A small search site on loopback for the spider's tests and benchmarks.
//
// It speaks just enough HTTP/1.1 (keep-alive, Content-Length or chunked
// bodies) for libcurl, answers every request on a thread of the connection,
// and keeps a log of the requests it saw. The built-in routes:
//
//   /s?wd=KW&pn=PN      a result page for KW: kTitlesPerPage titles in
//                       <h3 class="t"> links and related terms in <a class="rs">
//                       links (see ResultPage); with &enc=gzip, gzip-bare (gzip
//                       without Content-Encoding), deflate (zlib stream) or
//                       raw-deflate the page is compressed that way; &size=N
//                       pads it to N bytes
//   /redirect?n=N       302 to /redirect?n=N-1; n=0 answers the page of /s
//                       (the other parameters are carried along)
//   /status?code=C      that status with a small body
//   /hang               accepts the request and never answers
//   /huge?bytes=N       a page of N bytes; &chunked=1 sends it without a length
//
// A test may put its own handler in front of these.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/status.h"

namespace quillon::testing_site {

struct FakeRequest {
  std::string target;  // as sent, percent-escapes and all
  std::string path;
  std::map<std::string, std::string> params;  // the query, percent-decoded
  std::vector<std::pair<std::string, std::string>> headers;
  // The value of a header (name compared without case), or nullopt.
  std::optional<std::string> Header(std::string_view name) const;
  std::string Param(const std::string& name) const;
};

struct FakeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;  // send without Content-Length
  bool hang = false;     // never answer (until the site stops)
};

// The expressions that read ResultPage.
inline constexpr std::string_view kTitleExpression = R"(<h3 class="t"><a href="[^"]*">(.*?)</a></h3>)";
inline constexpr std::string_view kAboutExpression = R"(<a class="rs" href="[^"]*">([^<]*)</a>)";
inline constexpr int kTitlesPerPage = 10;

// A result page for `keyword` at offset `pn`: titles "<em>KW</em>的第PN条结果i"
// (i = 1 … kTitlesPerPage), and the related terms KW推荐, KW价格, KW 教程,
// KW.com and, for pn 0 or 10, KW壳; padded with plain text to `min_bytes`.
std::string ResultPage(std::string_view keyword, int64_t pn, size_t min_bytes = 0);

std::string PercentDecode(std::string_view s);
std::string GzipCompress(std::string_view s);
std::string ZlibCompress(std::string_view s);
std::string RawDeflate(std::string_view s);

// The built-in routes.
FakeResponse DefaultRoutes(const FakeRequest& request);

class FakeSearchSite {
 public:
  // Returns nullopt to fall through to the built-in routes.
  using Handler = std::function<std::optional<FakeResponse>(const FakeRequest&)>;

  FakeSearchSite() = default;
  explicit FakeSearchSite(Handler handler) : handler_(std::move(handler)) {}
  ~FakeSearchSite() { Stop(); }
  FakeSearchSite(const FakeSearchSite&) = delete;
  FakeSearchSite& operator=(const FakeSearchSite&) = delete;

  // Listens on 127.0.0.1 on a free port.
  common::Status Start();
  // Closes every connection (hanging ones too) and joins every thread.
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string base_url() const;

  std::vector<FakeRequest> requests() const;
  size_t request_count() const;
  void ClearLog();

 private:
  void AcceptLoop();
  void Serve(int fd);
  FakeResponse Answer(const FakeRequest& request);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::condition_variable cv_;            // wakes hanging answers on Stop
  std::vector<std::thread> connections_;  // guarded by mu_
  std::vector<int> open_fds_;             // guarded by mu_
  std::vector<FakeRequest> log_;          // guarded by mu_
};

}  // namespace quillon::testing_site
