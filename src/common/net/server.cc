// The one translation unit that instantiates Beast and Asio for the server:
// sessions over plain TCP and over TLS, the acceptor, the worker pool.
#include "common/net/server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include <linux/filter.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/net/http_date.h"
#include "common/net/tls_stream.h"
#include "common/text.h"

namespace net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// The wait before accepting again after accepting failed: doubled on each
// failure in a row, up to the maximum.
constexpr std::chrono::milliseconds kAcceptBackoffMin{20};
constexpr std::chrono::milliseconds kAcceptBackoffMax{1000};
// The read buffer holds a head (twice the head limit leaves room for the
// start of a pipelined request) and the body as it streams through.
constexpr size_t kReadBufferFactor = 2;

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

std::string_view Sv(beast::string_view s) { return std::string_view(s.data(), s.size()); }

bool IsHttpError(const beast::error_code& ec) {
  return &ec.category() == &bhttp::make_error_code(bhttp::error::end_of_stream).category();
}

// The cores this process may run on (its affinity mask), at least one.
std::vector<int> AllowedCpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
  }
  if (cpus.empty()) {
    for (unsigned cpu = 0; cpu < std::max(1u, std::thread::hardware_concurrency()); ++cpu) {
      cpus.push_back(static_cast<int>(cpu));
    }
  }
  return cpus;
}

// The peer's address, an IPv4 peer on a dual-stack socket as IPv4.
asio::ip::address PlainAddress(const asio::ip::address& addr) {
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  return addr;
}

}  // namespace

std::string PrepareHead(const Response& response) {
  // As the worker path sets them: a later header of the same name replaces
  // an earlier one.
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  auto set = [&fields](std::string_view name, std::string_view value) {
    std::erase_if(fields, [&](const auto& f) { return common::EqualsNoCase(f.first, name); });
    fields.emplace_back(name, value);
  };
  if (!response.content_type.empty()) set("Content-Type", response.content_type);
  for (const auto& [name, value] : response.headers) set(name, value);
  if (!response.content_encoding.empty()) set("Content-Encoding", response.content_encoding);
  const std::string length = std::to_string(response.file ? response.file->size() : response.body.size());
  if (response.status != 304) set("Content-Length", length);

  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " ";
  head += Sv(bhttp::obsolete_reason(static_cast<bhttp::status>(response.status)));
  head += "\r\n";
  for (const auto& [name, value] : fields) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  return head;
}

template <class Stream>
class Session;

class HttpServer::Impl {
 public:
  Impl(Handler handler, ServerOptions options)
      : handler_(std::move(handler)), options_(std::move(options)), workers_(std::in_place, options_.worker_threads) {
    const std::vector<int> cpus = AllowedCpus();
    const size_t loops = options_.io_threads > 0 ? options_.io_threads : cpus.size();
    if (options_.pin_io_threads && loops <= cpus.size()) {
      loop_cpus_.assign(cpus.begin(), cpus.begin() + static_cast<std::ptrdiff_t>(loops));
      for (size_t i = 0; i < loop_cpus_.size(); ++i) {
        const auto cpu = static_cast<size_t>(loop_cpus_[i]);
        if (loop_of_cpu_.size() <= cpu) loop_of_cpu_.resize(cpu + 1, -1);
        loop_of_cpu_[cpu] = static_cast<int>(i);
      }
    }
    // One thread runs each loop: the hint spares it the locking a loop
    // shared by several threads needs.
    for (size_t i = 0; i < loops; ++i) {
      loops_.push_back(std::make_unique<asio::io_context>(1));
      // A loop runs until stopped, even while it has no connection.
      work_.push_back(asio::make_work_guard(*loops_.back()));
    }
  }

  ~Impl() {
    Stop();
    Join();
  }

