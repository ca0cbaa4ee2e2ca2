/*
 * Checks the occupancy detectors: s88 modules as objects from 100 and ECoSLink detectors as
 * objects from 200, turned into modules and per-port events. The first tests cover parsing,
 * numbering and the summary line without a station. The simulated ones then follow a subscription
 * from its snapshot through changes to its end, and compare it with one-off readings that use a
 * short connection of their own. A bad s88 module makes the call fail, whereas a bad ECoSLink one
 * is skipped and logged. The last tests cover the search for stations on the local networks.
 */
#include "sirdal/drivers/ecos/melder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/strings.h"
#include "hilfe.h"
#include "sirdal/drivers/ecos/kurz.h"
#include "sirdal/drivers/ecos/suche.h"

namespace talvor::sirdal::drivers::ecos::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

driver::Device mitOptionen(json::Value v) {
  driver::Device d{.ID = "e", .ProductID = driver::kProduktECoS, .Host = "h"};
  d.Options = std::make_shared<const json::Value>(std::move(v));
  return d;
}
// Switches the ECoSLink side off; s88 keeps its default, which is on.
json::Value linkAus() { return json::Value(json::Value::Object{{"ecosLinkAn", false}}); }

// True when the channel is closed; takes what is pending.
template <class T>
bool zu(const base::Chan<T>& c) {
  // Each round takes at most one pending value. A closed channel ends the loop with true and an
  // empty open one with false, thanks to the default case. Pending values are thrown away, so call
  // this only when they no longer matter.
  for (;;) {
    bool wert = false, geschlossen = false;
    base::select(base::recvCase(c, [&](std::optional<T> v) { (v ? wert : geschlossen) = true; }),
                 base::defaultCase());
    if (geschlossen) return true;
    if (!wert) return false;
  }
}

TEST(EcosMelder, OccupancyBitsBusOptionsAndBuses) {
  struct Fall {
    std::string text;
    std::optional<uint32_t> wert;
  };
  // Masks are hexadecimal, with or without a prefix in either letter case. The whole text must be
  // valid, so "12g" fails, and "1FFFFFFFF" needs 33 bits and does not fit.
  for (const Fall& f : std::vector<Fall>{{"8001", 0x8001},
                                         {" 0x8001 ", 0x8001},
                                         {"0XfFfF", 0xFFFF},
                                         {"", std::nullopt},
                                         {"0x", std::nullopt},
                                         {"12g", std::nullopt},
                                         {"1FFFFFFFF", std::nullopt}})
    EXPECT_EQ(rmMaskeLesen(f.text), f.wert) << f.text;

  // A bus is switched off only by a real false. Missing options, the text "nein" and the number 0
  // leave both buses on.
  for (const json::Value& o :
       {json::Value(json::Value::Object{}), json::Value(),
        json::Value(json::Value::Object{{"ecosS88An", "nein"}, {"ecosLinkAn", 0}})}) {
    busWahl w = busWahlLesen(mitOptionen(o));
    EXPECT_TRUE(w.s88An && w.linkAn);
  }
  const driver::Device ohneLink = mitOptionen(linkAus());
  EXPECT_FALSE(busWahlLesen(ohneLink).linkAn);
  // Module numbers up to 100 belong to s88 and those from 101 to 200 to ECoSLink; 0 and 201 have
  // no bus. A bus that is switched off is still named, but its range is 0 to 0.
  std::optional<driver::MelderBusInfo> b = MelderBus(150, ohneLink);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Bus, "ECoSLink");
  EXPECT_FALSE(b->An || b->Gelesen);
  EXPECT_EQ(b->Von + b->Bis, 0);
  b = MelderBus(100, ohneLink);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Bus, "s88");
  EXPECT_TRUE(b->An && b->Gelesen);
  EXPECT_FALSE(MelderBus(0, ohneLink));
  EXPECT_FALSE(MelderBus(201, ohneLink));
}

