/*
 * Drains the queue of new page addresses to two search engines, one host and one engine at a time.
 * PushRun keeps one pusher and runs a pass a minute. A pass makes missing keys, reads the settings
 * anew, marks the rows that will not be sent, sends the rest in batches and at the end deletes
 * rows marked done for both engines. The two marks on a row are independent, so a page that one
 * engine puts off stays queued for that engine alone. Waits, refusals and last errors live in
 * `push_hosts`, so a new pusher carries on where the former stopped.
 */
#include "kernel/content/page_push.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/console.h"
#include "common/text.h"
#include "kernel/content/push_queue.h"
#include "kernel/core/indexnow_key.h"

namespace quillon {

namespace {

constexpr std::string_view kModule = "推送模块";
constexpr int64_t kDayMs = 24LL * 3600 * 1000;
// China keeps UTC+8 all year, so a fixed offset is enough to find Baidu's midnight.
constexpr int64_t kBeijingOffsetMs = 8LL * 3600 * 1000;
constexpr size_t kMaxErrorBytes = 250;

int64_t Ms(std::chrono::milliseconds d) { return d.count(); }

// Percent-encodes byte by byte all but letters, digits and "-._~". The & in a token becomes %26
// and so cannot start another parameter.
std::string UrlEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    // A plain char may be negative, for which std::isalnum is undefined and the shift below would
    // index outside kHex.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      // High half first: '&' is 0x26, so kHex[2] and kHex[6] give "%26".
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

// The host's origin ("https://www.a.example") under the group's canonical
// mode: "www." or the bare name when the mode says so, else the name the
// domain's article prefix uses (the bare name when it names another host).
// The scheme is the prefix's.
std::string Origin(std::string_view domain, std::string_view url, int canonical_mode) {
  // Any other prefix, one without a scheme included, gives http.
  const bool https = url.starts_with("https://");
  std::string host(domain);
  if (canonical_mode == 1) {
    host = "www." + host;
  } else if (canonical_mode != 2) {
    const size_t scheme_end = url.find("://");
    if (scheme_end != std::string_view::npos) {
      const size_t start = scheme_end + 3;
      const std::string_view name = url.substr(start, url.find_first_of(":/?#", start) - start);
      if (common::EqualsNoCase(name, "www." + std::string(domain))) host = "www." + host;
    }
  }
  return (https ? "https://" : "http://") + host;
}

// The address of a queued page on `origin`.
std::string PageUrl(std::string_view origin, std::string_view url, int64_t domain_id, int kind, int64_t ref) {
  // A list page with ref 7 on domain 1 becomes "/list?w=7&d=1"; any other kind is treated as an
  // article and gets its ref appended to the prefix.
  if (kind == static_cast<int>(PushKind::kList)) {
    return std::string(origin) + "/list?w=" + std::to_string(ref) + "&d=" + std::to_string(domain_id);
  }
  // The article prefix's path and query on the origin ("/news?id=").
  std::string_view path = url;
  if (const size_t scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    const size_t path_start = url.find_first_of("/?#", scheme_end + 3);
    path = path_start == std::string_view::npos ? std::string_view("/") : url.substr(path_start);
  }
  std::string out(origin);
  if (!path.starts_with('/')) out.push_back('/');
  out += path;
  return out + std::to_string(ref);
}

// Control characters become spaces, so an engine's answer with line breaks stays on one console
// line.
std::string Clip(std::string s) {
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  if (s.size() > kMaxErrorBytes) s.resize(kMaxErrorBytes);
  return s;
}

// Retry-After in seconds, or -1.
int64_t RetryAfterSeconds(const net::ClientResponse& r) {
  // HTTP also allows a date in this header. A value that ParseDecimal does not read is passed
  // over, and the -1 makes the caller fall back to its own pause.
  for (const auto& [name, value] : r.headers) {
    if (common::EqualsNoCase(name, "Retry-After")) {
      if (auto n = common::ParseDecimal(value)) return *n;
    }
  }
  return -1;
}

}  // namespace

// The `config` row as read at the start of a pass. An empty IndexNow endpoint or an empty Baidu
// token means that engine is off.
struct PagePusher::Settings {
  std::string indexnow_endpoint;
  std::string baidu_token;
  std::string baidu_endpoint;
  int canonical = 0;
};

// One served domain with its `push_hosts` row, loaded once per pass. A wait or refusal stored by
// NoteError is not copied back here, so it holds from the next pass on; within this pass the push
// methods stop by returning.
struct PagePusher::Host {
  int64_t domain_id = 0;
  std::string domain;
  std::string url;
  std::string origin;
  std::string key;
  int64_t key_made_ms = 0;
  int64_t indexnow_wait_until_ms = 0;
  // Holds the address that refused instead of a flag, so a changed endpoint no longer matches and
  // is tried at once.
  std::optional<std::string> indexnow_refused_by;
  std::string indexnow_last_error;
  int64_t baidu_wait_until_ms = 0;
  std::string baidu_last_error;
};

net::ClientOptions PushOptions::DefaultClient() {
  net::ClientOptions o;
  o.connect_timeout = std::chrono::seconds(10);
  o.request_timeout = std::chrono::seconds(60);
  o.max_body_bytes = 64 * 1024;
  o.user_agent = net::LibraryUserAgent();
  return o;
}

// floor goes to the earlier day for times before 1970 too, where a cast would round toward zero.
// 1,700,000,000,000 ms is 2023-11-14 in UTC, so 20,230,000 + 1,100 + 14 = 20231114.
int64_t PushDay(int64_t ms) {
  const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(
      std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms)));
  const std::chrono::year_month_day ymd(day);
  return static_cast<int>(ymd.year()) * 10000 + static_cast<int64_t>(static_cast<unsigned>(ymd.month())) * 100 +
         static_cast<unsigned>(ymd.day());
}

