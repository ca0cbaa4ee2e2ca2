// The subnet scan: the host list from the adapters, the connect time-outs, and scans of a
// loopback /24 of this process's own with fake interfaces on port 5550.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "base/format.h"
#include "base/net/network.h"
#include "base/sim_clock.h"
#include "fakes/fake_xpressnet.h"
#include "sirdal/drivers/lenz/suche.h"

namespace talvor::sirdal::drivers::lenz {
namespace {

using namespace std::chrono_literals;
using netzadresse::Schnittstelle;

// Sets the first laenge bits of a four-byte netmask, high bit first. For 26, bits 0 to 23 fill
// three bytes with FF and bits 24 and 25 give 0x80 | 0x40, so the mask is FF FF FF C0. laenge must
// stay within 0 to 32; a larger one would write past the vector's end.
std::vector<uint8_t> maske(int laenge) {
  std::vector<uint8_t> m(4, 0);
  for (int i = 0; i < laenge; ++i) m[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return m;
}

Schnittstelle adapter(std::vector<uint8_t> ip, int laenge, bool oben = true,
                      bool loopback = false) {
  return {.name = "eth",
          .oben = oben,
          .loopback = loopback,
          .adressen = {{.ip = std::move(ip), .maske = maske(laenge)}}};
}

// Builds hosts 1 to 254 in ascending order without the one given. The tests compare whole vectors,
// so the order counts as well as the content.
std::vector<std::string> netz24(std::string_view vorne, int ohne) {
  std::vector<std::string> r;
  for (int i = 1; i <= 254; ++i)
    if (i != ohne) r.push_back(base::sprintf("%s.%d", vorne, i));
  return r;
}

TEST(LenzScan, TheHostsAreTheSlash24AroundEachOwnAddress) {
  // A /16 is narrowed and a /26 widened to the /24 around the address; without the own address 253
  // hosts remain.
  EXPECT_EQ(localSubnetHosts({adapter({10, 1, 2, 3}, 16)}), netz24("10.1.2", 3));
  EXPECT_EQ(localSubnetHosts({adapter({10, 1, 2, 70}, 26)}), netz24("10.1.2", 70));
  // Prefixes of 31 and 32 bits contribute no hosts instead of being widened like the /26.
  EXPECT_TRUE(localSubnetHosts({adapter({10, 1, 2, 3}, 31), adapter({10, 1, 3, 3}, 32)}).empty());
  EXPECT_TRUE(
      localSubnetHosts({adapter({10, 1, 2, 3}, 24, false), adapter({127, 0, 0, 1}, 8, true, true)})
          .empty());
  // The IPv6-mapped form counts; an address without a mask does not.
  Schnittstelle gemischt = adapter({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 9, 8, 7}, 24);
  gemischt.adressen.push_back({.ip = {10, 5, 5, 5}, .maske = std::nullopt});
  EXPECT_EQ(localSubnetHosts({gemischt}), netz24("10.9.8", 7));

  // Two adapters in one /24 yield each host once, and both own addresses, .3 and .9, are left out.
  std::vector<std::string> zwei =
      localSubnetHosts({adapter({10, 1, 2, 3}, 24), adapter({10, 1, 2, 9}, 24)});
  std::vector<std::string> erwartet = netz24("10.1.2", 3);
  std::erase(erwartet, "10.1.2.9");
  EXPECT_EQ(zwei, erwartet);
}

TEST(LenzScan, TheConnectTimeOutIsAQuarterOfTheBudgetWithinBounds) {
  // A quarter of 200 ms is 50 ms, raised to the lower bound of 120 ms; a quarter of 10 s is 2.5 s,
  // cut to the upper bound of 400 ms.
  EXPECT_EQ(scanVerbindungsFrist(200ms), 120ms);
  EXPECT_EQ(scanVerbindungsFrist(1s), 250ms);
  EXPECT_EQ(scanVerbindungsFrist(10s), 400ms);
}

// Dials that hang for their time-out and fail, counted.
class HaengeNetz final : public net::Network {
 public:
  explicit HaengeNetz(base::Clock& c) : uhr_(c) {}
  base::Clock& clock() override { return uhr_; }
  base::Result<net::ConnPtr> dial(std::string_view, base::Duration timeout) override {
    {
      // This lock must end before the sleep below. Held across it, the dials would run one after
      // another and hoechstens could never pass 1.
      std::lock_guard l(mu);
      ++begonnen;
      hoechstens = std::max(hoechstens, ++laufend);
      frist = timeout;
    }
    uhr_.sleep(timeout);
    std::lock_guard l(mu);
    --laufend;
    return base::fail("dial tcp: i/o timeout");
  }
  base::Result<net::ListenerPtr> listen(std::string_view) override { return base::fail("nein"); }
  base::Result<net::PacketConnPtr> listenPacket(std::string_view, net::PacketOptions) override {
    return base::fail("nein");
  }
  std::mutex mu;
  int laufend = 0, hoechstens = 0, begonnen = 0;
  base::Duration frist{};

 private:
  base::Clock& uhr_;
};

TEST(LenzScan, AtMost64ConnectsRunAtOnceAndNoneStartsAfterTheBudget) {
  base::SimClock uhr;
  HaengeNetz netz(uhr);
  // The two networks hold 2 * 253 = 506 hosts, more than the 320 dials expected below, so it is
  // the budget that ends the scan and not the end of the list.
  const base::Time start = uhr.now();
  EXPECT_TRUE(
      ScanSubnets(1s, {adapter({192, 168, 1, 20}, 24), adapter({192, 168, 2, 20}, 24)}, netz)
          .empty());
  std::lock_guard l(netz.mu);
  EXPECT_EQ(netz.frist, 250ms);
  EXPECT_EQ(netz.hoechstens, 64);
  // Rounds of 250 ms at 0, 250, 500, 750 and 1000 ms; at 1250 ms the budget is over.
  EXPECT_EQ(netz.begonnen, 5 * 64);
  EXPECT_EQ(netz.laufend, 0);
  EXPECT_EQ(uhr.now().sub(start), 1250ms);
}

// A /24 of loopback for this process, apart from the device-search tests' addresses.
std::string eigenesNetz() {
  const int pid = static_cast<int>(::getpid());
  // Process 12345 gets 127.245.56: 12345 % 50 is 45, and 12345 / 50 % 200 is 46. The pairs repeat
  // after 10000 process ids.
  return base::sprintf("127.%d.%d", 200 + pid % 50, 10 + pid / 50 % 200);
}

TEST(LenzScan, FindsTheInterfacesOnItsLoopbackNetwork) {
  const std::string netz = eigenesNetz();
  fakes::FakeXpressNet lzv(net::realNetwork(), netz + ".20:5550");
  fakes::FakeXpressNet still(net::realNetwork(), netz + ".40:5550");
  still.skript([](const fakes::FakeXpressNet::Bytes& t,
                  int) -> std::optional<fakes::FakeXpressNet::Antwort> {
    // An empty Antwort swallows the request, while nullopt leaves the telegram to the fake's usual
    // reply.
    if (t[0] == 0x21) return fakes::FakeXpressNet::Antwort{};
    return std::nullopt;
  });
  std::optional<netzadresse::IPv4> ip = netzadresse::parseIPv4(netz + ".1");
  ASSERT_TRUE(ip);
  base::Clock& uhr = net::realNetwork().clock();
  const base::Time start = uhr.now();
  // The adapter is not flagged as loopback, so its 127.x network is scanned: the flag decides, not
  // the address.
  std::vector<Found> f =
      ScanSubnets(2500ms, {adapter({ip->b.begin(), ip->b.end()}, 24)}, net::realNetwork());
  // Connects are capped at 400 ms here, so one begun just before the budget ends may run until
  // 2900 ms.
  EXPECT_LE(uhr.now().sub(start), 2900ms);
  std::sort(f.begin(), f.end(), [](const Found& a, const Found& b) { return a.IP < b.IP; });
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].IP, netz + ".20");
  EXPECT_EQ(f[0].Name(), "Lenz LZ100/LZV100");
  EXPECT_EQ(f[1].IP, netz + ".40");
  EXPECT_EQ(f[1].Name(), "XpressNet-Zentrale (antwortet nicht)");
  EXPECT_EQ(f[1].VersionText(), "Interface 3.6");
}

}  // namespace
}  // namespace talvor::sirdal::drivers::lenz
