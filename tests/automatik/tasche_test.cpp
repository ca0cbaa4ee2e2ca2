// The pocket map: circuits, sidings, dead ends, push-pull trains, point-to-point layouts, the
// exit gate where no circuit exists, the station's reversal rule and the block order.
#include "automatik/tasche.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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
  // A's end 1 now has two hops, to B and to S1. A train that takes the second can only run on to
  // S2, whose end 1 has no hop.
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
  // A state is a block together with the end the train entered by. Entered at end 0, S1 leads to
  // the buffer stop; entered at end 1, it leads back to A.
  const follower::FahrKarte k = ovalMitStumpf();
  const taschenKarte ohne = neueTaschenKarte(k, {}, anfrage());
  EXPECT_TRUE(ohne.rundlauf);
  for (const char* b : {"A", "B", "C", "D"})
    for (int64_t e : {0, 1}) EXPECT_TRUE(ohne.kommtRaus(b, e)) << b << "#" << e;
  EXPECT_FALSE(ohne.kommtRaus("S1", 0));
  EXPECT_FALSE(ohne.kommtRaus("S2", 0));
  EXPECT_TRUE(ohne.kommtRaus("S1", 1));  // heading back out to the oval
  // The pocket lists the blocks a train is caught in from this state on, beginning with the block
  // itself.
  EXPECT_THAT(ohne.taschenBloecke("S1", 0), ElementsAre("S1", "S2"));
  // A block that is not on the map counts as having no way out.
  EXPECT_FALSE(ohne.kommtRaus("X", 0));

  // A push-pull train reverses at the buffer stop.
  const taschenKarte wendezug = neueTaschenKarte(k, {}, anfrage("G", true));
  EXPECT_TRUE(wendezug.kommtRaus("S1", 0));
  // Turning in S2 rescues S1 too, because S1 leads to S2 and the way back runs through both.
  EXPECT_TRUE(wendezug.kommtRaus("S2", 0));

  // The station lets class G turn in S2 (it has a dwell), not class R.
  const stationMap st = probe::stationen(
      {R"({"id":"sued","name":"Süd","blocks":["S2"],"wende":["S2"],"gattWende":["G"]})"});
  // The permission is set for S2, but the answer is asked for S1: the rescue has to spread
  // backwards from the turning block.
  EXPECT_TRUE(neueTaschenKarte(k, st, anfrage("G")).kommtRaus("S1", 0));
  EXPECT_FALSE(neueTaschenKarte(k, st, anfrage("R")).kommtRaus("S1", 0));
}

// Every answer of the map over the states of `k` (and one block not on it), as one text.
std::string bild(const taschenKarte& t, const follower::FahrKarte& k) {
  std::string s = t.rundlauf ? "rund" : "ohne";
  // This block is on none of the maps, so the text also covers the answer for an unknown block.
  std::vector<std::string> bloecke{"X?"};
  for (const auto& [id, b] : k) bloecke.push_back(id);
  for (const std::string& b : bloecke)
    for (int64_t e : {0, 1}) {
      // Each state gives its block and end, "+" or "-" for the way out, an "r" if istRettbar
      // agrees, and then its pocket blocks. Two maps that differ in one answer therefore differ in
      // the text.
      s += " " + b + "#" + std::to_string(e) + (t.kommtRaus(b, e) ? "+" : "-") +
           (t.istRettbar(b, e) ? "r" : "");
      for (const std::string& x : t.taschenBloecke(b, e)) s += "," + x;
    }
  return s;
}

