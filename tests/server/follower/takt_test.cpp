// The follower tick's train pass on the simulated clock, driven from the test thread through the
// engine with the server's own slots: the position model's frames and the standing write, the
// orphaned and the unpowered orders against a drive queue that accepts or is full, the body
// display's routes counter, and the section anchor of a picture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "base/json.h"
#include "follower/ausdehnung.h"
#include "project/kurven.h"
#include "server/betrieb/halt.h"
#include "server/betrieb/optionen.h"
#include "server/follower/engine.h"
#include "server/follower/follower.h"
#include "server/follower/zug_mit_kurve.h"
#include "server/lok/lok.h"
#include "server/melder/zustaende.h"
#include "server/projekt/lauf.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using follower::followerInput;
using follower::goOrder;
using ::testing::HasSubstr;

// Both ends are created here, empty, because callers index Ends[0] and Ends[1] directly to hang
// their hops on.
follower::FollowerBlock block(const std::string& id, double cm) {
  follower::FollowerBlock b;
  b.ID = id;
  b.CmLen = cm;
  b.Ends.resize(2);
  return b;
}

// The tests own a second engine, `e`, built on the server's slots. Messages go in through
// nachricht() and time through schritt(), both called on the test thread, so when a call returns
// its effects can be checked without waiting.
class TaktTest : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    {
      base::MutexLock lock(s->mu);
      s->hardwareOnline = true;
      project::File& p = s->project;
      testing::zugMitKurveAnlegen(p);
      // The anchor test depends on this offset: a head anchored at a section border comes to stand
      // 8 cm past it.
      p.Locos[0].FrontOffset = 8;
    }
    // Saves are counted instead of carried out, so a test can tell one save at a stop from a save
    // in each tick.
    s->projektLauf().scheduleFollowerSave = [this] { ++speichern; };
    // With `annehmen` false this behaves like a full queue: the command is refused and not
    // recorded. `befehle` therefore holds accepted commands, not attempts.
    f().takt.enqueueDriveCmd = [this](const driveCmd& c) {
      if (!annehmen) return false;
      befehle.push_back(c);
      return true;
    };
    // Subscribed before the engine exists, so no frame it sends can be missed.
    abo = f().hub().subscribe();
    e = std::make_unique<FollowerEngine>(uhr, f().nachbarn);
  }
  void TearDown() override {
    f().hub().unsubscribe(abo);
    s->stop();
  }

  Follower& f() { return s->follower(); }
  void karte(follower::FollowerTopo t) {
    followerInput m;
    m.topo = std::move(t);
    e->nachricht(std::move(m));
  }
  // Block A with block V 10 cm behind its end 0, over `weiche` where one is given.
  void karteAMitV(const std::optional<follower::FollowerVia>& weiche = std::nullopt) {
    follower::FollowerTopo t;
    t.Blocks.push_back(block("A", 200));
    // V is entered at its end 1 and lies behind A's end 0. A train facing A's end 1 thus has V at
    // its back, and a long enough tail reaches through the 10 cm connection into it.
    t.Blocks.push_back(block("V", 100));
    follower::FollowerHop h;
    h.Block = "V";
    h.ToEnd = 1;
    h.ConnCm = 10;
    if (weiche) h.Via.push_back(*weiche);
    t.Blocks[0].Ends[0].push_back(h);
    karte(t);
  }
  // Reports locomotive 3 at this step, as a driver's feed would. A new state is built for each
  // call because the engine is handed a shared pointer to it.
  void lok(int64_t stufe) {
    auto st = std::make_shared<LocoLiveState>();
    st->InterfaceID = "z";
    LocoLive l;
    l.Address = 3;
    l.Speed = stufe;
    st->Locos = std::vector<LocoLive>{l};
    followerInput m;
    m.loco = st;
    e->nachricht(std::move(m));
  }
  void tick() {
    // The clock moves before the step, so each tick covers 100 ms; at 30 cm/s that is 3 cm of
    // travel.
    uhr.sleep(100ms);
    e->schritt(uhr.now());
  }

  // Each named step changes `ziel` (a part of the project) under the lock; one tick later
  // `pruefen` looks at the result, the lock held.
  template <class T>
  using Schritte = std::vector<std::pair<const char*, std::function<void(T&)>>>;
  template <class T, class P>
  void nachJedemSchritt(const Schritte<T>& schritte, T& ziel, P pruefen) {
    for (const auto& [name, aendern] : schritte) {
      SCOPED_TRACE(name);
      {
        // The lock covers the change alone and is taken again for the check; tick() runs without
        // it.
        base::MutexLock lock(s->mu);
        aendern(ziel);
      }
      tick();
      base::MutexLock lock(s->mu);
      pruefen();
    }
  }
  // The "pos" events sent since the last call.
  std::vector<json::Value> pos() {
    std::vector<json::Value> out;
    // Drains the subscription without blocking. Frames of another kind are dropped on the way, so
    // a call whose result is ignored serves to clear the stream before a measurement.
    while (std::optional<followerFrame> fr = abo.tryRecv()) {
      json::Value v;
      if (!json::unmarshal(**fr, v)) continue;
      const json::Value& inner = v.asObject().at("follower");
      if (inner.asObject().at("kind").asString() != "pos") continue;
      for (const json::Value& ev : inner.asObject().at("events").asArray()) out.push_back(ev);
    }
    return out;
  }
  std::vector<std::string> zeilen(std::string_view text) {
    std::vector<std::string> z;
    for (const std::string& l : prozessZeilen())
      if (size_t p = l.find(text); p != std::string::npos) z.push_back(l.substr(p));
    return z;
  }
  std::vector<json::Value> logbuch() {
    base::MutexLock lock(s->mu);
    // A copy made under the lock, so that tests can look through the entries after it is released.
    return std::vector<json::Value>(s->project.Logbuch.begin(), s->project.Logbuch.end());
  }

  std::unique_ptr<Server> s;
  std::unique_ptr<FollowerEngine> e;
  base::Chan<followerFrame> abo;
  bool annehmen = true;
  std::vector<driveCmd> befehle;
  int speichern = 0;
};