  common::Status Listen(const ListenAddress& address);
  void Start();
  void Stop();
  void Join();
  void WaitStopped() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return stopped_; });
  }

  void Log(const std::string& line) const {
    if (options_.log) options_.log(line);
  }
  Response ErrorAnswer(int status) const {
    return options_.error_answer ? options_.error_answer(status) : Response::Status(status);
  }
  // Runs `call`; false when it threw, whose text goes to the log.
  template <class Call>
  bool Guarded(Call call) {
    try {
      call();
      return true;
    } catch (const std::exception& e) {
      Log(std::string("request failed: ") + e.what());
    } catch (...) {
      Log("request failed: unknown exception");
    }
    return false;
  }

  // Takes a place for a connection from `peer`; false when a bound is reached.
  bool Admit(const asio::ip::address& peer) {
    std::lock_guard<std::mutex> lock(count_mu_);
    if (connections_ >= options_.max_connections) {
      refused_total_cap_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    if (options_.max_connections_per_address > 0) {
      size_t& n = per_address_[peer];
      if (n >= options_.max_connections_per_address) {
        refused_address_cap_.fetch_add(1, std::memory_order_relaxed);
        return false;
      }
      ++n;
    }
    ++connections_;
    return true;
  }
  void Leave(const asio::ip::address& peer) {
    std::lock_guard<std::mutex> lock(count_mu_);
    --connections_;
    if (options_.max_connections_per_address > 0) {
      auto it = per_address_.find(peer);
      if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
    }
  }
  size_t connections() const {
    std::lock_guard<std::mutex> lock(count_mu_);
    return connections_;
  }
  ServerCounts counts() const {
    ServerCounts c;
    c.open_connections = connections();
    c.refused_total_cap = refused_total_cap_.load(std::memory_order_relaxed);
    c.refused_address_cap = refused_address_cap_.load(std::memory_order_relaxed);
    c.refused_queue = refused_queue_.load(std::memory_order_relaxed);
    return c;
  }

  // One listening socket: plain, or TLS with `tls` (not owned). With the
  // loops pinned, each loop has one of its own on the same address.
  struct Listener {
    explicit Listener(asio::io_context& ioc) : loop(ioc), acceptor(ioc), retry(ioc) {}
    asio::io_context& loop;
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    ssl::context* tls = nullptr;
    uint16_t port = 0;
    std::chrono::milliseconds accept_delay{0};  // used by this listener's accept chain only
  };
  using Listeners = std::vector<std::unique_ptr<Listener>>;

  // The listening sockets for `address`: one on the first loop, or with the
  // loops pinned one per loop.
  common::Result<Listeners> Bind(const ListenAddress& address, ssl::context* tls);
  // One per loop on `ep`, in a group the system's kernel chooses among by
  // the core a connection comes in on; empty with `ec` set when it failed.
  Listeners BindPerLoop(const tcp::endpoint& ep, ssl::context* tls, beast::error_code& ec);
  common::Status ListenTls(const ListenAddress& address);
  void DoAccept(Listener& listener);
  asio::io_context& NextLoop();
  // An accepted socket, moved to the loop of the core its packets arrive on
  // when that is not the listener's (a core without a loop keeps it there).
  tcp::socket ToLoopOfItsCore(tcp::socket socket, const Listener& listener);
  void OnAccept(Listener& listener, beast::error_code ec, tcp::socket socket);
  void RunIo(asio::io_context& loop);

  // Declared first: sessions, which hold a pointer to this object, live no
  // longer than the I/O context and the worker pool below.
  Handler handler_;
  const ServerOptions options_;
  std::atomic<size_t> queued_{0};
  std::atomic<bool> stopping_{false};
  uint16_t port_ = 0;

  mutable std::mutex count_mu_;
  size_t connections_ = 0;                           // guarded by count_mu_
  std::map<asio::ip::address, size_t> per_address_;  // guarded by count_mu_
  std::atomic<uint64_t> refused_total_cap_{0};
  std::atomic<uint64_t> refused_address_cap_{0};
  std::atomic<uint64_t> refused_queue_{0};

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;  // guarded by mu_
  bool joined_ = false;   // guarded by mu_

  // Declared before the I/O context, so they outlive every TLS stream.
  std::optional<ssl::context> tls_;        // of the plain listener, when ServerOptions::tls
  std::optional<ssl::context> setup_tls_;  // of the TLS listener (ListenTls)
  // The event loops, one per I/O thread; the listeners run on the first, or
  // each on its own loop. Empty once joined.
  std::vector<std::unique_ptr<asio::io_context>> loops_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::atomic<size_t> next_loop_{0};  // the loop of the next connection
  std::vector<int> loop_cpus_;        // when pinned: the core of each loop
  std::vector<int> loop_of_cpu_;      // when pinned: the loop of each core, -1 for none
  Listeners listeners_;               // Listen's first, then ListenTls's
  std::optional<asio::thread_pool> workers_;
  std::vector<std::thread> io_threads_;
};

