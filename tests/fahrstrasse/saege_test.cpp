// Zig-zag trips: the stages and the refused turn at the start.
#include "fahrstrasse/saege.h"

#include <gtest/gtest.h>


namespace talvor::fahrstrasse {
namespace {

// Each pair is a block and whether the train turns before entering it.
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

// A stage ends in the block before each turn, and the last block closes the final stage. With
// turns before D and F the stops are C, E and F. A turn before the very first hop has no block
// ahead of it and adds no stop; a route without turns has no stages at all.
TEST(Saege, Stages) {
  using V = std::vector<std::string>;
  EXPECT_EQ(saegeEtappenStopps(route({{"B", false}, {"C", false}, {"D", true}, {"E", false},
                                      {"F", true}})),
            (V{"C", "E", "F"}));
  EXPECT_EQ(saegeEtappenStopps(route({{"B", true}, {"C", false}})), (V{"C"}));
  EXPECT_EQ(saegeEtappenStopps(route({{"B", false}, {"C", false}})), V{});
  EXPECT_EQ(saegeEtappenStopps({}), V{});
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
  // Facing end 1, the train would turn towards end 0. X is passed over, Y is free, and Z gives the
  // refusal. End 1 has no hops, so facing end 0 refuses nothing.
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