follower::FollowerTopo einBlock() {
  follower::FollowerTopo t;
  t.Blocks.push_back(block("A", 200));
  return t;
}

TEST_F(TaktTest, AMovingTrainSendsItsHeadEveryTickAndOneStandingEventWhenItStops) {
  {
    base::MutexLock lock(s->mu);
    s->project.Trains[0].LenCm = 30;
  }
  karte(einBlock());
  lok(10);
  ASSERT_TRUE(e->followerSeedAnker("Z1"));
  tick();
  // The events of the first tick are thrown away; the loop then measures ticks that were driven at
  // step 10 throughout.
  pos();
  std::vector<double> cm;
  for (int i = 0; i < 3; ++i) {
    tick();
    std::vector<json::Value> ev = pos();
    ASSERT_EQ(ev.size(), 1u) << i;
    EXPECT_DOUBLE_EQ(ev[0].asObject().at("cmS").asNumber(), 30);
    EXPECT_EQ(ev[0].asObject().at("step").asNumber(), 10);
    cm.push_back(ev[0].asObject().at("cm").asNumber());
    // The tail 30 cm behind the head, in the same block.
    EXPECT_EQ(ev[0].asObject().at("tailBlock").asString(), "A");
    EXPECT_NEAR(ev[0].asObject().at("tailCm").asNumber(), cm.back() - 30, 1e-9);
  }
  // 30 cm/s over a 100 ms tick makes 3 cm between two heads.
  EXPECT_NEAR(cm[1] - cm[0], 3, 1e-9);
  EXPECT_NEAR(cm[2] - cm[1], 3, 1e-9);
  // Driving alone asks for no save; the stop below must bring the count to exactly one, even after
  // two further ticks.
  EXPECT_EQ(speichern, 0);
  lok(0);
  tick();
  std::vector<json::Value> halt = pos();
  ASSERT_EQ(halt.size(), 1u);
  EXPECT_EQ(halt[0].asObject().at("cmS").asNumber(), 0);
  EXPECT_EQ(halt[0].asObject().at("step").asNumber(), 0);
  EXPECT_EQ(halt[0].asObject().count("tailBlock"), 0u) << "a standing event carries no tail";
  tick();
  tick();
  EXPECT_TRUE(pos().empty());
  EXPECT_EQ(speichern, 1);
  base::MutexLock lock(s->mu);
  // The saved position is the last head sent while moving: the tick that sees step 0 adds no
  // travel.
  EXPECT_NEAR(*s->project.Trains[0].Placement->PosCm, cm[2], 1e-9);
}

