#include "cloud/server/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/text.h"

namespace cloud {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct Shared {
  RequestHandler handler;
  HttpServer::LogFn log;
  std::atomic<int> connections{0};
  Shared(db::Pool* pool, HttpServer::LogFn l) : handler(pool), log(std::move(l)) {}
};

std::string_view View(beast::string_view s) { return std::string_view(s.data(), s.size()); }

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {
    ++shared_->connections;
  }
  ~Session() { --shared_->connections; }

  void Start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Read(); });
  }

 private:
  void Read() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(HttpServer::kMaxHeaderBytes));
    parser_->body_limit(HttpServer::kMaxBodyBytes);
    stream_.expires_after(HttpServer::kReadTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      Answer(HttpAnswer{413, "text/plain; charset=utf-8", "request too large\n", 0}, 11);
      return;
    }
    if (ec) {  // time-out, closed early, malformed
      Close();
      return;
    }
    const auto& req = parser_->get();
    HttpRequestView view;
    view.method = View(req.method_string());
    view.target = View(req.target());
    if (auto it = req.find(http::field::authorization); it != req.end()) view.authorization = View(it->value());
    view.body = req.body();
    Answer(shared_->handler.Handle(view), req.version());
  }

  void Answer(HttpAnswer answer, unsigned version) {
    if (shared_->log) {
      beast::error_code ec;
      const auto peer = stream_.socket().remote_endpoint(ec);
      shared_->log((ec ? std::string("?") : peer.address().to_string()) + " account " +
                   (answer.account ? std::to_string(answer.account) : std::string("-")) + " " +
                   std::to_string(answer.status));
    }
    res_.version(version);
    res_.result(static_cast<http::status>(answer.status));
    res_.set(http::field::server, "cloud");
    res_.set(http::field::content_type, answer.content_type);
    res_.keep_alive(false);
    res_.body() = std::move(answer.body);
    res_.prepare_payload();
    stream_.expires_after(HttpServer::kWriteTimeout);
    http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code, size_t) { self->Close(); });
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace

struct HttpServer::Impl {
  asio::io_context ioc{kThreads};
  tcp::acceptor acceptor{ioc};
  std::shared_ptr<Shared> shared;
  std::vector<std::thread> threads;

  void Accept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) {
        if (shared->connections.load() >= kMaxConnections) {
          beast::error_code ignored;
          socket.close(ignored);
        } else {
          std::make_shared<Session>(std::move(socket), shared)->Start();
        }
      }
      Accept();
    });
  }
};

common::Result<ListenAddress> ParseListenAddress(std::string_view text) {
  text = common::TrimWhitespace(text);
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return common::Status::Invalid("listen address: expected host:port");
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string_view port = text.substr(colon + 1);
  const auto n = common::ParseDecimal(port);
  if (!n || *n < 0 || *n > 65535 || port.empty() || port.front() == '+' || port.front() == '-') {
    return common::Status::Invalid("listen address: bad port \"" + std::string(port) + "\"");
  }
  return ListenAddress{std::string(host), static_cast<uint16_t>(*n)};
}

HttpServer::HttpServer(db::Pool* pool, LogFn log) : impl_(std::make_unique<Impl>()) {
  impl_->shared = std::make_shared<Shared>(pool, std::move(log));
}

HttpServer::~HttpServer() { Stop(); }

common::Status HttpServer::Start(const ListenAddress& address) {
  beast::error_code ec;
  asio::ip::address ip = address.host.empty() ? asio::ip::address(asio::ip::address_v4::any())
                                              : asio::ip::make_address(address.host, ec);
  if (ec) {
    // A host name: take its first address.
    tcp::resolver resolver(impl_->ioc);
    auto results = resolver.resolve(address.host, std::to_string(address.port), ec);
    if (ec || results.empty()) return common::Status::Invalid("listen address: cannot resolve " + address.host);
    ip = results.begin()->endpoint().address();
  }
  const tcp::endpoint endpoint(ip, address.port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return common::Status::IoError("listen on " + address.host + ":" + std::to_string(address.port) + ": " + ec.message());
  port_ = acceptor.local_endpoint().port();
  impl_->Accept();
  for (int i = 0; i < kThreads; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
  return common::Status::Ok();
}

void HttpServer::Stop() {
  if (!impl_) return;
  impl_->ioc.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  impl_->threads.clear();
  // No thread runs handlers any more, so the acceptor may be closed here.
  beast::error_code ec;
  impl_->acceptor.close(ec);
}

}  // namespace cloud
