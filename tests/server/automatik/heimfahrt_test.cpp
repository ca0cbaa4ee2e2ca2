// ALL GO, the home run and the last trip of a train without a home track, answered as the
// engine answers them: on the engine's own state, with the project's placements and stations.
#include "server/automatik/heimfahrt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "fahrstrasse/dispatcher.h"
#include "project/fixtures.h"
#include "server/log_ring.h"
#include "server/projekt/lauf.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// H1 – H2 (station Heim, one track chain) – M – S – D – E (station Süd: S a platform, D a
// through track it stops at in need, E a through track it never stops at); L a storage track
// of the shadow station Lager.
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"H1","cmLen":100,"ends":[[],[{"block":"H2","toEnd":0}]]},
 {"id":"H2","cmLen":100,"ends":[[{"block":"H1","toEnd":1}],[{"block":"M","toEnd":0}]]},
 {"id":"M","cmLen":100,"ends":[[{"block":"H2","toEnd":1}],[{"block":"S","toEnd":0}]]},
 {"id":"S","cmLen":100,"ends":[[{"block":"M","toEnd":1}],[{"block":"D","toEnd":0}]]},
 {"id":"D","cmLen":100,"ends":[[{"block":"S","toEnd":1}],[{"block":"E","toEnd":0}]]},
 {"id":"E","cmLen":100,"ends":[[{"block":"D","toEnd":1}],[]]},
 {"id":"L","cmLen":100,"ends":[[],[]]}]})";

project::Train zug(const std::string& id, const std::string& lok, const std::string& block,
                   const std::string& heim) {
  project::Train t;
  t.ID = id;
  t.Name = "Zug " + id;
  t.Locos = {project::TrainVehicle{.ID = lok}};
  t.Placement = project::TrainPlacement{.BlockID = block, .HomeBlockID = heim};
  return t;
}

class Heim : public ServerFixture {
 protected:
  void SetUp() override {
    umgebung["DRAVO_DISPATCHER"] = "1";
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::testing::lokL3UndZugT(f, "s");
      // T at home in the other member of its home chain, V a block away from home, W
      // without a home track, X without a locomotive.
      f.Trains = {zug("T", "L3", "H2", "H1"), zug("V", "L3", "M", "H1"), zug("W", "L3", "S", ""),
                  zug("X", "", "H1", "H1")};
      f.Trains.back().Locos.clear();
      for (
          const char* text :
          {R"({"id":"heim","name":"Heim","blocks":["H1","H2"]})",
           R"({"id":"sued","name":"Süd","blocks":["S","D","E"],"through":["D","E"],"warte":["E"]})",
           R"({"id":"lager","name":"Lager","blocks":["L"],"schatten":true})"}) {
        json::Value st;
        EXPECT_TRUE(json::unmarshal(text, st));
        f.Stations.push_back(st);
      }
      return f;
    };
    s = bauen();
    follower::FollowerTopo topo;
    ASSERT_TRUE(json::unmarshal(kKarte, topo));
    for (const follower::FollowerBlock& b : topo.Blocks) lauf.topo[b.ID] = b;
    s->projektLauf().scheduleFollowerSave = [this] { ++gespeichert; };
    h = std::make_unique<Heimfahrt>(*s);
  }
  follower::followerAllGoResult allGo() {
    follower::followerAllGoMsg m{.Reply = base::Chan<follower::followerAllGoResult>::make(1)};
    h->followerAnswerAllGo(lauf, m);
    return m.Reply.tryRecv().value_or(follower::followerAllGoResult{});
  }
  follower::followerHomeRunResult homeRun(bool an) {
    follower::followerHomeRunMsg m{.On = an,
                                   .Reply = base::Chan<follower::followerHomeRunResult>::make(1)};
    h->followerAnswerHomeRun(lauf, m);
    return m.Reply.tryRecv().value_or(follower::followerHomeRunResult{});
  }
  std::vector<std::string> zeilen(std::string_view text) {
    std::vector<std::string> z;
    for (const std::string& l : s->logRing().zeilen())
      if (size_t p = l.find(text); p != std::string::npos) z.push_back(l.substr(p));
    return z;
  }
  int64_t geparkt(size_t zugNr) {
    base::MutexLock lock(s->mu);
    return s->project.Trains[zugNr].Placement->ParkedAt;
  }
  // W driving on: automatic, sent off, with a route the dispatcher holds until it arrives.
  void wFaehrt(bool mitStrasse) {
    follower::autoState& w = lauf.autoSt["W"];
    w.Mode = "auto";
    w.On = true;
    w.Departed = true;
    if (mitStrasse) s->dispatcher->held["W"] = std::make_shared<follower::heldRoute>();
  }

  std::unique_ptr<Server> s;
  std::unique_ptr<Heimfahrt> h;
  follower::followerLauf lauf;
  // Also counted by the drive modes' own save task.
  std::atomic<int> gespeichert = 0;
};

