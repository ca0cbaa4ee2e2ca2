// The standing reason of an armed train that cannot leave, the comparison that decides a
// departure push, and the push's half-second pace.
#include "server/fahrstrasse/abfahrt.h"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fahrstrasse/dispatcher.h"
#include "follower/block_bild.h"
#include "follower/melder_sicht.h"
#include "project/fixtures.h"
#include "server/fahren/modus.h"
#include "server/log_ring.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using follower::departOption;
using follower::followerDepartResult;

departOption option(const char* block, const char* why, const char* art = "", bool waitable = false,
                    const char* name = nullptr) {
  departOption o;
  o.Block = block;
  o.Name = name ? name : block;
  o.Why = why;
  o.Art = art;
  o.Waitable = waitable;
  return o;
}

followerDepartResult aus(std::vector<departOption> o) {
  followerDepartResult r;
  r.From = "A";
  r.ExitEnd = 1;
  r.Options = std::move(o);
  return r;
}

// Blocks A to D of 200 cm, with end 1 of A leading to B and C, for the kept passes' tests.
follower::followerLauf vierBloecke() {
  follower::followerLauf lauf = follower::neuerFollowerLauf();
  for (const char* id : {"A", "B", "C", "D"}) {
    follower::FollowerBlock b;
    b.ID = id;
    b.CmLen = 200;
    b.Ends.resize(2);
    lauf.topo[id] = b;
  }
  for (const char* nach : {"B", "C"}) {
    follower::FollowerHop h;
    h.Block = nach;
    h.ToEnd = 0;
    lauf.topo["A"].Ends[1].push_back(h);
  }
  return lauf;
}

// Train `id` of `lenCm` placed in `block` facing end 1, driven by locomotive L1.
project::Train platzierterZug(const char* id, const char* block, double lenCm) {
  project::Train t;
  t.ID = id;
  t.LenCm = lenCm;
  t.Placement = project::TrainPlacement{};
  t.Placement->BlockID = block;
  t.Placement->ForwardEnd = 1;
  t.Locos = {project::testing::fz("L1")};
  return t;
}

// The project's one locomotive L1, at address 3.
std::vector<project::Loco> lokL1() {
  project::Loco l;
  l.ID = "L1";
  l.Address = 3;
  return {l};
}

struct satzFall {
  const char* name;
  followerDepartResult r;
  std::string satz;
  bool gelb;
};

class AbfahrtSatz : public ::testing::TestWithParam<satzFall> {};

TEST_P(AbfahrtSatz, Sentence) {
  const auto [satz, gelb] = abfahrtGrundSatz(GetParam().r);
  EXPECT_EQ(satz, GetParam().satz);
  EXPECT_EQ(gelb, GetParam().gelb);
}

INSTANTIATE_TEST_SUITE_P(
    Saetze, AbfahrtSatz,
    ::testing::Values(
        satzFall{
            "alleGesperrt",
            aus({option("C", "gesperrt 🔒", "bediener"), option("B", "gesperrt 🔒", "bediener")}),
            "kann nicht abfahren — B: gesperrt 🔒; C: gesperrt 🔒", true},
        satzFall{"gemischt",
                 aus({option("B", "gesperrt 🔒", "bediener"), option("C", "Einbahn gegen T")}),
                 "kann nicht abfahren — B: gesperrt 🔒; C: Einbahn gegen T", false},
        satzFall{"einerWartbar", aus({option("B", "belegt", "", true), option("C", "gesperrt 🔒")}),
                 "", false},
        satzFall{"einerFrei",
                 [] {
                   followerDepartResult r = aus({option("B", "gesperrt 🔒")});
                   r.Options.push_back(option("C", ""));
                   r.Options.back().OK = true;
                   return r;
                 }(),
                 "", false},
        satzFall{"andererGrund",
                 [] {
                   followerDepartResult r;
                   r.Reason = "train-not-placed";
                   return r;
                 }(),
                 "", false},
        satzFall{"gleisEnde", aus({}), "kann nicht abfahren — in Fahrtrichtung endet das Gleis",
                 false},
        satzFall{"einmalSortiert",
                 aus({option("B2", "x"), option("A1", "y"), option("B2", "x"),
                      option("Q", "", "", false, "")}),
                 "kann nicht abfahren — A1: y; B2: x; Q: kein Weg", false}),
    [](const ::testing::TestParamInfo<satzFall>& i) { return std::string(i.param.name); });