// One connection: the TLS handshake (when TLS), a request head, the head
// check and the body (when the server takes them), the handler on a worker,
// the answer, and the next request while the client keeps the connection
// alive. Socket work runs on the session's strand; while a request is with a
// worker no operation is pending, so the worker may start the next one.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;
  using StringResponse = bhttp::response<bhttp::string_body>;
  using FileResponse = bhttp::response<bhttp::file_body>;
  using Message = std::variant<StringResponse, FileResponse>;

 public:
  Session(HttpServer::Impl* server, Stream stream, asio::ip::address peer, uint16_t local_port)
      : server_(server),
        local_port_(local_port),
        peer_(std::move(peer)),
        client_(peer_.to_string()),
        stream_(std::move(stream)),
        buffer_(kReadBufferFactor * server->options_.max_header_bytes) {}
  ~Session() { server_->Leave(peer_); }

  void Start() {
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->Handshake(); });
  }

 private:
  const ServerOptions& options() const { return server_->options_; }
  bool ChecksHeadBeforeRefusingBody() const { return options().max_body_bytes == 0 && options().head_check; }
  void Expire(std::chrono::milliseconds d) { beast::get_lowest_layer(stream_).expires_after(d); }
  void ExpireNever() { beast::get_lowest_layer(stream_).expires_never(); }

  void Handshake() {
    // One deadline covers the handshake and the first head.
    Expire(options().head_timeout);
    if constexpr (kTls) {
      ContinueHandshake();
    } else {
      ReadHead();
    }
  }

  // The TLS handshake, from its start or from where the setup paused it.
  void ContinueHandshake() {
    if constexpr (kTls) {
      stream_.async_handshake([self = this->shared_from_this()](beast::error_code ec) {
        if (!ec) return self->ReadHead();
        SSL* ssl = self->stream_.native_handle();
        if (!self->options().tls_wait || !SSL_want_client_hello_cb(ssl) || self->server_->stopping_.load()) {
          return self->Close();
        }
        // Paused: what it waits for may block, so a worker does it while
        // this thread serves other connections.
        asio::post(*self->server_->workers_, [self, ssl] {
          if (!self->server_->Guarded([&] { self->options().tls_wait(ssl); })) return;
          asio::post(self->stream_.get_executor(), [self] { self->ContinueHandshake(); });
        });
      });
    }
  }

  void ReadHead() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(options().max_header_bytes));
    // A server that takes no body but checks heads lets the check answer
    // first (a form sent to a page learns which methods the page takes);
    // the body is refused after the check.
    if (ChecksHeadBeforeRefusingBody()) {
      parser_->body_limit(std::numeric_limits<uint64_t>::max());
    } else {
      parser_->body_limit(static_cast<uint64_t>(options().max_body_bytes));
    }
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
  }

  void OnHead(beast::error_code ec) {
    started_ = std::chrono::steady_clock::now();
    req_ = Request();
    req_.method = "-";
    req_.target = "-";
    http_version_ = 11;
    if (ec) {
      if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) return Refuse(431);
      if (ec == bhttp::error::body_limit || ec == bhttp::error::unexpected_body) return Refuse(413);
      if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || !IsHttpError(ec)) {
        return Close();  // the client left, timed out or the socket failed
      }
      return Refuse(400);
    }
    auto& head = parser_->get();
    req_.method = std::string(Sv(head.method_string()));
    req_.target = std::string(Sv(head.target()));
    // A body the server does not take is refused before it is read; the
    // connection cannot be reused then, so it closes after the answer.
    if (!parser_->is_done() && options().max_body_bytes == 0 && !ChecksHeadBeforeRefusingBody()) return Refuse(413);
    // A request naming two hosts is malformed (RFC 9112, 3.2): which one
    // would be served is anybody's guess.
    if (!ParseTarget(req_.target, &req_) || head.count(bhttp::field::host) > 1) return Refuse(400);
    req_.host = std::string(Sv(head[bhttp::field::host]));
    req_.client = client_;
    req_.secure = kTls;
    req_.user_agent = std::string(Sv(head[bhttp::field::user_agent]));
    for (const auto& field : head) {
      if (!beast::iequals(field.name_string(), "X-Forwarded-For")) continue;
      if (!req_.forwarded_for.empty()) req_.forwarded_for += ", ";
      req_.forwarded_for += Sv(field.value());
    }
    req_.referer = std::string(Sv(head[bhttp::field::referer]));
    http_version_ = static_cast<int>(head.version());
    req_.accepts_gzip = AcceptsGzip(Sv(head[bhttp::field::accept_encoding]));
    req_.if_none_match = std::string(Sv(head[bhttp::field::if_none_match]));
    req_.if_modified_since = std::string(Sv(head[bhttp::field::if_modified_since]));
    req_.authorization = std::string(Sv(head[bhttp::field::authorization]));
    keep_alive_ = options().keep_alive && head.keep_alive();

    // What can be answered from memory is answered here, without a worker.
    if (options().inline_handler && parser_->is_done()) {
      std::optional<PreparedAnswer> prepared;
      if (server_->Guarded([&] { prepared = options().inline_handler(req_); }) && prepared) {
        return AnswerPrepared(std::move(*prepared));
      }
    }

    if (server_->queued_.fetch_add(1) >= options().max_queued_requests) {
      server_->queued_.fetch_sub(1);
      server_->refused_queue_.fetch_add(1, std::memory_order_relaxed);
      return Refuse(503);
    }
    ExpireNever();  // the worker may take a while; the client waits
    asio::post(*server_->workers_, [self = this->shared_from_this()] {
      self->server_->queued_.fetch_sub(1);
      if (self->server_->stopping_.load()) return;
      self->CheckHead();
    });
  }

  // On a worker: the head check, then the body or the handler.
  void CheckHead() {
    std::optional<Response> refusal;
    if (options().head_check && !server_->Guarded([&] { refusal = options().head_check(req_); })) {
      refusal = server_->ErrorAnswer(500);
    }
    if (!parser_->is_done()) {
      if (options().max_body_bytes == 0) {
        if (!refusal) return Refuse(413);
        // Only a small body is read and dropped; with a larger one the
        // connection ends after the answer.
        const auto length = parser_->content_length();
        if (length && *length > options().max_header_bytes) {
          keep_alive_ = false;
          return Answer(std::move(*refusal));
        }
        parser_->body_limit(static_cast<uint64_t>(options().max_header_bytes));
      }
      refusal_ = std::move(refusal);
      // A refused request's body is read only within the head's deadline.
      Expire(refusal_ ? options().head_timeout : options().body_timeout);
      bhttp::async_read(stream_, buffer_, *parser_,
                        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnBody(ec); });
      return;
    }
    if (refusal) return Answer(std::move(*refusal));
    Answer(Invoke());
  }

  void OnBody(beast::error_code ec) {
    if (refusal_) {
      if (ec && ec != bhttp::error::body_limit) return Close();
      if (ec) keep_alive_ = false;
      Response refusal = std::move(*refusal_);
      refusal_.reset();
      return Answer(std::move(refusal));
    }
    if (ec == bhttp::error::body_limit) return Refuse(413);
    if (ec) return Close();
    req_.body = std::move(parser_->get().body());
    ExpireNever();
    asio::post(*server_->workers_, [self = this->shared_from_this()] {
      if (self->server_->stopping_.load()) return;
      self->Answer(self->Invoke());
    });
  }

  // The handler's answer; 500 when it throws, and the server goes on.
  Response Invoke() {
    Response r;
    if (!server_->Guarded([&] { r = server_->handler_(req_); })) r = server_->ErrorAnswer(500);
    return r;
  }

  // An answer the server makes itself; the connection closes after it.
  void Refuse(int status) {
    keep_alive_ = false;
    Answer(server_->ErrorAnswer(status));
  }

  // Turns a Response into the message to write, logs it and writes it. Runs
  // on a worker or on the strand; either way no other operation is pending.
  void Answer(Response r) {
    const bool head_only = req_.method == "HEAD";
    Message message;
    if (r.file && !head_only) {
      FileResponse res;
      beast::file f;
      f.native_handle(r.file->release());
      beast::error_code ec;
      res.body().reset(std::move(f), ec);
      if (ec) {
        r = server_->ErrorAnswer(500);
      } else {
        res.result(static_cast<unsigned>(r.status));
        res.content_length(res.body().size());
        message = std::move(res);
      }
    }
    if (auto* sres = std::get_if<StringResponse>(&message)) {
      sres->result(static_cast<unsigned>(r.status));
      const uint64_t length = r.file ? r.file->size() : r.body.size();  // a file here: HEAD
      if (!r.content_encoding.empty()) sres->set(bhttp::field::content_encoding, r.content_encoding);
      // A 304 has no body and no length of its own (it stands for the 200's).
      if (r.status != 304) sres->content_length(length);
      if (!head_only) sres->body() = std::move(r.body);
    }
    uint64_t body_bytes = 0;
    if (auto* sres = std::get_if<StringResponse>(&message)) {
      body_bytes = sres->body().size();
    } else if (auto* fres = std::get_if<FileResponse>(&message)) {
      body_bytes = fres->body().size();
    }
    std::visit(
        [&](auto& res) {
          res.version(11);
          res.set(bhttp::field::date, HttpDate());
          if (!options().server_name.empty()) res.set(bhttp::field::server, options().server_name);
          if (!r.content_type.empty()) res.set(bhttp::field::content_type, r.content_type);
          for (auto& [name, value] : r.headers) res.set(name, value);
          res.keep_alive(keep_alive_);
        },
        message);
    LogAnswer(r.status, r.console_note, body_bytes);
    Write(std::move(message), !keep_alive_);
  }

  // Writes an answer made ahead: its head, the per-second and per-request
  // lines, and its body, in one gather write. Runs on the I/O thread.
  void AnswerPrepared(PreparedAnswer answer) {
    const std::string_view body = req_.method == "HEAD" ? std::string_view() : answer.body;
    tail_.assign(answer.extra_headers);  // keeps the buffer of the last answer
    tail_ += "Date: ";
    tail_ += HttpDate();
    tail_ += "\r\n";
    if (!options().server_name.empty()) {
      tail_ += "Server: ";
      tail_ += options().server_name;
      tail_ += "\r\n";
    }
    if (!keep_alive_) tail_ += "Connection: close\r\n";
    tail_ += "\r\n";
    LogAnswer(answer.status, {}, body.size());
    // Over TLS the pieces are gathered so that the answer fills whole records.
    const std::array<asio::const_buffer, 3> buffers{asio::buffer(answer.head.data(), answer.head.size()),
                                                    asio::buffer(tail_), asio::buffer(body.data(), body.size())};
    prepared_ = std::move(answer.owner);
    Expire(options().write_timeout);
    asio::async_write(stream_, buffers,
                      [self = this->shared_from_this(), close = !keep_alive_](beast::error_code ec, size_t) {
                        self->prepared_.reset();
                        self->OnWrite(ec, close);
                      });
  }

  // One answered request for the access log.
  void LogAnswer(int status, std::string_view note, uint64_t body_bytes) {
    if (!options().access_log) return;
    AccessRecord record;
    record.status = status;
    record.method = req_.method;
    record.target = req_.target;
    record.client = client_;
    record.note = note;
    record.principal = req_.principal;
    record.duration = std::chrono::steady_clock::now() - started_;
    record.path = req_.path;
    record.host = req_.host;
    record.referer = req_.referer;
    record.forwarded_for = req_.forwarded_for;
    record.user_agent = req_.user_agent;
    record.http_version = http_version_;
    record.local_port = local_port_;
    record.body_bytes = body_bytes;
    options().access_log(record);
  }

  void Write(Message message, bool close) {
    message_ = std::move(message);
    Expire(options().write_timeout);
    std::visit(
        [&](auto& res) {
          bhttp::async_write(stream_, res, [self = this->shared_from_this(), close](beast::error_code ec, size_t) {
            self->OnWrite(ec, close);
          });
        },
        message_);
  }

  void OnWrite(beast::error_code ec, bool close) {
    message_ = StringResponse();  // free the body (or close the file) now
    if (ec || close) return Shutdown();
    Expire(options().head_timeout);
    ReadHead();
  }

  void Shutdown() {
    if constexpr (kTls) {
      Expire(options().head_timeout);
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->Close(); });
    } else {
      Close();
    }
  }

  void Close() {
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(stream_).socket();
    socket.shutdown(tcp::socket::shutdown_send, ec);
    socket.close(ec);
  }

  HttpServer::Impl* server_;
  const uint16_t local_port_;
  const asio::ip::address peer_;
  const std::string client_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  int http_version_ = 11;  // of the request being answered
  Message message_;
  std::string tail_;                      // a prepared answer's Date, Server and Connection lines
  std::shared_ptr<const void> prepared_;  // the prepared answer being written
  Request req_;
  bool keep_alive_ = false;
  std::optional<Response> refusal_;
  std::chrono::steady_clock::time_point started_;
};

