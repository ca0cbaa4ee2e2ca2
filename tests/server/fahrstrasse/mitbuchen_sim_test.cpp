// A pass-through block on the simulated layout, end to end on the simulated clock: T books
// A → R over real HTTP and goes, its window books the pass-through block P only together with
// Q; then U is put into Q. T stops in front of P and never enters it while U stands in Q, the
// signal before P holds, and once U has left Q, T runs through P to R.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "project/kurven.h"
#include "server/fahrstrasse/strecke_sim.h"
#include "server/signale/signal_sim.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// A (200 cm) → B (150) → P (100, pass-through) → Q (150) → R (150), one sensor each; S at B's
// end 1 guards P.
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":200,"melders":[{"itf":"s","addr":"1.1","lenCm":200}],
  "ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":150,"melders":[{"itf":"s","addr":"1.2","lenCm":150}],
  "ends":[[{"block":"A","toEnd":1}],[{"block":"P","toEnd":0}]]},
 {"id":"P","cmLen":100,"mustChain":true,"melders":[{"itf":"s","addr":"1.3","lenCm":100}],
  "ends":[[{"block":"B","toEnd":1}],[{"block":"Q","toEnd":0}]]},
 {"id":"Q","cmLen":150,"melders":[{"itf":"s","addr":"1.4","lenCm":150}],
  "ends":[[{"block":"P","toEnd":1}],[{"block":"R","toEnd":0}]]},
 {"id":"R","cmLen":150,"melders":[{"itf":"s","addr":"1.5","lenCm":150}],
  "ends":[[{"block":"Q","toEnd":1}],[]]}],
 "signals":[{"id":"S","block":"B","endIdx":1,"art":"haupt"}]})";

class MitbuchenSim : public SignalSimBasis {
 protected:
  void SetUp() override {
    starten(kKarte, [](project::File& f) {
      f.Locos.front().SpeedSteps = 28;
      project::TrainLearnedCurve c;
      for (int j = 1; j <= 28; ++j) {
        c.CmPerS[std::to_string(j)] = j;
        c.Samples[std::to_string(j)] = 3;
      }
      project::LokKurveSetzen(&f, "L3", c);
      strecke::zweiterZug(f, "U");
    });
    ASSERT_TRUE(aBelegt());
    ASSERT_TRUE(melderLiefern());
  }
  std::string log() {
    std::string a;
    for (const std::string& l : s->logRing().zeilen()) a += l + "\n";
    return a;
  }
  std::string zugIn(const std::string& zug) { return bank->welt().standVon(zug).block; }
  bool qBelegt() {
    const json::Value d = dump();
    const json::Value* b = d.find("blocksOccupied");
    if (!b || !b->isArray()) return false;
    for (const json::Value& x : b->asArray())
      if (x.isString() && x.asString() == "Q") return true;
    return false;
  }
  // Lets the simulated time run in steps of 100 ms until `bis` holds, for at most `frist`;
  // T must never be in P while `ohneP` holds.
  bool lange(const std::function<bool()>& bis, bool ohneP, base::Duration frist = 120s) {
    for (base::Time ende = uhr.now().add(frist); uhr.now().before(ende); uhr.sleep(100ms)) {
      if (ohneP) {
        EXPECT_NE(zugIn("T"), "P") << log();
      }
      if (bis()) return true;
    }
    return bis();
  }
  std::string signal(const json::Value& f, const char* feld) {
    const json::Value* v = f.find("signale") ? f.find("signale")->find("S") : nullptr;
    v = v ? v->find(feld) : nullptr;
    return v && v->isString() ? v->asString() : "";
  }
};

TEST_F(MitbuchenSim, TheTrainWaitsInFrontOfPWhileQIsTakenAndThenRunsThrough) {
  ASSERT_EQ(rufen("POST", "/api/follower/book?train=T&to=R").status, 200);
  ASSERT_EQ(rufen("POST", "/api/follower/go?train=T&maxCmS=6").status, 200);
  // Once T's window holds P, it holds Q with it; then U is put into Q, for the engine and on
  // the layout.
  ASSERT_TRUE(lange(
      [&] {
        std::map<std::string, std::string> r = strecke::blick(dump()).reservedBlocks;
        EXPECT_FALSE(r["P"] == "T" && r["Q"] != "T") << log();
        return r["Q"] == "T";
      },
      true))
      << log();
  const Antwort u = rufen("POST", "/api/follower/place",
                          R"({"trainId":"U","block":"Q","forwardEnd":1,"posCm":75})");
  ASSERT_EQ(u.status, 200) << u.body;
  ASSERT_FALSE(bank->aufgleisen("U", "Q", 1, 75));

  // T reaches B and comes to a stand there; S before P shows halt.
  std::string haupt, grund;
  const auto steht = [&] {
    while (std::optional<json::Value> f = strom->naechstes("follower", 10ms)) {
      const json::Value* v = f->find("follower");
      const json::Value* k = v ? v->find("kind") : nullptr;
      if (k && k->isString() && k->asString() == "signale") {
        haupt = signal(*v, "haupt");
        grund = signal(*v, "grund");
      }
    }
    return zugIn("T") == "B" && bank->welt().standVon("T").steht && haupt == "halt";
  };
  ASSERT_TRUE(lange(steht, true)) << log();
  EXPECT_EQ(grund, "Fahrweg noch nicht gestellt");
  // It stays there.
  EXPECT_FALSE(lange([] { return false; }, true, 20s));
  EXPECT_EQ(zugIn("T"), "B");

  // U leaves Q: T runs through P to R, with Q booked all the while. The operator takes U off
  // once the engine has seen Q free: before that, U's RailCom number would still stand in Q,
  // and an unplaced train read there is placed again at once.
  ASSERT_TRUE(bank->abgleisen("U"));
  ASSERT_TRUE(lange([&] { return !qBelegt(); }, true, 10s)) << log();
  ASSERT_EQ(rufen("POST", "/api/follower/place", R"({"trainId":"U","depot":true})").status, 200);
  bool durchP = false;
  ASSERT_TRUE(lange(
      [&] {
        if (zugIn("T") == "P") {
          durchP = true;
          EXPECT_EQ(strecke::blick(dump()).reservedBlocks["Q"], "T") << log();
        }
        return zugIn("T") == "R";
      },
      false))
      << log();
  EXPECT_TRUE(durchP);
}

}  // namespace
}  // namespace talvor::server