// A train that stands with its position saved leaves its vehicles' extent unread; every event
// it sends once it moves or stops again must carry the extent of the vehicles as they are then.
// Each step changes one input, and each event of the tick after it is held against a fresh
// reading of the project.
TEST_F(TaktTest, EventsAfterStandingStillCarryTheExtentOfTheVehiclesAsTheyAre) {
  {
    base::MutexLock lock(s->mu);
    s->project.Trains[0].LenCm = 30;
  }
  karte(einBlock());
  lok(0);
  ASSERT_TRUE(e->followerSeedAnker("Z1"));
  struct schritt {
    const char* name;
    std::function<void()> aendern;
    // Events the tick after it sends: none while the train stands, one while it moves or stops.
    size_t events;
  };
  // Wraps a project change so that it runs under the lock when the step is carried out. The inner
  // function is captured by value because the wrapper outlives this call.
  const auto projekt = [this](std::function<void(project::File&)> f) {
    return [this, f] {
      base::MutexLock lock(s->mu);
      f(s->project);
    };
  };
  // The rows build on one another: offsets, length, ramp and step carry over from row to row, so
  // moving or removing one changes what the later ones test.
  const std::vector<schritt> schritte = {
      {"placed, standing: its first position is saved", [] {}, 1},
      {"nothing changes", [] {}, 0},
      {"the front offset, standing", projekt([](project::File& p) { p.Locos[0].FrontOffset = 12; }),
       0},
      {"the rear offset, standing", projekt([](project::File& p) { p.Locos[0].RearOffset = 4; }),
       0},
      {"step 10", [this] { lok(10); }, 1},
      {"the front offset, moving", projekt([](project::File& p) { p.Locos[0].FrontOffset = 5; }),
       1},
      // 16 ms per step: from step 10 the ramp takes two ticks to reach 0.
      {"a braking ramp", projekt([](project::File& p) {
         // 2 s over 128 steps is about 15.6 ms a step, so ten steps take about 156 ms: more than
         // one tick, less than two. That is why the next two rows each expect an event before the
         // silent one.
         p.Locos[0].SpeedSteps = 128;
         p.Locos[0].DecelS = 2;
       }),
       1},
      {"step 0: the ramp still runs", [this] { lok(0); }, 1},
      {"the ramp ends: it stops", [] {}, 1},
      {"the ramp's end is saved", [] {}, 0},
      {"too short for its offsets, standing",
       projekt([](project::File& p) { p.Trains[0].LenCm = 8; }), 0},
      {"step 10 without a known extent", [this] { lok(10); }, 1},
      {"long again, moving", projekt([](project::File& p) { p.Trains[0].LenCm = 40; }), 1},
      {"step 0 without a ramp",
       [this, projekt] {
         // The trailing () runs the wrapped change at once. The ramp must be gone before step 0 is
         // reported, so that the stop takes a single tick.
         projekt([](project::File& p) { p.Locos[0].DecelS = 0; })();
         lok(0);
       },
       1},
      {"standing: the rear offset again",
       projekt([](project::File& p) { p.Locos[0].RearOffset = 9; }), 0},
      // As a state read back from a save could stand: saved, yet with a step left to ramp down.
      {"standing, saved, with a step left to ramp down",
       [this, projekt] {
         projekt([](project::File& p) { p.Locos[0].DecelS = 2; })();
         // The locomotive already reports step 0, so setting EffStep by hand is what leaves ten
         // steps to run down, again about 156 ms and so two ticks with an event.
         e->lauf().trainSt.at("Z1").EffStep = 10;
       },
       1},
      {"that ramp ends", [] {}, 1},
      {"that stop is saved", [] {}, 0},
      {"step 10 once more", [this] { lok(10); }, 1},
  };
  pos();
  for (const schritt& sch : schritte) {
    SCOPED_TRACE(sch.name);
    sch.aendern();
    tick();
    const std::vector<json::Value> ev = pos();
    // Fatal on purpose: after a wrong count the later rows would start from a different state and
    // their failures would mislead.
    ASSERT_EQ(ev.size(), sch.events);
    base::MutexLock lock(s->mu);
    const project::Train& z = s->project.Trains[0];
    // Computed afresh from the project under the lock, with the vehicle order taken from the saved
    // placement and the engine's current facing. An extent the engine kept from an earlier step
    // would differ from it.
    const follower::zugAusdehnung frisch = follower::zugAusdehnungFuer(
        &z, s->project.Locos, s->project.Wagons,
        follower::reihungRueckwaerts(*z.Placement, e->lauf().trainSt.at("Z1").ForwardEnd), nullptr,
        nullptr);
    for (const json::Value& v : ev) {
      const json::Value::Object& o = v.asObject();
      // An unknown extent must leave both fields out rather than send zeros. In the row with
      // length 8 the offsets are 5 at the front and 4 at the rear, 9 cm together, more than the
      // train has.
      ASSERT_EQ(o.count("blindVornCm"), frisch.bekannt ? 1u : 0u);
      ASSERT_EQ(o.count("blindHintenCm"), frisch.bekannt ? 1u : 0u);
      if (!frisch.bekannt) continue;
      EXPECT_EQ(o.at("blindVornCm").asNumber(), frisch.blindVornCm);
      EXPECT_EQ(o.at("blindHintenCm").asNumber(), frisch.blindHintenCm);
    }
  }
}

TEST_F(TaktTest, OrphanedOrdersAreStoppedOrWaitForRoomInTheQueue) {
  {
    base::MutexLock lock(s->mu);
    // Z1 loses its place but keeps its locomotive, so a stop can still be addressed. Z3 has no
    // locomotive at all.
    s->project.Trains[0].Placement.reset();
    project::Train ohneLok;
    ohneLok.ID = "Z3";
    s->project.Trains.push_back(ohneLok);
  }
  karte(einBlock());
  // A direction other than the default, to show that the forced stop carries over the order's own.
  e->lauf().orders["Z1"].Dir = -1;
  e->lauf().orders["Z3"] = {};
  annehmen = false;
  tick();
  // Z1's order survives because its stop could not be queued; dropping it would lose the stop.
  // Z3's order ends at once, since waiting for room would not help a train without a locomotive to
  // send to.
  EXPECT_TRUE(e->lauf().orders.contains("Z1"));
  EXPECT_FALSE(e->lauf().orders.contains("Z3"));
  EXPECT_EQ(zeilen("Fahren V2: Sende-Kanal voll").size(), 1u);
  EXPECT_THAT(
      zeilen("🛑 Fahren V2: Sende-Kanal voll")[0],
      HasSubstr("Zwangshalt für verwaisten Auftrag Zug 1 (Z1) wird nächsten Tick nachgeholt!"));
  EXPECT_EQ(zeilen("🛑 Fahren V2: Auftrag Z3 verwaist und Lok unauffindbar — Auftrag beendet, "
                   "Lok ggf. VON HAND stoppen!")
                .size(),
            1u);
  annehmen = true;
  tick();
  EXPECT_TRUE(e->lauf().orders.empty());
  // The refused attempt of the first tick was not recorded, so this one command is the stop made
  // up for.
  ASSERT_EQ(befehle.size(), 1u);
  EXPECT_EQ(befehle[0].trainID, "Z1");
  EXPECT_EQ(befehle[0].locoID, "L1");
  EXPECT_EQ(befehle[0].step, 0);
  EXPECT_EQ(befehle[0].dir, -1);
  EXPECT_EQ(befehle[0].reason, "Auftrag verwaist (Zug/Topologie weg) — Zwangshalt");
}

