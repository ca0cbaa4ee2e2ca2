// The shadow-station rotation: the wanted and occupied tracks and the order of the stored
// trains as tables; on the simulated layout with the simulated clock the departure of the
// train stored longest, the departure gap, and the report of a rotation that stands.
#include "server/follower/sbh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/fahrstrasse/buchung_sim.h"
#include "server/logbuch/logbuch.h"

namespace talvor::server {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The rows fit a clamp between one and gleise - 1: 8 wanted of 5 tracks gives 4, and 0 wanted of 3
// still gives 1. A single track gives 1 although gleise - 1 would be 0, so the lower bound wins.
TEST(SbhRotation, WantedFreeTracks) {
  struct fall {
    int64_t frei, gleise, soll;
  };
  for (const fall& f : {fall{1, 1, 1}, fall{8, 5, 4}, fall{1, 2, 1}, fall{0, 3, 1}, fall{2, 3, 2}})
    EXPECT_EQ(sbhSoll(f.frei, f.gleise), f.soll) << f.frei << "/" << f.gleise;
}

TEST(SbhRotation, OccupiedTracksByDepartureRule) {
  // G1 stored, G2 awake with an order, G3 the train sent out, G4 empty but booked, G5 empty.
  const std::vector<std::string> gleise = {"G1", "G2", "G3", "G4", "G5"};
  const std::map<std::string, sbhGleisBild> bilder = {
      {"G1", {"a", true}}, {"G2", {"b", false}}, {"G3", {"c", true}}};
  const std::map<std::string, std::string> ausfahrt = {{"c", "sch"}};
  const std::map<std::string, follower::goOrder> orders = {{"b", {}}};
  // The booking check is a callback, so the table needs no dispatcher; G4 has no entry in bilder
  // and is known here through its booking alone.
  auto reserviert = [](const std::string& b) { return b == "G4"; };
  automatik::followerStation st;
  st.ID = "sch";
  st.SbhAbfahrt = "eintritt";
  EXPECT_EQ(sbhBelegt(st, gleise, bilder, ausfahrt, orders, reserviert), 3);
  // Nothing but the departure rule changes between the two counts, so the step from 3 to 1 comes
  // from SbhAbfahrt.
  st.SbhAbfahrt = "steht";
  EXPECT_EQ(sbhBelegt(st, gleise, bilder, ausfahrt, orders, reserviert), 1);
}

TEST(SbhRotation, OrderOfTheStoredTrains) {
  // The last number is the time a train was stored, so the smallest waited longest. t6 has the
  // smallest at 100 but holds an order, which leaves t4 with 500 as the first choice.
  const std::vector<sbhKand> k = {{"t1", "T1", "GZ", 3000}, {"t2", "T2", "IC", 2000},
                                  {"t3", "T3", "", 1000},   {"t4", "T4", "XX", 500},
                                  {"t5", "T5", "IC", 2000}, {"t6", "T6", "IC", 100}};
  const std::map<std::string, follower::goOrder> orders = {{"t6", {}}};
  // IC ranks before GZ because the lower number goes first. t2 and t5 are both IC and both stored
  // at 2000, and the one listed earlier, t2, is expected.
  const std::map<std::string, int64_t> raenge = {{"IC", 0}, {"GZ", 1}};
  base::Rand zufall(7);
  automatik::followerStation st;
  auto naechster = [&] {
    auto [n, grund] = sbhNaechster(st, k, orders, raenge, zufall);
    return (n ? n->id : "-") + " " + grund;
  };
  // A train with a drive order is never chosen.
  EXPECT_EQ(naechster(), "t4 wartete am längsten");
  st.SbhOrder = "gattung";
  EXPECT_EQ(naechster(), "t2 Gattung „IC“ zuerst");
  st.SbhOrder = "zufall";
  // Which train the draw picks is left open; the check covers the reason alone.
  EXPECT_THAT(naechster(), HasSubstr(" zufällig gewählt"));
  EXPECT_FALSE(sbhNaechster(st, {}, orders, raenge, zufall).first.has_value());

  st.SbhOrder = "wartezeit";
  // Candidates are tried in waiting order until the callback accepts one: T4 (500), T3 (1000), T2
  // and T5 (both 2000) are turned down, then t1 (3000) is taken. versucht holds the display names
  // of those turned down, and T6 is absent because of its order.
  const sbhWahl w = sbhErsterMitZiel(st, k, orders, raenge, zufall,
                                     [](const std::string& id) { return id == "t1"; });
  ASSERT_TRUE(w.kandidat);
  EXPECT_EQ(w.kandidat->id, "t1");
  EXPECT_THAT(w.versucht, ElementsAre("T4", "T3", "T2", "T5"));
}

// S1 and S2 are the storage tracks of "Schatten"; both lead over A to Nord's platform N.
constexpr std::string_view kSchatten = R"({"blocks":[
 {"id":"S1","cmLen":200,"melders":[{"itf":"s","addr":"1.1","lenCm":200}],"ends":[[],[{"block":"A","toEnd":0}]]},
 {"id":"S2","cmLen":200,"melders":[{"itf":"s","addr":"1.2","lenCm":200}],"ends":[[],[{"block":"A","toEnd":0}]]},
 {"id":"A","cmLen":200,"melders":[{"itf":"s","addr":"1.3","lenCm":200}],
  "ends":[[{"block":"S1","toEnd":1},{"block":"S2","toEnd":1}],[{"block":"N","toEnd":0}]]},
 {"id":"N","cmLen":300,"melders":[{"itf":"s","addr":"1.4","lenCm":300}],"ends":[[{"block":"A","toEnd":1}],[]]}]})";