// Shifts to Beijing time, goes one past the whole days and shifts back. For 0 the local time is
// 28,800,000, no whole day has passed, and 86,400,000 - 28,800,000 = 57,600,000, which is 16:00
// UTC. At midnight itself the result is the following midnight, so it lies after `ms`.
int64_t NextBaiduDayMs(int64_t ms) {
  const int64_t local = ms + kBeijingOffsetMs;
  return (local / kDayMs + 1) * kDayMs - kBeijingOffsetMs;
}

// The client is built from the member because `options` has been moved from by then. This relies
// on options_ being declared before client_, as members are initialised in that order.
PagePusher::PagePusher(db::Pool* pool, const common::Clock& clock, std::optional<WriterFence> fence,
                       PushOptions options)
    : pool_(pool), clock_(clock), fence_(std::move(fence)), options_(std::move(options)), client_(options_.client) {}

// The LEFT JOIN leaves just the served domains without a host row. The key is stored with the time
// it was made, from which PushIndexNow counts its age.
common::Status PagePusher::MakeKeys(int64_t now_ms) {
  auto missing = pool_->Query(
      "SELECT d.`id` FROM `domains` d LEFT JOIN `push_hosts` p ON p.`domain_id`=d.`id` "
      "WHERE d.`work`='yes' AND p.`domain_id` IS NULL");
  if (!missing.ok()) return missing.status();
  for (const db::Row& row : missing->rows) {
    // IGNORE keeps a duplicate from failing the pass: a host row inserted by another kernel since
    // the query stands, with its key.
    auto made =
        pool_->Execute("INSERT IGNORE INTO `push_hosts` (`domain_id`,`indexnow_key`,`key_made_ms`) VALUES (?,?,?)",
                       {common::IntOr(row[0]), MakeIndexNowKey(), now_ms});
    if (!made.ok()) return made.status();
  }
  return common::Status::Ok();
}

// Without a fence there is no lease to check. A failed query counts as not held, so in doubt
// nothing is sent and the rows stay queued.
bool PagePusher::LeaseHeld(int64_t now_ms) {
  if (!fence_) return true;
  auto held = pool_->Query("SELECT 1 FROM `writer_lease` WHERE `id`=1 AND `holder`=? AND `fence`=? AND `expires_ms`>?",
                           {fence_->holder, fence_->number, now_ms});
  return held.ok() && !held->rows.empty();
}