// One order whose train takes part and one whose train has no place, side by side: only the
// second is stopped as orphaned, in every tick.
TEST_F(TaktTest, AnOrderWhoseTrainTakesPartIsNotOrphanedBesideOneThatIs) {
  {
    base::MutexLock lock(s->mu);
    project::Train ohnePlatz = s->project.Trains[0];
    // A copy of Z1 under another id, with the same locomotive but no placement. Commands must
    // therefore be told apart by train id, not by locomotive.
    ohnePlatz.ID = "Z0";
    ohnePlatz.Placement.reset();
    s->project.Trains.push_back(ohnePlatz);
  }
  karte(einBlock());
  ASSERT_TRUE(e->followerSeedAnker("Z1"));
  for (int i = 0; i < 2; ++i) {
    // The tick removes Z0's order, so it is given anew in each round, while Z1's is given once and
    // has to cope with the orphan beside it.
    e->lauf().orders["Z0"].Dir = 1;
    if (i == 0) e->lauf().orders["Z1"].Dir = 1;
    befehle.clear();
    tick();
    EXPECT_FALSE(e->lauf().orders.contains("Z0")) << i;
    std::vector<std::string> verwaist;
    // Filtered by reason because Z1's own order may bring commands of its own, which do not matter
    // here.
    for (const driveCmd& c : befehle)
      if (c.reason == "Auftrag verwaist (Zug/Topologie weg) — Zwangshalt")
        verwaist.push_back(c.trainID);
    EXPECT_EQ(verwaist, std::vector<std::string>{"Z0"}) << i;
  }
  EXPECT_TRUE(zeilen("Auftrag Z1 verwaist").empty());
}

TEST_F(TaktTest, AnUnpoweredBlockStopsTheOrderUnlessTheOperatorOnlyWantsToBeTold) {
  karte(einBlock());
  lok(10);
  ASSERT_TRUE(e->followerSeedAnker("Z1"));
  // A alone is reported as known to be without power, and the next slot says that power is being
  // reported at all.
  f().takt.blockPowerKnownOffLocked = [](const follower::FahrKarte&, const std::string& b) {
    return b == "A";
  };
  s->betriebshalt().blockPowerFeedsLocked = [] { return true; };
  {
    base::MutexLock lock(s->mu);
    betriebOptions o;
    // With this setting the dead block must neither end the order nor send a stop; the same state
    // is ticked again below with default options.
    o.KurzschlussVerhalten = "melden";
    ASSERT_TRUE(s->project.PutSection(kBetriebSektion, o));
  }
  e->lauf().autoSt["Z1"].On = true;
  // An order that waits for its stop's echo: the driving decision sends nothing.
  follower::goOrder& o = e->lauf().orders["Z1"];
  o.Arrived = true;
  o.Acked = false;
  // 10 s lies far beyond the two ticks of this test, so the echo deadline cannot be what ends the
  // order.
  o.AckBy = uhr.now().add(10s);
  tick();
  EXPECT_TRUE(e->lauf().orders.contains("Z1"));
  EXPECT_TRUE(befehle.empty());
  {
    base::MutexLock lock(s->mu);
    ASSERT_TRUE(s->project.PutSection(kBetriebSektion, betriebOptions{}));
  }
  tick();
  EXPECT_FALSE(e->lauf().orders.contains("Z1"));
  ASSERT_EQ(befehle.size(), 1u);
  EXPECT_EQ(befehle[0].step, 0);
  EXPECT_EQ(befehle[0].reason, "Kurzschluss/Abschnitt stromlos — Zwangshalt");
  EXPECT_EQ(zeilen("🛑 Fahren V2: Zug 1 — Abschnitt ohne Fahrstrom (Kurzschluss/Booster aus), "
                   "Auftrag angehalten. Weiterfahrt, sobald der Strom zurück ist.")
                .size(),
            1u);
  std::vector<json::Value> buch = logbuch();
  ASSERT_FALSE(buch.empty());
  const json::Value::Object& eintrag = buch.back().asObject();
  EXPECT_EQ(eintrag.at("kind").asString(), "stoerung");
  EXPECT_EQ(eintrag.at("sev").asNumber(), 3);
  EXPECT_EQ(eintrag.at("msg").asString(),
            "Kurzschluss: Zug angehalten — fährt weiter, sobald der Abschnitt wieder Strom hat.");
  // The automatic train waits for power since now and is looked at again in 4 s.
  const follower::autoState& a = e->lauf().autoSt.at("Z1");
  EXPECT_EQ(a.WaitWhy, "Kurzschluss/Abschnitt stromlos — wartet auf Strom");
  // The simulated clock has not moved since the tick, so the times can be compared exactly.
  EXPECT_EQ(a.WaitSince, uhr.now());
  EXPECT_EQ(a.NextAt, uhr.now().add(4s));
}

TEST_F(TaktTest, TheBodyDisplayCountsARoutesChangeOnlyWhenItChanges) {
  karteAMitV();
  {
    base::MutexLock lock(s->mu);
    s->project.Trains[0].LenCm = 120;
  }
  ASSERT_TRUE(e->followerSeedAnker("Z1"));
  // Compared against a starting value, since setting up the map and the train may already have
  // moved the counter.
  const int64_t vorher = f().seq().routes.load();
  tick();
  // A itself is not listed: the display names the block the body reaches back into, here V.
  EXPECT_EQ(f().zugkoerperStand().bloecke, (std::map<std::string, std::string>{{"V", "Z1"}}));
  EXPECT_EQ(f().seq().routes.load(), vorher + 1);
  tick();
  tick();
  EXPECT_EQ(f().seq().routes.load(), vorher + 1);
}

