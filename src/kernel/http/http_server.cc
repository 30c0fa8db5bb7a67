#include "kernel/http/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "common/console.h"
#include "kernel/http/gzip.h"
#include "kernel/http/http_date.h"
#include "kernel/http/request_log.h"

namespace http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::chrono::milliseconds kAcceptRetry{50};

// "Tue, 15 Dec 2026 13:20:08 GMT", made once a second per thread.
const std::string& HttpDate() {
  thread_local std::time_t last = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != last) {
    text = FormatHttpDate(now);
    last = now;
  }
  return text;
}

// Fills path and raw_query from the target. Absolute-form targets
// ("http://host/path") are cut to their path. False for a broken escape.
bool ParseTarget(std::string_view target, Request* r) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    const size_t authority = target.find("//") + 2;
    const size_t slash = target.find_first_of("/?", authority);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  const size_t q = target.find('?');
  std::string_view raw_path = target.substr(0, q);
  if (q != std::string_view::npos) r->raw_query = std::string(target.substr(q + 1));
  auto path = PercentDecode(raw_path, false);
  if (!path) return false;
  r->path = std::move(*path);
  return true;
}

std::string_view Sv(boost::beast::string_view s) { return std::string_view(s.data(), s.size()); }

bool IsHttpError(const beast::error_code& ec) {
  return &ec.category() == &bhttp::make_error_code(bhttp::error::end_of_stream).category();
}

std::string ClientAddress(const tcp::socket& socket) {
  beast::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return "-";
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6()).to_string();
  }
  return addr.to_string();
}

}  // namespace

bool SplitListenAddress(std::string_view address, std::string* host, uint16_t* port) {
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = address.substr(0, colon);
  std::string_view p = address.substr(colon + 1);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (p.empty() || p.size() > 5) return false;
  unsigned value = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  *host = std::string(h);
  *port = static_cast<uint16_t>(value);
  return true;
}

class Session;

class HttpServer::Impl {
 public:
  Impl(Handler handler, ServerOptions options)
      : handler_(std::move(handler)),
        options_(options),
        ioc_(static_cast<int>(options.io_threads)),
        acceptor_(ioc_),
        accept_retry_(ioc_),
        workers_(options.worker_threads) {}

  ~Impl() {
    Stop();
    Join();
  }

  common::Status Listen(std::string_view address);
  void Start();
  void Stop();
  void Join();
  void WaitStopped() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return stopped_; });
  }

  void DoAccept();
  Response Invoke(const Request& r);

  // Declared first: sessions, which hold a pointer to this object, may
  // outlive the threads and are destroyed with ioc_.
  Handler handler_;
  const ServerOptions options_;
  std::atomic<size_t> connections_{0};
  std::atomic<size_t> queued_{0};
  std::atomic<bool> stopping_{false};
  uint16_t port_ = 0;

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;  // guarded by mu_
  bool joined_ = false;   // guarded by mu_

  net::io_context ioc_;
  tcp::acceptor acceptor_;
  net::steady_timer accept_retry_;
  net::thread_pool workers_;
  std::vector<std::thread> io_threads_;
};

