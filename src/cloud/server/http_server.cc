/*
 * Accepts TCP connections, with or without TLS, and answers one request on each before closing it.
 * An accept chain admits a connection against a total and a per-address bound, then hands its
 * socket to a Session, which moves from handshake to head, body, answer and close through
 * asynchronous steps. The handler of each pending step holds a shared_ptr to the session, so the
 * session ends when no step is left. The request service is called on the I/O threads, once for
 * the head and once for the body. Sessions share the service, log, options and connection counts.
 * A stopped server cannot be started again.
 */
#include "cloud/server/http_server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/text.h"

namespace cloud {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// The wait before accepting again after accepting failed: doubled on each
// failure in a row, up to the maximum.
constexpr std::chrono::milliseconds kAcceptBackoffMin{20};
// Failures in a row wait 20, 40, 80, 160, 320 and 640 ms, then 1000 ms each time, because 1280 is
// cut to this maximum.
constexpr std::chrono::milliseconds kAcceptBackoffMax{1000};

// What every session shares with the server. Sessions hold it, so it lives
// until the last of them is gone.
struct Shared {
  std::shared_ptr<RequestService> service;
  HttpServer::LogFn log;
  ServerOptions options;

  std::mutex mu;
  int connections = 0;                           // guarded by mu
  std::map<asio::ip::address, int> per_address;  // guarded by mu

  // Runs without holding mu and on whichever I/O thread calls it, so with several threads the log
  // function must bear concurrent calls.
  void Log(const std::string& line) const {
    if (log) log(line);
  }

  // Takes a place for a connection from `peer`; false when the bounds are
  // reached.
  bool Admit(const asio::ip::address& peer) {
    std::lock_guard<std::mutex> lock(mu);
    // The total is tested before the map is touched, so a full server adds no entry for the
    // refused peer.
    if (connections >= options.max_connections) return false;
    auto it = per_address.try_emplace(peer, 0).first;
    // With a bound of 4, an address's fifth connection stops here with neither counter changed, so
    // a refused connection must not call Leave.
    if (it->second >= options.max_connections_per_address) return false;
    ++it->second;
    ++connections;
    return true;
  }
  // Undoes exactly one successful Admit. Erasing an address when its count reaches zero keeps the
  // map from growing with every peer ever seen.
  void Leave(const asio::ip::address& peer) {
    std::lock_guard<std::mutex> lock(mu);
    --connections;
    auto it = per_address.find(peer);
    if (it != per_address.end() && --it->second <= 0) per_address.erase(it);
  }
};

// Copies nothing: the result is valid only as long as the characters behind `s`.
std::string_view View(beast::string_view s) { return std::string_view(s.data(), s.size()); }

HttpAnswer PlainAnswer(int status, const char* text) {
  return HttpAnswer{status, "text/plain; charset=utf-8", std::string(text) + "\n", 0};
}

// One connection: the TLS handshake (when TLS), the head under the short
// deadline, the key check, the body, the answer, the close.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
  // Chosen at compile time, because a plain tcp_stream has no handshake or TLS shutdown to call;
  // those branches must stay under if constexpr.
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

 public:
  // Admit must have succeeded for `peer` beforehand, since the destructor gives the place back
  // unconditionally.
  Session(Stream stream, std::shared_ptr<Shared> shared, asio::ip::address peer)
      : stream_(std::move(stream)), shared_(std::move(shared)), peer_(std::move(peer)) {}
  ~Session() { shared_->Leave(peer_); }