common::Status PagePusher::NoteError(std::string_view engine, const Host& host, std::string error,
                                     int64_t wait_until_ms, const std::optional<std::string>& refused_by) {
  // Clipped before the comparison, because the stored text was clipped too; a long error would
  // otherwise look new at every pass and be printed each time.
  error = Clip(std::move(error));
  const std::string& last = engine == "indexnow" ? host.indexnow_last_error : host.baidu_last_error;
  if (error != last) common::PrintConsoleLine(kModule, host.domain + " " + std::string(engine) + ": " + error);
  // The refusal is written with every IndexNow error, so a nullopt clears an older one. For Baidu
  // `refused_by` is not used.
  if (engine == "indexnow") {
    return pool_
        ->Execute(
            "UPDATE `push_hosts` SET `indexnow_last_error`=?,`indexnow_wait_until_ms`=?,`indexnow_refused_by`=? "
            "WHERE `domain_id`=?",
            {error, wait_until_ms, refused_by, host.domain_id})
        .status();
  }
  return pool_
      ->Execute("UPDATE `push_hosts` SET `baidu_last_error`=?,`baidu_wait_until_ms`=? WHERE `domain_id`=?",
                {error, wait_until_ms, host.domain_id})
      .status();
}

// `engine` becomes part of the column names, so it must be one of the fixed words "indexnow" and
// "baidu". Five addresses and then three on one day make 8; three on the next day start again from
// 0 and make 3.
common::Status PagePusher::NoteSent(std::string_view engine, const Host& host, int64_t count, int64_t now_ms) {
  const std::string p(engine);
  // SET runs left to right: the count is read against the old day.
  return pool_
      ->Execute("UPDATE `push_hosts` SET `" + p + "_last_sent_ms`=?,`" + p + "_today`=IF(`" + p + "_day`=?,`" + p +
                    "_today`,0)+?,`" + p + "_day`=?,`" + p + "_last_error`=NULL WHERE `domain_id`=?",
                {now_ms, PushDay(now_ms), count, PushDay(now_ms), host.domain_id})
      .status();
}

