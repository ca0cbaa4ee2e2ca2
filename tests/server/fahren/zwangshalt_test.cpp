// What the no-progress watchdog says and remembers: the suspected cause of a stuck train, the
// occupied turnout right ahead, the count of forced stops per block up to the final stop, and
// the train's own head standing on the turnout that refuses its route.
#include "server/fahren/zwangshalt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "server/server.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// T stands in A; its route leaves A over turnout W (own sensor 7 on "s") into B, then into C
// over turnout X (sensor 8 on "s").
struct Lage {
  // Each table row starts here: A is missing from the block occupancy, so its sensor counts as
  // dark, and both turnout sensors report free. ft.melder points at this object's own melder, so a
  // copied Lage would still point into the old one; build it in place.
  Lage() {
    route.from = "A";
    follower::routeHop b;
    b.Block = "B";
    follower::FollowerVia w;
    w.ID = "W";
    w.Name = "Weiche 1";
    w.FbItf = "s";
    w.FbAddr = "7";
    b.Via.push_back(w);
    follower::routeHop c;
    c.Block = "C";
    follower::FollowerVia x;
    x.ID = "X";
    x.FbItf = "s";
    x.FbAddr = "8";
    c.Via.push_back(x);
    route.hops = {b, c};
    st.BlockID = "A";
    melder["s"]["7"] = false;
    melder["s"]["8"] = false;
    ft.melder = &melder;
  }
  // Asks with t0 as the present and 10 s as the watchdog period, so the rows date their RailCom
  // readings relative to t0.
  wachhundErklaerung verdacht() { return wachhundVerdacht(ft, o, st, &route, belegt, t0, 10s); }

  base::Time t0 = base::Time::fromUnix(2'000'000);
  follower::heldRoute route;
  follower::followerTrainState st;
  follower::goOrder o;
  follower::BlockBelegung belegt;
  follower::MelderBelegung melder;
  fahrTakt ft;
};

// The rows fix the order of causes: power off wins over a recent RailCom reading, and that reading
// wins over an occupied own block. A row that proves precedence therefore sets up the lower causes
// as well.
TEST(WachhundVerdacht, TheFirstCauseThatAppliesGivesKindTextAndDetail) {
  struct Fall {
    std::string name;
    std::function<void(Lage&)> aufbau;
    std::string art;
    std::string suffix;
    std::string detail = "";
  };
  const std::string dunkel =
      " — eigener Block-Melder DUNKEL: Verdacht stromlos liegengeblieben (Weichen-Herzstück?), "
      "bitte anschieben/aufgleisen";
  const std::string luecke =
      " — RailCom liest die Lok auf s:12, den der Gleisplan keinem Abschnitt zuordnet: sie ist "
      "nicht stromlos, der Sirdal sieht sie dort nur nicht. Abschnitt eintragen oder Melder "
      "auflegen";
  const std::vector<Fall> faelle = {
      {"nothing particular", [](Lage&) {}, "dunkel", dunkel},
      {"power off beats everything",
       [](Lage& l) {
         l.ft.stromAus = true;
         l.belegt["A"] = true;
         l.o.RcLuecke = "s:12";
         l.o.RcLueckeAt = l.t0;
       },
       "strom",
       " — FAHRSTROM IST AUS: der Zug konnte gar nicht anfahren, bitte einschalten und neu "
       "starten"},
      {"RailCom on an unmapped sensor, recent",
       [](Lage& l) {
         l.belegt["A"] = true;
         l.o.RcLuecke = "s:12";
         // Exactly 10 s equals the period and still counts. The next row's 11 s is too old, and as
         // A is not occupied there, the answer falls back to the dark sensor.
         l.o.RcLueckeAt = l.t0.add(-10s);
       },
       "luecke", luecke, "s:12"},
      {"RailCom reading older than the watchdog period",
       [](Lage& l) {
         l.o.RcLuecke = "s:12";
         l.o.RcLueckeAt = l.t0.add(-11s);
       },
       "dunkel", dunkel},
      {"own block occupied", [](Lage& l) { l.belegt["A"] = true; }, "sonst", ""},
      {"turnout ahead occupied", [](Lage& l) { l.melder["s"]["7"] = true; }, "weiche",
       " — eigener Block-Melder dunkel, aber vor dem Zug meldet Weiche Weiche 1 belegt: steht er "
       "mit der Spitze darauf?",
       "Weiche 1"},
  };
  for (const Fall& f : faelle) {
    Lage l;
    f.aufbau(l);
    const wachhundErklaerung w = l.verdacht();
    EXPECT_EQ(w.art, f.art) << f.name;
    EXPECT_EQ(w.suffix, f.suffix) << f.name;
    EXPECT_EQ(w.detail, f.detail) << f.name;
  }
}

