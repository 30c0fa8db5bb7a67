// The certificate cache's costs: heap bytes per loaded certificate (the
// leaf, its key and the cache entry; ECDSA P-256, self-signed, no
// intermediates), the time of a cold load (a store read, the key opened and
// parsed) and of a warm lookup.
//
//   tls_cert_cache_bench [--certs 1000]
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kernel/tls/cert_cache.h"
#include "kernel/tls/testing/test_certificates.h"
#include "support/test_db.h"

namespace {

using Clock = std::chrono::steady_clock;

int Flag(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  using namespace quillon::tls;
  const int certs = Flag(argc, argv, "--certs", 1000);
  testing_support::TestDatabase database;
  if (!database.ok()) {
    std::fprintf(stderr, "database: %s\n", database.error().c_str());
    return 1;
  }
  const KeySeal seal = KeySeal::FromRawKey(std::string(KeySeal::kKeyBytes, 'b')).value();
  CertStore store(&database.pool(), &seal);
  const int64_t now = common::SystemClock().WallSeconds();
  std::set<std::string> hosts;
  for (int i = 0; i < certs; ++i) {
    const std::string host = "site" + std::to_string(i) + ".example";
    if (!store.SaveOrdered(host, quillon::tls::testing::SelfSigned({host, "www." + host}, now - 60, now + 86400), now)
             .ok()) {
      std::fprintf(stderr, "could not store %s\n", host.c_str());
      return 1;
    }
    hosts.insert(host);
  }
  CertCacheOptions options;
  options.capacity = static_cast<size_t>(certs);
  CertificateCache cache(&store, common::SystemClock(), options,
                         [&](const std::string& h) { return hosts.contains(h); });
  // One load first, so the first-use allocations of OpenSSL and the
  // database connection are not counted per certificate.
  (void)cache.Find("site0.example");
  const size_t before = mallinfo2().uordblks;
  const auto cold_start = Clock::now();
  for (int i = 1; i < certs; ++i) (void)cache.Find("site" + std::to_string(i) + ".example");
  const auto cold = Clock::now() - cold_start;
  const size_t after = mallinfo2().uordblks;
  const auto warm_start = Clock::now();
  constexpr int kRounds = 10;
  for (int r = 0; r < kRounds; ++r) {
    for (int i = 0; i < certs; ++i) (void)cache.Find("site" + std::to_string(i) + ".example");
  }
  const auto warm = Clock::now() - warm_start;
  std::printf("certificates loaded      %d\n", certs);
  std::printf("heap per certificate     %.0f bytes\n", static_cast<double>(after - before) / (certs - 1));
  std::printf("cold load (store read)   %.1f us\n", Micros(cold) / (certs - 1));
  std::printf("warm lookup              %.2f us\n", Micros(warm) / (kRounds * certs));
  return 0;
}
