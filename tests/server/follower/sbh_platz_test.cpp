// Room making of shadow stations and the way home at the end of a tour: the hanging booking,
// the booked empty track and the served waiting train as tables; on the simulated layout with
// the simulated clock a stored train that leaves for a waiting train, the report of a track
// booked for a train that does not come, and where a finished tour goes: the home track first,
// else a free track of a shadow station.
#include "server/follower/sbh_platz.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "base/format.h"
#include "base/strings.h"
#include "server/fahrstrasse/buchung_sim.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// G1 stored train, G2 and G3 empty; `besitzer` holds the reservations.
struct platzBild {
  automatik::followerStation st;
  std::map<std::string, std::vector<std::string>> gleise = {{"sch", {"G1", "G2", "G3"}}};
  std::map<std::string, std::map<std::string, sbhGleisBild>> bilder = {
      {"sch", {{"G1", {"a", true}}}}};
  std::map<std::string, std::string> reserviert;
  sbhPlatzLage lage(base::Time now) {
    st.ID = "sch";
    return sbhPlatzLage{&st,
                        &gleise,
                        &bilder,
                        {},
                        nullptr,
                        nullptr,
                        [this](const std::string& b) {
                          auto it = reserviert.find(b);
                          return it == reserviert.end() ? std::string() : it->second;
                        },
                        now};
  }
};

TEST(SbhPlatz, AHangingBookingCountsFromItsFirstSightAndStartsAnewAfterAGap) {
  platzBild p;
  p.reserviert = {{"G1", "x"}, {"G2", "t5"}};
  follower::sbhGedaechtnis g;
  const base::Time t0 = base::Time::fromUnix(1000);
  std::map<std::string, follower::goOrder> orders;
  const follower::BlockBelegung frei;
  auto frage = [&](base::Duration nach) {
    auto h = haengendeBuchung(g, orders, frei, t0.add(nach), p.lage(t0.add(nach)));
    return h ? h->first + "/" + h->second : std::string("-");
  };
  // G1 holds a train, so only G2 hangs; it is answered once it has hung 90 s, seen every 5 s.
  for (int s = 0; s < 90; s += 5) EXPECT_EQ(frage(std::chrono::seconds(s)), "-") << s;
  EXPECT_EQ(frage(90s), "G2/t5");
  EXPECT_EQ(g.platzLeer.size(), 1u);
  // Unseen for more than 5 s: the count restarts.
  for (int s = 96; s < 186; s += 5) EXPECT_EQ(frage(std::chrono::seconds(s)), "-") << s;
  EXPECT_EQ(frage(186s), "G2/t5");
  // Another owner restarts it too; an owner with a drive order, or a track that reports
  // occupied, does not hang and loses its entry.
  p.reserviert["G2"] = "t6";
  EXPECT_EQ(frage(190s), "-");
  orders["t6"] = {};
  EXPECT_EQ(frage(191s), "-");
  EXPECT_TRUE(g.platzLeer.empty());
  orders.clear();
  EXPECT_EQ(frage(192s), "-");
  const follower::BlockBelegung belegt = {{"G2", true}};
  EXPECT_TRUE(haengendeBuchung(g, orders, belegt, t0.add(193s), p.lage(t0.add(193s))) ==
              std::nullopt);
  EXPECT_TRUE(g.platzLeer.empty());
}

TEST(SbhPlatz, AnEndedHangForgetsItsReportSoTheNextOneComesAtOnce) {
  platzBild p;
  follower::sbhGedaechtnis g;
  const base::Time t0 = base::Time::fromUnix(1000);
  const follower::BlockBelegung frei;
  g.gemeldet["sch"] = std::string("haengt") + '\0' + "G2" + '\0' + "t5" + '\0' + "t9";
  g.gemeldetAm["sch"] = t0;
  (void)haengendeBuchung(g, {}, frei, t0, p.lage(t0));
  EXPECT_FALSE(g.gemeldet.contains("sch"));
  EXPECT_FALSE(g.gemeldetAm.contains("sch"));
  // Other reports stay.
  g.gemeldet["sch"] = std::string("platz") + '\0' + "T9";
  (void)haengendeBuchung(g, {}, frei, t0, p.lage(t0));
  EXPECT_TRUE(g.gemeldet.contains("sch"));
}

