// Station stop draws: drawn at the first question, kept until the train has left the station,
// reported when the draw let the train pass; no draw where none applies.
#include "server/automatik/wurf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "project/vehicles.h"
#include "server/automatik/automatik.h"
#include "server/follower/follower.h"
#include "server/kurven/kurven.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::shared_ptr<const automatik::followerStation> station(const std::string& objekt) {
  json::Value v;
  EXPECT_TRUE(json::unmarshal("[" + objekt + "]", v));
  return automatik::parseFollowerStations(v.asArray()).front();
}

struct Wuerfel {
  double wert = 0.2;
  int gezogen = 0;
  haltWuerfe w{[this] {
    ++gezogen;
    return wert;
  }};
};

std::map<std::string, follower::followerTrainState> in(const std::string& block) {
  std::map<std::string, follower::followerTrainState> st;
  st["T"].BlockID = block;
  return st;
}

TEST(HaltWurf, DrawnOnceKeptUntilLeftAndReportedWhenPassed) {
  const auto sued = station(R"({"id":"sued","name":"Süd","blocks":["B"],"haltP":{"G":30}})");
  const automatik::stationMap m = automatik::stationMapAus({sued});
  {
    Wuerfel w;  // 0.2: 30 > 20, the train stops
    EXPECT_FALSE(w.w.durch("T", *sued, "G"));
    w.wert = 0.3;
    EXPECT_FALSE(w.w.durch("T", *sued, "G"));
    EXPECT_EQ(w.gezogen, 1);
  }
  Wuerfel w;
  w.wert = 0.3;  // 30 > 30 is false: the train passes
  EXPECT_THAT(w.w.takt(in("A"), m), IsEmpty());
  EXPECT_THAT(w.w.takt(in("B"), m), IsEmpty());
  EXPECT_TRUE(w.w.durch("T", *sued, "G"));
  EXPECT_TRUE(w.w.durch("T", *sued, "G"));
  EXPECT_EQ(w.gezogen, 1);
  const std::vector<haltWurfMeldung> r = w.w.takt(in("C"), m);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].zug, "T");
  EXPECT_EQ(r[0].bhf, "sued");
  EXPECT_EQ(r[0].prozent, 30);
  // Left: the next question draws anew.
  w.wert = 0.2;
  EXPECT_FALSE(w.w.durch("T", *sued, "G"));
  EXPECT_EQ(w.gezogen, 2);

  // Arrived there after a pass draw: nothing to report.
  Wuerfel a;
  a.wert = 0.5;
  (void)a.w.takt(in("A"), m);
  (void)a.w.takt(in("B"), m);
  EXPECT_TRUE(a.w.durch("T", *sued, "G"));
  a.w.angekommenIn("T", "sued");
  EXPECT_THAT(a.w.takt(in("C"), m), IsEmpty());

  // First seen inside the station: leaving it forgets the draw without a report.
  Wuerfel d;
  d.wert = 0.5;
  (void)d.w.takt(in("B"), m);
  EXPECT_TRUE(d.w.durch("T", *sued, "G"));
  EXPECT_THAT(d.w.takt(in("C"), m), IsEmpty());
  // A train no longer tracked loses its draws.
  EXPECT_THAT(d.w.takt(in("B"), m), IsEmpty());
  EXPECT_TRUE(d.w.durch("T", *sued, "G"));
  (void)d.w.takt({}, m);
  d.wert = 0.1;
  EXPECT_FALSE(d.w.durch("T", *sued, "G"));
}

TEST(HaltWurf, SeveralTrainsComingAndGoingKeepTheirOwnDraws) {
  const auto sued = station(R"({"id":"sued","blocks":["B"],"haltP":{"G":30}})");
  const automatik::stationMap m = automatik::stationMapAus({sued});
  Wuerfel w;
  w.wert = 0.5;  // every draw lets the train pass
  const auto lage = [](std::vector<std::pair<std::string, std::string>> zuege) {
    std::map<std::string, follower::followerTrainState> st;
    for (const auto& [zug, block] : zuege) st[zug].BlockID = block;
    return st;
  };
  (void)w.w.takt(lage({{"A", "X"}, {"B", "X"}, {"C", "X"}, {"D", "X"}}), m);
  EXPECT_THAT(w.w.takt(lage({{"A", "B"}, {"B", "B"}, {"C", "B"}, {"D", "B"}}), m), IsEmpty());
  for (const char* zug : {"A", "B", "C", "D"}) EXPECT_TRUE(w.w.durch(zug, *sued, "G"));
  EXPECT_EQ(w.gezogen, 4);
  // B is no longer tracked, AB and E are new; A and D leave, C stays.
  const std::vector<haltWurfMeldung> r =
      w.w.takt(lage({{"A", "C"}, {"AB", "B"}, {"C", "B"}, {"D", "C"}, {"E", "B"}}), m);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].zug, "A");
  EXPECT_EQ(r[1].zug, "D");
  // C keeps its draw, B lost it, the new trains draw for the first time.
  for (const char* zug : {"C", "B", "AB", "E"}) EXPECT_TRUE(w.w.durch(zug, *sued, "G"));
  EXPECT_EQ(w.gezogen, 7);
  // C leaves: reported; the new trains, first seen inside the station, leave without one.
  const std::vector<haltWurfMeldung> r2 =
      w.w.takt(lage({{"AB", "C"}, {"B", "C"}, {"C", "C"}, {"E", "C"}}), m);
  ASSERT_EQ(r2.size(), 1u);
  EXPECT_EQ(r2[0].zug, "C");
}

