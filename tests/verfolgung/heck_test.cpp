// The tail of a train and the body display.
#include "verfolgung/heck.h"

#include <gtest/gtest.h>

#include "verfolgung/karte.h"

namespace talvor::verfolgung {
namespace {

using follower::FahrKarte;
using follower::FollowerBlock;
using follower::FollowerHop;
using follower::FollowerVia;
using follower::followerTrainState;

using testing::block;

// `toEnd` is the end of the target block at which the hop enters it; `conn` is the track between
// the two blocks.
FollowerHop hop(const std::string& ziel, int64_t toEnd, double conn) {
  FollowerHop h;
  h.Block = ziel;
  h.ToEnd = toEnd;
  h.ConnCm = conn;
  return h;
}

followerTrainState kopf(const std::string& b, int64_t fwd, double pos) {
  followerTrainState st;
  st.BlockID = b;
  st.ForwardEnd = fwd;
  st.PosCm = pos;
  return st;
}

TEST(HeckOrt, WalksBackOverOneHopWhoseTurnoutsLie) {
  FahrKarte topo;
  topo["A"] = block("A", 200);
  topo["V"] = block("V", 200);
  // The head stands 150 cm from end 0, the rear end for a train running to end 1. A longer train
  // reaches out through the hop at that end.
  followerTrainState st = kopf("A", 1, 150);
  struct Fall {
    double len;
    double conn;
    int64_t toEnd;
    std::string block;
    double cm;
    double carry;
  };
  // A length of 120 ends at 150 - 120 = 30 cm in A. A length of 180 reaches 30 cm past the end:
  // within a connection of 40 the tail stays at A's edge and carries 30; past a connection of 20
  // it lies 10 cm inside V, at 200 - 10 = 190 when entered at end 1 and at 10 when entered at end
  // 0.
  for (const Fall& f : {Fall{120, 40, 1, "A", 30, 0}, Fall{180, 40, 1, "A", 0, 30},
                        Fall{180, 20, 1, "V", 190, 0}, Fall{180, 20, 0, "V", 10, 0}}) {
    topo["A"].Ends[0] = {hop("V", f.toEnd, f.conn)};
    heckOrtErgebnis h = heckOrt(topo, &st, {}, f.len);
    EXPECT_TRUE(h.gefunden);
    EXPECT_EQ(h.block, f.block) << f.len << "/" << f.conn;
    EXPECT_DOUBLE_EQ(h.cm, f.cm) << f.len << "/" << f.conn;
    EXPECT_DOUBLE_EQ(h.carryCm, f.carry) << f.len << "/" << f.conn;
  }
  // Beyond the previous block: at its far end.
  topo["V"].CmLen = 100;
  // The train reaches 400 - 150 - 20 = 230 cm into a block of 100. The tail stops at the end
  // opposite the entry: 0 when entered at end 1, 100 when entered at end 0.
  topo["A"].Ends[0] = {hop("V", 1, 20)};
  EXPECT_DOUBLE_EQ(heckOrt(topo, &st, {}, 400).cm, 0);
  topo["A"].Ends[0] = {hop("V", 0, 20)};
  EXPECT_DOUBLE_EQ(heckOrt(topo, &st, {}, 400).cm, 100);
  // A rear turnout lying against it: the rear edge, no carry.
  FollowerVia w;
  w.ID = "W1";
  w.Pos = 1;
  topo["A"].Ends[0][0].Via.push_back(w);
  // The hop needs W1 in position 1. In position 0 the walk may not leave A, although the train is
  // 30 cm longer than the room behind its head; in position 1 it goes on into V.
  heckOrtErgebnis h = heckOrt(topo, &st, {{"W1", 0}}, 180);
  EXPECT_EQ(h.block, "A");
  EXPECT_EQ(h.cm, 0);
  EXPECT_EQ(h.carryCm, 0);
  EXPECT_EQ(heckOrt(topo, &st, {{"W1", 1}}, 180).block, "V");
  // Not found without a length, a direction or a known block.
  EXPECT_FALSE(heckOrt(topo, &st, {}, 0).gefunden);
  // A forward end of -1 means the direction is not known, so there is no rear end to walk to.
  followerTrainState ohne = kopf("A", -1, 150);
  EXPECT_FALSE(heckOrt(topo, &ohne, {}, 100).gefunden);
  EXPECT_FALSE(heckOrt(topo, nullptr, {}, 100).gefunden);

  follower::FollowerEvent ev;
  // The tail is 180 - 150 - 20 = 10 cm inside V, entered at end 0.
  heckStempeln(ev, heckOrt(topo, &st, {{"W1", 1}}, 180));
  EXPECT_EQ(ev.TailBlock, "V");
  ASSERT_TRUE(ev.TailCm);
  EXPECT_DOUBLE_EQ(*ev.TailCm, 10);
}

// A standing train turns: the head goes where the tail was, also when that is past the head
// block's rear end (the head did not cross it yet), and the running end follows.
TEST(KopfNachWende, TheHeadGoesWhereTheTailStood) {
  FahrKarte topo;
  topo["L1"] = block("L1", 98);
  topo["A2"] = block("A2", 108);
  // The two blocks meet at their ends 0 without a connection between them. A train that backs out
  // of L1 therefore runs toward end 1 in A2, and the running end cannot simply be flipped.
  topo["L1"].Ends[0] = {hop("A2", 0, 0)};
  topo["A2"].Ends[0] = {hop("L1", 0, 0)};
  struct Fall {
    const char* was;
    followerTrainState st;
    double len;
    kopfNachWende kopf;
  };
  // Tail at 90 - 67 = 23, or 10 + 67 = 77 the other way round. From 47 the tail is 20 cm past L1's
  // end 0, so it lies at 20 in A2. From 50 toward end 0 it would be at 117, but L1 ends at 98 with
  // no hop there, so 98 holds. From 100 in A2 it would be at 167, which is 59 cm into the
  // connection of 80, so the head stays at 108.
  const Fall faelle[] = {
      {"tail within the block", kopf("L1", 1, 90), 67, {true, "L1", 23, 0}},
      {"tail within, running to end 0", kopf("L1", 0, 10), 67, {true, "L1", 77, 1}},
      {"tail in the block behind", kopf("L1", 1, 47), 67, {true, "A2", 20, 1}},
      {"head at the very edge", kopf("L1", 1, 0), 67, {true, "A2", 67, 1}},
      {"tail beyond a buffer stop", kopf("L1", 0, 50), 67, {true, "L1", 98, 1}},
      {"tail in the connection", kopf("A2", 0, 100), 67, {true, "A2", 108, 1}},
      {"no length", kopf("L1", 1, 47), 0, {}},
      {"unknown block", kopf("X", 1, 47), 67, {}},
  };
  // Only the connection's length matters for the case that ends inside it; B itself is not on the
  // map.
  topo["A2"].Ends[1] = {hop("B", 0, 80)};
  for (const Fall& f : faelle) EXPECT_EQ(kopfNachWendeAus(topo, f.st, {}, f.len), f.kopf) << f.was;
}

TEST(Koerper, TurnoutsAheadOfTheBodysEndAndSharedBlocks) {
  FollowerHop h;
  h.Block = "V";
  // The parts lie one after the other: T1 from 0 to 30, G1 to 80, T2 to 120, G2 to 140, T3 to 170.
  for (auto [id, len] : {std::pair{"T1", 30.0}, {"G1", 50.0}, {"T2", 40.0}, {"G2", 20.0},
                         {"T3", 30.0}}) {
    follower::FollowerTeil t;
    t.ID = id;
    t.LenCm = len;
    h.Teile.push_back(t);
  }
  for (const char* id : {"T1", "T2", "T3", "X9"}) {
    FollowerVia v;
    v.ID = id;
    v.Itf = "z";
    // The address is the character code of the digit; it only has to differ between the turnouts.
    v.Addr = id[1];
    h.Via.push_back(v);
  }
  // Turns the returned keys back into turnout names; no result at all reads as an empty set.
  auto keys = [&](double x) {
    std::set<std::string> ids;
    std::optional<std::set<std::string>> r = follower::zugkoerperWeichenErreicht(x, h);
    for (const FollowerVia& v : h.Via)
      if (r && r->contains(follower::turnoutKey(v))) ids.insert(v.ID);
    return ids;
  };
  // A body ending at 40 is in G1, and the next turnout ahead, T2, counts as reached too. At 100 it
  // ends inside T2 and T3 is added. X9 has no part in the hop, so its place is unknown and it
  // counts both times.
  EXPECT_EQ(keys(40), (std::set<std::string>{"T1", "T2", "X9"}));
  EXPECT_EQ(keys(100), (std::set<std::string>{"T1", "T2", "T3", "X9"}));

  // Two bodies reaching one block behind them show "*"; the turnout with a contact is named.
  FahrKarte topo;
  topo["A"] = block("A", 100);
  topo["B"] = block("B", 100);
  topo["V"] = block("V", 100);
  FollowerHop r1 = hop("V", 1, 10);
  FollowerVia mitKontakt;
  mitKontakt.ID = "W7";
  mitKontakt.Itf = "z";
  mitKontakt.Addr = 7;
  mitKontakt.FbAddr = "3.1";
  r1.Via.push_back(mitKontakt);
  topo["A"].Ends[0] = {r1};
  topo["B"].Ends[1] = {hop("V", 0, 10)};
  // Z1 has 30 cm behind its head in A and Z2 has 100 - 70 = 30 cm in B. With 80 cm each and 10 cm
  // of connection, both lie 40 cm inside V.
  std::map<std::string, followerTrainState> st{{"Z1", kopf("A", 1, 30)},
                                               {"Z2", kopf("B", 0, 70)}};
  follower::ZugLaengen len{{"Z1", 80}, {"Z2", 80}};
  follower::WeichenLagen lagen{{"W7", 0}};
  zugkoerperAnzeige a = zugkoerperAnzeigeAus(topo, st, len, lagen);
  EXPECT_EQ(a.bloecke, (std::map<std::string, std::string>{{"V", "*"}}));
  EXPECT_EQ(a.weichen, (std::map<std::string, std::string>{{"W7", "Z1"}}));
  EXPECT_EQ(zugkoerperAnzeigeAus(topo, st, len, lagen), a);
  EXPECT_EQ(json::marshal(zugkoerperJSON(a)).value(), R"({"bloecke":{"V":"*"},"weichen":{"W7":"Z1"}})");
  // At 20 cm Z2 ends at 90, inside B, so V belongs to Z1 alone again.
  len["Z2"] = 20;
  EXPECT_EQ(zugkoerperAnzeigeAus(topo, st, len, lagen).bloecke.at("V"), "Z1");
}

// The display marks bodies through its own walk; its names must be those the occupation walk
// gives, after every change of lengths, heads and turnout positions.
TEST(Koerper, TheDisplayNamesWhatTheOccupationWalkMarks) {
  FahrKarte topo;
  topo["A"] = block("A", 100);
  topo["B"] = block("B", 100);
  topo["V"] = block("V", 100);
  FollowerHop r1 = hop("V", 1, 10);
  // Two turnouts on the same hop, one with a contact and one without, so that the display and the
  // walk must treat both kinds alike.
  for (const auto& [id, kontakt] : {std::pair{"W7", "3.1"}, std::pair{"W8", ""}}) {
    FollowerVia v;
    v.ID = id;
    v.Itf = "z";
    v.Addr = id[1];
    v.FbAddr = kontakt;
    r1.Via.push_back(v);
  }
  topo["A"].Ends[0] = {r1};
  topo["B"].Ends[1] = {hop("V", 0, 10)};
  std::map<std::string, followerTrainState> st{{"Z1", kopf("A", 1, 30)}};
  follower::ZugLaengen len{{"Z1", 80}};
  follower::WeichenLagen lagen{{"W7", 0}, {"W8", 0}};
  // The steps build on each other and nothing is reset between them, so their order matters. With
  // 35 cm Z2 ends 5 cm into the connection of 10 and does not reach V. At 90 cm Z1 lies wholly
  // inside A, and at 20 cm it reaches 50 cm into V.
  const std::vector<std::pair<const char*, std::function<void()>>> schritte = {
      {"one body over the turnout", [] {}},
      {"a second body into the same block",
       [&] {
         st["Z2"] = kopf("B", 0, 70);
         len["Z2"] = 80;
       }},
      {"the second short of the connection", [&] { len["Z2"] = 35; }},
      {"the first inside its block", [&] { st["Z1"].PosCm = 90; }},
      {"the first back over it", [&] { st["Z1"].PosCm = 20; }},
      {"the turnout against it", [&] { lagen["W7"] = 1; }},
      {"the turnout for it again", [&] { lagen["W7"] = 0; }},
      {"no length for the first", [&] { len.erase("Z1"); }},
      {"the second heading away", [&] { st["Z2"].ForwardEnd = 1; }},
      {"the second back over the connection", [&] {
         st["Z2"].ForwardEnd = 0;
         len["Z2"] = 80;
       }},
      {"nothing moves", [] {}},
      {"the first over the turnout again", [&] { len["Z1"] = 80; }},
      {"nothing moves with a turnout marked", [] {}},
  };
  // The steps must show bodies that reach out, or the comparison says nothing.
  size_t mitWeiche = 0, geteilt = 0, geblieben = 0;
  // Written over the display of the step before, with the tail members the booking put in, the
  // display is the one made anew.
  zugkoerperAnzeige ueber;
  // Names from a train that does not exist: each one still there after the first step would show
  // that the display was added to and not written over.
  ueber.bloecke = {{"A", "Z9"}, {"V", "Z9"}};
  ueber.weichen = {{"W8", "Z9"}};
  for (const auto& [name, aendern] : schritte) {
    SCOPED_TRACE(name);
    aendern();
    follower::BlockBelegung bloecke;
    std::map<std::string, bool> weichen;
    follower::KoerperMarken blockMarken, weichenMarken;
    follower::zugkoerperHalten(topo, st, len, lagen, bloecke, weichen, &blockMarken,
                               &weichenMarken);
    const zugkoerperAnzeige a = zugkoerperAnzeigeAus(topo, st, len, lagen);
    EXPECT_EQ(a.bloecke, blockMarken);
    // Put in again before each step, because the call has to clear them every time and not just
    // once.
    ueber.heckWeichen = json::Value::Object{{"W7", "Z9"}};
    ueber.hinweise = json::Value::Object{{"Z9", "Heck"}};
    // The copy must be taken before the call, which overwrites `ueber`; the answer is checked
    // against the display before and after.
    const zugkoerperAnzeige vorher = ueber;
    // Said to stay only when the blocks stay and no turnout is named before or after.
    const bool bleibt = zugkoerperAnzeigeIn(topo, st, len, lagen, ueber);
    // With a turnout named the answer must be false even when nothing moved, as in the last step.
    EXPECT_EQ(bleibt,
              vorher.bloecke == a.bloecke && vorher.weichen.empty() && a.weichen.empty());
    if (bleibt && !a.bloecke.empty()) ++geblieben;
    EXPECT_EQ(ueber, a);
    // The occupation walk marks turnouts by key and the display by ID, so the keys are translated
    // before the two are compared.
    std::map<std::string, std::string> weichenNamen;
    for (const FollowerVia& v : r1.Via)
      if (auto m = weichenMarken.find(follower::turnoutKey(v)); m != weichenMarken.end())
        weichenNamen[v.ID] = m->second;
    EXPECT_EQ(a.weichen, weichenNamen);
    mitWeiche += weichenNamen.size();
    if (auto v = blockMarken.find("V"); v != blockMarken.end() && v->second == "*") ++geteilt;
  }
  // These counts keep the loop from passing on empty displays: turnouts must be marked, V must be
  // shared, and a display with blocks in it must have stayed.
  EXPECT_GE(mitWeiche, 2u);
  EXPECT_GE(geteilt, 1u);
  EXPECT_GE(geblieben, 1u);
}

}  // namespace
}  // namespace talvor::verfolgung