TEST_F(Heim, AllGoSendsOffOnlyTheTrainsStandingAtHome) {
  follower::followerAllGoResult r = allGo();
  EXPECT_THAT(r.Gestartet, ElementsAre("Zug T"));
  EXPECT_EQ(r.OhneHeimat, 1);
  EXPECT_EQ(r.NichtDaheim, 1);
  ASSERT_TRUE(lauf.autoSt.contains("T"));
  EXPECT_TRUE(lauf.autoSt["T"].On);
  EXPECT_TRUE(lauf.autoSt["T"].Departed);
  // The mode stays as it was: a record without one counts as automatic.
  EXPECT_EQ(lauf.autoSt["T"].Mode, "");
  EXPECT_FALSE(lauf.autoSt.contains("V"));
  EXPECT_FALSE(lauf.autoSt.contains("W"));

  // Where the tracking knows the train, its block counts, not the placement's.
  lauf.trainSt["V"].BlockID = "H1";
  lauf.trainSt["T"].BlockID = "M";
  r = allGo();
  EXPECT_THAT(r.Gestartet, ElementsAre("Zug V"));
  EXPECT_EQ(r.NichtDaheim, 1);
}

TEST_F(Heim, AHomeRunParksWhoIsHomeSendsTheOthersAndLeavesTrainsWithoutAHomeAlone) {
  follower::followerHomeRunResult r = homeRun(true);
  EXPECT_THAT(r.SchonDa, ElementsAre("Zug T"));
  EXPECT_THAT(r.Unterwegs, ElementsAre("Zug V"));
  EXPECT_EQ(r.OhneHeimat, 1);
  // W has no state: it neither drives nor is listed as standing.
  EXPECT_THAT(r.BisBahnhof, IsEmpty());
  EXPECT_THAT(r.BleibenStehen, IsEmpty());
  EXPECT_EQ(geparkt(0), uhr.now().unixMilli());
  EXPECT_EQ(geparkt(1), 0);
  EXPECT_EQ(gespeichert, 1);
  const follower::autoState& t = lauf.autoSt["T"];
  EXPECT_FALSE(t.HomeRun);
  EXPECT_FALSE(t.Departed);
  const follower::autoState& v = lauf.autoSt["V"];
  EXPECT_TRUE(v.HomeRun);
  EXPECT_TRUE(v.On);
  EXPECT_TRUE(v.Departed);
  EXPECT_THAT(zeilen("🏠 Zug T (T) ist daheim"),
              ElementsAre("🏠 Zug T (T) ist daheim (H2) — abgestellt."));
  EXPECT_THAT(
      zeilen("🏠 Heimfahren:"),
      ElementsAre("🏠 Heimfahren: 1 unterwegs, 1 standen schon daheim, 1 ohne Heimatgleis."));

  // Parked again in the same millisecond: the stamp does not change, nothing is saved.
  homeRun(true);
  EXPECT_EQ(gespeichert, 1);

  // Cancelled: V stops where it is; a second cancel finds nobody on the way.
  r = homeRun(false);
  EXPECT_THAT(r.Unterwegs, ElementsAre("V"));
  EXPECT_FALSE(lauf.autoSt["V"].HomeRun);
  EXPECT_FALSE(lauf.autoSt["V"].Departed);
  r = homeRun(false);
  EXPECT_THAT(r.Unterwegs, IsEmpty());
  EXPECT_THAT(zeilen("🏠 Heimfahren abgebrochen"),
              ElementsAre("🏠 Heimfahren abgebrochen (1 Zug/Züge bleiben stehen, wo sie sind).",
                          "🏠 Heimfahren abgebrochen (0 Zug/Züge bleiben stehen, wo sie sind)."));
}