TEST(AbfahrtGleich, AChangeOfTheOperatorMarkAloneCounts) {
  abfahrtKarte alt{{"T", aus({option("B", "gesperrt 🔒")})}};
  abfahrtKarte neu = alt;
  EXPECT_TRUE(abfahrtGleich(alt, neu));
  neu["T"].Options[0].Art = "bediener";
  EXPECT_FALSE(abfahrtGleich(alt, neu));
  EXPECT_FALSE(abfahrtGleich(alt, {}));
  EXPECT_FALSE(abfahrtGleich(alt, {{"U", alt["T"]}}));
}

class AbfahrtGrund : public ServerFixture {
 protected:
  void SetUp() override { s = bauen(); }
  void TearDown() override { s->stop(); }
  std::vector<std::string> zeilen(std::string_view text) {
    std::vector<std::string> z;
    for (const std::string& l : s->logRing().zeilen())
      if (size_t p = l.find(text); p != std::string::npos) z.push_back(l.substr(p));
    return z;
  }
  // A pass of the kept stand and one of a fresh stand at `t`, for train T of `lauf` over
  // `bloecke`: they must answer alike. Gives T's exits worth waiting for (each of its two
  // exits is either free or that).
  std::vector<std::string> wartenWieFrisch(abfahrtStand& behalten, base::Time t,
                                           const follower::followerLauf& lauf,
                                           const follower::BlockBelegung& bloecke) {
    abfahrtPushWennFaellig(*s, behalten, t, {"T"}, lauf, bloecke, {}, {});
    abfahrtStand frisch;
    abfahrtPushWennFaellig(*s, frisch, t, {"T"}, lauf, bloecke, {}, {});
    EXPECT_TRUE(abfahrtGleich(behalten.sent, frisch.sent));
    std::vector<std::string> warten;
    const auto r = behalten.sent.find("T");
    if (r == behalten.sent.end()) {
      ADD_FAILURE() << "T got no answer";
      return warten;
    }
    EXPECT_EQ(r->second.Options.size(), 2u);
    for (const departOption& o : r->second.Options) {
      EXPECT_NE(o.OK, o.Waitable) << o.Block << ": " << o.Why;
      if (o.Waitable) warten.push_back(o.Block);
    }
    return warten;
  }
  std::unique_ptr<Server> s;
};

TEST_F(AbfahrtGrund, OnlyItsOwnReasonsAreReplacedAndEachIsLoggedOnce) {
  follower::autoState st;
  st.On = true;
  const std::string satz = "kann nicht abfahren — B: gesperrt 🔒; C: Einbahn gegen T";
  abfahrtGrundSetzen(*s, "T", st, satz, false);
  abfahrtGrundSetzen(*s, "T", st, satz, false);
  EXPECT_EQ(st.WaitWhy, satz);
  EXPECT_EQ(st.Ursache.Stufe, "rot");
  EXPECT_EQ(st.Ursache.Art, "keine-abfahrt");
  EXPECT_EQ(st.Ursache.Satz.Text, satz);
  EXPECT_THAT(zeilen("AUTO: T armiert"), ::testing::ElementsAre("AUTO: T armiert, " + satz + "."));

  // The exit frees: the sentence goes; another kind of reason stays.
  abfahrtGrundSetzen(*s, "T", st, "", false);
  EXPECT_EQ(st.WaitWhy, "");
  st.WaitWhy = "wartet auf Strom";
  abfahrtGrundSetzen(*s, "T", st, satz, false);
  EXPECT_EQ(st.WaitWhy, "wartet auf Strom");

  // Only the operator can help: yellow.
  follower::autoState g;
  g.On = true;
  abfahrtGrundSetzen(*s, "U", g, "kann nicht abfahren — B: gesperrt 🔒", true);
  EXPECT_EQ(g.Ursache.Stufe, "gelb");
}

TEST_F(AbfahrtGrund, AMovingOrDepartedTrainGetsNoSentence) {
  const abfahrtKarte sent{{"T", aus({option("B", "gesperrt 🔒")})}};
  std::map<std::string, follower::autoState> autoSt;
  autoSt["T"].On = true;
  std::map<int64_t, follower::followerLoco> locoSt{{3, {.Step = 2}}};
  const std::map<std::string, abfahrtZug> ruhe{{"T", {.schlaeft = false, .lok = 3}}};
  abfahrtGrundTakt(*s, sent, autoSt, locoSt, ruhe);
  EXPECT_EQ(autoSt["T"].WaitWhy, "");
  locoSt[3].Step = 0;
  abfahrtGrundTakt(*s, sent, autoSt, locoSt, ruhe);
  EXPECT_EQ(autoSt["T"].WaitWhy, "kann nicht abfahren — B: gesperrt 🔒");
  autoSt["T"].Departed = true;
  abfahrtGrundTakt(*s, sent, autoSt, locoSt, ruhe);
  EXPECT_EQ(autoSt["T"].WaitWhy, "");
  EXPECT_EQ(autoSt["T"].AbfahrtLog, "");
}

