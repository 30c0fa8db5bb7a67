// A TLS connection on its own socket, for the server: OpenSSL reads and
// writes the socket itself and the event loop only waits for it to be ready.
// Nothing is copied through a memory pair on the way, an answer of several
// records goes out in one call, and a read takes in one system call all the
// records the socket holds.
//
// It is an asynchronous stream as Beast's HTTP reads and writes want it, with
// a deadline as beast::tcp_stream has one: expires_after applies to the
// operations started after it, and an operation still waiting at the
// deadline ends with beast::error::timeout. Operations may be started from
// any thread while none is pending; they run on the socket's event loop,
// which must be run by one thread.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace net {

class TlsStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  using Clock = std::chrono::steady_clock;

  // Takes the connected socket for a server-side connection of `ctx`.
  // Throws std::bad_alloc when OpenSSL cannot make the connection.
  TlsStream(boost::asio::ip::tcp::socket socket, SSL_CTX* ctx)
      : core_(std::make_shared<Core>(std::move(socket), ctx)) {}
  TlsStream(TlsStream&&) = default;
  TlsStream& operator=(TlsStream&&) = default;

  executor_type get_executor() { return core_->socket.get_executor(); }
  SSL* native_handle() { return core_->ssl; }
  boost::asio::ip::tcp::socket& socket() { return core_->socket; }
  void expires_after(Clock::duration d) { deadline_ = Clock::now() + d; }
  void expires_never() { deadline_ = Clock::time_point::max(); }

  // The server's side of the handshake. When a client-hello callback pauses
  // it (SSL_want_client_hello_cb), it ends with an error and may be started
  // again once what it waits for is there.
  template <class Token>
  auto async_handshake(Token&& token) {
    return Start<Kind::kHandshake, void(boost::beast::error_code)>(std::forward<Token>(token), nullptr, 0);
  }
  // Sends close_notify; does not wait for the peer's.
  template <class Token>
  auto async_shutdown(Token&& token) {
    return Start<Kind::kShutdown, void(boost::beast::error_code)>(std::forward<Token>(token), nullptr, 0);
  }
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b(*it);
      if (b.size() > 0) {
        return Start<Kind::kRead, void(boost::beast::error_code, size_t)>(std::forward<Token>(token), b.data(),
                                                                          b.size());
      }
    }
    return Start<Kind::kRead, void(boost::beast::error_code, size_t)>(std::forward<Token>(token), nullptr, 0);
  }
  // Writes the first buffer, or when the sequence holds more than one, as
  // much of it as kGatherBytes takes gathered in one piece, so that small
  // pieces share records.
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    const auto begin = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    size_t pieces = 0;
    size_t total = 0;
    boost::asio::const_buffer first;
    for (auto it = begin; it != end; ++it) {
      boost::asio::const_buffer b(*it);
      if (b.size() == 0) continue;
      if (pieces++ == 0) first = b;
      total += b.size();
    }
    if (pieces > 1) {
      std::string gathered = TakeGatherBuffer();
      gathered.reserve(std::min(total, kGatherBytes));
      for (auto it = begin; it != end && gathered.size() < kGatherBytes; ++it) {
        boost::asio::const_buffer b(*it);
        gathered.append(static_cast<const char*>(b.data()), std::min(b.size(), kGatherBytes - gathered.size()));
      }
      core_->gathered = std::move(gathered);
      return Start<Kind::kWrite, void(boost::beast::error_code, size_t)>(
          std::forward<Token>(token), core_->gathered.data(), core_->gathered.size());
    }
    return Start<Kind::kWrite, void(boost::beast::error_code, size_t)>(std::forward<Token>(token),
                                                                       const_cast<void*>(first.data()), first.size());
  }

  // At most this much of a buffer sequence is gathered for one write.
  static constexpr size_t kGatherBytes = 64 * 1024;

 private:
  enum class Kind { kHandshake, kRead, kWrite, kShutdown };

  // What the operations share with the deadline's timer, whose handler may
  // run after the stream is gone. Touched only on the socket's loop but for
  // the write's gathered bytes, which are set before the write starts.
  struct Core {
    Core(boost::asio::ip::tcp::socket s, SSL_CTX* ctx)
        : socket(std::move(s)), timer(socket.get_executor()), ssl(SSL_new(ctx)) {
      BIO* bio = ssl ? BIO_new(SocketBio()) : nullptr;
      if (!bio) {
        SSL_free(ssl);
        throw std::bad_alloc();
      }
      BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket.native_handle())));
      BIO_set_init(bio, 1);
      SSL_set_bio(ssl, bio, bio);
      SSL_set_accept_state(ssl);
      // A write waiting for room is tried again with the same bytes, which
      // may have moved (a gathered buffer is moved into place).
      SSL_set_mode(ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
      // An idle kept-alive connection holds no record buffers (about 34 KB).
      SSL_set_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
      SSL_set_read_ahead(ssl, 1);
      boost::system::error_code ignored;
      socket.non_blocking(true, ignored);
    }
    ~Core() { SSL_free(ssl); }

    boost::asio::ip::tcp::socket socket;
    boost::asio::steady_timer timer;
    SSL* ssl;
    std::string gathered;  // a write's gathered pieces, while it is written
    bool failed = false;   // a fatal error happened: no close_notify then
    size_t waits = 0;      // socket waits pending
    bool timed_out = false;
    Clock::time_point wait_deadline = Clock::time_point::max();  // of the waits pending
    bool timer_armed = false;
    uint64_t timer_generation = 0;
  };

  // A socket BIO that never raises SIGPIPE (send with MSG_NOSIGNAL).
  static BIO_METHOD* SocketBio() {
    static BIO_METHOD* const method = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "quillon socket");
      BIO_meth_set_read_ex(m, [](BIO* b, char* data, size_t size, size_t* done) -> int {
        BIO_clear_retry_flags(b);
        const ssize_t n = ::recv(Fd(b), data, size, 0);
        if (n > 0) {
          *done = static_cast<size_t>(n);
          return 1;
        }
        if (n == 0) {
          BIO_set_flags(b, BIO_FLAGS_IN_EOF);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
          BIO_set_retry_read(b);
        }
        return 0;
      });
      BIO_meth_set_write_ex(m, [](BIO* b, const char* data, size_t size, size_t* done) -> int {
        BIO_clear_retry_flags(b);
        const ssize_t n = ::send(Fd(b), data, size, MSG_NOSIGNAL);
        if (n >= 0) {
          *done = static_cast<size_t>(n);
          return 1;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_write(b);
        return 0;
      });
      BIO_meth_set_ctrl(m, [](BIO* b, int cmd, long, void*) -> long {
        if (cmd == BIO_CTRL_FLUSH) return 1;
        if (cmd == BIO_CTRL_EOF) return BIO_test_flags(b, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
        return 0;
      });
      return m;
    }();
    return method;
  }
  static int Fd(BIO* b) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

  // The buffers writes are gathered in, kept per thread for the next write:
  // a connection holds one only while it writes.
  static std::vector<std::string>& FreeGatherBuffers() {
    thread_local std::vector<std::string> free;
    return free;
  }
  static std::string TakeGatherBuffer() {
    auto& free = FreeGatherBuffers();
    if (free.empty()) return {};
    std::string b = std::move(free.back());
    free.pop_back();
    return b;
  }
  static void GiveGatherBuffer(std::string b) {
    auto& free = FreeGatherBuffers();
    if (b.capacity() == 0 || b.capacity() > kGatherBytes + 64 || free.size() >= 16) return;
    b.clear();
    free.push_back(std::move(b));
  }

  // Waits of the loop: arms the deadline's timer for the waits pending.
  static void Watch(const std::shared_ptr<Core>& core) {
    if (core->wait_deadline == Clock::time_point::max()) return;
    if (core->timer_armed && core->timer.expiry() <= core->wait_deadline) return;  // fires no later; checked then
    ++core->timer_generation;
    core->timer_armed = true;
    core->timer.expires_at(core->wait_deadline);
    core->timer.async_wait(
        [weak = std::weak_ptr<Core>(core), generation = core->timer_generation](boost::system::error_code ec) {
          auto core = weak.lock();
          if (!core || generation != core->timer_generation) return;
          core->timer_armed = false;
          if (ec || core->waits == 0) return;
          if (Clock::now() < core->wait_deadline) return Watch(core);  // the deadline moved on
          core->timed_out = true;
          boost::system::error_code ignored;
          core->socket.cancel(ignored);
        });
  }

  static boost::system::error_code ErrorOf(Core& core, int ssl_error) {
    namespace error = boost::asio::error;
    if (ssl_error == SSL_ERROR_ZERO_RETURN) return error::eof;
    // Paused by the client hello's callback: not a failure.
    if (ssl_error == SSL_ERROR_WANT_CLIENT_HELLO_CB) return error::would_block;
    core.failed = true;
    const unsigned long queued = ERR_peek_error();
    if (ssl_error == SSL_ERROR_SYSCALL && queued == 0) {
      return errno == 0 ? boost::system::error_code(error::eof)
                        : boost::system::error_code(errno, boost::system::system_category());
    }
    if (ERR_GET_LIB(queued) == ERR_LIB_SSL && ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      ERR_clear_error();
      return boost::asio::ssl::error::stream_truncated;
    }
    if (queued != 0) {
      ERR_clear_error();
      return boost::system::error_code(static_cast<int>(queued), error::get_ssl_category());
    }
    return error::would_block;  // a state this stream does not serve
  }

  template <Kind kKind, class Handler>
  class Op {
   public:
    Op(std::shared_ptr<Core> core, Handler handler, void* data, size_t size, Clock::time_point deadline)
        : core_(std::move(core)), handler_(std::move(handler)), data_(data), size_(size), deadline_(deadline) {}

    // Tries the call; waits for the socket when OpenSSL needs it.
    void Run(bool initiating) {
      Core& core = *core_;
      if constexpr (kKind == Kind::kRead || kKind == Kind::kWrite) {
        if (size_ == 0) return Complete(initiating, {}, 0);
      }
      if constexpr (kKind == Kind::kShutdown) {
        if (core.failed || !SSL_is_init_finished(core.ssl)) return Complete(initiating, {}, 0);
      }
      ERR_clear_error();
      errno = 0;
      size_t done = 0;
      int result = 0;
      if constexpr (kKind == Kind::kHandshake) {
        result = SSL_do_handshake(core.ssl);
      } else if constexpr (kKind == Kind::kRead) {
        result = SSL_read_ex(core.ssl, data_, size_, &done);
      } else if constexpr (kKind == Kind::kWrite) {
        result = SSL_write_ex(core.ssl, data_, size_, &done);
      } else {
        result = SSL_shutdown(core.ssl);
        if (result == 0) result = 1;  // sent; the peer's is not awaited
      }
      if (result > 0) return Complete(initiating, {}, done);
      const int error = SSL_get_error(core.ssl, result);
      if (error == SSL_ERROR_WANT_READ) return Wait(initiating, boost::asio::socket_base::wait_read);
      if (error == SSL_ERROR_WANT_WRITE) return Wait(initiating, boost::asio::socket_base::wait_write);
      Complete(initiating, ErrorOf(core, error), 0);
    }

    // As the socket's wait handler.
    void operator()(boost::system::error_code ec) {
      Core& core = *core_;
      --core.waits;
      if (core.timed_out) {
        core.timed_out = false;
        return Complete(false, boost::beast::error::timeout, 0);
      }
      if (ec) return Complete(false, ec, 0);
      Run(false);
    }

   private:
    void Wait(bool initiating, boost::asio::socket_base::wait_type type) {
      Core& core = *core_;
      if (Clock::now() >= deadline_) return Complete(initiating, boost::beast::error::timeout, 0);
      ++core.waits;
      core.wait_deadline = deadline_;
      Watch(core_);
      auto& socket = core.socket;
      socket.async_wait(type, std::move(*this));
    }

    void Complete(bool initiating, boost::system::error_code ec, size_t done) {
      if constexpr (kKind == Kind::kWrite) {
        if (data_ == core_->gathered.data()) GiveGatherBuffer(std::move(core_->gathered));
      }
      auto executor = boost::asio::get_associated_executor(handler_, core_->socket.get_executor());
      auto finish = [&](auto&& bound) {
        // A handler is never called from inside the call that started it.
        if (initiating) {
          boost::asio::post(executor, std::move(bound));
        } else {
          boost::asio::dispatch(executor, std::move(bound));
        }
      };
      if constexpr (kKind == Kind::kRead || kKind == Kind::kWrite) {
        finish(boost::beast::bind_handler(std::move(handler_), ec, done));
      } else {
        finish(boost::beast::bind_handler(std::move(handler_), ec));
      }
    }

    std::shared_ptr<Core> core_;
    Handler handler_;
    void* data_;
    size_t size_;
    Clock::time_point deadline_;
  };

  template <Kind kKind, class Signature, class Token>
  auto Start(Token&& token, void* data, size_t size) {
    return boost::asio::async_initiate<Token, Signature>(
        [](auto handler, std::shared_ptr<Core> core, void* data, size_t size, Clock::time_point deadline) {
          Op<kKind, std::decay_t<decltype(handler)>> op(core, std::move(handler), data, size, deadline);
          // On the loop's thread, where all of the connection's state lives.
          const executor_type executor = core->socket.get_executor();
          const auto* loop = executor.template target<boost::asio::io_context::executor_type>();
          if (loop && loop->running_in_this_thread()) return op.Run(true);
          boost::asio::post(executor, [op = std::move(op)]() mutable { op.Run(false); });
        },
        token, core_, data, size, deadline_);
  }

  std::shared_ptr<Core> core_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

}  // namespace net
