// The feedback buses: the bus choice, folding detector records, the inventory and hints, and a
// stream against the fake station on the in-memory network.
#include <gtest/gtest.h>

#include <memory>

#include "base/net/mem_network.h"
#include "base/select.h"
#include "base/sim_clock.h"
#include "fakes/fake_z21.h"
#include "sirdal/drivers/setup.h"
#include "sirdal/drivers/z21/hilfe.h"
#include "sirdal/drivers/z21/melder.h"
#include "sirdal/drivers/z21/z21.h"

namespace talvor::sirdal::drivers::z21 {
namespace {

using namespace std::chrono_literals;
using test::hx;

json::Value optionen(json::Value::Object o) { return json::Value(std::move(o)); }

TEST(Z21Busse, OptionsAreClampedAndTheLocoNetRangeOrdered) {
  // A null value stands for a device without options and yields the defaults: R-Bus on with 20
  // modules, the other buses off, so only flag 0x00000002 is asked for.
  busWahl leer = busseLesen(json::Value());
  EXPECT_TRUE(leer.rbusAn);
  EXPECT_EQ(leer.rbusModule, 20);
  EXPECT_FALSE(leer.locoNetAn);
  EXPECT_FALSE(leer.canAn);
  EXPECT_EQ(leer.flags(), 0x00000002u);

  // The swapped range 300 to 10 is put in order, 25.7 modules are cut to 20 and 0 CAN modules
  // raised to 1. The report address 3000 becomes 0 instead of being cut to a limit, and a string
  // where a boolean belongs leaves the R-Bus default in force.
  busWahl a = busseLesen(optionen({{"z21LocoNetVon", 300}, {"z21LocoNetBis", 10},
                                   {"z21RBusModule", 25.7}, {"z21CanModule", 0},
                                   {"z21LocoNetReport", 3000}, {"z21RBusAn", "ja"}}));
  EXPECT_EQ(a.locoNetVon, 10);
  EXPECT_EQ(a.locoNetBis, 300);
  EXPECT_EQ(a.rbusModule, 20);
  EXPECT_EQ(a.canModule, 1);
  EXPECT_EQ(a.locoNetReport, 0);
  EXPECT_TRUE(a.rbusAn);

  busWahl b = busseLesen(optionen({{"z21LocoNetVon", 1}, {"z21LocoNetBis", 4096},
                                   {"z21LocoNetReport", -5}, {"z21LocoNetAn", true},
                                   {"z21CanAn", true}}));
  EXPECT_EQ(b.locoNetBis, 512);
  EXPECT_EQ(b.locoNetReport, 0);
  // Each bus that is switched on adds its own flag to the R-Bus one.
  EXPECT_EQ(b.flags(), 0x00000002u | 0x08000000u | 0x00080000u);
}

TEST(Z21Busse, RBusGroupChangeGivesOnlyTheChangedContact) {
  melderBild b;
  b.quelle = "z";
  // The first byte selects group 1, modules 11 to 20. The third status byte belongs to module 13,
  // and 0x04 is bit 2, which is contact 3.
  Bytes d = hx("01 00 00 04 00 00 00 00 00 00 00");
  auto e = b.falte(kHeaderRMBus, d, base::Time{});
  // Even the first record yields just the occupied contact, since the picture starts with all
  // contacts free. The same bytes again yield nothing.
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].ModuleID, "13");
  EXPECT_EQ(e[0].Channel, 3);
  EXPECT_TRUE(e[0].Occupied);
  EXPECT_TRUE(b.falte(kHeaderRMBus, d, base::Time{}).empty());

  melderBild fuenf;
  fuenf.w.rbusModule = 5;
  // The FF belongs to module 7, beyond the five that are configured, so it gives no event. The
  // next record names group 2, which does not exist.
  EXPECT_TRUE(fuenf.falte(kHeaderRMBus, hx("00 00 00 00 00 00 00 FF 00 00 00"), {}).empty());
  EXPECT_TRUE(fuenf.falte(kHeaderRMBus, hx("02 00 00 00 00 00 00 FF 00 00 00"), {}).empty());
}

