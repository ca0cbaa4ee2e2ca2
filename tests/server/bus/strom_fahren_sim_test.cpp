// Track power in driving: the booking layout on the simulated world over real HTTP, with an
// Ostrel station "ost" on loopback whose module bus carries booster 5. Its output A feeds C
// (feedback module 10 of "s"), its output B feeds A (module 1); B has no feed. The booster
// readings come from the station through the real driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "fakes/fake_ostrel.h"
#include "server/betrieb/optionen.h"
#include "server/bus/bus.h"
#include "server/bus/nur_bus.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahrstrasse/buchung_sim.h"
#include "server/lok/eine_zentrale.h"
#include "server/sim_warten.h"
#include "server/treiber/treiber.h"
#include "server/weichen/weichen.h"
#include "sirdal/drivers/ostrel/ostrel.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr std::string_view kStromKarte = R"({"blocks":[
 {"id":"A","cmLen":300,"melders":[{"itf":"s","addr":"1.1","lenCm":300}],
  "ends":[[],[{"block":"B","toEnd":0,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]},
              {"block":"C","toEnd":0,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":1}]}]]},
 {"id":"B","cmLen":200,"melders":[{"itf":"s","addr":"2.1","lenCm":200}],
  "ends":[[{"block":"A","toEnd":1,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]}],[]]},
 {"id":"C","cmLen":200,"melders":[{"itf":"s","addr":"10.1","lenCm":200}],
  "ends":[[{"block":"A","toEnd":1,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":1}]}],[]]}],
 "boosterFeeds":{"s|10":{"itf":"ost","addr":5,"channel":"a"},"s|1":{"itf":"ost","addr":5,"channel":"b"}}})";

class StromImFahren : public BuchungSim {
 protected:
  void SetUp() override {
    // Started outside the simulated clock's bubble: its readers block in system calls.
    std::thread([&] {
      fake = std::make_unique<fakes::FakeOstrel>(fakes::FakeOstrel::Optionen{.host = "127.0.0.1"});
    }).join();
    fake->bus().modul({.adresse = 5, .typ = 3, .name = "Nord", .kanalA = 1, .kanalB = 1});
    karte = kStromKarte;
    anpassen = [this](project::File& f) {
      // The station reads its bus only: driving and switching stay with the simulation.
      project::Interface o = ostrelItf(fake->port());
      o.Capabilities = {};
      o.StandardFor = {};
      f.Interfaces.push_back(o);
    };
    BuchungSim::SetUp();
  }
  void vorStart() override TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    ASSERT_TRUE(s->drivers->Register(
        std::make_shared<NurBus>(sirdal::drivers::ostrel::New(s->treiber().requester()))));
    for (project::Interface& i : s->project.Interfaces)
      if (i.ID == "ost") i.Transport = "udp";
    s->treiber().interfaceStatuses["ost"] = {"online", true, "", "Ostrel", {}};
    // The feeds as storing the driving map hands them over.
    follower::FollowerTopo topo;
    ASSERT_TRUE(json::unmarshal(karte, topo));
    s->bus().boosterFeedsSetzenLocked(topo.BoosterFeeds);
  }
  // One poll of the station's bus (its inventory), the simulated time running meanwhile.
  void lesen() {
    std::future<void> f =
        std::async(std::launch::async, [&] { s->bus().pollBusOnce("ost", true); });
    simBisFertig(uhr, f);
  }
  void ausgaenge(uint8_t a, uint8_t b) {
    fake->bus().modul({.adresse = 5, .typ = 3, .name = "Nord", .kanalA = a, .kanalB = b});
    lesen();
  }
  void verhalten(const std::string& v) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    betriebOptions o;
    o.KurzschlussVerhalten = v;
    ASSERT_TRUE(s->project.PutSection(kBetriebSektion, o));
  }
  double lokTempo() {
    const json::Value d = dump();
    const json::Value* l = d.find("locoSt");
    const json::Value* a = l ? l->find("3") : nullptr;
    return a && a->isArray() ? a->asArray()[0].asNumber() : -1;
  }
  std::string logbuch() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    return json::marshal(s->project.Logbuch).value_or("");
  }

  std::unique_ptr<fakes::FakeOstrel> fake;
};

TEST_F(StromImFahren, ABookingAcrossAShortIsRefusedUntilTheOutputIsBackOn) {
  zugStandFragen("T");
  ausgaenge(2, 1);
  const Antwort nein = buchen("/api/follower/book?train=T&to=C");
  ASSERT_EQ(nein.status, 200) << nein.body;
  EXPECT_THAT(nein.body, HasSubstr(R"("booked":false)"));
  EXPECT_THAT(nein.body, HasSubstr(R"("gesperrt":true)"));
  EXPECT_THAT(nein.body, HasSubstr("Booster 5 Kanal A meldet Kurzschluss (C auf dem Weg)"));
  EXPECT_TRUE(mitschrift->befehle().empty());

  ausgaenge(1, 1);
  const Antwort ja = buchen("/api/follower/book?train=T&to=C");
  EXPECT_THAT(ja.body, HasSubstr(R"("booked":true)")) << ja.body;
}

// Every fresh reading off counts over the station's flag: a booking is refused, and an order the
// engine starts on its own is told that the train will not roll.
TEST_F(StromImFahren, EveryReadingOffCountsOverTheStationsFlag) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  zugStandFragen("T");
  {
    base::MutexLock lock(s->mu);
    s->weichen().trackPower["ost"] = true;
  }
  ASSERT_THAT(buchen("/api/follower/book?train=T&to=C").body, HasSubstr(R"("booked":true)"));
  ausgaenge(0, 0);

  follower::followerInput in;
  in.drive = follower::followerGoMsg{.Train = "T",
                                     .MaxCmS = 6,
                                     .Bediener = false,
                                     .Reply = base::Chan<follower::followerDriveResult>::make(1)};
  const base::Chan<follower::followerDriveResult> antwort = in.drive->Reply;
  s->follower().inbox().send(std::move(in));
  const std::optional<follower::followerDriveResult> r = antwort.recv();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->OK);
  EXPECT_THAT(r->Info ? json::marshal(json::Value(*r->Info)).value_or("") : "",
              HasSubstr(R"("fahrstromAus":true)"));
  EXPECT_THAT(zeilen("HINWEIS: der FAHRSTROM IST AUS"),
              ::testing::ElementsAre("HINWEIS: der FAHRSTROM IST AUS — T rollt erst, wenn die "
                                     "Booster eingeschaltet sind (Hauptschalter/GO)."));

  ASSERT_EQ(imHintergrund("POST", "/api/follower/stop?train=T", "").status, 200);
  ASSERT_EQ(imHintergrund("POST", "/api/follower/release?train=T", "").status, 200);
  const Antwort a = buchen("/api/follower/book?train=T&to=C");
  EXPECT_THAT(a.body, HasSubstr(R"("booked":false)"));
  EXPECT_THAT(a.body, HasSubstr("Kein Fahrstrom — die Booster sind aus. Erst den Fahrstrom "
                                "einschalten, dann losfahren"));
}

