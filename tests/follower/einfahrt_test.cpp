// Witnesses along a hop, turnouts against it, the hop search of a block entry and the test for
// another train in the entered block.
#include "follower/einfahrt.h"

#include <gtest/gtest.h>

namespace talvor::follower {
namespace {

using namespace std::chrono_literals;

const base::Time kAnker = base::Time::fromUnix(1767225600);

FollowerHop hopMitZeugen() {
  FollowerHop hop;
  hop.Block = "B";
  FollowerVia w1;
  w1.ID = "W1";
  w1.FbItf = "z";
  w1.FbAddr = " 12 ";
  FollowerVia w2;
  w2.ID = "W2";
  w2.FbItf = "z";
  w2.FbAddr = "12";  // the same sensor again
  FollowerPiece g;
  g.FbItf = "z";
  g.FbAddr = "9";
  FollowerPiece leer;
  hop.Via = {w1, w2};
  hop.Pieces = {g, leer};
  return hop;
}

TEST(Zeugen, SensorsAlongTheHopAndTheirLastRise) {
  EXPECT_EQ(hopMelders(hopMitZeugen()), (std::vector<melderRef>{{"z", "12"}, {"z", "9"}}));
  const MelderZeiten rise{{"z", {{"12", kAnker}}}, {"y", {{"12", kAnker.add(1s)}}}};
  EXPECT_EQ(melderLastRise("z", "12", rise), kAnker);
  EXPECT_EQ(melderLastRise("", "12", rise), kAnker.add(1s));
  EXPECT_FALSE(melderLastRise("x", "12", rise));
  EXPECT_FALSE(melderLastRise("", "13", rise));
}

TEST(Zeugen, SilentWitnessesRefuseWhileTheOldBlockIsOccupied) {
  const FollowerHop hop = hopMitZeugen();
  const base::Time jetzt = kAnker.add(30s);
  const MelderZeiten vorher{{"z", {{"12", kAnker.add(-1s)}, {"9", kAnker.add(-2s)}}}};
  const BlockBelegung belegt{{"A", true}};
  EXPECT_EQ(hopWitnessRefusal("A", kAnker, belegt, {}, vorher, hop, jetzt),
            "kein Weichenmelder auf der Strecke hat ausgelöst (12, 9), und A ist weiter belegt");
  // Freed 5 s ago still counts, 5.1 s ago no longer.
  EXPECT_EQ(hopWitnessRefusal("A", kAnker, {{"A", false}}, {{"A", jetzt.add(-5s)}}, vorher, hop, jetzt),
            "kein Weichenmelder auf der Strecke hat ausgelöst (12, 9), und A war eben noch belegt "
            "(Kontaktverlust?)");
  EXPECT_EQ(hopWitnessRefusal("A", kAnker, {{"A", false}}, {{"A", jetzt.add(-5100ms)}}, vorher, hop, jetzt), "");
  // One witness after the anchor allows the move; one never heard is named as unproven.
  MelderZeiten spaet = vorher;
  spaet["z"]["9"] = kAnker;
  EXPECT_EQ(hopWitnessRefusal("A", kAnker, belegt, {}, spaet, hop, jetzt), "");
  EXPECT_EQ(hopWitnessRefusal("A", kAnker, belegt, {}, {{"z", {{"12", kAnker.add(-1s)}}}}, hop, jetzt),
            "kein Weichenmelder auf der Strecke hat ausgelöst (12), und A ist weiter belegt — "
            "ungeprüft blieb 9 (hat in diesem Lauf noch nie gemeldet)");
  // Witnesses that never reported, or none at all, never refuse.
  EXPECT_EQ(hopWitnessRefusal("A", kAnker, belegt, {}, {}, hop, jetzt), "");
  EXPECT_EQ(hopWitnessRefusal("A", kAnker, belegt, {}, vorher, FollowerHop{}, jetzt), "");
}

TEST(Zeugen, TurnoutsAgainstTheHop) {
  FollowerHop hop;
  FollowerVia w;
  w.ID = "W7";
  w.Pos = 0;
  hop.Via = {w};
  EXPECT_EQ(hopLageWiderspruchMit({{"W7", 1}}, nullptr, hop), "Weiche W7 liegt 1, dieser Weg braucht 0");
  hop.Via[0].Name = "Einfahrt";
  EXPECT_EQ(hopLageWiderspruchMit({{"W7", 1}}, nullptr, hop), "Einfahrt liegt 1, dieser Weg braucht 0");
  EXPECT_EQ(hopLageWiderspruchMit({{"W7", 0}}, nullptr, hop), "");
  EXPECT_EQ(hopLageWiderspruchMit({{"W8", 1}}, nullptr, hop), "");
  // Equal by the switching tables.
  EXPECT_EQ(hopLageWiderspruchMit({{"W7", 1}}, [](const std::string&, int64_t, int64_t) { return true; }, hop), "");
  // A spring turnout counts only when passed facing.
  hop.Via[0].Spring = true;
  EXPECT_EQ(hopLageWiderspruchMit({{"W7", 1}}, nullptr, hop), "");
  hop.Via[0].Facing = true;
  EXPECT_NE(hopLageWiderspruchMit({{"W7", 1}}, nullptr, hop), "");
}

FollowerHop nach(std::string block, int64_t toEnd, std::string weiche = "", int64_t pos = 0) {
  FollowerHop h;
  h.Block = std::move(block);
  h.ToEnd = toEnd;
  if (!weiche.empty()) {
    FollowerVia v;
    v.ID = std::move(weiche);
    v.Pos = pos;
    h.Via = {v};
  }
  return h;
}

TEST(Einfahrt, HopSearch) {
  FollowerBlock a;
  a.ID = "A";
  a.CmLen = 100;
  a.Ends = {{nach("B", 1, "W1", 1), nach("B", 0, "W1", 0)}, {nach("C", 0)}};
  // Unknown forward end: end 0 first; the hop whose turnout lies right wins.
  auto t = followerMatchHopLage(a, -1, "B", {{"W1", 0}}, nullptr);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ende, 0);
  EXPECT_EQ(t->hop->ToEnd, 0);
  // All against: the first one, for the checks to report.
  t = followerMatchHopLage(a, -1, "B", {{"W1", 2}}, nullptr);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->hop->ToEnd, 1);
  EXPECT_EQ(followerMatchHopLage(a, -1, "C", {}, nullptr)->ende, 1);
  EXPECT_FALSE(followerMatchHopLage(a, 0, "C", {}, nullptr));
  EXPECT_FALSE(followerMatchHopLage(a, 1, "B", {}, nullptr));
  // An end other than 0 or 1 counts as unknown.
  EXPECT_EQ(followerMatchHopLage(a, 3, "B", {}, nullptr)->ende, 0);
}

