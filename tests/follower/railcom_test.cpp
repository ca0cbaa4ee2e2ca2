// RailCom readings against hand-made driving maps: sensor keys, the reachability walk, the
// RailCom-off filter's decision, the turnout self map and the bodies with a margin.
#include "follower/railcom.h"

#include <gtest/gtest.h>

namespace talvor::follower {
namespace {

FollowerMelder melder(const std::string& itf, const std::string& addr, double cm = 0) {
  FollowerMelder m;
  m.Itf = itf;
  m.Addr = addr;
  m.LenCm = cm;
  return m;
}

FollowerBlock block(const std::string& id, double cm, std::vector<FollowerMelder> ms) {
  FollowerBlock b;
  b.ID = id;
  b.CmLen = cm;
  for (FollowerMelder& m : ms) b.Melders.push_back(std::move(m));
  b.Ends.push_back({});
  b.Ends.push_back({});
  return b;
}

FollowerHop hop(const std::string& ziel, double conn, const std::string& fbAddr = "",
                const std::string& fbItf = "f") {
  FollowerHop h;
  h.Block = ziel;
  h.ConnCm = conn;
  if (!fbAddr.empty()) {
    FollowerVia v;
    v.Itf = "z";
    v.Addr = 7;
    v.Proto = "dcc";
    v.FbItf = fbItf;
    v.FbAddr = fbAddr;
    v.Name = "W7";
    h.Via.push_back(v);
  }
  return h;
}

// A (150 cm) — 70 cm — B — C, one sensor each, A ↔ B over a turnout with sensor "9.1".
FahrKarte kette() {
  FahrKarte k;
  k["A"] = block("A", 150, {melder("f", "1.1")});
  k["B"] = block("B", 100, {melder("f", "1.2")});
  k["C"] = block("C", 100, {melder("f", "1.3")});
  k["A"].Ends[1].push_back(hop("B", 70, "9.1"));
  k["B"].Ends[0].push_back(hop("A", 70, "9.1"));
  k["B"].Ends[1].push_back(hop("C", 10));
  k["C"].Ends[0].push_back(hop("B", 10));
  return k;
}

followerTrainState in(const std::string& b, double pos = 0, int64_t fwd = -1) {
  followerTrainState st;
  st.BlockID = b;
  st.PosCm = pos;
  st.ForwardEnd = fwd;
  return st;
}

TEST(RcSchluessel, BlindKeyAndMembership) {
  EXPECT_EQ(rcBlindKey("f|1.3"), "|1.3");
  EXPECT_EQ(rcBlindKey("|1.3"), "|1.3");
  EXPECT_EQ(rcBlindKey("1.3"), "|1.3");
  EXPECT_TRUE(rcHat({"|1.3"}, "f|1.3"));    // a map sensor without interface matches any
  EXPECT_FALSE(rcHat({"g|1.3"}, "f|1.3"));  // membership is stricter than reachability
}

TEST(RcErreichbar, Walk) {
  const FahrKarte k = kette();
  const followerTrainState a = in("A");
  struct fall {
    const char* was;
    MelderBelegung occ;
    std::string key;
    double len;
    const followerTrainState* st;
    bool erwartet;
  };
  const MelderBelegung bBelegt{{"f", {{"1.1", true}, {"1.2", true}, {"9.1", true}}}};
  const MelderBelegung bFrei{{"f", {{"1.1", true}, {"1.2", false}, {"9.1", true}}}};
  const MelderBelegung weicheFrei{{"f", {{"1.1", true}, {"1.2", true}, {"9.1", false}}}};
  const followerTrainState fremd = in("X");
  const std::vector<fall> faelle = {
      {"own block, any occupancy", bFrei, "f|1.1", 100, &a, true},
      {"neighbour behind an occupied turnout", bBelegt, "f|1.2", 100, &a, true},
      {"neighbour behind a free turnout sensor", weicheFrei, "f|1.2", 100, &a, false},
      {"the turnout sensor itself", weicheFrei, "f|9.1", 100, &a, true},
      {"two away, the block between occupied", bBelegt, "f|1.3", 200, &a, true},
      {"two away, the block between free", bFrei, "f|1.3", 200, &a, false},
      // 150 cm block + 70 cm connection = 220 cm > 2 × 100 cm: B is tested, not expanded.
      {"beyond the distance limit", bBelegt, "f|1.3", 100, &a, false},
      {"the same address on another interface", bBelegt, "g|1.2", 100, &a, true},
      {"no length: true", bFrei, "f|1.3", 0, &a, true},
      {"no tracking state: true", bFrei, "f|1.3", 100, nullptr, true},
      {"no occupancy known: true", {}, "f|1.3", 100, &a, true},
      {"train block not in the map", bBelegt, "f|1.1", 100, &fremd, false},
  };
  for (const fall& f : faelle)
    EXPECT_EQ(rcErreichbar(k, f.st, f.occ, f.key, f.len), f.erwartet) << f.was;
}

TEST(RcErreichbar, HopWithoutTargetIsNotFollowed) {
  FahrKarte k = kette();
  k["A"].Ends[1].front().Block = "";
  const MelderBelegung occ{{"f", {{"1.1", true}, {"1.2", true}, {"9.1", true}}}};
  const followerTrainState a = in("A");
  EXPECT_FALSE(rcErreichbar(k, &a, occ, "f|1.2", 100));
}

TEST(RcFilter, OnlyOffBlocksLoseReadings) {
  FahrKarte k = kette();
  k["A"].RailComAus = true;
  k["B"].RailComAus = true;
  k["C"].Melders.push_back(melder("", "1.2"));  // B's sensor also in a block with RailCom on
  const rcAusAn m = rcAusAnMengen(k);
  EXPECT_TRUE(rcNurAus(m, "f|1.1"));
  EXPECT_FALSE(rcNurAus(m, "f|1.2"));
  EXPECT_FALSE(rcNurAus(m, "f|1.3"));
  EXPECT_TRUE(rcAusAnMengen(kette()).aus.empty());
}

TEST(TurnoutRcSelf, Claims) {
  FahrKarte k = kette();
  EXPECT_FALSE(turnoutRcSelfFromTopo(k, nullptr));
  std::map<std::string, std::string> leer;
  EXPECT_FALSE(turnoutRcSelfFromTopo(k, &leer));

  std::map<std::string, std::string> self{{"f|9.1", "T"}};
  auto r = turnoutRcSelfFromTopo(k, &self);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::map<std::string, std::string>{{"z|7|dcc", "T"}}));
  // The map's contact list gives the claims of the walk.
  EXPECT_EQ(turnoutRcSelfFromTopo(k, &self, kartenKontakteAus(k).get()), r);

