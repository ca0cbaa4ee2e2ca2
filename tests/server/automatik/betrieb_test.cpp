// Automatic operation on the server: arrival with dwell, storage and moving up in a shadow
// station, the rest of shadow stations, warning signs, dispatch's waits and the automatic part
// of a stop and a hand on the throttle.
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "automatik/schild.h"
#include "base/strings.h"
#include "fahrstrasse/dispatcher.h"
#include "project/fixtures.h"
#include "server/automatik/automatik.h"
#include "server/automatik/betrieb.h"
#include "server/fahren/bahnhoefe.h"
#include "server/fahren/modus.h"
#include "server/follower/follower.h"
#include "server/log_ring.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A – B – C – H2 – H1; Nord is A, Süd is C, the shadow station Schatten has the storage track
// H2 (rear) – H1 (front) with no turnout between.
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":200,"melders":[{"itf":"s","addr":"1.1","lenCm":200}],
  "ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":150,"melders":[{"itf":"s","addr":"1.2","lenCm":150}],
  "ends":[[{"block":"A","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":150,"melders":[{"itf":"s","addr":"1.3","lenCm":150}],
  "ends":[[{"block":"B","toEnd":1}],[{"block":"H2","toEnd":0}]]},
 {"id":"H2","cmLen":100,"melders":[{"itf":"s","addr":"1.4","lenCm":100}],
  "ends":[[{"block":"C","toEnd":1}],[{"block":"H1","toEnd":0}]]},
 {"id":"H1","cmLen":100,"melders":[{"itf":"s","addr":"1.5","lenCm":100}],
  "ends":[[{"block":"H2","toEnd":1}],[]]}]})";

// Calls the automatic operation directly, with a run state, a train state and an automatic state
// that belong to the test, instead of going through a running engine. Times are compared exactly,
// which relies on the clock moving only when a test sleeps on it.
class Betrieb : public ServerFixture {
 protected:
  // The loader reads stationen when it is called, so a derived fixture has to change the list
  // before it calls this.
  void SetUp() override {
    laden = [this](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::testing::lokL3UndZugT(f, "s");
      project::Train& t = f.Trains.front();
      project::TrainPlacement p;
      p.BlockID = "A";
      t.Placement = p;
      for (const std::string& text : stationen) {
        json::Value st;
        EXPECT_TRUE(json::unmarshal(text, st));
        f.Stations.push_back(st);
      }
      return f;
    };
    s = bauen();
    follower::FollowerTopo topo;
    ASSERT_TRUE(json::unmarshal(kKarte, topo));
    // Arrival and dispatch look blocks up by id, so the parsed list is turned into a map here.
    for (const follower::FollowerBlock& b : topo.Blocks) lauf.topo[b.ID] = b;
    // Starting point of the arrival tests: T has reached C with end 1 in front, is under automatic
    // control and has been sent off.
    st.BlockID = "C";
    st.ForwardEnd = 1;
    a.On = true;
    a.Departed = true;
    a.Mode = "auto";
  }
  AutoBetrieb& b() { return s->automatik().betrieb(); }
  // Each line is cut at the start of the match, so whatever the ring holds before it does not
  // enter the comparison. Taking back() of the result needs at least one match.
  std::vector<std::string> zeilen(std::string_view text) {
    std::vector<std::string> z;
    for (const std::string& l : s->logRing().zeilen())
      if (size_t p = l.find(text); p != std::string::npos) z.push_back(l.substr(p));
    return z;
  }
  // The whole logbook as text: good for finding an entry, and for showing by equality that none
  // was added.
  std::string logbuch() {
    base::MutexLock lock(s->mu);
    return json::marshal(s->project.Logbuch).value();
  }
  // Lets the train arrive in st.BlockID at the present time. Set the block, plan and mode first;
  // the results are left in a, in the project and in the logs. The lock is held for the whole
  // call, as the callee expects. daheim marks the home block, umkehr a reversal point.
  void ankunft(bool daheim = false, bool umkehr = false) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    b().followerAnkunftLocked(&s->project.Trains.front(), &st, &a, lauf.topo, uhr.now(), daheim,
                              umkehr);
  }
  // Time of storage in Unix milliseconds, 0 while the train is not stored. The train must have a
  // placement.
  int64_t geparkt() {
    base::MutexLock lock(s->mu);
    return s->project.Trains.front().Placement->ParkedAt;
  }

  // DispatchNordStop replaces the first entry by its index, so Nord has to stay in front.
  std::vector<std::string> stationen = {
      R"({"id":"nord","name":"Nord","blocks":["A"]})",
      R"({"id":"sued","name":"Süd","blocks":["C"]})",
      R"({"id":"schatten","name":"Schatten","blocks":["H1","H2"],"schatten":true,"sbhOn":true})"};
  // Arrival works on st and a, dispatch on the maps inside lauf. The two are separate copies, so a
  // test that uses both has to carry the state across.
  follower::followerLauf lauf = follower::neuerFollowerLauf();
  follower::followerTrainState st;
  follower::autoState a;
  std::unique_ptr<Server> s;
};