TEST(SbhPlatz, ABookedEmptyTrackKeepsTheWaitingTrainServed) {
  platzBild p;
  follower::sbhGedaechtnis g;
  const base::Time t0 = base::Time::fromUnix(1000);
  // A reserved track with a train on it is no booked empty track.
  p.reserviert = {{"G1", "a"}};
  EXPECT_FALSE(p.lage(t0).gebuchtLeer("sch"));
  p.reserviert["G3"] = "t9";
  EXPECT_TRUE(p.lage(t0).gebuchtLeer("sch"));
  EXPECT_FALSE(p.lage(t0).gebuchtLeer("anders"));

  g.platzFuer["t9"] = {"a", "sch"};
  EXPECT_TRUE(p.lage(t0).schonBedient("t9", g));
  // The room maker has gone and nothing is booked any more: the entry ends.
  p.reserviert.erase("G3");
  EXPECT_FALSE(p.lage(t0).schonBedient("t9", g));
  EXPECT_FALSE(g.platzFuer.contains("t9"));
  // While the room maker is still leaving, the waiting train stays served.
  g.platzFuer["t9"] = {"a", "sch"};
  g.ausfahrt["a"] = "sch";
  EXPECT_TRUE(p.lage(t0).schonBedient("t9", g));
  EXPECT_FALSE(p.lage(t0).schonBedient("t8", g));
}

// Schatten's storage tracks S1 and S2 are entered from E at end 0 and left at end 1 to Nord's
// platform X, which leads back to E. S3 is reached only from Y, so a train in E cannot get there.
constexpr std::string_view kRing = R"({"blocks":[
 {"id":"E","cmLen":200,"melders":[{"itf":"s","addr":"1.1","lenCm":200}],
  "ends":[[{"block":"X","toEnd":1}],[{"block":"S1","toEnd":0},{"block":"S2","toEnd":0}]]},
 {"id":"S1","cmLen":200,"melders":[{"itf":"s","addr":"1.2","lenCm":200}],
  "ends":[[{"block":"E","toEnd":1}],[{"block":"X","toEnd":0}]]},
 {"id":"S2","cmLen":200,"melders":[{"itf":"s","addr":"1.3","lenCm":200}],
  "ends":[[{"block":"E","toEnd":1}],[{"block":"X","toEnd":0}]]},
 {"id":"S3","cmLen":200,"melders":[{"itf":"s","addr":"1.4","lenCm":200}],
  "ends":[[{"block":"Y","toEnd":1}],[{"block":"X","toEnd":0}]]},
 {"id":"Y","cmLen":200,"melders":[{"itf":"s","addr":"1.5","lenCm":200}],
  "ends":[[],[{"block":"S3","toEnd":0}]]},
 {"id":"X","cmLen":300,"melders":[{"itf":"s","addr":"1.6","lenCm":300}],
  "ends":[[{"block":"S1","toEnd":1},{"block":"S2","toEnd":1},{"block":"S3","toEnd":1}],
          [{"block":"E","toEnd":0}]]}]})";

