/*
 * Serves made-up search result pages over HTTP on the loopback interface. One thread accepts
 * connections and gives each its own thread, which parses requests, logs them, asks the optional
 * handler and falls back to the default routes. `mu_` guards the request log, the open descriptors
 * and the list of connection threads. `Start` must succeed before `base_url` is of use, and `Stop`
 * ends the accepting thread first, then wakes and joins the connection threads.
 */
#include "kernel/spider/testing/fake_search_site.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/text.h"

namespace quillon::testing_site {
namespace {

// Checked before each read, so the buffer can pass it by up to one chunk.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
// The longest the idle accepting thread takes to notice a stop.
constexpr int kPollMillis = 100;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `window_bits` selects the wrapper as zlib defines it: 16 + MAX_WBITS writes gzip, MAX_WBITS a
// zlib header, and a negative value bare deflate data.
std::string Compress(std::string_view s, int window_bits) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // Sized for the worst case so that a single `deflate` call with Z_FINISH completes; `total_out`
  // then trims the string to what was written.
  std::string out(deflateBound(&z, s.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // A client that gives up closes its end early; without MSG_NOSIGNAL, writing to it would raise
    // SIGPIPE and end the whole test process. `send` may also take just part of the data, hence
    // the loop.
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

std::optional<FakeRequest> ParseRequest(std::string_view head) {
  FakeRequest r;
  const size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.rfind(' ');
  // The target lies between the first and the last space, so a line with fewer than two spaces is
  // refused.
  if (sp1 == std::string_view::npos || sp2 <= sp1) return std::nullopt;
  r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  const size_t q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) {
    // Split before decoding, so an escaped "&" or "=" stays inside its value. A repeated name
    // keeps its last value.
    for (const std::string& pair : common::SplitAny(r.target.substr(q + 1), {"&"})) {
      const size_t eq = pair.find('=');
      if (eq == std::string::npos) {
        r.params[PercentDecode(pair)] = "";
      } else {
        r.params[PercentDecode(pair.substr(0, eq))] = PercentDecode(pair.substr(eq + 1));
      }
    }
  }
  size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view h = head.substr(pos, end - pos);
    const size_t colon = h.find(':');
    if (colon != std::string_view::npos) {
      r.headers.emplace_back(std::string(h.substr(0, colon)), std::string(common::TrimWhitespace(h.substr(colon + 1))));
    }
    pos = end + 2;
  }
  return r;
}

FakeResponse Page(const FakeRequest& request) {
  FakeResponse resp;
  resp.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  std::string page =
      ResultPage(request.Param("wd"), common::IntOr(std::string_view(request.Param("pn"))),
                 static_cast<size_t>(std::max<int64_t>(0, common::IntOr(std::string_view(request.Param("size"))))));
  const std::string enc = request.Param("enc");
  if (enc == "gzip") {
    resp.body = GzipCompress(page);
    resp.headers.emplace_back("Content-Encoding", "gzip");
  } else if (enc == "gzip-bare") {
    // Compressed bytes with no Content-Encoding header, so the client is not told about them.
    resp.body = GzipCompress(page);
  } else if (enc == "deflate") {
    resp.body = ZlibCompress(page);
    resp.headers.emplace_back("Content-Encoding", "deflate");
  } else if (enc == "raw-deflate") {
    // Labelled "deflate" like the case above, but without the zlib header, the other form clients
    // meet under that name.
    resp.body = RawDeflate(page);
    resp.headers.emplace_back("Content-Encoding", "deflate");
  } else {
    resp.body = std::move(page);
  }
  return resp;
}

}  // namespace

std::optional<std::string> FakeRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (common::EqualsNoCase(k, name)) return v;
  }
  return std::nullopt;
}