// --- Arrival ---

TEST_F(Betrieb, DwellAtAStationWithoutTimesIsTenSecondsAndOnFreeTrackTwo) {
  ankunft();
  EXPECT_EQ(a.NextAt, uhr.now().add(10s));
  EXPECT_EQ(a.DwellTotalS, 10);
  EXPECT_EQ(a.DwellBhf, "Süd");
  EXPECT_THAT(zeilen("BAHNHOF: T"),
              ElementsAre("BAHNHOF: T hält am Bahnsteig C (Süd) — Abfahrt in 10 s."));
  EXPECT_THAT(zeilen("AUTO: T"), ElementsAre("AUTO: T angekommen — nächstes Ziel in 10.0 s."));
  // 10 s of dwell less the 4 s that have passed leave 6000 ms.
  EXPECT_EQ(dwellFields(&a, uhr.now().add(4s)).restMs, 6000);

  // B belongs to no station: the short wait of 2 s applies, and the station name of the previous
  // stop must be cleared. In the mode "stellwerk" only the wording of the line differs.
  st.BlockID = "B";
  a.Mode = "stellwerk";
  ankunft();
  EXPECT_EQ(a.NextAt, uhr.now().add(2s));
  EXPECT_EQ(a.DwellBhf, "");
  EXPECT_EQ(zeilen("AUTO: T").back(), "AUTO: T angekommen — die nächste Straße in 2.0 s.");
}

TEST_F(Betrieb, WaypointsReversalPointsAndHomeHaveNoDwell) {
  // With the plan at its first entry, B is a stop on the way and not the last one, so the train
  // may go on at once.
  a.Plan = {"B", "C"};
  st.BlockID = "B";
  ankunft();
  EXPECT_EQ(a.NextAt, uhr.now());
  EXPECT_EQ(zeilen("AUTO: T").back(),
            "AUTO: T — Wegpunkt B auf freier Strecke: keine Haltezeit, weiter zum nächsten.");
  // Same block and same plan; the reversal flag alone turns no wait into 3 s.
  ankunft(false, true);
  EXPECT_EQ(a.NextAt, uhr.now().add(3s));
  EXPECT_EQ(zeilen("AUTO: T").back(),
            "AUTO: T — Umkehrpunkt B: Wende in 3 s, wenn der Melder der Einfahrt-Weiche frei "
            "ist.");
  // At the last stop a station stops the train.
  a.PlanIdx = 1;
  st.BlockID = "C";
  ankunft();
  EXPECT_EQ(a.DwellBhf, "Süd");
  // At home even a station gives no dwell.
  st.BlockID = "A";
  // A is a block of the station Nord, yet the home flag wins. The 10 s left over from the arrival
  // in C must be reset too, or the old dwell would still be shown.
  ankunft(true);
  EXPECT_EQ(a.NextAt, uhr.now());
  EXPECT_EQ(a.DwellTotalS, 0);
  EXPECT_THAT(zeilen("🏠"), ElementsAre("🏠 T ist daheim angekommen (A) — keine Haltezeit, "
                                        "Abstellen folgt."));
}