  void Start() {
    // The accept handler does not run on this socket's strand, so the first step is moved there;
    // the later steps then never overlap within a session.
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->Handshake(); });
  }

 private:
  const ServerOptions& options() const { return shared_->options; }
  // Sets the deadline on the TCP layer, below any TLS. Each call replaces the previous deadline,
  // and an operation that overruns it completes with an error.
  void Expire(std::chrono::milliseconds d) { beast::get_lowest_layer(stream_).expires_after(d); }

  void Handshake() {
    // One deadline covers the handshake and the head.
    Expire(options().head_timeout);
    if constexpr (kTls) {
      stream_.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->CloseSocket();
        self->ReadHead();
      });
    } else {
      ReadHead();
    }
  }

  void ReadHead() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(ServerOptions::kMaxHeaderBytes));
    // A Content-Length above this limit already fails while the head is being read; a chunked body
    // can only fail later, in OnBody.
    parser_->body_limit(ServerOptions::kMaxBodyBytes);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
  }

  void OnHead(beast::error_code ec) {
    if (ec == http::error::header_limit || ec == http::error::body_limit) {
      return Answer(PlainAnswer(413, "request too large"));
    }
    if (ec) return CloseSocket();  // the deadline, closed early, malformed
    // The views put into `head` point into the parser's message, so they hold only while parser_
    // keeps it.
    const auto& req = parser_->get();
    version_ = req.version();
    HttpRequestView head;
    head.method = View(req.method_string());
    head.target = View(req.target());
    // Without the header the view stays empty, which the handler treats as no key.
    if (auto it = req.find(http::field::authorization); it != req.end()) head.authorization = View(it->value());
    KeyCheck check;
    try {
      // May block this thread on the database. An exception is turned into a refusal here, because
      // one that escaped would leave the client without an answer.
      check = shared_->service->CheckHead(head);
    } catch (const std::exception& e) {
      shared_->Log(std::string("request failed: ") + e.what());
      check.refusal = RequestHandler::InternalError();
    } catch (...) {
      shared_->Log("request failed: unknown exception");
      check.refusal = RequestHandler::InternalError();
    }
    refusal_ = std::move(check.refusal);
    account_ = check.account;
    // A refused request's body is still read (within what is left of the
    // head's deadline), so that the answer is not lost to a reset.
    if (!refusal_) Expire(options().body_timeout);
    // Goes on with the same parser and buffer, as the buffer may already hold body bytes that
    // arrived with the head.
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnBody(ec); });
  }

  void OnBody(beast::error_code ec) {
    // The refusal outranks an oversized body: a bad key with too long a chunked body still gets
    // its 401, not 413. Other read errors close without an answer.
    if (refusal_) {
      if (ec && ec != http::error::body_limit) return CloseSocket();
      return Answer(std::move(*refusal_));
    }
    if (ec == http::error::body_limit) return Answer(PlainAnswer(413, "request too large"));
    if (ec) return CloseSocket();
    HttpAnswer answer;
    try {
      answer = shared_->service->HandleBody(account_, parser_->get().body());
    } catch (const std::exception& e) {
      shared_->Log(std::string("request failed: ") + e.what());
      answer = RequestHandler::InternalError();
      // InternalError carries account 0; setting the account lets the log line name the caller.
      answer.account = account_;
    } catch (...) {
      shared_->Log("request failed: unknown exception");
      answer = RequestHandler::InternalError();
      answer.account = account_;
    }
    Answer(std::move(answer));
  }

  // Every answer passes through here, so each gets one log line, written before sending and
  // whether or not the client receives it. Account 0 is logged as "-".
  void Answer(HttpAnswer answer) {
    shared_->Log(peer_.to_string() + " account " + (answer.account ? std::to_string(answer.account) : std::string("-")) +
                 " " + std::to_string(answer.status));
    res_.version(version_);
    res_.result(static_cast<http::status>(answer.status));
    res_.set(http::field::server, "cloud");
    res_.set(http::field::content_type, answer.content_type);
    res_.keep_alive(false);
    res_.body() = std::move(answer.body);
    // Derives Content-Length from the body, so it has to follow the body's assignment.
    res_.prepare_payload();
    Expire(options().write_timeout);
    // The message is a member because the write refers to it until it completes. A failed write
    // takes the same way out as a successful one.
    http::async_write(stream_, res_,
                      [self = this->shared_from_this()](beast::error_code, size_t) { self->Shutdown(); });
  }

  void Shutdown() {
    if constexpr (kTls) {
      // A fresh deadline, so that a peer which never answers the TLS close cannot hold its place.
      Expire(options().head_timeout);
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->CloseSocket(); });
    } else {
      CloseSocket();
    }
  }

  void CloseSocket() {
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(stream_).socket();
    // Errors are ignored because the peer may be gone already. No further step is started after
    // this, so the session is released once the current handler returns.
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
  }

  Stream stream_;
  std::shared_ptr<Shared> shared_;
  const asio::ip::address peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  // Keeps 1.1 for answers sent before a head was parsed, such as a 413 for too large a head.
  unsigned version_ = 11;
  std::optional<HttpAnswer> refusal_;
  int64_t account_ = 0;
};

}  // namespace