// Trouble with the engine is no error to the caller: it is noted in `push_hosts` and the result is
// Ok, so the other hosts still get their turn. An error status means that a statement failed.
common::Status PagePusher::PushIndexNow(const Settings& settings, Host& host, int64_t now_ms, PushPassResult& result) {
  // With the default of 11 minutes a key made at 0 is first used at 660,000 ms; until then the
  // pages just wait in the queue.
  if (host.key.empty() || now_ms - host.key_made_ms < Ms(options_.key_age)) return common::Status::Ok();
  if (host.indexnow_wait_until_ms > now_ms) return common::Status::Ok();
  if (host.indexnow_refused_by && *host.indexnow_refused_by == settings.indexnow_endpoint) return common::Status::Ok();
  // By default 10 requests of 10,000 addresses, so a host with more than 100,000 pages leaves the
  // rest to the next pass and the hosts behind it are not held up for long.
  for (int batch = 0; batch < options_.max_batches_per_pass; ++batch) {
    auto rows = pool_->Query(
        "SELECT `id`,`kind`,`ref_id` FROM `push_queue` WHERE `domain_id`=? AND `indexnow_done`=0 ORDER BY `id` LIMIT ?",
        {host.domain_id, static_cast<int64_t>(options_.indexnow_batch)});
    if (!rows.ok()) return rows.status();
    if (rows->rows.empty()) return common::Status::Ok();
    // Asked again before each batch, since sending may outlast the lease. A lost lease ends the
    // host quietly and leaves its rows to the new holder.
    if (!LeaseHeld(now_ms)) return common::Status::Ok();
    nlohmann::json urls = nlohmann::json::array();
    int64_t last_id = 0;
    for (const db::Row& r : rows->rows) {
      // The rows come in id order, so this ends as the highest id, and the batch can be marked as
      // a range.
      last_id = common::IntOr(r[0]);
      urls.push_back(
          PageUrl(host.origin, host.url, host.domain_id, static_cast<int>(common::IntOr(r[1])), common::IntOr(r[2])));
    }
    const std::string name = host.origin.substr(host.origin.find("://") + 3);
    const nlohmann::json body = {
        {"host", name}, {"key", host.key}, {"keyLocation", host.origin + "/" + host.key + ".txt"}, {"urlList", urls}};
    net::ClientRequest request;
    request.method = "POST";
    request.url = settings.indexnow_endpoint;
    request.headers = {"Content-Type: application/json; charset=utf-8"};
    request.body = body.dump();
    auto answer = client_.Send(request);
    if (!answer.ok()) {
      return NoteError("indexnow", host, answer.status().message(), now_ms + Ms(options_.retry_after_failure),
                       std::nullopt);
    }
    const long status = answer->status;
    if (status == 200 || status == 202) {
      // The upper bound leaves out pages queued while the request ran: after a batch with ids 1 to
      // 3, a new row 4 keeps its mark at 0 and goes with a later batch.
      auto done = pool_->Execute(
          "UPDATE `push_queue` SET `indexnow_done`=1 WHERE `domain_id`=? AND `indexnow_done`=0 AND `id`<=?",
          {host.domain_id, last_id});
      if (!done.ok()) return done.status();
      const auto count = static_cast<int64_t>(rows->rows.size());
      result.indexnow_sent += count;
      if (auto s = NoteSent("indexnow", host, count, now_ms); !s.ok()) return s;
      host.indexnow_last_error.clear();
      // A batch that was not full emptied the queue, which spares another query.
      if (rows->rows.size() < options_.indexnow_batch) return common::Status::Ok();
      continue;
    }
    const std::string error = "HTTP " + std::to_string(status);
    if (status == 429) {
      const int64_t after = RetryAfterSeconds(*answer);
      // "120" waits 120,000 ms and "200000" is cut to the 24 hours of max_backoff. A missing, zero
      // or unreadable value gives the hour of backoff_429.
      const int64_t wait = after > 0 ? std::min(after * 1000, Ms(options_.max_backoff)) : Ms(options_.backoff_429);
      return NoteError("indexnow", host, error + " (too many requests)", now_ms + wait, std::nullopt);
    }
    // The wait is 0 because the stored endpoint, not a time, holds the host back.
    if (status == 400 || status == 403 || status == 422) {
      // The engine refuses the request itself (the key, the host, the
      // addresses): sending again would be refused again.
      return NoteError("indexnow", host, error + " (refused; check the key and the endpoint) " + answer->body, 0,
                       settings.indexnow_endpoint);
    }
    return NoteError("indexnow", host, error, now_ms + Ms(options_.retry_after_failure), std::nullopt);
  }
  return common::Status::Ok();
}

