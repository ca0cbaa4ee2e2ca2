// The release behind the tail in the follower's tick on the simulated clock, driven through the
// engine with the server's own slots: hops freed behind a driving train, arrival with the tail
// inside or still over the entry turnout, the standstill release, a head that rolled on while
// stopping, and a route whose train was deleted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/fahrstrasse/heck.h"
#include "server/follower/engine.h"
#include "server/follower/follower.h"
#include "server/follower/zug_mit_kurve.h"
#include "server/kurven/kurven.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using follower::followerInput;

follower::FollowerVia weiche(const std::string& id, int64_t addr) {
  follower::FollowerVia v;
  v.ID = id;
  v.Itf = "s";
  v.Addr = addr;
  v.Proto = "dcc";
  v.Pos = 1;
  return v;
}

follower::FollowerBlock block(const std::string& id, double cm) {
  follower::FollowerBlock b;
  b.ID = id;
  b.CmLen = cm;
  b.Ends.resize(2);
  return b;
}

// A (100 cm) → over turnout 7 → B (200 cm) → over turnout 8 → C (300 cm); train Z1 of 100 cm.
class HeckTakt : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    {
      base::MutexLock lock(s->mu);
      testing::zugMitKurveAnlegen(s->project);
      s->project.Trains[0].LenCm = 100;
      s->project.Locos[0].SpeedSteps = 28;
      s->project.Locos[0].DecelS = 14;
    }
    e = std::make_unique<FollowerEngine>(uhr, f().nachbarn);
  }
  void TearDown() override { s->stop(); }

  Follower& f() { return s->follower(); }
  void karte(double timeS = 0) {
    follower::FollowerTopo t;
    t.Blocks.push_back(block("A", 100));
    t.Blocks.push_back(block("B", 200));
    t.Blocks.push_back(block("C", 300));
    follower::FollowerHop ab;
    ab.Block = "B";
    ab.Via.push_back(weiche("7", 7));
    t.Blocks[0].Ends[1].push_back(ab);
    follower::FollowerHop bc;
    bc.Block = "C";
    bc.Via.push_back(weiche("8", 8));
    t.Blocks[1].Ends[1].push_back(bc);
    t.Safety = follower::FollowerSafety{.TimeS = timeS};
    followerInput m;
    m.topo = std::move(t);
    e->nachricht(std::move(m));
  }
  // Z1's route from A over B (and C), reserved, its head in hop `kopf` entered now.
  follower::heldRoute& route(int64_t kopf, int hops = 2) {
    std::vector<follower::routeHop> h(static_cast<size_t>(hops));
    h[0].Block = "B";
    h[0].Via = {weiche("7", 7)};
    if (hops > 1) {
      h[1].Block = "C";
      h[1].Via = {weiche("8", 8)};
    }
    fahrstrasse::dispatcher& d = *s->dispatcher;
    EXPECT_TRUE(d.setFahrstrasse("Z1", h, nullptr));
    follower::heldRoute& r = follower::storeHeld(d.held, d.genSeq, "Z1", "A", h, false, false,
                                                 uhr.now());
    r.zugName = "Zug 1";
    r.bookedTo = r.confirmedTo = hops - 1;
    r.headHop = kopf;
    for (int64_t i = 0; i <= kopf; ++i) r.enteredAt[i] = uhr.now();
    return r;
  }
  follower::followerTrainState& zug(const std::string& block, double posCm) {
    EXPECT_TRUE(e->followerSeedAnker("Z1"));
    follower::followerTrainState& st = e->lauf().trainSt.at("Z1");
    st.BlockID = block;
    st.ForwardEnd = 1;
    st.PosCm = posCm;
    return st;
  }
  // The driving decision (not the tail release's) ends the order at its target with a halt.
  void ankommen() {
    f().takt.followerGoDecide = [](const zugZug& z, follower::heldRoute*, follower::goOrder&) {
      goEntscheid d;
      d.cmd = driveCmd{.trainID = z.train->ID, .step = 0};
      d.arrived = true;
      return d;
    };
    f().takt.enqueueDriveCmd = [](const driveCmd&) { return true; };
  }
  void tick() {
    uhr.sleep(100ms);
    e->schritt(uhr.now());
  }
  // Ticks until `bis` holds, at most 10 s; the time it took.
  base::Duration bis(const std::function<bool()>& ok) {
    const base::Time t0 = uhr.now();
    for (int i = 0; i < 100 && !ok(); ++i) tick();
    return uhr.now().sub(t0);
  }
  std::vector<std::string> zeilen(std::string_view text) {
    std::vector<std::string> z;
    for (const std::string& l : prozessZeilen())
      if (size_t p = l.find(text); p != std::string::npos) z.push_back(l.substr(p));
    return z;
  }
  bool hatBlock(const std::string& b) { return s->dispatcher->resBlock.contains(b); }

  std::unique_ptr<Server> s;
  std::unique_ptr<FollowerEngine> e;
};