// The answer is the occupied turnout's name, or empty text if there is none. The block argument
// picks the hop: for A the first one with W, for B the second one with X.
TEST(WeicheVornBelegt, OnlyTheHopLeavingTheBlockCounts) {
  Lage l;
  EXPECT_EQ(weicheVornBelegt(&l.route, "A", l.melder), "");
  // X lies on the hop leaving B: not ahead of a train in A.
  l.melder["s"]["8"] = true;
  EXPECT_EQ(weicheVornBelegt(&l.route, "A", l.melder), "");
  EXPECT_EQ(weicheVornBelegt(&l.route, "B", l.melder), "X") << "no name: the ID";
  // A named interface must be in the occupancy; without one, any interface counts.
  l.route.hops[1].Via[0].FbItf = "q";
  // Address 8 is still occupied under s, but nothing is recorded under q, so the address alone
  // does not match.
  EXPECT_EQ(weicheVornBelegt(&l.route, "B", l.melder), "");
  l.route.hops[1].Via[0].FbItf.clear();
  EXPECT_EQ(weicheVornBelegt(&l.route, "B", l.melder), "X");
  EXPECT_EQ(weicheVornBelegt(nullptr, "B", l.melder), "");
  EXPECT_EQ(weicheVornBelegt(&l.route, "B", {}), "");
}

// The train and its states belong to the fixture, not to the server's project. The memory of
// earlier stops sits in a.Wachhund and carries over from one merken call to the next within a
// test.
class Zwangshalt : public ServerFixture {
 protected:
  void SetUp() override {
    s = bauen();
    zug.ID = "T";
    zug.Name = "Zug T";
    st.BlockID = "A";
    a.On = true;
  }
  void TearDown() override { s->stop(); }
  // True asks the caller to write the stop to the logbook. False means a silent repeat, or the
  // final stop, whose entry the called function writes itself. This takes s->mu for the one call,
  // so a test must not use it while holding that lock.
  bool merken(const std::string& art, const std::string& detail = "") {
    base::MutexLock lock(s->mu);
    return zwangshaltMerkenLocked(*s, &zug, &a, &st, uhr.now(), art, detail);
  }
  // Collects the final-stop messages from the project's logbook. Kind, train name and severity are
  // checked on the way, but entries without the searched word are skipped before those checks.
  std::vector<std::string> endgueltig() {
    std::vector<std::string> out;
    base::MutexLock lock(s->mu);
    for (const json::Value& e : s->project.Logbuch) {
      const json::Value::Object& o = e.asObject();
      if (o.at("msg").asString().find("endgültig") == std::string::npos) continue;
      EXPECT_EQ(o.at("kind").asString(), "halt");
      EXPECT_EQ(o.at("name").asString(), "Zug T");
      EXPECT_EQ(o.at("sev").asNumber(), 3);
      out.push_back(o.at("msg").asString());
    }
    return out;
  }

  std::unique_ptr<Server> s;
  project::Train zug;
  follower::followerTrainState st;
  follower::autoState a;
};

