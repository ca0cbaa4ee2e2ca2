/*
 * Covers the search for stations: choosing a version from the members, listing the addresses to
 * try, pinging one host, and scanning whole networks. Ping collects member answers over a
 * connection, Probe turns them into a device record, and ScanSubnets pings many hosts side by
 * side. Most timing is checked to the exact millisecond on the simulated clock, against either the
 * fake station or a network whose dials hang.
 */
#include "sirdal/drivers/cs3/suche.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "hilfe.h"

namespace talvor::sirdal::drivers::cs3::test {
namespace {

using ::testing::ElementsAre;

netzadresse::Adapter adapter(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {.Name = "eth", .IP = {{a, b, c, d}}};
}

TEST(Cs3Suche, TheVersionComesFromTheStationMember) {
  // The member of type 0xFFFF wins over the first in the list, so 4.2 is taken and not 1.2.
  // Without one, type 0x0050 serves as well.
  Found f{"h", {{0x10, 1, 2, 0x0010}, {0x20, 4, 2, 0xFFFF}}};
  EXPECT_EQ(f.Version(), "4.2");
  EXPECT_EQ((Found{"h", {{0x10, 2, 1, 0x0050}}}).Version(), "2.1");
  EXPECT_EQ((Found{"h", {}}).Version(), "");
  // Both members have the same type; the upper half of the UID, 0x6373, makes the difference.
  EXPECT_TRUE(IsCS3({0x63730000, 0, 0, 0x0010}));
  EXPECT_FALSE(IsCS3({0x00420000, 0, 0, 0x0010}));
}

TEST(Cs3Suche, EveryLocalSlash24IsListedOnceWithoutTheOwnAddress) {
  // A /24 has 254 host addresses, less the own one: 253. The first two adapters share a network,
  // which is listed once for the first of them, so .20 is left out and .30 stays in.
  std::vector<std::string> h =
      localSubnetHosts({adapter(192, 168, 1, 20), adapter(192, 168, 1, 30), adapter(10, 0, 0, 1)});
  ASSERT_EQ(h.size(), 253u + 253u);
  EXPECT_EQ(h.front(), "192.168.1.1");
  EXPECT_EQ(std::ranges::count(h, "192.168.1.20"), 0);
  EXPECT_EQ(std::ranges::count(h, "192.168.1.30"), 1);
  EXPECT_EQ(h[252], "192.168.1.254");
  EXPECT_EQ(h[253], "10.0.0.2");
  EXPECT_TRUE(localSubnetHosts({}).empty());
}

TEST_F(Cs3Sim, AProbeTurnsTheStationIntoADeviceRecord) {
  // The 8080 passed in does not reach the record, which carries the CAN port 15731.
  base::Result<dravo::Device> d = Probe("127.0.0.2", 8080, netz);
  ASSERT_TRUE(d) << d.error().message();
  base::Result<std::string> j = json::marshal(*d);
  ASSERT_TRUE(j);
  EXPECT_THAT(*j, ::testing::HasSubstr(
                      R"("ip":"127.0.0.2","port":15731,"deviceId":99,"deviceName":"Märklin CS3")"));
  EXPECT_EQ(d->Version, "4.2");
  EXPECT_EQ(d->Transport, "tcp");
  EXPECT_THAT(d->Capabilities, ElementsAre("drive", "switch", "feedback", "booster"));
  EXPECT_EQ(fake->angenommen(), 1u);
}

TEST_F(Cs3Sim, APingWaitsForASecondMemberAndEndsAfterSilence) {
  // The second member answers 100 ms after the first, and the Ping returns at that moment without
  // waiting for more.
  fake->pingVerzug(0ms, 100ms);
  base::Time start = uhr.now();
  base::Result<std::vector<Member>> m = Ping("127.0.0.2", 2s, netz);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), 2u);
  EXPECT_EQ(uhr.now().sub(start), 100ms);

  fake->mitglieder({{0x63735A01, 4, 2, fakes::FakeCs3::kTypStation}});
  start = uhr.now();
  m = Ping("127.0.0.2", 2s, netz);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), 1u);
  // With one member, or none, 300 ms of silence end the Ping well before its 2 s time-out. One
  // answer is a success, none is an error.
  EXPECT_EQ(uhr.now().sub(start), 300ms);

  fake->mitglieder({});
  start = uhr.now();
  m = Ping("127.0.0.2", 2s, netz);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "keine CAN-Mitglieder-Antwort von 127.0.0.2");
  EXPECT_EQ(uhr.now().sub(start), 300ms);
}

TEST_F(Cs3Sim, AnotherDeviceAnsweringIsNoStation) {
  // This member does answer the Ping, but its UID is not a station's, so Probe reports an error
  // and the scan leaves the host out.
  fake->mitglieder({{0x00420001, 1, 0, 0x0010}});
  base::Result<dravo::Device> d = Probe("127.0.0.2", 0, netz);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "Gerät auf 127.0.0.2 antwortet, ist aber keine CS2/CS3");
  EXPECT_TRUE(ScanSubnets(5s, {adapter(127, 0, 0, 1)}, netz).empty());
}

TEST_F(Cs3Sim, TheScanFindsTheStationOnItsNetwork) {
  std::vector<Found> f = ScanSubnets(5s, {adapter(127, 0, 0, 1)}, netz);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].IP, "127.0.0.2");
  EXPECT_EQ(f[0].Members.size(), 2u);
}

// A network whose dials hang for their whole time-out and then fail, counting how many are
// under way at once.
class HaengeNetz final : public net::Network {
 public:
  explicit HaengeNetz(base::Clock& c) : uhr_(c) {}
  base::Clock& clock() override { return uhr_; }
  base::Result<net::ConnPtr> dial(std::string_view, base::Duration timeout) override {
    {
      // The lock covers the counting and is released before the sleep. Held across it, the dials
      // would run one after another and hoechstens could not rise above 1.
      std::lock_guard l(mu);
      ++begonnen;
      hoechstens = std::max(hoechstens, ++laufend);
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

 private:
  base::Clock& uhr_;
};

TEST(Cs3Suche, AtMost64PingsRunAtOnceAndNoneStartsAfterTheWindow) {
  base::SimClock uhr;
  HaengeNetz netz(uhr);
  const base::Time start = uhr.now();
  // The 253 hosts are dialled 64 at a time, and each dial hangs for 1 s. Rounds start at 0, 1 and
  // 2 s; at 3 s the 2.5 s window is over, so 192 dials were begun and 61 hosts are never tried.
  // Dials already running are waited for, which makes 3 s in all.
  std::vector<Found> f = ScanSubnets(2500ms, {adapter(192, 168, 1, 20)}, netz);
  EXPECT_TRUE(f.empty());
  std::lock_guard l(netz.mu);
  EXPECT_EQ(netz.hoechstens, 64);
  EXPECT_EQ(netz.begonnen, 3 * 64);
  EXPECT_EQ(netz.laufend, 0);
  EXPECT_EQ(uhr.now().sub(start), 3s);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::cs3::test
