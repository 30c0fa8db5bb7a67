// A handshake client for the HTTPS benchmark (one connection at a time per
// client, as `openssl s_time` does, but sending the server name, which a
// kernel requires):
//
//   tls_bench_handshake ADDR PORT new|reuse SECONDS NAME [CLIENTS]
//       full handshakes (new) or resumed ones (reuse: the session of a
//       first connection, by ticket) for SECONDS, from CLIENTS threads
//       (1); prints handshakes/s, the handshakes, the resumed ones and the
//       failures
//   tls_bench_handshake ADDR PORT spread FIRST LAST
//       one full handshake for each of b<FIRST>.bench .. b<LAST>.bench;
//       prints handshakes/s and the failures
//   tls_bench_handshake ADDR PORT hold COUNT NAME PID
//       COUNT connections kept open, each after one request (GET / with
//       NAME, its answer's head read); prints the RSS of process PID before
//       and after, in KiB, and the bytes per connection
//   tls_bench_handshake ADDR PORT wait|answer SECONDS NAME
//       handshakes until one succeeds (wait) or the server answers one at
//       all, an alert included (answer); at most SECONDS; exit 0 once so
//
// The connection is closed right after the handshake; no request is sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in address;
// The session to resume, encoded: each connection offers a fresh copy, as a
// client that stored the ticket does (a TLS 1.3 session object is spent by
// one resumption).
std::string kept;
bool keeping = true;  // until the clients start; read only then

int KeepSession(SSL*, SSL_SESSION* session) {
  if (!keeping) return 0;
  const int n = i2d_SSL_SESSION(session, nullptr);
  if (n > 0) {
    kept.resize(static_cast<size_t>(n));
    auto* p = reinterpret_cast<unsigned char*>(kept.data());
    i2d_SSL_SESSION(session, &p);
  }
  return 0;  // not kept: OpenSSL frees it
}

// A connection to the server, ready for its handshake with `name`; nullptr
// when nothing accepted it.
SSL* Connect(SSL_CTX* ctx, const std::string& name) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return nullptr;
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return nullptr;
  }
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, name.c_str());
  return ssl;
}

// Closes what Connect opened.
void Close(SSL* ssl) {
  const int fd = SSL_get_fd(ssl);
  SSL_free(ssl);
  close(fd);
}

// One handshake with `name`; `resume` offers the kept session. Returns
// -1 when nothing accepted the connection, 0 when the handshake failed, 1
// for a full handshake, 2 for a resumed one.
int Handshake(SSL_CTX* ctx, const std::string& name, bool resume, bool wait_ticket) {
  SSL* ssl = Connect(ctx, name);
  if (ssl == nullptr) return -1;
  if (resume && !kept.empty()) {
    const auto* p = reinterpret_cast<const unsigned char*>(kept.data());
    SSL_SESSION* session = d2i_SSL_SESSION(nullptr, &p, static_cast<long>(kept.size()));
    SSL_set_session(ssl, session);
    SSL_SESSION_free(session);
  }
  int result = 0;
  const int connected = SSL_connect(ssl);
  // The peer closing before any TLS answer counts as no answer.
  if (connected != 1 && SSL_get_error(ssl, connected) == SSL_ERROR_SYSCALL) result = -1;
  if (connected == 1) {
    result = SSL_session_reused(ssl) ? 2 : 1;
    if (wait_ticket) {
      // TLS 1.3 sends the tickets after the handshake: read until they came
      // (the server sends nothing else, so the read times out).
      timeval tv{0, 200000};
      setsockopt(SSL_get_fd(ssl), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char buf[64];
      (void)SSL_read(ssl, buf, sizeof buf);
    }
    SSL_shutdown(ssl);
  }
  ERR_clear_error();
  Close(ssl);
  return result;
}

// VmRSS of `pid` in KiB, 0 when unknown.
long RssKib(const std::string& pid) {
  std::FILE* f = std::fopen(("/proc/" + pid + "/status").c_str(), "r");
  if (f == nullptr) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atol(line + 6);
  }
  std::fclose(f);
  return kib;
}