// The lengths the body display reads are taken over again only when the trains' lengths
// differ from them; after every change the display must be the one of the lengths as they are.
TEST_F(TaktTest, TheBodyDisplayFollowsEveryChangeOfTheTrainLengths) {
  karteAMitV();
  ASSERT_TRUE(e->followerSeedAnker("Z1"));
  using Zuege = json::List<project::Train>;
  const Schritte<Zuege> schritte = {
      {"long", [](Zuege& z) { z[0].LenCm = 120; }},
      {"the same", [](Zuege&) {}},
      {"short", [](Zuege& z) { z[0].LenCm = 50; }},
      {"long again", [](Zuege& z) { z[0].LenCm = 120; }},
      {"a second train before it",
       [](Zuege& z) {
         project::Train b = z[0];
         b.ID = "Z0";
         // Without a placement the added train is not on the layout. It changes the list of
         // lengths and shifts Z1's index, but must not change what is displayed.
         b.Placement.reset();
         b.LenCm = 80;
         z.insert(z.begin(), b);
       }},
      {"the order swapped", [](Zuege& z) { std::swap(z[0], z[1]); }},
      {"the second without a length", [](Zuege& z) { z[1].LenCm = 0; }},
      {"one id twice, the short one last",
       [](Zuege& z) {
         // Two entries now share the id Z1, 120 cm first and 50 cm last, which makes the order of
         // the list decide the length.
         z[1] = z[0];
         z[1].Placement.reset();
         z[1].LenCm = 50;
       }},
      {"the short one first", [](Zuege& z) { std::swap(z[0], z[1]); }},
      {"the short one gone", [](Zuege& z) { z.erase(z.begin()); }},
      {"no length at all", [](Zuege& z) { z[0].LenCm = 0; }},
  };
  nachJedemSchritt(schritte, s->project.Trains, [&] {
    // Built from the project as it is now. The last entry of an id wins, so the doubled Z1 counts
    // as 50 cm and, after the swap, as 120 cm; trains without a length are left out.
    follower::ZugLaengen laengen;
    for (const project::Train& z : s->project.Trains)
      if (z.LenCm > 0) laengen[z.ID] = z.LenCm;
    EXPECT_EQ(f().zugkoerperStand().bloecke,
              verfolgung::zugkoerperAnzeigeAus(e->lauf().topo, e->lauf().trainSt, laengen,
                                               s->project.TurnoutPos)
                  .bloecke);
  });
}

// The turnout positions the body display reads are a copy refilled in place whenever the
// project's differ; after every change the display must be the one of the positions as they are.
TEST_F(TaktTest, TheBodyDisplayFollowsEveryChangeOfTheTurnoutPositions) {
  follower::FollowerVia w;
  w.ID = "W7";
  w.Itf = "z";
  w.Addr = 7;
  // The way from A to V asks for W7 at 1, so the position recorded for W7 bears on whether the
  // tail may be followed into V.
  w.Pos = 1;
  karteAMitV(w);
  {
    base::MutexLock lock(s->mu);
    s->project.Trains[0].LenCm = 120;
  }
  ASSERT_TRUE(e->followerSeedAnker("Z1"));
  using Lagen = project::LagenKarte;
  const Schritte<Lagen> schritte = {
      {"none known", [](Lagen&) {}},
      {"the turnout for the tail", [](Lagen& l) { l["W7"] = 1; }},
      {"others before and after it",
       [](Lagen& l) {
         l["A1"] = 0;
         l["Z9"] = 1;
       }},
      {"the turnout against it", [](Lagen& l) { l["W7"] = 0; }},
      {"the turnout for it again", [](Lagen& l) { l["W7"] = 1; }},
      {"the one before it gone", [](Lagen& l) { l.erase("A1"); }},
      {"the turnout gone", [](Lagen& l) { l.erase("W7"); }},
      {"it back among new ones",
       [](Lagen& l) {
         // New neighbours on both sides of W7 at the moment it returns: a copy refilled in place
         // must not mix up entries when several are inserted together.
         l["W6"] = 0;
         l["W7"] = 1;
         l["W8"] = 0;
       }},
      {"all gone", [](Lagen& l) { l.clear(); }},
  };
  // The steps must move the tail, or the comparison says nothing.
  std::set<std::map<std::string, std::string>> gesehen;
  nachJedemSchritt(schritte, s->project.TurnoutPos, [&] {
    const verfolgung::zugkoerperAnzeige frisch = verfolgung::zugkoerperAnzeigeAus(
        e->lauf().topo, e->lauf().trainSt, {{"Z1", 120}}, s->project.TurnoutPos);
    EXPECT_EQ(f().zugkoerperStand().bloecke, frisch.bloecke);
    // The turnouts under the body are compared too, since they can differ while the blocks agree.
    EXPECT_EQ(f().zugkoerperStand().weichen, frisch.weichen);
    gesehen.insert(frisch.bloecke);
  });
  // Both outcomes must have occurred, so a display that stood still through all the steps could
  // not pass.
  EXPECT_EQ(gesehen.size(), 2u);
}

