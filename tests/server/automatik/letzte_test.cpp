// The last choices the stop rules give automatic dispatch: the dead-end target with its reason
// and its logbook line through the last choice, and the target pulled forward to a station on
// the way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/rand.h"
#include "project/fixtures.h"
#include "server/automatik/automatik.h"
#include "server/fahren/bahnhoefe.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A (200 cm) → B (150 cm, station Süd) → C (150 cm) → D (150 cm).
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":200,"ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":150,"ends":[[{"block":"A","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":150,"ends":[[{"block":"B","toEnd":1}],[{"block":"D","toEnd":0}]]},
 {"id":"D","cmLen":150,"ends":[[{"block":"C","toEnd":1}],[]]}]})";

// The seed whose first draw is at least (or, `unter`, below) the share.
uint64_t saatFuer(double anteil, bool unter) {
  for (uint64_t saat = 1;; ++saat) {
    base::Rand r(saat);
    if ((r.float64() < anteil) == unter) return saat;
  }
}

class LetzteWahl : public ServerFixture {
 protected:
  void SetUp() override {
    umgebung["DRAVO_DISPATCHER"] = "1";
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::testing::lokL3UndZugT(f, "s");
      f.Trains.front().Gattung = "G";
      json::Value st;
      EXPECT_TRUE(
          json::unmarshal(R"({"id":"sued","name":" Süd ","blocks":["B"],"haltP":{"G":30}})", st));
      f.Stations = {st};
      return f;
    };
    s = bauen();
    follower::FollowerTopo topo;
    ASSERT_TRUE(json::unmarshal(kKarte, topo));
    for (const follower::FollowerBlock& b : topo.Blocks) karte[b.ID] = b;
    zustand["T"].BlockID = "A";
    zustand["T"].ForwardEnd = 1;
    k.st = &a;
    k.karte = &karte;
    k.w = &welt;
  }
  std::string logbuch() {
    base::MutexLock lock(s->mu);
    return json::marshal(s->project.Logbuch).value();
  }
  std::string vorziehen(const std::string& ziel) {
    return s->automatik().autoPullTargetToStation("T", ziel, karte, zustand, {}, {});
  }

  follower::FahrKarte karte;
  follower::ZugStaende zustand;
  follower::autoState a;
  fahrstrasse::dispatchWorld welt;
  fahrstrasse::autoKontext k;
  std::unique_ptr<Server> s;
};