TEST_F(Betrieb, ARearMemberMovesUpAndTheFrontOneStores) {
  st.BlockID = "H2";
  ankunft();
  // Still sent off, due at once and not stored: that leaves dispatch free to move the train up as
  // soon as H1 is empty.
  EXPECT_TRUE(a.Departed);
  EXPECT_EQ(a.NextAt, uhr.now());
  EXPECT_EQ(geparkt(), 0);
  EXPECT_THAT(zeilen("🌑"), ElementsAre("🌑 T hält im hinteren Glied H2 (Schatten) — eingelagert "
                                        "wird erst ganz vorn; rückt nach, sobald H1 frei ist."));
  EXPECT_THAT(logbuch(), HasSubstr("hält im hinteren Glied H2 (Schatten) — rückt nach, sobald H1 "
                                   "frei ist"));

  // While U stands in H1, T waits for it; once it is free, H1 is the target.
  lauf.trainSt["T"] = st;
  lauf.blockOcc["H1"] = true;
  // vorn names the block ahead in either case. ziel is filled only when that block is free, and
  // until then warte carries the reason.
  nachrueckZiel n = b().sbhNachrueckZiel("T", &st, lauf, {}, {});
  EXPECT_EQ(n.vorn, "H1");
  EXPECT_EQ(n.ziel, "");
  EXPECT_EQ(n.warte, "Rückt im Gleis nach, sobald H1 frei ist");
  lauf.blockOcc.clear();
  n = b().sbhNachrueckZiel("T", &st, lauf, {}, {});
  EXPECT_EQ(n.ziel, "H1");

  st.BlockID = "H1";
  ankunft();
  // Storing takes back the departure and stamps the placement; it is the stamp that marks the
  // train as asleep.
  EXPECT_FALSE(a.Departed);
  EXPECT_EQ(geparkt(), uhr.now().unixMilli());
  EXPECT_EQ(zeilen("🌑").back(),
            "🌑 T eingelagert in H1 (Schatten) — schläft, bis Rotation oder Bediener ihn wecken.");
  const std::string vorher = logbuch();
  EXPECT_THAT(vorher, HasSubstr("eingelagert in H1 (Schatten)"));
  // A second arrival there: a new time and the line, but no second logbook entry.
  uhr.sleep(5s);
  ankunft();
  EXPECT_EQ(geparkt(), uhr.now().unixMilli());
  EXPECT_EQ(zeilen("eingelagert in H1").size(), 2u);
  EXPECT_EQ(logbuch(), vorher);
  // Any booking wakes it.
  s->follower().nachbarn.wakeTrain("T");
  EXPECT_EQ(geparkt(), 0);
  EXPECT_THAT(zeilen("🌑").back(), "🌑 T geweckt (eingelagert → fährt wieder).");
}

// --- Rest of shadow stations ---

TEST_F(Betrieb, AShadowStationWorksOnlyOnceATrainLeavesItForOutside) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  const auto ruht = [&] {
    base::MutexLock lock(s->mu);
    return b().sbhRuhtListeLocked();
  };
  // The station rests from the start, without any call having put it to rest.
  EXPECT_THAT(ruht(), ElementsAre("schatten"));
  // Neither run ends the rest: the first stays inside the station, from H1 to H2, and the second
  // begins outside it.
  b().sbhRuheEndet("U", "H1", {"H2"});
  b().sbhRuheEndet("U", "A", {"B"});
  EXPECT_THAT(ruht(), ElementsAre("schatten"));
  // This run starts in H1 and passes H2, but it reaches A outside the station, and that is what
  // counts.
  b().sbhRuheEndet("U", "H1", {"H2", "A"});
  EXPECT_THAT(ruht(), IsEmpty());
  EXPECT_THAT(zeilen("🌑"), ElementsAre("🌑 Schatten arbeitet wieder — U wurde dort losgeschickt."));
  EXPECT_THAT(logbuch(), HasSubstr("arbeitet wieder — U wurde dort losgeschickt"));
  // The station is already working, so no second line appears.
  b().sbhRuheEndet("U", "H1", {});
  EXPECT_EQ(zeilen("🌑").size(), 1u);

  b().sbhRuheBeginnt();
  EXPECT_THAT(ruht(), ElementsAre("schatten"));
  {
    base::MutexLock lock(s->mu);
    // Gives 1 although the station is resting already, so the result is not the number of stations
    // whose state changed.
    EXPECT_EQ(b().sbhRuheSetzenLocked(), 1);
    const auto m = s->bahnhoefe().stationsByBlockLocked();
    // True only for the call that really ends a rest. The second call finds the station working,
    // and Nord, the station of A, is no shadow station.
    EXPECT_TRUE(b().sbhBetriebAufnehmenLocked(m->at("H1").get()));
    EXPECT_FALSE(b().sbhBetriebAufnehmenLocked(m->at("H1").get()));
    EXPECT_FALSE(b().sbhBetriebAufnehmenLocked(m->at("A").get()));
  }
  EXPECT_THAT(ruht(), IsEmpty());
  // An operator's departure from the storage track ends the rest too.
  b().sbhRuheBeginnt();
  {
    base::MutexLock lock(s->mu);
    // The call below passes no blocks, so the storage track is given through the placement alone.
    s->project.Trains.front().Placement->BlockID = "H1";
  }
  s->fahrmodi().nachbarn.bedienerSchicktLos("T", &a, {}, {});
  EXPECT_THAT(ruht(), IsEmpty());
}