// The kept walk answers as a fresh one on many layouts and requests, also the second time,
// from another map object with the same content, and after that object is gone.
TEST(Taschenkarte, TheKeptWalkAnswersAsAFreshOne) {
  // This layout is a plain line without a circuit, so it covers the exit gate instead of the walk.
  follower::FahrKarte linie;
  verbinde(linie, "L1", 1, "L2", 0);
  verbinde(linie, "L2", 1, "L3", 0);
  follower::FahrKarte acht = ovalMitStumpf();
  // C, E and F form a second ring that shares C with the oval. The rules set below sit on E, F and
  // B, so class, power and shunting can each matter on this layout.
  verbinde(acht, "C", 1, "E", 0);
  verbinde(acht, "E", 1, "F", 0);
  verbinde(acht, "F", 1, "C", 0);
  acht["E"].Oneway = "ab";
  acht["F"].Gatt["R"] = "no";
  acht["B"].Elec = false;
  const follower::FahrKarte karten[] = {ovalMitStumpf(), linie, acht, {}};
  const stationMap st = probe::stationen(
      {R"({"id":"sued","name":"Süd","blocks":["S2","L3"],"wende":["S2","L3"],"gattWende":["G"]})"});
  std::vector<fahrstrasse::routeRequest> anfragen = {anfrage(), anfrage("R"), anfrage("G", true)};
  // Each further request starts from the plain one and changes a single field, so that a mix-up
  // between kept walks shows up.
  anfragen.push_back(anfrage());
  anfragen.back().elok = true;
  anfragen.push_back(anfrage());
  anfragen.back().rangier = true;
  anfragen.push_back(anfrage());
  anfragen.back().stationClosed["C"] = true;
  anfragen.push_back(anfrage());
  anfragen.back().fzg["A"] = "ba";
  for (size_t i = 0; i < std::size(karten); ++i)
    for (const stationMap& m : {stationMap{}, st})
      for (size_t j = 0; j < anfragen.size(); ++j) {
        // The reference comes from the function that walks afresh. The first comparison below may
        // fill the kept walk, the second asks again with equal input.
        const std::string frisch = bild(neueTaschenKarteFrisch(karten[i], m, anfragen[j]), karten[i]);
        EXPECT_EQ(bild(neueTaschenKarte(karten[i], m, anfragen[j]), karten[i]), frisch)
            << "map " << i << ", request " << j;
        EXPECT_EQ(bild(neueTaschenKarte(karten[i], m, anfragen[j]), karten[i]), frisch)
            << "again: map " << i << ", request " << j;
      }

  // Without a circuit the map asks the driving map itself: the one it was made for.
  auto erste = std::make_unique<follower::FahrKarte>(linie);
  const std::string vorher = bild(neueTaschenKarte(*erste, {}, anfrage()), *erste);
  const follower::FahrKarte zweite = linie;
  // The first map must be gone before the next question; an answer that still reached into it
  // would read freed memory.
  erste.reset();
  EXPECT_EQ(bild(neueTaschenKarte(zweite, {}, anfrage()), zweite), vorher);
}