// One connection after one request, left open; nullptr when it failed.
SSL* Hold(SSL_CTX* ctx, const std::string& name) {
  SSL* ssl = Connect(ctx, name);
  if (ssl == nullptr) return nullptr;
  const std::string request = "GET / HTTP/1.1\r\nHost: " + name + "\r\n\r\n";
  std::string got;
  char buf[4096];
  bool ok = SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0;
  while (ok && got.find("\r\n\r\n") == std::string::npos) {
    const int n = SSL_read(ssl, buf, sizeof buf);
    ok = n > 0;
    if (ok) got.append(buf, static_cast<size_t>(n));
  }
  if (!ok) {
    Close(ssl);
    return nullptr;
  }
  return ssl;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr,
                 "usage: %s ADDR PORT new|reuse|wait SECONDS NAME [CLIENTS] | ADDR PORT spread FIRST LAST | "
                 "ADDR PORT hold COUNT NAME PID\n",
                 argv[0]);
    return 2;
  }
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  if (inet_pton(AF_INET, argv[1], &address.sin_addr) != 1) return 2;
  const std::string mode = argv[3];
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);  // the local CA's leaves; verified by the server's choice only
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, KeepSession);

  if (mode == "hold") {
    if (argc != 7) return 2;
    const long count = std::atol(argv[4]);
    const std::string pid = argv[6];
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = files.rlim_max;
      setrlimit(RLIMIT_NOFILE, &files);
    }
    const long before = RssKib(pid);
    std::vector<SSL*> held;
    long failed = 0;
    for (long i = 0; i < count; ++i) {
      SSL* ssl = Hold(ctx, argv[5]);
      if (ssl == nullptr) {
        ++failed;
      } else {
        held.push_back(ssl);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last ones settle
    const long after = RssKib(pid);
    std::printf("%ld %ld %.0f %ld\n", before, after,
                held.empty() ? 0.0 : (after - before) * 1024.0 / static_cast<double>(held.size()), failed);
    for (SSL* ssl : held) Close(ssl);
    return 0;
  }
  if (mode == "spread") {
    const long first = std::atol(argv[4]), last = std::atol(argv[5]);
    long failed = 0;
    const auto start = Clock::now();
    for (long i = first; i <= last; ++i) {
      if (Handshake(ctx, "b" + std::to_string(i) + ".bench", false, false) <= 0) ++failed;
    }
    const double s = Seconds(Clock::now() - start);
    std::printf("%.0f %ld\n", (last - first + 1) / s, failed);
    return 0;
  }
  const double seconds = std::atof(argv[4]);
  const std::string name = argv[5];
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  if (mode == "wait" || mode == "answer") {
    const int enough = mode == "wait" ? 1 : 0;
    while (Clock::now() < end) {
      if (Handshake(ctx, name, false, false) >= enough) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 1;
  }
  const bool resume = mode == "reuse";
  if (resume && Handshake(ctx, name, false, true) <= 0) {
    std::fprintf(stderr, "handshake: the first connection failed\n");
    return 1;
  }
  if (resume && kept.empty()) {
    std::fprintf(stderr, "handshake: no session ticket came\n");
    return 1;
  }
  keeping = false;
  const int clients = argc == 7 ? std::max(1, std::atoi(argv[6])) : 1;
  struct Counts {
    long done = 0, reused = 0, failed = 0;
  };
  std::vector<Counts> counts(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (auto& c : counts) {
    threads.emplace_back([&c, ctx, &name, resume, end] {
      while (Clock::now() < end) {
        const int r = Handshake(ctx, name, resume, false);
        if (r <= 0) ++c.failed;
        if (r == 2) ++c.reused;
        ++c.done;
      }
    });
  }
  for (auto& t : threads) t.join();
  const double s = Seconds(Clock::now() - start);
  long done = 0, reused = 0, failed = 0;
  for (const auto& c : counts) {
    done += c.done;
    reused += c.reused;
    failed += c.failed;
  }
  std::printf("%.0f %ld %ld %ld\n", (done - failed) / s, done, reused, failed);
  return 0;
}