TEST_F(Heim, ATrainWithoutAHomeTrackDrivesOnToAStationOrStaysByItsChainAndRoute) {
  struct fall {
    const char* name;
    bool strasse;
    std::vector<std::string> plan;
    bool schleife;
    const char* erwartet;  // "faehrt", "steht" or "" (not listed)
  };
  const std::vector<fall> faelle{
      {"GebuchteStrasse", true, {}, false, "faehrt"},
      {"OhneStrasse", false, {}, false, "steht"},
      {"SchleifeEndetNachDieserRunde", true, {"S", "M"}, true, "faehrt"},
      {"EinwegKetteFaehrtZuEnde", true, {"S", "M"}, false, ""},
  };
  for (const fall& f : faelle) {
    lauf.autoSt.clear();
    s->dispatcher->held.clear();
    wFaehrt(f.strasse);
    lauf.autoSt["W"].Plan = f.plan;
    lauf.autoSt["W"].PlanLoop = f.schleife;
    const follower::followerHomeRunResult r = homeRun(true);
    const std::string e = f.erwartet;
    EXPECT_EQ(r.BisBahnhof,
              e == "faehrt" ? std::vector<std::string>{"Zug W"} : std::vector<std::string>{})
        << f.name;
    EXPECT_EQ(r.BleibenStehen,
              e == "steht" ? std::vector<std::string>{"Zug W"} : std::vector<std::string>{})
        << f.name;
    const follower::autoState& w = lauf.autoSt["W"];
    EXPECT_EQ(w.LetzteFahrt, e == "faehrt") << f.name;
    EXPECT_FALSE(w.PlanLoop) << f.name;
    EXPECT_EQ(w.Departed, e != "steht") << f.name;
  }
  EXPECT_THAT(zeilen("🏠 Zug W hat kein Heimatgleis — fährt"), SizeIs(2));
  EXPECT_THAT(zeilen("🏠 Zug W hat kein Heimatgleis und steht"),
              ElementsAre("🏠 Zug W hat kein Heimatgleis und steht — bleibt stehen, wo er ist."));
}

TEST_F(Heim, AStandingTrainWithoutAHomeInAStorageTrackIsStoredAgainOnce) {
  {
    base::MutexLock lock(s->mu);
    s->project.Trains[2].Placement->BlockID = "L";
  }
  for (int i = 0; i < 2; ++i) {
    wFaehrt(false);
    EXPECT_THAT(homeRun(true).BleibenStehen, ElementsAre("Zug W"));
  }
  EXPECT_EQ(geparkt(2), uhr.now().unixMilli());
  EXPECT_THAT(zeilen("🌑 Zug W steht im"),
              ElementsAre("🌑 Zug W steht im Abstellgleis L (Lager) — wieder eingelagert."));
}

TEST_F(Heim, ALastTripEndsAtTheFirstStationTrackThatIsNoPlainThroughTrack) {
  struct fall {
    const char* block;
    bool departed;
    bool endet;
    bool bleibtVorgemerkt;
  };
  const std::vector<fall> faelle{
      {"M", true, false, true},    // no station: the trip goes on
      {"E", true, false, true},    // a through track the station never stops at
      {"D", true, true, false},    // a through track it stops at in need
      {"S", true, true, false},    // a platform
      {"S", false, false, false},  // stopped meanwhile: the trip is dropped
  };
  project::Train w;
  {
    base::MutexLock lock(s->mu);
    w = s->project.Trains[2];
  }
  for (const fall& f : faelle) {
    follower::autoState a{.Mode = "auto", .On = true, .Departed = f.departed, .LetzteFahrt = true};
    a.DwellTotalS = 30;
    follower::followerTrainState st;
    st.BlockID = f.block;
    base::MutexLock lock(s->mu);
    EXPECT_EQ(h->letzteFahrtAnkunftLocked(w, st, &a, uhr.now()), f.endet) << f.block;
    EXPECT_EQ(a.LetzteFahrt, f.bleibtVorgemerkt) << f.block;
    if (f.endet) {
      EXPECT_FALSE(a.Departed) << f.block;
      EXPECT_EQ(a.DwellTotalS, 0) << f.block;
    }
  }
  EXPECT_THAT(zeilen("🏠 Zug W bleibt in"), SizeIs(2));
  EXPECT_THAT(zeilen("🏠 Zug W bleibt in S"),
              ElementsAre("🏠 Zug W bleibt in S stehen — kein Heimatgleis; nach 🏠 Heimfahren ist "
                          "hier Schluss, weiter mit dem Abfahr-Pfeil."));
  base::MutexLock lock(s->mu);
  EXPECT_THAT(json::marshal(s->project.Logbuch).value(),
              HasSubstr("bleibt in S stehen — kein Heimatgleis, 🏠 Heimfahren; weiter mit dem "
                        "Abfahr-Pfeil"));
}

TEST_F(Heim, TheOperatorsDepartureEndsALastTrip) {
  follower::autoState a{.LetzteFahrt = true};
  h->bedienerSchicktLos("W", &a, lauf.trainSt, {});
  EXPECT_FALSE(a.LetzteFahrt);
  EXPECT_EQ(h->zugStandBlock("W", lauf.trainSt), "S");
  lauf.trainSt["W"].BlockID = "D";
  EXPECT_EQ(h->zugStandBlock("W", lauf.trainSt), "D");
  EXPECT_EQ(h->zugStandBlock("niemand", lauf.trainSt), "");
}

}  // namespace
}  // namespace talvor::server