// Every input the walk reads, changed in place on the same map object, drops the kept walk.
TEST(Taschenkarte, AnyChangedInputDropsTheKeptWalk) {
  using aenderung = std::function<void(follower::FahrKarte&, stationMap&, fahrstrasse::routeRequest&)>;
  // The first step prepares the input before the kept walk is made, the second changes it
  // afterwards. Preparation is needed where a change has no effect alone: a block without power
  // matters once the train is electric.
  struct Fall {
    const char* name;
    aenderung vorher;
    aenderung aendern;
  };
  const aenderung nichts = [](follower::FahrKarte&, stationMap&, fahrstrasse::routeRequest&) {};
  const Fall faelle[] = {
      {"a hop goes", nichts,
       [](follower::FahrKarte& k, stationMap&, fahrstrasse::routeRequest&) {
         // Both directions of the link between D and A are removed, otherwise the circuit would
         // survive in one of them.
         k["D"].Ends[1].clear();
         k["A"].Ends[0].clear();
       }},
      {"a hop comes: the siding becomes a loop", nichts,
       [](follower::FahrKarte& k, stationMap&, fahrstrasse::routeRequest&) {
         // S2 gets a way on into C, so a train entering the siding comes back to the oval.
         verbinde(k, "S2", 1, "C", 0);
       }},
      {"a hop leads to another end", nichts,
       [](follower::FahrKarte& k, stationMap&, fahrstrasse::routeRequest&) {
         // The target block stays C and just the entry end changes, so a comparison of block names
         // alone would miss it.
         k["B"].Ends[1].front().ToEnd = 1;
       }},
      {"a hop leads to another block", nichts,
       [](follower::FahrKarte& k, stationMap&, fahrstrasse::routeRequest&) {
         // The number of hops and the entry end stay the same; a train leaving B now runs into S2
         // and its buffer stop.
         k["B"].Ends[1].front().Block = "S2";
       }},
      {"a block comes", nichts,
       [](follower::FahrKarte& k, stationMap&, fahrstrasse::routeRequest&) {
         // The new block S3 joins the siding to A's end 1, so the siding leads back to the oval,
         // against the former direction.
         verbinde(k, "S2", 1, "S3", 0);
         verbinde(k, "S3", 1, "A", 1);
       }},
      {"a block loses an end", nichts,
       [](follower::FahrKarte& k, stationMap&, fahrstrasse::routeRequest&) {
         // S1 loses the end that leads to S2, while S2 still has its own hop to S1.
         k["S1"].Ends.resize(1);
       }},
      {"a one-way rule", nichts,
       [](follower::FahrKarte& k, stationMap&, fahrstrasse::routeRequest&) {
         k["A"].Oneway = "ba";
       }},
      {"a class rule", nichts,
       [](follower::FahrKarte& k, stationMap&, fahrstrasse::routeRequest&) {
         k["A"].Gatt["G"] = "no";
       }},
      {"a power rule",
       [](follower::FahrKarte&, stationMap&, fahrstrasse::routeRequest& r) { r.elok = true; },
       [](follower::FahrKarte& k, stationMap&, fahrstrasse::routeRequest&) { k["A"].Elec = false; }},
      {"the station table", nichts,
       [](follower::FahrKarte&, stationMap& m, fahrstrasse::routeRequest&) {
         m = probe::stationen(
             {R"({"id":"sued","name":"Süd","blocks":["S2"],"wende":["S2"],"gattWende":["G"]})"});
       }},
      {"the request's class",
       [](follower::FahrKarte& k, stationMap&, fahrstrasse::routeRequest&) {
         // The rule for class R does nothing while the request asks for class G; the change of
         // class alone makes it count.
         k["A"].Gatt["R"] = "no";
       },
       [](follower::FahrKarte&, stationMap&, fahrstrasse::routeRequest& r) { r.gattung = "R"; }},
      {"an electric train",
       [](follower::FahrKarte& k, stationMap&, fahrstrasse::routeRequest&) { k["A"].Elec = false; },
       [](follower::FahrKarte&, stationMap&, fahrstrasse::routeRequest& r) { r.elok = true; }},
      {"a push-pull train", nichts,
       [](follower::FahrKarte&, stationMap&, fahrstrasse::routeRequest& r) { r.cab = true; }},
      {"shunting",
       [](follower::FahrKarte& k, stationMap&, fahrstrasse::routeRequest&) { k["A"].Oneway = "ba"; },
       [](follower::FahrKarte&, stationMap&, fahrstrasse::routeRequest& r) { r.rangier = true; }},
      {"a closed station track", nichts,
       [](follower::FahrKarte&, stationMap&, fahrstrasse::routeRequest& r) {
         r.stationClosed["A"] = true;
       }},
      {"a vehicle rule", nichts,
       [](follower::FahrKarte&, stationMap&, fahrstrasse::routeRequest& r) { r.fzg["A"] = "no"; }},
  };
  for (const Fall& f : faelle) {
    follower::FahrKarte k = ovalMitStumpf();
    stationMap m;
    fahrstrasse::routeRequest r = anfrage();
    f.vorher(k, m, r);
    // This call leaves a walk that belongs to the old input, which the change must make unusable.
    const std::string alt = bild(neueTaschenKarte(k, m, r), k);
    // The same objects are changed in place. Their addresses stay equal, so the kept walk has to
    // be checked by content.
    f.aendern(k, m, r);
    const std::string neu = bild(neueTaschenKarteFrisch(k, m, r), k);
    // This guards the test itself: if the change left the answers alone, a stale walk would pass
    // the next comparison unnoticed.
    EXPECT_NE(neu, alt) << f.name << ": the change must matter to the walk";
    EXPECT_EQ(bild(neueTaschenKarte(k, m, r), k), neu) << f.name;
  }
}

