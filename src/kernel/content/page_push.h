// Pushes the writer's new pages (push_queue.h) to the search engines, host
// by host: IndexNow (a POST of JSON with the host's key) and Baidu's link
// push (a POST of the addresses, one a line, with the group's token). Runs
// only in the kernel that holds the writer lease, as one of its loops; every
// batch is sent only while the lease row still names the pass's holding.
//
// Per host and engine the pass keeps in `push_hosts`: when it may send again
// (a 429 from IndexNow, an error, Baidu's day quota used up), the IndexNow
// address that refused the host (400, 403, 422: nothing more is sent there
// until the setting changes or is switched off and on), the last send, the
// count of the day and the last error, which is printed once when it first
// appears. Queue rows are marked sent as soon as the engine took them, so
// they are never sent twice, and stay in the database until then, so a
// restart loses none.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/db.h"
#include "common/net/http_client.h"
#include "common/status.h"
#include "kernel/core/kernel_state.h"

namespace quillon {

// Baidu's published push address, used when `baidu_push_endpoint` is empty;
// over TLS, since the token travels in the address.
inline constexpr std::string_view kBaiduPushDefaultEndpoint = "https://data.zz.baidu.com/urls";

struct PushOptions {
  // Addresses per request: IndexNow takes at most 10,000, Baidu 2,000.
  size_t indexnow_batch = 10'000;
  size_t baidu_batch = 2'000;
  // Requests per host and engine in one pass.
  int max_batches_per_pass = 10;
  // A new key is used only after every kernel has read it with its domains
  // (DomainMap refresh, KernelState::kDomainRefreshPause), so the engine
  // that checks it finds it.
  std::chrono::milliseconds key_age = std::chrono::minutes(11);
  // The pause after a network failure or an answer that is no verdict (5xx).
  std::chrono::milliseconds retry_after_failure = std::chrono::minutes(5);
  // After a 429 without a usable Retry-After; and the bounds of one.
  std::chrono::milliseconds backoff_429 = std::chrono::hours(1);
  std::chrono::milliseconds max_backoff = std::chrono::hours(24);
  // After a Baidu error answer other than the quota (a wrong token, say).
  std::chrono::milliseconds baidu_error_pause = std::chrono::hours(1);
  net::ClientOptions client = DefaultClient();

  static net::ClientOptions DefaultClient();
};

struct PushPassResult {
  int64_t indexnow_sent = 0;  // addresses the engines took
  int64_t baidu_sent = 0;
};

class PagePusher {
 public:
  // `pool` and `clock` (not owned) outlive the pusher. With `fence` set, a
  // batch is sent only while the lease row names that holding and its term
  // runs.
  PagePusher(db::Pool* pool, const common::Clock& clock, std::optional<WriterFence> fence = std::nullopt,
             PushOptions options = {});

  // One pass: makes the keys of hosts without one, drops what an engine
  // switched off will never send, and sends what is queued. A database
  // failure ends the pass (the queue is untouched).
  common::Result<PushPassResult> Pass();

 private:
  struct Host;
  struct Settings;
  common::Status MakeKeys(int64_t now_ms);
  bool LeaseHeld(int64_t now_ms);
  common::Status PushIndexNow(const Settings& settings, Host& host, int64_t now_ms, PushPassResult& result);
  common::Status PushBaidu(const Settings& settings, Host& host, int64_t now_ms, PushPassResult& result);
  common::Status NoteError(std::string_view engine, const Host& host, std::string error, int64_t wait_until_ms,
                           const std::optional<std::string>& refused_by);
  common::Status NoteSent(std::string_view engine, const Host& host, int64_t count, int64_t now_ms);

  db::Pool* const pool_;
  const common::Clock& clock_;
  const std::optional<WriterFence> fence_;
  const PushOptions options_;
  net::HttpClient client_;
};

// The UTC day of `ms` (milliseconds since 1970) as YYYYMMDD.
int64_t PushDay(int64_t ms);

// The next midnight of Beijing time (UTC+8, Baidu's day) after `ms`.
int64_t NextBaiduDayMs(int64_t ms);

// The push loop: a pass a minute until the process stops.
void PushRun(KernelState& state);

}  // namespace quillon