TEST_F(HeckTakt, EinFahrenderZugGibtDenHopHinterSichFreiWennDieHaltezeitUm) {
  for (const double timeS : {0.0, 5.0}) {
    SCOPED_TRACE(timeS);
    TearDown();
    SetUp();
    karte(timeS);
    follower::heldRoute& r = route(1);
    // B's far end is 119 cm behind the head: never, however long.
    zug("C", 119);
    e->lauf().orders["Z1"] = {};
    const int64_t vorher = f().seq().routes.load();
    EXPECT_GE(bis([&] { return !hatBlock("B"); }), 9s);
    e->lauf().trainSt.at("Z1").PosCm = 120;
    r.enteredAt[1] = uhr.now();
    const base::Duration dauer = bis([&] { return !hatBlock("B"); });
    EXPECT_EQ(dauer, timeS > 0 ? 5s : 2s);
    EXPECT_FALSE(s->dispatcher->resTurnout.contains("s|7|dcc"));
    EXPECT_TRUE(hatBlock("C"));
    // Cut off the front: B is the route's start now.
    EXPECT_EQ(r.from, "B");
    ASSERT_EQ(r.hops.size(), 1u);
    EXPECT_EQ(r.headHop, 0);
    EXPECT_GT(f().seq().routes.load(), vorher);
  }
}

TEST_F(HeckTakt, AnkunftGanzImBlockGibtAllesFrei) {
  karte();
  route(0, 1);
  zug("B", 150);
  e->lauf().orders["Z1"] = {};
  ankommen();
  tick();
  EXPECT_EQ(zeilen("Fahren V2: Zug 1 — ganz im Block, Fahrstraße freigegeben.").size(), 1u);
  EXPECT_TRUE(s->dispatcher->held.empty());
  EXPECT_TRUE(s->dispatcher->resTurnout.empty());
}

TEST_F(HeckTakt, AnkunftMitHeckImVerbindungswegHaeltBisDasHeckRaus) {
  karte();
  route(0, 1);
  follower::followerTrainState& st = zug("B", 100);
  e->lauf().orders["Z1"] = {};
  ankommen();
  tick();
  ASSERT_EQ(zeilen("Fahren V2: Zug 1 — Heck steht noch im Verbindungsweg, die Fahrstraße bleibt "
                   "gebucht (sichert die Weichen, bis er weiterfährt).")
                .size(),
            1u);
  ASSERT_TRUE(s->dispatcher->held.contains("Z1"));
  EXPECT_TRUE(s->dispatcher->held.at("Z1")->angekommen);
  EXPECT_FALSE(e->lauf().orders.contains("Z1"));
  for (int i = 0; i < 30; ++i) tick();
  EXPECT_TRUE(s->dispatcher->resTurnout.contains("s|7|dcc"));
  EXPECT_TRUE(zeilen("das Heck hat").empty());
  // The tail, with its 20 cm, leaves turnout 7 behind.
  st.PosCm = 120;
  tick();
  EXPECT_FALSE(s->dispatcher->resTurnout.contains("s|7|dcc"));
  EXPECT_EQ(zeilen("Fahren V2: Zug 1 steht in B — das Heck hat Weiche 7 geräumt, freigegeben.")
                .size(),
            1u);
  tick();
  EXPECT_EQ(zeilen("das Heck hat").size(), 1u);
}

TEST_F(HeckTakt, EinBeimHaltenWeitergerollterKopfZiehtDenZeigerNach) {
  {
    base::MutexLock lock(s->mu);
    ASSERT_EQ(s->kurven().locoRampMsLocked(&s->project.Trains[0], false), 500);
  }
  for (const auto [nach, zieht] : {std::pair{2s, true}, std::pair{4s, false}}) {
    SCOPED_TRACE(nach.count());
    TearDown();
    SetUp();
    karte();
    follower::heldRoute& r = route(0);
    follower::followerTrainState& st = zug("C", 10);
    st.StepTs = uhr.now();
    st.AnchorTs = uhr.now().add(nach);
    tick();
    EXPECT_EQ(r.headHop, zieht ? 1 : 0);
  }
}

TEST_F(HeckTakt, EineStrasseOhneZugWirdEinmalJeGenerationGemeldet) {
  karte();
  route(0, 1);
  {
    base::MutexLock lock(s->mu);
    s->project.Trains.clear();
  }
  const std::string satz =
      "Fahrstraße von „Zug 1“ (A → B) hat keinen Zug mehr im Projekt — vorher nachsehen, ob der "
      "Zug noch auf den Weichen steht, dann von Hand freigeben.";
  for (int i = 0; i < 5; ++i) tick();
  EXPECT_EQ(zeilen(satz).size(), 1u);
  EXPECT_TRUE(s->dispatcher->held.contains("Z1"));
  {
    base::MutexLock lock(s->mu);
    int warn = 0;
    for (const json::Value& v : s->project.Logbuch)
      if (v.find("kind") && v.find("kind")->asString() == "warn" && v.find("sev") &&
          v.find("sev")->asNumber() == 2)
        ++warn;
    EXPECT_EQ(warn, 1);
  }
  // A new booking of the same train is a new generation.
  s->dispatcher->held.clear();
  route(0, 1);
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_EQ(zeilen(satz).size(), 2u);
}

}  // namespace
}  // namespace talvor::server