TEST(Einfahrt, AnotherTrainInTheBlock) {
  FahrKarte topo;
  FollowerBlock a;
  a.ID = "A";
  a.CmLen = 100;
  FollowerHop zuB = nach("B", 1);
  zuB.ConnCm = 20;
  a.Ends = {{zuB}, {}};
  topo["A"] = a;
  FollowerBlock c = a;
  c.ID = "C";
  topo["C"] = c;
  topo["B"].ID = "B";
  auto kand = [](std::string id, std::string block, double len = 0) {
    followerCandidate c;
    c.trainID = std::move(id);
    c.block = std::move(block);
    c.lenCm = len;
    return c;
  };
  std::vector<followerCandidate> k{kand("T", "A"), kand("U", "B")};
  ZugStaende st;
  EXPECT_EQ(fremderZugIn("B", "T", k, st, topo, {}), "U");
  EXPECT_EQ(fremderZugIn("B", "U", k, st, topo, {}), "");
  // The tracking state's block wins over the placement.
  st["U"].BlockID = "A";
  EXPECT_EQ(fremderZugIn("B", "T", k, st, topo, {}), "");
  // Bodies reaching into B: one train names it, two give "*".
  k = {kand("T", "X"), kand("U", "A", 150), kand("V", "C", 150)};
  st.clear();
  st["U"] = followerTrainState{};
  st["U"].BlockID = "A";
  st["U"].ForwardEnd = 1;
  st["U"].PosCm = 60;
  EXPECT_EQ(fremderZugIn("B", "T", k, st, topo, {}), "U");
  st["V"] = st["U"];
  st["V"].BlockID = "C";
  EXPECT_EQ(fremderZugIn("B", "T", k, st, topo, {}), "*");
  // The moving train's own body does not count.
  EXPECT_EQ(fremderZugIn("B", "U", k, st, topo, {}), "V");
}

}  // namespace
}  // namespace talvor::follower