TEST(EcosMelder, ModulesEventsAndTheSummaryLine) {
  // The module number is the object ID minus 99, so object 100 becomes 1 and object 200 becomes
  // 101. The name of a detector counts from 1 again.
  std::vector<driver::BusModule> m = rmModule({{100, 16, 0}, {200, 8, 0}});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].ID, "1");
  EXPECT_EQ(m[0].Bus, 1);
  EXPECT_EQ(m[0].Name, "ECoS-Rückmelder 1");
  EXPECT_EQ(m[0].Channels, 16);
  EXPECT_EQ(json::marshal(json::Value(m[0].Options.at("model"))).value(), R"("ECoS-Rückmelder")");
  EXPECT_EQ(m[1].ID, "101");
  EXPECT_EQ(m[1].Bus, 2);
  EXPECT_EQ(m[1].Name, "ECoSDetector 1");

  // Every port gets an event, free ones included. Bits 0 and 15 of 0x8001 are channels 1 and 16,
  // since channels count from 1.
  std::vector<driver::FeedbackEvent> ev = rmEreignisse("e", 100, 16, 0x8001, base::Time{});
  ASSERT_EQ(ev.size(), 16u);
  EXPECT_TRUE(ev[0].Occupied && ev[15].Occupied);
  EXPECT_EQ(std::ranges::count_if(ev, [](const auto& e) { return e.Occupied; }), 2);
  EXPECT_EQ(ev[15].Channel, 16);
  EXPECT_EQ(ev[15].ModuleID, "1");

  std::vector<int64_t> siebzehn;
  for (int64_t i = 100; i < 117; ++i) siebzehn.push_back(i);
  // Only 16 IDs are written out: 100 to 115 appear and the seventeenth is summed up as +1.
  EXPECT_THAT(rmIDKlammer(siebzehn), HasSubstr(", 115, … +1)"));
  EXPECT_EQ(rmIDKlammer({100}), " (Objekt 100)");
  EXPECT_EQ(rmIDKlammer({}), "");
  // The objects of a bus that is off are listed all the same, so that the log shows what was left
  // out.
  EXPECT_EQ(
      rmSatzDurchgang("h", {.s88An = true, .linkAn = false}, {100, 101, 102}, {200}, {}, {}),
      "ECoS h: 3 s88-Module (Objekte 100, 101, 102), ECoSLink aus (Objekt 200 nicht gelesen).");
  EXPECT_EQ(rmSatzDurchgang("h", {.s88An = false, .linkAn = true}, {}, {}, {200}, {99, 300}),
            "ECoS h: s88 aus, 0 ECoSLink-Melder, 1 ECoSLink-Objekt(e) übersprungen (Objekt 200), "
            "2 Objekt(e) außerhalb 100–299 nicht geführt (Objekte 99, 300).");

  Block b;
  b.Zeilen.push_back(
      {.ObjektID = 1, .Optionen = {{std::string(100, 'a'), ""}, {std::string(100, 'b'), ""}}});
  const std::string n = rmOptionsNamen(b);
  EXPECT_TRUE(n.ends_with("…"));
  // The names are cut to 160 characters plus the ellipsis. Runes are counted because the ellipsis
  // takes several bytes.
  EXPECT_EQ(base::runeCount(n), 161u);
  EXPECT_EQ(rmOptionsNamen(Block{}), "keine");
}

TEST(EcosMelder, AChangeSendsOnlyThePortsWhoseBitChanged) {
  rmZustand z{.objektID = 100, .ports = 16, .state = 0x0001};
  const auto zeile = [](std::string s) {
    return Zeile{.ObjektID = 100, .Optionen = {{"state", s}}};
  };
  // Going from 0x0001 to 0x0003 changes only bit 1, which is channel 2. The new mask is stored in
  // z, so the same line gives nothing the second time.
  std::vector<driver::FeedbackEvent> ev = rmAenderung(z, zeile("0x0003"), "e", base::Time{});
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Channel, 2);
  EXPECT_TRUE(ev[0].Occupied);
  EXPECT_TRUE(rmAenderung(z, zeile("0x0003"), "e", base::Time{}).empty());
  EXPECT_TRUE(rmAenderung(z, zeile("zz"), "e", base::Time{}).empty());
  EXPECT_TRUE(rmAenderung(z, Zeile{.ObjektID = 100}, "e", base::Time{}).empty());
  // Bits above the port count are no ports.
  EXPECT_TRUE(rmAenderung(z, zeile("0x30003"), "e", base::Time{}).empty());
  // The extra bits are masked out before storing, and the unreadable and missing states have left
  // the old value alone.
  EXPECT_EQ(z.state, 0x0003u);
}