TEST_F(TaktTest, ARisingSectionAheadAnchorsTheHeadAndLogsTheDeviation) {
  follower::FollowerTopo t;
  t.Blocks.push_back(block("A", 200));
  // Two sections of 100 cm each: 1.1 covers 0 to 100 cm and 1.2 covers 100 to 200 cm, so the
  // border lies at 100.
  t.Blocks[0].Melders = {{"z", "1.1", 100, ""}, {"z", "1.2", 100, ""}};
  karte(t);
  auto bild = [&](bool zwei) {
    auto st = std::make_shared<FeedbackState>();
    st->InterfaceID = "z";
    st->Channels = {FeedbackChannel{}, FeedbackChannel{}};
    st->Channels[0].Module = 1;
    st->Channels[0].Channel = 1;
    st->Channels[0].Occupied = true;
    st->Channels[1].Module = 1;
    st->Channels[1].Channel = 2;
    st->Channels[1].Occupied = zwei;
    followerInput m;
    m.feedback = st;
    m.lauf = 1;
    e->nachricht(std::move(m));
  };
  // The first picture has 1.2 dark. Without it the second would show no change from dark to lit,
  // and the anchor depends on that rise.
  bild(false);
  lok(10);
  follower::followerTrainState* st = e->followerSeedAnker("Z1");
  ASSERT_TRUE(st);
  // Places the model 5 cm short of the border, so that the picture showing 1.2 lit contradicts it.
  st->PosCm = 95;
  bild(true);
  // The border at 100 plus the front offset of 8 from SetUp. Against the model's 95 that makes the
  // 13.0 cm named in the log line.
  EXPECT_DOUBLE_EQ(e->lauf().trainSt.at("Z1").PosCm, 108);
  EXPECT_EQ(e->lauf().trainSt.at("Z1").AnkerNr, 1);
  std::vector<std::string> z = zeilen("MELDER-ANKER: ");
  ASSERT_EQ(z.size(), 1u);
  EXPECT_THAT(z[0],
              ::testing::StartsWith(
                  "MELDER-ANKER: Zug 1 (Z1) — MODELL-ABGLEICH in A: das Modell lag 13.0 cm zurück "
                  "(Melder "));
  std::vector<json::Value> buch = logbuch();
  ASSERT_FALSE(buch.empty());
  EXPECT_EQ(buch.back().asObject().at("kind").asString(), "go");
  EXPECT_EQ(buch.back().asObject().at("sev").asNumber(), 0);
  EXPECT_EQ(buch.back().asObject().at("name").asString(), "Zug 1");
}

TEST_F(TaktTest, AStopMeetingAFullQueueIsLoggedEachTickUntilQueuedAndRecorded) {
  karte(einBlock());
  lok(0);
  ASSERT_TRUE(e->followerSeedAnker("Z1"));
  // The order last commanded step 2 and still waits for its echo; the 10 s deadline keeps a
  // missing echo from being the reason for the stop.
  e->lauf().orders["Z1"].Commanded = 2;
  e->lauf().orders["Z1"].Acked = false;
  e->lauf().orders["Z1"].AckBy = uhr.now().add(10s);
  annehmen = false;
  tick();
  tick();
  EXPECT_EQ(zeilen("🛑 Fahren V2: Sende-Kanal voll — HALT für Zug 1 wird nachgeholt!").size(), 2u);
  ASSERT_TRUE(e->lauf().orders.contains("Z1"));
  // The wish to stop is kept in the order itself, so the next tick tries again, and the command
  // that gets through is marked as made up for.
  EXPECT_TRUE(e->lauf().orders["Z1"].StopWanted);
  annehmen = true;
  tick();
  EXPECT_FALSE(e->lauf().orders.contains("Z1"));
  ASSERT_EQ(befehle.size(), 1u);
  EXPECT_EQ(befehle[0].step, 0);
  EXPECT_EQ(befehle[0].reason, "Halt (nachgeholt)");
  const std::vector<FahrtEintrag> zeilenFahrt = f().fahrt.lies("Z1", 0);
  // Three ticks tried to stop but one row is written: the record follows the accepted command. Its
  // old step is the 2 that was commanded, not the 0 the locomotive reports.
  ASSERT_EQ(zeilenFahrt.size(), 1u);
  EXPECT_EQ(zeilenFahrt[0].StufeAlt, 2);
  EXPECT_EQ(zeilenFahrt[0].Spur.Halt, "Halt (nachgeholt)");
}

// The halt entries of the logbook, oldest first.
std::vector<std::string> halte(const std::vector<json::Value>& buch) {
  std::vector<std::string> out;
  for (const json::Value& e : buch) {
    const json::Value::Object& o = e.asObject();
    if (o.at("kind").asString() != "halt") continue;
    // Severity and train name are checked here for each halt entry, so the callers compare
    // messages alone.
    EXPECT_EQ(o.at("sev").asNumber(), 3);
    EXPECT_EQ(o.at("name").asString(), "Zug 1");
    out.push_back(o.at("msg").asString());
  }
  return out;
}