// T drives out of A, whose output then shorts: the order stops and says why; with the power
// back the train may be sent again.
TEST_F(StromImFahren, ADrivingTrainStopsWhenItsBlocksBoosterShorts) {
  zugStandFragen("T");
  ASSERT_THAT(buchen("/api/follower/book?train=T&to=C").body, HasSubstr(R"("booked":true)"));
  const Antwort g = imHintergrund("POST", "/api/follower/go?train=T&maxCmS=6", "");
  ASSERT_EQ(g.status, 200) << g.body;
  ASSERT_TRUE(warten([&] { return lokTempo() > 0; }));

  ASSERT_EQ(fake->bus().kurz(5, 'b'), 0u);  // nobody holds the station's events: the poll reads it
  lesen();
  const std::string halt =
      "🛑 Fahren V2: T — Abschnitt ohne Fahrstrom (Kurzschluss/Booster aus), Auftrag "
      "angehalten. "
      "Weiterfahrt, sobald der Strom zurück ist.";
  ASSERT_TRUE(warten([&] { return !zeilen(halt).empty(); }, 3s));
  EXPECT_EQ(zeilen(halt).size(), 1u);
  EXPECT_TRUE(warten([&] { return lokTempo() == 0; }, 3s));
  EXPECT_THAT(logbuch(), HasSubstr("Kurzschluss: Zug angehalten — fährt weiter, sobald der "
                                   "Abschnitt wieder Strom hat."));

  ausgaenge(1, 1);
  const Antwort wieder = imHintergrund("POST", "/api/follower/go?train=T&maxCmS=6", "");
  EXPECT_EQ(wieder.status, 200) << wieder.body;
  EXPECT_TRUE(warten([&] { return lokTempo() > 0; }, 5s));
  EXPECT_EQ(zeilen(halt).size(), 1u);
}

// With every train to be held, a short on another block's booster keeps the automatic train in
// A waiting, and says so once; once the short is gone it departs for a track of the station
// behind W1 (an automatic train chooses station tracks only, and stubs only as a push-pull
// train).
TEST_F(StromImFahren, AShortElsewhereHoldsAnAutomaticTrainWhenAllAreToWait)
TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  {
    base::MutexLock lock(s->mu);
    ASSERT_TRUE(
        json::unmarshal(R"([{"id":"n","name":"Nord","blocks":["B","C"]}])", s->project.Stations));
    s->bahnhoefe().stationsVergessenLocked();
    // B and C are stub tracks: only a push-pull train may go there and leave again.
    s->project.Trains.front().Wendezug = true;
  }
  zugStandFragen("T");
  verhalten("alle");
  ausgaenge(2, 1);
  const Antwort a =
      imHintergrund("POST", "/api/train/auto", R"({"trainId":"T","on":true,"depart":true})");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string wartet = "AUTO: T — Kurzschluss/Abschnitt stromlos — wartet auf Strom";
  ASSERT_TRUE(warten(
      [&] {
        lesen();
        return !zeilen(wartet).empty();
      },
      10s));
  // Looked at again every 4 s while the short lasts: it stays, and says so once.
  for (int i = 0; i < 9; ++i) {
    lesen();
    uhr.sleep(1s);
  }
  EXPECT_LE(lokTempo(), 0);
  EXPECT_EQ(zeilen(wartet).size(), 1u);

  // The short is gone: the train departs by itself within the 4 s of its next look.
  ausgaenge(1, 1);
  EXPECT_TRUE(warten([&] { return lokTempo() > 0; }, 8s))
      << ::testing::PrintToString(zeilen("AUTO: T"));
}

}  // namespace
}  // namespace talvor::server