class EcosMelderSim : public EcosSim {
 protected:
  void SetUp() override {
    EcosSim::SetUp();
    // Three s88 modules with 16 ports and one ECoSLink detector with 8 ports, all free at first.
    // Tests change a module by creating it again under the same ID.
    for (int64_t id : {100, 101, 102}) fake->melderAnlegen({id, "16", "0x0000"});
    fake->melderAnlegen({200, "8", "0x0000"});
    treiber->logSetzen([this](std::string_view z) {
      // The mutex is there because the driver may log from its own tasks; log() hands out a copy
      // for the same reason.
      std::lock_guard l(logMu);
      logZeilen.emplace_back(z);
    });
  }
  std::vector<std::string> log() {
    std::lock_guard l(logMu);
    return logZeilen;
  }
  std::mutex logMu;
  std::vector<std::string> logZeilen;
};

TEST_F(EcosMelderSim, TheStreamReportsEveryPortThenEachChangeAndEndsWithTheStation) {
  fake->melder(100, "0x0001");
  dev.Options = std::make_shared<const json::Value>(linkAus());
  base::WithCancel wc = base::withCancel(ctx);
  base::Result<driver::FeedbackAbo> abo = treiber->SubscribeFeedback(wc.ctx, dev, false);
  ASSERT_TRUE(abo) << abo.error().message();
  ASSERT_EQ(abo->module.size(), 3u);
  // Subscriptions come before the readings, so a change between the two arrives as an event and is
  // not lost. Object 200 appears in none of the commands because ECoSLink is off.
  EXPECT_THAT(neueZeilen(), ElementsAre("queryObjects(26)", "request(26, view)",
                                        "request(100, view)", "request(101, view)",
                                        "request(102, view)", "get(100)", "get(101)", "get(102)"));
  EXPECT_THAT(log(),
              ElementsAre("ECoS 127.0.0.2: 3 s88-Module (Objekte 100, 101, 102), ECoSLink aus "
                          "(Objekt 200 nicht gelesen)."));
  int belegt = 0;
  // Three modules with 16 ports each make 48 snapshot events, one of them occupied.
  for (int i = 0; i < 48; ++i) {
    std::optional<driver::FeedbackEvent> e = naechstes(abo->c);
    ASSERT_TRUE(e) << i;
    belegt += e->Occupied;
  }
  EXPECT_EQ(belegt, 1);

  // Neither an unchanged mask nor an unreadable one yields an event, so the next one to arrive
  // belongs to module 2.
  fake->melder(100, "0x0001");
  fake->melder(100, "kaputt");
  fake->melder(101, "0x0003");
  std::optional<driver::FeedbackEvent> e = naechstes(abo->c);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ModuleID, "2");
  EXPECT_EQ(e->Channel, 1);
  e = naechstes(abo->c);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Channel, 2);
  EXPECT_FALSE(naechstes(abo->c, 500ms));

  // The line is proven every 20 s.
  uhr.sleep(21s);
  ASSERT_TRUE(warte([&] { return fake->zeilen().back() == "get(1, status)"; }));

  fake->schliessen();
  // zu() also discards whatever is left in the queue, which is why it is used only here at the
  // end.
  ASSERT_TRUE(warte([&] { return zu(abo->c); }));
  std::optional<driver::StreamEnde> ende = treiber->LetztesStreamEnde(dev);
  ASSERT_TRUE(ende);
  EXPECT_EQ(ende->Weg, driver::kWegEOF);
  EXPECT_EQ(treiber->client(dev)->senkenAnzahl(), 0u);
}