// One connection: reads a request head, hands the request to a worker,
// writes the answer, and reads the next one while the client keeps the
// connection alive. All socket work runs on the session's strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(HttpServer::Impl* server, tcp::socket&& socket)
      : server_(server), client_(ClientAddress(socket)), stream_(std::move(socket)), buffer_(2 * kMaxHeaderBytes) {
    server_->connections_.fetch_add(1);
  }
  ~Session() { server_->connections_.fetch_sub(1); }

  void Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->DoRead(); });
  }

 private:
  using StringResponse = bhttp::response<bhttp::string_body>;
  using FileResponse = bhttp::response<bhttp::file_body>;

  void DoRead() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(kMaxHeaderBytes));
    parser_->body_limit(0);
    stream_.expires_after(server_->options_.read_timeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    started_ = std::chrono::steady_clock::now();
    if (ec) {
      if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
        return Fail(431, "-", "-");
      }
      if (ec == bhttp::error::body_limit || ec == bhttp::error::unexpected_body) return Fail(413, "-", "-");
      if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || !IsHttpError(ec)) {
        return Close();  // the client left, timed out or the socket failed
      }
      return Fail(400, "-", "-");
    }
    auto& head = parser_->get();
    Request req;
    req.method = std::string(Sv(head.method_string()));
    req.target = std::string(Sv(head.target()));
    // Bodies are refused: answering before reading one means the connection
    // cannot be reused, so it closes after the answer.
    if (!parser_->is_done()) return Fail(413, req.method, req.target);
    if (!ParseTarget(req.target, &req)) return Fail(400, req.method, req.target);
    req.host = std::string(Sv(head[bhttp::field::host]));
    req.client = client_;
    req.user_agent = std::string(Sv(head[bhttp::field::user_agent]));
    req.accepts_gzip = AcceptsGzip(Sv(head[bhttp::field::accept_encoding]));
    req.if_none_match = std::string(Sv(head[bhttp::field::if_none_match]));
    req.if_modified_since = std::string(Sv(head[bhttp::field::if_modified_since]));
    const bool keep_alive = head.keep_alive();
    parser_.reset();

    if (server_->queued_.fetch_add(1) >= server_->options_.max_queued_requests) {
      server_->queued_.fetch_sub(1);
      return Fail(503, req.method, req.target);
    }
    stream_.expires_never();  // the worker may take a while; the client waits
    net::post(server_->workers_, [self = shared_from_this(), req = std::move(req), keep_alive]() mutable {
      HttpServer::Impl* server = self->server_;
      server->queued_.fetch_sub(1);
      if (server->stopping_.load()) return;
      self->Answer(server->Invoke(req), req, keep_alive);
    });
  }

  // Runs on a worker: turns the handler's Response into the message to
  // write (compressing it if asked), logs, and hands it to the strand.
  void Answer(Response r, const Request& req, bool keep_alive) {
    const bool head_only = req.method == "HEAD";
    std::variant<StringResponse, FileResponse> message;
    if (r.file && !head_only) {
      FileResponse res;
      beast::file f;
      f.native_handle(r.file->release());
      beast::error_code ec;
      res.body().reset(std::move(f), ec);
      if (ec) {
        r = Response::Status(500);
      } else {
        res.result(static_cast<unsigned>(r.status));
        res.content_length(res.body().size());
        message = std::move(res);
      }
    }
    StringResponse* sres = nullptr;
    if (std::holds_alternative<StringResponse>(message)) {
      sres = &std::get<StringResponse>(message);
      sres->result(static_cast<unsigned>(r.status));
      uint64_t length = r.body.size();
      if (r.file) length = r.file->size();  // HEAD of a large file
      const bool compressible = !r.content_type.empty() && IsCompressible(r.content_type);
      if (!r.content_encoding.empty()) {
        sres->set(bhttp::field::content_encoding, r.content_encoding);
      } else if (compressible && req.accepts_gzip && !r.file && r.body.size() >= kGzipMinBytes) {
        auto gz = GzipCompress(r.body);
        if (gz.ok()) {
          r.body = std::move(gz).value();
          length = r.body.size();
          sres->set(bhttp::field::content_encoding, "gzip");
        }
      }
      if (compressible) sres->set(bhttp::field::vary, "Accept-Encoding");
      // A 304 has no body and no length of its own (it stands for the 200's).
      if (r.status != 304) sres->content_length(length);
      if (!head_only) sres->body() = std::move(r.body);
    }
    std::visit(
        [&](auto& res) {
          res.version(11);
          res.set(bhttp::field::date, HttpDate());
          if (!r.content_type.empty()) res.set(bhttp::field::content_type, r.content_type);
          res.set("X-Content-Type-Options", "nosniff");
          for (auto& [name, value] : r.headers) res.set(name, value);
          res.keep_alive(keep_alive);
        },
        message);
    Log(r.console_note, r.status, req.method, req.target);
    // The write starts right here on the worker: the session has no
    // operation pending while its request is assembled (nothing reads, the
    // timer is off), so no other thread touches it now, and its completion
    // still runs on the session's strand. This spares a hand-over to the
    // I/O thread per request.
    Write(std::move(message), !keep_alive);
  }

  void Write(std::variant<StringResponse, FileResponse> message, bool close) {
    message_ = std::move(message);
    stream_.expires_after(server_->options_.write_timeout);
    std::visit(
        [&](auto& res) {
          bhttp::async_write(stream_, res, [self = shared_from_this(), close](beast::error_code ec, size_t) {
            self->OnWrite(ec, close);
          });
        },
        message_);
  }

  void OnWrite(beast::error_code ec, bool close) {
    message_ = StringResponse();  // free the body (or close the file) now
    if (ec || close) return Close();
    DoRead();
  }

  // An answer made on the I/O thread for a request that never reaches a
  // handler; the connection closes after it.
  void Fail(int status, std::string_view method, std::string_view target) {
    StringResponse res;
    res.version(11);
    res.result(static_cast<unsigned>(status));
    res.set(bhttp::field::date, HttpDate());
    res.keep_alive(false);
    res.content_length(0);
    parser_.reset();
    Log("", status, method, target);
    Write(std::move(res), true);
  }

  void Log(const std::string& note, int status, std::string_view method, std::string_view target) {
    if (!server_->options_.log_requests) {
      return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    common::ConsoleWrite(note + FormatRequestLog(local, status, std::chrono::steady_clock::now() - started_, client_,
                                                 method, target));
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
  }

  HttpServer::Impl* server_;
  std::string client_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> parser_;
  std::variant<StringResponse, FileResponse> message_;
  std::chrono::steady_clock::time_point started_;
};