// Among several armed trains only one with both a pushed answer and a rest entry gets the
// sentence; the others' neighbours in the maps do not lend them theirs.
TEST_F(AbfahrtGrund, EachTrainByItsOwnEntries) {
  const followerDepartResult zu = aus({option("B", "gesperrt 🔒")});
  const abfahrtKarte sent{{"M", zu}, {"T", zu}, {"Y", zu}};
  const std::map<std::string, abfahrtZug> ruhe{{"A", {}}, {"T", {}}, {"Y", {}}, {"Z", {}}};
  std::map<std::string, follower::autoState> autoSt;
  for (const char* z : {"A", "M", "T", "Z"}) autoSt[z].On = true;
  abfahrtGrundTakt(*s, sent, autoSt, {}, ruhe);
  for (const auto& [zug, st] : autoSt) EXPECT_EQ(st.WaitWhy.empty(), zug != "T") << zug;
}

TEST_F(AbfahrtGrund, TicksCloserThanHalfASecondComputeOnce) {
  abfahrtStand stand;
  follower::followerLauf lauf = follower::neuerFollowerLauf();
  const base::Time t0 = uhr.now();
  EXPECT_FALSE(abfahrtPushWennFaellig(*s, stand, t0, {}, lauf, {}, {}, {}));
  EXPECT_EQ(stand.at, t0);
  EXPECT_FALSE(abfahrtPushWennFaellig(*s, stand, t0.add(std::chrono::milliseconds(100)), {}, lauf,
                                      {}, {}, {}));
  EXPECT_EQ(stand.at, t0);
  const base::Time t1 = t0.add(std::chrono::milliseconds(500));
  abfahrtPushWennFaellig(*s, stand, t1, {}, lauf, {}, {}, {});
  EXPECT_EQ(stand.at, t1);
}

// A train that is no longer a candidate leaves the pushed map, and one that comes back returns;
// an unchanged pass pushes nothing.
TEST_F(AbfahrtGrund, TheMapFollowsTheCandidates) {
  abfahrtStand stand;
  follower::followerLauf lauf = follower::neuerFollowerLauf();
  base::Time t = uhr.now();
  auto rechnen = [&](const std::vector<std::string>& ids) {
    t = t.add(std::chrono::milliseconds(500));
    std::optional<abfahrtKarte> k = abfahrtPushWennFaellig(*s, stand, t, ids, lauf, {}, {}, {});
    std::vector<std::string> aus;
    if (k)
      for (const auto& [id, r] : *k) aus.push_back(id);
    return std::pair(k.has_value(), aus);
  };
  using Ids = std::vector<std::string>;
  EXPECT_EQ(rechnen({"A", "B"}), std::pair(true, Ids{"A", "B"}));
  EXPECT_EQ(rechnen({"A"}), std::pair(true, Ids{"A"}));
  EXPECT_EQ(rechnen({"A"}), std::pair(false, Ids{}));
  EXPECT_EQ(rechnen({"A", "B"}), std::pair(true, Ids{"A", "B"}));
  EXPECT_EQ(rechnen({}), std::pair(true, Ids{}));
  EXPECT_TRUE(stand.sent.empty());
}