// Opens `acceptor` and binds it to `ep`; `share` lets other sockets of this
// user bind the same address (SO_REUSEPORT). False with `ec` set when it
// failed.
bool OpenAndBind(tcp::acceptor& acceptor, const tcp::endpoint& ep, bool share, beast::error_code& ec) {
  beast::error_code ignored;
  acceptor.close(ignored);
  acceptor.open(ep.protocol(), ec);
  if (ec) return false;
  if (ep.protocol() == tcp::v6()) acceptor.set_option(asio::ip::v6_only(false), ignored);
  acceptor.set_option(asio::socket_base::reuse_address(true), ignored);
  if (share) {
    const int one = 1;
    if (::setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) != 0) {
      ec.assign(errno, beast::system_category());
      return false;
    }
  }
  acceptor.bind(ep, ec);
  return !ec;
}

// The protocol versions every TLS listener takes: 1.2 and 1.3.
ssl::context TlsServerContext() {
  ssl::context ctx(ssl::context::tls_server);
  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  return ctx;
}

common::Status HttpServer::Impl::Listen(const ListenAddress& address) {
  if (loops_.empty()) return common::Status::Internal("listen: the server was stopped");
  if (options_.tls) {
    try {
      ssl::context ctx = TlsServerContext();
      ctx.use_certificate_chain_file(options_.tls->cert_file);
      ctx.use_private_key_file(options_.tls->key_file, ssl::context::pem);
      tls_.emplace(std::move(ctx));
    } catch (const std::exception& e) {
      return common::Status::Invalid("TLS certificate " + options_.tls->cert_file + " / key " + options_.tls->key_file +
                                     ": " + e.what());
    }
  }
  auto bound = Bind(address, tls_ ? &*tls_ : nullptr);
  if (!bound.ok()) return bound.status();
  port_ = bound->front()->port;
  listeners_.insert(listeners_.begin(), std::make_move_iterator(bound->begin()), std::make_move_iterator(bound->end()));
  return common::Status::Ok();
}

