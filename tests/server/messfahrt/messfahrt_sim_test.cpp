// The measuring run end to end on the simulated layout: started over real HTTP, the train runs
// in automatic operation between two stations, the engine pins it to the rungs of its ladder
// while it crosses measuring blocks, the station gets exactly that step, the block passes set
// the rungs, and the operator's stop merges them into the locomotive's speed curve.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "server/follower/sim_pult.h"
#include "server/messfahrt/messfahrt.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Nord (A) → B → C → D → E → F → Süd (G), one sensor each.
constexpr std::string_view kLinie = R"({"blocks":[
 {"id":"A","cmLen":200,"melders":[{"itf":"s","addr":"1.1","lenCm":200}],
  "ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":150,"melders":[{"itf":"s","addr":"1.2","lenCm":150}],
  "ends":[[{"block":"A","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":150,"melders":[{"itf":"s","addr":"1.3","lenCm":150}],
  "ends":[[{"block":"B","toEnd":1}],[{"block":"D","toEnd":0}]]},
 {"id":"D","cmLen":150,"melders":[{"itf":"s","addr":"1.4","lenCm":150}],
  "ends":[[{"block":"C","toEnd":1}],[{"block":"E","toEnd":0}]]},
 {"id":"E","cmLen":150,"melders":[{"itf":"s","addr":"1.5","lenCm":150}],
  "ends":[[{"block":"D","toEnd":1}],[{"block":"F","toEnd":0}]]},
 {"id":"F","cmLen":150,"melders":[{"itf":"s","addr":"1.6","lenCm":150}],
  "ends":[[{"block":"E","toEnd":1}],[{"block":"G","toEnd":0}]]},
 {"id":"G","cmLen":200,"melders":[{"itf":"s","addr":"1.7","lenCm":200}],
  "ends":[[{"block":"F","toEnd":1}],[]]}]})";

using fakes::Fahrbefehl;

class MessfahrtSim : public SimPult {
 protected:
  void SetUp() override {
    starten(kLinie, [this](project::File& f) {
      // A slow train: the run keeps its top speed, so the rungs above it are struck.
      langsamerWendezug(f);
      project::TrainLearnedCurve c = *project::LokKurve(&f, "L3");
      anpassen(f, c);
      project::LokKurveSetzen(&f, "L3", c);
      stationenSetzen(
          f, {R"({"id":"nord","name":"Nord","blocks":["A"],"wende":["A"],"gattWende":["G"]})",
              R"({"id":"sued","name":"Süd","blocks":["G"],"wende":["G"],"gattWende":["G"]})"});
    });
  }
  // What a test changes in the project and the learned curve before the server loads them.
  virtual void anpassen(project::File&, project::TrainLearnedCurve&) {}
  std::vector<std::string> logbuch() {
    std::vector<std::string> aus;
    base::MutexLock lock(s->mu);
    for (const json::Value& e : s->project.Logbuch)
      if (const json::Value* k = e.find("kind"); k && k->asString() == "einmess")
        aus.push_back(e.find("msg")->asString());
    return aus;
  }
  bool imLogbuch(std::string_view teil) {
    for (const std::string& z : logbuch())
      if (z.find(teil) != std::string::npos) return true;
    return false;
  }
};

TEST_F(MessfahrtSim, TheRunDrivesItsRungsOverMeasuringBlocksAndTheStopMergesThem) {
  const Antwort start = post("/api/messfahrt", R"({"trainId":"T","action":"start"})");
  ASSERT_EQ(start.status, 200) << start.body;
  ASSERT_THAT(start.body, HasSubstr(R"("leiter":[4,7,10,14,18,21,25,28,6,2])"));

  // The first rung is pinned once the blocks ahead were seen occupied.
  ASSERT_TRUE(warten([&] { return !zeilen("greift — hält FS 4 über ").empty(); }, 400s)) << log();
  const base::Time gepinnt = uhr.now();
  EXPECT_THAT(zeilen("greift — hält FS 4 über ").front(), HasSubstr("(messfahrt)"));
  // The station gets that very step, and holds it while the train crosses the block.
  ASSERT_TRUE(warten([&] {
    for (const Fahrbefehl& b : pult->befehle())
      if (b.step == 4 && !b.at.before(gepinnt.add(-1s))) return true;
    return false;
  })) << log();

  // Two agreeing passes set the rung; the run goes on to the next.
  ASSERT_TRUE(warten([&] { return imLogbuch("Messfahrt: FS 4 "); }, 400s)) << log();
  EXPECT_TRUE(imLogbuch("gesetzt — ")) << testing::PrintToString(logbuch());
  EXPECT_TRUE(s->messfahrten().messfahrtAktivFor("T"));

  const Antwort stop = post("/api/messfahrt", R"({"trainId":"T","action":"stop"})");
  ASSERT_EQ(stop.status, 200) << stop.body;
  EXPECT_EQ(stop.body.substr(0, stop.body.find('\n')),
            R"({"ok":true,"trainId":"T","start":false})");
  project::LocoSpeedCurve k;
  {
    base::MutexLock lock(s->mu);
    k = s->project.Locos.front().SpeedCurve;
  }
  EXPECT_EQ(k.Quelle, "messfahrt");
  // Rung 4 was set in the direction it was measured in: 4 cm/s at 1:87 is 12.5 km/h, stored in
  // tenths, within the 15 % of its pair.
  const std::vector<int64_t>& liste =
      k.Forward.size() > 3 && k.Forward[3] > 0 ? k.Forward : k.Reverse;
  ASSERT_GE(liste.size(), 4u) << json::marshal(k).value_or("");
  EXPECT_NEAR(static_cast<double>(liste[3]), 125, 20) << json::marshal(k).value_or("");
  EXPECT_FALSE(s->messfahrten().messfahrtAktivFor("T"));
}

