// A signal set by hand to slow on the simulated layout, over real HTTP on the simulated clock:
// the driver's cab shows slow before it, the train runs into the block behind it no faster than
// the slow speed, and its cab record names the signal as the governing limit.
#include <gtest/gtest.h>

#include "project/kurven.h"
#include "server/signale/signal_sim.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// A (400 cm) → B (300 cm) → C in line, s2 (a main signal without name) at A end 1.
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":400,"melders":[{"itf":"s","addr":"1.1","lenCm":400}],
  "ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":300,"melders":[{"itf":"s","addr":"1.2","lenCm":300}],
  "ends":[[{"block":"A","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":150,"melders":[{"itf":"s","addr":"1.3","lenCm":150}],
  "ends":[[{"block":"B","toEnd":1}],[]]}],
 "signals":[{"id":"s2","block":"A","endIdx":1,"art":"haupt"}]})";

constexpr double kProStufe = 1.277;
// 40 km/h in H0: 12.77 cm/s.
constexpr double kLangsamCmS = 40 * 27.77777777777778 / 87;

class SignalLangsamSim : public SignalSimBasis {
 protected:
  void SetUp() override {
    starten(kKarte, [](project::File& f) {
      f.Trains.front().Placement->PosCm = 60;
      // 1.277 cm/s per step, every step measured: step 10 runs just below 40 km/h in H0.
      f.Locos.front().SpeedSteps = 28;
      project::TrainLearnedCurve c;
      for (int j = 1; j <= 28; ++j) {
        c.CmPerS[std::to_string(j)] = kProStufe * j;
        c.Samples[std::to_string(j)] = 3;
      }
      project::LokKurveSetzen(&f, "L3", c);
    });
    ASSERT_TRUE(aBelegt());
    ASSERT_TRUE(melderLiefern());
  }
  std::string zugBlock() {
    const json::Value d = dump();
    const json::Value* t = d.find("trainSt") ? d.find("trainSt")->find("T") : nullptr;
    const json::Value* b = t ? t->find("block") : nullptr;
    return b && b->isString() ? b->asString() : "";
  }
  // T's cab record in the live answer: key → value as text.
  std::string fahrerFeld(const char* key) {
    const Antwort live = rufen("GET", "/api/live");
    json::Value l;
    if (live.status != 200 || !json::unmarshal(live.body, l)) return "";
    const json::Value* f = l.find("fahrbegriff") ? l.find("fahrbegriff")->find("3") : nullptr;
    const json::Value* v = f ? f->find(key) : nullptr;
    if (!v) return "";
    return v->isString() ? v->asString() : json::marshal(*v).value_or("");
  }
};

TEST_F(SignalLangsamSim, ATrainBehindAHandSlowSignalRunsAtMostItsSpeed) {
  const Antwort h = rufen("POST", "/api/signal/hand", R"({"id":"s2","haupt":"langsam","kmh":40})");
  ASSERT_EQ(h.status, 200) << h.body;
  const Antwort b = rufen("POST", "/api/follower/book?train=T&to=C");
  ASSERT_EQ(b.status, 200) << b.body;
  // The route clears s2; the driver sees slow there.
  ASSERT_TRUE(warten([&] { return fahrerFeld("haupt") == "langsam"; }));

  const Antwort g = rufen("POST", "/api/follower/go?train=T&maxCmS=25");
  ASSERT_EQ(g.status, 200) << g.body;
  // The start ramp raises the step about once a second.
  for (int i = 0; i < 600 && zugBlock() != "B"; ++i) uhr.sleep(100ms);
  ASSERT_EQ(zugBlock(), "B");
  const size_t inB = fahrpult->befehle().size();
  uhr.sleep(3s);
  ASSERT_EQ(zugBlock(), "B");
  EXPECT_EQ(fahrerFeld("tempoArt"), "signal");
  EXPECT_EQ(fahrerFeld("tempoKmh"), "40");
  EXPECT_EQ(fahrerFeld("tempoOrt"), "Signal s2");

  // Every step sent behind the signal runs at most the slow speed; the approach ran faster.
  const std::vector<fakes::Fahrbefehl> alle = fahrpult->befehle();
  ASSERT_FALSE(alle.empty());
  int64_t vorher = 0;
  for (size_t i = 0; i < inB && i < alle.size(); ++i) vorher = std::max(vorher, alle[i].step);
  EXPECT_GT(vorher * kProStufe, kLangsamCmS);
  for (size_t i = inB; i < alle.size(); ++i) EXPECT_LE(alle[i].step * kProStufe, kLangsamCmS) << i;
  EXPECT_GT(alle.back().step, 0);
  EXPECT_LE(alle.back().step * kProStufe, kLangsamCmS);
}

}  // namespace
}  // namespace talvor::server