struct HttpServer::Impl {
  std::shared_ptr<Shared> shared;
  // Declared before the I/O context, so it outlives every TLS stream.
  std::optional<ssl::context> tls;
  std::unique_ptr<asio::io_context> ioc;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> backoff;
  std::chrono::milliseconds delay{0};  // used by the accept chain only
  std::vector<std::thread> threads;

  void Accept() {
    // Gives each new socket a strand of its own. Only one accept is pending at a time, which is
    // why `delay` needs no lock.
    acceptor->async_accept(asio::make_strand(*ioc), [this](beast::error_code ec, tcp::socket socket) {
      OnAccept(ec, std::move(socket));
    });
  }

  void OnAccept(beast::error_code ec, tcp::socket socket) {
    // Ends the chain for good: neither a new accept nor the timer is started.
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
    if (ec) {
      // Most often no file descriptor is left: wait for connections to end
      // rather than fail again at once.
      delay = std::min(delay == delay.zero() ? kAcceptBackoffMin : delay * 2, kAcceptBackoffMax);
      shared->Log("accept: " + ec.message() + "; trying again in " + std::to_string(delay.count()) + " ms");
      backoff->expires_after(delay);
      backoff->async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec) Accept();
      });
      return;
    }
    delay = delay.zero();
    beast::error_code peer_ec;
    const auto peer = socket.remote_endpoint(peer_ec);
    // The peer's address cannot be read if it has already disconnected; such a socket is closed
    // without being counted. A connection over the bounds is closed too, with no HTTP answer.
    if (!peer_ec && shared->Admit(peer.address())) {
      if (tls) {
        std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
            beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *tls), shared, peer.address())
            ->Start();
      } else {
        std::make_shared<Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), shared, peer.address())
            ->Start();
      }
    } else {
      beast::error_code ignored;
      socket.close(ignored);
    }
    Accept();
  }

  void RunThread() {
    // An exception out of a handler must not end the thread: log it and go on.
    for (;;) {
      try {
        // Returns normally once the context is stopped or has no work left. After an exception it
        // may be called again without a restart.
        ioc->run();
        return;
      } catch (const std::exception& e) {
        shared->Log(std::string("handler failed: ") + e.what());
      } catch (...) {
        shared->Log("handler failed: unknown exception");
      }
    }
  }
};

common::Result<ListenAddress> ParseListenAddress(std::string_view text) {
  text = common::TrimWhitespace(text);
  // The last colon separates the port, so "[::1]:8090" gives "[::1]" and 8090, and the brackets
  // are then removed. ":8080" leaves the host empty.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return common::Status::Invalid("listen address: expected host:port");
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string_view port = text.substr(colon + 1);
  const auto n = common::ParseDecimal(port);
  // The sign tests refuse text such as "+80" or "-0", whose value alone would be within range.
  if (!n || *n < 0 || *n > 65535 || port.empty() || port.front() == '+' || port.front() == '-') {
    return common::Status::Invalid("listen address: bad port \"" + std::string(port) + "\"");
  }
  return ListenAddress{std::string(host), static_cast<uint16_t>(*n)};
}

