// The deepened target of a train on a station track chain: which blocks of the chain it may
// drive on to, and which of them it takes.
#include "fahrstrasse/ketten.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fahrstrasse/dispatcher.h"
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

// Joins end 1 of a to end 0 of b, over a turnout when asked; both blocks are made as needed.
void verbinden(follower::FahrKarte& k, const std::string& a, const std::string& b,
               bool weiche = false) {
  for (const std::string& id : {a, b})
    if (!k.count(id)) {
      k[id].ID = id;
      k[id].Ends.resize(2);
    }
  follower::FollowerHop h;
  h.Block = b;
  h.ToEnd = 0;
  if (weiche) {
    follower::FollowerVia v;
    v.ID = "W1";
    v.Itf = "s";
    v.Addr = 1;
    h.Via.push_back(v);
  }
  k[a].Ends[1].push_back(h);
  h.Block = a;
  h.ToEnd = 1;
  k[b].Ends[0].push_back(h);
}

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

// Whether two blocks share a chain, asked without building it, against the membership in the
// chain as built: a branch where the walk takes the first link only, a ring, links over a
// turnout, to another station, off the map and without a block, no station test at all, and a
// chain longer than the walk keeps on the stack.
TEST(ChainSame, TheMembershipOfTheBuiltChain) {
  struct Fall {
    const char* was;
    std::function<void(follower::FahrKarte&, std::map<std::string, std::string>&)> bauen;
    bool ohneStation = false;
  } faelle[] = {
      {"a branch at A2",
       [](follower::FahrKarte& k, std::map<std::string, std::string>&) {
         verbinden(k, "A1", "A2");
         verbinden(k, "A2", "A3");
         verbinden(k, "A2", "A4");
         verbinden(k, "A4", "A5");
       }},
      {"a ring of four",
       [](follower::FahrKarte& k, std::map<std::string, std::string>&) {
         verbinden(k, "A1", "A2");
         verbinden(k, "A2", "A3");
         verbinden(k, "A3", "A4");
         verbinden(k, "A4", "A1");
       }},
      {"a turnout, another station, a block off the map and an empty one",
       [](follower::FahrKarte& k, std::map<std::string, std::string>& st) {
         verbinden(k, "A1", "A2");
         verbinden(k, "A2", "A3", true);
         verbinden(k, "A1", "A4");
         st["A4"] = "B";
         verbinden(k, "A4", "A5");
         st["A5"] = "B";
         follower::FollowerHop weg;
         weg.Block = "nix";
         k["A2"].Ends[1].push_back(weg);
         weg.Block.clear();
         k["A3"].Ends[0].push_back(weg);
       }},
      {"every link counts without a station test",
       [](follower::FahrKarte& k, std::map<std::string, std::string>&) {
         verbinden(k, "A1", "A2");
         verbinden(k, "A2", "A3");
         verbinden(k, "A3", "A4", true);
         verbinden(k, "A4", "A5");
       },
       true},
      {"twenty in a row",
       [](follower::FahrKarte& k, std::map<std::string, std::string>&) {
         for (int i = 1; i < 20; ++i)
           verbinden(k, "A" + std::to_string(i), "A" + std::to_string(i + 1));
       }},
  };
  for (const Fall& f : faelle) {
    follower::FahrKarte k;
    std::map<std::string, std::string> station;
    f.bauen(k, station);
    std::vector<std::string> ids{"nix"};
    for (const auto& [id, b] : k) {
      ids.push_back(id);
      station.try_emplace(id, "A");
    }
    const gleicheStation same =
        f.ohneStation ? gleicheStation{} : [&station](const std::string& a, const std::string& b) {
          auto ia = station.find(a), ib = station.find(b);
          return ia != station.end() && ib != station.end() && ia->second == ib->second;
        };
    for (const std::string& a : ids) {
      const std::vector<std::string> kette = followerChainOf(k, a, same);
      for (const std::string& b : ids) {
        const bool soll = a == b || std::find(kette.begin(), kette.end(), b) != kette.end();
        EXPECT_EQ(followerChainSame(k, a, b, same), soll) << f.was << ": " << a << ", " << b;
      }
    }
  }
}

}  // namespace
}  // namespace talvor::fahrstrasse