common::Status HttpServer::Impl::ListenTls(const ListenAddress& address) {
  if (loops_.empty()) return common::Status::Internal("listen: the server was stopped");
  if (!options_.tls_setup) return common::Status::Invalid("listen TLS: no TLS setup given");
  if (setup_tls_) return common::Status::Invalid("listen TLS: already listening");
  try {
    setup_tls_.emplace(TlsServerContext());
  } catch (const std::exception& e) {
    return common::Status::Internal(std::string("listen TLS: ") + e.what());
  }
  if (common::Status s = options_.tls_setup(setup_tls_->native_handle()); !s.ok()) {
    setup_tls_.reset();
    return s;
  }
  auto bound = Bind(address, &*setup_tls_);
  if (!bound.ok()) {
    setup_tls_.reset();
    return bound.status();
  }
  listeners_.insert(listeners_.end(), std::make_move_iterator(bound->begin()), std::make_move_iterator(bound->end()));
  return common::Status::Ok();
}

common::Result<HttpServer::Impl::Listeners> HttpServer::Impl::Bind(const ListenAddress& address, ssl::context* tls) {
  const std::string shown = (address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host) +
                            ":" + std::to_string(address.port);
  std::vector<tcp::endpoint> candidates;
  if (address.host.empty()) {
    candidates.emplace_back(tcp::v6(), address.port);  // both families where the system allows it
    candidates.emplace_back(tcp::v4(), address.port);
  } else {
    beast::error_code ec;
    auto addr = asio::ip::make_address(address.host, ec);
    if (!ec) {
      candidates.emplace_back(addr, address.port);
    } else {
      tcp::resolver resolver(*loops_.front());
      auto results = resolver.resolve(address.host, std::to_string(address.port), ec);
      if (ec) return common::Status::IoError("listen: " + address.host + ": " + ec.message());
      for (const auto& entry : results) candidates.push_back(entry.endpoint());
    }
  }
  beast::error_code ec;
  for (const auto& ep : candidates) {
    ec.clear();
    if (loop_cpus_.size() > 1) {
      Listeners group = BindPerLoop(ep, tls, ec);
      if (ec) continue;
      return group;
    }
    auto listener = std::make_unique<Listener>(*loops_.front());
    listener->tls = tls;
    if (!OpenAndBind(listener->acceptor, ep, false, ec)) continue;  // closed with its listener, keeping `ec`
    listener->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) continue;
    listener->port = listener->acceptor.local_endpoint(ec).port();
    Listeners one;
    one.push_back(std::move(listener));
    return one;
  }
  // The reason the last address failed.
  return common::Status::IoError("listen: " + shown + ": " + ec.message());
}