TEST_F(EcosMelderSim, AStalledConsumerHoldsTheTaskUntilItsContextEnds) {
  base::WithCancel wc = base::withCancel(ctx);
  base::Result<driver::FeedbackAbo> abo = treiber->SubscribeFeedback(wc.ctx, dev, false);
  ASSERT_TRUE(abo);
  // The snapshot fits in the queue; the bursts after it fill it and the task waits.
  for (int i = 0; i < 300; ++i) fake->melder(100 + i % 3, i % 2 ? "0xFFFF" : "0x0000");
  // Polls on the real clock with a limit, so a queue that never fills leads to a failed check
  // after 10 s and not to a hang. The changes are ample: 298 of the 300 settings flip all 16 ports
  // of a module.
  const auto bis = std::chrono::steady_clock::now() + 10s;
  while (abo->c.len() < abo->c.cap() && std::chrono::steady_clock::now() < bis)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(abo->c.len(), abo->c.cap());
  // At this point the task is stuck on a full queue that nobody reads, so the cancelled context
  // has to release it.
  wc.cancel();
  ASSERT_TRUE(warte([&] { return zu(abo->c); }));
  EXPECT_EQ(treiber->LetztesStreamEnde(dev)->Weg, driver::kWegLokal);
}

TEST_F(EcosMelderSim, BadAnswersFailAnS88ModuleButOnlySkipAnECoSLinkOne) {
  fake->melderAnlegen({99, "8", "0"});
  fake->melderAnlegen({300, "8", "0"});
  // 33 ports are more than the 32-bit mask can hold, so this detector is skipped. Objects 99 and
  // 300 lie just outside the range that is kept and are only mentioned in the summary.
  fake->melderAnlegen({200, "33", "0"});
  base::Result<std::vector<driver::BusModule>> m = treiber->RescanBus(ctx, dev);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->size(), 3u);
  std::vector<std::string> l = log();
  // The skipped object is logged first and the summary second.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(
      l[0],
      "ECoS 127.0.0.2: Objekt 200 (ECoSDetector 1, Melder-Modul 101) übersprungen: Rückmelder "
      "101 nennt eine unbrauchbare Anschlusszahl \"33\". Optionen der Antwort: ports, state.");
  EXPECT_EQ(l[1],
            "ECoS 127.0.0.2: 3 s88-Module (Objekte 100, 101, 102), 0 ECoSLink-Melder, 1 "
            "ECoSLink-Objekt(e) übersprungen (Objekt 200), 2 Objekt(e) außerhalb 100–299 nicht "
            "geführt (Objekte 99, 300).");

  // The same kind of mistake on an s88 module fails the whole rescan, with the module number in
  // the message.
  fake->melderAnlegen({100, "0", "0"});
  m = treiber->RescanBus(ctx, dev);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), R"(Rückmelder 1 nennt eine unbrauchbare Anschlusszahl "0")");
  fake->melderAnlegen({100, "16", ""});
  m = treiber->RescanBus(ctx, dev);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), R"(Rückmelder 1 meldet eine unlesbare Belegung "")");
}

TEST_F(EcosMelderSim, RefusalsLeaveNoSink) {
  struct Fall {
    std::string befehl;
    std::string text;
  };
  for (const Fall& f : std::vector<Fall>{
           {"queryObjects(26)", "ECoS lehnt queryObjects(26) ab: Code 25 (refused by script)"},
           {"request(26, view)", "ECoS lehnt request(26, view) ab: Code 25 (refused by script)"},
           {"request(100, view)",
            "ECoS lehnt das Abo für Rückmelder 1 ab: Code 25 (refused by script)"}}) {
    fake->ablehnen(f.befehl);
    base::Result<driver::FeedbackAbo> abo = treiber->SubscribeFeedback(ctx, dev, false);
    ASSERT_FALSE(abo) << f.befehl;
    EXPECT_EQ(abo.error().message(), f.text);
    EXPECT_EQ(treiber->client(dev)->senkenAnzahl(), 0u);
    // Lifts the refusal before the next case; otherwise the earlier command would keep failing and
    // the later ones would not be reached.
    fake->ablehnen(f.befehl, -1);
  }
  // A refused ECoSLink subscription only drops that module.
  fake->ablehnen("request(200, view)");
  base::Result<driver::FeedbackAbo> abo = treiber->SubscribeFeedback(ctx, dev, false);
  ASSERT_TRUE(abo) << abo.error().message();
  EXPECT_EQ(abo->module.size(), 3u);
}

