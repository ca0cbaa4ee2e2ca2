// Discovery on the in-memory network with a simulated clock: the broadcast search, probes and
// the broadcast address list.
#include "dravo/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "base/net/errors.h"
#include "base/net/mem_network.h"
#include "base/sim_clock.h"
#include "fakes/dravo_geraet.h"

namespace talvor::dravo {
namespace {

using fakes::FakeDravo;

class DravoDiscovery : public ::testing::Test {
 protected:
  std::unique_ptr<FakeDravo> geraet(std::string ip, FakeDravo::Optionen o) {
    o.net = &mem;
    o.host = std::move(ip);
    o.port = kProtokollPort;
    o.bootPort = kBootloaderPort;
    return std::make_unique<FakeDravo>(std::move(o));
  }

  base::SimClock clock;
  net::MemNetwork mem{clock};
  ScanZiele ziele{.broadcast = std::vector<std::string>{"127.255.255.255"}, .net = &mem};
};

TEST_F(DravoDiscovery, ScanListsEachDeviceOnceSortedByRoleAndIpText) {
  auto s88a = geraet("127.0.0.20", {});                               // firmware and bootloader
  auto s88b = geraet("127.0.0.100", {.major = 7});                    // ditto
  auto pravik = geraet("127.0.0.3", {.firmware = false, .type = 9});  // bootloader only
  auto ostrel = geraet("127.0.0.4", {.bootloader = false, .type = 3, .major = 2});

  auto found = ScanUDP(1s, ziele);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(clock.elapsed(), 1s);

  // Two bursts, each to both ports: at 0 and 450 ms, not at 1050.
  // Each port has a reader of its own: at one instant the two may record in either order.
  auto got = s88a->empfangen();
  std::ranges::sort(got, {}, [](const fakes::DravoEmpfang& e) {
    return std::pair(e.at.sub(base::SimClock::kDefaultStart).count(), e.anschluss);
  });
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].at, base::SimClock::kDefaultStart);
  EXPECT_EQ(got[2].at, base::SimClock::kDefaultStart.add(450ms));
  EXPECT_EQ(got[0].anschluss, fakes::DravoAnschluss::protokoll);
  EXPECT_EQ(got[1].anschluss, fakes::DravoAnschluss::bootloader);
  EXPECT_EQ(got[0].raw.substr(0, 2), "\x20\x0F");
  EXPECT_EQ(got[0].raw.size(), 3u);

  ASSERT_EQ(found->size(), 4u);
  const auto& d = *found;
  EXPECT_EQ(d[0].IP, "127.0.0.4");
  EXPECT_EQ(d[1].IP, "127.0.0.100");  // text order: "1" before "2"
  EXPECT_EQ(d[1].GeraeteSeite, "http://127.0.0.100/");
  EXPECT_EQ(d[2].IP, "127.0.0.20");
  EXPECT_FALSE(d[2].Bootloader);  // answered on both ports: listed as running
  EXPECT_EQ(d[2].Version, "v06.02.01");
  EXPECT_EQ(d[3].IP, "127.0.0.3");
  EXPECT_TRUE(d[3].Bootloader);
  EXPECT_EQ(d[3].Port, kProtokollPort);
  EXPECT_EQ(d[3].Version, "Bootloader 01.04");
  EXPECT_EQ(d[3].DeviceName, "Dravo-Pravik-Vortell");
  for (const Device& x : d) EXPECT_EQ(x.Transport, "udp");

  // A window of 400 ms sends the first burst only.
  auto kurz = ScanUDP(400ms, ziele);
  ASSERT_TRUE(kurz.has_value());
  EXPECT_EQ(s88a->empfangen().size(), 6u);
  EXPECT_EQ(kurz->size(), 4u);
}

TEST_F(DravoDiscovery, ProbeFallsBackToTheBootloaderWithTheAskedPort) {
  auto ohneFirmware = geraet("127.0.0.3", {.firmware = false, .type = 9});
  auto p = Probe("127.0.0.3", kProtokollPort, mem);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_TRUE(p->Bootloader);
  EXPECT_EQ(p->Port, kProtokollPort);
  EXPECT_EQ(clock.elapsed(), kProbeTimeout);  // TCP refused at once, UDP waited once

  auto laufend = geraet("127.0.0.4", {});
  p = Probe("127.0.0.4", 0, mem);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Transport, "tcp");
  EXPECT_EQ(p->Port, kProtokollPort);
  EXPECT_FALSE(p->Bootloader);
}

TEST_F(DravoDiscovery, ProbeErrors) {
  // On the bootloader port itself there is no second bootloader step.
  base::Duration start = clock.elapsed();
  auto p = Probe("127.0.0.9", kBootloaderPort, mem);
  ASSERT_FALSE(p.has_value());
  EXPECT_TRUE(net::isTimeout(p.error()));
  EXPECT_EQ(clock.elapsed() - start, kProbeTimeout);

  auto g = geraet("127.0.0.4", {});
  g->skript(kCmdGetVersion, {.roh = std::string("\x02\x58\x21\x0F\x00", 5)});
  p = ProbeTCP("127.0.0.4", 0, kProbeTimeout, mem);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message(), "ungültige TCP-Paketlänge 600");

  g->skript(kCmdGetVersion, {.payload = {10, 6}});
  p = ProbeTCP("127.0.0.4", 0, kProbeTimeout, mem);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message(), "keine gültige GetVersion-Antwort");

  EXPECT_FALSE(ProbeUDP("geraet.local", 0, kProbeTimeout, mem).has_value());
}

TEST(DravoBroadcast, DirectedAddressesOfUpNonLoopbackAdapters) {
  using netzadresse::RohAdresse;
  using netzadresse::Schnittstelle;
  auto v4 = [](std::vector<uint8_t> ip, std::vector<uint8_t> m) { return RohAdresse{ip, m}; };
  std::vector<Schnittstelle> s{
      {"lo", true, true, true, {v4({127, 0, 0, 1}, {255, 0, 0, 0})}},
      {"eth0",
       true,
       false,
       true,
       {v4({192, 168, 1, 10}, {255, 255, 255, 0}), v4({192, 168, 1, 11}, {255, 255, 255, 0}),
        v4({10, 1, 2, 3}, {255, 255, 255, 255}), v4({172, 16, 5, 9}, {255, 255, 240, 0})}},
      {"eth1", false, false, true, {v4({10, 9, 0, 1}, {255, 255, 0, 0})}},
      {"wlan0", true, false, true, {RohAdresse{std::vector<uint8_t>(16, 1), std::nullopt}}},
  };
  EXPECT_EQ(broadcastAddrsAus(s),
            (std::vector<std::string>{"255.255.255.255", "192.168.1.255", "172.16.15.255"}));
}

}  // namespace
}  // namespace talvor::dravo
