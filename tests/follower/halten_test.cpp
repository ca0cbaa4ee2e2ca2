// Held occupancy, the body walk and what train bodies mark and cover.
#include "follower/halten.h"

#include <gtest/gtest.h>

namespace talvor::follower {
namespace {

using namespace std::chrono_literals;

const base::Time kJetzt = base::Time::fromUnix(1767225600);

TEST(GehalteneBelegung, HoldsForTheSpanAndNeverFromTheFuture) {
  const MelderBelegung occ{{"z", {{"1.1", false}, {"1.2", true}}}};
  struct Fall {
    base::Duration vor;
    bool belegt;
  };
  for (const Fall f : {Fall{2000ms, true}, Fall{2100ms, false}, Fall{-500ms, false}, Fall{0ms, true}}) {
    const MelderZeiten zuletzt{{"z", {{"1.1", kJetzt.add(-f.vor)}}}, {"neu", {{"9.9", kJetzt.add(-f.vor)}}}};
    MelderBelegung r = melderOccGehalten(occ, zuletzt, kMelderHalt, kJetzt);
    EXPECT_EQ(r["z"]["1.1"], f.belegt) << f.vor.count();
    EXPECT_TRUE(r["z"]["1.2"]);
    // A dark sensor stays listed as dark; an interface only in the times comes only when held.
    EXPECT_TRUE(r["z"].contains("1.1"));
    EXPECT_EQ(r.contains("neu"), f.belegt);
  }
  // The inputs are left as they were.
  EXPECT_FALSE(occ.at("z").at("1.1"));

  const BlockBelegung bloecke{{"A", true}, {"B", false}};
  BlockBelegung b = blockOccGehalten(bloecke, {{"C", kJetzt.add(-5s)}, {"D", kJetzt.add(-5100ms)}},
                                     kBlockHalt, kJetzt);
  EXPECT_EQ(b, (BlockBelegung{{"A", true}, {"C", true}}));
}

TEST(GehalteneBelegung, DecisionViewsAreThePlainHeldOccupancy) {
  followerLauf lauf = neuerFollowerLauf();
  lauf.melderOcc["z"]["1.1"] = false;
  lauf.melderLastOcc["z"]["1.1"] = kJetzt.add(-1s);
  lauf.blockOcc["A"] = false;
  lauf.blockLastOcc["A"] = kJetzt.add(-4s);
  EXPECT_TRUE(melderEntscheidung(lauf, kMelderHalt, kJetzt)["z"]["1.1"]);
  EXPECT_FALSE(melderEntscheidung(lauf, kMelderHalt, kJetzt.add(2s))["z"]["1.1"]);
  EXPECT_EQ(bloeckeEntscheidung(lauf, kJetzt), (BlockBelegung{{"A", true}}));
  EXPECT_TRUE(bloeckeEntscheidung(lauf, kJetzt.add(2s)).empty());
  EXPECT_EQ(melderZuletztWache(lauf).get(), &lauf.melderLastOcc);
}

// The tick's view without a copy is the plain held occupancy in every state one buffer goes
// through in turn: whether the run state's own map is the answer, the buffer is rewritten in
// place, or it must be made anew for a sensor outside the picture.
TEST(GehalteneBelegung, TheViewWithoutACopyIsTheDecisionInEveryState) {
  struct Fall {
    const char* name;
    MelderBelegung occ;
    MelderZeiten zuletzt;
    MelderZeiten bruecke;
    bool eigene;  // the run state's own map is the answer
  };
  const base::Time vor1s = kJetzt.add(-1s), vor3s = kJetzt.add(-3s);
  // 1.2 occupied, both free, and a picture of 1.1 alone.
  const MelderBelegung zwei{{"z", {{"1.1", false}, {"1.2", true}}}};
  const MelderBelegung frei{{"z", {{"1.1", false}, {"1.2", false}}}};
  const MelderBelegung eins{{"z", {{"1.1", false}}}};
  const MelderZeiten z11{{"z", {{"1.1", vor1s}}}}, z12{{"z", {{"1.2", vor1s}}}};
  const std::vector<Fall> faelle = {
      {"nichts gehalten", zwei, {{"z", {{"1.1", vor3s}}}}, {}, true},
      {"gehalten und belegt", zwei, z12, {}, true},
      {"gehalten und frei", zwei, z11, {}, false},
      {"wieder frei", frei, z11, {}, false},
      {"Melder ausserhalb", eins, {{"z", {{"9.9", vor1s}}}}, {}, false},
      {"Zentrale ausserhalb", eins, {{"y", {{"1.1", vor1s}}}}, {}, false},
      {"zurueck im Bild", zwei, z11, {}, false},
      {"Bruecke", frei, {}, z12, false},
      {"Bruecke belegt", zwei, {}, z12, true},
      {"Zukunft", eins, {{"z", {{"1.1", kJetzt.add(1s)}}}}, {}, true},
  };
  followerLauf lauf = neuerFollowerLauf();
  MelderBelegung puffer;
  for (const Fall& f : faelle) {
    lauf.melderOcc = f.occ;
    lauf.melderLastOcc = f.zuletzt;
    lauf.brueckeMelderZuletzt = f.bruecke;
    const MelderBelegung& sicht = melderEntscheidungIn(puffer, lauf, kMelderHalt, kJetzt);
    EXPECT_EQ(sicht, melderEntscheidung(lauf, kMelderHalt, kJetzt)) << f.name;
    EXPECT_EQ(&sicht == &lauf.melderOcc.basis(), f.eigene) << f.name;
  }
}

// The blocks' view in one buffer through changing states: kept node for node while the held
// blocks stay the same, brought up to the plain decision whenever they change.
TEST(GehalteneBelegung, TheBlockViewInABufferIsTheDecisionInEveryState) {
  struct Fall {
    const char* name;
    BlockBelegung occ;
    BlockZeiten zuletzt;
    BlockZeiten bruecke;
    bool behalten;  // the buffer's nodes are kept
  };
  const base::Time vor1s = kJetzt.add(-1s), vor6s = kJetzt.add(-6s);
  const BlockBelegung ab{{"A", true}, {"B", true}, {"C", false}};
  const BlockBelegung b{{"A", false}, {"B", true}, {"C", false}};
  const std::vector<Fall> faelle = {
      {"erstes Bild", ab, {}, {}, false},
      {"gleich", ab, {}, {}, true},
      {"A frei, noch gehalten", b, {{"A", vor1s}}, {}, true},
      {"A nicht mehr gehalten", b, {{"A", vor6s}}, {}, false},
      {"C gehalten", b, {{"C", vor1s}}, {}, false},
      {"nur Zeiten", {}, {{"B", vor1s}, {"C", vor1s}}, {}, true},
      {"Bruecke", {}, {{"B", vor1s}, {"C", vor1s}}, {{"D", vor1s}}, false},
      {"leer", {}, {}, {}, false},
      {"leer bleibt", {}, {}, {}, true},
  };
  followerLauf lauf = neuerFollowerLauf();
  BlockBelegung puffer;
  for (const Fall& f : faelle) {
    lauf.blockOcc = f.occ;
    lauf.blockLastOcc = f.zuletzt;
    lauf.brueckeBlockZuletzt = f.bruecke;
    const auto* vorher = puffer.empty() ? nullptr : &*puffer.begin();
    const BlockBelegung& sicht = bloeckeEntscheidungIn(puffer, lauf, kJetzt);
    EXPECT_EQ(&sicht, &puffer) << f.name;
    EXPECT_EQ(sicht, bloeckeEntscheidung(lauf, kJetzt)) << f.name;
    if (f.behalten && vorher) {
      EXPECT_EQ(&*puffer.begin(), vorher) << f.name;
    }
  }
}

// Sensors 1.1 and 1.2 of station z were occupied when its rebuilt stream announced itself;
// the new stream shows everything dark while the station stays in the bridge for 10 s.
TEST(Bruecke, HoldsTheAnnouncedPictureWhileTheStationBridges) {
  followerLauf lauf = neuerFollowerLauf();
  lauf.melderTo = {{"z|1.1", {"A"}}, {"1.2", {"B"}}, {"z|1.3", {"C"}}};
  lauf.melderOcc["z"] = {{"1.1", true}, {"1.2", true}, {"1.3", false}};
  brueckeBildHalten(lauf, "z", kJetzt);
  lauf.melderOcc["z"] = {{"1.1", false}, {"1.2", false}, {"1.3", false}};
  for (int s = 1; s <= 10; ++s) {
    const base::Time t = kJetzt.add(std::chrono::seconds(s));
    brueckeHaltTakt(lauf, {{"z", kZentraleBruecke}}, t);
    MelderBelegung m = melderEntscheidung(lauf, kMelderHalt, t);
    EXPECT_TRUE(m["z"]["1.1"] && m["z"]["1.2"]) << s;
    EXPECT_FALSE(m["z"]["1.3"]) << s;
    EXPECT_EQ(bloeckeEntscheidung(lauf, t), (BlockBelegung{{"A", true}, {"B", true}})) << s;
  }
  // The stream is live again: the held set goes, the stamps age.
  const base::Time ende = kJetzt.add(10s);
  brueckeHaltTakt(lauf, {{"z", kZentraleAktiv}}, ende.add(100ms));
  EXPECT_TRUE(lauf.brueckeHalt.empty());
  EXPECT_TRUE(melderEntscheidung(lauf, kMelderHalt, ende.add(2s))["z"]["1.1"]);
  EXPECT_FALSE(melderEntscheidung(lauf, kMelderHalt, ende.add(2100ms))["z"]["1.1"]);
  EXPECT_EQ(bloeckeEntscheidung(lauf, ende.add(5s)), (BlockBelegung{{"A", true}, {"B", true}}));
  EXPECT_TRUE(bloeckeEntscheidung(lauf, ende.add(5100ms)).empty());
  // Stamps are kept for 60 s, then gone from both maps with their station.
  brueckeHaltTakt(lauf, {}, ende.add(60s));
  EXPECT_EQ(lauf.brueckeMelderZuletzt["z"].size(), 2u);
  EXPECT_EQ(lauf.brueckeBlockZuletzt.size(), 2u);
  brueckeHaltTakt(lauf, {}, ende.add(60100ms));
  EXPECT_TRUE(lauf.brueckeMelderZuletzt.empty());
  EXPECT_TRUE(lauf.brueckeBlockZuletzt.empty());
  EXPECT_EQ(melderZuletztWache(lauf).get(), &lauf.melderLastOcc);
}

TEST(Bruecke, SecondAnnouncementAddsAndTheGuardSeesTheLaterTime) {
  followerLauf lauf = neuerFollowerLauf();
  lauf.melderOcc["z"] = {{"1.1", true}};
  brueckeBildHalten(lauf, "z", kJetzt);
  lauf.melderOcc["z"] = {{"1.1", false}, {"1.2", true}};
  brueckeBildHalten(lauf, "z", kJetzt.add(1s));
  EXPECT_EQ(lauf.brueckeHalt["z"], (std::set<std::string>{"1.1", "1.2"}));
  // A station the caller knows nothing of is not bridging.
  lauf.brueckeHalt["y"] = {"9.9"};
  brueckeHaltTakt(lauf, {{"z", kZentraleBruecke}}, kJetzt.add(2s));
  EXPECT_FALSE(lauf.brueckeHalt.contains("y"));

  lauf.melderLastOcc["z"] = {{"1.1", kJetzt.add(5s)}, {"1.3", kJetzt}};
  std::shared_ptr<const MelderZeiten> w = melderZuletztWache(lauf);
  EXPECT_NE(w.get(), &lauf.melderLastOcc);
  EXPECT_EQ(*w, (MelderZeiten{{"z", {{"1.1", kJetzt.add(5s)}, {"1.2", kJetzt.add(2s)},
                                     {"1.3", kJetzt}}}}));
  // The run state's map is left as it was.
  EXPECT_EQ(lauf.melderLastOcc["z"].size(), 2u);
}

FollowerVia weiche(std::string id, int64_t pos, std::string fb = "") {
  FollowerVia v;
  v.ID = std::move(id);
  v.Itf = "z";
  v.Addr = 5;
  v.Proto = "dcc";
  v.Pos = pos;
  v.FbItf = "z";
  v.FbAddr = std::move(fb);
  return v;
}

// Block A (200 cm) whose end 0 leads to B over a hop of `conn` cm with turnout W1 (contact 3.1).
FahrKarte karte(double conn) {
  FahrKarte t;
  FollowerBlock a;
  a.ID = "A";
  a.CmLen = 200;
  a.Melders = {FollowerMelder{"z", "1.1", 100, ""}, FollowerMelder{"z", "1.2", 100, ""}};
  FollowerHop zuB;
  zuB.Block = "B";
  zuB.ToEnd = 1;
  zuB.ConnCm = conn;
  zuB.Via = {weiche("W1", 0, "3.1")};
  a.Ends = {{zuB}, {}};
  t["A"] = a;
  FollowerBlock b;
  b.ID = "B";
  b.CmLen = 100;
  b.Melders = {FollowerMelder{"", "2.1", 100, ""}};
  t["B"] = b;
  return t;
}

followerTrainState steht(std::string block, int64_t fwd, double pos) {
  followerTrainState st;
  st.BlockID = std::move(block);
  st.ForwardEnd = fwd;
  st.PosCm = pos;
  return st;
}

TEST(Zugkoerper, ReachesTheNeighbourOnlyBeyondTheConnection) {
  // A 100 cm train heading for end 1 with its head 30 cm from end 0: 70 cm lie behind the block.
  const ZugStaende zuege{{"T", steht("A", 1, 30)}};
  const ZugLaengen laengen{{"T", 100}};
  const WeichenLagen lagen{{"W1", 0}};
  for (const auto& [conn, erreicht] : {std::pair{40.0, true}, std::pair{80.0, false}}) {
    BlockBelegung bloecke;
    std::map<std::string, bool> weichen;
    KoerperMarken bk;
    KoerperMarken wk;
    zugkoerperHalten(karte(conn), zuege, laengen, lagen, bloecke, weichen, &bk, &wk);
    EXPECT_EQ(bloecke.contains("B"), erreicht) << conn;
    EXPECT_EQ(bk.contains("B"), erreicht);
    // The hop has no parts, so every turnout of it counts as reached; the own block never.
    EXPECT_TRUE(weichen["z|5|dcc"]);
    EXPECT_EQ(wk["z|5|dcc"], "T");
    EXPECT_FALSE(bloecke.contains("A"));
  }
  std::vector<double> reste;
  zugkoerperHops(karte(40), zuege, laengen, lagen,
                 [&](const std::string&, double rest, const FollowerHop&) { reste.push_back(rest); });
  EXPECT_EQ(reste, std::vector<double>{70});
}

TEST(Zugkoerper, TurnoutsAgainstTheHopOrUnknownEndTheBody) {
  const ZugStaende zuege{{"T", steht("A", 1, 30)}};
  const ZugLaengen laengen{{"T", 100}};
  for (const WeichenLagen& lagen : {WeichenLagen{{"W1", 1}}, WeichenLagen{}}) {
    BlockBelegung bloecke;
    std::map<std::string, bool> weichen;
    zugkoerperHalten(karte(40), zuege, laengen, lagen, bloecke, weichen, nullptr, nullptr);
    EXPECT_TRUE(bloecke.empty());
    EXPECT_TRUE(weichen.empty());
  }
  // A spring turnout passed trailing is not asked.
  FahrKarte t = karte(40);
  t["A"].Ends[0][0].Via[0].Spring = true;
  BlockBelegung bloecke;
  std::map<std::string, bool> weichen;
  zugkoerperHalten(t, zuege, laengen, {}, bloecke, weichen, nullptr, nullptr);
  EXPECT_TRUE(bloecke["B"]);
}

TEST(Zugkoerper, TwoBodiesOnOneTurnoutLeaveAStar) {
  // C (100 cm) also leads over W1 into B at its end 1.
  FahrKarte t = karte(40);
  FollowerBlock c;
  c.ID = "C";
  c.CmLen = 100;
  FollowerHop zuB = t["A"].Ends[0][0];
  c.Ends = {{}, {zuB}};
  t["C"] = c;
  const ZugStaende zuege{{"T", steht("A", 1, 30)}, {"U", steht("C", 0, 90)}};
  BlockBelegung bloecke;
  std::map<std::string, bool> weichen;
  KoerperMarken bk;
  KoerperMarken wk;
  zugkoerperHalten(t, zuege, {{"T", 100}, {"U", 100}}, {{"W1", 0}}, bloecke, weichen, &bk, &wk);
  EXPECT_EQ(wk["z|5|dcc"], "*");
  EXPECT_EQ(bk["B"], "*");
}

TEST(Zugkoerper, TheTrainsOnATurnoutWithOrWithoutItsOwnSensor) {
  // T from A and U from C reach over W1 towards B; W1 has no contact of its own here.
  FahrKarte t = karte(40);
  t["A"].Ends[0][0].Via[0].FbAddr.clear();
  FollowerBlock c;
  c.ID = "C";
  c.CmLen = 100;
  c.Ends = {{}, {t["A"].Ends[0][0]}};
  t["C"] = c;
  const ZugStaende zuege{{"T", steht("A", 1, 30)}, {"U", steht("C", 0, 90)}};
  const std::string w1 = "z|5|dcc";
  EXPECT_EQ(fremdUnterZuegen(t, zuege, {{"T", 100}, {"U", 100}}, {{"W1", 0}}, w1),
            (std::set<std::string>{"T", "U"}));
  // T's 20 cm stay in A; the turnout lying against the hop carries nobody; another key neither.
  EXPECT_EQ(fremdUnterZuegen(t, zuege, {{"T", 20}, {"U", 100}}, {{"W1", 0}}, w1),
            std::set<std::string>{"U"});
  EXPECT_TRUE(fremdUnterZuegen(t, zuege, {{"T", 100}, {"U", 100}}, {{"W1", 1}}, w1).empty());
  EXPECT_TRUE(fremdUnterZuegen(t, zuege, {{"T", 100}, {"U", 100}}, {{"W1", 0}}, "z|6|dcc").empty());
}

// A and C joined, two trains in A, one in C and one nowhere.
FahrKarte karteMitC() {
  FahrKarte t = karte(40);
  FollowerBlock c;
  c.ID = "C";
  c.CmLen = 100;
  c.Ends = {{}, {t["A"].Ends[0][0]}};
  t["C"] = c;
  return t;
}
const ZugStaende kVierZuege{{"P", steht("A", 1, 30)},
                            {"T", steht("A", 1, 30)},
                            {"U", steht("C", 0, 90)},
                            {"X", steht("", 1, 0)}};

// Each train's body goes by its own length, whatever lengths of other or unknown trains lie
// around it in the length map, and a train without a length (or with none worth a body) has no
// body at all.
TEST(Zugkoerper, EachTrainByItsOwnLength) {
  const FahrKarte t = karteMitC();
  const ZugStaende& zuege = kVierZuege;
  const std::vector<std::pair<ZugLaengen, std::vector<std::string>>> faelle = {
      {{}, {}},
      {{{"T", 100}}, {"T"}},
      {{{"A0", 5}, {"T", 100}, {"Tz", 3}, {"U", 100}}, {"T", "U"}},
      {{{"U", 100}, {"Z", 1}}, {"U"}},
      {{{"P", 100}, {"U", 0}}, {"P"}},
      {{{"O", 9}, {"P", 100}, {"T", 100}, {"U", 100}, {"X", 50}}, {"P", "T", "U"}},
  };
  for (const auto& [laengen, erwartet] : faelle) {
    std::vector<std::string> besucht;
    zugkoerperHops(
        t, zuege, laengen, {{"W1", 0}},
        [&](const std::string& zug, double, const FollowerHop&) { besucht.push_back(zug); });
    EXPECT_EQ(besucht, erwartet) << laengen.size();
  }
}

// The lengths as a list sorted by id mark the same turnouts and blocks, by the same trains and
// in the same order, as the map with those entries: around, between and beyond the trains'
// ids, and with lengths that give no body.
TEST(Zugkoerper, TheListOfLengthsMarksAsTheMap) {
  const FahrKarte t = karteMitC();
  const ZugStaende& zuege = kVierZuege;
  using Marke = std::pair<std::string, std::string>;
  const auto marken = [&](const auto& laengen) {
    std::vector<Marke> weichen, bloecke;
    zugkoerperMarken(
        t, zuege, laengen, {{"W1", 0}},
        [&](std::string key, const std::string& zug) { weichen.emplace_back(key, zug); },
        [&](const std::string& b, const std::string& zug) { bloecke.emplace_back(b, zug); });
    return std::pair{weichen, bloecke};
  };
  for (const ZugLaengen& laengen : std::vector<ZugLaengen>{
           {},
           {{"T", 100}},
           {{"A0", 5}, {"T", 100}, {"Tz", 3}, {"U", 100}},
           {{"U", 100}, {"Z", 1}},
           {{"P", 100}, {"U", 0}},
           {{"P", 20}, {"T", 100}, {"U", -5}},
           {{"O", 9}, {"P", 100}, {"T", 100}, {"U", 100}, {"X", 50}},
       }) {
    const ZugLaengenFolge folge(laengen.begin(), laengen.end());
    const auto erwartet = marken(laengen);
    EXPECT_EQ(marken(folge), erwartet) << laengen.size();
  }
  // Not an empty comparison: every body with a length reaches B.
  const ZugLaengen alle{{"O", 9}, {"P", 100}, {"T", 100}, {"U", 100}, {"X", 50}};
  EXPECT_EQ(marken(ZugLaengenFolge(alle.begin(), alle.end())).second,
            (std::vector<Marke>{{"B", "P"}, {"B", "T"}, {"B", "U"}}));
}

TEST(Zugkoerper, ReachedTurnoutsFollowTheHopsParts) {
  FollowerHop hop;
  for (auto [id, len] : {std::pair{"T1", 30.0}, {"G1", 50.0}, {"T2", 40.0}, {"G2", 20.0}, {"T3", 30.0}})
    hop.Teile.push_back(FollowerTeil{"", id, len, false, "", "", ""});
  hop.Via = {weiche("T1", 0), weiche("T2", 0), weiche("T3", 0), weiche("X", 0)};
  hop.Via[1].Addr = 6;
  hop.Via[2].Addr = 7;
  hop.Via[3].Addr = 8;
  EXPECT_EQ(*zugkoerperWeichenErreicht(40, hop),
            (std::set<std::string>{"z|5|dcc", "z|6|dcc", "z|8|dcc"}));
  EXPECT_EQ(zugkoerperWeichenErreicht(100, hop)->size(), 4u);
  hop.Teile.clear();
  EXPECT_FALSE(zugkoerperWeichenErreicht(40, hop));
}

TEST(Zugkoerper, SensorsUnderTheBody) {
  const FahrKarte t = karte(40);
  const WeichenLagen lagen{{"W1", 0}};
  // Head at 150 heading for end 1, 100 cm long: covers 50..150 — both sections — and reaches
  // nothing behind. Heading for end 0 from 150: 150..250, only the second section.
  auto unter = [&](int64_t fwd, double pos, double len) {
    return zugkoerperMelder(t, {{"T", steht("A", fwd, pos)}}, {{"T", len}}, lagen);
  };
  EXPECT_EQ(unter(1, 150, 100)["T"], (std::set<std::string>{"z|1.1", "z|1.2"}));
  EXPECT_EQ(unter(0, 150, 100)["T"], (std::set<std::string>{"z|1.2"}));
  // 30 cm from end 0 with 100 cm: the turnout's contact and the neighbour's sensor too.
  EXPECT_EQ(unter(1, 30, 100)["T"], (std::set<std::string>{"z|1.1", "z|3.1", "|2.1"}));
  // Without a known forward end: every sensor of the block and nothing behind it.
  EXPECT_EQ(unter(-1, 30, 100)["T"], (std::set<std::string>{"z|1.1", "z|1.2"}));
  // A train in a block without sensors is left out.
  EXPECT_TRUE(zugkoerperMelder(t, {{"T", steht("X", 1, 0)}}, {{"T", 10}}, lagen).empty());
}

}  // namespace
}  // namespace talvor::follower