std::string FakeRequest::Param(const std::string& name) const {
  auto it = params.find(name);
  // An absent parameter and an empty one look the same to the caller.
  return it == params.end() ? std::string() : it->second;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A "%" not followed by two hex digits is copied as it stands. "%E6" becomes 14 * 16 + 6 =
    // 230.
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string GzipCompress(std::string_view s) { return Compress(s, 16 + MAX_WBITS); }
std::string ZlibCompress(std::string_view s) { return Compress(s, MAX_WBITS); }
std::string RawDeflate(std::string_view s) { return Compress(s, -MAX_WBITS); }

std::string ResultPage(std::string_view keyword, int64_t pn, size_t min_bytes) {
  const std::string kw(keyword);
  const std::string n = std::to_string(pn);
  std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + kw +
                     "_搜索</title></head><body><div id=\"content_left\">\n";
  for (int i = 1; i <= kTitlesPerPage; ++i) {
    page += "<div class=\"result c-container\"><h3 class=\"t\"><a href=\"http://www.example.com/link?url=" + n + "_" +
            std::to_string(i) + "\"><em>" + kw + "</em>的第" + n + "条结果" + std::to_string(i) +
            "</a></h3><div class=\"c-abstract\">关于" + kw + "的摘要文字，这里是一段说明。</div></div>\n";
  }
  page += "</div><div id=\"rs\"><table><tr>";
  // The entries with a space and with ".com" are there to be turned down by `IsAcceptableTerm`.
  std::vector<std::string> related = {kw + "推荐", kw + "价格", kw + " 教程", kw + ".com"};
  // Gives pages 0 and 10 five terms where other pages have four.
  if (pn == 0 || pn == 10) related.push_back(kw + "壳");
  for (const std::string& r : related) {
    page += "<th><a class=\"rs\" href=\"/s?wd=" + r + "\">" + r + "</a></th>";
  }
  page += "</tr></table></div>\n";
  // Adds whole paragraphs, so the page may end up longer than `min_bytes`; 0 adds none.
  while (page.size() < min_bytes) {
    page += "<p class=\"filler\">这是一段用来把页面填充到真实大小的文字，没有任何结果。</p>\n";
  }
  page += "</body></html>\n";
  return page;
}

FakeResponse DefaultRoutes(const FakeRequest& request) {
  if (request.path == "/s") return Page(request);
  if (request.path == "/redirect") {
    const int64_t n = common::IntOr(std::string_view(request.Param("n")));
    if (n <= 0) return Page(request);
    FakeResponse resp;
    resp.status = 302;
    // Counts down one hop per answer: n=2 leads to n=1, then n=0, which is the page itself. The
    // other parameters travel along, so `wd` or `enc` still apply at the end.
    std::string next = "/redirect?n=" + std::to_string(n - 1);
    const size_t q = request.target.find('?');
    if (q != std::string::npos) {
      for (const std::string& pair : common::SplitAny(request.target.substr(q + 1), {"&"})) {
        if (pair.rfind("n=", 0) != 0) next += "&" + pair;
      }
    }
    resp.headers.emplace_back("Location", next);
    return resp;
  }
  if (request.path == "/status") {
    FakeResponse resp;
    resp.status = static_cast<int>(common::IntOr(std::string_view(request.Param("code")), 500));
    // Uses the same heading markup as a real result, so a title taken from an error page would
    // show up in a test.
    resp.body = "<html><body><h3 class=\"t\"><a href=\"x\">错误页面的标题</a></h3></body></html>";
    return resp;
  }
  if (request.path == "/hang") {
    FakeResponse resp;
    resp.hang = true;
    return resp;
  }
  if (request.path == "/huge") {
    FakeResponse resp;
    resp.body.assign(static_cast<size_t>(common::IntOr(std::string_view(request.Param("bytes")))), 'x');
    resp.chunked = request.Param("chunked") == "1";
    return resp;
  }
  FakeResponse resp;
  resp.status = 404;
  resp.body = "no such page";
  return resp;
}

common::Status FakeSearchSite::Start() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return common::Status::IoError(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free one, so sites running side by side do not collide;
  // `getsockname` below reads back which it was.
  addr.sin_port = 0;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 128) != 0) {
    return common::Status::IoError(std::string("bind: ") + std::strerror(errno));
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The socket already listens here, so a client may connect as soon as `Start` returns, even
  // before the thread runs.
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return common::Status::Ok();
}

