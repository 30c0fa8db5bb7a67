#include "kernel/tls/tls_context.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <set>
#include <string>
#include <vector>

#include "kernel/tls/testing/memory_handshake.h"
#include "kernel/tls/testing/test_certificates.h"
#include "support/manual_clock.h"
#include "support/test_db.h"

namespace quillon::tls {
namespace {

using testing::MemoryHandshake;
using testing::Outcome;
using testing::SelfSigned;
using testing_support::DbTest;
using testing_support::ManualClock;

constexpr int64_t kValidFor = 365 * 24 * 3600;

// One kernel's HTTPS side: its cache, its ring of ticket keys and the SSL
// context its listener would use, over a store shared with other kernels.
struct Kernel {
  Kernel(CertStore* store, const common::Clock& clock, std::set<std::string> map, bool pause_for_loads = false)
      : cache(
            store, clock, {}, [map](const std::string& h) { return map.contains(h); },
            [this](const std::string& h) { missing.push_back(h); }),
        serving(&cache, &tickets, pause_for_loads),
        ctx(SSL_CTX_new(TLS_server_method())) {
    EXPECT_TRUE(serving.SetUp(ctx).ok());
  }
  ~Kernel() { SSL_CTX_free(ctx); }
  CertificateCache cache;
  TicketKeyRing tickets;
  TlsServing serving;
  SSL_CTX* ctx;
  std::vector<std::string> missing;
};

class TlsContextTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    store_ = std::make_unique<CertStore>(&pool(), &seal_);
    const int64_t now = common::SystemClock().WallSeconds();  // the client checks dates at real time
    cert_ = SelfSigned({"example.com", "www.example.com"}, now - 60, now + kValidFor);
    ASSERT_TRUE(store_->SaveOrdered("example.com", cert_, now).ok());
  }
  ManualClock clock_;
  KeySeal seal_ = KeySeal::FromRawKey(std::string(KeySeal::kKeyBytes, 't')).value();
  std::unique_ptr<CertStore> store_;
  IssuedCertificate cert_;
};

// The same choices whether the callback reads the store itself or pauses
// the handshake for the server to load it on a worker; paused, a handshake
// waits at most once, only for a host of the map not in memory yet.
TEST_F(TlsContextTest, TheServerNameChoosesTheCertificateAndAnythingElseFailsAtOnce) {
  for (const bool pause : {false, true}) {
    SCOPED_TRACE(pause ? "paused for loads" : "loads in the callback");
    Kernel k(store_.get(), clock_, {"example.com", "nocert.example"}, pause);
    const struct {
      const char* sni;
      bool ok;
    } cases[] = {
        {"example.com", true},    {"WWW.Example.com", true}, {"", false},  // no name: no default certificate
        {"other.example", false}, {"nocert.example", false},
    };
    int pauses = 0;
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
      for (const auto& c : cases) {
        Outcome o = MemoryHandshake(k.ctx, c.sni, cert_.chain_pem, version, nullptr, &k.serving);
        EXPECT_EQ(o.ok, c.ok) << c.sni << " version " << version << ": " << o.error;
        EXPECT_LE(o.pauses, 1);
        pauses += o.pauses;
        SSL_SESSION_free(o.session);
      }
    }
    // Once for example.com (its www. name shares the loaded copy), once to
    // learn nocert.example has none; never for a name outside the map.
    EXPECT_EQ(pauses, pause ? 2 : 0);
    EXPECT_EQ(k.cache.loads(), 2u);
    // Two rounds of handshakes for the host without a certificate asked for
    // it once; the name outside the map never.
    EXPECT_EQ(k.missing, std::vector<std::string>{"nocert.example"});
  }
}

TEST_F(TlsContextTest, ASessionResumesOnAnotherKernelOfTheGroupOnlyUnderTheGroupsKeys) {
  const int64_t now = clock_.WallSeconds();
  ASSERT_TRUE(store_->RotateTicketKeys(now, 3600, 3 * 3600).ok());
  Kernel first(store_.get(), clock_, {"example.com"});
  Kernel second(store_.get(), clock_, {"example.com"});
  ASSERT_TRUE(first.tickets.Reload(*store_).ok());
  ASSERT_TRUE(second.tickets.Reload(*store_).ok());
  // A kernel of another group: keys of its own.
  Kernel stranger(store_.get(), clock_, {"example.com"});
  stranger.tickets.Set({TicketKey{1, std::string(CertStore::kTicketKeyBytes, 'x'), now}});

  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    Outcome full = MemoryHandshake(first.ctx, "example.com", cert_.chain_pem, version);
    ASSERT_TRUE(full.ok) << full.error;
    EXPECT_FALSE(full.resumed);
    Outcome there = MemoryHandshake(second.ctx, "example.com", cert_.chain_pem, version, full.session);
    EXPECT_TRUE(there.ok && there.resumed) << there.error;
    Outcome foreign = MemoryHandshake(stranger.ctx, "example.com", cert_.chain_pem, version, full.session);
    EXPECT_TRUE(foreign.ok && !foreign.resumed) << foreign.error;

    // After a rotation the ticket under the older key still resumes.
    ASSERT_TRUE(store_->RotateTicketKeys(now + 3601 + (version == TLS1_3_VERSION ? 3601 : 0), 3600, 3 * 3600).ok());
    ASSERT_TRUE(second.tickets.Reload(*store_).ok());
    ASSERT_GE(second.tickets.size(), 2u);
    Outcome rotated = MemoryHandshake(second.ctx, "example.com", cert_.chain_pem, version, full.session);
    EXPECT_TRUE(rotated.ok && rotated.resumed) << rotated.error;
    for (Outcome* o : {&full, &there, &foreign, &rotated}) SSL_SESSION_free(o->session);
  }
}

TEST_F(TlsContextTest, WithoutTicketKeysHandshakesStillSucceed) {
  Kernel k(store_.get(), clock_, {"example.com"});
  Outcome o = MemoryHandshake(k.ctx, "example.com", cert_.chain_pem, TLS1_3_VERSION);
  EXPECT_TRUE(o.ok) << o.error;
  Outcome again = MemoryHandshake(k.ctx, "example.com", cert_.chain_pem, TLS1_3_VERSION, o.session);
  EXPECT_TRUE(again.ok && !again.resumed);
  SSL_SESSION_free(o.session);
  SSL_SESSION_free(again.session);
}

}  // namespace
}  // namespace quillon::tls
