/*
 * Checks the trusted-proxy list and the choice of client address with tables of cases. The first
 * test parses one list mixing addresses and blocks and probes both sides of their edges, then
 * tries lists that must come out empty or be refused. The second fixes one set of proxies and
 * varies peer and header, expecting the canonical text each time.
 */
#include "kernel/http/client_address.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

TEST(TrustedProxiesTest, AddressesAndBlocks) {
  auto p = TrustedProxies::Parse(" 10.0.0.1, 172.16.0.0/12,fd00::/8 , ::1,192.0.2.130/25");
  ASSERT_TRUE(p.ok()) << p.status().message();
  const struct {
    const char* address;
    bool trusted;
  } cases[] = {
      {"10.0.0.1", true},        {"10.0.0.2", false},
      {"172.16.0.1", true},      {"172.31.255.255", true},
      {"172.32.0.0", false},     {"fd12:3456::1", true},
      {"fe80::1", false},        {"::1", true},
      {"::ffff:10.0.0.1", true},                          // mapped IPv4 is IPv4
      {"192.0.2.128", true},     {"192.0.2.127", false},  // host bits of a block are ignored
      {"not an address", false}, {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p->Contains(std::string(c.address)), c.trusted) << c.address;
  }
  EXPECT_TRUE(TrustedProxies::Parse("").ok());
  EXPECT_TRUE(TrustedProxies::Parse("")->empty());
  EXPECT_TRUE(TrustedProxies::Parse(" , ")->empty());
  // One bad entry refuses the whole list, even after a good one. A slash must be followed by a
  // number from 0 to 32 for IPv4 or 128 for IPv6.
  for (const char* bad :
       {"10.0.0.1, example.com", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x", "10.0.0.0/-1", "1.2.3"}) {
    EXPECT_FALSE(TrustedProxies::Parse(bad).ok()) << bad;
  }
}

TEST(ClientAddressTest, BelievesTheHeaderOnlyFromTrustedProxies) {
  // The 198.51.100.x and 203.0.113.x addresses in the cases lie outside both blocks, so they count
  // as clients.
  auto proxies = TrustedProxies::Parse("10.0.0.0/8, 2001:db8:ff::/48");
  ASSERT_TRUE(proxies.ok());
  const struct {
    const char* what;
    const char* peer;
    const char* forwarded_for;
    const char* client;
  } cases[] = {
      {"no proxy in front", "203.0.113.5", "", "203.0.113.5"},
      {"an untrusted peer's header is ignored", "203.0.113.5", "198.51.100.1", "203.0.113.5"},
      {"one trusted hop", "10.0.0.1", "198.51.100.1", "198.51.100.1"},
      {"the client's own entries are not taken", "10.0.0.1", "1.1.1.1, 6.6.6.6, 198.51.100.1", "198.51.100.1"},
      {"trusted hops are skipped", "10.0.0.1", "1.1.1.1, 198.51.100.1, 10.9.9.9, 10.0.0.7", "198.51.100.1"},
      {"all trusted: the left-most", "10.0.0.1", "10.1.1.1, 10.2.2.2", "10.1.1.1"},
      {"trusted peer without the header", "10.0.0.1", "", "10.0.0.1"},
      {"garbage stops at the hop that passed it", "10.0.0.1", "198.51.100.1, unknown, 10.0.0.3", "10.0.0.3"},
      {"garbage right away", "10.0.0.1", "<script>", "10.0.0.1"},
      {"ports are dropped", "10.0.0.1", "198.51.100.1:51234", "198.51.100.1"},
      {"bracketed IPv6 with a port", "10.0.0.1", "[2001:db8::1]:443", "2001:db8::1"},
      {"IPv6 written out", "2001:db8:ff::2", "2001:0db8:0000::0001", "2001:db8::1"},
      {"mapped IPv4 peer", "::ffff:10.0.0.1", "198.51.100.1", "198.51.100.1"},
      {"empty entries", "10.0.0.1", "198.51.100.1,, ,", "198.51.100.1"},
      {"the peer is canonicalised", "2001:0db8::0001", "", "2001:db8::1"},
  };
  for (const auto& c : cases) {
    // In the "empty entries" case the walk passes three empty entries from the right before it
    // reaches 198.51.100.1.
    EXPECT_EQ(ClientAddress(c.peer, c.forwarded_for, *proxies), c.client) << c.what;
  }
  // Nobody trusted (the default): the peer, whatever the header says.
  EXPECT_EQ(ClientAddress("10.0.0.1", "198.51.100.1", TrustedProxies()), "10.0.0.1");
}

}  // namespace
}  // namespace http
