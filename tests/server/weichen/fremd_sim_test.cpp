// A turnout moved behind the program's back on the simulated layout, end to end: T is booked
// and sent off over real HTTP, the bench moves W2 in the world, its end-position contacts report
// it, the engine holds T before it and lets it go again once W2 is put back over real HTTP and
// its switching time has run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "project/kurven.h"
#include "server/follower/sim_bank.h"
#include "server/sim_warten.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A (200 cm) → B over W1 (DCC 5) → C → D over W2 (DCC 6), 150 cm each, one sensor per block;
// W1's contacts are 2.1/2.2, W2's 2.3/2.4 (green, red).
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":200,"melders":[{"itf":"s","addr":"1.1","lenCm":200}],
  "ends":[[],[{"block":"B","toEnd":0,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]}]]},
 {"id":"B","cmLen":150,"melders":[{"itf":"s","addr":"1.2","lenCm":150}],
  "ends":[[{"block":"A","toEnd":1,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]}],
          [{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":150,"melders":[{"itf":"s","addr":"1.3","lenCm":150}],
  "ends":[[{"block":"B","toEnd":1}],
          [{"block":"D","toEnd":0,"via":[{"id":"W2","name":"W2","itf":"s","addr":6,"proto":"dcc","pos":0}]}]]},
 {"id":"D","cmLen":150,"melders":[{"itf":"s","addr":"1.4","lenCm":150}],
  "ends":[[{"block":"C","toEnd":1,"via":[{"id":"W2","name":"W2","itf":"s","addr":6,"proto":"dcc","pos":0}]}],[]]}],
 "endlagen":{"W1":{"name":"W1","itf":"s","antriebe":[{"gn":"2.1","rt":"2.2"}],"soll":[[0],[1]]},
             "W2":{"name":"W2","itf":"s","antriebe":[{"gn":"2.3","rt":"2.4"}],"soll":[[0],[1]]}}})";

class FremdSim : public SimEngine {
 protected:
  // Where T's head stands in A.
  virtual double startCm() { return 150; }
  void SetUp() override {
    umgebung["DRAVO_DISPATCHER"] = "1";
    laden = [this](std::string_view, base::Time) -> base::Result<project::File> {
      return fakes::simProjekt(kKarte, [this](project::File& f) {
        f.Locos.front().SpeedSteps = 28;
        f.Trains.front().Placement =
            project::TrainPlacement{.BlockID = "A", .PosCm = startCm(), .ForwardEnd = 1};
        // Ten cm/s per step, every step measured.
        project::TrainLearnedCurve c;
        for (int j = 1; j <= 28; ++j) {
          c.CmPerS[std::to_string(j)] = 10.0 * j;
          c.Samples[std::to_string(j)] = 3;
        }
        project::LokKurveSetzen(&f, "L3", c);
        f.TrackPlan.Model = json::Value(json::Value::Object{
            {"settings", json::Value(json::Value::Object{{"weichenUmlaufS", json::Value(2.0)}})}});
        f.TurnoutPos["W1"] = 0;
        f.TurnoutPos["W2"] = 0;
      });
    };
    s = bauen();
    s->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    std::thread([&] { http.starten(s->Routes()); }).join();
    bank = std::make_unique<fakes::SimAnlage>(*s);
    {
      base::MutexLock lock(s->mu);
      s->followerTopoJSON = std::string(kKarte);
    }
    s->follower().startFollowerEngine();
    follower::followerInput m;
    m.topo = follower::FollowerTopo{};
    ASSERT_TRUE(json::unmarshal(kKarte, *m.topo));
    m.topoJSON = std::make_shared<const std::string>(kKarte);
    s->follower().inbox().send(std::move(m));
    zugStandFragen("T");
    ASSERT_TRUE(aBelegt());
    ASSERT_TRUE(melderLiefern());
  }
  // A request from a thread outside the simulated clock's bubble while simulated time runs.
  Antwort anfrage(std::string_view methode, const std::string& pfad, const std::string& body = "") {
    std::future<Antwort> f =
        std::async(std::launch::async, [&] { return senden(methode, pfad, body); });
    return simBisFertig(uhr, f);
  }
  // T's entry of the routes payload.
  json::Value route() {
    const Antwort a = anfrage("GET", "/api/follower/routes");
    json::Value v;
    EXPECT_TRUE(json::unmarshal(a.body, v)) << a.body;
    const json::Value* r = v.find("routes");
    if (r && r->isArray())
      for (const json::Value& e : r->asArray())
        if (const json::Value* t = e.find("train"); t && t->isString() && t->asString() == "T")
          return e;
    return json::Value();
  }
  static std::string feld(const json::Value& v, std::string_view name) {
    const json::Value* f = v.find(name);
    return f ? json::marshal(*f).value_or("") : "";
  }
  std::string zugBlock() {
    const json::Value d = dump();
    const json::Value* t = d.find("trainSt") ? d.find("trainSt")->find("T") : nullptr;
    return t ? feld(*t, "block") : "";
  }
  // T's held route's marks as "confirmedTo/bookedTo".
  std::string marken() {
    const json::Value d = dump();
    const json::Value* h = d.find("held") ? d.find("held")->find("T") : nullptr;
    return h ? feld(*h, "confirmedTo") + "/" + feld(*h, "bookedTo") : "";
  }
  std::string routes() { return json::marshal(route()).value_or(""); }
};