HttpServer::Impl::Listeners HttpServer::Impl::BindPerLoop(const tcp::endpoint& ep, ssl::context* tls,
                                                          beast::error_code& ec) {
  // Sockets sharing a port let another process that asks to share it in
  // too: first a socket that does not share takes the address, so a port
  // in use fails here as it does with one listening socket. It also
  // chooses the port when the address asks for any.
  tcp::endpoint at = ep;
  {
    tcp::acceptor probe(loops_.front()->get_executor());
    if (!OpenAndBind(probe, ep, false, ec)) return {};
    at.port(probe.local_endpoint(ec).port());
    if (ec) return {};
  }
  Listeners group;
  for (auto& loop : loops_) {
    auto listener = std::make_unique<Listener>(*loop);
    listener->tls = tls;
    listener->port = at.port();
    if (!OpenAndBind(listener->acceptor, at, true, ec)) return {};
    listener->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return {};
    group.push_back(std::move(listener));
  }
  // The group's program: a connection goes to the socket of the loop on
  // the core that takes its first packet; from another core (one without
  // a loop), to one of them by the connection's hash. Where the program
  // cannot be set, all go by hash, and OnAccept moves them.
  std::vector<sock_filter> code;
  code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_AD_OFF + SKF_AD_CPU)));
  for (size_t i = 0; i < loop_cpus_.size(); ++i) {
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(loop_cpus_[i]), 0, 1));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, static_cast<uint32_t>(i)));
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, std::numeric_limits<uint32_t>::max()));
  if (code.size() <= BPF_MAXINSNS) {
    const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    if (::setsockopt(group.front()->acceptor.native_handle(), SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program,
                     sizeof program) != 0) {
      const int error = errno;
      Log("listen: connections go to the loops by hash: " + std::string(std::strerror(error)));
    }
  }
  return group;
}

