// The release behind the tail in the follower's tick on the simulated clock, driven through the
// engine with the server's own slots: hops freed behind a driving train, arrival with the tail
// inside or still over the entry turnout, the standstill release, a head that rolled on while
// stopping, a route whose train was deleted, and the route-check world kept from tick to tick.
#include "server/fahrstrasse/heck.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <tuple>
#include <vector>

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

// A turnout whose position a feedback contact of station "s" reports.
follower::FollowerVia weicheMitKontakt(const std::string& id, int64_t addr) {
  follower::FollowerVia v = weiche(id, addr);
  v.FbItf = "s";
  v.FbAddr = std::to_string(addr) + ".1";
  return v;
}

// The train's place in the run state: its block, the end it heads for and its position.
void stellen(follower::followerLauf& lauf, const std::string& zug, const std::string& block,
             int64_t ende, double cm) {
  follower::followerTrainState& st = lauf.trainSt[zug];
  st.BlockID = block;
  st.ForwardEnd = ende;
  st.PosCm = cm;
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
    follower::heldRoute& r =
        follower::storeHeld(d.held, d.genSeq, "Z1", "A", h, false, false, uhr.now());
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
    // The order stays: without one the route would be a hand route, released at its end.
    f().takt.followerGoDecide = [](const zugZug&, follower::heldRoute*, follower::goOrder&) {
      return goEntscheid{};
    };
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
  // The tail, with its 20 cm, leaves turnout 7 behind: the arrived route goes.
  st.PosCm = 120;
  tick();
  EXPECT_FALSE(s->dispatcher->resTurnout.contains("s|7|dcc"));
  EXPECT_FALSE(s->dispatcher->held.contains("Z1"));
  EXPECT_EQ(zeilen("Fahren V2: Zug 1 (Z1) — Heck hat den Verbindungsweg verlassen, "
                   "Fahrstraße freigegeben.")
                .size(),
            1u);
  tick();
  EXPECT_EQ(zeilen("Verbindungsweg verlassen").size(), 1u);
}