  // A via without feedback interface: claims of two interfaces agree or contradict.
  for (auto& ende : k["A"].Ends)
    for (FollowerHop& h : ende)
      for (FollowerVia& v : h.Via) v.FbItf = "";
  for (auto& ende : k["B"].Ends)
    for (FollowerHop& h : ende)
      for (FollowerVia& v : h.Via) v.FbItf = "";
  std::map<std::string, std::string> gleich{{"f|9.1", "T"}, {"g|9.1", "T"}};
  EXPECT_EQ(turnoutRcSelfFromTopo(k, &gleich)->at("z|7|dcc"), "T");
  std::map<std::string, std::string> streit{{"f|9.1", "T"}, {"g|9.1", "U"}};
  EXPECT_FALSE(turnoutRcSelfFromTopo(k, &streit));
  const std::shared_ptr<const KartenKontakte> kk = kartenKontakteAus(k);
  EXPECT_EQ(turnoutRcSelfFromTopo(k, &gleich, kk.get())->at("z|7|dcc"), "T");
  EXPECT_FALSE(turnoutRcSelfFromTopo(k, &streit, kk.get()));

  // Two vias of one turnout whose sensors are claimed by different trains: removed.
  FahrKarte z = kette();
  z["B"].Ends[0].front().Via.front().FbAddr = "9.2";
  std::map<std::string, std::string> zwei{{"f|9.1", "T"}, {"f|9.2", "U"}};
  EXPECT_FALSE(turnoutRcSelfFromTopo(z, &zwei));
  EXPECT_FALSE(turnoutRcSelfFromTopo(z, &zwei, kartenKontakteAus(z).get()));
}

TEST(ZugkoerperRand, MarginAddsTheFirstTurnoutSensorAhead) {
  FahrKarte k = kette();
  k["A"].Melders.front().LenCm = 150;
  k["A"].Ends[1].push_back(hop("C", 30, "9.5"));
  const ZugStaende st{{"T", in("A", 140, 1)}};
  const ZugLaengen len{{"T", 50}};
  const auto mit = zugkoerperMelderRand(k, st, len, {}, 15);
  ASSERT_TRUE(mit.contains("T"));
  EXPECT_TRUE(mit.at("T").contains("f|1.1"));
  EXPECT_TRUE(mit.at("T").contains("f|9.1"));
  EXPECT_TRUE(mit.at("T").contains("f|9.5"));
  // Without a margin: the bodies alone.
  EXPECT_EQ(zugkoerperMelderRand(k, st, len, {}, 0), zugkoerperMelder(k, st, len, {}));
  // Head 40 cm before the end: the margin stays inside the block.
  const auto innen = zugkoerperMelderRand(k, {{"T", in("A", 110, 1)}}, len, {}, 15);
  EXPECT_FALSE(innen.at("T").contains("f|9.1"));
}

}  // namespace
}  // namespace talvor::follower
