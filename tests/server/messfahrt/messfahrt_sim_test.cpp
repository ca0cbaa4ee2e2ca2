// The measuring run end to end on the simulated layout: started over real HTTP, the train runs
// in automatic operation between two stations, the engine pins it to the rungs of its ladder
// while it crosses measuring blocks, the station gets exactly that step, the block passes set
// the rungs, and the operator's stop merges them into the locomotive's speed curve.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
    starten(kLinie, [](project::File& f) {
      // A slow train: the run keeps its top speed, so the rungs above it are struck.
      langsamerWendezug(f);
      stationenSetzen(
          f, {R"({"id":"nord","name":"Nord","blocks":["A"],"wende":["A"],"gattWende":["G"]})",
              R"({"id":"sued","name":"Süd","blocks":["G"],"wende":["G"],"gattWende":["G"]})"});
    });
  }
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

}  // namespace
}  // namespace talvor::server
