// Detours of a waiting route on a hand-built map: A → B → C or C2 → D; T waits in B before C.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/json.h"
#include "base/mutex.h"
#include "fahrstrasse/regeln.h"
#include "server/betrieb/optionen.h"
#include "server/fahrstrasse/umweg.h"
#include "server/log_ring.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using follower::FollowerVia;
using follower::routeHop;

follower::FollowerBlock block(const std::string& id) {
  follower::FollowerBlock b;
  b.ID = id;
  b.Name = id;
  b.CmLen = 100;
  b.Ends.resize(2);
  return b;
}

FollowerVia weiche(const std::string& id, int64_t addr, int64_t pos) {
  FollowerVia v;
  v.ID = id;
  v.Name = id;
  v.Itf = "z";
  v.Addr = addr;
  v.Proto = "dcc";
  v.Pos = pos;
  return v;
}

class Umweg : public ServerFixture {
 protected:
  std::unique_ptr<Server> s;
  follower::FahrKarte karte;
  follower::followerLauf lauf;
  follower::followerTrainState st;
  follower::goOrder order;
  fahrstrasse::dispatchWorld w;
  fahrstrasse::regelSlots regeln;
  std::map<std::string, std::string> fzg;
  follower::heldRoute* r = nullptr;
  base::Time t0;

  void verbinde(const std::string& a, const std::string& b, std::vector<FollowerVia> via = {}) {
    follower::FollowerHop h;
    h.Block = b;
    h.ToEnd = 0;
    for (const FollowerVia& v : via) h.Via.push_back(v);
    karte[a].Ends[1].push_back(h);
    h.Block = a;
    h.ToEnd = 1;
    karte[b].Ends[0].push_back(h);
  }
  routeHop hop(const std::string& b, std::vector<FollowerVia> via = {}) {
    routeHop h;
    h.Block = b;
    h.Via = std::move(via);
    return h;
  }

  void SetUp() override TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    s = bauen();
    t0 = uhr.now();
    for (const char* b : {"A", "B", "C", "C2", "D"}) karte[b] = block(b);
    verbinde("A", "B");
    verbinde("B", "C", {weiche("W1", 1, 0)});
    verbinde("B", "C2", {weiche("W1", 1, 1)});
    verbinde("C", "D", {weiche("W2", 2, 0)});
    verbinde("C2", "D", {weiche("W2", 2, 1)});
    lauf.topo = karte;
    w.karte = &lauf.topo;
    w.trainBlock["T"] = "A";
    // V stands in C.
    w.trainBlock["V"] = "C";
    w.blockOccupied["C"] = true;
    st.BlockID = "A";
    st.ForwardEnd = 1;
    st.PosCm = 50;
    regeln.fzgRegelnFor = [this](const std::string& train) {
      fahrstrasse::fzgRegeln f;
      if (train == "T") f.fzg = fzg;
      for (const auto& [b, regel] : fzg) f.fzgWer[b] = "Zug „T“";
      return f;
    };
    base::MutexLock lock(s->mu);
    project::Train t;
    t.ID = "T";
    t.Name = "T";
    s->project.Trains = {t};
    s->dispatcher->regeln = &regeln;
    fahrstrasse::dispatcher& d = *s->dispatcher;
    r = &follower::storeHeld(
        d.held, d.genSeq, "T", "A",
        {hop("B"), hop("C", {weiche("W1", 1, 0)}), hop("D", {weiche("W2", 2, 0)})}, false, false,
        t0);
    r->bookedTo = r->confirmedTo = 0;
    d.resBlock["A"] = d.resBlock["B"] = {"T", -1};
    wartet("occupied");
  }
  void wartet(const std::string& code) {
    r->waitWhy = code + ":C";
    r->waitGrund = {};
    r->waitGrund.Code = code;
    r->waitGrund.Block = "C";
  }
  void modus(const std::string& betrieb, const std::string& zug = "",
             bool komplett = false) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    base::MutexLock lock(s->mu);
    betriebOptions o;
    o.RerouteMode = betrieb;
    o.RerouteFullRebook = komplett;
    ASSERT_TRUE(s->project.PutSection(kBetriebSektion, o));
    json::Value::Object opt;
    if (!zug.empty()) opt["reroute"] = zug;
    s->project.Trains[0].Options = json::Value(opt);
  }
  void takt(base::Duration nach, int64_t stufe = 0,
            follower::autoState* a = nullptr) TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    zugZug z;
    base::MutexLock lock(s->mu);
    z.train = &s->project.Trains[0];
    z.st = &st;
    z.now = t0.add(nach);
    z.lok.Step = stufe;
    maybeRerouteLocked(*s, z, a, *r, order, lauf, w);
  }
  std::string weg() const {
    std::string b;
    for (const routeHop& h : r->hops) b += h.Block + " ";
    return b;
  }
  int zeilen(std::string_view text) {
    int n = 0;
    for (const std::string& z : s->logRing().zeilen()) n += z.find(text) != std::string::npos;
    return n;
  }
};