// --- Signs ---

TEST_F(Betrieb, ASignIsPushedWhenItChangesAndLoggedOncePerCause) {
  Fahrmodi& m = s->fahrmodi();
  // A red cause is to be logged at once, at level 3, unlike the yellow one in the next test.
  follower::warteUrsache rot = automatik::ursacheMit("rot", "tasche", satz::S("Tasche X"));
  // Kern is the part of the cause without the detail that may change; the comparison further down
  // leaves it alone and varies only the sentence.
  rot.Kern = satz::S("Tasche");
  const std::string vorher = a.SchildSent;
  // Setting the sign pushes it, as the changed SchildSent shows, but only leaves the logbook entry
  // pending in SchildLog.
  m.setAutoWaitU("T", &a, "Tasche X", rot, uhr.now());
  EXPECT_NE(a.SchildSent, vorher);
  ASSERT_TRUE(a.SchildLog);
  EXPECT_EQ(a.SchildLog->stufe, 3);
  lauf.autoSt["T"] = a;
  // Writes the pending entries of all states in the map and clears them. That is why a is copied
  // in before and fetched back afterwards; otherwise it would keep an entry already written.
  b().schildLogbuch(lauf.autoSt);
  EXPECT_FALSE(lauf.autoSt["T"].SchildLog);
  EXPECT_THAT(logbuch(), HasSubstr("wartet: Tasche X"));
  a = lauf.autoSt["T"];
  // The same cause again: neither pushed nor logged; only the sentence changed: pushed only.
  EXPECT_FALSE(b().schildNachziehen("T", a, false, uhr.now(), {}));
  follower::warteUrsache anders = rot;
  // Art and Kern stay as they were, so this is no new cause: the stored sentence changes and no
  // entry becomes pending.
  anders.Satz = satz::S("Tasche X; U wartet selbst");
  m.setAutoWaitU("T", &a, "Tasche X", anders, uhr.now());
  EXPECT_EQ(s->dispatcher->schilde["T"].Satz.Text, "Tasche X; U wartet selbst");
  EXPECT_FALSE(a.SchildLog);
  // Kinds with log lines of their own never reach the logbook through the sign.
  for (const char* art : {"zwangshalt", "strom-aus", "keine-abfahrt", "unter-dem-zug"}) {
    // The new kind replaces the sign each time, so the pages show it even though nothing is left
    // for the logbook.
    m.setAutoWaitU("T", &a, art, automatik::ursacheMit("rot", art, satz::S(art)), uhr.now());
    EXPECT_EQ(s->dispatcher->schilde["T"].Art, art);
    EXPECT_FALSE(a.SchildLog) << art;
  }
  // The empty text removes the sign.
  m.setAutoWait("T", &a, "", uhr.now());
  EXPECT_FALSE(s->dispatcher->schilde.contains("T"));
  // No sign is stored at this point. The first call therefore sends none, while the second, with
  // its last flag false and a reason given, is sent as "zwangshalt".
  EXPECT_EQ(m.nachbarn.schildFuerSendung("T", true, true, "").Art, "");
  EXPECT_EQ(m.nachbarn.schildFuerSendung("T", true, false, "Nothalt").Art, "zwangshalt");
}