// The first stop gives Halte 1 and is news, the second and third return false, the fourth sets Aus
// with Halte 4. The texts say 3 because three new attempts lie between the first stop and the
// fourth.
TEST_F(Zwangshalt, TheSameStopRepeatsSilentlyAndTheFourthInOneBlockIsFinal) {
  EXPECT_TRUE(merken("dunkel"));
  ASSERT_TRUE(a.Wachhund);
  EXPECT_EQ(a.Wachhund->Block, "A");
  EXPECT_EQ(a.Wachhund->Halte, 1);
  EXPECT_EQ(a.Wachhund->Satz.Text,
            "Kein Fortschritt in A: der Melder dort ist dunkel — wohl stromlos liegengeblieben "
            "(Weichen-Herzstück?), bitte anschieben");
  EXPECT_FALSE(merken("dunkel"));
  EXPECT_FALSE(merken("dunkel"));
  EXPECT_FALSE(a.Wachhund->Aus);
  EXPECT_TRUE(endgueltig().empty());
  EXPECT_FALSE(merken("dunkel"));
  EXPECT_TRUE(a.Wachhund->Aus);
  EXPECT_EQ(a.Wachhund->Halte, 4);
  EXPECT_EQ(a.Wachhund->Satz.Text,
            "Endgültig angehalten in A: auch nach 3 Versuchen kein Fortschritt — bitte nachsehen, "
            "dann Automatik aus und wieder an");
  EXPECT_EQ(endgueltig(), std::vector<std::string>{
                              "Wachhund: Zug T macht in A auch nach 3 Versuchen keinen Fortschritt "
                              "— endgültig angehalten, die Straße bleibt gebucht. Bitte nachsehen "
                              "(hängt er fest, ist er entgleist?); Automatik aus und wieder an "
                              "oder neu aufstellen gibt ihn frei"});
}

// The count runs dunkel 1, weiche 2, strom still 2, dunkel 3, weiche 4. A new cause changes the
// text and the return value but does not restart the count.
TEST_F(Zwangshalt, ChangingCausesAreNewsAndPowerLossIsNoTry) {
  EXPECT_TRUE(merken("dunkel"));
  EXPECT_TRUE(merken("weiche", "W1"));
  EXPECT_EQ(a.Wachhund->Satz.Text,
            "Kein Fortschritt in A: vor dem Zug meldet Weiche W1 belegt — steht er mit der Spitze "
            "darauf?");
  // A stop because power is off keeps the count.
  EXPECT_TRUE(merken("strom"));
  EXPECT_EQ(a.Wachhund->Halte, 2);
  EXPECT_EQ(a.Wachhund->Satz.Text, "Kein Fortschritt in A: der Fahrstrom ist aus");
  // dunkel has occurred before, but the last remembered cause is strom, so it is news again.
  EXPECT_TRUE(merken("dunkel"));
  EXPECT_EQ(a.Wachhund->Halte, 3);
  // The cause changes here too, yet the result is false: the fourth counted stop is final, which
  // outranks news.
  EXPECT_FALSE(merken("weiche", "W1"));
  EXPECT_TRUE(a.Wachhund->Aus);
  EXPECT_EQ(endgueltig().size(), 1u);
}

