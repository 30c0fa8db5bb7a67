#include "kernel/core/crawler_verifier.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/text.h"
#include "kernel/core/environment.h"

namespace quillon {

namespace {

using Steady = std::chrono::steady_clock;

// The DNS record types and class asked for (arpa/nameser.h values).
constexpr int kClassIn = 1;
constexpr int kTypeA = 1;
constexpr int kTypePtr = 12;
constexpr int kTypeAaaa = 28;

// The answer's smallest TTL among its answer records, nullopt when it has
// none or does not parse. c-ares reads PTR names but not their TTL.
std::optional<uint32_t> MinAnswerTtl(const unsigned char* buf, int len) {
  if (buf == nullptr || len < 12) return std::nullopt;
  const auto n = static_cast<size_t>(len);
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(buf[at] << 8 | buf[at + 1]); };
  // Steps over a (possibly compressed) name; false when it runs off the end.
  auto skip_name = [&](size_t* at) {
    while (*at < n) {
      const uint8_t l = buf[*at];
      if ((l & 0xc0) == 0xc0) {
        *at += 2;
        return *at <= n;
      }
      *at += 1u + l;
      if (l == 0) return *at <= n;
    }
    return false;
  };
  const uint32_t questions = u16(4);
  const uint32_t answers = u16(6);
  size_t at = 12;
  for (uint32_t i = 0; i < questions; ++i) {
    if (!skip_name(&at) || at + 4 > n) return std::nullopt;
    at += 4;
  }
  std::optional<uint32_t> min;
  for (uint32_t i = 0; i < answers; ++i) {
    if (!skip_name(&at) || at + 10 > n) return min;
    const uint32_t ttl = u16(at + 4) << 16 | u16(at + 6);
    min = std::min(min.value_or(ttl), ttl);
    at += 10 + u16(at + 8);
  }
  return min;
}

// The reverse name of an address: "4.3.2.1.in-addr.arpa", nibbles for IPv6.
std::string ReverseName(const unsigned char* addr, bool v4) {
  std::string out;
  if (v4) {
    for (int i = 3; i >= 0; --i) out += std::to_string(addr[i]) + ".";
    return out + "in-addr.arpa";
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 15; i >= 0; --i) {
    out += kHex[addr[i] & 0xf];
    out += '.';
    out += kHex[addr[i] >> 4];
    out += '.';
  }
  return out + "ip6.arpa";
}

std::chrono::seconds Clamp(uint32_t ttl) {
  return std::clamp(std::chrono::seconds(ttl), CrawlerVerifier::kMinTtl, CrawlerVerifier::kMaxTtl);
}

size_t SizeSetting(const char* name, size_t fallback, std::string* problems) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  const auto n = common::ParseDecimal(v);
  if (!n || *n < 1) {
    if (problems) *problems += std::string(name) + ": not a positive number: " + v + "\n";
    return fallback;
  }
  return static_cast<size_t>(*n);
}

}  // namespace

VerifierSettings VerifierSettings::FromEnvironment(std::string* problems) {
  VerifierSettings s;
  if (const char* v = ReadEnv(kCrawlerVerifySetting); v != nullptr && std::string_view(v) == "0") {
    s.enabled = false;
  }
  if (const char* v = ReadEnv(kCrawlerResolverSetting)) s.resolver = v;
  s.max_cached = SizeSetting(kCrawlerVerifyCacheSetting.name, s.max_cached, problems);
  s.max_lookups_per_second = SizeSetting(kCrawlerVerifyRateSetting.name, s.max_lookups_per_second, problems);
  return s;
}

class CrawlerVerifier::Impl {
 public:
  // One lookup in flight: the PTR query, then the forward query of the
  // first name that lies below the crawler's domains.
  struct Lookup {
    Impl* impl = nullptr;
    std::string key;
    size_t crawler = 0;
    std::array<unsigned char, 16> addr{};
    bool v4 = true;
    uint32_t ttl = std::numeric_limits<uint32_t>::max();
  };

  struct Entry {
    CrawlerVerdict verdict = CrawlerVerdict::kPending;
    Steady::time_point expires;
    std::vector<std::pair<int64_t, int32_t>> waiting;  // (domain, day) of visits waiting for the verdict
  };

  Impl(const VerifierSettings& settings, CrawlerVisits* visits, const common::Clock& clock)
      : settings_(settings),
        visits_(visits),
        clock_(clock),
        lookup_interval_(std::chrono::nanoseconds(std::chrono::seconds(1)) /
                         static_cast<int64_t>(std::max<size_t>(1, settings.max_lookups_per_second))) {}

