// The kernel's settings by environment variable, in one table. The code
// reads each setting through its entry here (ReadEnv) and `Quillon --help`
// prints the table, so a setting the kernel reads is a setting the help
// lists. The texts give the default; the code that parses a value owns the
// rule (kernel_role.h, page_cache_service.h, console_file.h).
#pragma once

#include <cstdlib>

#include "common/console_file.h"

namespace quillon {

// One setting as two string literals, which live as long as the process. A new setting takes two
// edits here: its own object, and that object's address in kEnvSettings. Nothing ties the two
// together at compile time, so a setting left out of the table can still be read through ReadEnv
// but is missing from the help.
struct EnvSetting {
  const char* name;
  const char* help;  // what it sets, and its default
};

inline constexpr EnvSetting kListenSetting{"QUILLON_LISTEN", "address to listen on (default \":80\")"};
inline constexpr EnvSetting kRoleSetting{"QUILLON_ROLE", "\"serve\": serve pages only (default \"full\")"};
inline constexpr EnvSetting kLeaseSecondsSetting{"QUILLON_LEASE_SECONDS", "the writer lease's term (default 30)"};
inline constexpr EnvSetting kPageCacheSecondsSetting{"QUILLON_PAGE_CACHE_SECONDS",
                                                     "page cache freshness bound, 0: off (default 1)"};
// This is the whole budget: the shared rows are counted inside it, not added to it.
inline constexpr EnvSetting kPageCacheMbSetting{"QUILLON_PAGE_CACHE_MB",
                                                "page cache memory in MiB, shared rows included (default 256)"};
// With the default 256 MiB for the whole cache, a quarter leaves 64 MiB for the shared rows.
inline constexpr EnvSetting kSharedRowsMbSetting{"QUILLON_SHARED_ROWS_MB",
                                                 "the shared rows' part of it in MiB (default a quarter)"};
// Separate from the freshness bound: that one is a second by default, while this one allows ten
// minutes for a database that does not answer.
inline constexpr EnvSetting kPageCacheStaleSetting{
    "QUILLON_PAGE_CACHE_STALE_SECONDS",
    "how long stored pages are served while the database does not answer (default 600)"};
inline constexpr EnvSetting kWriterHistorySetting{"QUILLON_WRITER_HISTORY",
                                                  "append a line per page written to this file"};
// A client can send this header itself, which is why the setting names the proxies whose copy
// counts. A CIDR entry covers a range of them in one item.
inline constexpr EnvSetting kTrustedProxiesSetting{
    "QUILLON_TRUSTED_PROXIES", "proxies whose X-Forwarded-For names the client: addresses or CIDRs, comma-separated"};
inline constexpr EnvSetting kCrawlerVerifySetting{"QUILLON_CRAWLER_VERIFY",
                                                  "0: do not verify crawler claims by DNS (default on)"};
inline constexpr EnvSetting kCrawlerResolverSetting{
    "QUILLON_CRAWLER_RESOLVER", "DNS server for crawler checks, host[:port] (default the system's)"};
inline constexpr EnvSetting kCrawlerVerifyCacheSetting{"QUILLON_CRAWLER_VERIFY_CACHE",
                                                       "crawler verdicts kept (default 100000)"};
// Limits how many checks start, not how many are running: at 200 a second, 1000 new claims need
// about five seconds just to be started.
inline constexpr EnvSetting kCrawlerVerifyRateSetting{
    "QUILLON_CRAWLER_VERIFY_RATE", "crawler checks (DNS lookups) started per second at most (default 200)"};
inline constexpr EnvSetting kAccessLogSetting{"QUILLON_ACCESS_LOG",
                                              "write an access log (vhost combined) to this file"};
// 1024 MiB is 1 GiB, sixteen times the default cap of the console file.
inline constexpr EnvSetting kAccessLogMaxSetting{"QUILLON_ACCESS_LOG_MAX", "that file's cap in MiB (default 1024)"};
inline constexpr EnvSetting kMetricsListenSetting{"QUILLON_METRICS_LISTEN",
                                                  "serve /metrics on this address (default off)"};
inline constexpr EnvSetting kRequestLinesSetting{
    "QUILLON_REQUEST_LINES", "\"0\": no console lines per request (the host and the request line); default on"};
inline constexpr EnvSetting kIoThreadsSetting{
    "QUILLON_IO_THREADS", "threads reading and writing connections, 1 to 256 (default one per core)"};
// Tied to QUILLON_IO_THREADS: its default of one thread per core meets the condition, and a count
// above the number of cores does not.
inline constexpr EnvSetting kIoPinSetting{
    "QUILLON_IO_PIN",
    "\"0\": event loops not kept each on a core of its own (default kept, when no more than the cores)"};
// 1 and 2 are kBeside and kRedirect of HttpsMode. The mode counts here as it stands at start,
// although the `config` row is read again with each domain scan.
inline constexpr EnvSetting kListenTlsSetting{
    "QUILLON_LISTEN_TLS", "address for HTTPS, opened when the group's https is 1 or 2 at start (default \":443\")"};
inline constexpr EnvSetting kTlsKeyFileSetting{
    "QUILLON_TLS_KEY_FILE", "key file sealing the stored private keys (default tls-seal.key beside config.txt)"};
inline constexpr EnvSetting kTlsCertCacheSetting{"QUILLON_TLS_CERT_CACHE",
                                                 "certificates kept loaded for handshakes (default 10000)"};
// The window slides: the limit holds for any three hours, not for fixed blocks of the day.
inline constexpr EnvSetting kAcmeMaxOrdersSetting{"QUILLON_ACME_MAX_ORDERS",
                                                  "certificate orders in any 3 hours, at most 300 (default 100)"};
inline constexpr EnvSetting kAcmeCaFileSetting{"QUILLON_ACME_CA_FILE",
                                               "CA file the ACME server is verified with (default the system's)"};
// Browsers remember this for the given number of seconds, so a large value keeps visitors on HTTPS
// for that long even after the mode is changed back.
inline constexpr EnvSetting kHstsSecondsSetting{
    "QUILLON_HSTS_SECONDS", "Strict-Transport-Security max-age sent over HTTPS in https mode 2, 0: none (default 0)"};
// The name comes from the constant in common/console_file.h and is not spelled again here, so a
// rename there reaches the help too.
inline constexpr EnvSetting kConsoleLogSetting{common::kConsoleLogEnv, "write the console to this file instead"};
inline constexpr EnvSetting kConsoleLogMaxSetting{common::kConsoleLogMaxEnv, "that file's cap in MiB (default 64)"};

// Every setting, in the order the help lists them.
inline constexpr const EnvSetting* kEnvSettings[] = {
    &kListenSetting,
    &kRoleSetting,
    &kLeaseSecondsSetting,
    &kPageCacheSecondsSetting,
    &kPageCacheMbSetting,
    &kSharedRowsMbSetting,
    &kPageCacheStaleSetting,
    &kWriterHistorySetting,
    &kTrustedProxiesSetting,
    &kCrawlerVerifySetting,
    &kCrawlerResolverSetting,
    &kCrawlerVerifyCacheSetting,
    &kCrawlerVerifyRateSetting,
    &kAccessLogSetting,
    &kAccessLogMaxSetting,
    &kMetricsListenSetting,
    &kRequestLinesSetting,
    &kIoThreadsSetting,
    &kIoPinSetting,
    &kListenTlsSetting,
    &kTlsKeyFileSetting,
    &kTlsCertCacheSetting,
    &kAcmeMaxOrdersSetting,
    &kAcmeCaFileSetting,
    &kHstsSecondsSetting,
    &kConsoleLogSetting,
    &kConsoleLogMaxSetting,
};

// The setting's value, or nullptr when the variable is not set.
inline const char* ReadEnv(const EnvSetting& setting) { return std::getenv(setting.name); }

}  // namespace quillon