TEST_F(FremdSim, ATrainHoldsBeforeATurnoutMovedBehindItsBackAndGoesOnWhenItIsPutBack) {
  const Antwort b = anfrage("POST", "/api/follower/book?train=T&to=D");
  ASSERT_EQ(b.status, 200) << b.body;
  ASSERT_THAT(b.body, HasSubstr(R"("booked":true)"));
  const Antwort g = anfrage("POST", "/api/follower/go?train=T&maxCmS=10");
  ASSERT_EQ(g.status, 200) << g.body;
  // Once W2's hop is booked and confirmed, W2 is moved in the world: its contacts report
  // position 1.
  ASSERT_TRUE(warten([&] { return marken() == "2/2"; }, 60s)) << marken() << " " << zugBlock();
  ASSERT_EQ(zugBlock(), R"("B")");
  bank->Switch("s", 6, 1);
  ASSERT_TRUE(
      warten([&] { return routes().find("weiche-fremd-umgestellt:") != std::string::npos; }, 10s))
      << routes();
  EXPECT_TRUE(warten([&] {
    return !zeilen(
                "T: W2 wurde von außen umgestellt — der Zug hält davor und wartet, bis sie "
                "wieder in Lage 0 liegt; die Fahrstraße bleibt gebucht.")
                .empty();
  }));
  // Confirmed up to the hop before W2's, booked to the end.
  EXPECT_EQ(marken(), "1/2");
  // T stops before W2: it never reaches D.
  ASSERT_TRUE(warten([&] { return zugBlock() == R"("C")"; }, 60s));
  uhr.sleep(20s);
  EXPECT_EQ(zugBlock(), R"("C")");
  EXPECT_EQ(bank->treiber().AccessoryStateOf(6), 1);

  // Put back over real HTTP: held while its 2 s switching time runs, then T drives on.
  const std::string weiter = "T: W2 liegt wieder richtig — die Fahrt geht weiter.";
  std::future<Antwort> z = std::async(std::launch::async, [&] {
    return senden("POST", "/api/turnout/switch",
                  R"({"interfaceId":"s","address":6,"turnoutId":"W2","name":"W2",)"
                  R"("protocol":"dcc","state":"straight","rawValue":0})");
  });
  std::optional<base::Time> gestellt, frei;
  // The request comes from outside the simulated clock: time runs in small steps meanwhile.
  for (int i = 0; i < 8000 && !frei; ++i) {
    (void)z.wait_for(1ms);
    uhr.sleep(5ms);
    if (!gestellt && bank->treiber().AccessoryStateOf(6) == 0) gestellt = uhr.now();
    if (!zeilen(weiter).empty()) frei = uhr.now();
  }
  const Antwort a = simBisFertig(uhr, z);
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_TRUE(gestellt && frei) << !!gestellt << " " << a.body << " "
                                << bank->treiber().AccessoryStateOf(6).value_or(-1);
  // Both moments are seen one 5 ms step late at most.
  EXPECT_GE(frei->sub(*gestellt), 2s - 5ms);
  EXPECT_LE(frei->sub(*gestellt), 3s);
  EXPECT_EQ(zeilen(weiter).size(), 1u);
  EXPECT_EQ(routes().find("weiche-fremd-umgestellt"), std::string::npos) << routes();
  // Confirmed to the end again, never beyond what is booked.
  const std::string m = marken();
  EXPECT_EQ(m.substr(0, m.find('/')), m.substr(m.find('/') + 1)) << m;
  EXPECT_TRUE(warten([&] { return zugBlock() == R"("D")"; }, 60s));
}

// T's head 15 cm before A's end, W1 the first turnout beyond it.
class FremdSimVorW1 : public FremdSim {
 protected:
  double startCm() override { return 185; }
};

TEST_F(FremdSimVorW1, ATurnoutMovedRightBeforeTheHeadOfADrivingTrainStopsItAtOnce) {
  const Antwort b = anfrage("POST", "/api/follower/book?train=T&to=D");
  ASSERT_EQ(b.status, 200) << b.body;
  const Antwort g = anfrage("POST", "/api/follower/go?train=T&maxCmS=10");
  ASSERT_EQ(g.status, 200) << g.body;
  bank->Switch("s", 5, 1);
  EXPECT_TRUE(warten(
      [&] {
        return !zeilen(
                    "🛑 W1 wurde unter T von außen umgestellt (Endlagenschalter) — Zug sofort "
                    "angehalten, Automatik aus.")
                    .empty();
      },
      5s));
  // The order is gone and the locomotive stands.
  EXPECT_TRUE(lokStufe(0));
  uhr.sleep(5s);
  EXPECT_EQ(zugBlock(), R"("A")");
}

}  // namespace
}  // namespace talvor::server