TEST_F(Umweg, InstantTakesTheDetourAtOnce) {
  modus("instant");
  takt(0s, 40);
  EXPECT_EQ(weg(), "B C2 D ");
  EXPECT_EQ(zeilen("UMWEG: T — Umweg zum Ziel D (occupied:C); neuer Weg über 2 Hop(s) bis D."), 1);
  EXPECT_EQ(r->rerouteAt, t0.add(10s));
  EXPECT_TRUE(r->waitWhy.empty());
  EXPECT_EQ(order.BestRemaining, 1e18);
}

TEST_F(Umweg, NoDetourWhenOff) {
  struct fall {
    const char* name;
    std::string betrieb, zug;
    std::string code = "occupied";
  };
  for (const fall& f : std::vector<fall>{{"off, train instant", "off", "instant"},
                                         {"instant, train off", "instant", "off"},
                                         {"yellow run", "instant", "", "melder-anlauf"}}) {
    modus(f.betrieb, f.zug);
    wartet(f.code);
    r->rerouteAt = {};
    takt(0s);
    EXPECT_EQ(weg(), "B C D ") << f.name;
  }
  // A train option "system" keeps the layout's mode.
  modus("instant", "system");
  wartet("occupied");
  takt(0s);
  EXPECT_EQ(weg(), "B C2 D ");
}

TEST_F(Umweg, StandingWaitsTenSecondsAtStandstill) {
  modus("standing");
  takt(0s, 0);
  takt(9s, 0);
  EXPECT_EQ(weg(), "B C D ");
  takt(10s, 30);  // rolling
  EXPECT_EQ(weg(), "B C D ");
  takt(10s, 0);
  EXPECT_EQ(weg(), "B C2 D ");
}

// A roaming automatic train searches as "standing" although detours are off.
TEST_F(Umweg, RoamerSearchesAsStanding) {
  modus("off", "instant");
  follower::autoState a;
  a.On = a.Departed = true;
  a.LastTarget = "D";
  takt(0s, 0, &a);
  EXPECT_EQ(weg(), "B C D ");
  takt(10s, 0, &a);
  EXPECT_EQ(weg(), "B C2 D ");
}

TEST_F(Umweg, SearchesEveryThreeSecondsAtMost) {
  modus("instant");
  w.blockOccupied["C2"] = true;
  w.trainBlock["V2"] = "C2";
  takt(0s, 40);
  EXPECT_EQ(r->rerouteAt, t0.add(3s));
  w.blockOccupied["C2"] = false;
  w.trainBlock.erase("V2");
  takt(2s, 40);
  EXPECT_EQ(weg(), "B C D ");
  takt(3s, 40);
  EXPECT_EQ(weg(), "B C2 D ");
}

