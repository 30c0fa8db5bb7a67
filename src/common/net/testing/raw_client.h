// A raw HTTP client for tests: sends exactly the bytes given over loopback
// and reads one answer, so tests can send what no well-behaved client would;
// over TLS too, after StartTls (the server's certificate is not checked).
// Test-only (the quillon_net_testing library); no program links it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace net::testing {

// The inflated bytes of a gzip body (up to 8 MiB), or "<broken gzip>".
inline std::string Gunzip(const std::string& in) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::string out(8 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END ? out : "<broken gzip>";
}

struct RawResponse {
  int status = 0;                              // 0: no answer (closed or timed out)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class RawClient {
 public:
  // `source_ip` (a loopback address such as "127.0.0.2") is the address the
  // connection comes from; the system picks one when null.
  explicit RawClient(uint16_t port, int timeout_ms = 3000, const char* source_ip = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (source_ip != nullptr) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, source_ip, &from.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return;
    }
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  // The TLS handshake, naming `server_name` when given; false when it fails.
  bool StartTls(const std::string& server_name = "") {
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = ctx_ ? SSL_new(ctx_) : nullptr;
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) return false;
    if (!server_name.empty()) SSL_set_tlsext_host_name(ssl_, server_name.c_str());
    return SSL_connect(ssl_) == 1;
  }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      size_t written = 0;
      if (ssl_) {
        if (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) != 1) return false;
        bytes.remove_prefix(written);
        continue;
      }
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Reads one answer; `head_only` for answers to HEAD (no body follows).
  RawResponse Read(bool head_only = false) {
    RawResponse r;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return r;
    }
    std::string_view head(buf_.data(), end);
    const size_t first = head.find("\r\n");
    std::string_view status_line = head.substr(0, first);
    if (status_line.size() >= 12) r.status = std::stoi(std::string(status_line.substr(9, 3)));
    std::string_view rest = first == std::string_view::npos ? std::string_view() : head.substr(first + 2);
    while (!rest.empty()) {
      const size_t eol = rest.find("\r\n");
      std::string_view line = rest.substr(0, eol);
      rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name(line.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.headers[name] = std::string(value);
    }
    buf_.erase(0, end + 4);
    size_t length = 0;
    if (!head_only && !r.Header("content-length").empty()) length = std::stoul(r.Header("content-length"));
    while (buf_.size() < length) {
      if (!Fill()) break;
    }
    r.body = buf_.substr(0, length);
    buf_.erase(0, std::min(length, buf_.size()));
    return r;
  }

  RawResponse Get(const std::string& target, const std::string& extra_headers = "") {
    Send("GET " + target + " HTTP/1.1\r\nHost: test.localhost\r\n" + extra_headers + "\r\n");
    return Read();
  }

  // True when something (an answer or the end) arrives within `timeout_ms`.
  bool Readable(int timeout_ms) {
    if (!buf_.empty() || (ssl_ && SSL_pending(ssl_) > 0)) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
  }

  // True when the server closed the connection (read gives end of stream).
  bool ClosedByPeer() {
    char c;
    if (ssl_) {
      size_t got = 0;
      const int r = SSL_read_ex(ssl_, &c, 1, &got);
      if (r == 1) return false;
      const int e = SSL_get_error(ssl_, r);  // a timed-out read wants to read on
      return e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL || e == SSL_ERROR_SSL;
    }
    const ssize_t n = ::recv(fd_, &c, 1, 0);
    return n == 0;
  }

 private:
  bool Fill() {
    char chunk[16384];
    if (ssl_) {
      size_t got = 0;
      if (SSL_read_ex(ssl_, chunk, sizeof chunk, &got) != 1) return false;
      buf_.append(chunk, got);
      return true;
    }
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buf_;
};

}  // namespace net::testing