asio::io_context& HttpServer::Impl::NextLoop() {
  return *loops_[next_loop_.fetch_add(1, std::memory_order_relaxed) % loops_.size()];
}

tcp::socket HttpServer::Impl::ToLoopOfItsCore(tcp::socket socket, const Listener& listener) {
  int cpu = -1;
  socklen_t size = sizeof cpu;
  if (getsockopt(socket.native_handle(), SOL_SOCKET, SO_INCOMING_CPU, &cpu, &size) != 0 || cpu < 0 ||
      static_cast<size_t>(cpu) >= loop_of_cpu_.size() || loop_of_cpu_[static_cast<size_t>(cpu)] < 0) {
    return socket;  // no loop of its own: it stays where it was accepted
  }
  asio::io_context* target = loops_[static_cast<size_t>(loop_of_cpu_[static_cast<size_t>(cpu)])].get();
  if (target == &listener.loop) return socket;  // accepted there
  beast::error_code ec;
  const auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) return socket;
  const int fd = socket.release(ec);
  if (ec) return socket;
  tcp::socket moved(*target);
  moved.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    return tcp::socket(*target);  // closed: OnAccept drops it
  }
  return moved;
}

void HttpServer::Impl::DoAccept(Listener& listener) {
  // The connection goes to the loops in turn, or when the loops are pinned
  // to the listener's own (OnAccept moves it if its core is another's).
  asio::io_context& loop = loop_cpus_.empty() ? NextLoop() : listener.loop;
  listener.acceptor.async_accept(
      loop, [this, &listener](beast::error_code ec, tcp::socket socket) { OnAccept(listener, ec, std::move(socket)); });
}