HttpServer::HttpServer(db::Pool* pool, LogFn log, ServerOptions options)
    : HttpServer(std::make_shared<RequestHandler>(pool, log), log, std::move(options)) {}

HttpServer::HttpServer(std::shared_ptr<RequestService> service, LogFn log, ServerOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->shared = std::make_shared<Shared>();
  impl_->shared->service = std::move(service);
  impl_->shared->log = std::move(log);
  impl_->shared->options = std::move(options);
  // Reads the thread count from the shared copy, since `options` has been moved from by now.
  impl_->ioc = std::make_unique<asio::io_context>(impl_->shared->options.threads);
  impl_->acceptor.emplace(*impl_->ioc);
  impl_->backoff.emplace(*impl_->ioc);
}

// The threads must be joined before their std::thread objects go, or the process would be
// terminated.
HttpServer::~HttpServer() { Stop(); }

common::Status HttpServer::Start(const ListenAddress& address) {
  if (!impl_->ioc) return common::Status::Internal("the server was stopped");
  const ServerOptions& options = impl_->shared->options;
  if (options.tls) {
    try {
      // Built locally and moved into place only after both files have loaded, so a failure leaves
      // `tls` empty.
      ssl::context ctx(ssl::context::tls_server);
      ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                      ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
      ctx.use_certificate_chain_file(options.tls->cert_file);
      ctx.use_private_key_file(options.tls->key_file, ssl::context::pem);
      impl_->tls.emplace(std::move(ctx));
    } catch (const std::exception& e) {
      return common::Status::Invalid("TLS certificate " + options.tls->cert_file + " / key " + options.tls->key_file +
                                     ": " + e.what());
    }
  }
  beast::error_code ec;
  asio::ip::address ip = address.host.empty() ? asio::ip::address(asio::ip::address_v4::any())
                                              : asio::ip::make_address(address.host, ec);
  if (ec) {
    // A host name: take its first address.
    tcp::resolver resolver(*impl_->ioc);
    // Overwrites the error left by make_address, which only meant that the host was not a literal
    // address.
    auto results = resolver.resolve(address.host, std::to_string(address.port), ec);
    if (ec || results.empty()) return common::Status::Invalid("listen address: cannot resolve " + address.host);
    ip = results.begin()->endpoint().address();
  }
  const tcp::endpoint endpoint(ip, address.port);
  auto& acceptor = *impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  // Has to come between open and bind to have an effect. Each step is skipped after a failure, so
  // the first error is the one reported.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return common::Status::IoError("listen on " + address.host + ":" + std::to_string(address.port) + ": " + ec.message());
  // Asks the socket rather than the argument, because port 0 lets the system choose.
  port_ = acceptor.local_endpoint().port();
  // Queued before the threads start: run() returns at once when there is no work, and they would
  // end immediately.
  impl_->Accept();
  for (int i = 0; i < options.threads; ++i) impl_->threads.emplace_back([this] { impl_->RunThread(); });
  return common::Status::Ok();
}

// Does nothing on a second call. It must not be called from a handler, as a thread cannot join
// itself, and it waits for handlers already running, including their database work.
void HttpServer::Stop() {
  if (!impl_ || !impl_->ioc) return;
  impl_->ioc->stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  impl_->threads.clear();
  // No thread runs handlers any more. The acceptor and the timer go first,
  // then the I/O context, which frees the sessions it still holds (and with
  // them their connections); only then may what they use go.
  impl_->acceptor.reset();
  impl_->backoff.reset();
  impl_->ioc.reset();
}

// Still works after Stop, because `shared` is kept; the count is then 0, the sessions having been
// freed.
int HttpServer::open_connections() const {
  std::lock_guard<std::mutex> lock(impl_->shared->mu);
  return impl_->shared->connections;
}

}  // namespace cloud