  ~Impl() {
    Stop();
    // Pending callbacks run now with ARES_EDESTRUCTION and free their lookups.
    if (channel_ != nullptr) ares_destroy(channel_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    if (library_) ares_library_cleanup();
  }

  common::Status Init() {
    if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) return common::Status::Internal("c-ares: library init");
    library_ = true;
    ares_options opts{};
    opts.timeout = static_cast<int>(settings_.timeout.count());
    opts.tries = 1;
    // One UDP socket kept for every lookup: without it c-ares opens, connects
    // and closes one whenever no query is outstanding, a third of the
    // thread's cost when lookups come one by one.
    opts.flags = ARES_FLAG_STAYOPEN;
    int rc = ares_init_options(&channel_, &opts, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS);
    if (rc != ARES_SUCCESS) return common::Status::Internal(std::string("c-ares: init: ") + ares_strerror(rc));
    if (!settings_.resolver.empty()) {
      rc = ares_set_servers_ports_csv(channel_, settings_.resolver.c_str());
      if (rc != ARES_SUCCESS) {
        return common::Status::Invalid("QUILLON_CRAWLER_RESOLVER: " + settings_.resolver + ": " + ares_strerror(rc));
      }
    }
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) return common::Status::IoError("crawler verifier: eventfd");
    return common::Status::Ok();
  }

  CrawlerVerdict Check(size_t crawler, std::string_view address, int64_t domain_id, int32_t day) {
    if (!KnownCrawlers()[crawler].domains[0].size()) return CrawlerVerdict::kUnknown;  // nothing to check against
    std::string key = std::to_string(crawler) + "|";
    key += address;
    const Steady::time_point now = clock_.Now();
    bool genuine = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = entries_.find(key);
      if (it != entries_.end()) {
        Entry& e = it->second;
        if (e.verdict == CrawlerVerdict::kPending) {
          if (e.waiting.size() < kMaxWaitingVisits) e.waiting.emplace_back(domain_id, day);
          return CrawlerVerdict::kPending;
        }
        if (now < e.expires) {
          genuine = e.verdict == CrawlerVerdict::kGenuine;
          if (!genuine) return e.verdict;
        } else {
          // Expired: asked again, the visit waits for the new verdict.
          if (!MayQueue(now)) return CrawlerVerdict::kUnknown;
          e.verdict = CrawlerVerdict::kPending;
          e.waiting.assign(1, {domain_id, day});
          Queue(std::move(key));
          return CrawlerVerdict::kPending;
        }
      } else {
        if (!MayQueue(now)) return CrawlerVerdict::kUnknown;
        while (entries_.size() >= settings_.max_cached && !order_.empty()) {
          entries_.erase(order_.front());
          order_.pop_front();
        }
        Entry& e = entries_[key];
        e.waiting.emplace_back(domain_id, day);
        order_.push_back(key);
        Queue(std::move(key));
        return CrawlerVerdict::kPending;
      }
    }
    if (genuine && visits_) visits_->AddVerified(crawler, domain_id, day);
    return CrawlerVerdict::kGenuine;
  }

  void RunOnce(std::chrono::milliseconds wait) {
    std::vector<std::string> start;
    {
      std::lock_guard<std::mutex> lock(mu_);
      while (!queue_.empty() && in_flight_ < settings_.max_in_flight) {
        start.push_back(std::move(queue_.front()));
        queue_.pop_front();
        ++in_flight_;
        stats_.max_in_flight = std::max(stats_.max_in_flight, in_flight_);
        ++stats_.lookups;
      }
    }
    for (std::string& key : start) StartLookup(std::move(key));

    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel_, socks, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    fds.push_back(pollfd{wake_fd_, POLLIN, 0});
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events) fds.push_back(pollfd{socks[i], events, 0});
    }
    timeval max_tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
    timeval tv{};
    const timeval* t = ares_timeout(channel_, &max_tv, &tv);
    const int timeout_ms = static_cast<int>(t->tv_sec * 1000 + t->tv_usec / 1000);
    const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      uint64_t drained;
      while (::read(wake_fd_, &drained, sizeof drained) > 0) {
      }
    }
    for (size_t i = 1; ready > 0 && i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      const ares_socket_t r = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
      const ares_socket_t w = (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD;
      ares_process_fd(channel_, r, w);
    }
    // Time-outs.
    ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  }

  void Start() {
    std::lock_guard<std::mutex> lock(thread_mu_);
    if (thread_.joinable()) return;
    stop_.store(false);
    thread_ = std::thread([this] {
      // Named, so top and perf show what the verifier costs.
      ::pthread_setname_np(::pthread_self(), "crawler-verify");
      while (!stop_.load()) {
        // Busy (lookups queued or running): a pass every kBusyPass takes the
        // claims queued and the answers come since the last one, as a batch
        // (one wake-up for them all, not one per claim and per answer), and
        // Queue() need not wake the thread. Idle: it sleeps until woken.
        bool idle;
        {
          std::lock_guard<std::mutex> lock(mu_);
          idle = queue_.empty() && in_flight_ == 0;
          thread_idle_ = idle;
        }
        if (idle) {
          RunOnce(kThreadWait);
        } else {
          RunOnce(std::chrono::milliseconds(0));
          if (!stop_.load()) std::this_thread::sleep_for(kBusyPass);
        }
      }
    });
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(thread_mu_);
    stop_.store(true);
    Wake();
    if (thread_.joinable()) thread_.join();
  }

  Stats stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    Stats s = stats_;
    s.in_flight = in_flight_;
    s.cached = entries_.size();
    return s;
  }

 private:
  static constexpr std::chrono::milliseconds kThreadWait{200};
  static constexpr std::chrono::milliseconds kBusyPass{20};

  // Whether one more lookup may be queued now: room in the queue, and the
  // rate. Each lookup moves paid_until_ on by one interval (1 s / rate); one
  // may start while that stays within a second of now, so a burst of one
  // second's worth passes and then one per interval. Under mu_.
  bool MayQueue(Steady::time_point now) {
    const Steady::time_point from = std::max(paid_until_, now);
    if (from + lookup_interval_ - now > std::chrono::seconds(1)) {
      ++stats_.over_rate;
      return false;
    }
    if (queue_.size() >= settings_.max_queued) {
      ++stats_.dropped;
      return false;
    }
    paid_until_ = from + lookup_interval_;
    return true;
  }

  // Queues a lookup. The thread is woken (a system call on the request
  // path) only from its idle sleep; while busy it takes the queue at its
  // next pass, within kBusyPass. Under mu_.
  void Queue(std::string key) {
    queue_.push_back(std::move(key));
    if (thread_idle_) {
      thread_idle_ = false;
      Wake();
    }
  }

  void Wake() {
    if (wake_fd_ < 0) return;
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  void StartLookup(std::string key) {
    auto l = std::make_unique<Lookup>();
    l->impl = this;
    const size_t bar = key.find('|');
    l->crawler = static_cast<size_t>(common::IntOr(std::string_view(key).substr(0, bar)));
    const std::string address = key.substr(bar + 1);
    l->key = std::move(key);
    if (inet_pton(AF_INET, address.c_str(), l->addr.data()) == 1) {
      l->v4 = true;
    } else if (inet_pton(AF_INET6, address.c_str(), l->addr.data()) == 1) {
      l->v4 = false;
    } else {
      Finish(*l, CrawlerVerdict::kUnknown, kRetryUnknown);
      return;
    }
    const std::string name = ReverseName(l->addr.data(), l->v4);
    ares_query(channel_, name.c_str(), kClassIn, kTypePtr, &Impl::OnPtr, l.release());
  }

  // The verdict on a lookup's key, and its waiting visits counted.
  void Finish(const Lookup& l, CrawlerVerdict verdict, std::chrono::seconds ttl) {
    std::vector<std::pair<int64_t, int32_t>> waiting;
    {
      std::lock_guard<std::mutex> lock(mu_);
      --in_flight_;
      if (verdict == CrawlerVerdict::kGenuine) ++stats_.genuine;
      if (verdict == CrawlerVerdict::kFake) ++stats_.fake;
      if (verdict == CrawlerVerdict::kUnknown) ++stats_.unknown;
      auto it = entries_.find(l.key);
      if (it == entries_.end() || it->second.verdict != CrawlerVerdict::kPending) return;  // dropped meanwhile
      it->second.verdict = verdict;
      it->second.expires = clock_.Now() + ttl;
      waiting.swap(it->second.waiting);
    }
    if (verdict != CrawlerVerdict::kGenuine || !visits_) return;
    for (const auto& [domain, day] : waiting) visits_->AddVerified(l.crawler, domain, day);
  }

  // The verdict for a query that did not answer with records.
  void FinishFailed(const Lookup& l, int status) {
    if (status == ARES_ENOTFOUND || status == ARES_ENODATA) {
      Finish(l, CrawlerVerdict::kFake, kNegativeTtl);
    } else {
      Finish(l, CrawlerVerdict::kUnknown, kRetryUnknown);
    }
  }

  static void OnPtr(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
    std::unique_ptr<Lookup> l(static_cast<Lookup*>(arg));
    Impl* self = l->impl;
    if (status != ARES_SUCCESS) return self->FinishFailed(*l, status);
    hostent* host = nullptr;
    const int family = l->v4 ? AF_INET : AF_INET6;
    const int rc = ares_parse_ptr_reply(abuf, alen, l->addr.data(), l->v4 ? 4 : 16, family, &host);
    if (rc != ARES_SUCCESS || host == nullptr) {
      if (host) ares_free_hostent(host);
      return self->FinishFailed(*l, rc == ARES_SUCCESS ? ARES_ENODATA : rc);
    }
    l->ttl = MinAnswerTtl(abuf, alen).value_or(0);
    std::string match;
    if (host->h_name && HostOfCrawler(l->crawler, host->h_name)) match = host->h_name;
    for (char** alias = host->h_aliases; match.empty() && alias && *alias; ++alias) {
      if (HostOfCrawler(l->crawler, *alias)) match = *alias;
    }
    ares_free_hostent(host);
    // A name outside the crawler's domains: someone else's address.
    if (match.empty()) return self->Finish(*l, CrawlerVerdict::kFake, Clamp(l->ttl));
    const int type = l->v4 ? kTypeA : kTypeAaaa;
    ares_query(self->channel_, match.c_str(), kClassIn, type, &Impl::OnForward, l.release());
  }

  static void OnForward(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
    std::unique_ptr<Lookup> l(static_cast<Lookup*>(arg));
    Impl* self = l->impl;
    if (status != ARES_SUCCESS) return self->FinishFailed(*l, status);
    constexpr int kMaxAddresses = 32;
    bool found = false;
    uint32_t ttl = l->ttl;
    int n = kMaxAddresses;
    if (l->v4) {
      ares_addrttl addrs[kMaxAddresses];
      if (ares_parse_a_reply(abuf, alen, nullptr, addrs, &n) != ARES_SUCCESS) n = 0;
      for (int i = 0; i < n; ++i) {
        ttl = std::min(ttl, static_cast<uint32_t>(std::max(addrs[i].ttl, 0)));
        found = found || std::memcmp(&addrs[i].ipaddr, l->addr.data(), 4) == 0;
      }
    } else {
      ares_addr6ttl addrs[kMaxAddresses];
      if (ares_parse_aaaa_reply(abuf, alen, nullptr, addrs, &n) != ARES_SUCCESS) n = 0;
      for (int i = 0; i < n; ++i) {
        ttl = std::min(ttl, static_cast<uint32_t>(std::max(addrs[i].ttl, 0)));
        found = found || std::memcmp(&addrs[i].ip6addr, l->addr.data(), 16) == 0;
      }
    }
    if (n == 0) return self->Finish(*l, CrawlerVerdict::kFake, kNegativeTtl);
    self->Finish(*l, found ? CrawlerVerdict::kGenuine : CrawlerVerdict::kFake, Clamp(ttl));
  }

  const VerifierSettings settings_;
  CrawlerVisits* const visits_;
  const common::Clock& clock_;
  bool library_ = false;
  ares_channel channel_ = nullptr;  // used by the RunOnce thread alone
  int wake_fd_ = -1;

  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mu_
  std::deque<std::string> order_;                   // entries_' keys, oldest first; guarded by mu_
  std::deque<std::string> queue_;                   // keys waiting for a lookup; guarded by mu_
  size_t in_flight_ = 0;                            // guarded by mu_
  bool thread_idle_ = true;                         // the thread sleeps until woken; guarded by mu_
  const std::chrono::nanoseconds lookup_interval_;  // 1 s / max_lookups_per_second
  Steady::time_point paid_until_;                   // see MayQueue; guarded by mu_
  Stats stats_;                                     // guarded by mu_

  std::mutex thread_mu_;
  std::thread thread_;  // guarded by thread_mu_
  std::atomic<bool> stop_{false};
};

common::Result<std::unique_ptr<CrawlerVerifier>> CrawlerVerifier::Create(const VerifierSettings& settings,
                                                                         CrawlerVisits* visits,
                                                                         const common::Clock& clock) {
  auto impl = std::make_unique<Impl>(settings, visits, clock);
  if (const common::Status s = impl->Init(); !s.ok()) return s;
  return std::unique_ptr<CrawlerVerifier>(new CrawlerVerifier(std::move(impl)));
}

CrawlerVerifier::CrawlerVerifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CrawlerVerifier::~CrawlerVerifier() = default;

CrawlerVerdict CrawlerVerifier::Check(size_t crawler, std::string_view address, int64_t domain_id, int32_t day) {
  if (crawler >= KnownCrawlers().size()) return CrawlerVerdict::kUnknown;
  return impl_->Check(crawler, address, domain_id, day);
}
void CrawlerVerifier::RunOnce(std::chrono::milliseconds wait) { impl_->RunOnce(wait); }
void CrawlerVerifier::Start() { impl_->Start(); }
void CrawlerVerifier::Stop() { impl_->Stop(); }
CrawlerVerifier::Stats CrawlerVerifier::stats() const { return impl_->stats(); }

}  // namespace quillon