TEST_F(Betrieb, AYellowCauseTakesItsColourAfterThirtySeconds) {
  const std::string text(automatik::kKeinZielVorwaerts);
  // Only a text is passed here; the kind is derived from it. The sign appears at once but without
  // a colour and without an entry.
  s->fahrmodi().setAutoWait("T", &a, text, uhr.now());
  EXPECT_EQ(s->dispatcher->schilde["T"].Art, "kein-ziel");
  EXPECT_EQ(s->dispatcher->schilde["T"].Stufe, "");
  EXPECT_FALSE(a.SchildLog);
  uhr.sleep(20s);
  // After 20 s nothing has changed, so there is nothing to push. With the next 12 s the cause has
  // stood for 32 s, past the limit of 30, and the sign turns yellow.
  EXPECT_FALSE(b().schildNachziehen("T", a, false, uhr.now(), {}));
  uhr.sleep(12s);
  EXPECT_TRUE(b().schildNachziehen("T", a, false, uhr.now(), {}));
  EXPECT_EQ(s->dispatcher->schilde["T"].Stufe, "gelb");
  // The logbook entry comes with the colour and not with the sign, so a short wait leaves no trace
  // there. Yellow is level 2, red level 3.
  ASSERT_TRUE(a.SchildLog);
  EXPECT_EQ(a.SchildLog->stufe, 2);
  EXPECT_EQ(a.SchildLog->text, "wartet: " + text);
}

TEST_F(Betrieb, TheTickSignDropsAWatchdogElsewhereAndShowsTurnoutsBeingSet)
TALVOR_NO_THREAD_SAFETY_ANALYSIS {
  follower::heldRoute route;
  route.trainID = "T";
  follower::goOrder order;
  st.BlockID = "B";
  a.Wachhund.emplace();
  // The watchdog complains about A while the train already stands in B, so its sentence no longer
  // applies.
  a.Wachhund->Block = "A";
  a.Wachhund->Satz = satz::S("Kein Fortschritt in A");
  const project::Train* t = nullptr;
  {
    base::MutexLock lock(s->mu);
    // Points into the project's train list and is used after the lock is given back, so the list
    // must not change during the test.
    t = &s->project.Trains.front();
  }
  zugZug z;
  z.train = t;
  z.st = &st;
  z.now = uhr.now();
  {
    base::MutexLock lock(s->mu);
    // Neither the route nor the order gives a reason for a sign, so none may remain once the
    // watchdog has been dropped.
    b().rerouteUndSchildLocked(z, &a, route, order, lauf, nullptr);
  }
  EXPECT_FALSE(a.Wachhund);
  EXPECT_FALSE(s->dispatcher->schilde.contains("T"));
  route.stelltBis = uhr.now().add(2s);
  // A copy of the route, so it has to be made after stelltBis is set; the copy is what the
  // dispatcher holds.
  auto held = std::make_shared<follower::heldRoute>(route);
  s->dispatcher->held["T"] = held;
  {
    base::MutexLock lock(s->mu);
    b().rerouteUndSchildLocked(z, &a, *held, order, lauf, nullptr);
  }
  // Turnouts being set is part of normal running: the sign has a kind but no colour, and nothing
  // goes to the logbook.
  EXPECT_EQ(s->dispatcher->schilde["T"].Art, "weichen-stellen");
  EXPECT_EQ(s->dispatcher->schilde["T"].Stufe, "");
  EXPECT_FALSE(a.SchildLog);
}

// --- Dispatch, stop and hand ---

class Dispatch : public Betrieb {
 protected:
  void SetUp() override {
    Betrieb::SetUp();
    // Dispatch reads the state from the map. From here on changes to a have no effect on it; use
    // t() instead.
    lauf.autoSt["T"] = a;
  }
  follower::autoState& t() { return lauf.autoSt["T"]; }
  // One dispatch pass at the present time. A pass sets NextAt, so sleep until then before
  // expecting the next one to act.
  void takt() { b().maybeAutoDispatch(lauf, uhr.now()); }
};