TEST_F(Zwangshalt, AnotherBlockStartsAgainAndMissingInputsOnlyAskForTheLogbook) {
  EXPECT_TRUE(merken("dunkel"));
  EXPECT_FALSE(merken("dunkel"));
  // Two stops have happened in A. In B the count starts at 1, and the same cause is news again
  // because the block is new.
  st.BlockID = "B";
  EXPECT_TRUE(merken("dunkel"));
  EXPECT_EQ(a.Wachhund->Block, "B");
  EXPECT_EQ(a.Wachhund->Halte, 1);
  EXPECT_TRUE(merken("luecke", "s:12"));
  EXPECT_EQ(a.Wachhund->Satz.Text,
            "Kein Fortschritt: RailCom liest den Zug auf s:12 — diesen Melder kennt der Gleisplan "
            "nicht");
  EXPECT_TRUE(merken("sonst"));
  EXPECT_EQ(a.Wachhund->Satz.Text, "Kein Fortschritt in B — Melder ausgefallen oder Zug hängt");
  // No kind (a stop that is not the watchdog's), or no automatic state: written, not counted.
  const follower::wachhundHalt vorher = *a.Wachhund;
  EXPECT_TRUE(merken(""));
  EXPECT_EQ(a.Wachhund->Halte, vorher.Halte);
  // merken cannot serve here: it passes both a and st, and it takes s->mu itself.
  base::MutexLock lock(s->mu);
  EXPECT_TRUE(zwangshaltMerkenLocked(*s, &zug, nullptr, &st, uhr.now(), "dunkel", ""));
  EXPECT_TRUE(zwangshaltMerkenLocked(*s, &zug, &a, nullptr, uhr.now(), "dunkel", ""));
  EXPECT_EQ(a.Wachhund->Halte, vorher.Halte);
}

// Only end 1 of A has a hop, over W to B. PosCm counts from end 0, so a train facing end 1 at 85
// cm has 100 - 85 = 15 cm left, which still counts; at 84 cm it has 16, which does not.
TEST(SpitzeAufWeiche, TheHeadWithin15cmOfTheEndOnTheRefusedTurnout) {
  follower::FahrKarte karte;
  follower::FollowerBlock a;
  a.ID = "A";
  a.CmLen = 100;
  a.Ends.resize(2);
  follower::FollowerHop h;
  h.Block = "B";
  follower::FollowerVia w;
  w.ID = "W";
  w.Name = "Weiche 1";
  h.Via.push_back(w);
  a.Ends[1].push_back(h);
  karte["A"] = a;
  struct Fall {
    std::string name;
    std::function<void(follower::followerTrainState&, follower::torGrund&)> aufbau;
    bool spitze;
  };
  const std::vector<Fall> faelle = {
      {"15 cm before the end, by ID", [](auto&, auto&) {}, true},
      {"16 cm before the end", [](auto& st, auto&) { st.PosCm = 84; }, false},
      {"locked and occupied", [](auto&, auto& g) { g.Code = "turnout-locked-occupied"; }, true},
      {"another code", [](auto&, auto& g) { g.Code = "block-occupied"; }, false},
      {"the train's body", [](auto&, auto& g) { g.Koerper = true; }, false},
      {"another train", [](auto&, auto& g) { g.Wer = "U"; }, false},
      {"by name without ID",
       [](auto&, auto& g) {
         // The default row matches by ID although its name, anders, fits nothing. Here the ID is
         // empty, so the name is compared.
         g.WeicheID.clear();
         g.Weiche = "Weiche 1";
       },
       true},
      {"another turnout", [](auto&, auto& g) { g.WeicheID = "V"; }, false},
      {"head towards end 0, 15 cm from it",
       [](auto& st, auto&) {
         // The distance of 15 cm would fit, but W lies at end 1, behind the head.
         st.ForwardEnd = 0;
         st.PosCm = 15;
       },
       false},
      {"forward end unknown", [](auto& st, auto&) { st.ForwardEnd = -1; }, false},
  };
  for (const Fall& f : faelle) {
    // These defaults give true, and a row changes just what it tests. Wer and Koerper keep their
    // initial values, so the refusal names no other train.
    follower::followerTrainState st;
    st.BlockID = "A";
    st.ForwardEnd = 1;
    st.PosCm = 85;
    follower::torGrund g;
    g.Code = "turnout-occupied";
    g.WeicheID = "W";
    g.Weiche = "anders";
    f.aufbau(st, g);
    EXPECT_EQ(spitzeAufWeiche(&st, karte, g), f.spitze) << f.name;
  }
  EXPECT_FALSE(spitzeAufWeiche(nullptr, karte, follower::torGrund{.Code = "turnout-occupied"}));
}

}  // namespace
}  // namespace talvor::server