// The way frees itself: the wait ends whatever the mode.
TEST_F(Umweg, RecoveryClearsTheWaitWithDetoursOff) {
  modus("off");
  w.blockOccupied["C"] = false;
  w.trainBlock.erase("V");
  takt(0s);
  EXPECT_TRUE(r->waitWhy.empty());
  EXPECT_EQ(weg(), "B C D ");
}

// A vehicle rule forbids C: the recovery check does not take C back, the detour avoids it.
TEST_F(Umweg, VehicleRuleKeepsTheWaitAndTheDetourAvoidsIt) {
  w.blockOccupied["C"] = false;
  w.trainBlock.erase("V");
  fzg["C"] = "no";
  {
    // The steps under way read the rule from the plan, under the lock they hold.
    base::MutexLock lock(s->mu);
    ASSERT_TRUE(json::unmarshal(R"({"blocks":[{"id":"C","fzg":{"zug:T":"no"}}]})",
                                s->project.TrackPlan.Model));
  }
  modus("off");
  wartet("fahrzeug");
  takt(0s);
  EXPECT_EQ(r->waitWhy, "fahrzeug:C");
  modus("instant");
  takt(1s);
  EXPECT_EQ(zeilen("UMWEG: T — Umweg zum Ziel D (fahrzeug:C); neuer Weg über 2 Hop(s) bis D."), 1);
}

// No detour from B; the operator allows a full rebooking from A, over B2, once T stands.
TEST_F(Umweg, FullRebookingFromTheTrainsBlock) {
  karte["B2"] = block("B2");
  verbinde("A", "B2", {weiche("W0", 3, 1)});
  verbinde("B2", "D");
  lauf.topo = karte;
  w.blockOccupied["C2"] = true;
  w.trainBlock["V2"] = "C2";
  modus("instant", "", true);
  takt(0s, 40);
  EXPECT_EQ(weg(), "B C D ");
  takt(3s, 0);
  EXPECT_EQ(weg(), "B2 D ");
  EXPECT_EQ(zeilen("UMWEG: T — Komplett-Neubuchung ab A (Zug steht, Option an); neuer Weg über 2 "
                   "Hop(s) bis D."),
            1);
  EXPECT_FALSE(s->dispatcher->resBlock.contains("B"));
  EXPECT_TRUE(s->dispatcher->resBlock.contains("A"));
}

// No way is left to D (C and C2 held by V and V2): a departed automatic train swings to a
// target it can still reach, Z behind B (a block with a sensor and a way on, as a target needs),
// and the route's target counts as named no more.
TEST_F(Umweg, AnAutomaticTrainSwingsToAnotherTarget) {
  for (const char* b : {"Z", "E"}) {
    karte[b] = block(b);
    karte[b].Melders.push_back(follower::FollowerMelder{.Itf = "z", .Addr = std::string("1.") + b});
  }
  verbinde("B", "Z", {weiche("W1", 1, 2)});
  verbinde("Z", "E");
  lauf.topo = karte;
  w.blockOccupied["C2"] = true;
  w.trainBlock["V2"] = "C2";
  modus("instant");
  follower::autoState a;
  a.On = a.Departed = true;
  a.LastTarget = "D";
  r->zielBenannt = true;
  // Not departed yet: no swing.
  a.Departed = false;
  takt(0s, 40, &a);
  EXPECT_EQ(weg(), "B C D ");
  a.Departed = true;
  r->rerouteAt = {};
  takt(3s, 40, &a);
  EXPECT_EQ(weg(), "B Z ");
  EXPECT_EQ(a.LastTarget, "Z");
  EXPECT_FALSE(r->zielBenannt);
  EXPECT_EQ(zeilen("UMWEG: T — Ziel-Schwenk auf Z (kein Weg zum alten Ziel); neuer Weg über 1 "
                   "Hop(s) bis Z."),
            1);
}

}  // namespace
}  // namespace talvor::server