TEST_F(Dispatch, WithoutPlacementItRetriesQuietlyAndAnUnknownFrontWaitsRed) {
  {
    base::MutexLock lock(s->mu);
    s->project.Trains.front().Placement.reset();
  }
  takt();
  EXPECT_EQ(t().NextAt, uhr.now().add(4s));
  // A missing placement is no reason to show: the train is just tried again 4 s later, and no
  // train state is created.
  EXPECT_EQ(t().WaitWhy, "");
  EXPECT_FALSE(lauf.trainSt.contains("T"));
  takt();
  EXPECT_EQ(t().NextAt, uhr.now().add(4s));

  {
    base::MutexLock lock(s->mu);
    project::TrainPlacement p;
    // ForwardEnd is left unset on purpose. The position is enough to seed the anchor, but the
    // direction stays unknown, which appears as -1 in the line.
    p.BlockID = "A";
    p.PosCm = 40;
    s->project.Trains.front().Placement = p;
  }
  // The retry is not due before these 4 s have passed.
  uhr.sleep(4s);
  takt();
  EXPECT_THAT(zeilen("Follower: Anker"),
              ElementsAre("Follower: Anker geseedet — T: A @ 40.0 cm, Nase -1 (aus dem "
                          "persistierten Placement)."));
  EXPECT_EQ(t().WaitWhy, automatik::kRichtungUnbekannt);
  EXPECT_EQ(s->dispatcher->schilde["T"].Art, "richtung-unbekannt");
  EXPECT_EQ(s->dispatcher->schilde["T"].Stufe, "rot");
  EXPECT_TRUE(t().SchildLog);
  uhr.sleep(4s);
  takt();
  // The same cause in the next pass leaves no new entry pending, and the anchor is not seeded
  // again because the train state now exists.
  EXPECT_FALSE(t().SchildLog);
  EXPECT_EQ(zeilen("Follower: Anker").size(), 1u);
}

class DispatchNordStop : public Dispatch {
 protected:
  void SetUp() override {
    // Has to come before the base SetUp, which loads the stations.
    stationen[0] = R"({"id":"nord","name":"Nord","blocks":["A"],"mode":"stop"})";
    Dispatch::SetUp();
    lauf.trainSt["T"] = {};
    lauf.trainSt["T"].BlockID = "A";
    // Position and direction are given, so neither the anchor nor an unknown front comes before
    // the station's stop.
    lauf.trainSt["T"].ForwardEnd = 1;
  }
};

TEST_F(DispatchNordStop, AStationOnStopHoldsTheTrainButNotAHomeRunOrAFinishedChain) {
  takt();
  // Two passes find the train held, but the reason is logged once.
  uhr.sleep(4s);
  takt();
  EXPECT_EQ(t().WaitWhy, "Bahnhof „Nord“ steht auf Stop — Abfahrt gehalten");
  EXPECT_EQ(s->dispatcher->schilde["T"].Art, "bahnhof-stop");
  EXPECT_THAT(zeilen("AUTO: T"), ElementsAre("AUTO: T — Bahnhof „Nord“ steht auf Stop — Abfahrt "
                                             "gehalten (Modus umstellen gibt ihn frei)."));
  // A home run is not held; without a home block it is dropped again.
  t().HomeRun = true;
  uhr.sleep(4s);
  takt();
  // The home run gets past the stop and then finds no home block to go to, so the flag is cleared.
  EXPECT_FALSE(t().HomeRun);
}

TEST_F(Dispatch, AChainWhoseOnlyStopIsHereLoopsOnceAndSwitchesTheTrainOff) {
  lauf.trainSt["T"].BlockID = "A";
  lauf.trainSt["T"].ForwardEnd = 1;
  // T already stands at its only stop. The pass skips A, restarts the loop, finds A reached again
  // and ends the chain. A second restart would never finish, so one pass allows only one.
  t().Plan = {"A"};
  t().PlanLoop = true;
  takt();
  EXPECT_THAT(zeilen("AUTO: T"),
              ElementsAre("AUTO: T — Stopp A bereits erreicht, uebersprungen.",
                          "AUTO: T — Wegpunkt-Kette durch, Rundlauf beginnt von vorn.",
                          "AUTO: T — Wegpunkt-Kette abgearbeitet, Zug haelt."));
  // The end of the chain takes back both switches and empties the plan, so later passes leave the
  // train alone.
  EXPECT_FALSE(t().On);
  EXPECT_FALSE(t().Departed);
  EXPECT_TRUE(t().Plan.empty());
}