TEST_F(TaktTest, ForcedStopsOfAnAutomaticTrainAreCountedAndTheFourthIsFinal) {
  karte(einBlock());
  ASSERT_TRUE(e->followerSeedAnker("Z1"));
  const std::string wachhund =
      "Wachhund: Zug 1 macht keinen Fortschritt — Zwangshalt (Restweg eingefroren bei 120.0 cm) — "
      "eigener Block-Melder DUNKEL: Verdacht stromlos liegengeblieben (Weichen-Herzstück?), bitte "
      "anschieben/aufgleisen";
  // Replaces the driving decision, so each tick ends the order with the same watchdog stop. What
  // is tested is how the engine counts and records such stops, not when the watchdog fires.
  f().takt.followerGoDecide = [&](const zugZug& z, follower::heldRoute*, goOrder&) {
    goEntscheid d;
    d.cmd = driveCmd{.trainID = z.train->ID, .locoID = "L1", .reason = "kein Fortschritt"};
    d.ended = true;
    d.message = wachhund;
    d.art = "dunkel";
    return d;
  };
  auto zwangshalt = [&] {
    // The tick removes the order, so each forced stop needs a new one.
    e->lauf().orders["Z1"] = {};
    tick();
    EXPECT_FALSE(e->lauf().orders.contains("Z1"));
  };
  // A train in the operator's hands keeps no count: every stop is written.
  e->lauf().autoSt["Z1"].On = false;
  zwangshalt();
  zwangshalt();
  EXPECT_EQ(halte(logbuch()).size(), 2u);
  EXPECT_FALSE(e->lauf().autoSt["Z1"].Wachhund);

  {
    base::MutexLock lock(s->mu);
    // Clears the two entries from manual operation, so the list below holds those of the automatic
    // train alone.
    s->project.Logbuch.clear();
  }
  e->lauf().autoSt["Z1"].On = true;
  for (int i = 0; i < 4; ++i) zwangshalt();
  // Two manual and four automatic stops: the command goes out each time, even where the logbook
  // stays silent.
  EXPECT_EQ(befehle.size(), 6u);
  // Four stops leave two entries: the first with the watchdog's own message, the fourth with the
  // final one. The second and third are counted but not written.
  EXPECT_EQ(halte(logbuch()),
            (std::vector<std::string>{
                wachhund,
                "Wachhund: Zug 1 macht in A auch nach 3 Versuchen keinen Fortschritt — endgültig "
                "angehalten, die Straße bleibt gebucht. Bitte nachsehen (hängt er fest, ist er "
                "entgleist?); Automatik aus und wieder an oder neu aufstellen gibt ihn frei"}));
  ASSERT_TRUE(e->lauf().autoSt["Z1"].Wachhund);
  EXPECT_TRUE(e->lauf().autoSt["Z1"].Wachhund->Aus);
  // Set down anew, the train is free again.
  followerInput m;
  // Placing the train again, even in the same block, discards the count together with the final
  // halt.
  m.place = follower::followerPlaceMsg{"Z1", "A", 1, std::nullopt, false, false};
  e->nachricht(std::move(m));
  EXPECT_FALSE(e->lauf().autoSt["Z1"].Wachhund);
}

// With the dispatcher: Z1 in A holds the route A → V (V behind A's end 1).
class TaktMitStrasse : public TaktTest {
 protected:
  void SetUp() override {
    // Must be set before the base SetUp(), which builds the server; the dispatcher checked below
    // depends on it.
    umgebung["DRAVO_DISPATCHER"] = "1";
    TaktTest::SetUp();
    ASSERT_TRUE(s->dispatcher);
    follower::FollowerTopo t = einBlock();
    t.Blocks.push_back(block("V", 100));
    follower::FollowerHop h;
    h.Block = "V";
    h.ToEnd = 0;
    t.Blocks[0].Ends[1].push_back(h);
    karte(t);
    auto r = std::make_shared<follower::heldRoute>();
    r->trainID = "Z1";
    r->from = "A";
    r->hops = {follower::routeHop{.Block = "V", .ToEnd = 0}};
    // The route is entered into the dispatcher directly, so the tests do not depend on a booking
    // succeeding first.
    s->dispatcher->held["Z1"] = r;
  }
};

TEST_F(TaktMitStrasse, ADriverThatNeverEchoesEndsTheOrderFourSecondsAfterTheStep) {
  ASSERT_TRUE(e->followerSeedAnker("Z1"));
  goOrder& o = e->lauf().orders["Z1"];
  o.Dir = 1;
  o.MaxCmS = 20;
  o.MaxStep = 28;
  // Starts the echo deadline at the current simulated time. No locomotive state is sent in this
  // test, so step 1 stays unconfirmed.
  o.markCommanded(1, uhr.now());
  // No loco event ever arrives; the step stays unechoed.
  for (int i = 0; i < 40; ++i) tick();
  ASSERT_TRUE(e->lauf().orders.contains("Z1")) << "the deadline is not yet passed at 4.0 s";
  EXPECT_TRUE(befehle.empty());
  // Forty ticks end at exactly 4.0 s, where the order still stands; this one reaches 4.1 s. The
  // deadline must be passed, not merely reached.
  tick();
  EXPECT_FALSE(e->lauf().orders.contains("Z1"));
  ASSERT_EQ(befehle.size(), 1u);
  EXPECT_EQ(befehle[0].step, 0);
  EXPECT_EQ(befehle[0].reason, "Echo blieb aus (Störung/Fremdeingriff?) — Zwangshalt");
  const std::vector<std::string> h = halte(logbuch());
  ASSERT_EQ(h.size(), 1u);
  EXPECT_THAT(h[0], ::testing::StartsWith("Echo für Fahrstufe 1 blieb aus (gesehen: 0) — "
                                          "Zwangshalt für Zug 1 (Straße bleibt gebucht)"));
  EXPECT_EQ(zeilen("Fahren V2: Echo für Fahrstufe 1 blieb aus").size(), 1u);
  // Ending the order does not give the route back: the train may still be moving or stand on it.
  EXPECT_TRUE(s->dispatcher->held.contains("Z1"));
}