// One candidate list kept from tick to tick equals one made afresh after every change of the
// trains, the locomotives and the drive orders.
TEST_F(AbfahrtGrund, KeptCandidatesFollowEveryChange) {
  auto zug = [](const char* id, const char* block, const char* lok) {
    project::Train t;
    t.ID = id;
    if (block) {
      t.Placement = project::TrainPlacement{};
      t.Placement->BlockID = block;
    }
    if (lok) t.Locos = {project::testing::fz(lok)};
    return t;
  };
  auto lok = [](const char* id, int64_t adresse) {
    project::Loco l;
    l.ID = id;
    l.Address = adresse;
    return l;
  };
  std::map<std::string, follower::goOrder> orders;
  abfahrtKandidaten behalten;
  {
    base::MutexLock lock(s->mu);
    s->project.Locos = {lok("L1", 3), lok("L2", 4)};
    s->project.Trains = {zug("T", "A", "L1"), zug("U", "B", "L2"), zug("V", "C", nullptr)};
  }
  using Trains = std::vector<project::Train>;
  const std::vector<std::pair<const char*, std::function<void(Trains&)>>> aenderungen = {
      {"unverändert", [](Trains&) {}},
      {"unverändert, noch einmal", [](Trains&) {}},
      {"U schläft", [](Trains& t) { t[1].Placement->ParkedAt = 5; }},
      {"T andere Lok", [](Trains& t) { t[0].Locos = {project::testing::fz("L2")}; }},
      {"U hat einen Auftrag", [&](Trains&) { orders["U"]; }},
      {"Auftrag fort", [&](Trains&) { orders.clear(); }},
      {"V ohne Block", [](Trains& t) { t[2].Placement->BlockID.clear(); }},
      {"V wieder da", [](Trains& t) { t[2].Placement->BlockID = "C"; }},
      {"getauscht", [](Trains& t) { std::swap(t[0], t[2]); }},
      {"umbenannt", [](Trains& t) { t[1].ID = "A0"; }},
      {"doppelte Id, die spätere gilt", [&](Trains& t) { t.push_back(zug("A0", "D", "L1")); }},
      {"doppelte, die spätere schläft", [](Trains& t) { t[3].Placement->ParkedAt = 9; }},
      {"einer fort", [](Trains& t) { t.erase(t.begin()); }},
      {"alle fort", [](Trains& t) { t.clear(); }},
      {"wieder einer", [&](Trains& t) { t.push_back(zug("T", "A", "L1")); }},
  };
  for (const auto& [was, aendern] : aenderungen) {
    SCOPED_TRACE(was);
    base::MutexLock lock(s->mu);
    aendern(s->project.Trains);
    behalten.neuLocked(*s, orders);
    abfahrtKandidaten frisch;
    frisch.neuLocked(*s, orders);
    EXPECT_EQ(behalten.ids(), frisch.ids());
    ASSERT_EQ(behalten.ruhe().size(), frisch.ruhe().size());
    for (auto i = behalten.ruhe().begin(), j = frisch.ruhe().begin(); i != behalten.ruhe().end();
         ++i, ++j) {
      EXPECT_EQ(i->first, j->first);
      EXPECT_EQ(i->second.schlaeft, j->second.schlaeft) << i->first;
      EXPECT_EQ(i->second.lok, j->second.lok) << i->first;
    }
  }
}

// The pass keeps its world from pass to pass, the maps by train id included: after every move
// of the placed trains its answers are those of a pass that keeps nothing. T stands in A, whose
// end 1 leads to B and C; another train's head in a neighbour makes that exit worth waiting for.
TEST_F(AbfahrtGrund, KeptAnswersFollowEveryMoveOfThePlacedTrains) {
  s->dispatcher = fahrstrasse::neuerDispatcher();
  follower::followerLauf lauf = vierBloecke();
  const auto zug = platzierterZug;
  {
    base::MutexLock lock(s->mu);
    s->project.Locos = lokL1();
    s->project.Trains = {zug("T", "A", 100), zug("U", "B", 80)};
  }
  using Trains = std::vector<project::Train>;
  struct schritt {
    const char* was;
    std::function<void(Trains&)> aendern;
    // T's exits another train's head stands in.
    std::vector<std::string> warten;
  };
  const std::vector<schritt> schritte = {
      {"U in B", [](Trains&) {}, {"B"}},
      {"unverändert", [](Trains&) {}, {"B"}},
      {"U nach C", [](Trains& t) { t[1].Placement->BlockID = "C"; }, {"C"}},
      {"U nach D", [](Trains& t) { t[1].Placement->BlockID = "D"; }, {}},
      {"U Wendezug und zurück nach B",
       [](Trains& t) {
         t[1].Wendezug = true;
         t[1].Placement->BlockID = "B";
       },
       {"B"}},
      {"U länger", [](Trains& t) { t[1].LenCm = 120; }, {"B"}},
      {"V dazu in C", [&](Trains& t) { t.push_back(zug("V", "C", 50)); }, {"B", "C"}},
      {"getauscht", [](Trains& t) { std::swap(t[1], t[2]); }, {"B", "C"}},
      {"U fort", [](Trains& t) { t.erase(t.begin() + 2); }, {"C"}},
      {"V ohne Block", [](Trains& t) { t[1].Placement->BlockID.clear(); }, {}},
      {"V wieder in B", [](Trains& t) { t[1].Placement->BlockID = "B"; }, {"B"}},
  };
  abfahrtStand behalten;
  base::Time t = uhr.now();
  for (const schritt& x : schritte) {
    SCOPED_TRACE(x.was);
    {
      base::MutexLock lock(s->mu);
      x.aendern(s->project.Trains);
    }
    t = t.add(std::chrono::milliseconds(500));
    EXPECT_EQ(wartenWieFrisch(behalten, t, lauf, {}), x.warten);
  }
}


