/*
 * Joins the domain map, the certificate store, the handshake cache and the order scheduler into
 * one service driven by two loops. A handshake's wish for a host goes from the cache to the
 * scheduler; an order pass obtains certificates through the group's ACME client, and a later watch
 * drops the changed hosts from the cache so that they are read anew. Both paths first bring the
 * scheduler's host list up to date with the domain map. The order loop publishes its kernel state
 * while it runs, which lets the waits inside an order end early when the kernel stops.
 */
#include "kernel/app/https_service.h"

#include <thread>
#include <utility>

#include "common/console.h"
#include "common/text.h"
#include "kernel/core/environment.h"

namespace quillon {

namespace {

using common::Result;
using common::Status;

constexpr std::chrono::seconds kWatchPause{2};
constexpr std::chrono::seconds kOrderPause{10};
// Rows are read again from a little before the last look: a row written in
// the same second, or by a kernel whose clock is a little behind, is not
// missed (dropping a certificate twice costs one load).
constexpr int64_t kWatchOverlapSeconds = 5;

// Zero passes here: a caller that needs at least 1 checks that itself, while the HSTS setting
// takes 0 as a value. Text that does not parse, a negative number and one above `max` all come
// back as nullopt.
std::optional<int64_t> PositiveNumber(const char* value, int64_t max) {
  const auto n = common::ParseDecimal(value ? value : "");
  if (!n || *n < 0 || *n > max) return std::nullopt;
  return *n;
}

// Whether the lease row still names `fence`'s holding, with time left.
bool LeaseHeld(db::Pool& pool, const std::optional<WriterFence>& fence, int64_t now_ms) {
  // Work without a fence is not tied to a lease, so there is nothing to look up.
  if (!fence) return true;
  auto held = pool.Query("SELECT 1 FROM `writer_lease` WHERE `id`=1 AND `holder`=? AND `fence`=? AND `expires_ms`>?",
                         {fence->holder, fence->number, now_ms});
  // A query that fails counts as a lost lease, so a database error holds orders back instead of
  // letting them through.
  return held.ok() && !held->rows.empty();
}

}  // namespace

HttpsSettings HttpsSettings::FromEnvironment(const std::filesystem::path& config_file, std::string* problems) {
  HttpsSettings s;
  // `problems` may be null: the default still applies, and no line is written.
  auto problem = [problems](const EnvSetting& setting, const char* value, const char* rule) {
    if (problems)
      *problems += std::string(setting.name) + ": " + rule + ", not \"" + value + "\"; the default is used\n";
  };
  if (const char* v = ReadEnv(kListenTlsSetting); v && *v) s.listen = v;
  if (const char* v = ReadEnv(kTlsKeyFileSetting); v && *v) {
    s.key_file = v;
  } else {
    s.key_file = tls::KeySeal::PathBeside(config_file);
  }
  if (const char* v = ReadEnv(kTlsCertCacheSetting); v && *v) {
    // A variable that is set but empty counts as unset and gives no problem line. "500" is taken;
    // "0" gets through PositiveNumber but fails the `> 0` test, so the cache size stays 10000 and
    // a line is added.
    const auto n = PositiveNumber(v, 10'000'000);
    if (n && *n > 0) {
      s.cert_cache = static_cast<size_t>(*n);
    } else {
      problem(kTlsCertCacheSetting, v, "a number of certificates from 1");
    }
  }
  if (const char* v = ReadEnv(kAcmeMaxOrdersSetting); v && *v) {
    // With the cap at 300, "300" is accepted and "301" comes back as nullopt, which leaves the
    // default of 100.
    const auto n = PositiveNumber(v, kMaxOrdersCap);
    if (n && *n > 0) {
      s.max_orders = static_cast<int>(*n);
    } else {
      problem(kAcmeMaxOrdersSetting, v, "a number of orders from 1 to 300");
    }
  }
  if (const char* v = ReadEnv(kAcmeCaFileSetting); v && *v) s.acme_ca_file = v;
  if (const char* v = ReadEnv(kHstsSecondsSetting); v && *v) {
    const auto n = PositiveNumber(v, int64_t{10} * 365 * 24 * 3600);
    if (n) {
      s.hsts_seconds = *n;
    } else {
      problem(kHstsSecondsSetting, v, "a number of seconds up to ten years");
    }
  }
  return s;
}

// The ACME client of the group's directory and contact, made again when
// either changes. Used by the order loop's thread only.
class HttpsService::GroupAcme : public tls::CertificateSource {
 public:
  explicit GroupAcme(HttpsService* service) : service_(service) {}