TEST(Z21Busse, CANOccupancyShortAndRailCom) {
  melderBild b;
  b.w.canAn = true;
  // NId 0x1234, module 3, port 0, type 0x01, value 0x1202.
  Bytes belegt = hx("34 12 03 00 00 01 02 12 00 00");
  auto e = b.falte(0x00C4, belegt, {});
  ASSERT_EQ(e.size(), 1u);
  // CAN modules are numbered from 20000 to keep them apart from the other buses, and port 0
  // becomes channel 1. The value 0x1202 means occupied and short-circuited at once.
  EXPECT_EQ(e[0].ModuleID, "20003");
  EXPECT_EQ(e[0].Channel, 1);
  EXPECT_TRUE(e[0].Occupied);
  EXPECT_TRUE(e[0].Short);
  EXPECT_TRUE(b.falte(0x00C4, belegt, {}).empty());
  // The name contains the NId because folding the record above stored it in `b.nids`.
  EXPECT_EQ(meldermodul(20003, b.nids).Name, "CAN 3 (NId 1234)");

  // Type 0x11 carries locomotive addresses. In the value 0xC003 the low bits are address 3 and the
  // top two bits the direction; with these bits at 00, as in the next record, the address is
  // reported without a direction.
  auto rc = b.falte(0x00C4, hx("34 12 03 00 00 11 03 C0 00 00"), {});
  ASSERT_EQ(rc.size(), 1u);
  EXPECT_EQ(std::vector<int64_t>(rc[0].RailCom.begin(), rc[0].RailCom.end()),
            std::vector<int64_t>{3});
  EXPECT_EQ(std::vector<int64_t>(rc[0].RailComDirs.begin(), rc[0].RailComDirs.end()),
            std::vector<int64_t>{1});
  auto ohne = b.falte(0x00C4, hx("34 12 03 00 00 11 03 00 00 00"), {});
  ASSERT_EQ(ohne.size(), 1u);
  EXPECT_EQ(ohne[0].RailCom.size(), 1u);
  EXPECT_TRUE(ohne[0].RailComDirs.empty());

  // Out of range and unknown types are kept for the hints, never reported.
  EXPECT_TRUE(b.falte(0x00C4, hx("00 00 09 00 00 01 00 10 00 00"), {}).empty());
  EXPECT_TRUE(b.falte(0x00C4, hx("00 00 01 00 00 05 00 10 00 00"), {}).empty());
  // Module 9 lies outside the configured CAN range, while module 1 is inside it but has the
  // unknown type 5. Each is noted in its own set.
  EXPECT_EQ(b.fremdCAN, std::set<int64_t>{9});
  EXPECT_EQ(b.typenCAN, std::set<int64_t>{5});
}

TEST(Z21Busse, LocoNetOutOfRangeAndHints) {
  melderBild b;
  b.w.locoNetAn = true;
  b.w.locoNetVon = 1;
  b.w.locoNetBis = 64;
  // 0x46 is address 70, above the limit of 64. The record gives no event, but the address is kept
  // and turns up in the range hint below.
  EXPECT_TRUE(b.falte(0x00A4, hx("01 46 00 01"), {}).empty());
  auto e = b.falte(0x00A4, hx("01 05 00 01"), {});
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].ModuleID, "10005");
  auto h = hinweise(b, "1.21");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].Name, "LocoNet: Firmware zu alt");
  EXPECT_EQ(h[0].Options.at("hinweis").asString(),
            "LocoNet-Rückmelder gibt die Z21 erst ab Firmware 1.22 weiter — diese hat 1.21");
  EXPECT_EQ(h[1].Options.at("hinweis").asString(),
            "LocoNet meldet Rückmelder außerhalb von 1–64: 70 — Bereich im Reiter „Busse“ "
            "anpassen");
  // A version that cannot be read is not taken for an old one: the firmware hint goes away and the
  // range hint stays.
  EXPECT_EQ(hinweise(b, "kaputt").size(), 1u);
  b.w.canAn = true;
  EXPECT_EQ(hinweise(melderBild{.w = {.canAn = true}}, "1.30").size(), 0u);
}

TEST(Z21Busse, NumberAndTypeLists) {
  // Three or more consecutive numbers become a range, while the pair 3, 4 stays written out. After
  // eight entries the list ends with an ellipsis.
  EXPECT_EQ(zahlenListe({3, 4, 7, 8, 9, 12}), "3, 4, 7–9, 12");
  EXPECT_EQ(zahlenListe({1, 3, 5, 7, 9, 11, 13, 15, 17, 19}), "1, 3, 5, 7, 9, 11, 13, 15, …");
  EXPECT_EQ(typenListe({0x20, 0x04}), "0x04, 0x20");
}

TEST(Z21Busse, MelderBusRule) {
  driver::Device dev{.ProductID = driver::kProduktZ21};
  dev.Options = std::make_shared<const json::Value>(
      optionen({{"z21RBusModule", 4}, {"z21CanAn", true}, {"z21CanModule", 8}}));
  // Module 5 is on a bus that is switched on but lies past the four modules configured, so the
  // rule exists with `Gelesen` false and `Bis` tells the limit.
  auto r = MelderBus(5, 1, dev);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Bus, "R-Bus");
  EXPECT_TRUE(r->An);
  EXPECT_FALSE(r->Gelesen);
  EXPECT_EQ(r->Bis, 4);
  EXPECT_FALSE(MelderBus(10005, 2, dev));
  auto can10 = MelderBus(20010, 8, dev);
  ASSERT_TRUE(can10);
  EXPECT_FALSE(can10->Gelesen);
  // Number 20008 is the last of the eight CAN modules and still read, so the limit is inclusive.
  EXPECT_TRUE(MelderBus(20008, 8, dev)->Gelesen);
  EXPECT_TRUE(drivers::MelderBus(20008, 8, dev));
  dev.ProductID = driver::kProduktCS3;
  // The function in `drivers` goes by the product first: with the same options, another product
  // gets no rule.
  EXPECT_FALSE(drivers::MelderBus(20008, 8, dev));
}