// The same loop as PushIndexNow with its own marks and wait, but without a key to age and without
// a lasting refusal: each error here ends in a pause.
common::Status PagePusher::PushBaidu(const Settings& settings, Host& host, int64_t now_ms, PushPassResult& result) {
  if (host.baidu_wait_until_ms > now_ms) return common::Status::Ok();
  for (int batch = 0; batch < options_.max_batches_per_pass; ++batch) {
    auto rows = pool_->Query(
        "SELECT `id`,`kind`,`ref_id` FROM `push_queue` WHERE `domain_id`=? AND `baidu_done`=0 ORDER BY `id` LIMIT ?",
        {host.domain_id, static_cast<int64_t>(options_.baidu_batch)});
    if (!rows.ok()) return rows.status();
    if (rows->rows.empty()) return common::Status::Ok();
    if (!LeaseHeld(now_ms)) return common::Status::Ok();
    std::string body;
    int64_t last_id = 0;
    for (const db::Row& r : rows->rows) {
      last_id = common::IntOr(r[0]);
      body +=
          PageUrl(host.origin, host.url, host.domain_id, static_cast<int>(common::IntOr(r[1])), common::IntOr(r[2]));
      body += '\n';
    }
    net::ClientRequest request;
    request.method = "POST";
    // An endpoint that already has a query gets its parameters joined with "&".
    request.url = settings.baidu_endpoint + (settings.baidu_endpoint.find('?') == std::string::npos ? "?" : "&") +
                  "site=" + UrlEncode(host.origin) + "&token=" + UrlEncode(settings.baidu_token);
    request.headers = {"Content-Type: text/plain"};
    request.body = std::move(body);
    auto answer = client_.Send(request);
    if (!answer.ok()) {
      return NoteError("baidu", host, answer.status().message(), now_ms + Ms(options_.retry_after_failure),
                       std::nullopt);
    }
    // With exceptions off, text that is not JSON gives a discarded value, for which is_object() is
    // false, so it is handled below like a server error.
    const nlohmann::json json = nlohmann::json::parse(answer->body, nullptr, false);
    const bool object = json.is_object();
    if (answer->status != 200 || !object || !json.contains("success")) {
      // contains() comes first because the const operator[] must not be asked for a missing key.
      const std::string message = object && json.contains("message") && json["message"].is_string()
                                      ? json["message"].get<std::string>()
                                      : answer->body;
      const std::string error = "HTTP " + std::to_string(answer->status) + " " + message;
      // The day's quota is used up: back at the next day.
      const bool quota = message.find("over quota") != std::string::npos;
      // A 5xx or an answer that is not a JSON object, such as 503 with "busy", says nothing about
      // the pages, so the short pause applies.
      if (answer->status >= 500 || !object) {
        return NoteError("baidu", host, error, now_ms + Ms(options_.retry_after_failure), std::nullopt);
      }
      return NoteError("baidu", host, error, quota ? NextBaiduDayMs(now_ms) : now_ms + Ms(options_.baidu_error_pause),
                       std::nullopt);
    }
    // Taken: the addresses Baidu calls not of the site or not valid will
    // never be taken, so they leave the queue too, and are printed.
    auto done =
        pool_->Execute("UPDATE `push_queue` SET `baidu_done`=1 WHERE `domain_id`=? AND `baidu_done`=0 AND `id`<=?",
                       {host.domain_id, last_id});
    if (!done.ok()) return done.status();
    // This may be less than the batch: of two addresses with one invalid, both rows are marked but
    // 1 is counted.
    const int64_t success = json["success"].is_number_integer() ? json["success"].get<int64_t>() : 0;
    result.baidu_sent += success;
    if (auto s = NoteSent("baidu", host, success, now_ms); !s.ok()) return s;
    host.baidu_last_error.clear();
    // Must follow NoteSent, which sets the last error to NULL. The wait of 0 lets the next batch
    // go on.
    for (const char* list : {"not_same_site", "not_valid"}) {
      if (json.contains(list) && json[list].is_array() && !json[list].empty()) {
        const std::string error = std::string(list) + ": " + json[list].dump();
        if (auto s = NoteError("baidu", host, error, 0, std::nullopt); !s.ok()) return s;
        host.baidu_last_error = Clip(error);
      }
    }
    // Must come after the lists above, whose wait of 0 would otherwise overwrite the wait until
    // midnight. An answer without "remain" sets no wait.
    if (json.contains("remain") && json["remain"].is_number_integer() && json["remain"].get<int64_t>() <= 0) {
      return NoteError("baidu", host, "day quota used up (remain 0)", NextBaiduDayMs(now_ms), std::nullopt);
    }
    if (rows->rows.size() < options_.baidu_batch) return common::Status::Ok();
  }
  return common::Status::Ok();
}

