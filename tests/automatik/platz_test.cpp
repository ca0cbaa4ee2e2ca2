// Stop room up to the stop mark with the blocks behind, and the platform stop position of the
// passenger part.
#include "automatik/platz.h"

#include <gtest/gtest.h>

#include "karte.h"

namespace talvor::automatik {
namespace {

using probe::verbinde;

TEST(Halteplatz, RoomUpToTheMarkWithUpToFourBlocksBehind) {
  follower::FahrKarte k;
  // A1 entered at end 0 has A2 … A6 behind it, joined without turnouts.
  verbinde(k, "A1", 0, "A2", 1);
  verbinde(k, "A2", 0, "A3", 1);
  verbinde(k, "A3", 0, "A4", 1);
  verbinde(k, "A4", 0, "A5", 1);
  verbinde(k, "A5", 0, "A6", 1);
  // A ring of three without turnouts: each block counts once.
  verbinde(k, "R1", 0, "R2", 1);
  verbinde(k, "R2", 0, "R3", 1);
  verbinde(k, "R3", 0, "R1", 1);
  // Behind W over a turnout: another chain.
  verbinde(k, "W", 0, "V", 1);
  follower::FollowerVia w1;
  w1.ID = "W1";
  // The turnout is entered on the hops in both directions, so the link looks the same from W and
  // from V. It keeps V's 100 cm out of the room behind W.
  k["W"].Ends[0][0].Via.push_back(w1);
  k["V"].Ends[1][0].Via.push_back(w1);
  const fahrstrasse::gleicheStation alle;
  // Four blocks of 100 cm count, A2 to A5; A6 would be the fifth and adds nothing. haltPlatzCm
  // adds the 100 cm of A1 itself, which gives 500.
  EXPECT_EQ(platzDahinterCm(k, &k["A1"], 0, alle), 400);
  EXPECT_EQ(haltPlatzCm(k, &k["A1"], 0, alle), 500);
  EXPECT_EQ(platzDahinterCm(k, &k["A1"], 1, alle), 0);
  // The walk counts R2 and R3 and ends when it comes back to R1, so 2 × 100 cm.
  EXPECT_EQ(platzDahinterCm(k, &k["R1"], 0, alle), 200);
  EXPECT_EQ(haltPlatzCm(k, &k["W"], 0, alle), 100);
  // Blocks of different stations do not chain.
  const fahrstrasse::gleicheStation getrennt = [](const std::string& a, const std::string& b) {
    // A1 and A2 lie on one side of "A3", the later blocks on the other, so the chain behind A1
    // ends after A2.
    return a[0] == b[0] && (a < "A3") == (b < "A3");
  };
  EXPECT_EQ(platzDahinterCm(k, &k["A1"], 0, getrennt), 100);

  struct Fall {
    const char* name;
    std::optional<double> marke;
    double platz;
  };
  // The mark is held within 0 and the block length of 100. Nothing behind W counts, so the result
  // shows the effect of the mark alone.
  const Fall faelle[] = {{"no mark", std::nullopt, 100},
                         {"mark beyond the block", 150.0, 100},
                         {"negative mark", -5.0, 0},
                         {"mark inside", 80.0, 80}};
  for (const Fall& f : faelle) {
    k["W"].BrakeCm = f.marke;
    EXPECT_EQ(haltPlatzCm(k, &k["W"], 0, alle), f.platz) << f.name;
  }
  EXPECT_EQ(haltPlatzCm(k, nullptr, 0, alle), 0);
  EXPECT_EQ(haltPlatzCm(k, &k["W"], 2, alle), 0);

  k["W"].BrakeCm = 80.0;
  // The limit is inclusive: 80 cm fits into 80, 81 does not. A train of length 0 passes and gets 0
  // as room, not the 80 there is.
  EXPECT_EQ(zugPasstZumHalt(k, &k["W"], 0, alle, 80), std::make_pair(true, 80.0));
  EXPECT_EQ(zugPasstZumHalt(k, &k["W"], 0, alle, 81), std::make_pair(false, 80.0));
  EXPECT_EQ(zugPasstZumHalt(k, &k["W"], 0, alle, 0), std::make_pair(true, 0.0));
  // A negative mark gives room 0, and room 0 refuses no train, not even one of 500 cm.
  k["W"].BrakeCm = -1.0;
  EXPECT_EQ(zugPasstZumHalt(k, &k["W"], 0, alle, 500), std::make_pair(true, 0.0));
}

TEST(Halteplatz, DestinationTrackChecksLengthOnlyWhereTheStationAsks) {
  follower::FahrKarte k;
  verbinde(k, "G1", 0, "G2", 1);
  k["G1"].BrakeCm = 80.0;
  k["G1"].BrakeGatt["P"] = follower::FollowerHalt{60.0, std::nullopt};
  const stationMap st = probe::stationen({R"({"id":"s","blocks":["G1","G2"],"laenge":["G1"]})"});
  const followerStation* s = st.at("G1").get();
  follower::routeHop h;
  h.Block = "G1";
  // Entering at end 0 puts G2 behind the train, so its 100 cm add to the mark.
  h.ToEnd = 0;
  fahrstrasse::routeRequest req;
  req.lenCm = 170;
  EXPECT_TRUE(zielbahnhofPlatz(k, s, st, "G1", {h}, req));  // 80 + 100 behind
  req.lenCm = 181;
  EXPECT_FALSE(zielbahnhofPlatz(k, s, st, "G1", {h}, req));
  // The 181 cm that were just refused pass in the next three cases: without a station, on G2,
  // which "laenge" does not list, and without hops that would tell the entry end.
  EXPECT_TRUE(zielbahnhofPlatz(k, nullptr, st, "G1", {h}, req));
  EXPECT_TRUE(zielbahnhofPlatz(k, s, st, "G2", {h}, req));
  EXPECT_TRUE(zielbahnhofPlatz(k, s, st, "G1", {}, req));
  req.lenCm = 170;
  req.gattung = "P";
  EXPECT_FALSE(zielbahnhofPlatz(k, s, st, "G1", {h}, req));  // 60 + 100
}

struct Zug {
  project::Train train;
  std::vector<project::Loco> locos;
  std::vector<project::Wagon> wagons;
};

// 200 cm: a 20 cm locomotive in front, 160 cm of wagons, a 20 cm locomotive behind.
Zug zweihundert(double vornCm = 20) {
  Zug z;
  z.train.ID = "T";
  z.train.LenCm = 200;
  z.train.Locos = {{"L1", false}, {"L2", false}};
  z.train.Wagons = {{"W1", false}, {"W2", false}};
  z.train.Reihung = {"L1", "W1", "W2", "L2"};
  project::Loco l1;
  l1.ID = "L1";
  l1.LengthCm = vornCm;
  project::Loco l2;
  l2.ID = "L2";
  l2.LengthCm = 20;
  z.locos = {l1, l2};
  project::Wagon w1;
  w1.ID = "W1";
  w1.LengthCm = 80;
  project::Wagon w2 = w1;
  w2.ID = "W2";
  z.wagons = {w1, w2};
  return z;
}

TEST(Halteplatz, PassengerPartAndPlatformStop) {
  const Zug z = zweihundert();
  const fahrgastTeil t = fahrgastTeilVon(z.train, z.locos, z.wagons, false);
  EXPECT_EQ(t.vorCm, 20);
  EXPECT_EQ(t.fahrgastCm, 160);
  EXPECT_EQ(t.nachCm, 20);
  // With the front locomotive's length at 0 the train cannot be divided, so all 200 cm count as
  // passenger part.
  const Zug unbekannt = zweihundert(0);
  const fahrgastTeil g = fahrgastTeilVon(unbekannt.train, unbekannt.locos, unbekannt.wagons, false);
  EXPECT_EQ(g.vorCm, 0);
  EXPECT_EQ(g.fahrgastCm, 200);
  Zug ohneWagen = zweihundert();
  ohneWagen.train.Wagons.clear();
  EXPECT_EQ(fahrgastTeilVon(ohneWagen.train, ohneWagen.locos, ohneWagen.wagons, false).fahrgastCm,
            200);

  struct Fall {
    const char* name;
    std::string regel;
    bool ende0;
    double von;
    double bis;
    bool gesetzt;
    double cm;
  };
  // The passenger part starts 20 cm behind the front. "vorn" gives 250 + 20 = 270; from end 1 the
  // platform is mirrored to 150–350, so 350 + 20 = 370. "mitte" puts the part's middle, 100 cm
  // behind the front, at 150, so 250. "anfang" gives 50 + 20 + 160 = 230.
  const Fall faelle[] = {
      {"vorn, entered at end 0", "vorn", true, 50, 250, true, 270},
      {"vorn, entered at end 1", "vorn", false, 50, 250, true, 370},
      {"mitte", "mitte", true, 50, 250, true, 250},
      {"anfang", "anfang", true, 50, 250, true, 230},
      {"anfang from 0: raised to the train length", "anfang", true, 0, 200, true, 200},
      {"no rule", "", true, 50, 250, false, 0},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    const auto [gesetzt, cm] = bahnsteigHaltCm(f.regel, f.ende0, 400, 380, 200, t, f.von, f.bis);
    EXPECT_EQ(gesetzt, f.gesetzt);
    EXPECT_DOUBLE_EQ(cm, f.cm);
  }
  EXPECT_FALSE(bahnsteigHaltCm("vorn", true, 400, 0, 200, t, 50, 250).first);
  // Never beyond the stop point.
  EXPECT_EQ(bahnsteigHaltCm("vorn", true, 400, 260, 200, t, 50, 250).second, 260);
}

}  // namespace
}  // namespace talvor::automatik
