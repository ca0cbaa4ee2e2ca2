// The tail in the way at short stop places: covered turnouts and blocks, the other trains'
// remaining plans, and the sentence.
#include "automatik/heck.h"

#include <gtest/gtest.h>

#include "fahrstrasse/dispatcher.h"
#include "karte.h"

namespace talvor::automatik {
namespace {

follower::FollowerVia weiche(const std::string& id, const std::string& name = "",
                             double heckAbstand = 0) {
  follower::FollowerVia v;
  v.ID = id;
  v.Name = name;
  v.Itf = "s";
  v.Addr = 5;
  v.Proto = "dcc";
  v.HeckAbstandCm = heckAbstand;
  return v;
}

// U's route: from X over hop 0 (turnout W0, block V) and hop 1 (turnout W1, block P).
std::shared_ptr<follower::heldRoute> planVonU(int64_t kopf) {
  auto r = std::make_shared<follower::heldRoute>();
  r->from = "X";
  follower::routeHop a;
  a.Block = "V";
  a.Via = {weiche("W0")};
  follower::routeHop b;
  b.Block = "P";
  b.Via = {weiche("W1", "Weiche 1")};
  r->hops = {a, b};
  r->headHop = kopf;
  return r;
}

struct Fall {
  fahrstrasse::dispatcher d;
  fahrstrasse::dispatchWorld welt;
  follower::FahrKarte karte;
  fahrstrasse::routeRequest req;
  Fall() {
    karte["C"] = probe::block("C", 100);
    karte["V"] = probe::block("V", 100);
    req.trainID = "T";
    req.lenCm = 150;
    d.held["U"] = planVonU(-1);
  }
  // The path into C: the hop over W1 from V, before it the hop over W0.
  std::vector<heckGlied> weg() const {
    return {{"C", {weiche("W1", "Weiche 1")}, 10}, {"V", {weiche("W0")}, 10}};
  }
  std::pair<bool, follower::torGrund> frage(double platz) {
    heckSicht h(&d, "T", "A", &welt, &karte, req, {});
    return h.imWeg(weg(), "C", 0, platz);
  }
};

TEST(HeckImWeg, ShortStopPlaceRefusedForAnotherTrainsRemainingPlan) {
  Fall f;
  EXPECT_FALSE(f.frage(170).first);  // room ≥ length + 20 cm safety
  auto [weg, g] = f.frage(100);
  ASSERT_TRUE(weg);
  EXPECT_EQ(g.Code, "heck-im-weg");
  EXPECT_EQ(g.Block, "C");
  EXPECT_EQ(g.Weiche, "Weiche 1");
  EXPECT_EQ(g.WeicheID, "W1");
  EXPECT_EQ(g.Wer, "U");

  // U has passed W1 already: only what lies beyond its head counts.
  f.d.held["U"] = planVonU(1);
  EXPECT_FALSE(f.frage(100).first);

  // A turnout whose tail distance is beyond the overhang is not covered.
  Fall lang;
  EXPECT_TRUE(heckBleibt(lang.weg(), lang.karte, 100, 150, 20).weichen.size() == 1);
  std::vector<heckGlied> fern = lang.weg();
  fern[0].via[0].HeckAbstandCm = 80;
  EXPECT_TRUE(heckBleibt(fern, lang.karte, 100, 150, 20).weichen.empty());
  // With an overhang beyond the connection, the block behind is covered too.
  const heckBedeckt weit = heckBleibt(lang.weg(), lang.karte, 10, 150, 20);
  EXPECT_EQ(weit.bloecke, std::vector<std::string>{"V"});
  EXPECT_EQ(weit.weichen.size(), 2u);
}

TEST(HeckImWeg, PlansThroughTheOwnPositionAndUnkeyedTurnoutsNeverCount) {
  {
    Fall f;
    f.d.held["U"]->hops[1].Block = "A";  // through T's start block
    EXPECT_FALSE(f.frage(100).first);
  }
  {
    Fall f;
    f.welt.blockKoerper["P"] = "T";  // a block under T's body
    EXPECT_FALSE(f.frage(100).first);
  }
  {
    Fall f;
    f.welt.turnoutKoerper["s|5|dcc"] = "T";
    EXPECT_FALSE(f.frage(100).first);
  }
  follower::FollowerVia ohne;
  ohne.Addr = -1;
  EXPECT_EQ(planWeiche(ohne), "");
  ohne.Addr = 7;
  EXPECT_EQ(planWeiche(ohne), "");
  ohne.Itf = "s";
  ohne.Proto = "dcc";
  EXPECT_EQ(planWeiche(ohne), "k:s|7|dcc");
  EXPECT_EQ(planWeiche(weiche("W1")), "id:W1");
}

TEST(HeckImWeg, Sentence) {
  fahrstrasse::namenSicht n;
  n.block = [](const std::string& b) { return "Gleis " + b; };
  n.zug = [](const std::string&) { return std::string(); };
  follower::torGrund g;
  g.Code = "heck-im-weg";
  g.Block = "C";
  g.Weiche = "W1";
  g.Wer = "U";
  EXPECT_EQ(heckImWegSatz(n, g).Text,
            "Gleis C ist nur ein knapper Halteplatz: das Heck bliebe auf Weiche W1 stehen, und die "
            "braucht U noch für seine Fahrt");
  g.HeckIn = "V";
  EXPECT_EQ(heckImWegSatz(n, g).Text,
            "Gleis C ist nur ein knapper Halteplatz: das Heck bliebe in Gleis V stehen, und den "
            "braucht U noch für seine Fahrt");
}

}  // namespace
}  // namespace talvor::automatik
