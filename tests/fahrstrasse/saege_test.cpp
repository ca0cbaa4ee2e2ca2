// Zig-zag trips: the stages, the head buffer by gauge, the remaining distance to the stop in
// the reversal block and the refused turn at the start.
#include "fahrstrasse/saege.h"

#include <gtest/gtest.h>

#include "base/json_codec.h"

namespace talvor::fahrstrasse {
namespace {

std::vector<routeHop> route(std::initializer_list<std::pair<const char*, bool>> hops) {
  std::vector<routeHop> r;
  for (const auto& [b, kopf] : hops) {
    routeHop h;
    h.Block = b;
    h.Kopf = kopf;
    r.push_back(h);
  }
  return r;
}

TEST(Saege, Stages) {
  using V = std::vector<std::string>;
  EXPECT_EQ(saegeEtappenStopps(route({{"B", false}, {"C", false}, {"D", true}, {"E", false},
                                      {"F", true}})),
            (V{"C", "E", "F"}));
  EXPECT_EQ(saegeEtappenStopps(route({{"B", true}, {"C", false}})), (V{"C"}));
  EXPECT_EQ(saegeEtappenStopps(route({{"B", false}, {"C", false}})), V{});
  EXPECT_EQ(saegeEtappenStopps({}), V{});
}

TEST(Saege, HeadBufferByGauge) {
  const auto puffer = [](const char* json) {
    json::Value v;
    EXPECT_TRUE(json::unmarshal(json, v).has_value()) << json;
    return saegePufferAusModell(v);
  };
  EXPECT_DOUBLE_EQ(puffer(R"({"settings":{"gauge":"N"}})"), 2.1875);
  EXPECT_DOUBLE_EQ(puffer(R"({"settings":{"gauge":"G"}})"), 350 / 22.5);
  for (const char* j : {R"({"settings":{"gauge":"Q"}})", R"({"settings":{"gauge":""}})",
                        R"({"settings":{"gauge":3}})", R"({"settings":[]})", "{}", "null"})
    EXPECT_DOUBLE_EQ(puffer(j), 4.022988505747127) << j;
}

TEST(Saege, RemainingDistance) {
  FollowerBlock b;
  b.ID = "R";
  b.CmLen = 100;
  b.BrakeCm = 25;
  heldRoute r;
  r.hops = route({{"R", false}});
  r.saegeHalt = 30;
  struct Fall {
    int64_t ende;
    double x;
    bool gilt;
    double rest;
  };
  for (const Fall& f : {Fall{1, 10, true, 15},  // capped at BrakeCm 25
                        Fall{0, 80, true, 10},  // no BrakeCmRev: the block length caps
                        Fall{1, 40, true, 0}, Fall{-1, 10, false, 0}}) {
    const auto [gilt, rest] = saegeRestCm(r, &b, f.ende, f.x);
    EXPECT_EQ(gilt, f.gilt) << f.ende << "/" << f.x;
    EXPECT_DOUBLE_EQ(rest, f.rest) << f.ende << "/" << f.x;
  }
  EXPECT_FALSE(saegeRestCm(r, nullptr, 1, 10).first);

  // The category's braking distance replaces the block's; its stop applies at its end only.
  heldRoute g;
  g.hops = route({{"R", false}});
  g.hops[0].ToEnd = 0;
  g.gh = follower::gattungHalt{.gattung = "IC", .block = "R", .toEnd = 0, .cm = 50};
  b.BrakeGatt["IC"].BrakeCm = 40;
  EXPECT_DOUBLE_EQ(saegeRestCm(g, &b, 1, 10).second, 30);
  g.gh.toEnd = 1;
  EXPECT_FALSE(saegeRestCm(g, &b, 1, 10).first);
}

TEST(Saege, TurnAtTheStartRefused) {
  FahrKarte topo;
  FollowerBlock& s = topo["S"];
  s.ID = "S";
  s.Ends.resize(2);
  for (const char* b : {"X", "Y", "Z"}) {
    FollowerHop h;
    h.Block = b;
    s.Ends[0].push_back(h);
    if (std::string(b) != "X") topo[b].ID = b;  // X is missing from the map
  }
  const auto frei = [](const FollowerBlock& b, const FollowerHop&) {
    follower::torGrund g;
    if (b.ID == "Z") g.Code = "occupied";
    return g;
  };
  const auto worte = [](const follower::torGrund& g) { return "Worte " + g.Code; };
  EXPECT_EQ(wendeAbgelehnt(&s, 1, topo, frei, worte),
            (std::pair<std::string, std::string>{"Z", "Worte occupied"}));
  EXPECT_EQ(wendeAbgelehnt(&s, 0, topo, frei, worte), (std::pair<std::string, std::string>{}));
  EXPECT_EQ(wendeAbgelehnt(&s, -1, topo, frei, worte), (std::pair<std::string, std::string>{}));
  EXPECT_EQ(saegeGemeldetSatz("Ziel", {"C", "E", "F"}, "Cc"),
            "Sägefahrt nach Ziel: 3 Etappen (C → E → F) — gebucht ist die erste bis Cc, dort "
            "wird gehalten und gedreht.");
}

}  // namespace
}  // namespace talvor::fahrstrasse