TEST_F(LetzteWahl, StubTargetAheadThenBehindWithItsReasonAndTheLogbookLine) {
  Automatik& au = s->automatik();
  au.letzteWahlAnschliessen(k, "T", &zustand["T"], false);
  // Without the roaming search the stub fall-back finds nothing.
  fahrstrasse::letzteWahl w =
      fahrstrasse::autoLetzteWahl(nullptr, "", "kein Ziel", false, "T", &zustand["T"], k);
  EXPECT_EQ(w.target, "");
  EXPECT_EQ(w.reason, "kein Ziel");

  std::vector<std::string> gefragt;
  std::map<int64_t, std::string> fund;
  au.zielSucheRoam = [&](const std::string&, const std::string& block, int64_t ende,
                         const std::string& meiden, const follower::FahrKarte&,
                         const fahrstrasse::dispatchWorld&, const fahrstrasse::routeRequest& req) {
    gefragt.push_back(block + " " + std::to_string(ende) + " [" + meiden + "]" +
                      (req.stumpfZiel ? " stumpf" : ""));
    return fund[ende];
  };
  // Ahead: a block of no station.
  fund[1] = "D";
  w = fahrstrasse::autoLetzteWahl(nullptr, "", "kein Ziel", false, "T", &zustand["T"], k);
  EXPECT_EQ(w.target, "D");
  EXPECT_EQ(w.reason, "Stumpfgleis, kehrt dort um");
  EXPECT_FALSE(w.found);
  EXPECT_FALSE(w.schleife);
  // Behind, for a train that may reverse (a push-pull train), into Süd; the last target is
  // avoided only where the train stands.
  fund[1] = "";
  fund[0] = "B";
  a.LastTarget = "A";
  {
    base::MutexLock lock(s->mu);
    s->project.Trains.front().Wendezug = true;
  }
  w = fahrstrasse::autoLetzteWahl(nullptr, "", "kein Ziel", false, "T", &zustand["T"], k);
  EXPECT_EQ(w.target, "B");
  EXPECT_EQ(w.reason, "zurück ins Stumpfgleis in Süd, kehrt dort um");
  EXPECT_TRUE(w.found);
  EXPECT_THAT(gefragt, ElementsAre("A 1 [] stumpf", "A 1 [A] stumpf", "A 0 [A] stumpf"));

  // No stub target where the inputs hold one, on a home run, a waypoint chain, a tour's end,
  // or behind for a train that may not reverse.
  gefragt.clear();
  EXPECT_EQ(std::get<0>(au.autoStumpfZiel("C", "r", false, "T", &zustand["T"], k, false)), "C");
  EXPECT_EQ(std::get<0>(au.autoStumpfZiel("", "r", false, "T", &zustand["T"], k, true)), "");
  a.HomeRun = true;
  EXPECT_EQ(std::get<0>(au.autoStumpfZiel("", "r", false, "T", &zustand["T"], k, false)), "");
  a.HomeRun = false;
  a.Plan = {"C"};
  EXPECT_EQ(std::get<0>(au.autoStumpfZiel("", "r", false, "T", &zustand["T"], k, false)), "");
  a.Plan.clear();
  EXPECT_TRUE(gefragt.empty());
  {
    base::MutexLock lock(s->mu);
    s->project.Trains.front().Wendezug = false;
  }
  EXPECT_EQ(std::get<0>(au.autoStumpfZiel("", "r", false, "T", &zustand["T"], k, false)), "");

  // The logbook line of the last choice goes through the context.
  ASSERT_TRUE(k.zielInsLogbuch);
  k.zielInsLogbuch("T", "B", "zurück ins Stumpfgleis in Süd, kehrt dort um");
  EXPECT_THAT(logbuch(), HasSubstr("fährt nach B — zurück ins Stumpfgleis in Süd, kehrt dort um."));
}

TEST_F(LetzteWahl, TargetPulledForwardToAStationOnTheWayWhereTheDrawStops) {
  // No target, the target itself one hop on, or a train without state: nothing.
  EXPECT_EQ(vorziehen(""), "");
  EXPECT_EQ(vorziehen("B"), "");
  EXPECT_EQ(s->automatik().autoPullTargetToStation("U", "D", karte, zustand, {}, {}), "");
  // The draw of Süd (30 % for G) says stop: D is pulled to B, and stays so without a new draw.
  s->zufall().seed(saatFuer(0.3, true));
  EXPECT_EQ(vorziehen("D"), "B");
  EXPECT_EQ(vorziehen("C"), "B");
  // A station block of a single-track chain is no place to stop on the way.
  karte["B"].Einspur = true;
  EXPECT_EQ(vorziehen("D"), "");
  karte["B"].Einspur = false;

  // Once T has left Süd the next question draws anew; this draw lets it pass.
  (void)s->automatik().haltWurf().takt({{"T", zustand["T"]}}, {});
  follower::ZugStaende inB = zustand;
  inB["T"].BlockID = "B";
  const std::shared_ptr<const automatik::stationMap> m = s->bahnhoefe().stationsByBlock();
  (void)s->automatik().haltWurf().takt(inB, *m);
  (void)s->automatik().haltWurf().takt(zustand, *m);
  s->zufall().seed(saatFuer(0.3, false));
  EXPECT_EQ(vorziehen("D"), "");
}

}  // namespace
}  // namespace talvor::server
