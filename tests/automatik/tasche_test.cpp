// The pocket map: circuits, sidings, dead ends, push-pull trains, point-to-point layouts, the
// exit gate where no circuit exists, the station's reversal rule and the block order.
#include "automatik/tasche.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "karte.h"

namespace talvor::automatik {
namespace {

using probe::verbinde;
using ::testing::ElementsAre;

// An oval A-B-C-D with a siding S1-S2 off A's end 1 (S2 ends at a buffer stop).
follower::FahrKarte ovalMitStumpf() {
  follower::FahrKarte k;
  verbinde(k, "A", 1, "B", 0);
  verbinde(k, "B", 1, "C", 0);
  verbinde(k, "C", 1, "D", 0);
  verbinde(k, "D", 1, "A", 0);
  verbinde(k, "A", 1, "S1", 0);
  verbinde(k, "S1", 1, "S2", 0);
  return k;
}

fahrstrasse::routeRequest anfrage(const std::string& gattung = "G", bool cab = false) {
  fahrstrasse::routeRequest r;
  r.trainID = "T";
  r.gattung = gattung;
  r.cab = cab;
  return r;
}

TEST(Taschenkarte, OvalRescuesEveryStateAndSidingsOnlyWithAWayOut) {
  const follower::FahrKarte k = ovalMitStumpf();
  const taschenKarte ohne = neueTaschenKarte(k, {}, anfrage());
  EXPECT_TRUE(ohne.rundlauf);
  for (const char* b : {"A", "B", "C", "D"})
    for (int64_t e : {0, 1}) EXPECT_TRUE(ohne.kommtRaus(b, e)) << b << "#" << e;
  EXPECT_FALSE(ohne.kommtRaus("S1", 0));
  EXPECT_FALSE(ohne.kommtRaus("S2", 0));
  EXPECT_TRUE(ohne.kommtRaus("S1", 1));  // heading back out to the oval
  EXPECT_THAT(ohne.taschenBloecke("S1", 0), ElementsAre("S1", "S2"));
  EXPECT_FALSE(ohne.kommtRaus("X", 0));

  // A push-pull train reverses at the buffer stop.
  const taschenKarte wendezug = neueTaschenKarte(k, {}, anfrage("G", true));
  EXPECT_TRUE(wendezug.kommtRaus("S1", 0));
  EXPECT_TRUE(wendezug.kommtRaus("S2", 0));

  // The station lets class G turn in S2 (it has a dwell), not class R.
  const stationMap st = probe::stationen(
      {R"({"id":"sued","name":"Süd","blocks":["S2"],"wende":["S2"],"gattWende":["G"]})"});
  EXPECT_TRUE(neueTaschenKarte(k, st, anfrage("G")).kommtRaus("S1", 0));
  EXPECT_FALSE(neueTaschenKarte(k, st, anfrage("R")).kommtRaus("S1", 0));
}

TEST(Taschenkarte, WithoutACircuitTheOneStepExitGateDecides) {
  follower::FahrKarte k;
  verbinde(k, "X", 1, "Y", 0);
  verbinde(k, "Y", 1, "Z", 0);
  const taschenKarte t = neueTaschenKarte(k, {}, anfrage());
  EXPECT_FALSE(t.rundlauf);
  EXPECT_TRUE(t.kommtRaus("Y", 0));
  EXPECT_FALSE(t.kommtRaus("Z", 0));
  EXPECT_TRUE(neueTaschenKarte(k, {}, anfrage("G", true)).kommtRaus("Z", 0));

  // One block whose two states reach each other by reversing only: no circuit.
  follower::FahrKarte q;
  q["Q"] = probe::block("Q");
  EXPECT_FALSE(neueTaschenKarte(q, {}, anfrage("G", true)).rundlauf);
}

TEST(Taschenkarte, ExitGate) {
  follower::FahrKarte k;
  verbinde(k, "X", 1, "Y", 0);
  follower::FollowerHop insLeere;
  insLeere.Block = "fehlt";
  k["Y"].Ends[1].push_back(insLeere);
  const stationMap st =
      probe::stationen({R"({"id":"nord","blocks":["Y"],"wende":["Y"],"gattWende":["G"]})"});
  const followerStation* nord = st.at("Y").get();
  struct Fall {
    const char* name;
    std::string block;
    int64_t ende;
    const followerStation* station;
    fahrstrasse::routeRequest req;
    bool offen;
  };
  const Fall faelle[] = {
      {"a passable far-end hop", "X", 0, nullptr, anfrage(), true},
      {"a hop to a block missing from the map", "Y", 0, nullptr, anfrage(), false},
      {"push-pull train: the far end leads nowhere on the map", "Y", 0, nullptr, anfrage("G", true),
       false},
      {"push-pull train in its station", "Y", 0, nord, anfrage("R", true), true},
      {"the station lets the class turn", "Y", 0, nord, anfrage("G"), true},
      {"the station does not let the class turn", "Y", 0, nord, anfrage("R"), false},
      {"push-pull train at a buffer stop", "X", 1, nullptr, anfrage("G", true), true},
      {"unknown block", "W", 0, nullptr, anfrage("G", true), false},
  };
  for (const Fall& f : faelle)
    EXPECT_EQ(ausfahrtOffen(f.block, f.ende, k, f.station, f.req), f.offen) << f.name;
}

TEST(Taschenkarte, StationReversalNeedsADwell) {
  const auto mit = probe::station(
      R"({"id":"n","blocks":["B"],"wende":["B"],"gattWende":["G"],"dwellDefault":[0,0],"dwell":{"G":0}})");
  EXPECT_EQ(wendeErlaubt(mit.get(), "B", "G"),
            std::make_pair(false, std::string("↩ Wende wäre erlaubt, aber der Bahnhof hat keine "
                                              "Haltezeit — ohne Halt kein Kopfmachen")));
  const auto dreissig = probe::station(
      R"({"id":"n","blocks":["B"],"wende":["B"],"gattWende":["G"],"dwellDefault":[30,30]})");
  EXPECT_TRUE(wendeErlaubt(dreissig.get(), "B", "G").first);
  EXPECT_EQ(wendeErlaubt(dreissig.get(), "C", "G"), std::make_pair(false, std::string()));
  EXPECT_EQ(wendeErlaubt(dreissig.get(), "B", "R"), std::make_pair(false, std::string()));
  EXPECT_EQ(wendeErlaubt(nullptr, "B", "G"), std::make_pair(false, std::string()));
}

TEST(Taschenkarte, NaturalBlockOrder) {
  std::vector<std::string> ids{"S12", "B10a", "S3", "B10", "Weg", "S2", "B2", "Alt"};
  std::sort(ids.begin(), ids.end(), blockNummerVor);
  EXPECT_THAT(ids, ElementsAre("Alt", "B2", "B10", "B10a", "S2", "S3", "S12", "Weg"));
}

}  // namespace
}  // namespace talvor::automatik
