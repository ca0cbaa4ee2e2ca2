// The tail's view in the train-body display: what a train still holds behind it and the one
// sentence a standing train gets.
#include "fahrstrasse/heck_anzeige.h"

#include <gtest/gtest.h>

#include "aufbau.h"

namespace talvor::fahrstrasse {
namespace {

follower::FollowerVia weiche(const std::string& id, int64_t addr) {
  follower::FollowerVia v = probe::weiche1();
  v.ID = id;
  v.Name = id;
  v.Addr = addr;
  return v;
}

std::string text(const json::Value& v) { return v.isNull() ? "" : json::marshal(v).value(); }

// T's route A → B over W1 with its head in B, entered at end 0 and facing end 1; 100 cm long,
// safety distance 20 cm.
struct Strasse : ::testing::Test {
  void SetUp() override {
    karte["A"] = probe::block("A", 100);
    karte["B"] = probe::block("B", 200);
    karte["C"] = probe::block("C", 100);
    follower::routeHop h;
    h.Block = "B";
    h.Via = {weiche("W1", 5)};
    route = halten("T", "A", h);
    d.resTurnout[follower::turnoutKey(h.Via[0])] = resEntry{"T", 1};
    st.BlockID = "B";
    st.ForwardEnd = 1;
    laengen["T"] = 100;
  }
  // A held route of one hop, booked, with the head in it.
  follower::heldRoute* halten(const std::string& train, const std::string& from,
                              const follower::routeHop& hop) {
    auto r = std::make_shared<follower::heldRoute>();
    r->trainID = train;
    r->from = from;
    r->hops.push_back(hop);
    r->bookedTo = 0;
    r->headHop = 0;
    d.held[train] = r;
    return r.get();
  }
  // The hint after one pass with the head `posCm` into B.
  std::string hinweis(double posCm, double step = 0) {
    st.PosCm = posCm;
    st.EffStep = step;
    a = {};
    follower::ZugStaende zs{{"T", st}};
    heckAnzeigeDazu(&a, &d, karte, zs, laengen, {}, 20);
    const json::Value* h = a.hinweise.isNull() ? nullptr : a.hinweise.find("T");
    return h ? h->find("satz")->asString() : "";
  }
  follower::FahrKarte karte;
  dispatcher d;
  follower::heldRoute* route = nullptr;
  follower::followerTrainState st;
  follower::ZugLaengen laengen;
  verfolgung::zugkoerperAnzeige a;
};

TEST(HeckSatz, RoundsUpNeverBelowOne) {
  const std::string m =
      "Das Heck hält noch {weichen} — es fehlen {cm} cm (Zuglänge + Schutzstrecke)";
  for (auto [cm, soll] : {std::pair{35.2, 36}, {0.3, 1}, {36.0, 36}, {0.0, 1}}) {
    const heckHinweis h = heckSatz(m, {"W1", "W2", "W1"}, cm);
    EXPECT_EQ(h.Cm, soll) << cm;
    EXPECT_EQ(h.Satz, "Das Heck hält noch W1, W2 — es fehlen " + std::to_string(soll) +
                          " cm (Zuglänge + Schutzstrecke)");
  }
  EXPECT_EQ(heckSatz("Das Heck hält noch {weichen}", {"W1"}, 12).Cm, 0);
}

TEST_F(Strasse, StandingTrainShortOfClearing) {
  EXPECT_EQ(hinweis(84.8), "Das Heck hält noch W1 — es fehlen 36 cm (Zuglänge + Schutzstrecke)");
  EXPECT_EQ(a.hinweise.find("T")->find("cm")->asNumber(), 36);
  EXPECT_EQ(text(a.heckWeichen), R"({"W1":"T"})");
  // Clear of the turnout: nothing under the tail, the turnout still shown as held.
  EXPECT_EQ(hinweis(130), "");
  EXPECT_EQ(text(a.heckWeichen), R"({"W1":"T"})");
  // Moving: the maps, no hint.
  EXPECT_EQ(hinweis(84.8, 0.5), "");
  EXPECT_EQ(text(a.heckWeichen), R"({"W1":"T"})");
  EXPECT_TRUE(a.hinweise.isNull());
  // Turned against the route: the held turnouts.
  st.ForwardEnd = 0;
  EXPECT_EQ(hinweis(84.8), "Das Heck hält noch W1");
  st.ForwardEnd = 1;
  // On a zig-zag trip the maps stay, the hint goes.
  route->saegeHalt = 10;
  EXPECT_EQ(hinweis(84.8), "");
  EXPECT_EQ(text(a.heckWeichen), R"({"W1":"T"})");
}

TEST_F(Strasse, TurnoutMetAgainAheadAndBodyBlocks) {
  follower::routeHop weiter;
  weiter.Block = "C";
  weiter.Via = {weiche("W1", 5)};
  route->hops.push_back(weiter);
  route->bookedTo = 1;
  a.bloecke = {{"A", "T"}, {"B", "T"}, {"C", "U"}};
  st.PosCm = 84.8;
  follower::ZugStaende zs{{"T", st}};
  heckAnzeigeDazu(&a, &d, karte, zs, laengen, {}, 20);
  EXPECT_TRUE(a.heckWeichen.isNull());
  EXPECT_EQ(text(a.heckBloecke), R"({"A":"T"})");
}

// Two trains with routes whose marks alternate in the maps' order: each train's tail lists its
// own marks only, and a mark shared by both ("*") is nobody's.
TEST_F(Strasse, MarksOfTwoTrainsStayApart) {
  karte["E"] = probe::block("E", 100);
  follower::routeHop h;
  h.Block = "E";
  halten("U", "D", h);
  laengen["U"] = 50;
  follower::followerTrainState su;
  su.BlockID = "E";
  su.ForwardEnd = 1;
  su.PosCm = 90;
  st.PosCm = 150;
  a.bloecke = {{"A", "T"}, {"C", "U"}, {"D", "U"}, {"E", "U"}, {"F", "*"}, {"G", "T"}};
  a.weichen = {{"W7", "U"}, {"W8", "T"}, {"W9", "U"}};
  follower::ZugStaende zs{{"T", st}, {"U", su}};
  heckAnzeigeDazu(&a, &d, karte, zs, laengen, {}, 20);
  EXPECT_EQ(text(a.heckBloecke), R"({"A":"T","C":"U","D":"U","G":"T"})");
  EXPECT_EQ(text(a.heckWeichen), R"({"W1":"T","W7":"U","W8":"T","W9":"U"})");
}

// A train without route, 120 cm long, its head 80 cm into A: 40 cm stick out behind over the
// connection to X, W2 right at its start and W3 50 cm further.
TEST(HeckKoerperSatz, BodyOutOfItsBlock) {
  follower::FahrKarte karte;
  karte["A"] = probe::block("A", 200);
  follower::FollowerHop h;
  h.Block = "X";
  h.Via = {weiche("W2", 2), weiche("W3", 3)};
  h.Pieces = {{.ID = "W2", .LenCm = 10.0}, {.ID = "g", .LenCm = 40.0}, {.ID = "W3", .LenCm = 10.0}};
  karte["A"].Ends[0].push_back(h);
  follower::followerTrainState st;
  st.BlockID = "A";
  st.ForwardEnd = 1;
  st.PosCm = 80;
  const follower::WeichenLagen lagen{{"W2", 1}, {"W3", 1}};
  auto satz = [&](std::map<std::string, std::string> weichen, double len = 120) {
    auto h = heckKoerperSatz(weichen, "T", karte, st, lagen, len);
    return h ? h->Satz : "";
  };
  EXPECT_EQ(satz({{"W2", "T"}, {"W3", "T"}}),
            "Das Heck steht noch auf W2 — es ragt 40 cm aus dem Block");
  EXPECT_EQ(satz({{"W3", "T"}}), "Das Heck ragt 40 cm aus dem Block — W3 gilt als belegt");
  EXPECT_EQ(satz({{"W2", "U"}}), "");
  EXPECT_EQ(satz({{"W2", "T"}}, 80), "");
  // A connection whose turnouts do not lie for it is not where the body is.
  auto h2 = heckKoerperSatz({{"W2", "T"}}, "T", karte, st, {{"W2", 0}, {"W3", 1}}, 120);
  EXPECT_FALSE(h2);
}

}  // namespace
}  // namespace talvor::fahrstrasse