TEST(Taschenkarte, WithoutACircuitTheOneStepExitGateDecides) {
  follower::FahrKarte k;
  verbinde(k, "X", 1, "Y", 0);
  verbinde(k, "Y", 1, "Z", 0);
  const taschenKarte t = neueTaschenKarte(k, {}, anfrage());
  EXPECT_FALSE(t.rundlauf);
  // The gate looks one step ahead. Y is open because Z follows, although Z is a dead end; Z itself
  // has nothing behind it and is closed.
  EXPECT_TRUE(t.kommtRaus("Y", 0));
  EXPECT_FALSE(t.kommtRaus("Z", 0));
  // A push-pull train can leave Z again by reversing at the buffer stop.
  EXPECT_TRUE(neueTaschenKarte(k, {}, anfrage("G", true)).kommtRaus("Z", 0));

  // One block whose two states reach each other by reversing only: no circuit.
  follower::FahrKarte q;
  // The block has no neighbours, so a push-pull train just swaps its two states. Reversing on the
  // spot must not count as a circuit.
  q["Q"] = probe::block("Q");
  EXPECT_FALSE(neueTaschenKarte(q, {}, anfrage("G", true)).rundlauf);
}

TEST(Taschenkarte, ExitGate) {
  follower::FahrKarte k;
  verbinde(k, "X", 1, "Y", 0);
  // This hop leads to a block that is not on the map, so Y's end 1 is neither passable nor an
  // empty buffer stop.
  follower::FollowerHop insLeere;
  insLeere.Block = "fehlt";
  k["Y"].Ends[1].push_back(insLeere);
  const stationMap st =
      probe::stationen({R"({"id":"nord","blocks":["Y"],"wende":["Y"],"gattWende":["G"]})"});
  // The table below keeps this plain pointer, so the station map must live until the loop is done.
  const followerStation* nord = st.at("Y").get();
  struct Fall {
    const char* name;
    std::string block;
    int64_t ende;
    const followerStation* station;
    fahrstrasse::routeRequest req;
    bool offen;
  };
  // The far end is the one opposite the entry. X entered at end 1 faces end 0, which has no hop,
  // so a push-pull train may reverse there. Y entered at end 0 faces the hop into the void, so the
  // same train needs the station; there it may turn even as class R, which "gattWende" does not
  // list.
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
  // Track and class both permit turning here, so the dwell of 0 is the one thing left to refuse
  // it.
  const auto mit = probe::station(
      R"({"id":"n","blocks":["B"],"wende":["B"],"gattWende":["G"],"dwellDefault":[0,0],"dwell":{"G":0}})");
  EXPECT_EQ(wendeErlaubt(mit.get(), "B", "G"),
            std::make_pair(false, std::string("↩ Wende wäre erlaubt, aber der Bahnhof hat keine "
                                              "Haltezeit — ohne Halt kein Kopfmachen")));
  // No dwell is given for class G, so the default of 30 applies and the reversal is allowed.
  const auto dreissig = probe::station(
      R"({"id":"n","blocks":["B"],"wende":["B"],"gattWende":["G"],"dwellDefault":[30,30]})");
  EXPECT_TRUE(wendeErlaubt(dreissig.get(), "B", "G").first);
  // The explaining text is kept for the case where just the dwell is missing. A track or class
  // without permission, or no station at all, is refused with an empty text.
  EXPECT_EQ(wendeErlaubt(dreissig.get(), "C", "G"), std::make_pair(false, std::string()));
  EXPECT_EQ(wendeErlaubt(dreissig.get(), "B", "R"), std::make_pair(false, std::string()));
  EXPECT_EQ(wendeErlaubt(nullptr, "B", "G"), std::make_pair(false, std::string()));
}

TEST(Taschenkarte, NaturalBlockOrder) {
  std::vector<std::string> ids{"S12", "B10a", "S3", "B10", "Weg", "S2", "B2", "Alt"};
  // Digits compare as numbers: B2 comes before B10 and S3 before S12, where plain text order would
  // turn both pairs round. With equal numbers the shorter B10 stands before B10a, and names
  // without a number fall in by their letters.
  std::sort(ids.begin(), ids.end(), blockNummerVor);
  EXPECT_THAT(ids, ElementsAre("Alt", "B2", "B10", "B10a", "S2", "S3", "S12", "Weg"));
}

}  // namespace
}  // namespace talvor::automatik
