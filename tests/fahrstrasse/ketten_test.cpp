// The deepened target of a train on a station track chain: which blocks of the chain it may
// drive on to, and which of them it takes.
#include <gtest/gtest.h>

#include <functional>

#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/ketten.h"
#include "fahrstrasse/regeln.h"
#include "fahrstrasse/welt.h"

namespace talvor::fahrstrasse {
namespace {

// X reaches A1 over turnout W9; A1, A2, A3 of station A follow without turnouts, then the open
// line B. Every block has a sensor; train T stands in X.
struct Bahnhof {
  follower::FahrKarte karte;
  std::map<std::string, std::string> station{{"A1", "A"}, {"A2", "A"}, {"A3", "A"}};
  dispatcher d;
  regelSlots regeln;
  dispatchWorld w;
  routeRequest req;
  std::map<std::string, bool> belegt;

  Bahnhof() {
    for (const char* id : {"X", "A1", "A2", "A3", "B"}) {
      follower::FollowerBlock b;
      b.ID = id;
      b.CmLen = 100;
      b.Ends.resize(2);
      b.Melders.push_back(follower::FollowerMelder{.Itf = "s", .Addr = std::string("1.") + id});
      karte[id] = b;
    }
    verbinden("X", "A1", true);
    verbinden("A1", "A2");
    verbinden("A2", "A3");
    verbinden("A3", "B");
    d.regeln = &regeln;
    w.karte = &karte;
    w.trainBlock["T"] = "X";
    req.trainID = "T";
    req.from = "X";
    req.forwardEnd = 1;
    req.lenCm = 50;
  }
  void verbinden(const std::string& a, const std::string& b, bool weiche = false) {
    follower::FollowerHop h;
    h.Block = b;
    h.ToEnd = 0;
    if (weiche) {
      follower::FollowerVia v;
      v.ID = "W9";
      v.Itf = "s";
      v.Addr = 9;
      v.Proto = "dcc";
      h.Via.push_back(v);
    }
    karte[a].Ends[1].push_back(h);
    h.Block = a;
    h.ToEnd = 1;
    karte[b].Ends[0].push_back(h);
  }
  std::string ziel(const std::string& to, const dispatcher* mit) {
    const gleicheStation same = [this](const std::string& a, const std::string& b) {
      auto ia = station.find(a), ib = station.find(b);
      return ia != station.end() && ib != station.end() && ia->second == ib->second;
    };
    return chainDeepenFor(mit, karte, "T", "X", to, belegt, w, req, same);
  }
  std::string ziel(const std::string& to) { return ziel(to, &d); }
};

TEST(ChainDeepenFor, TheDeepestBlockTheTrainMayUseAndReach) {
  struct Fall {
    const char* was;
    std::function<void(Bahnhof&)> aendern;
    const char* ziel;
  } faelle[] = {
      {"all free", [](Bahnhof&) {}, "A3"},
      {"A3 occupied", [](Bahnhof& b) { b.belegt["A3"] = true; }, "A2"},
      {"A3 locked", [](Bahnhof& b) { b.karte["A3"].Locked = true; }, "A2"},
      {"A3 without sensor address",
       [](Bahnhof& b) { b.karte["A3"].Melders[0].Addr.clear(); }, "A2"},
      {"A3 held for U", [](Bahnhof& b) { b.d.resBlock["A3"] = {"U", -1}; }, "A2"},
      {"A3 held for T itself", [](Bahnhof& b) { b.d.resBlock["A3"] = {"T", -1}; }, "A3"},
      {"U stands in A3", [](Bahnhof& b) { b.w.trainBlock["U"] = "A3"; }, "A2"},
      {"A2 locked stops the walk", [](Bahnhof& b) { b.karte["A2"].Locked = true; }, "A1"},
      {"A3 a dead end", [](Bahnhof& b) { b.karte["A3"].Ends[1].clear(); }, "A2"},
      {"A3 a dead end, push-pull train",
       [](Bahnhof& b) {
         b.karte["A3"].Ends[1].clear();
         b.req.cab = true;
       },
       "A3"},
      {"A3 a pass-through block", [](Bahnhof& b) { b.karte["A3"].MustChain = true; }, "A2"},
      {"A3 single-track, may be a target",
       [](Bahnhof& b) {
         b.karte["A3"].Einspur = true;
         b.karte["A3"].ZielFrei = true;
       },
       "A3"},
  };
  for (const Fall& f : faelle) {
    Bahnhof b;
    f.aendern(b);
    EXPECT_EQ(b.ziel("A1"), f.ziel) << f.was;
  }
}

TEST(ChainDeepenFor, UnchangedForTheMiddleWithoutStationsOrDispatcher) {
  Bahnhof b;
  EXPECT_EQ(b.ziel("A1", nullptr), "A1");
  EXPECT_EQ(b.ziel(""), "");
  EXPECT_EQ(b.ziel("A2"), "A2");  // coming from outside into the middle
  b.station.clear();
  EXPECT_EQ(b.ziel("A1"), "A1");
}

}  // namespace
}  // namespace talvor::fahrstrasse