// T1 and T2 stored in S1 and S2, T9 in E facing the station, T5 in Y facing S3.
class SbhPlatzSim : public BuchungSim {
 protected:
  void SetUp() override {
    karte = kRing;
    anpassen = [this](project::File& f) {
      const project::Loco vorlage = f.Locos.front();
      const project::Train t = f.Trains.front();
      f.Locos.clear();
      f.Trains.clear();
      struct platz {
        const char* zug;
        const char* block;
        int64_t parkedAt;
      };
      int adresse = 3;
      for (const platz& p : {platz{"T1", t1Block, 1000}, platz{"T2", "S2", 2000},
                             platz{"T9", t9Block, 0}, platz{"T5", "Y", 0}}) {
        project::Loco l = vorlage;
        l.ID = "L" + std::to_string(adresse);
        l.Address = adresse++;
        f.Locos.push_back(l);
        project::Train z = t;
        z.ID = z.Name = p.zug;
        z.Locos = {{l.ID, false}};
        z.Placement = project::TrainPlacement{
            .BlockID = p.block ? p.block : "", .ForwardEnd = 1, .ParkedAt = p.parkedAt};
        if (z.ID == "T1") z.Placement->HomeBlockID = heimT1;
        if (p.block == nullptr) z.Placement.reset();
        f.Trains.push_back(z);
      }
      for (const std::string& st :
           {base::sprintf(R"({"id":"sch","name":"Schatten","blocks":["S1","S2","S3"],)"
                          R"("schatten":true,"sbhOn":true,"sbhFrei":%d,"sbhGap":10,)"
                          R"("sbhPlatz":true,"sbhAbfahrt":"%s"})",
                          sbhFrei, abfahrt),
            std::string(R"({"id":"nord","name":"Nord","blocks":["X"],"halt":["X"]})")}) {
        json::Value v;
        EXPECT_TRUE(json::unmarshal(st, v));
        f.Stations.push_back(v);
      }
    };
    BuchungSim::SetUp();
    for (const char* z : {"T1", "T2", "T9", "T5"}) zugStandFragen(z);
    for (const char* z : {"T1", "T2"})
      ASSERT_EQ(imHintergrund("POST", "/api/train/auto",
                              std::string(R"({"trainId":")") + z + R"(","on":true,"mode":"auto"})")
                    .status,
                200);
    const Antwort a = imHintergrund("POST", "/api/operate/bahnhof-start", R"({"id":"sch"})");
    ASSERT_THAT(a.body, HasSubstr(R"("arbeitet":true)"));
  }
  void t9Los() {
    const Antwort a = imHintergrund("POST", "/api/train/auto",
                                    R"({"trainId":"T9","on":true,"mode":"auto","depart":true})");
    ASSERT_EQ(a.status, 200) << a.body;
  }
  std::vector<std::string> schatten() { return zeilen("🌑 Schatten: "); }

  int sbhFrei = 1;
  std::string abfahrt = "eintritt";
  const char* t1Block = "S1";
  const char* t9Block = "E";
  std::string heimT1;
};

TEST_F(SbhPlatzSim, AStoredTrainLeavesToMakeRoomForTheTrainWaitingInFront) {
  const base::Time ab = uhr.now();
  ASSERT_NO_FATAL_FAILURE(t9Los());
  ASSERT_TRUE(warten([&] { return !schatten().empty(); }, 90s))
      << base::join(zeilen("AUTO: T9"), "\n");
  EXPECT_THAT(schatten(), ElementsAre("🌑 Schatten: T1 fährt aus — macht Platz für T9 (wartet vor "
                                      "dem Bahnhof; wartete am längsten)."));
  // T9 had waited its patience for a free track first.
  EXPECT_GE(uhr.now().sub(ab), 30s);
}

// With "steht" the booked empty track counts free, so the station makes room instead of
// sending a train out.
class SbhPlatzSteht : public SbhPlatzSim {
 protected:
  SbhPlatzSteht() { abfahrt = "steht"; }
};

TEST_F(SbhPlatzSteht, AnEmptyTrackBookedForATrainWithoutOrderIsReportedAfterNinetySeconds) {
  const base::Time ab = uhr.now();
  ASSERT_EQ(buchen("/api/follower/book?train=T5&to=S3").status, 200);
  ASSERT_NO_FATAL_FAILURE(t9Los());
  ASSERT_TRUE(warten([&] { return !schatten().empty(); }, 150s));
  EXPECT_GE(uhr.now().sub(ab), 90s);
  EXPECT_THAT(schatten(),
              ElementsAre("🌑 Schatten: Platz machen wartet — S3 meldet frei, ist aber noch für T5 "
                          "gebucht. T9 wartet vor dem Bahnhof. Fahrstraße freigeben, wenn sie "
                          "nicht mehr gebraucht wird."));
  EXPECT_THAT(senden("GET", "/api/logbuch").body,
              HasSubstr("Platz machen wartet — S3 meldet frei, ist aber noch für T5 gebucht."));
}

// T9 stands in X, facing E, and S1 is empty: where T9 would go at the end of a tour, asked in
// the engine's tick while the test changes T9's home track.
class SbhTourEnde : public SbhPlatzSim {
 protected:
  SbhTourEnde() {
    t1Block = nullptr;
    t9Block = "X";
  }
  void vorStart() override {
    FollowerNachbarn& n = s->follower().nachbarn;
    n.sbhTick = [this, tick = n.sbhTick](follower::followerLauf& lauf, base::Time now) {
      if (tick) tick(lauf, now);
      const auto d =
          sbhDepotFor(*s, "T9", lauf.topo, lauf.trainSt, lauf.blockOcc, lauf.melderOcc, false);
      std::lock_guard lock(mu);
      depot = d ? d->first + " " + d->second : "-";
    };
  }
  void heim(const std::string& block) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    for (project::Train& t : s->project.Trains)
      if (t.ID == "T9") t.Placement->HomeBlockID = block;
  }
  std::string depotJetzt() {
    std::lock_guard lock(mu);
    return depot;
  }
  std::mutex mu;
  std::string depot;
};

TEST_F(SbhTourEnde, TheHomeTrackComesFirstThenTheNearestShadowStation) {
  struct fall {
    std::string heim, depot;
  };
  // Each answer differs from the one before, so a stale answer cannot pass.
  for (const fall& f : {fall{"S3", "-"}, fall{"S1", "S1 aufs Heimatgleis"}, fall{"X", "-"},
                        fall{"", "S1 in Schatten"}}) {
    heim(f.heim);
    EXPECT_TRUE(warten([&] { return depotJetzt() == f.depot; }, 5s))
        << f.heim << ": " << depotJetzt();
  }
}

}  // namespace
}  // namespace talvor::server
