// The fake station's module bus read by the module-bus client, its commands and its events.
#include <gmock/gmock.h>

#include "dravo/packet.h"
#include "hilfe.h"
#include "sirdal/dravobus/client.h"

namespace talvor::sirdal::drivers::ostrel::test {
namespace {

// Fixture with four modules on the fake station's bus, one for each path the tests need: 5 is a
// booster with measured values, 7 a Tachrin without booster data, 10 a booster in its bootloader,
// 2 a module still waiting for an address. They are registered out of order, while answers and
// events list them by ascending address. Requests go through `anfrage`, and tests then compare the
// answer with the state the fake holds in `modulAn`.
class FakeBus : public OstrelSim {
 protected:
  void SetUp() override {
    // Raw readings: the inventory test expects the client to turn 146, 127 and 107 into 17.0 V,
    // 2.5 A and 25.0 degrees.
    fake.bus().modul({.adresse = 5,
                      .typ = 3,
                      .name = "Nord",
                      .kanalA = 1,
                      .kanalB = 1,
                      .spannung = 146,
                      .stromA = 127,
                      .temperatur = 107});
    fake.bus().modul(
        {.adresse = 7, .typ = 5, .name = "Tachrin", .skalaX10 = 870, .laengeMessen = true});
    // The version sits in the two halves of the minor byte: 0x12 is read as "Bootloader v1.2".
    fake.bus().modul(
        {.adresse = 10, .typ = 10, .fwMajor = 0x7F, .fwMinor = 0x12, .bootloader = true});
    fake.bus().modul({.adresse = 2, .typ = 6, .wartetAufAdresse = true});
  }
  base::Result<dravo::Packet> anfrage(uint8_t cmd, Bytes payload, std::string transport = "udp") {
    return treiber->busRequest("127.0.0.2", fake.port(), transport, cmd, payload, 900ms);
  }
  // A failed request also returns empty bytes, which many tests expect as the right answer.
  // ADD_FAILURE keeps the two apart, so a refusal cannot pass as an empty success.
  Bytes antwort(uint8_t cmd, Bytes payload) {
    base::Result<dravo::Packet> p = anfrage(cmd, std::move(payload));
    if (!p) {
      ADD_FAILURE() << p.error().message();
      return {};
    }
    return Bytes(p->Payload.begin(), p->Payload.end());
  }
  // Puts the two guard bytes before the payload. Commands 0x94 and 0x8E take them in normal order,
  // 0x95 takes them swapped, hence `umgekehrt`.
  Bytes mitWaechter(Bytes rest, bool umgekehrt = false) {
    Bytes p{dravo::kWriteGuard[umgekehrt ? 1 : 0], dravo::kWriteGuard[umgekehrt ? 0 : 1]};
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
  }
  // Can read `fake.port()` here because the station lives in the base class, which is constructed
  // first.
  const dravobus::Endpoint ep{"127.0.0.2", fake.port(), "udp"};
};

TEST_F(FakeBus, TheInventoryReadsEveryModule) {
  base::Result<dravobus::State> st = treiber->BusClient()->LoadInventory(ep, "ost");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->Error, "");
  EXPECT_FALSE(st->KanaeleUngelesen);
  ASSERT_EQ(st->Modules.size(), 4u);
  const dravobus::Module &wartet = st->Modules[0], &b = st->Modules[1], &t = st->Modules[2],
                         &g = st->Modules[3];
  EXPECT_EQ(wartet.Address, 2);
  EXPECT_TRUE(wartet.WaitingForAddress);
  EXPECT_EQ(b.Name, "Nord");
  EXPECT_EQ(b.Firmware, "v04.02");
  ASSERT_TRUE(b.Booster);
  EXPECT_EQ(b.Booster->ChannelA, 1);
  EXPECT_EQ(b.Booster->ChannelB, 1);
  EXPECT_EQ(b.Booster->VoltageV, 17.0);
  EXPECT_EQ(b.Booster->CurrentA, 2.5);
  EXPECT_EQ(b.Booster->Temperature, 25.0);
  ASSERT_TRUE(t.Tachrin);
  EXPECT_EQ(t.Tachrin->ScaleX10, 870);
  EXPECT_TRUE(t.Tachrin->LenActive);
  EXPECT_FALSE(t.Booster);
  EXPECT_TRUE(g.Bootloader);
  EXPECT_EQ(g.Firmware, "Bootloader v1.2");
  ASSERT_TRUE(g.Booster);

