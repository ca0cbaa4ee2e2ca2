// The route search on small maps: the start-end rule, circuits, the order among equal costs,
// step costs, shunting reversals, signal locks, the expansion limit and the window cut before
// traffic.
#include "fahrstrasse/suche.h"

#include <gtest/gtest.h>

namespace talvor::fahrstrasse {
namespace {

using follower::FollowerVia;

using Anfrage = routeRequest;

// A small track map with everything the search asks about it. Tests change the members directly
// between searches; weg builds its gate anew for each search, so a change counts from the next
// call.
struct Karte {
  FahrKarte bloecke;
  std::map<std::string, bool> signale;  // "block|end" → NurZug
  std::set<std::string> belegt;
  planBloecke fremd;

  // Creates the block or resets an existing one's length, keeping its hops. A repeated call
  // without a length therefore sets 50 cm again.
  FollowerBlock& block(const std::string& id, double cm = 50) {
    FollowerBlock& b = bloecke[id];
    b.ID = id;
    b.CmLen = cm;
    b.Ends.resize(2);
    return b;
  }
  // A hop from end ea of a into b through end eb (one direction only).
  FollowerHop& hin(const std::string& a, int64_t ea, const std::string& b, int64_t eb) {
    // Blocks are created only when missing, so a length set beforehand survives linking.
    if (!bloecke.count(a)) block(a);
    if (!bloecke.count(b)) block(b);
    auto& l = bloecke[a].Ends[static_cast<size_t>(ea)];
    FollowerHop h;
    h.Block = b;
    h.ToEnd = eb;
    l.push_back(h);
    return l.back();
  }
  void beide(const std::string& a, int64_t ea, const std::string& b, int64_t eb) {
    hin(a, ea, b, eb);
    hin(b, eb, a, ea);
  }
  // The callbacks and the plan pointer refer to this map, so the gate must not outlive it.
  suchTor tor() const {
    suchTor t;
    t.passierbar = [this](const FollowerBlock& b, const FollowerHop&, double) {
      return !belegt.count(b.ID);
    };
    // No value means no signal lock at that end. True holds trains but lets shunting pass; false
    // holds shunting as well.
    t.signalSperre = [this](const std::string& b, int64_t e) -> std::optional<bool> {
      auto it = signale.find(b + "|" + std::to_string(e));
      if (it == signale.end()) return std::nullopt;
      return it->second;
    };
    t.fremdPlan = &fremd;
    return t;
  }
  // Writes the route as block names, with "^" before a block entered after a turn and "-" for no
  // route, so that a test can compare one string.
  std::string weg(const Anfrage& a, suchZaehler* z = nullptr) const {
    std::string s;
    for (const routeHop& h : sucheRoute(bloecke, a, tor(), z))
      s += (s.empty() ? "" : " ") + std::string(h.Kopf ? "^" : "") + h.Block;
    return s.empty() ? "-" : s;
  }
};

Anfrage von(const std::string& from, int64_t fe, const std::string& to) {
  Anfrage a;
  a.from = from;
  a.forwardEnd = fe;
  a.to = to;
  return a;
}

// The forward end needs no permission, the rear end needs three: a push-pull train, a start where
// reversing is allowed and a direction rule that opens that end.
TEST(Suche, StartEndRule) {
  Karte k;
  k.block("S").Oneway = "ba";
  k.beide("S", 0, "A", 1);
  k.beide("S", 1, "B", 0);
  Anfrage a = von("S", 1, "B");
  EXPECT_EQ(k.weg(a), "B");  // the forward end, against "ba"
  a.to = "A";
  EXPECT_EQ(k.weg(a), "-");
  a.cab = true;
  EXPECT_EQ(k.weg(a), "A");  // "ba" allows leaving through end 0
  a.noReverseStart = true;
  EXPECT_EQ(k.weg(a), "-");
  a.noReverseStart = false;
  k.bloecke["S"].Oneway = "ab";
  EXPECT_EQ(k.weg(a), "-");  // push-pull, but the rules forbid end 0
  // With the forward end unknown, "ab" decides alone: end 0 towards A is closed, end 1 towards B
  // is open.
  a.forwardEnd = -1;
  a.cab = false;
  EXPECT_EQ(k.weg(a), "-");
  a.to = "B";
  EXPECT_EQ(k.weg(a), "B");
}

// The start block as its own target is no route unless a circuit is asked for; then the search
// must go all the way round rather than end at once with zero hops.
TEST(Suche, CircuitOnlyWithRunde) {
  Karte k;
  k.beide("S", 1, "A", 0);
  k.beide("A", 1, "B", 0);
  k.beide("B", 1, "S", 0);
  Anfrage a = von("S", 1, "S");
  EXPECT_EQ(k.weg(a), "-");
  a.runde = true;
  EXPECT_EQ(k.weg(a), "A B S");
  EXPECT_EQ(k.weg(von("X", 1, "S")), "-");  // missing start block
}

// Both ways cost the same, so the hop entered first in the list wins. This keeps the choice
// repeatable.
TEST(Suche, EqualCostsTakeTheFirstPushed) {
  Karte k;
  k.hin("S", 1, "P", 0);
  k.hin("S", 1, "Q", 0);
  k.hin("P", 1, "T", 0);
  k.hin("Q", 1, "T", 0);
  EXPECT_EQ(k.weg(von("S", 1, "T")), "P T");
  // One diverging turnout on the way through P costs 1 more.
  FollowerVia w;
  w.ID = "w";
  w.Diverging = true;
  k.bloecke["S"].Ends[1][0].Via.push_back(w);
  EXPECT_EQ(k.weg(von("S", 1, "T")), "Q T");
  // The start ends are pushed end 0 first.
  Karte z;
  // T is entered through a different end from each side, so ToEnd tells which start end was taken.
  z.hin("S", 0, "T", 1);
  z.hin("S", 1, "T", 0);
  Anfrage a = von("S", -1, "T");
  const auto hops = sucheRoute(z.bloecke, a, z.tor());
  ASSERT_EQ(hops.size(), 1u);
  EXPECT_EQ(hops[0].ToEnd, 1);
}

// A block under a one-way rule costs 1, any other 2; going against the preferred direction adds 15
// and another train's plan adds 40, hence 17 and 42. The "ba" row entered through end 0 still
// costs 1: the step cost does not test whether the entry fits the one-way rule.
TEST(Suche, StepCosts) {
  FollowerBlock b;
  b.ID = "B";
  Anfrage a;
  const planBloecke keine;
  const planBloecke fremd = std::set<std::string>{"B"};
  struct Fall {
    std::string oneway, pref, gattRegel, fzg;
    int64_t entry;
    bool rangier, imPlan;
    int64_t kosten;
  };
  const Fall faelle[] = {
      {"ab", "", "", "", 0, false, false, 1},
      {"", "", "", "", 0, false, false, 2},
      {"both", "", "", "", 0, false, false, 2},
      {"ab", "", "", "", 0, true, false, 2},     // shunting knows no direction rule
      {"", "ab", "", "", 1, false, false, 17},   // against the preferred direction
      {"", "ab", "", "", 0, false, false, 2},
      {"", "none", "", "", 1, false, false, 2},
      {"", "xy", "", "", 0, false, false, 17},   // any other word always costs
      {"", "", "", "", 0, false, true, 42},      // another train's planned block
      {"ab", "", "both", "", 0, false, false, 2},  // the category rule replaces the block's
      {"", "", "ba", "", 0, false, false, 1},
      {"", "", "ba", "no", 0, false, false, 2},    // the vehicle rule replaces both
  };
  for (const Fall& f : faelle) {
    // Block and request are shared by all rows, so both rule maps are cleared each time; otherwise
    // a rule would leak into the rows after it.
    b.Oneway = f.oneway;
    b.PrefDir = f.pref;
    b.Gatt.clear();
    if (!f.gattRegel.empty()) b.Gatt["G"] = f.gattRegel;
    a.gattung = "G";
    a.fzg.clear();
    if (!f.fzg.empty()) a.fzg["B"] = f.fzg;
    a.rangier = f.rangier;
    EXPECT_EQ(routeStepCost(b, f.entry, f.imPlan ? &fremd : &keine, a), f.kosten)
        << f.oneway << "/" << f.pref << "/" << f.gattRegel << "/" << f.fzg;
  }
}

TEST(Suche, OtherTrainsPlannedBlocks) {
  std::map<std::string, std::shared_ptr<heldRoute>> held;
  held["U"] = std::make_shared<heldRoute>();
  held["T"] = std::make_shared<heldRoute>();
  heldRoute& u = *held["U"];
  for (const char* b : {"H0", "H1", "H2", "H3", "H4", "H5"}) u.hops.push_back(routeHop{.Block = b});
  // H0 and H1 are booked already, so the plan starts at H2. Only the next three blocks count,
  // which leaves out H5.
  u.bookedTo = 1;
  held["T"]->hops = {routeHop{.Block = "X"}};
  EXPECT_EQ(fremdPlanBloecke(held, "T"), (std::set<std::string>{"H2", "H3", "H4"}));
  EXPECT_EQ(fremdPlanBloecke(held, "U"), (std::set<std::string>{"X"}));
  held.erase("T");
  // With no other train left the result is no value, not an empty set.
  EXPECT_FALSE(fremdPlanBloecke(held, "U"));

  // A planned block costs 40: the search goes round it.
  Karte k;
  k.hin("S", 1, "P", 0);
  k.hin("S", 1, "Q", 0);
  k.hin("P", 1, "T", 0);
  k.hin("Q", 1, "T", 0);
  k.fremd = std::set<std::string>{"P"};
  EXPECT_EQ(k.weg(von("S", 1, "T")), "Q T");
}

// R is entered and left through end 0, so T can be reached only by turning in R. The train and its
// buffer must fit there: 90 + 5 = 95 cm goes into 100 cm, 96 + 5 = 101 cm does not. Single-track
// and must-chain blocks allow no turn, and neither does a move that is not shunting.
TEST(Suche, ShuntingReversal) {
  const auto karte = [](double cm) {
    Karte k;
    k.block("R", cm);
    k.beide("S", 1, "R", 0);
    k.beide("R", 0, "T", 1);
    return k;
  };
  Anfrage a = von("S", 1, "T");
  a.rangier = true;
  a.cab = true;
  a.lenCm = 90;
  a.kopfPufferCm = 5;
  EXPECT_EQ(karte(100).weg(a), "R ^T");
  a.lenCm = 96;
  EXPECT_EQ(karte(100).weg(a), "-");
  a.lenCm = 90;
  Karte e = karte(100);
  e.bloecke["R"].Einspur = true;
  EXPECT_EQ(e.weg(a), "-");
  Karte m = karte(100);
  m.bloecke["R"].MustChain = true;
  EXPECT_EQ(m.weg(a), "-");
  Anfrage zug = a;
  zug.rangier = false;
  EXPECT_EQ(karte(100).weg(zug), "-");
  // The standard buffer of 350/87 cm: 96 cm fits in 100 cm.
  a.lenCm = 95.9;
  // A buffer of 0 selects the standard one, about 4.02 cm: 95.9 + 4.02 stays just below 100.
  a.kopfPufferCm = 0;
  EXPECT_EQ(karte(100).weg(a), "R ^T");

  // A zig-zag of five turns: four are allowed.
  Karte z;
  z.beide("S", 1, "R1", 0);
  // Each R block is linked to the next at end 0 on both sides, so every step onward needs a turn.
  // Reaching R5 takes four, in R1 to R4; T would need a fifth in R5.
  for (int i = 1; i <= 5; ++i) {
    z.block("R" + std::to_string(i), 100);
    z.beide("R" + std::to_string(i), 0,
            i < 5 ? "R" + std::to_string(i + 1) : std::string("T"), i < 5 ? 0 : 1);
  }
  a.lenCm = 50;
  a.to = "R5";
  EXPECT_EQ(z.weg(a), "R1 ^R2 ^R3 ^R4 ^R5");
  a.to = "T";
  EXPECT_EQ(z.weg(a), "-");
}

TEST(Suche, SignalLocks) {
  Karte k;
  k.beide("S", 1, "A", 0);
  k.beide("A", 1, "T", 0);
  Anfrage zug = von("S", 1, "T");
  Anfrage rangier = zug;
  rangier.rangier = true;
  // The lock sits at the end through which the route leaves A, not where it enters.
  k.signale["A|1"] = true;  // NurZug
  EXPECT_EQ(k.weg(zug), "-");
  EXPECT_EQ(k.weg(rangier), "A T");
  k.signale["A|1"] = false;
  EXPECT_EQ(k.weg(rangier), "-");
  k.signale.clear();
  k.signale["S|1"] = true;  // at the start block's end
  EXPECT_EQ(k.weg(zug), "-");
  EXPECT_EQ(k.weg(rangier), "A T");
}

TEST(Suche, ExpansionLimitAndSkippedNodes) {
  Karte k;
  // A chain without branches, so the distance to the target alone decides whether the limit is
  // reached.
  for (int i = 0; i < 9000; ++i)
    k.beide("K" + std::to_string(i), 1, "K" + std::to_string(i + 1), 0);
  suchZaehler z;
  EXPECT_EQ(k.weg(von("K0", 1, "K9000"), &z), "-");
  // The search gives up exactly at the limit. K7999 is still within reach, K8001 no longer.
  EXPECT_EQ(z.expansionen, kMaxExpansionen);
  EXPECT_NE(k.weg(von("K0", 1, "K7999"), &z), "-");
  EXPECT_EQ(k.weg(von("K0", 1, "K8001"), &z), "-");

  // A diamond reaches D twice: the second is taken and skipped.
  Karte d;
  d.hin("S", 1, "P", 0);
  d.hin("S", 1, "Q", 0);
  d.hin("P", 1, "D", 0);
  d.hin("Q", 1, "D", 0);
  d.hin("D", 1, "T", 0);
  d.block("T", 50);
  // X does not exist, so the search runs until nothing is left. S, P, Q, D and T are expanded,
  // which makes five; the second D counts only as skipped. The counter was used for the long chain
  // before, so each search has to start it from zero.
  EXPECT_EQ(d.weg(von("S", 1, "X"), &z), "-");
  EXPECT_EQ(z.uebersprungen, 1);
  EXPECT_EQ(z.expansionen, 5);
}

TEST(Suche, GateDecidesEveryPush) {
  Karte k;
  k.hin("S", 1, "P", 0);
  k.hin("S", 1, "Q", 0);
  k.hin("P", 1, "T", 0);
  k.hin("Q", 1, "T", 0);
  // P would win the tie, so the route through Q shows that the gate was asked before P was taken
  // up.
  k.belegt = {"P"};
  EXPECT_EQ(k.weg(von("S", 1, "T")), "Q T");
  k.belegt = {"P", "Q"};
  EXPECT_EQ(k.weg(von("S", 1, "T")), "-");
}

TEST(Suche, WindowUpToTraffic) {
  Karte k;
  k.block("A");
  k.block("B");
  k.block("C");
  const std::vector<routeHop> hops = {routeHop{.Block = "A"}, routeHop{.Block = "B"},
                                      routeHop{.Block = "C"}};
  std::vector<double> gefragt;
  // The request handed to the gate differs from the caller's: folge is cleared even where the
  // caller set it, and ohneKettenFolge is set.
  const std::function<bool(const FollowerHop&, double, const routeRequest&)> frei =
      [&](const FollowerHop& h, double cm, const Anfrage& r) {
        EXPECT_FALSE(r.folge);
        EXPECT_TRUE(r.ohneKettenFolge);
        gefragt.push_back(cm);
        return h.Block != "B";
      };
  Anfrage a;
  // Without folge and without single track the window stays whole and the gate is not asked, as
  // the list of two distances below confirms.
  EXPECT_EQ(fensterBisVerkehr(hops, k.bloecke, 3, a, frei), 3);
  a.folge = true;
  EXPECT_EQ(fensterBisVerkehr(hops, k.bloecke, 3, a, frei), 1);
  // Each distance is the length of the blocks before the hop: 0 for A, 50 for B. B has traffic, so
  // the window ends after A and C is no longer asked.
  EXPECT_EQ(gefragt, (std::vector<double>{0, 50}));
  a.folge = false;
  // A single-track block in the window calls for the check even without folge; once the block must
  // be chained, the window is left whole again.
  k.bloecke["C"].Einspur = true;
  EXPECT_EQ(fensterBisVerkehr(hops, k.bloecke, 3, a, frei), 1);
  k.bloecke["C"].MustChain = true;
  EXPECT_EQ(fensterBisVerkehr(hops, k.bloecke, 3, a, frei), 3);
}

}  // namespace
}  // namespace talvor::fahrstrasse