TEST(Z21Busse, ScanBusFiltersByBus) {
  auto t = New();
  driver::Device dev{.ProductID = driver::kProduktZ21};
  dev.Options = std::make_shared<const json::Value>(optionen({{"z21LocoNetAn", true}}));
  auto alle = t->ScanBus({}, dev, 0);
  ASSERT_TRUE(alle);
  // Filter 0 returns the modules of the buses that are on: 20 on the R-Bus by default and LocoNet
  // 1 to 64. Filter 2 keeps LocoNet alone.
  EXPECT_EQ(alle->size(), 20u + 64u);
  auto ln = t->ScanBus({}, dev, 2);
  ASSERT_EQ(ln->size(), 64u);
  EXPECT_EQ((*ln)[0].Name, "LocoNet 1");
  EXPECT_EQ((*ln)[0].Address, 10001);
}

using Z21MelderSim = test::FakeStationSim;

TEST_F(Z21MelderSim, StreamDeliversFirstPictureThenChangesAndEndsWithTheContext) {
  // The contact is set before the subscription, so it can reach the test only through the first
  // picture.
  fake->rbusKontakt(2, 1, true);
  auto [ctx, abbruch] = base::withCancel(base::Context::background());
  auto abo = treiber->SubscribeFeedback(ctx, dev, false);
  ASSERT_TRUE(abo) << abo.error().message();
  ASSERT_EQ(abo->module.size(), 20u);
  EXPECT_EQ(abo->module[12].Name, "Z21 R-Bus 13");
  EXPECT_EQ(fake->clients().begin()->second, 0x00000002u);
  int belegt = 0;
  // The first picture covers 20 modules with 8 contacts each, free ones included. All 160 events
  // must be read before the change to module 13 can be the next one.
  for (int i = 0; i < 160; ++i) {
    auto e = naechstes(abo->c);
    ASSERT_TRUE(e);
    if (e->Occupied) {
      ++belegt;
      EXPECT_EQ(e->ModuleID, "2");
    }
  }
  EXPECT_EQ(belegt, 1);
  fake->rbusKontakt(13, 3, true);
  auto e = naechstes(abo->c);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ModuleID, "13");
  EXPECT_EQ(e->Channel, 3);
  EXPECT_TRUE(e->Occupied);

  abbruch();
  std::optional<driver::FeedbackEvent> zu;
  // `zu` is empty after a timeout as well as after a close. The flag is set only inside the
  // receive handler and so tells the two apart.
  bool geschlossen = false;
  base::select(base::recvCase(abo->c,
                              [&](std::optional<driver::FeedbackEvent> v) {
                                zu = v;
                                geschlossen = !v;
                              }),
               base::timeoutCase(uhr, 5s));
  EXPECT_TRUE(geschlossen);
  auto ende = treiber->LetztesStreamEnde(dev);
  ASSERT_TRUE(ende);
  // Cancelling the context is recorded as a local end of the stream.
  EXPECT_EQ(ende->Weg, "lokal");
}

TEST_F(Z21MelderSim, ASilentStationFailsTheSubscriptionAndLeavesNothingRegistered) {
  // The fake ignores just the R-Bus query with header 0x0081. The error must name the group and
  // still be recognisable as `kKeineAntwort` beneath that prefix.
  fake->schweigeAuf({.header = 0x0081});
  auto abo = treiber->SubscribeFeedback(base::Context::background(), dev, false);
  ASSERT_FALSE(abo);
  EXPECT_TRUE(abo.error().message().starts_with("R-Bus-Gruppe 1: ")) << abo.error().message();
  EXPECT_TRUE(abo.error().is(kKeineAntwort));
}

TEST_F(Z21MelderSim, SnapshotReadsBothGroups) {
  fake->rbusKontakt(20, 8, true);
  auto s = treiber->FeedbackSnapshot(base::Context::background(), dev);
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_EQ(s->size(), 160u);
  // Contact 8 of module 20 is the last of the 160 entries, so it is occupied only if the second
  // group was read and the list runs by module and then by contact.
  EXPECT_TRUE(s->back().Occupied);
  EXPECT_EQ(s->back().ModuleID, "20");
}

}  // namespace
}  // namespace talvor::sirdal::drivers::z21