TEST(HaltWurf, NoDrawWhereTheStationOrClassGivesNone) {
  Wuerfel w;
  w.wert = 0.99;
  const auto stop = station(R"({"id":"s","blocks":["B"],"mode":"stop","haltP":{"G":30}})");
  const auto schatten = station(R"({"id":"s","blocks":["B"],"schatten":true,"haltP":{"G":30}})");
  const auto sued = station(R"({"id":"sued","blocks":["B"],"haltP":{"G":30}})");
  EXPECT_FALSE(w.w.durch("T", *stop, "G"));
  EXPECT_FALSE(w.w.durch("T", *schatten, "G"));
  EXPECT_FALSE(w.w.durch("T", *sued, "N"));
  EXPECT_FALSE(w.w.durch("T", *sued, ""));
  EXPECT_EQ(w.gezogen, 0);
}

class HaltWurfServer : public ServerFixture {
 protected:
  void SetUp() override {
    laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::Train t;
      t.ID = "T";
      t.Gattung = "G";
      t.Placement = project::TrainPlacement{};
      t.Placement->BlockID = "A";
      t.Placement->HomeBlockID = "H";
      f.Trains = {t};
      json::Value st;
      EXPECT_TRUE(
          json::unmarshal(R"({"id":"sued","name":"Süd","blocks":["B","H"],"haltP":{"G":30}})", st));
      f.Stations = {st};
      return f;
    };
    s = bauen();
  }

  std::unique_ptr<Server> s;
};

TEST_F(HaltWurfServer, HandleOnlyOutsideCalibrationMeasuringAndLastTrips) {
  Automatik& a = s->automatik();
  EXPECT_TRUE(a.wurfFuer("T"));
  EXPECT_FALSE(a.wurfFuer(""));
  std::map<std::string, follower::autoState> autoSt;
  autoSt["T"].LetzteFahrt = true;
  a.haltWurf().letzteFahrtSpiegeln(autoSt);
  EXPECT_FALSE(a.wurfFuer("T"));
  autoSt["T"].LetzteFahrt = false;
  a.haltWurf().letzteFahrtSpiegeln(autoSt);
  EXPECT_TRUE(a.wurfFuer("T"));
  s->kurven().messfahrtAktivFor = [](const std::string& t) { return t == "T"; };
  EXPECT_FALSE(a.wurfFuer("T"));
  s->kurven().messfahrtAktivFor = nullptr;
  s->follower().messHaken.eichActiveFor = [](const std::string& t) { return t == "T"; };
  EXPECT_FALSE(a.wurfFuer("T"));
  s->follower().messHaken.eichActiveFor = nullptr;

  project::Train t;
  t.ID = "T";
  t.Gattung = "G";
  follower::autoState st;
  EXPECT_TRUE(a.zugHaltAuto(&t, &st).wurf);
  st.HomeRun = true;
  const automatik::zugHalt heim = a.zugHaltAuto(&t, &st);
  EXPECT_FALSE(heim.wurf);
  EXPECT_TRUE(heim.heimfahrt);
  st.HomeRun = false;
  st.HeimkehrHeimat = true;
  EXPECT_FALSE(a.zugHaltAuto(&t, &st).wurf);
  EXPECT_FALSE(a.zugHaltAuto(&t, nullptr).wurf);
  EXPECT_EQ(a.zugHaltAuto(nullptr, &st).gattung, "");

  // The draw lets the train pass B; never its home block H.
  s->zufall().seed(1);
  bool durch = false;
  const auto vergessen = [&] {
    (void)a.haltWurf().takt(in("A"), {});
    (void)a.haltWurf().takt({}, {});  // no longer tracked: its draws are gone
  };
  for (int i = 0; i < 40 && !durch; ++i) {
    vergessen();
    durch = a.wurfSagtDurch("T", "B");
  }
  EXPECT_TRUE(durch);
  for (int i = 0; i < 40; ++i) {
    vergessen();
    EXPECT_FALSE(a.wurfSagtDurch("T", "H"));
  }
}

}  // namespace
}  // namespace talvor::server