void FakeSearchSite::Stop() {
  // The exchange lets one caller do the work; a later call returns at once.
  if (stopping_.exchange(true)) return;
  // Joined before the list is taken, so no connection can be added after the swap.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Makes a blocked `recv` return, while closing the descriptor stays with the thread that
    // serves it.
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
    threads.swap(connections_);
  }
  // Wakes the hanging answers. `mu_` was taken after `stopping_` was set, so a thread that had
  // just tested the flag is already waiting and cannot miss this.
  cv_.notify_all();
  // Joined without holding `mu_`, which each connection thread needs for its own clean-up.
  for (std::thread& t : threads) t.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
}

std::string FakeSearchSite::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<FakeRequest> FakeSearchSite::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

size_t FakeSearchSite::request_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_.size();
}

void FakeSearchSite::ClearLog() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

void FakeSearchSite::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, kPollMillis) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mu_);
    // The stop may have begun during the poll or accept; such a connection is closed instead of
    // getting a thread.
    if (stopping_) {
      close(fd);
      break;
    }
    // Answers go out in several writes; without this the last one of a
    // small answer waits on the client's delayed acknowledgement.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Listed before its thread starts and under the same lock, so `Stop` can reach it and `Serve`
    // finds it to remove.
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

FakeResponse FakeSearchSite::Answer(const FakeRequest& request) {
  if (handler_) {
    // A handler that returns nullopt passes the request on, so a test needs to define only the
    // pages it cares about.
    if (auto r = handler_(request)) return *r;
  }
  return DefaultRoutes(request);
}

void FakeSearchSite::Serve(int fd) {
  std::string buffer;
  char chunk[16 * 1024];
  while (!stopping_) {
    size_t head_end;
    // A request head may arrive in pieces, and bytes after it may belong to the next request; both
    // are handled by keeping the rest in `buffer`. Request bodies are not read.
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHeaderBytes) goto done;
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) goto done;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    {
      auto request = ParseRequest(std::string_view(buffer).substr(0, head_end));
      buffer.erase(0, head_end + 4);
      if (!request) goto done;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Logged before answering, so that a hanging request can already be seen by a test waiting
        // for it.
        log_.push_back(*request);
      }
      FakeResponse resp = Answer(*request);
      if (resp.hang) {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return stopping_.load(); });
        // Leaving the scope releases `lock` before the code at `done` takes `mu_` again; otherwise
        // the thread would deadlock with itself.
        goto done;
      }
      std::string head = "HTTP/1.1 " + std::to_string(resp.status) + " " + Reason(resp.status) + "\r\n";
      for (const auto& [k, v] : resp.headers) head += k + ": " + v + "\r\n";
      if (resp.chunked) {
        head += "Transfer-Encoding: chunked\r\n\r\n";
        if (!SendAll(fd, head)) goto done;
        constexpr size_t kPiece = 64 * 1024;
        // An empty body sends no piece at all, since a chunk of size zero would mean the end.
        // Sizes are in hex: a full piece of 65536 bytes is announced as "10000".
        for (size_t off = 0; off < resp.body.size(); off += kPiece) {
          const std::string_view piece = std::string_view(resp.body).substr(off, kPiece);
          char size_line[32];
          std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
          if (!SendAll(fd, size_line) || !SendAll(fd, piece) || !SendAll(fd, "\r\n")) goto done;
        }
        if (!SendAll(fd, "0\r\n\r\n")) goto done;
      } else {
        head += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n\r\n";
        head += resp.body;
        if (!SendAll(fd, head)) goto done;
      }
    }
  }
done:
  std::lock_guard<std::mutex> lock(mu_);
  // Removed and closed under one lock: once closed, the number can be reused by the system, and
  // `Stop` must not shut down an unrelated descriptor.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  close(fd);
}

}  // namespace quillon::testing_site
