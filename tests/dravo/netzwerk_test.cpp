// A device's network settings: the payloads byte for byte, and the read, the write and the
// broadcast write against a fake device on the in-memory network.
#include "dravo/netzwerk.h"

#include <gtest/gtest.h>

#include "base/net/mem_network.h"
#include "base/sim_clock.h"
#include "dravo_testhilfe.h"
#include "fakes/dravo_geraet.h"

namespace talvor::dravo {
namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> antwort(uint8_t namensLaenge, std::string_view name) {
  std::vector<uint8_t> p{192, 168,  1,    20,   255,  255,  255,  0,    192,  168, 1,
                         1,   0x02, 0xAB, 0x0C, 0x0D, 0x0E, 0x0F, 0x2B, 0x54, 7,   namensLaenge};
  p.insert(p.end(), name.begin(), name.end());
  return p;
}

TEST(NetzwerkAntwort, DecodesAddressesMacPortFlagAndName) {
  struct Fall {
    std::string was;
    std::vector<uint8_t> payload;
    std::string name, fehler;
  } faelle[] = {
      {"22 Byte, Name der Länge 0", antwort(0, ""), "", ""},
      {"Länge 10, nur 5 Byte da", antwort(10, "Halle"), "", ""},
      {"Name mit Rand", antwort(9, "  Halle  xyz"), "Halle", ""},
      {"21 Byte", std::vector<uint8_t>(21, 0), "", "Netzwerk-Antwort zu kurz (21 Byte)"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    base::Result<NetInfo> n = parseNetworkInfo(f.payload);
    if (!f.fehler.empty()) {
      ASSERT_FALSE(n);
      EXPECT_EQ(n.error().message(), f.fehler);
      continue;
    }
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(n->IP, "192.168.1.20");
    EXPECT_EQ(n->Netmask, "255.255.255.0");
    EXPECT_EQ(n->Gateway, "192.168.1.1");
    EXPECT_EQ(n->MAC, "02:AB:0C:0D:0E:0F");
    EXPECT_EQ(n->Port, 11092);
    EXPECT_EQ(n->Flag, 7);
    EXPECT_EQ(n->Name, f.name);
  }
}

TEST(NetzwerkSchreiben, BuildsThePayload) {
  base::Result<std::vector<uint8_t>> p = buildNetPayload(
      " 10.0.0.5 ", "255.0.0.0", "10.0.0.1", "aa-bb-cc-dd-ee-ff", 0, 7, "ABCDEFGHIJKLMNOPQRST");
  ASSERT_TRUE(p) << p.error().message();
  const std::vector<uint8_t> erwartet{0xA7, 0x5C, 10,   0,    0,    5,    255,  0,
                                      0,    0,    10,   0,    0,    1,    0xAA, 0xBB,
                                      0xCC, 0xDD, 0xEE, 0xFF, 0x2B, 0x54, 0,    16};
  ASSERT_EQ(p->size(), 24u + 16u);
  EXPECT_EQ(std::vector<uint8_t>(p->begin(), p->begin() + 24), erwartet);
  EXPECT_EQ(std::string(p->begin() + 24, p->end()), "ABCDEFGHIJKLMNOP");

  struct Fall {
    std::string ip, mac, fehler;
  } falsch[] = {
      {"1.2.3", "aa:bb:cc:dd:ee:ff", "ungültige IPv4-Adresse (IP/Maske/Gateway)"},
      {"::1", "aa:bb:cc:dd:ee:ff", "ungültige IPv4-Adresse (IP/Maske/Gateway)"},
      {"1.2.3.4", "aa:bb:cc:dd:ee:ff:00:11", "ungültige MAC-Adresse"},
      {"1.2.3.4", "aa:bb:cc:dd:ee", "ungültige MAC-Adresse"},
      {"1.2.3.4", "aa:bb-cc:dd:ee:ff", "ungültige MAC-Adresse"},
  };
  for (const Fall& f : falsch) {
    SCOPED_TRACE(f.ip + " " + f.mac);
    auto r = buildNetPayload(f.ip, "255.255.255.0", "0.0.0.0", f.mac, 1, 0, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), f.fehler);
  }
  EXPECT_TRUE(macLesen("aabb.ccdd.eeff"));
}

TEST(NetzwerkSchreiben, DirectedBroadcastAddress) {
  const std::vector<uint8_t> ip{192, 168, 1, 20}, maske{255, 255, 255, 0}, kurz{255, 255};
  EXPECT_EQ(bcastOf(ip, maske), "192.168.1.255");
  EXPECT_EQ(bcastOf(ip, kurz), "192.168.0.0");
}

class NetzwerkGeraet : public ::testing::Test {
 protected:
  std::unique_ptr<fakes::FakeDravo> geraet(std::string ip, std::string name = "") {
    fakes::FakeDravo::Optionen o;
    o.net = &mem;
    o.host = std::move(ip);
    o.port = kProtokollPort;
    o.bootPort = kBootloaderPort;
    o.netzName = std::move(name);
    o.fremderHost = "";
    return std::make_unique<fakes::FakeDravo>(std::move(o));
  }

