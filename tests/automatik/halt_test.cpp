// Station stops by train class: the class rules, home block and home run, the stop draw, the
// arrival fall-back, the roaming end, and the class's own stop point of a route.
#include "automatik/halt.h"

#include <gtest/gtest.h>

#include "karte.h"

namespace talvor::automatik {
namespace {

using probe::stationen;

// Checks at which station, if any, a train of a given class stops, may stop or counts as arrived,
// and where on the last block of its route it comes to a halt. The station rules are pure lookups:
// a station map, a block and a description of the train go in, a station or null comes out. The
// tests on blocks share this one map, built on first use and never changed, so they can run in any
// order. The stop point and percentage tests build their own data.
const stationMap& bahnhoefe() {
  // Each station isolates one rule. "nord" has mode "stop", which must beat both its through track
  // and its lock on G; "mitte" has the same lock without that mode, plus M2 as a through track.
  // "ohne" has a default dwell of zero with an exception for P, and "sbh" is a shadow station.
  static const stationMap m = stationen({
      R"({"id":"nord","name":"Nord","mode":"stop","blocks":["N1"],"through":["N1"],"gattSperr":["G"]})",
      R"({"id":"mitte","name":"Mitte","blocks":["M1","M2"],"through":["M2"],"gattSperr":["G"]})",
      R"({"id":"ohne","name":"Ohne","blocks":["O1"],"dwellDefault":[0,0],"dwell":{"P":20}})",
      R"({"id":"sbh","name":"Schatten","schatten":true,"blocks":["S1","S2"],"through":["S2"]})",
  });
  return m;
}

// Maps null to an empty string, so a table row can state "no station" as "" and a failure prints
// ids instead of pointers.
std::string id(Station st) { return st == nullptr ? "" : st->ID; }

TEST(HaltRegeln, ClassesStopByStationModeLockDwellHomeAndTrackKind) {
  // A draw that answers true for every station, meaning the train passes. This keeps chance out of
  // the test; rows with {} have no draw at all.
  const haltWurfZug durch = [](const followerStation&, const std::string&) { return true; };
  struct Fall {
    const char* name;
    std::string block;
    // Filled in the order class, home block, home run, draw.
    zugHalt zug;
    std::string halt;     // zugHaltBlock
    std::string erlaubt;  // zugHaltErlaubt
    std::string ankunft;  // ankunftBahnhof, stop tracks only, with fall-back
  };
  const Fall faelle[] = {
      {"mode stop: locked class on a through track",
       "N1",
       {"G", "", false, {}},
       "nord",
       "nord",
       "nord"},
      {"locked class passes", "M1", {"G", "", false, {}}, "", "", "mitte"},
      {"locked class on its home run", "M1", {"G", "", true, {}}, "mitte", "mitte", "mitte"},
      {"locked class at its home block", "M1", {"G", "M1", false, {}}, "mitte", "mitte", "mitte"},
      {"open class", "M1", {"R", "", false, {}}, "mitte", "mitte", "mitte"},
      {"stop-if-need-be track", "M2", {"R", "", false, {}}, "", "mitte", ""},
      {"no default stop: own class dwell", "O1", {"P", "", false, {}}, "ohne", "ohne", "ohne"},
      {"no default stop: other class", "O1", {"R", "", false, {}}, "", "", ""},
      {"no default stop: no class", "O1", {"", "", false, {}}, "", "", ""},
      {"draw lets it pass", "M1", {"R", "", false, durch}, "", "", "mitte"},
      {"draw never at the home block", "M1", {"R", "M1", false, durch}, "mitte", "mitte", "mitte"},
      {"shadow station", "S1", {"R", "", false, {}}, "", "", ""},
      {"no station", "X", {"R", "", false, {}}, "", "", ""},
  };
  // The first two answers differ in a single row: on the through track M2 a train does not stop by
  // itself but is allowed to. The arrival answer differs where G is locked or the draw says pass
  // at M1: the fall-back still names "mitte". It does not help O1 without a dwell or the shadow
  // station.
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(id(zugHaltBlock(&bahnhoefe(), f.block, f.zug)), f.halt);
    EXPECT_EQ(id(zugHaltErlaubt(&bahnhoefe(), f.block, f.zug)), f.erlaubt);
    EXPECT_EQ(id(ankunftBahnhof(&bahnhoefe(), f.block, f.zug, true, true)), f.ankunft);
  }
  // Same train and block as the "locked class passes" row, but without the fall-back, so the lock
  // now leaves no station.
  EXPECT_EQ(id(ankunftBahnhof(&bahnhoefe(), "M1", {"G", "", false, {}}, true, false)), "");
  EXPECT_EQ(zugHaltBlock(nullptr, "M1", {}), nullptr);
}

TEST(HaltRegeln, StorageTrackEndsRoamingOnlyAsTheTarget) {
  const zugHalt z{"R", "", false, {}};
  // Arguments are the block reached, then the target. S1 gives no stop in the table above, so
  // being the target is what makes it one.
  EXPECT_TRUE(roamHaeltHierZug(&bahnhoefe(), "S1", "S1", z));
  EXPECT_FALSE(roamHaeltHierZug(&bahnhoefe(), "S1", "X", z));
  EXPECT_FALSE(roamHaeltHierZug(&bahnhoefe(), "S2", "S2", z));  // a through track
  EXPECT_TRUE(roamHaeltHierZug(&bahnhoefe(), "M2", "M2", z));   // stop if need be: target only
  EXPECT_FALSE(roamHaeltHierZug(&bahnhoefe(), "M2", "X", z));
  // Two empty names are equal, yet that must not be taken for reaching the target.
  EXPECT_FALSE(roamHaeltHierZug(&bahnhoefe(), "", "", z));

  // Seen as a target, S1 does yield its station, flagged as a storage track. M2 yields one too,
  // but not as the station's own track, since it is listed under "through"; M1 has that flag.
  const halteplatz s = zielHalteplatzZug(&bahnhoefe(), "S1", z);
  EXPECT_EQ(id(s.station), "sbh");
  EXPECT_TRUE(s.abstellGleis);
  const halteplatz m = zielHalteplatzZug(&bahnhoefe(), "M2", z);
  EXPECT_EQ(id(m.station), "mitte");
  EXPECT_FALSE(m.eigenesGleis);
  EXPECT_TRUE(zielHalteplatzZug(&bahnhoefe(), "M1", z).eigenesGleis);
  EXPECT_EQ(zielHalteplatzZug(nullptr, "M1", z).station, nullptr);
}

TEST(HaltRegeln, ClassStopPointOfTheLastHop) {
  follower::FahrKarte k;
  // The block's general stop mark is 380 cm in both directions, so a class mark matters only where
  // it differs from that.
  k["C"] = probe::block("C", 400);
  k["C"].BrakeCm = 380;
  k["C"].BrakeCmRev = 380;
  const auto route = [](int64_t toEnd) {
    follower::routeHop h;
    h.Block = "C";
    h.ToEnd = toEnd;
    return std::vector<follower::routeHop>{h};
  };
  struct Fall {
    const char* name;
    follower::FollowerHalt mark;
    int64_t toEnd;
    std::string block;
    double cm;
  };
  const Fall faelle[] = {
      {"own mark entering at end 0", {300.0, std::nullopt}, 0, "C", 300},
      {"own mark entering at end 1", {std::nullopt, 100.0}, 1, "C", 100},
      {"mark only for the other direction", {std::nullopt, 100.0}, 0, "", 0},
      {"mark equal to the block's", {380.0, std::nullopt}, 0, "", 0},
      {"mark of 0", {0.0, std::nullopt}, 0, "C", 0.1},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    // Overwrites the mark of the previous row, so no direction leaks from one case into the next.
    // The first value applies when entering at end 0, the second at end 1: {none, 100} gives 100
    // for end 1 and nothing for end 0. A mark of 0 comes back as 0.1, which keeps it apart from
    // the 0 of an empty result.
    k["C"].BrakeGatt["G"] = f.mark;
    const follower::gattungHalt g = gattungHaltNeu(k, route(f.toEnd), "G");
    // The class is filled in even when no stop point of its own was found; an empty block is what
    // signals that.
    EXPECT_EQ(g.gattung, "G");
    EXPECT_EQ(g.block, f.block);
    EXPECT_DOUBLE_EQ(g.cm, f.cm);
    if (!f.block.empty()) {
      EXPECT_EQ(g.toEnd, f.toEnd);
    }
  }
  // A class without a mark and a route without hops both end in the empty result.
  EXPECT_EQ(gattungHaltNeu(k, route(0), "X").block, "");
  EXPECT_EQ(gattungHaltNeu(k, {}, "G").block, "");
}

TEST(HaltRegeln, StopPercentageOnlyForOrdinaryStationsWithAnEntry) {
  const auto mit =
      probe::station(R"({"id":"sued","blocks":["B"],"haltP":{"G":30,"N":35,"S":100,"R":5}})");
  // Only G's 30 takes effect. N and R have entries too, 35 and 5, but they read as 100, just like
  // the empty class that has no entry.
  EXPECT_EQ(haltProzent(mit.get(), "G"), 30);
  for (const char* g : {"N", "S", "R", ""}) EXPECT_EQ(haltProzent(mit.get(), g), 100) << g;
  const auto stop = probe::station(R"({"id":"s","blocks":["B"],"mode":"stop","haltP":{"G":30}})");
  const auto schatten =
      probe::station(R"({"id":"s","blocks":["B"],"schatten":true,"haltP":{"G":30}})");
  // The same entry of 30 is ignored for mode "stop" and for shadow stations, and a null station
  // also gives 100.
  EXPECT_EQ(haltProzent(stop.get(), "G"), 100);
  EXPECT_EQ(haltProzent(schatten.get(), "G"), 100);
  EXPECT_EQ(haltProzent(nullptr, "G"), 100);
}

}  // namespace
}  // namespace talvor::automatik