// Zug 1's curve knows 30 cm/s on step 10: the top speed is held to 1.3 × that, except while the
// simulator runs without exact simulation.
TEST_F(TaktTest, TheMeasuredTopCapsTheSpeedUnlessTheSimulatorRunsInexactly) {
  follower::FollowerTopo t;
  t.Blocks.push_back(block("A", 200));
  t.Blocks.push_back(block("B", 200));
  follower::FollowerHop h;
  h.Block = "B";
  t.Blocks[0].Ends[1].push_back(h);
  karte(t);
  follower::heldRoute route;
  route.from = "A";
  route.hops.push_back(follower::routeHop{});
  route.hops[0].Block = "B";
  // An index into the hops, not a count: 0 means that the single hop to B is booked and confirmed.
  route.bookedTo = 0;
  route.confirmedTo = 0;
  f().takt.heldRoute = [&](const std::string& z) { return z == "Z1" ? &route : nullptr; };
  lok(0);
  struct Fall {
    bool simOn;
    bool exakt;
    const char* grund;
  };
  // The order asks for 50 cm/s and the measured top allows 1.3 × 30 = 39, so the measurement is
  // the limit in the first two cases. In the third it does not apply, and the order's own speed is
  // named instead.
  for (const Fall& fall : {Fall{false, false, "Bewiesen-Leiter"}, Fall{true, true, "Bewiesen-Leiter"},
                           Fall{true, false, "Auftragstempo"}}) {
    SCOPED_TRACE(::testing::Message() << fall.simOn << fall.exakt);
    {
      base::MutexLock lock(s->mu);
      s->simOn = fall.simOn;
      betriebOptions o;
      o.SimExakt = fall.exakt;
      ASSERT_TRUE(s->project.PutSection(kBetriebSektion, o));
    }
    ASSERT_TRUE(e->followerSeedAnker("Z1"));
    follower::goOrder& o = e->lauf().orders["Z1"];
    // Starts each case from an empty order, so no commanded step or record of the case before
    // carries over.
    o = follower::goOrder{};
    o.MaxCmS = 50;
    o.MaxStep = 28;
    o.Dir = 1;
    befehle.clear();
    // The first command need not come in the first tick; the loop gives it up to 50 ticks, which
    // is 5 s.
    for (int i = 0; i < 50 && befehle.empty(); ++i) tick();
    ASSERT_FALSE(befehle.empty());
    const std::vector<FahrtEintrag> z = f().fahrt.lies("Z1", 0);
    ASSERT_FALSE(z.empty());
    EXPECT_THAT(z.back().Spur.MaxGrund, HasSubstr(fall.grund));
    e->lauf().orders.erase("Z1");
  }
}

// The soft approach of a train that roams in automatic operation waits for the last two hops of
// its route: further back the route may still grow. A train not sent off keeps it.
TEST_F(TaktTest, ARoamingTrainUsesTheSoftApproachOnlyOnItsRoutesLastHops) {
  follower::FollowerTopo t;
  follower::heldRoute route;
  route.from = "A";
  for (const char* id : {"A", "B", "C", "D"}) t.Blocks.push_back(block(id, 200));
  // Links the blocks into the chain A, B, C, D through each end 1 and collects the same hops as
  // the route, three in all.
  for (size_t i = 1; i < t.Blocks.size(); ++i) {
    follower::FollowerHop h;
    h.Block = t.Blocks[i].ID;
    t.Blocks[i - 1].Ends[1].push_back(h);
    route.hops.push_back(follower::routeHop{.Block = h.Block, .ToEnd = 0});
  }
  karte(t);
  {
    // Measuring while driving keeps the soft approach off on its own.
    base::MutexLock lock(s->mu);
    project::LokKurve(&s->project, s->project.Locos[0].ID)->Einlernen = false;
  }
  // All three hops, indices 0 to 2, are booked and confirmed. The train stands in A with three
  // hops ahead, one more than the last two on which a roaming train may approach softly.
  route.bookedTo = 2;
  route.confirmedTo = 2;
  f().takt.heldRoute = [&](const std::string& z) { return z == "Z1" ? &route : nullptr; };
  lok(0);
  struct Fall {
    bool on;
    bool departed;
    bool sicher;
  };
  // The soft approach is withheld only when both flags are set: automatic operation alone, without
  // having departed, still keeps it.
  for (const Fall& fall :
       {Fall{false, false, true}, Fall{true, false, true}, Fall{true, true, false}}) {
    SCOPED_TRACE(::testing::Message() << fall.on << fall.departed);
    follower::autoState& a = e->lauf().autoSt["Z1"];
    a.On = fall.on;
    a.Departed = fall.departed;
    ASSERT_TRUE(e->followerSeedAnker("Z1"));
    follower::goOrder& o = e->lauf().orders["Z1"];
    o = follower::goOrder{};
    o.MaxCmS = 20;
    o.MaxStep = 28;
    o.Dir = 1;
    tick();
    ASSERT_TRUE(e->lauf().orders.contains("Z1"));
    // Shows that measuring is off, so the value checked next depends on the two flags and not on a
    // measuring run.
    EXPECT_FALSE(e->lauf().orders["Z1"].Mess);
    EXPECT_EQ(e->lauf().orders["Z1"].Weich.Sicher, fall.sicher);
    e->lauf().orders.erase("Z1");
  }
}

}  // namespace
}  // namespace talvor::server