TEST_F(Dispatch, AStopClearsTheDepartureAndAHandOnTheLeadSwitchesOff) {
  follower::followerStopMsg halt;
  halt.Train = "T";
  // Three stops in turn: a soft one leaves the departure standing, a hard one for U does not
  // concern T, and only the hard one for T takes it back. On remains set, so T needs just a new
  // departure.
  halt.Soft = true;
  b().nachStopp(lauf, halt);
  EXPECT_TRUE(t().Departed);
  halt.Soft = false;
  halt.Train = "U";
  b().nachStopp(lauf, halt);
  EXPECT_TRUE(t().Departed);
  halt.Train = "T";
  b().nachStopp(lauf, halt);
  EXPECT_FALSE(t().Departed);
  EXPECT_TRUE(t().On);
  // A train not sent off is not dispatched.
  lauf.trainSt["T"].BlockID = "A";
  lauf.trainSt["T"].ForwardEnd = 1;
  takt();
  EXPECT_THAT(zeilen("AUTO: T"), IsEmpty());

  follower::followerHandMsg hand;
  // Address, interface and protocol together name the locomotive; these are the values of L3,
  // which leads T.
  hand.Address = 3;
  hand.InterfaceID = "s";
  hand.Protocol = "dcc";
  // In this mode a hand on the throttle is normal operation and changes nothing.
  t().Mode = "stellwerk";
  b().nachHand(lauf, hand);
  EXPECT_TRUE(t().On);
  t().Mode = "auto";
  // Address 4 is not the lead locomotive of T, so even in automatic mode it changes nothing.
  hand.Address = 4;
  b().nachHand(lauf, hand);
  EXPECT_TRUE(t().On);
  hand.Address = 3;
  b().nachHand(lauf, hand);
  EXPECT_FALSE(t().On);
  EXPECT_EQ(t().Mode, "manuell");
  EXPECT_THAT(zeilen("AUTO: T"),
              ElementsAre("AUTO: T per Hand übernommen — Automatik aus (Modus: manuell)."));
}

// The lines name the train and its blocks as the pages do, the id in brackets where it differs;
// a block without a name keeps its id alone. Arrival writes under the central lock, dispatch
// and a hand on the throttle without it.
TEST_F(Dispatch, TheLinesNameTrainsAndBlocksAsThePagesDo) {
  {
    base::MutexLock lock(s->mu);
    s->project.Trains.front().Name = "Güterzug";
    ASSERT_TRUE(json::unmarshal(
        R"({"blocks":[{"id":"A","name":"Gleis 1"},{"id":"B","name":"Mitte"},{"id":"C"}]})",
        s->project.TrackPlan.Model));
  }
  follower::followerHandMsg hand;
  hand.Address = 3;
  hand.InterfaceID = "s";
  hand.Protocol = "dcc";
  // The cases run in this order and share their state: the second still uses the plan and the
  // block B set by the first, so they can't be moved or run singly.
  const struct {
    std::function<void()> tun;
    const char* zeile;
  } faelle[] = {
      {[&] {
         // Arrival reads a and st, whereas the dispatch cases below work on the copy in lauf.
         a.Plan = {"B", "C"};
         st.BlockID = "B";
         ankunft();
       },
       "AUTO: Güterzug (T) — Wegpunkt Mitte (B) auf freier Strecke: keine Haltezeit, weiter zum "
       "nächsten."},
      {[&] { ankunft(false, true); },
       "AUTO: Güterzug (T) — Umkehrpunkt Mitte (B): Wende in 3 s, wenn der Melder der "
       "Einfahrt-Weiche frei ist."},
      {[&] {
         // With the plan emptied, C is an ordinary station stop again. It has no name in the track
         // plan, so the id stands alone.
         a.Plan.clear();
         st.BlockID = "C";
         ankunft();
       },
       "BAHNHOF: Güterzug (T) hält am Bahnsteig C (Süd) — Abfahrt in 10 s."},
      {[&] {
         lauf.trainSt["T"].BlockID = "A";
         lauf.trainSt["T"].ForwardEnd = 1;
         t().Plan = {"A"};
         takt();
       },
       "AUTO: Güterzug (T) — Stopp Gleis 1 (A) bereits erreicht, uebersprungen."},
      {[&] {
         // The chain of the case before ends in A and switches the automatic off, and a hand can
         // only take over a train that is on.
         t().On = true;
         b().nachHand(lauf, hand);
       },
       "AUTO: Güterzug (T) per Hand übernommen — Automatik aus (Modus: manuell)."},
  };
  for (const auto& f : faelle) {
    f.tun();
    // The search text is the whole sentence from its prefix on. On failure every line naming the
    // train is printed, which shows how the wording differs.
    EXPECT_THAT(zeilen(f.zeile), Not(IsEmpty())) << base::join(zeilen(": Güterzug"), "\n");
  }
}

}  // namespace
}  // namespace talvor::server
