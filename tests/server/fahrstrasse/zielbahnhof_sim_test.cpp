// A trip to a destination station on the simulated layout: with both tracks taken the train
// books up to the station and waits there; once a track frees, the engine's tick takes it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/fahrstrasse/strecke_sim.h"

namespace talvor::server {
namespace {

using namespace strecke;

// A (300 cm, T's head 250 cm in) → B (200), then over W1 into N1 (position 0) or N2 (position 1)
// of the Nordbahnhof.
constexpr std::string_view kNord = R"({"blocks":[
 {"id":"A","cmLen":300,"melders":[{"itf":"s","addr":"1.1","lenCm":300}],
  "ends":[[],[{"block":"B","toEnd":0}]]},
 {"id":"B","cmLen":200,"melders":[{"itf":"s","addr":"1.2","lenCm":200}],
  "ends":[[{"block":"A","toEnd":1}],
          [{"block":"N1","toEnd":0,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]},
           {"block":"N2","toEnd":0,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":1}]}]]},
 {"id":"N1","cmLen":200,"melders":[{"itf":"s","addr":"1.3","lenCm":200}],
  "ends":[[{"block":"B","toEnd":1,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]}],[]]},
 {"id":"N2","cmLen":200,"melders":[{"itf":"s","addr":"1.4","lenCm":200}],
  "ends":[[{"block":"B","toEnd":1,"via":[{"id":"W1","name":"W1","itf":"s","addr":5,"proto":"dcc","pos":1}]}],[]]}]})";

// U stands on N1 and V on N2 when T books the Nordbahnhof.
class ZielbahnhofSim : public StreckeSim {
 protected:
  follower::FollowerTopo karte() override {
    follower::FollowerTopo t;
    EXPECT_TRUE(json::unmarshal(kNord, t));
    return t;
  }
  double startCm() override { return 250; }
  void projekt(project::File& f) override {
    ASSERT_TRUE(
        json::unmarshal(R"([{"id":"nb","name":"Nordbahnhof","blocks":["N1","N2"]}])", f.Stations));
    zweiterZug(f, "U");
    zweiterZug(f, "V");
    f.Locos.back().ID = "L5";
    f.Locos.back().Address = 5;
    f.Trains.back().Locos = {{"L5", false}};
  }
  // A book message with the station, as automatic plans send it.
  follower::followerBookResult bahnhofBuchen(const std::string& bahnhof) {
    follower::followerBookMsg m;
    m.Train = "T";
    m.Bahnhof = bahnhof;
    m.Bediener = true;
    m.Reply = base::Chan<follower::followerBookResult>::make(1);
    auto antwort = m.Reply;
    follower::followerInput in;
    in.book = std::move(m);
    s->follower().inbox().send(std::move(in));
    return antwort.recv().value_or(follower::followerBookResult{});
  }
  bool belegt(const std::string& block, bool ja) {
    return warten([&] {
      const json::Value d = dump();
      const json::Value* b = d.find("blocksOccupied");
      return b &&
             (json::marshal(*b).value_or("").find("\"" + block + "\"") != std::string::npos) == ja;
    });
  }
};

TEST_F(ZielbahnhofSim, WaitsBeforeTheFullStationAndTakesTheTrackThatFrees) {
  ASSERT_FALSE(bank->aufgleisen("U", "N1", 1, 100.0));
  ASSERT_FALSE(bank->aufgleisen("V", "N2", 1, 100.0));
  ASSERT_TRUE(belegt("N1", true));
  ASSERT_TRUE(belegt("N2", true));
  const follower::followerBookResult r = bahnhofBuchen("nb");
  ASSERT_TRUE(r.OK) << r.Reason;
  EXPECT_THAT(zeilen("ZIELBAHNHOF: T"),
              ::testing::ElementsAre("ZIELBAHNHOF: T → Nordbahnhof — kein Gleis frei; fährt bis "
                                     "vor den Bahnhof (N1 vorgemerkt), das Gleis wird unterwegs "
                                     "bestimmt."));
  const json::Value d = dump();
  const json::Value* h = d.find("held")->find("T");
  ASSERT_TRUE(h) << json::marshal(d).value();
  EXPECT_EQ(h->find("bahnhof")->asString(), "nb");
  const blick vor(d);
  EXPECT_EQ(vor.hops, (std::vector<std::string>{"B", "N1"}));
  EXPECT_EQ(vor.bookedTo, 0);

  // The tick runs the station step for a train with a drive order; N2 frees.
  auftrag(60);
  ASSERT_TRUE(bank->abgleisen("V"));
  ASSERT_TRUE(belegt("N2", false));
  const base::Time frei = uhr.now();
  const std::string umweg =
      "UMWEG: T — Zielbahnhof Nordbahnhof: Gleis N2 ist frei; neuer Weg über ";
  ASSERT_TRUE(warten([&] { return !zeilen(umweg).empty(); }, 5s))
      << ::testing::PrintToString(zeilen("T"));
  EXPECT_LE(uhr.now().sub(frei), 1100ms);
  for (int i = 0; i < 10; ++i) uhr.sleep(100ms);
  EXPECT_EQ(zeilen("UMWEG: T").size(), 1u);
  EXPECT_EQ(blick(dump()).hops, (std::vector<std::string>{"B", "N2"}));
}

}  // namespace
}  // namespace talvor::server