  base::SimClock clock;
  net::MemNetwork mem{clock};
};

TEST_F(NetzwerkGeraet, ReadsAndWritesTheSettingsOnTheBootloaderPort) {
  auto g = geraet("127.44.0.9", "Halle");
  base::Result<NetInfo> n = ReadNetworkInfo("127.44.0.9", 0s, mem);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(n->IP, "127.44.0.9");
  EXPECT_EQ(n->MAC, "02:00:00:00:00:01");
  EXPECT_EQ(n->Name, "Halle");

  NetInfo neu = *n;
  neu.IP = "127.44.0.10";
  neu.Name = "Keller";
  neu.Flag = 9;
  ASSERT_TRUE(WriteNetworkInfoPort("127.44.0.9", kBootloaderPort, 0s, neu, mem));
  ASSERT_EQ(g->netzGeschrieben().size(), 1u);
  base::Result<NetInfo> wieder = ReadNetworkInfo("127.44.0.9", 0s, mem);
  ASSERT_TRUE(wieder);
  EXPECT_EQ(wieder->IP, "127.44.0.10");
  EXPECT_EQ(wieder->Name, "Keller");
  EXPECT_EQ(wieder->Flag, 0);

  // Nobody there: the request layer's time-out, 1.2 s by default.
  const base::Time start = clock.now();
  EXPECT_FALSE(ReadNetworkInfo("127.44.0.11", 0s, mem));
  EXPECT_EQ(clock.now().sub(start), 1200ms);
}

TEST_F(NetzwerkGeraet, BroadcastWriteIsAcknowledgedAndTapsOnlyItsFrames) {
  auto g = geraet("127.44.0.9");
  TapMitschnitt tap;
  const NetInfo info{.IP = "127.44.0.20",
                     .Netmask = "255.255.255.0",
                     .Gateway = "127.44.0.1",
                     .MAC = "02:00:00:00:00:01",
                     .Port = 0,
                     .Name = "Neu"};
  const RundrufWeg weg{.begrenzt = "127.255.255.255", .net = &mem};
  base::Result<bool> ack = WriteNetworkBroadcast("127.44.0.1", "127.44.0.255", 0s, info, weg);
  ASSERT_TRUE(ack) << ack.error().message();
  EXPECT_TRUE(*ack);
  std::vector<FrameEvent> f = tap.events();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].Host, "127.255.255.255");
  EXPECT_EQ(f[1].Host, "127.44.0.255");
  for (const FrameEvent& e : f) {
    EXPECT_EQ(e.Dir, "tx");
    EXPECT_EQ(e.Port, kBootloaderPort);
    EXPECT_EQ(static_cast<uint8_t>(e.Raw[1]), kCmdNetzSchreiben);
  }
  ASSERT_FALSE(g->netzGeschrieben().empty());
  EXPECT_EQ(g->netzGeschrieben()[0].substr(20, 2), "\x2B\x54");
}

TEST_F(NetzwerkGeraet, BroadcastWriteWithoutAnswerAndItsRefusals) {
  TapMitschnitt tap;
  const NetInfo info{.IP = "127.44.0.20",
                     .Netmask = "255.255.255.0",
                     .Gateway = "0.0.0.0",
                     .MAC = "02:00:00:00:00:01"};
  const base::Time start = clock.now();
  base::Result<bool> ack = WriteNetworkBroadcast(
      "127.44.0.1", "", 0s, info, RundrufWeg{.begrenzt = "127.255.255.255", .net = &mem});
  ASSERT_TRUE(ack) << ack.error().message();
  EXPECT_FALSE(*ack);
  EXPECT_EQ(clock.now().sub(start), 1500ms);
  ASSERT_EQ(tap.events().size(), 1u);

  base::Result<bool> x = WriteNetworkBroadcast("x", "", 0s, info, RundrufWeg{.net = &mem});
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error().message(), "ungültige lokale Schnittstellen-Adresse");
  base::Result<bool> keinZiel = WriteNetworkBroadcast("127.44.0.1", "kein", 0s, info,
                                                      RundrufWeg{.begrenzt = "", .net = &mem});
  ASSERT_FALSE(keinZiel);
  EXPECT_EQ(keinZiel.error().message(), "Broadcast konnte nicht gesendet werden (SO_BROADCAST?)");
}

}  // namespace
}  // namespace talvor::dravo