// The simulated locomotive runs three times as fast as announced once the first rung is pinned:
// leaving the measuring block trips the emergency brake, which stops it hard and ends the order.
TEST_F(MessfahrtSim, ARungDrivenFasterThanAnnouncedTripsTheEmergencyBrake) {
  ASSERT_EQ(post("/api/messfahrt", R"({"trainId":"T","action":"start"})").status, 200);
  ASSERT_TRUE(warten([&] { return !zeilen("greift — hält FS 4 über ").empty(); }, 400s)) << log();
  // Between two ticks of the simulated clock, so the world never misses the vehicle.
  std::optional<simVehicle> v = bank->abgleisen("T");
  ASSERT_TRUE(v);
  auto schnell = std::make_shared<project::TrainLearnedCurve>(*v->curve);
  for (auto& [k, cmS] : schnell->CmPerS) cmS *= 3;
  v->curve = schnell;
  bank->welt().setVehicles({*v});
  const size_t vorher = pult->befehle().size();

  ASSERT_TRUE(warten([&] { return !zeilen("Messfahrt-Notbremse: FS 4 real ").empty(); }, 200s))
      << log();
  const std::string text = zeilen("Messfahrt-Notbremse: FS 4 real ").front();
  EXPECT_THAT(text, HasSubstr("(Ausfahrt aus dem Messblock)"));
  EXPECT_THAT(log(), HasSubstr("MESSFAHRT-NOTBREMSE: T — Messfahrt-Notbremse: FS 4 real "));
  ASSERT_TRUE(warten([&] {
    return !zeilen(" — Nothalt für T, Auftrag beendet (Straße bleibt gebucht)").empty();
  })) << log();
  std::vector<Fahrbefehl> b = pult->befehle();
  ASSERT_GT(b.size(), vorher);
  EXPECT_TRUE(std::any_of(b.begin() + static_cast<std::ptrdiff_t>(vorher), b.end(),
                          [](const Fahrbefehl& f) { return f.step == 0 && f.nothalt; }))
      << log();
}

// A wagon coupled to the locomotive during the run ends it at the next tick: what was measured
// is taken over, automatic operation stops and the train gets its stop.
TEST_F(MessfahrtSim, AWagonAddedEndsTheRunAndStopsTheTrain) {
  ASSERT_EQ(post("/api/messfahrt", R"({"trainId":"T","action":"start"})").status, 200);
  ASSERT_TRUE(warten([&] { return !zeilen("Auftrag angenommen — T fährt").empty(); })) << log();
  {
    base::MutexLock lock(s->mu);
    s->project.Trains.front().Wagons = {project::testing::fz("W1")};
  }
  ASSERT_TRUE(warten([&] {
    return !zeilen("MESSFAHRT: T — Messfahrt abgebrochen (Zug geändert — keine Solo-Lok mehr) — ")
                .empty();
  })) << log();
  EXPECT_FALSE(s->messfahrten().messfahrtAktivFor("T"));
  EXPECT_TRUE(imLogbuch("Messfahrt abgebrochen (Zug geändert — keine Solo-Lok mehr)"));
  const json::Value routen = senden("GET", "/api/follower/routes").json();
  EXPECT_EQ(routen.find("einmess"), nullptr);
  EXPECT_EQ(routen.find("auto")->find("T"), nullptr) << "automatic operation is off";
  EXPECT_TRUE(warten([&] {
    const std::vector<Fahrbefehl> b = pult->befehle();
    return !b.empty() && b.back().step == 0;
  })) << log();
  EXPECT_THAT(log(), ::testing::Not(HasSubstr("Halt kam nicht ins Postfach")));
}