// The order matters: keys come first because the host query joins `push_hosts`, and rows that will
// not be sent are marked before hosts are chosen, so that a host with nothing else queued is left
// out. The whole pass works with one time.
common::Result<PushPassResult> PagePusher::Pass() {
  const int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_.WallNow().time_since_epoch()).count();
  PushPassResult result;
  if (auto s = MakeKeys(now_ms); !s.ok()) return s;
  auto config = pool_->Query(
      "SELECT `indexnow_endpoint`,`baidu_push_token`,`baidu_push_endpoint`,`canonical_host` FROM `config` "
      "WHERE `id`=1");
  if (!config.ok()) return config.status();
  Settings settings;
  // Without a `config` row both engines stay off.
  if (!config->rows.empty()) {
    const db::Row& c = config->rows[0];
    settings.indexnow_endpoint = std::string(common::TrimWhitespace(c.Text(0)));
    settings.baidu_token = std::string(common::TrimWhitespace(c.Text(1)));
    settings.baidu_endpoint = std::string(common::TrimWhitespace(c.Text(2)));
    settings.canonical = static_cast<int>(common::IntOr(c[3]));
  }
  // The default address does not switch Baidu on; the token alone decides that.
  if (settings.baidu_endpoint.empty()) settings.baidu_endpoint = kBaiduPushDefaultEndpoint;
  const bool indexnow = !settings.indexnow_endpoint.empty();
  const bool baidu = !settings.baidu_token.empty();
  // An engine switched off sends nothing of what was queued meanwhile, and
  // switching IndexNow off and on again lifts a refusal.
  if (!indexnow) {
    for (const char* sql :
         {"UPDATE `push_queue` SET `indexnow_done`=1 WHERE `indexnow_done`=0",
          "UPDATE `push_hosts` SET `indexnow_refused_by`=NULL WHERE `indexnow_refused_by` IS NOT NULL"}) {
      if (auto r = pool_->Execute(sql); !r.ok()) return r.status();
    }
  }
  if (!baidu) {
    if (auto r = pool_->Execute("UPDATE `push_queue` SET `baidu_done`=1 WHERE `baidu_done`=0"); !r.ok()) {
      return r.status();
    }
  }
  // Pages of domains that are gone or no longer served.
  if (auto r = pool_->Execute("UPDATE `push_queue` q LEFT JOIN `domains` d ON d.`id`=q.`domain_id` AND d.`work`='yes' "
                              "SET q.`indexnow_done`=1,q.`baidu_done`=1 WHERE d.`id` IS NULL");
      !r.ok()) {
    return r.status();
  }
  if (indexnow || baidu) {
    // A host is chosen when either engine still has a page of it; for the other engine the push
    // method then finds no rows and returns.
    auto hosts = pool_->Query(
        "SELECT d.`id`,d.`domain`,d.`url`,p.`indexnow_key`,p.`key_made_ms`,p.`indexnow_wait_until_ms`,"
        "p.`indexnow_refused_by`,p.`indexnow_last_error`,p.`baidu_wait_until_ms`,p.`baidu_last_error` "
        "FROM `domains` d JOIN `push_hosts` p ON p.`domain_id`=d.`id` WHERE d.`work`='yes' AND d.`id` IN "
        "(SELECT `domain_id` FROM `push_queue` WHERE `indexnow_done`=0 OR `baidu_done`=0) ORDER BY d.`id`");
    if (!hosts.ok()) return hosts.status();
    for (const db::Row& r : hosts->rows) {
      Host host;
      host.domain_id = common::IntOr(r[0]);
      host.domain = r.Text(1);
      host.url = r.Text(2);
      host.origin = Origin(host.domain, host.url, settings.canonical);
      host.key = r.Text(3);
      host.key_made_ms = common::IntOr(r[4]);
      host.indexnow_wait_until_ms = common::IntOr(r[5]);
      // Taken as an optional, so that NULL, no refusal, stays apart from a text.
      host.indexnow_refused_by = r[6];
      host.indexnow_last_error = r.Text(7);
      host.baidu_wait_until_ms = common::IntOr(r[8]);
      host.baidu_last_error = r.Text(9);
      if (indexnow) {
        // A failed statement ends the pass before the delete below. Rows already marked are not
        // sent again, and a later pass removes them.
        if (auto s = PushIndexNow(settings, host, now_ms, result); !s.ok()) return s;
      }
      if (baidu) {
        if (auto s = PushBaidu(settings, host, now_ms, result); !s.ok()) return s;
      }
    }
  }
  if (auto r = pool_->Execute("DELETE FROM `push_queue` WHERE `indexnow_done`=1 AND `baidu_done`=1"); !r.ok()) {
    return r.status();
  }
  return result;
}

// The first pass runs at once and the next ones follow as long as SleepFor returns true. A failed
// pass is printed and the loop goes on, so a database outage does not end it.
void PushRun(KernelState& state) {
  PushOptions options;
  // The callback refers to `state`, which must therefore outlive the pusher. It reports a stop to
  // the client, so that a shutdown need not wait for a slow engine.
  options.client.abandon = [&state] { return state.stopping(); };
  PagePusher pusher(state.pool, state.clock, state.fence, options);
  do {
    auto pass = pusher.Pass();
    if (!pass.ok()) common::ConsoleWrite("push: " + pass.status().message() + "\n");
  } while (state.SleepFor(std::chrono::minutes(1)));
}

}  // namespace quillon