TEST_F(HeckTakt, EinBeimHaltenWeitergerollterKopfZiehtDenZeigerNach) {
  {
    base::MutexLock lock(s->mu);
    ASSERT_EQ(s->kurven().locoRampMsLocked(&s->project.Trains[0], false), 500);
  }
  for (const auto& [nach, zieht] : {std::pair{2s, true}, std::pair{4s, false}}) {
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

// The train of a held route is found wherever the list holds it: moved to another place it
// still counts, another train at its old place (the list as long as before) does not.
TEST_F(HeckTakt, EineStrasseOhneZugFolgtDerZugliste) {
  karte();
  route(0, 1);
  const auto aendern = [&](const std::function<void(std::vector<project::Train>&)>& was) {
    base::MutexLock lock(s->mu);
    was(s->project.Trains);
  };
  const std::string satz = "hat keinen Zug mehr im Projekt";
  tick();
  aendern([](std::vector<project::Train>& z) {
    project::Train vorne = z[0];
    vorne.ID = "Z0";
    z.insert(z.begin(), vorne);
  });
  for (int i = 0; i < 2; ++i) tick();
  EXPECT_TRUE(zeilen(satz).empty());
  // Z1 gives its place to Z2.
  aendern([](std::vector<project::Train>& z) { z[1].ID = "Z2"; });
  for (int i = 0; i < 2; ++i) tick();
  EXPECT_EQ(zeilen(satz).size(), 1u);
  // Back at the front, then gone again: the route is reported anew.
  aendern([](std::vector<project::Train>& z) { z[0].ID = "Z1"; });
  tick();
  EXPECT_EQ(zeilen(satz).size(), 1u);
  aendern([](std::vector<project::Train>& z) { z[0].ID = "Z3"; });
  tick();
  EXPECT_EQ(zeilen(satz).size(), 2u);
}

// Hand-driven routes: a held route without drive order, the locomotive's step from its state.
class HandStrasse : public HeckTakt {
 protected:
  void SetUp() override {
    HeckTakt::SetUp();
    f().takt.enqueueDriveCmd = [this](const driveCmd& c) {
      befehle.push_back(c);
      return true;
    };
    karte();
  }
  void lok(int64_t step, int64_t dir = 1) { e->lauf().locoSt[3] = {.Step = step, .Dir = dir}; }
  void modus(const std::string& m) { e->lauf().autoSt["Z1"].Mode = m; }
  // The logbook's entries of kind "fahr": severity and text.
  std::vector<std::string> fahrBuch() {
    base::MutexLock lock(s->mu);
    std::vector<std::string> z;
    for (const json::Value& v : s->project.Logbuch)
      if (v.find("kind")->asString() == "fahr")
        z.push_back(std::to_string(static_cast<int>(v.find("sev")->asNumber())) + " " +
                    v.find("msg")->asString());
    return z;
  }
  std::vector<driveCmd> befehle;
};

TEST_F(HandStrasse, RouteOverTheTailTurnsTheStandingTrainOnce) {
  route(-1, 1);
  zug("A", 50).ForwardEnd = 0;
  lok(0, 1);
  // An armed automatic train is turned by its own dispatch, not here.
  modus("auto");
  e->lauf().autoSt["Z1"].On = true;
  tick();
  EXPECT_TRUE(befehle.empty());
  e->lauf().autoSt.erase("Z1");
  {
    // What the dispatch said of that train stays out of the count below.
    base::MutexLock lock(s->mu);
    s->project.Logbuch.clear();
  }
  tick();
  ASSERT_EQ(befehle.size(), 1u);
  EXPECT_EQ(befehle[0].step, 0);
  EXPECT_EQ(befehle[0].dir, -1);
  EXPECT_EQ(befehle[0].locoID, "L1");
  EXPECT_EQ(zeilen("Fahren V2: Z1 — gebuchte Straße verlässt A über das Heck; Zug im Stand gedreht "
                   "(Fahrstraßen-Modus).")
                .size(),
            1u);
  // The forward end never flips: one warning after more than 3 s, never a second command.
  for (int i = 0; i < 50; ++i) tick();
  EXPECT_EQ(befehle.size(), 1u);
  EXPECT_EQ(zeilen("kein zweiter Versuch.").size(), 1u);
  const std::vector<std::string> buch = fahrBuch();
  ASSERT_EQ(buch.size(), 2u) << ::testing::PrintToString(buch);
  EXPECT_EQ(buch[0].substr(0, 2), "1 ");
  EXPECT_EQ(buch[1].substr(0, 2), "2 ");
}

TEST_F(HandStrasse, ArrivalWithClearTailReleasesWithTheModesSuffix) {
  for (const auto& [m, zusatz] : {std::pair{"manuell", " (von Hand gefahren)"}, {"auto", ""}}) {
    SCOPED_TRACE(m);
    TearDown();
    SetUp();
    route(0, 1);
    zug("B", 150);
    lok(0);
    modus(m);
    tick();
    EXPECT_TRUE(s->dispatcher->held.empty());
    EXPECT_EQ(zeilen(std::string("Fahren V2: Zug 1 (Z1) steht am Straßen-Ende (B)") + zusatz +
                     " — Fahrstraße freigegeben.")
                  .size(),
              1u);
    EXPECT_THAT(fahrBuch(), ::testing::Contains(std::string("1 am Ziel angekommen") + zusatz +
                                                " — Fahrstraße freigegeben"));
  }
}

TEST_F(HandStrasse, UnstartedSignalBoxRouteExpiresAfter120s) {
  follower::heldRoute& r = route(-1, 1);
  zug("A", 50);
  lok(0);
  modus("stellwerk");
  r.since = uhr.now().add(-119800ms);
  tick();
  EXPECT_TRUE(s->dispatcher->held.contains("Z1"));
  tick();
  EXPECT_FALSE(s->dispatcher->held.contains("Z1"));
  EXPECT_EQ(zeilen("STELLWERK: Z1 — Straße nach B seit 120 s nicht angetreten; freigegeben und "
                   "entwaffnet.")
                .size(),
            1u);
  const follower::autoState& a = e->lauf().autoSt.at("Z1");
  EXPECT_FALSE(a.Departed);
  EXPECT_EQ(a.NextAt, uhr.now().add(4s));
  const std::vector<std::string> buch = fahrBuch();
  ASSERT_EQ(buch.size(), 1u);
  EXPECT_NE(buch[0].find("2 Die gelegte Fahrstraße nach B wurde nicht angetreten und ist nach 120 "
                         "Sekunden wieder freigegeben"),
            std::string::npos);
}

TEST_F(HandStrasse, DrivenTrainMovesTheHeadAndBooksAhead) {
  follower::heldRoute& r = route(-1, 2);
  r.bookedTo = r.confirmedTo = 0;
  r.hops[1].Via[0].Hand = true;  // booked without a switching job
  s->dispatcher->resBlock.erase("C");
  s->dispatcher->resTurnout.erase("s|8|dcc");
  zug("B", 190);
  lok(5);
  tick();
  EXPECT_EQ(r.headHop, 0);
  EXPECT_TRUE(r.enteredAt.contains(0));
  EXPECT_EQ(r.bookedTo, 1);
  EXPECT_TRUE(hatBlock("C"));
}

// B (200 cm) → C (10 cm, its stop point 2 cm past its entry) → over hand turnout 9 → D (or
// D2), booked up to C: the final approach into the window's end books D only once less than
// 22 cm are left to C's stop point. Driven at 6 cm/s the train would need 21.25 cm; it books as
// at 12 cm/s (25 cm), and at 18 cm/s with its own 31.25 cm.
TEST_F(HandStrasse, ASlowlyDrivenTrainBooksAsAtTwelveCmPerSecond) {
  struct fall {
    double effStep;
    double restCm;
    bool bucht;
  };
  for (const fall& f : {fall{2, 23.5, true}, fall{2, 26.5, false}, fall{6, 26.5, true}}) {
    SCOPED_TRACE(::testing::Message() << f.effStep << " / " << f.restCm);
    TearDown();
    SetUp();
    follower::FollowerTopo t;
    for (const auto& [id, cm] :
         {std::pair{"A", 100.0}, {"B", 200.0}, {"C", 10.0}, {"D", 100.0}, {"D2", 100.0}})
      t.Blocks.push_back(block(id, cm));
    t.Blocks[2].BrakeCm = 2;
    follower::FollowerVia w9 = weiche("9", 9);
    w9.Hand = true;
    follower::FollowerVia w9gerade = w9;
    w9gerade.Pos = 0;
    const auto hop = [](const std::string& nach, std::vector<follower::FollowerVia> via) {
      follower::FollowerHop h;
      h.Block = nach;
      h.Via = std::move(via);
      return h;
    };
    t.Blocks[0].Ends[1].push_back(hop("B", {}));
    t.Blocks[1].Ends[1].push_back(hop("C", {}));
    t.Blocks[2].Ends[1].push_back(hop("D", {w9}));
    t.Blocks[2].Ends[1].push_back(hop("D2", {w9gerade}));
    followerInput m;
    m.topo = std::move(t);
    e->nachricht(std::move(m));
    {
      // Without track power the model holds the train at step 0.
      base::MutexLock lock(s->mu);
      s->hardwareOnline = true;
    }
    std::vector<follower::routeHop> h(3);
    h[0].Block = "B";
    h[1].Block = "C";
    h[2].Block = "D";
    h[2].Via = {w9};
    fahrstrasse::dispatcher& d = *s->dispatcher;
    follower::heldRoute& r =
        follower::storeHeld(d.held, d.genSeq, "Z1", "A", h, false, false, uhr.now());
    d.resBlock["B"] = d.resBlock["C"] = fahrstrasse::resEntry{"Z1", -1};
    r.bookedTo = r.confirmedTo = 1;
    r.headHop = 0;
    r.enteredAt[0] = uhr.now();
    follower::followerTrainState& st = zug("B", 202 - f.restCm);
    st.EffStep = f.effStep;
    lok(static_cast<int64_t>(f.effStep));
    tick();
    EXPECT_EQ(r.bookedTo, f.bucht ? 2 : 1);
    EXPECT_EQ(hatBlock("D"), f.bucht);
  }
}

// A turnout ahead lies other than booked: the driven train holds before it, as with an order.
TEST_F(HandStrasse, DrivenTrainHoldsBeforeATurnoutSwitchedFromOutside) {
  follower::heldRoute& r = route(0, 2);
  zug("B", 50);
  lok(5);
  {
    base::MutexLock lock(s->mu);
    s->project.TurnoutPos["8"] = 0;
  }
  tick();
  ASSERT_TRUE(r.fremd);
  EXPECT_EQ(r.confirmedTo, 0);
  EXPECT_EQ(zeilen("Zug 1: 8 wurde von außen umgestellt").size(), 1u);
}

// A train of unknown length that arrived keeps its route: nothing tells that its tail cleared.
TEST_F(HandStrasse, ArrivedTrainWithoutLengthKeepsItsRoute) {
  {
    base::MutexLock lock(s->mu);
    s->project.Trains[0].LenCm = 0;
  }
  follower::heldRoute& r = route(1, 2);
  r.angekommen = true;
  zug("C", 20);
  lok(0);
  for (int i = 0; i < 20; ++i) tick();
  EXPECT_TRUE(s->dispatcher->held.contains("Z1"));
  EXPECT_TRUE(hatBlock("C"));
  EXPECT_TRUE(zeilen("Fahrstraße freigegeben").empty());
}

// The route-check world kept from pass to pass equals one entered afresh into empty maps after
// every change of its sources: bodies appear and vanish, trains come and go (two of one id
// among them), occupancy and positions change.
TEST(PruefWeltVorrat, KeptWorldEqualsAFreshOneAfterEveryChange) {
  follower::followerLauf lauf;
  lauf.topo["A"] = block("A", 100);
  lauf.topo["B"] = block("B", 200);
  lauf.topo["C"] = block("C", 300);
  follower::FollowerHop ba;
  ba.Block = "A";
  ba.ToEnd = 1;
  ba.ConnCm = 10;
  ba.Via = {weicheMitKontakt("7", 7)};
  lauf.topo["B"].Ends[0].push_back(ba);
  follower::FollowerHop cb;
  cb.Block = "B";
  cb.ToEnd = 1;
  cb.ConnCm = 10;
  cb.Via = {weicheMitKontakt("8", 8)};
  lauf.topo["C"].Ends[0].push_back(cb);
  lauf.safety = follower::FollowerSafety{.DistCm = 15};
  std::vector<project::Train> zuege(2);
  zuege[0].ID = "T1";
  zuege[0].LenCm = 100;
  zuege[0].Placement = project::TrainPlacement{};
  zuege[0].Placement->BlockID = "B";
  zuege[1].ID = "T2";
  zuege[1].Placement = project::TrainPlacement{};
  zuege[1].Placement->BlockID = "C";
  stellen(lauf, "T1", "B", 1, 30);
  stellen(lauf, "T2", "C", 1, 250);
  follower::WeichenLagen lagen{{"7", 1}, {"8", 1}};
  follower::BlockBelegung bloecke{{"B", true}, {"C", true}, {"A", false}};

  using Aenderung = std::function<void()>;
  const std::vector<std::pair<const char*, Aenderung>> aenderungen = {
      {"start", [] {}},
      {"T2 long: its body over turnout 8", [&] { zuege[1].LenCm = 300; }},
      {"turnout 7 thrown: no body of T1 in A", [&] { lagen["7"] = 0; }},
      {"T1 moved on",
       [&] {
         lagen["7"] = 1;
         lauf.trainSt["T1"].PosCm = 150;
       }},
      {"T1 back", [&] { lauf.trainSt["T1"].PosCm = 20; }},
      {"A reported, C free",
       [&] {
         bloecke["A"] = true;
         bloecke["C"] = false;
       }},
      {"T2 taken off, T3 new",
       [&] {
         zuege[1].Placement.reset();
         lauf.trainSt.erase("T2");
         zuege.push_back(zuege[0]);
         zuege.back().ID = "T3";
         zuege.back().Placement->BlockID = "A";
         lauf.trainSt["T3"].BlockID = "A";
         lauf.trainSt["T3"].ForwardEnd = 0;
       }},
      {"no safety", [&] { lauf.safety.reset(); }},
      {"two trains of one id",
       [&] {
         zuege.push_back(zuege[0]);
         zuege.back().Placement->BlockID = "C";
         zuege.back().LenCm = 0;
       }},
      {"every train gone",
       [&] {
         zuege.clear();
         lauf.trainSt.clear();
         lagen.clear();
         bloecke.clear();
       }},
  };
  auto quellen = [&] {
    pruefWeltQuellen q;
    q.zuege = &zuege;
    q.lagen = &lagen;
    q.bloecke = &bloecke;
    q.lauf = &lauf;
    return q;
  };
  // The world as entered one by one into empty maps.
  auto direkt = [&](const pruefWeltQuellen& q) {
    pruefWelt w;
    follower::ZugLaengen laengen;
    for (const project::Train& z : *q.zuege) {
      if (z.Placement && !z.Placement->BlockID.empty()) w.trainBlock[z.ID] = z.Placement->BlockID;
      if (z.LenCm > 0) laengen[z.ID] = z.LenCm;
    }
    w.turnoutPos = *q.lagen;
    for (const auto& [b, belegt] : *q.bloecke)
      if (belegt) w.blockOccupied[b] = true;
    w.safeDistCm = q.lauf->safety ? q.lauf->safety->DistCm : 0;
    follower::zugkoerperHalten(q.lauf->topo, q.lauf->trainSt, laengen, w.turnoutPos,
                               w.blockOccupied, w.turnoutOccupied, &w.blockKoerper,
                               &w.turnoutKoerper);
    return w;
  };
  pruefWeltVorrat behalten;
  // Filled in its two parts, the block part only in every other pass: a pass without it must
  // leave nothing behind that spoils the next one asking for it.
  pruefWeltVorrat geteilt;
  bool mitBloecken = false;
  bool koerperGesehen = false;
  for (const auto& [was, aendern] : aenderungen) {
    SCOPED_TRACE(was);
    aendern();
    const pruefWelt& k = behalten.fuellen(quellen());
    const pruefWelt f = direkt(quellen());
    EXPECT_EQ(k.trainBlock, f.trainBlock);
    EXPECT_EQ(k.turnoutPos, f.turnoutPos);
    EXPECT_EQ(k.blockOccupied, f.blockOccupied);
    EXPECT_EQ(k.turnoutOccupied, f.turnoutOccupied);
    EXPECT_EQ(k.safeDistCm, f.safeDistCm);
    EXPECT_EQ(k.blockKoerper, f.blockKoerper);
    EXPECT_EQ(k.turnoutKoerper, f.turnoutKoerper);
    koerperGesehen = koerperGesehen || !f.turnoutKoerper.empty();
    const pruefWelt& g = geteilt.weichenFuellen(quellen());
    EXPECT_EQ(g.trainBlock, f.trainBlock);
    EXPECT_EQ(g.turnoutPos, f.turnoutPos);
    EXPECT_EQ(g.turnoutOccupied, f.turnoutOccupied);
    EXPECT_EQ(g.safeDistCm, f.safeDistCm);
    EXPECT_EQ(g.turnoutKoerper, f.turnoutKoerper);
    mitBloecken = !mitBloecken;
    if (!mitBloecken) continue;
    geteilt.bloeckeFuellen();
    EXPECT_EQ(g.blockOccupied, f.blockOccupied);
    EXPECT_EQ(g.blockKoerper, f.blockKoerper);
  }
  // The fixture must put a body on a turnout, or the body maps go untested.
  EXPECT_TRUE(koerperGesehen);
}

// Two bodies on one block and one turnout mark them "*"; the kept world takes its marks into the
// nodes of the last pass, so a mark one body leaves must not keep the other's name, nor the "*".
TEST(PruefWeltVorrat, SharedBodyMarksFollowTheBodiesFromPassToPass) {
  follower::followerLauf lauf;
  follower::FollowerVia w = weicheMitKontakt("5", 5);
  lauf.topo["A"] = block("A", 100);
  lauf.topo["B"] = block("B", 200);
  lauf.topo["C"] = block("C", 300);
  follower::FollowerHop nachB;
  nachB.Block = "B";
  nachB.ConnCm = 10;
  nachB.Via = {w};
  nachB.ToEnd = 0;
  lauf.topo["A"].Ends[1].push_back(nachB);
  nachB.ToEnd = 1;
  lauf.topo["C"].Ends[0].push_back(nachB);
  std::vector<project::Train> zuege(2);
  for (size_t i = 0; i < zuege.size(); ++i) {
    zuege[i].ID = i == 0 ? "T1" : "T2";
    zuege[i].LenCm = 100;
    zuege[i].Placement = project::TrainPlacement{};
  }
  zuege[0].Placement->BlockID = "A";
  zuege[1].Placement->BlockID = "C";
  // T1 heads for A's end 0 and T2 for C's end 1: both bodies reach back into B.
  lauf.trainSt["T1"].BlockID = "A";
  lauf.trainSt["T1"].ForwardEnd = 0;
  lauf.trainSt["T2"].BlockID = "C";
  lauf.trainSt["T2"].ForwardEnd = 1;
  follower::WeichenLagen lagen{{"5", 1}};
  follower::BlockBelegung bloecke{{"A", true}, {"C", true}};
  const auto stellen = [&](double t1, double t2) {
    lauf.trainSt["T1"].PosCm = t1;
    lauf.trainSt["T2"].PosCm = t2;
  };
  struct Schritt {
    const char* was;
    double t1, t2;
    const char* markeB;
  } schritte[] = {
      {"both in B", 50, 50, "*"},
      {"T2 only in C", 50, 250, "T1"},
      {"T1 only in A, T2 in B", 0, 50, "T2"},
      {"no body beyond its block", 0, 250, nullptr},
      {"both in B again", 50, 50, "*"},
  };
  pruefWeltVorrat behalten;
  for (const Schritt& s : schritte) {
    SCOPED_TRACE(s.was);
    stellen(s.t1, s.t2);
    const pruefWelt& k = behalten.fuellen({&zuege, &lagen, &bloecke, &lauf});
    pruefWelt f;
    f.blockOccupied = {{"A", true}, {"C", true}};
    follower::zugkoerperHalten(lauf.topo, lauf.trainSt, {{"T1", 100}, {"T2", 100}}, lagen,
                               f.blockOccupied, f.turnoutOccupied, &f.blockKoerper,
                               &f.turnoutKoerper);
    EXPECT_EQ(k.blockKoerper, f.blockKoerper);
    EXPECT_EQ(k.turnoutKoerper, f.turnoutKoerper);
    EXPECT_EQ(k.turnoutOccupied, f.turnoutOccupied);
    EXPECT_EQ(k.blockOccupied, f.blockOccupied);
    if (s.markeB) {
      EXPECT_THAT(k.blockKoerper, ::testing::ElementsAre(::testing::Pair("B", s.markeB)));
      EXPECT_EQ(k.turnoutKoerper.size(), 1u);
    } else {
      EXPECT_TRUE(k.blockKoerper.empty());
    }
  }
}

// The positions as the project keeps them, with a stand number: the kept world refills them
// only at a new stand. After every kind of write the world holds the positions of now, and the
// bodies that read them follow; a pass that only reads leaves the stand as it is.
TEST(PruefWeltVorrat, ThePositionsFollowEveryWriteByTheirStand) {
  follower::followerLauf lauf;
  lauf.topo["A"] = block("A", 100);
  lauf.topo["B"] = block("B", 200);
  follower::FollowerHop nachB;
  nachB.Block = "B";
  nachB.ConnCm = 10;
  nachB.Via = {weiche("5", 5)};
  nachB.ToEnd = 0;
  lauf.topo["A"].Ends[1].push_back(nachB);
  std::vector<project::Train> zuege(1);
  zuege[0].ID = "T1";
  zuege[0].LenCm = 100;
  zuege[0].Placement = project::TrainPlacement{};
  zuege[0].Placement->BlockID = "A";
  // T1 heads for A's end 0, its body reaching back into B while turnout 5 lies as the hop needs.
  stellen(lauf, "T1", "A", 0, 50);
  project::LagenKarte lagen{{"5", 1}, {"6", 0}};
  follower::BlockBelegung bloecke{{"A", true}};
  const std::vector<std::pair<const char*, std::function<void()>>> schritte = {
      {"start", [] {}},
      {"nothing written", [] {}},
      {"set against the hop", [&] { lagen.setzen(lagen.find("5"), 0); }},
      {"another one set", [&] { lagen.setzen(lagen.find("6"), 1); }},
      {"back by index", [&] { lagen["5"] = 1; }},
      {"gone", [&] { lagen.erase("5"); }},
      {"new again", [&] { lagen.emplace("5", 1); }},
      {"against it in place", [&] { lagen.aendern()["5"] = 0; }},
      {"another map of the same content",
       [&] {
         lagen = project::LagenKarte{{"5", 0}, {"6", 1}};
       }},
      {"all cleared", [&] { lagen.clear(); }},
      {"refilled",
       [&] {
         lagen = {{"5", 1}};
       }},
  };
  pruefWeltVorrat behalten;
  std::set<size_t> koerperInB;
  for (const auto& [was, schreiben] : schritte) {
    SCOPED_TRACE(was);
    schreiben();
    const uint64_t stand = lagen.stand();
    pruefWeltQuellen q{&zuege, &lagen.basis(), &bloecke, &lauf};
    q.lagenStand = stand;
    const pruefWelt& k = behalten.fuellen(q);
    EXPECT_EQ(lagen.stand(), stand);
    EXPECT_EQ(k.turnoutPos, lagen.basis());
    pruefWelt f;
    f.blockOccupied = {{"A", true}};
    follower::zugkoerperHalten(lauf.topo, lauf.trainSt, {{"T1", 100}}, lagen, f.blockOccupied,
                               f.turnoutOccupied, &f.blockKoerper, &f.turnoutKoerper);
    EXPECT_EQ(k.blockKoerper, f.blockKoerper);
    EXPECT_EQ(k.turnoutKoerper, f.turnoutKoerper);
    koerperInB.insert(f.blockKoerper.count("B"));
  }
  // The positions must move the body, or the comparison says nothing.
  EXPECT_EQ(koerperInB.size(), 2u);
}

// The bodies read each train's length by its id; of several trains of one id the last one in the
// project with a length gives it, as when the lengths are entered one by one. Trains of other ids
// between them, and a repeated id without a length, change nothing of that.
TEST(PruefWeltVorrat, OfTrainsOfOneIdTheLastWithALengthGivesTheBody) {
  follower::followerLauf lauf;
  follower::FollowerVia w = weicheMitKontakt("7", 7);
  lauf.topo["A"] = block("A", 100);
  lauf.topo["B"] = block("B", 200);
  lauf.topo["C"] = block("C", 200);
  follower::FollowerHop nachA;
  nachA.Block = "A";
  nachA.ToEnd = 1;
  nachA.ConnCm = 10;
  nachA.Via = {w};
  lauf.topo["B"].Ends[0].push_back(nachA);
  // T1 heads for B's end 1, 30 cm in: a body over 40 cm reaches back over turnout 7 into A.
  // T2 stands in C, its body within the block.
  stellen(lauf, "T1", "B", 1, 30);
  stellen(lauf, "T2", "C", 1, 150);
  follower::WeichenLagen lagen{{"7", 1}};
  follower::BlockBelegung bloecke{{"B", true}, {"C", true}};
  struct Fall {
    const char* was;
    std::vector<std::pair<const char*, double>> zuege;
    bool erreichtA;
  };
  const std::vector<Fall> faelle = {
      {"one train", {{"T1", 100}}, true},
      {"a short one, then a long one", {{"T1", 20}, {"T1", 100}}, true},
      {"a long one, then a short one", {{"T1", 100}, {"T1", 20}}, false},
      {"a long one, then one without length", {{"T1", 100}, {"T1", 0}}, true},
      {"another id between", {{"T1", 20}, {"T2", 60}, {"T1", 100}}, true},
      {"another id between, the long one first", {{"T1", 100}, {"T2", 60}, {"T1", 20}}, false},
      {"three of one id", {{"T2", 60}, {"T1", 100}, {"T1", 0}, {"T1", 20}}, false},
  };
  pruefWeltVorrat behalten;
  for (const Fall& fall : faelle) {
    SCOPED_TRACE(fall.was);
    std::vector<project::Train> zuege;
    follower::ZugLaengen laengen;
    for (const auto& [id, cm] : fall.zuege) {
      project::Train& z = zuege.emplace_back();
      z.ID = id;
      z.LenCm = cm;
      z.Placement = project::TrainPlacement{};
      z.Placement->BlockID = lauf.trainSt[id].BlockID;
      if (cm > 0) laengen[id] = cm;
    }
    const pruefWelt& k = behalten.fuellen({&zuege, &lagen, &bloecke, &lauf});
    pruefWelt f;
    f.blockOccupied = bloecke;
    follower::zugkoerperHalten(lauf.topo, lauf.trainSt, laengen, lagen, f.blockOccupied,
                               f.turnoutOccupied, &f.blockKoerper, &f.turnoutKoerper);
    EXPECT_EQ(k.blockKoerper, f.blockKoerper);
    EXPECT_EQ(k.turnoutKoerper, f.turnoutKoerper);
    EXPECT_EQ(k.turnoutOccupied, f.turnoutOccupied);
    EXPECT_EQ(k.blockOccupied, f.blockOccupied);
    // The lengths must decide the reach, or the comparison says nothing.
    EXPECT_EQ(k.blockKoerper.contains("A"), fall.erreichtA);
    EXPECT_EQ(k.turnoutKoerper.contains(follower::turnoutKey(w)), fall.erreichtA);
  }
}

}  // namespace
}  // namespace talvor::server