  Result<tls::IssuedCertificate> Obtain(const std::string& host) override {
    const auto group = service_->domains_->Group();
    const std::string directory =
        group->acme_directory.empty() ? std::string(kDefaultAcmeDirectory) : group->acme_directory;
    // The client is kept from one order to the next while directory and contact stay the same. The
    // comparison uses the directory after the default is filled in, so an empty setting and the
    // default written out count as equal.
    if (!client_ || directory != directory_ || group->acme_email != email_) {
      tls::AcmeOptions options = service_->acme_options_;
      options.directory_url = directory;
      options.contact_email = group->acme_email;
      options.ca_file = service_->settings_.acme_ca_file;
      // Waits in slices of 20 ms, so a stop is noticed within about one slice instead of after the
      // whole pause. The steady clock keeps changes of the wall time from stretching or cutting
      // the wait.
      options.sleep = [this](std::chrono::milliseconds d) {
        const auto until = std::chrono::steady_clock::now() + d;
        while (!service_->Stopping() && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      };
      client_ = std::make_unique<tls::AcmeClient>(&service_->store_, options, service_->clock_);
      directory_ = directory;
      email_ = group->acme_email;
    }
    // Once the kernel is stopping, each further host of the pass fails here without a request to
    // the CA.
    if (service_->Stopping()) return Status::Unavailable("stopping");
    return client_->Obtain(host);
  }

 private:
  HttpsService* const service_;
  std::unique_ptr<tls::AcmeClient> client_;
  std::string directory_, email_;
};

Result<std::unique_ptr<HttpsService>> HttpsService::Open(db::Pool* pool, const DomainMap* domains,
                                                         const HttpsSettings& settings, const common::Clock& clock,
                                                         tls::SchedulerOptions scheduler, tls::AcmeOptions acme) {
  auto seal = tls::KeySeal::OpenOrCreate(settings.key_file);
  if (!seal.ok()) return seal.status();
  // The limit from the settings replaces whatever `max_orders` the caller put in `scheduler`.
  scheduler.max_orders = settings.max_orders;
  return std::unique_ptr<HttpsService>(
      new HttpsService(pool, domains, settings, clock, std::move(seal).value(), scheduler, std::move(acme)));
}

// Members are built in the order the header declares them, and several keep pointers to earlier
// ones: the store to the seal, the scheduler to the store and the ACME source, the serving part to
// the cache and the ticket keys. Keep that order when adding or moving a member. The cache's two
// callbacks tell it whether a host is in the domain map and pass a wanted host to the scheduler.
HttpsService::HttpsService(db::Pool* pool, const DomainMap* domains, const HttpsSettings& settings,
                           const common::Clock& clock, tls::KeySeal seal, tls::SchedulerOptions scheduler,
                           tls::AcmeOptions acme)
    : pool_(pool),
      domains_(domains),
      settings_(settings),
      clock_(clock),
      seal_(std::move(seal)),
      acme_options_(std::move(acme)),
      store_(pool, &seal_),
      acme_(std::make_unique<GroupAcme>(this)),
      scheduler_(&store_, acme_.get(), clock, scheduler),
      cache_(
          &store_, clock, tls::CertCacheOptions{.capacity = settings.cert_cache},
          [domains](const std::string& host) { return domains->Lookup(host) != nullptr; },
          [this](const std::string& host) { (void)scheduler_.Want(host); }),
      serving_(&cache_, &tickets_, /*pause_for_loads=*/true),
      watch_since_(clock.WallSeconds()) {}

// Defined here because destroying `acme_` needs the complete GroupAcme, which the header only
// declares.
HttpsService::~HttpsService() = default;

std::optional<http::Response> HttpsService::AnswerChallenge(std::string_view path) {
  return tls::AnswerAcmeChallenge(store_, path);
}

bool HttpsService::HasCertificate(std::string_view host) { return cache_.Find(host) != nullptr; }

void HttpsService::SyncHosts() {
  std::lock_guard<std::mutex> lock(hosts_mu_);
  // The generation is read before the names. If the map changes in between, the older number is
  // recorded and the next call hands the names over again; the other order could miss that change.
  // The lock is needed because the watch and the order pass both come through here.
  const uint64_t generation = domains_->generation();
  if (generation == hosts_generation_) return;
  scheduler_.SetHosts(domains_->Names());
  hosts_generation_ = generation;
}

Status HttpsService::Watch() {
  SyncHosts();
  std::lock_guard<std::mutex> lock(watch_mu_);
  // Taken before the query, so a row written while it runs falls into the next look's span.
  const int64_t now = clock_.WallSeconds();
  auto changed = store_.ChangedSince(watch_since_);
  if (!changed.ok()) return changed.status().WithContext("certificates");
  for (const std::string& host : *changed) cache_.Invalidate(host);
  // Reached only when the query worked; after a failure the next look covers the same span again.
  // A look at second 100 stores 95, so the next one at 102 asks for changes since 95.
  watch_since_ = now - kWatchOverlapSeconds;
  return tickets_.Reload(store_);
}

void HttpsService::WatchLoop(KernelState& state) {
  std::string last_error;
  do {
    const Status s = Watch();
    const std::string error = s.ok() ? "" : s.message();
    if (error != last_error && !error.empty()) common::ConsoleWrite("https: " + error + "\n");
    // A success stores an empty text, so the same error is printed again if it returns after a
    // recovery.
    last_error = error;
  } while (state.SleepFor(kWatchPause));
}

Result<tls::PassReport> HttpsService::OrderPass(const std::function<bool()>& holds_lease) {
  // The mode is checked at each pass, so orders cease once the map's group shows HTTPS off,
  // without ending the loop.
  if (domains_->Group()->https == HttpsMode::kOff) return tls::PassReport{};
  SyncHosts();
  auto report = scheduler_.Pass(holds_lease);
  // Only a pass that fails as a whole ends here; a single host's failure is part of the report and
  // is printed below.
  if (!report.ok()) return report.status();
  for (const std::string& host : report->obtained) {
    common::ConsoleWrite("https: certificate obtained for " + host + "\n");
  }
  for (const std::string& host : report->renewed) {
    common::ConsoleWrite("https: certificate renewed for " + host + "\n");
  }
  for (const auto& [host, reason] : report->failed) {
    common::ConsoleWrite("https: certificate for " + host + " failed: " + reason + "\n");
  }
  return report;
}

void HttpsService::OrderLoop(KernelState& work) {
  work_.store(&work);
  // Reads the clock and the lease row anew at each call, so a lease lost during a pass is noticed
  // at the scheduler's next check. The time is in milliseconds since the epoch, to compare with
  // `expires_ms`.
  auto holds = [this, &work] {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(work.clock.WallNow().time_since_epoch());
    return !work.stopping() && LeaseHeld(*pool_, work.fence, now.count());
  };
  do {
    auto pass = OrderPass(holds);
    const std::string error = pass.ok() ? "" : pass.status().message();
    // The last error is a member, unlike in the watch loop, so it outlasts this call: a later run
    // of the loop that meets the same error at once does not repeat the line.
    if (error != last_pass_error_ && !error.empty()) common::ConsoleWrite("https: " + error + "\n");
    last_pass_error_ = error;
  } while (work.SleepFor(kOrderPause));
  // `work` belongs to the caller and may be gone after the return, so the pointer must not stay
  // behind for Stopping() to follow.
  work_.store(nullptr);
}

}  // namespace quillon