class SbhSim : public BuchungSim {
 protected:
  void SetUp() override {
    // The map and the project change must be set before BuchungSim::SetUp() runs, which the call
    // further down relies on.
    karte = kSchatten;
    anpassen = [](project::File& f) {
      // Copies, not references: both lists are cleared right below and then refilled from these
      // templates.
      const project::Loco l3 = f.Locos.front();
      const project::Train t = f.Trains.front();
      f.Locos.clear();
      f.Trains.clear();
      for (int i = 1; i <= 2; ++i) {
        project::Loco l = l3;
        l.ID = "L" + std::to_string(i + 2);
        l.Address = i + 2;
        f.Locos.push_back(l);
        project::Train z = t;
        z.ID = z.Name = "T" + std::to_string(i);
        z.Locos = {{l.ID, false}};
        // T1 is stored at 1000 in S1 and T2 at 2000 in S2, so T1 has waited longest. Both face end
        // 1, the end that leads to A.
        z.Placement = project::TrainPlacement{
            .BlockID = "S" + std::to_string(i), .ForwardEnd = 1, .ParkedAt = 1000 * i};
        f.Trains.push_back(z);
      }
      for (const char* st :
           {R"({"id":"sch","name":"Schatten","blocks":["S1","S2"],"schatten":true,"sbhOn":true,)"
            R"("sbhFrei":1,"sbhGap":10})",
            R"({"id":"nord","name":"Nord","blocks":["N"],"halt":["N"]})"}) {
        json::Value v;
        EXPECT_TRUE(json::unmarshal(st, v));
        f.Stations.push_back(v);
      }
    };
    BuchungSim::SetUp();
    for (const char* z : {"T1", "T2"}) {
      // Asking for the state makes the engine seed the train from its saved placement before
      // automatic operation is switched on for it.
      zugStandFragen(z);
      ASSERT_EQ(imHintergrund("POST", "/api/train/auto",
                              std::string(R"({"trainId":")") + z + R"(","on":true,"mode":"auto"})")
                    .status,
                200);
    }
  }
  // The station goes back to work; its rotation starts with the next tick.
  void arbeiten() {
    const Antwort a = imHintergrund("POST", "/api/operate/bahnhof-start", R"({"id":"sch"})");
    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_THAT(a.body, HasSubstr(R"("schlafen":2,"ohneA":0,"unterwegs":0,"arbeitet":true)"));
  }
  // The departure line and the line saying that nobody leaves share this prefix, so a match on the
  // whole list also rules out the other kind.
  std::vector<std::string> ausfahrten() { return zeilen("🌑 Schatten: "); }
};

TEST_F(SbhSim, TheTrainStoredLongestLeavesAndNoneMoreWithinTheGap) {
  ASSERT_NO_FATAL_FAILURE(arbeiten());
  ASSERT_TRUE(warten([&] { return !ausfahrten().empty(); }));
  // Both tracks hold a train, hence 0 of 2 free, and sbhFrei 1 gives the wanted count of 1.
  EXPECT_THAT(ausfahrten(), ElementsAre("🌑 Schatten: T1 fährt aus (0 von 2 Gleisen frei, Soll "
                                        "1; wartete am längsten)."));
  EXPECT_EQ(zeilen("🌑 T1 geweckt").size(), 1u);
  uhr.sleep(std::chrono::seconds(12));
  EXPECT_EQ(ausfahrten().size(), 1u);
}

TEST_F(SbhSim, ARotationWithoutTargetsIsReportedOnce) {
  // N closed: nobody can leave.
  follower::followerInput m;
  m.locks = std::map<std::string, bool>{{"N", true}, {"A", true}};
  // The locks are queued before the station is started, so that the rotation does not find an open
  // way first.
  s->follower().inbox().send(std::move(m));
  ASSERT_NO_FATAL_FAILURE(arbeiten());
  const std::string satz =
      "🌑 Schatten: 0 von 2 Gleisen frei, Soll 1 — es fährt niemand aus: kein "
      "erreichbares Ziel für T1, T2 — Ausfahrt gesperrt oder alles belegt?";
  ASSERT_TRUE(warten([&] { return !ausfahrten().empty(); }));
  // The cause persists for another 30 simulated seconds, yet the line must still be there just
  // once.
  uhr.sleep(std::chrono::seconds(30));
  EXPECT_THAT(ausfahrten(), ElementsAre(satz));
  const Antwort b = senden("GET", "/api/logbuch");
  EXPECT_THAT(b.body, HasSubstr("Rotation steht: 0 von 2 Gleisen frei (Soll 1) — kein erreichbares "
                                "Ziel für T1, T2"));
}

}  // namespace
}  // namespace talvor::server