common::Status HttpServer::Impl::Listen(std::string_view address) {
  std::string host;
  uint16_t port = 0;
  if (!SplitListenAddress(address, &host, &port)) {
    return common::Status::Invalid("listen: bad address \"" + std::string(address) + "\"");
  }
  std::vector<tcp::endpoint> candidates;
  if (host.empty()) {
    candidates.emplace_back(tcp::v6(), port);  // both families where the system allows it
    candidates.emplace_back(tcp::v4(), port);
  } else {
    beast::error_code ec;
    auto addr = net::ip::make_address(host, ec);
    if (!ec) {
      candidates.emplace_back(addr, port);
    } else {
      tcp::resolver resolver(ioc_);
      auto results = resolver.resolve(host, std::to_string(port), ec);
      if (ec) return common::Status::IoError("listen: " + host + ": " + ec.message());
      for (const auto& entry : results) candidates.push_back(entry.endpoint());
    }
  }
  beast::error_code ec;
  for (const auto& ep : candidates) {
    ec.clear();
    acceptor_.close(ec);
    acceptor_.open(ep.protocol(), ec);
    if (ec) continue;
    if (ep.protocol() == tcp::v6()) acceptor_.set_option(net::ip::v6_only(false), ec);
    acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    acceptor_.bind(ep, ec);
    if (ec) continue;
    acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) continue;
    port_ = acceptor_.local_endpoint(ec).port();
    return common::Status::Ok();
  }
  acceptor_.close(ec);
  return common::Status::IoError("listen: " + std::string(address) + ": " + ec.message());
}

void HttpServer::Impl::DoAccept() {
  acceptor_.async_accept(net::make_strand(ioc_), [this](beast::error_code ec, tcp::socket socket) {
    if (stopping_.load() || ec == net::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or a similar passing trouble: try again shortly
      // instead of spinning.
      accept_retry_.expires_after(kAcceptRetry);
      accept_retry_.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec) DoAccept();
      });
      return;
    }
    if (connections_.load() >= options_.max_connections) {
      beast::error_code close_ec;
      socket.close(close_ec);
    } else {
      beast::error_code opt_ec;
      socket.set_option(tcp::no_delay(true), opt_ec);
      std::make_shared<Session>(this, std::move(socket))->Start();
    }
    DoAccept();
  });
}

Response HttpServer::Impl::Invoke(const Request& r) {
  try {
    return handler_(r);
  } catch (...) {
    // A failing handler answers this request alone; the server goes on.
    return Response::Status(500);
  }
}

void HttpServer::Impl::Start() {
  DoAccept();
  for (size_t i = 0; i < options_.io_threads; ++i) {
    io_threads_.emplace_back([this] { ioc_.run(); });
  }
}

void HttpServer::Impl::Stop() {
  stopping_.store(true);
  ioc_.stop();
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

void HttpServer::Impl::Join() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (joined_) return;
    joined_ = true;
  }
  for (auto& t : io_threads_) {
    if (t.joinable()) t.join();
  }
  // No I/O thread runs now, so the acceptor can be closed here: the port is
  // free as soon as Join returns.
  beast::error_code ec;
  acceptor_.close(ec);
  workers_.stop();
  workers_.join();
}

HttpServer::HttpServer(Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), options)) {}
HttpServer::~HttpServer() = default;
common::Status HttpServer::Listen(std::string_view address) { return impl_->Listen(address); }
uint16_t HttpServer::port() const { return impl_->port_; }
void HttpServer::Start() { impl_->Start(); }
void HttpServer::Run() {
  impl_->Start();
  impl_->WaitStopped();
  impl_->Join();
}
void HttpServer::Stop() { impl_->Stop(); }
void HttpServer::Join() { impl_->Join(); }
size_t HttpServer::connections() const { return impl_->connections_.load(); }

}  // namespace http