// Without a top speed the run's train drives its first trip at the order's default speed, far
// above the first rung: it must still brake for the end of its route and stop inside it. The
// run's target is F, a line block without a stop mark ("G: sackgasse"), so the route ends at
// F's very exit end with G's sensor right behind it. The modelled head trails the real one by
// what F's sensor report took at 25 cm/s (about 2 cm at the end of the braking, more than the
// 1.5 cm stop band), so a stop band reaching up to the end let the train put a hair into G and
// end its order with "Zug nicht (mehr) auf der Fahrstraße".
class MessfahrtOhneVmaxSim : public MessfahrtSim {
 protected:
  void anpassen(project::File& f, project::TrainLearnedCurve&) override {
    f.Trains.front().SpeedKmh = 0;
  }
};

TEST_F(MessfahrtOhneVmaxSim, TheFirstTripStopsInsideItsRoute) {
  ASSERT_EQ(post("/api/messfahrt", R"({"trainId":"T","action":"start"})").status, 200);
  ASSERT_TRUE(warten(
      [&] {
        return !zeilen("Straßen-Ende erreicht (").empty() ||
               !zeilen("Zug nicht (mehr) auf der Fahrstraße").empty();
      },
      300s))
      << log();
  // Where the simulated train really stands, and what the curve learned on the way.
  std::string stand = json::marshal(bank->Stand()).value_or("");
  {
    base::MutexLock lock(s->mu);
    stand += json::marshal(*project::LokKurve(&s->project, "L3")).value_or("");
  }
  EXPECT_THAT(zeilen("Zug nicht (mehr) auf der Fahrstraße"), ::testing::IsEmpty())
      << log() << stand;
  EXPECT_THAT(zeilen("Straßen-Ende erreicht ("), ::testing::Not(::testing::IsEmpty())) << log();
}

// Measuring while driving, without a run: the curve is in the measuring plan, its slow support
// step 7 is set both ways and its middle step 14 only forward; the train's top speed (44 km/h,
// 14 cm/s) keeps it at step 14.
class MitmessenSim : public MessfahrtSim {
 protected:
  void anpassen(project::File& f, project::TrainLearnedCurve& c) override {
    f.Trains.front().SpeedKmh = 44;
    c.EinmessPlan = 1;
    c.BlockBelege["7"] = project::BlockBeleg{{7, 7}, {7, 7}};
    c.BlockBelege["14"] = project::BlockBeleg{{14, 14}, {}};
  }
  size_t mitgemessen() { return zeilen("(mitmessen)").size(); }
};

TEST_F(MitmessenSim, AUsableDirectionMeasuresTheOpenStepNearestTheTrainsOwn) {
  ASSERT_EQ(post("/api/train/auto", R"({"trainId":"T","on":true,"depart":true})").status, 200);
  // Forward is usable from the start, but on the first trip no block ahead was occupied yet.
  ASSERT_TRUE(warten(
      [&] {
        return !zeilen("MESSFAHRT: T — Melder von B seit dem Start nie belegt gesehen (mitmessen)")
                    .empty();
      },
      60s))
      << log();
  EXPECT_TRUE(zeilen("greift — hält FS").empty());

  // Backward is not usable: the way back wants nothing until driving at step 14 set its middle.
  ASSERT_TRUE(warten(
      [&] { return !zeilen("Auftrag angenommen — T fährt seine Straße F → ").empty(); }, 300s))
      << log();
  const size_t hin = mitgemessen();
  ASSERT_TRUE(warten([&] { return imLogbuch("Mitte FS 14 rückwärts: 44 km/h"); }, 300s))
      << log() << testing::PrintToString(logbuch());
  EXPECT_EQ(mitgemessen(), hin) << log();
  EXPECT_TRUE(imLogbuch("rückwärts brauchbar — Deckel fällt"));
  EXPECT_FALSE(imLogbuch("Mitte FS 14 vorwärts")) << "the first look only records what is set";

  // Open raster steps between the low limit (9 cm/s) and the top speed: 13 is nearest to 14.
  ASSERT_TRUE(warten([&] { return !zeilen("greift — hält FS 13 über ").empty(); }, 400s)) << log();
  EXPECT_THAT(zeilen("greift — hält FS 13 über ").front(), HasSubstr("(mitmessen)"));
  const base::Time gepinnt = uhr.now();
  ASSERT_TRUE(warten([&] {
    for (const Fahrbefehl& b : pult->befehle())
      if (b.step == 13 && !b.at.before(gepinnt.add(-1s))) return true;
    return false;
  })) << log();
  // The pinned pass is recorded at that step.
  EXPECT_TRUE(warten(
      [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
        base::MutexLock lock(s->mu);
        const project::TrainLearnedCurve* c = project::LokKurve(&s->project, "L3");
        auto b = c->BlockBelege.find("13");
        return b != c->BlockBelege.end() && b->second &&
               !(b->second->Vor.empty() && b->second->Rueck.empty());
      },
      200s))
      << log();
}

}  // namespace
}  // namespace talvor::server