// The pass keeps its occupied blocks while the block decision's sight gives the stand of the
// last pass. After each change of what the answers read, one at a time, the kept pass answers
// as a pass that keeps nothing, over the same decision (debug builds also check each kept world
// against a fresh one). T stands in A, whose end 1 leads to B and C; U stands in D.
TEST_F(AbfahrtGrund, KeptOccupancyFollowsTheStandOfTheBlockDecision) {
  s->dispatcher = fahrstrasse::neuerDispatcher();
  fahrstrasse::dispatcher& d = *s->dispatcher;
  follower::followerLauf lauf = vierBloecke();
  for (const char* id : {"A", "B", "C", "D"}) lauf.blockOcc[id] = false;
  auto projekt = [this](const std::function<void(project::File&)>& f) {
    base::MutexLock lock(s->mu);
    f(s->project);
  };
  projekt([&](project::File& p) {
    p.Locos = lokL1();
    p.Trains = {platzierterZug("T", "A", 80), platzierterZug("U", "D", 80)};
  });
  follower::BloeckeSicht sicht;
  base::Time jetzt = uhr.now();
  auto bild = [&](const char* id, bool belegt) {
    follower::testing::blockBild(lauf, sicht, id, belegt, jetzt);
  };
  bild("A", true);
  bild("D", true);
  follower::routeHop nachC;
  nachC.Block = "C";
  struct schritt {
    const char* was;
    std::function<void()> aendern;
    // T's exits worth waiting for; the others are free.
    std::vector<std::string> warten;
    // The decision kept its stand: the kept occupancy serves.
    bool standBleibt = false;
  };
  const std::vector<schritt> schritte = {
      {"erster Pass", [] {}, {}},
      {"unverändert", [] {}, {}, true},
      {"B belegt", [&] { bild("B", true); }, {"B"}},
      {"unverändert, B belegt", [] {}, {"B"}, true},
      {"B frei, noch gehalten", [&] { bild("B", false); }, {"B"}, true},
      {"Halt vorbei", [&] { jetzt = jetzt.add(follower::kBlockHalt).add(std::chrono::seconds(1)); },
       {}},
      {"U bucht C",
       [&] {
         ASSERT_TRUE(d.setFahrstrasse("U", {nachC}, nullptr));
         d.held["U"] = std::make_shared<follower::heldRoute>();
       },
       {"C"},
       true},
      {"gebucht, unverändert", [] {}, {"C"}, true},
      {"U gibt C frei",
       [&] {
         d.releaseFahrstrasse("U", {nachC});
         d.held.clear();
       },
       {},
       true},
      {"Weiche umgestellt", [&] { projekt([](project::File& p) { p.TurnoutPos["W1"] = 1; }); }, {},
       true},
      {"U nach C",
       [&] {
         projekt([](project::File& p) { p.Trains[1].Placement->BlockID = "C"; });
         lauf.trainSt["U"].BlockID = "C";
         lauf.trainSt["U"].ForwardEnd = 1;
         lauf.trainSt["U"].PosCm = 100;
         // Its last picture of D is of now: D is held a while.
         bild("D", true);
         bild("D", false);
         bild("C", true);
       },
       {"C"}},
      {"D nicht mehr gehalten",
       [&] { jetzt = jetzt.add(follower::kBlockHalt).add(std::chrono::seconds(1)); },
       {"C"}},
      {"U fort",
       [&] {
         projekt([](project::File& p) { p.Trains.pop_back(); });
         lauf.trainSt.erase("U");
         bild("C", false);
         jetzt = jetzt.add(follower::kBlockHalt).add(std::chrono::seconds(1));
       },
       {}},
  };
  abfahrtStand behalten;
  base::Time t = uhr.now();
  uint64_t standVorher = 0;
  for (const schritt& x : schritte) {
    SCOPED_TRACE(x.was);
    x.aendern();
    const follower::BlockBelegung& bloecke = sicht.entscheidung(lauf, jetzt);
    ASSERT_EQ(follower::BloeckeSicht::von(bloecke), &sicht);
    EXPECT_EQ(sicht.stand() == standVorher, x.standBleibt);
    standVorher = sicht.stand();
    t = t.add(std::chrono::milliseconds(500));
    EXPECT_EQ(wartenWieFrisch(behalten, t, lauf, bloecke), x.warten);
  }
}

}  // namespace
}  // namespace talvor::server
