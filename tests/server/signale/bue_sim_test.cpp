// A level crossing on the simulated layout, over real HTTP on the simulated clock: a booked
// route over it closes it in the next tick with the left barrier, the right one follows after
// its delay, and after the route is released both open once the run-on has passed.
#include <gtest/gtest.h>

#include "server/signale/signal_sim.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// A (200 cm) → B → C in line; "Nord" crosses B between 40 and 60 cm, its barriers on DCC 30
// and 31 of the simulated station.
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":200,"melders":[{"itf":"s","addr":"1.1","lenCm":200}],
  "ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":150,"melders":[{"itf":"s","addr":"1.2","lenCm":150}],
  "ends":[[{"block":"A","toEnd":1}],[{"block":"C","toEnd":0}]]},
 {"id":"C","cmLen":150,"melders":[{"itf":"s","addr":"1.3","lenCm":150}],
  "ends":[[{"block":"B","toEnd":1}],[]]}],
 "bues":[{"id":"b1","name":"Nord","kreuzt":[{"block":"B","cm":50,"von":40,"bis":60}],
  "links":{"itf":"s","proto":"dcc","addr":30},"rechts":{"itf":"s","proto":"dcc","addr":31},
  "rechtsNachS":4}]})";

class BueSim : public SignalSimBasis {
 protected:
  void SetUp() override {
    starten(kKarte);
    ASSERT_TRUE(aBelegt());
    ASSERT_TRUE(melderLiefern());
  }
  // The crossing's display in the "signale" frames read so far, the last one first.
  std::string bue() {
    while (std::optional<json::Value> f = strom->naechstes("follower", 20ms)) {
      const json::Value* v = f->find("follower");
      const json::Value* k = v ? v->find("kind") : nullptr;
      if (k && k->isString() && k->asString() == "signale")
        letzte = json::marshal(*v->find("bue")).value_or("");
    }
    return letzte;
  }
  // The station's accessory commands from the n-th on, with their time.
  std::vector<std::pair<std::string, base::Time>> ab(size_t n) {
    const auto b = pult->befehle();
    return {b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size())), b.end()};
  }
  std::string letzte;
};

TEST_F(BueSim, ABookedRouteClosesTheCrossingAndItsReleaseOpensItAfterTheRunOn) {
  // The first tick after the map sends both barriers open.
  ASSERT_TRUE(warten([&] { return pult->befehle().size() >= 4; }));
  EXPECT_EQ(bue(), R"({"b1":{"links":false,"rechts":false,"zu":false}})");
  const size_t n = pult->befehle().size();

  const Antwort gebucht = rufen("POST", "/api/follower/book?train=T&to=C");
  ASSERT_EQ(gebucht.status, 200) << gebucht.body;
  ASSERT_TRUE(warten([&] { return bue() == R"({"b1":{"links":true,"rechts":false,"zu":true}})"; }));
  ASSERT_TRUE(warten([&] { return ab(n).size() >= 2; }));
  std::vector<std::pair<std::string, base::Time>> b = ab(n);
  EXPECT_EQ(b[0].first, "30 1 true");
  EXPECT_EQ(b[1].first, "30 1 false");
  EXPECT_EQ(b[1].second.sub(b[0].second), 250ms);
  EXPECT_EQ(zeilen("Bahnübergang Nord: linke Schranke zu"),
            std::vector<std::string>{
                "Bahnübergang Nord: linke Schranke zu — Simulation, Adresse 30, Ausgang 1."});
  const Antwort routen = rufen("GET", "/api/follower/routes");
  EXPECT_NE(routen.body.find(R"("bue":{"b1":{"links":true,"rechts":false,"zu":true}})"),
            std::string::npos)
      << routen.body;

  // The right barrier 4 s after closing, to the tick.
  ASSERT_TRUE(warten([&] { return bue() == R"({"b1":{"links":true,"rechts":true,"zu":true}})"; }));
  ASSERT_TRUE(warten([&] { return ab(n).size() >= 4; }));
  b = ab(n);
  EXPECT_EQ(b[2].first, "31 1 true");
  EXPECT_GE(b[2].second.sub(b[0].second), 4s);
  EXPECT_LT(b[2].second.sub(b[0].second), 4200ms);

  // The simulated time goes on while the request is on its way, so the release lies between
  // the instant before it and the one after its answer.
  const base::Time vorher = uhr.now();
  ASSERT_EQ(rufen("POST", "/api/follower/release?train=T").status, 200);
  const base::Time frei = uhr.now();
  ASSERT_TRUE(warten([&] { return ab(n).size() >= 8; }));
  b = ab(n);
  EXPECT_EQ(b[4].first, "30 0 true");
  EXPECT_EQ(b[6].first, "31 0 true");
  EXPECT_GE(b[4].second.sub(vorher), 3s);
  EXPECT_LT(b[4].second.sub(frei), 4s);
  EXPECT_EQ(bue(), R"({"b1":{"links":false,"rechts":false,"zu":false}})");
}

}  // namespace
}  // namespace talvor::server