TEST_F(EcosMelderSim, OneOffReadingsUseAShortConnectionOfTheirOwn) {
  // Bus 3 does not exist, so the result is empty and nothing is sent. Bus 2 gives the ECoSLink
  // detector alone, and 0 means both buses.
  base::Result<std::vector<driver::BusModule>> m = treiber->ScanBus(ctx, dev, 3);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->empty());
  EXPECT_TRUE(fake->zeilen().empty());
  m = treiber->ScanBus(ctx, dev, 2);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ((*m)[0].ID, "101");
  m = treiber->ScanBus(ctx, dev, 0);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), 4u);
  // No request(…, view): the one-off readings do not subscribe.
  for (const std::string& z : fake->zeilen()) EXPECT_THAT(z, ::testing::Not(HasSubstr("view")));
  EXPECT_TRUE(warte([&] { return fake->verbindungen() == 0; }));

  fake->melder(102, "0x8000");
  base::Result<std::vector<driver::FeedbackEvent>> ev = treiber->FeedbackSnapshot(ctx, dev);
  ASSERT_TRUE(ev);
  ASSERT_EQ(ev->size(), 3u * 16 + 8);
  // Bit 15 of the third module is at index 2 * 16 + 15 = 47, as the events are ordered by module
  // and then by port.
  EXPECT_TRUE((*ev)[47].Occupied);
  EXPECT_EQ((*ev)[47].ModuleID, "3");

  // A short connection drops events before its reply and ends with the station.
  base::Result<std::unique_ptr<kurzVerbindung>> k = oeffneKurzVerbindung("127.0.0.2", 8s, netz);
  ASSERT_TRUE(k);
  fake->eventVorAntwort({"<EVENT 100>", "100 state[0x1]", "<END 0 (OK)>"});
  base::Result<Block> b = (*k)->frage("get", 100);
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->Event);
  fake->zurueckhalten("get(101)");
  // The question blocks until an answer or the end of the connection, so it needs a thread of its
  // own. The thread writes to b, which is therefore read again only after the join.
  std::thread frager([&] { b = (*k)->frage("get", 101); });
  // In real time: the simulated clock would run out before the other thread writes.
  const auto bis = std::chrono::steady_clock::now() + 10s;
  // The station may close only once the command has reached it, or the error would not be about a
  // question left without an answer.
  while (fake->zeilen().back() != "get(101)" && std::chrono::steady_clock::now() < bis)
    std::this_thread::sleep_for(1ms);
  fake->schliessen();
  frager.join();
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "ECoS: Verbindung endete ohne Antwort auf get(101)");
}

netzadresse::Adapter adapter(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t maske3 = 0,
                             uint8_t maske4 = 0) {
  // The mask starts with 255.255, and the two parameters supply the rest: the defaults give a /16,
  // 255 a /24, and 255 with 128 a /25.
  netzadresse::Adapter r{.Name = "eth", .IP = {{a, b, c, d}}};
  r.Netz = netzadresse::IPNetz{.ip = {{a, b, c, 0}}, .maske = {{255, 255, maske3, maske4}}};
  return r;
}

TEST(EcosSubnetz, OnlyNetworksOfAtMost24BitsAreSearched) {
  std::vector<std::string> h = localSubnetHosts({adapter(192, 168, 1, 10, 255)});
  // A /24 has 254 host addresses, and the adapter's own is left out, which makes 253.
  ASSERT_EQ(h.size(), 253u);
  EXPECT_EQ(h.front(), "192.168.1.1");
  EXPECT_EQ(h.back(), "192.168.1.254");
  EXPECT_EQ(std::ranges::count(h, "192.168.1.10"), 0);
  // A /16 still gives only 253 hosts and not its full range, while a /25 is not searched at all.
  EXPECT_EQ(localSubnetHosts({adapter(10, 1, 2, 3)}).size(), 253u);
  EXPECT_TRUE(localSubnetHosts({adapter(10, 1, 2, 3, 255, 128)}).empty());
  // Two adapters on one network lead to a single search, so the hosts do not appear twice.
  EXPECT_EQ(localSubnetHosts({adapter(10, 1, 2, 3, 255), adapter(10, 1, 2, 4, 255)}).size(), 253u);
}

TEST_F(EcosSim, TheScanFindsTheStationOnItsNetwork) {
  std::vector<Found> f = ScanSubnets(5s, {adapter(127, 0, 0, 1, 255)}, netz);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].IP, "127.0.0.2");
  EXPECT_EQ(f[0].Device().DeviceName, "ESU ECoS");
}

}  // namespace
}  // namespace talvor::sirdal::drivers::ecos::test