  std::vector<uint8_t> befehle;
  for (const fakes::FakeBusAnfrage& a : fake.bus().anfragen()) befehle.push_back(a.cmd);
  // The exact order counts. Four modules give three pairs of 0xA3 and 0x8F, and a single 0x9E, the
  // command that reads the Tachrin's settings; 0x91 and 0x92 follow once at the end.
  EXPECT_EQ(befehle, (Bytes{0xA0, 0xA3, 0x8F, 0xA3, 0x8F, 0x9E, 0xA3, 0x8F, 0x91, 0x92}));
  fake.bus().vergessen();
  EXPECT_TRUE(fake.bus().anfragen().empty());
}

TEST_F(FakeBus, CommandsChangeTheModulesSilently) {
  // Before the held connection, which would carry it over UDP.
  ASSERT_TRUE(anfrage(0xA2, {5, 3, 'S', 0xC3, 0xBC}, "tcp"));
  // The 3 in the payload counts bytes, not letters: the S takes one byte and the umlaut after it
  // two in UTF-8.
  EXPECT_EQ(fake.bus().modulAn(5)->name, "S\xC3\xBC");
  std::vector<fakes::FakeBusAnfrage> a2 = fake.bus().anfragen(0xA2);
  ASSERT_EQ(a2.size(), 1u);
  EXPECT_EQ(a2[0].transport, "tcp");

  halten();
  EXPECT_EQ(antwort(0x90, {5, 0, 1}), Bytes{});
  EXPECT_EQ(fake.bus().modulAn(5)->kanalA, 0);
  EXPECT_EQ(antwort(0x90, {0xFF, 1, 0}), Bytes{});
  // The answer starts with the count, then gives address, channel A and channel B per booster.
  // Address 0xFF reached 2, 5 and 10; module 7 has no channels and is missing from the list.
  EXPECT_EQ(antwort(0x91, {0xFF, 0x00}), (Bytes{3, 2, 1, 0, 5, 1, 0, 10, 1, 0}));

  EXPECT_EQ(antwort(0x93, {5}), (Bytes{5, 30, 4, 0, 1}));
  EXPECT_FALSE(anfrage(0x94, {5, 20, 3, 1, 0}));  // without the guard: refused, unchanged
  EXPECT_EQ(fake.bus().modulAn(5)->empfindlichkeit, 30);
  EXPECT_EQ(antwort(0x94, mitWaechter({5, 20, 3, 1, 0, 60})), Bytes{});
  // The sixth byte, 60, is part of the answer only since the write above; the first read ended
  // after five.
  EXPECT_EQ(antwort(0x93, {5}), (Bytes{5, 20, 3, 1, 0, 60}));

  // The same command writes when values follow the address and reads when the address stands
  // alone; 0x98 works alike.
  EXPECT_EQ(antwort(0x97, {5, 0x05, 0x01}), Bytes{});
  EXPECT_EQ(antwort(0x97, {5}), (Bytes{5, 0x05, 0x01}));
  EXPECT_EQ(antwort(0x98, {5, 2, 150}), Bytes{});
  // Written as 2 but read back as 0x0A, so the answer is not an echo of the request.
  EXPECT_EQ(antwort(0x98, {5}), (Bytes{5, 0x0A, 150}));
  EXPECT_EQ(antwort(0x9B, {7, 0x03, 0x66, 1, 0, 1}), Bytes{});
  EXPECT_EQ(antwort(0x9C, {7, 1}), Bytes{});
  EXPECT_EQ(antwort(0x9E, {7}), (Bytes{7, 0x03, 0x66, 1, 0, 1}));
  EXPECT_TRUE(fake.bus().modulAn(7)->messen);
  EXPECT_EQ(antwort(0x8E, mitWaechter({5})), (Bytes{5, 1, 0}));

  EXPECT_FALSE(anfrage(0x95, mitWaechter({12})));  // the guard the wrong way round
  EXPECT_TRUE(fake.bus().modulAn(2));
  // The payload carries just the new address. The waiting module takes it, so it leaves 2 and
  // appears at 12, no longer waiting.
  EXPECT_EQ(antwort(0x95, mitWaechter({12}, true)), Bytes{});
  EXPECT_FALSE(fake.bus().modulAn(2));
  ASSERT_TRUE(fake.bus().modulAn(12));
  EXPECT_FALSE(fake.bus().modulAn(12)->wartetAufAdresse);

  // A module that is not there: the empty answer.
  EXPECT_EQ(antwort(0xA3, {33}), Bytes{});
  // None of it went to the subscribers.
  uhr.waitIdle();
  EXPECT_FALSE(events.tryRecv());
}

TEST_F(FakeBus, TheTestsChangesReachTheSubscribers) {
  halten();
  EXPECT_EQ(fake.bus().kurz(5, 'a'), 1u);
  std::optional<driver::LocoEvent> e = holen(events);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Kind, "boosterstatus");
  // Channel A goes to 2 while B keeps the 1 from SetUp.
  EXPECT_EQ(e->BoosterStatus, (Bytes{5, 2, 1}));

  // Only the boosters that changed; no change, an unknown address, a gate: no event.
  EXPECT_EQ(fake.bus().boosters({{5, {2, 1}}, {10, {1, 1}}, {2, {1, 0}}}), 1u);
  e = holen(events);
  ASSERT_TRUE(e);
  // Module 5 already stands at 2 and 1 after the short, so it is left out. The other two share one
  // event, sorted by address although 10 was passed before 2, and the call returned 1 for both
  // together.
  EXPECT_EQ(e->BoosterStatus, (Bytes{2, 1, 0, 10, 1, 1}));
  EXPECT_EQ(fake.bus().booster(5, 2, 1), 0u);
  EXPECT_EQ(fake.bus().booster(40, 1, 1), 0u);
  EXPECT_EQ(fake.bus().booster(7, 1, 1), 0u);
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ostrel::test