void HttpServer::Impl::OnAccept(Listener& listener, beast::error_code ec, tcp::socket socket) {
  if (stopping_.load() || ec == asio::error::operation_aborted || !listener.acceptor.is_open()) return;
  if (ec) {
    // Most often no file descriptor is left: wait for connections to end
    // rather than fail again at once.
    listener.accept_delay =
        std::min(listener.accept_delay == listener.accept_delay.zero() ? kAcceptBackoffMin : listener.accept_delay * 2,
                 kAcceptBackoffMax);
    Log("accept: " + ec.message() + "; trying again in " + std::to_string(listener.accept_delay.count()) + " ms");
    listener.retry.expires_after(listener.accept_delay);
    listener.retry.async_wait([this, &listener](beast::error_code wait_ec) {
      if (!wait_ec) DoAccept(listener);
    });
    return;
  }
  listener.accept_delay = listener.accept_delay.zero();
  if (!loop_cpus_.empty() && loops_.size() > 1) socket = ToLoopOfItsCore(std::move(socket), listener);
  beast::error_code peer_ec;
  const auto peer = socket.remote_endpoint(peer_ec);
  const auto address = PlainAddress(peer.address());
  if (peer_ec || !Admit(address)) {
    beast::error_code ignored;
    socket.close(ignored);
  } else {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (listener.tls) {
      std::optional<TlsStream> stream;
      try {
        stream.emplace(std::move(socket), listener.tls->native_handle());
      } catch (const std::bad_alloc&) {
        // Out of memory for the connection: it is dropped, the listener
        // goes on.
        Leave(address);
        Log("accept: no memory for a TLS connection");
      }
      if (stream) std::make_shared<Session<TlsStream>>(this, std::move(*stream), address, listener.port)->Start();
    } else {
      std::make_shared<Session<beast::tcp_stream>>(this, beast::tcp_stream(std::move(socket)), address, listener.port)
          ->Start();
    }
  }
  DoAccept(listener);
}

void HttpServer::Impl::RunIo(asio::io_context& loop) {
  // An exception out of a completion handler must not end the thread: log
  // it and go on.
  for (;;) {
    try {
      loop.run();
      return;
    } catch (const std::exception& e) {
      Log(std::string("server: ") + e.what());
    } catch (...) {
      Log("server: unknown exception");
    }
  }
}

void HttpServer::Impl::Start() {
  if (loops_.empty() || stopping_.load()) return;
  for (auto& listener : listeners_) DoAccept(*listener);
  for (size_t i = 0; i < loops_.size(); ++i) {
    io_threads_.emplace_back([this, &loop = *loops_[i]] { RunIo(loop); });
    if (i < loop_cpus_.size()) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(loop_cpus_[i], &set);
      if (pthread_setaffinity_np(io_threads_.back().native_handle(), sizeof set, &set) != 0) {
        Log("server: could not keep event loop " + std::to_string(i) + " on core " + std::to_string(loop_cpus_[i]));
      }
    }
  }
}

void HttpServer::Impl::Stop() {
  stopping_.store(true);
  for (auto& loop : loops_) loop->stop();
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

void HttpServer::Impl::Join() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (joined_ || !stopped_) return;
    joined_ = true;
  }
  for (auto& t : io_threads_) {
    if (t.joinable()) t.join();
  }
  // No I/O thread runs now. The workers finish what they hold; then the pool
  // drops the requests still queued, the acceptors close (the ports are
  // free), and the loops free the sessions they still hold, and with them
  // their connections.
  workers_->stop();
  workers_->join();
  workers_.reset();
  listeners_.clear();
  work_.clear();
  loops_.clear();
}

HttpServer::HttpServer(Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}
HttpServer::~HttpServer() = default;
common::Status HttpServer::Listen(const ListenAddress& address) { return impl_->Listen(address); }
common::Status HttpServer::Listen(std::string_view address) {
  auto parsed = ParseListenAddress(address);
  if (!parsed.ok()) return parsed.status();
  return impl_->Listen(*parsed);
}
common::Status HttpServer::ListenTls(const ListenAddress& address) { return impl_->ListenTls(address); }
common::Status HttpServer::ListenTls(std::string_view address) {
  auto parsed = ParseListenAddress(address);
  if (!parsed.ok()) return parsed.status();
  return impl_->ListenTls(*parsed);
}
uint16_t HttpServer::port() const { return impl_->port_; }
uint16_t HttpServer::tls_port() const {
  return impl_->setup_tls_ && !impl_->listeners_.empty() ? impl_->listeners_.back()->port : 0;
}
void HttpServer::Start() { impl_->Start(); }
void HttpServer::Run() {
  impl_->Start();
  impl_->WaitStopped();
  impl_->Join();
}
void HttpServer::Stop() { impl_->Stop(); }
void HttpServer::Join() { impl_->Join(); }
size_t HttpServer::connections() const { return impl_->connections(); }
ServerCounts HttpServer::counts() const { return impl_->counts(); }

}  // namespace net
