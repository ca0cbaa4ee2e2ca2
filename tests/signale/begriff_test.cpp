#include "signale/begriff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <span>
#include <vector>

#include "base/json.h"
#include "follower/block_bild.h"
#include "follower/melder_sicht.h"
#include "signale/nebeneinander.h"

namespace talvor::signale {
namespace {

using follower::FollowerBlock;
using follower::FollowerHop;

FollowerHop hop(const char* block) {
  FollowerHop h;
  h.Block = block;
  return h;
}

SignalStand stand(const char* id, const char* haupt) {
  SignalStand s;
  s.ID = id;
  s.Haupt = haupt;
  return s;
}

// A, B, C in line: A end 1 → B entered at its end 0, B end 1 → C entered at its end 0.
struct Anlage {
  follower::FahrKarte topo;
  follower::BlockBelegung belegt;
  follower::FollowerSpeed speed;
  HeldRoutes held;
  std::map<std::string, std::string> stromlos;
  double weicheCmS = 0;
  bool mitSpeed = false;

  Anlage() {
    for (const char* id : {"A", "B", "C"}) {
      FollowerBlock b;
      b.ID = id;
      b.Name = std::string("Gleis ") + id;
      b.CmLen = 100;
      b.Ends.resize(2);
      topo[id] = b;
    }
    topo["A"].Ends[1].push_back(hop("B"));
    topo["B"].Ends[1].push_back(hop("C"));
  }
  // A route of `train` from A over B to C, booked and confirmed to `bis`.
  heldRoute& route(const std::string& train, int64_t booked, int64_t confirmed,
                   const std::string& from = "A") {
    auto r = std::make_shared<heldRoute>();
    r->trainID = train;
    r->from = from;
    if (from == "A") r->hops.push_back(routeHop{.Block = "B", .ToEnd = 0});
    r->hops.push_back(routeHop{.Block = "C", .ToEnd = 0});
    r->bookedTo = booked;
    r->confirmedTo = confirmed;
    held[train] = r;
    return *r;
  }
  signalUmfeld umfeld(bool melden = false) {
    signalUmfeld u;
    u.topo = &topo;
    u.belegt = &belegt;
    u.speed = mitSpeed ? &speed : nullptr;
    u.held = &held;
    u.blockLabel = [this](const std::string& b) { return topo[b].Name; };
    u.stromlos = [this](const std::string& b) {
      auto it = stromlos.find(b);
      return it != stromlos.end() && !it->second.empty();
    };
    u.kurzschlussMelden = melden;
    u.weichenLimitCmS = [this](const routeHop& h) { return h.Block == "B" ? weicheCmS : 0.0; };
    return u;
  }
};

follower::FollowerSignal signal(const std::string& id, const std::string& block, int64_t ende,
                                const std::string& art) {
  follower::FollowerSignal s;
  s.ID = id;
  s.Block = block;
  s.EndIdx = ende;
  s.Art = art;
  s.Name = id;
  return s;
}

TEST(SignalBegriff, MainAspectPerCase) {
  struct Fall {
    const char* name;
    std::function<void(Anlage&)> lage;
    bool melden;
    const char* begriff;
    const char* grund;
  };
  const std::vector<Fall> faelle = {
      {"keine Strasse", [](Anlage&) {}, false, "halt", "keine Fahrstraße gebucht"},
      {"nicht bestaetigt", [](Anlage& a) { a.route("T", 1, -1); }, false, "halt",
       "Fahrweg noch nicht gestellt"},
      {"passiert", [](Anlage& a) { a.route("T", 1, 1).headHop = 0; }, false, "halt",
       "Zug hat das Signal bereits passiert"},
      {"gesperrt",
       [](Anlage& a) {
         a.route("T", 1, 1);
         a.topo["B"].Locked = true;
       },
       false, "halt", "Gleis B ist gesperrt"},
      {"belegt",
       [](Anlage& a) {
         a.route("T", 1, 1);
         a.belegt["B"] = true;
       },
       false, "halt", "Gleis B ist belegt"},
      {"stromlos",
       [](Anlage& a) {
         a.route("T", 1, 1);
         a.stromlos["B"] = "Booster aus";
       },
       false, "halt", "Gleis B hat keinen Fahrstrom"},
      {"stromlos gemeldet",
       [](Anlage& a) {
         a.route("T", 1, 1);
         a.stromlos["B"] = "Booster aus";
       },
       true, "fahrt", ""},
      {"endet davor", [](Anlage& a) { a.route("T", 0, 0, "X").hops[0].Block = "A"; }, false, "halt",
       "Fahrstraße endet in Gleis A"},
      {"rangier", [](Anlage& a) { a.route("T", 1, 1).rangier = true; }, false, "rangier", ""},
      {"frei", [](Anlage& a) { a.route("T", 1, 1); }, false, "fahrt", ""},
      {"Strecke 0 mit Grenze",
       [](Anlage& a) {
         a.route("T", 1, 1);
         a.mitSpeed = true;
         a.weicheCmS = 10;
       },
       false, "langsam", ""},
  };
  for (const Fall& f : faelle) {
    Anlage a;
    f.lage(a);
    const hauptBegriff h = signalHauptBegriff(a.umfeld(f.melden), "A", 1);
    EXPECT_EQ(h.begriff, f.begriff) << f.name;
    EXPECT_EQ(h.grund, f.grund) << f.name;
  }
  // Without a dispatcher nothing is booked.
  Anlage a;
  signalUmfeld u = a.umfeld();
  u.held = nullptr;
  EXPECT_EQ(signalHauptBegriff(u, "A", 1).grund, "keine Fahrstraße gebucht");
}

TEST(SignalBegriff, TheFirstTrainDecidesAndTheSlowSectionKeepsItsSpeedAtHalt) {
  Anlage a;
  a.route("Z", 1, -1);
  a.route("M", 1, 1).rangier = true;
  EXPECT_EQ(signalHauptBegriff(a.umfeld(), "A", 1).begriff, "rangier");
  EXPECT_EQ(signalHauptBegriff(a.umfeld(), "A", 1).route->trainID, "M");

  // Layout 120 km/h, turnout 40 km/h, scale 87.
  Anlage b;
  b.mitSpeed = true;
  b.speed.Layout = 120;
  b.speed.Nenner = 87;
  b.weicheCmS = 40 * kKmhZuCmS / 87;
  b.route("T", 1, 1);
  EXPECT_EQ(signalHauptBegriff(b.umfeld(), "A", 1).begriff, "langsam");
  EXPECT_NEAR(signalHauptKmh(b.umfeld(), "A", 1), 40, 1e-9);
  b.belegt["B"] = true;
  EXPECT_EQ(signalHauptBegriff(b.umfeld(), "A", 1).begriff, "halt");
  EXPECT_NEAR(signalHauptKmh(b.umfeld(), "A", 1), 40, 1e-9);
}

TEST(SignalBegriff, RecordsOfDistantCombinedAndRemovedSignals) {
  Anlage a;
  a.route("T", 0, 0).rangier = true;
  signalStaende st;
  const base::Time t0 = base::Time::fromUnixMilli(1000);
  std::vector<follower::FollowerSignal> sig = {signal("K", "A", 1, "kombi"),
                                               signal("V", "B", 1, "vor")};
  signaleUpdate(a.umfeld(), sig, {}, {}, t0, st);
  EXPECT_EQ(st.signale["K"].Haupt, "rangier");
  EXPECT_EQ(st.signale["K"].Vor, "vrDunkel");
  // A distant signal alone at its end tells why.
  EXPECT_EQ(st.signale["V"].Vor, "vrHalt");
  EXPECT_EQ(st.signale["V"].Grund, "Fahrstraße endet in Gleis B");
  EXPECT_TRUE(st.signaleDirty);
  EXPECT_TRUE(st.signalFahrtSeit.contains("A|1"));

  // A combined signal with no further main signal expects a stop; with a main signal at the
  // next end it expects that one's aspect, and a distant signal there tells no reason.
  Anlage b;
  b.route("T", 1, 1);
  signalStaende st2;
  signaleUpdate(b.umfeld(), {signal("K", "A", 1, "kombi")}, {}, {}, t0, st2);
  EXPECT_EQ(st2.signale["K"].Haupt, "fahrt");
  EXPECT_EQ(st2.signale["K"].Vor, "vrHalt");
  EXPECT_EQ(st2.signale["K"].VorKmh, 0);
  sig = {signal("K", "A", 1, "kombi"), signal("V", "B", 1, "vor"), signal("H", "B", 1, "haupt")};
  signaleUpdate(b.umfeld(), sig, {}, {}, t0, st2);
  EXPECT_EQ(st2.signale["H"].Haupt, "fahrt");
  EXPECT_EQ(st2.signale["V"].Vor, "vrFahrt");
  EXPECT_EQ(st2.signale["V"].Grund, "");
  EXPECT_EQ(st2.signale["K"].Vor, "vrFahrt");

  // Removing all signals empties the records once.
  st2.signaleSent = st2.signale;
  st2.signaleDirty = false;
  signaleUpdate(b.umfeld(), {}, {}, {}, t0, st2);
  EXPECT_TRUE(st2.signale.empty());
  EXPECT_TRUE(st2.signaleDirty);
  st2.signaleDirty = false;
  signaleUpdate(b.umfeld(), {}, {}, {}, t0, st2);
  EXPECT_FALSE(st2.signaleDirty);
}

// The records are written over last tick's: an end or a record of a signal that left the list
// must not outlive it, and a list naming one id twice keeps the later signal's record.
TEST(SignalBegriff, RecordsFollowTheListFromTickToTick) {
  Anlage b;
  b.route("T", 1, 1);
  const auto rec = [](const char* id, const char* haupt, const char* vor) {
    SignalStand s = stand(id, haupt);
    s.Vor = vor;
    return s;
  };
  const std::vector<follower::FollowerSignal> beide = {signal("K", "A", 1, "kombi"),
                                                       signal("H", "B", 1, "haupt")};
  const SignalMap beideStehen = {{"K", rec("K", "fahrt", "vrFahrt")},
                                 {"H", rec("H", "fahrt", "")}};
  struct Takt {
    const char* name;
    std::vector<follower::FollowerSignal> liste;
    SignalMap erwartet;
    bool dirty;
  };
  const std::vector<Takt> takte = {
      {"beide", beide, beideStehen, true},
      {"beide wieder", beide, beideStehen, false},
      {"ohne H", {signal("K", "A", 1, "kombi")}, {{"K", rec("K", "fahrt", "vrHalt")}}, true},
      {"ohne H wieder", {signal("K", "A", 1, "kombi")}, {{"K", rec("K", "fahrt", "vrHalt")}},
       false},
      {"K zweimal",
       {signal("K", "A", 1, "kombi"), signal("K", "B", 1, "haupt")},
       {{"K", rec("K", "fahrt", "")}},
       true},
      {"nur Vorsignal", {signal("V", "B", 1, "vor")}, {{"V", rec("V", "", "vrFahrt")}}, true},
      {"keine", {}, {}, true},
      {"beide zurueck", beide, beideStehen, true},
  };
  signalStaende st;
  const base::Time t0 = base::Time::fromUnixMilli(1000);
  for (const Takt& t : takte) {
    SCOPED_TRACE(t.name);
    signaleUpdate(b.umfeld(), t.liste, {}, {}, t0, st);
    EXPECT_EQ(st.signale, t.erwartet);
    EXPECT_EQ(st.signaleDirty, t.dirty);
    // As the tick does with the records it sent.
    st.signaleSent = st.signale;
    st.signaleDirty = false;
  }
}

TEST(SignalBegriff, HandLocksRestartTheProceedTimeAndHandSettingsReplaceTheRecord) {
  Anlage a;
  a.route("T", 1, 1);
  signalStaende st;
  std::vector<follower::FollowerSignal> sig = {signal("S", "A", 1, "haupt")};
  const base::Time t0 = base::Time::fromUnixMilli(1000);
  const base::Time t1 = base::Time::fromUnixMilli(5000);
  signaleUpdate(a.umfeld(), sig, {}, {}, t0, st);
  EXPECT_EQ(st.signalFahrtSeit["A|1"], t0);
  signaleUpdate(a.umfeld(), sig, {{"A|1", {"S", "S", false}}}, {}, t1, st);
  EXPECT_FALSE(st.signalFahrtSeit.contains("A|1"));
  EXPECT_EQ(st.signale["S"].Haupt, "fahrt");
  signaleUpdate(a.umfeld(), sig, {}, {{"S", stand("x", "halt")}}, t1, st);
  EXPECT_EQ(st.signalFahrtSeit["A|1"], t1);
  EXPECT_EQ(st.signale["S"], stand("S", "halt"));
}

// The kept row of block ends against the row made anew, after each change of routes and map.
TEST(SignalBegriff, KeptBlockEndsFollowEveryChange) {
  follower::FahrKarte topo;
  auto block = [&](const std::string& id) -> FollowerBlock& {
    FollowerBlock& b = topo[id];
    b.ID = id;
    b.CmLen = 100;
    b.Ends.resize(2);
    return b;
  };
  // A ring R0 … R3, and X whose two ends both lead into Y, told apart by turnout W.
  for (int i = 0; i < 4; ++i)
    block("R" + std::to_string(i))
        .Ends[1]
        .push_back(hop(("R" + std::to_string((i + 1) % 4)).c_str()));
  auto weiche = [](const char* id, int64_t pos) {
    follower::FollowerVia v;
    v.ID = id;
    v.Pos = pos;
    return v;
  };
  for (int64_t e = 0; e < 2; ++e) {
    FollowerHop h = hop("Y");
    h.Via.push_back(weiche("W", 1 - e));
    block("X").Ends[static_cast<size_t>(e)].push_back(h);
  }
  block("Y");
  // V leads into X.
  block("V").Ends[1].push_back(hop("X"));
  HeldRoutes held;
  auto route = [&](const std::string& train, const std::string& from,
                   const std::vector<std::string>& hops, int64_t booked) -> heldRoute& {
    auto r = std::make_shared<heldRoute>();
    r->trainID = train;
    r->from = from;
    for (const std::string& b : hops) r->hops.push_back(routeHop{.Block = b, .ToEnd = 0});
    r->bookedTo = booked;
    // Set, so the aspects read the blocks behind the signals.
    r->confirmedTo = booked;
    held[train] = r;
    return *r;
  };
  route("Z1", "R0", {"R1", "R2", "R3"}, 1);
  route("Z2", "X", {"Y"}, 0).hops[0].Via.push_back(weiche("W", 0));
  std::shared_ptr<const void> karte = std::make_shared<int>(1);

  struct Schritt {
    const char* name;
    std::function<void()> aendern;
  };
  const std::vector<Schritt> schritte = {
      {"start", [] {}},
      {"booked further", [&] { held["Z1"]->bookedTo = 2; }},
      {"turnout position", [&] { held["Z2"]->hops[0].Via[0].Pos = 1; }},
      {"turnout id", [&] { held["Z2"]->hops[0].Via[0].ID = "V"; }},
      {"hop entry end", [&] { held["Z1"]->hops[0].ToEnd = 1; }},
      {"hop leaves by", [&] { held["Z1"]->hops[1].VonEnde = 0; }},
      {"hop dropped",
       [&] {
         held["Z1"]->hops.pop_back();
         held["Z1"]->bookedTo = 1;
       }},
      {"start block", [&] { held["Z1"]->from = "R1"; }},
      {"train sorting first", [&] { route("Z0", "R1", {"R2"}, 0); }},
      {"train renamed", [&] { held["Z0"]->trainID = "Z9"; }},
      // As many routes as before, each in another place.
      {"one route for another",
       [&] {
         held.erase("Z0");
         route("Y0", "R3", {"R0"}, 0);
       }},
      {"same route anew", [&] { held["Z1"] = std::make_shared<heldRoute>(*held["Z1"]); }},
      {"no route object", [&] { held["Z3"] = nullptr; }},
      // The hops a route releases behind its train leave its front; the others move up.
      {"long route", [&] { route("Z4", "R2", {"R3", "R0", "R1"}, 2); }},
      {"hops released behind the train",
       [&] {
         held["Z4"]->releasedTo = 0;
         held["Z4"]->trimReleased();
       }},
      {"booked on after the release",
       [&] {
         held["Z4"]->hops.push_back(routeHop{.Block = "R2", .ToEnd = 0});
         held["Z4"]->bookedTo = 2;
       }},
      {"released hop by hop",
       [&] {
         held["Z4"]->releasedTo = 1;
         held["Z4"]->trimReleased();
         held["Z4"]->hops[0].ToEnd = 1;
       }},
      {"block passed twice",
       [&] {
         route("Z1", "R0", {"R1", "R2", "R3", "R0", "R1"}, 4);
       }},
      {"head moved", [&] { held["Z1"]->headHop = 3; }},
      // Whether a route passes a block twice goes with its blocks, not with its bookings.
      {"blocks passed twice dropped",
       [&] {
         held["Z1"]->hops.resize(3);
         held["Z1"]->bookedTo = 2;
       }},
      {"booked back", [&] { held["Z1"]->bookedTo = 1; }},
      {"start block passed again", [&] { held["Z1"]->hops[2].Block = "R0"; }},
      {"booked on", [&] { held["Z1"]->bookedTo = 2; }},
      {"block locked in place", [&] { topo["R2"].Locked = true; }},
      {"block limit in place", [&] { topo["R1"].MaxKmh = 30; }},
      {"route through X again",
       [&] { route("Z2", "X", {"Y"}, 0).hops[0].Via.push_back(weiche("W", 0)); }},
      // The turnout decides by which end the route leaves X: found while booked, kept while
      // booked back, changed there, and read anew once booked over it again.
      {"route from V through X",
       [&] { route("Z5", "V", {"X", "Y"}, 1).hops[1].Via.push_back(weiche("W", 1)); }},
      {"booked back before the turnout", [&] { held["Z5"]->bookedTo = 0; }},
      {"turnout past the booked hops", [&] { held["Z5"]->hops[1].Via[0].Pos = 0; }},
      {"booked over the turnout again", [&] { held["Z5"]->bookedTo = 1; }},
      {"block past the booked hops", [&] { held["Z5"]->bookedTo = 0; }},
      {"block past the booked hops changed", [&] { held["Z5"]->hops[1].Block = "V"; }},
      // The end of a hop not yet booked, found ahead over one load of the map, is not the one
      // the next load gives it.
      {"turnout hop past the booked hops again", [&] { held["Z5"]->hops[1].Block = "Y"; }},
      {"new map load",
       [&] {
         std::swap(topo["X"].Ends[0], topo["X"].Ends[1]);
         karte = std::make_shared<int>(2);
       }},
      {"booked over the turnout in the new map", [&] { held["Z5"]->bookedTo = 1; }},
      {"no map identity", [&] { karte = nullptr; }},
      {"routes given up", [&] { held.clear(); }},
  };
  hopTafelMerk merk;
  uint64_t nummerVorher = 0;
  // Per block end the entry found in the kept row and that row's number: it is asked again in
  // every later step that hands over the same number.
  std::map<std::pair<std::string, int64_t>, std::pair<uint64_t, const hopStelle*>> stellen;
  // Held, so a new row cannot take the address of the one before.
  std::shared_ptr<const hopTafel> tafelVorher;
  for (const Schritt& s : schritte) {
    SCOPED_TRACE(s.name);
    s.aendern();
    signalUmfeld u;
    u.topo = &topo;
    u.held = &held;
    follower::FollowerSpeed speed;
    speed.Layout = 120;
    u.speed = &speed;
    signalUmfeld neu = u;
    merk.einsetzen(u, karte);
    // The row number stands exactly while the same row is handed over; none without a map.
    for (int mal = 0; mal < 2; ++mal) {
      signalUmfeld w = neu;
      if (mal == 0) w = u;
      if (mal == 1) merk.einsetzen(w, karte);
      if (!karte) {
        EXPECT_EQ(merk.nummer(), 0u);
      } else {
        EXPECT_NE(merk.nummer(), 0u);
        EXPECT_EQ(merk.nummer() == nummerVorher, w.tafel == tafelVorher);
      }
      nummerVorher = merk.nummer();
      tafelVorher = w.tafel;
    }
    for (const auto& [id, b] : *u.topo)
      for (int64_t e = 0; e < 2; ++e) {
        const routeHopWahl k = signalHop(u, id, e);
        const routeHopWahl d = signalHop(neu, id, e);
        EXPECT_EQ(k.route, d.route) << id << "|" << e;
        EXPECT_EQ(k.idx, d.idx) << id << "|" << e;
        // Where no route leaves, the reason names a route ending there, asked of every route.
        if (!d.route) {
          EXPECT_EQ(signalHauptBegriff(u, id, e).grund, signalZielGrund(neu, id, e))
              << id << "|" << e;
        }
        // Halt for want of a route exactly where none leaves and none ends.
        EXPECT_EQ(signalOhneStrasse(u, id, e),
                  !d.route && signalZielGrund(neu, id, e) == "keine Fahrstraße gebucht")
            << id << "|" << e;
        // The kept row's blocks and signals beyond: the cab record as from a row made anew.
        EXPECT_TRUE(fahrreglerBegriff(u, {}, {}, {}, "Z", id, e, 0) ==
                    fahrreglerBegriff(neu, {}, {}, {}, "Z", id, e, 0))
            << id << "|" << e;
        // An entry found under an earlier step's number gives the main aspect of a row made
        // anew while the number stands.
        auto& [nummer, stelle] = stellen[{id, e}];
        if (merk.nummer() == 0 || nummer != merk.nummer()) {
          nummer = merk.nummer();
          stelle = signalStelle(u, id, e);
        }
        EXPECT_EQ(stelle, signalStelle(u, id, e)) << id << "|" << e;
        // The hop a train at this end enters next, with its block as the map has it now: what
        // a cab record takes for the block it finds its train in next.
        const FollowerBlock* naechster = nullptr;
        const routeHop* hopJetzt = stelleHop(stelle, naechster);
        if (karte && d.route) {
          EXPECT_TRUE(hopJetzt) << id << "|" << e;
        }
        if (hopJetzt) {
          ASSERT_TRUE(d.route) << id << "|" << e;
          EXPECT_EQ(hopJetzt, &d.route->hops[static_cast<size_t>(d.idx)]) << id << "|" << e;
          auto it = topo.find(hopJetzt->Block);
          EXPECT_EQ(naechster, it != topo.end() ? &it->second : nullptr) << id << "|" << e;
        }
        EXPECT_EQ(signalOhneStrasseAn(u, stelle, id, e),
                  !d.route && signalZielGrund(neu, id, e) == "keine Fahrstraße gebucht")
            << id << "|" << e;
        const hauptBegriff an = signalHauptBegriffAn(u, stelle, id, e);
        const hauptBegriff frisch = signalHauptBegriff(neu, id, e);
        EXPECT_EQ(an.begriff, frisch.begriff) << id << "|" << e;
        EXPECT_EQ(an.grund.text(), frisch.grund.text()) << id << "|" << e;
        EXPECT_EQ(an.route, frisch.route) << id << "|" << e;
        EXPECT_EQ(an.idx, frisch.idx) << id << "|" << e;
      }
  }
}

// A kept row's entries keep whether the blocks ahead are occupied while the engine's
// occupancy sight says they neither came nor went: through occupations, holds, their ends, more
// changes than the sight records, a replaced map and another sight's answer, the aspects and
// cab records stay those of a row made anew over a plain copy of the occupancy.
TEST(SignalBegriff, KeptOccupancyFollowsTheSight) {
  Anlage a;
  a.route("Z", 1, 1);
  follower::followerLauf lauf = follower::neuerFollowerLauf();
  lauf.blockOcc = {{"A", false}, {"B", false}, {"C", false}};
  for (int i = 0; i < 70; ++i) lauf.blockOcc.emplace("X" + std::to_string(i), false);
  follower::BloeckeSicht sicht;
  follower::BloeckeSicht andere;
  base::Time jetzt = base::Time::fromUnix(2'000'000);
  bool andereSicht = false;
  auto bild = [&](const std::string& id, bool belegt) {
    follower::testing::blockBild(lauf, sicht, id, belegt, jetzt);
  };
  const base::Duration vorbei = follower::kBlockHalt + std::chrono::milliseconds(1);
  struct Schritt {
    const char* name;
    std::function<void()> tun;
  };
  const std::vector<Schritt> schritte = {
      {"all free", [] {}},
      {"B occupied", [&] { bild("B", true); }},
      {"B freed, held", [&] { bild("B", false); }},
      {"B's hold over", [&] { jetzt = jetzt.add(vorbei); }},
      {"C occupied", [&] { bild("C", true); }},
      {"B occupied and freed between two ticks, hold over",
       [&] {
         bild("B", true);
         jetzt = jetzt.add(vorbei);
         bild("B", false);
         bild("C", false);
       }},
      {"C's hold over", [&] { jetzt = jetzt.add(vorbei); }},
      {"more changes than recorded, B among them",
       [&] {
         for (int i = 0; i < 70; ++i) bild("X" + std::to_string(i), true);
         bild("B", true);
       }},
      {"everything's hold over",
       [&] {
         for (int i = 0; i < 70; ++i) bild("X" + std::to_string(i), false);
         bild("B", false);
         jetzt = jetzt.add(vorbei);
       }},
      {"replaced map with B occupied",
       [&] {
         lauf.blockOcc.aendern()["B"] = true;
         sicht.verwerfen();
       }},
      {"another sight's answer with B free",
       [&] {
         lauf.blockOcc.aendern()["B"] = false;
         sicht.verwerfen();
         andereSicht = true;
       }},
      {"the own sight again", [&] { andereSicht = false; }},
  };
  hopTafelMerk merk;
  std::shared_ptr<const void> karte = std::make_shared<int>(1);
  uint64_t nummer = 0;
  for (const Schritt& s : schritte) {
    SCOPED_TRACE(s.name);
    s.tun();
    // The own sight is told of changes only while it answers; the other one answers anew.
    const follower::BlockBelegung& belegt = andereSicht ? andere.entscheidung(lauf, jetzt)
                                                        : sicht.entscheidung(lauf, jetzt);
    a.belegt = belegt;
    signalUmfeld u = a.umfeld();
    u.belegt = &belegt;
    merk.einsetzen(u, karte);
    // The routes stand: the same row is handed over in every step.
    if (nummer == 0) nummer = merk.nummer();
    EXPECT_EQ(merk.nummer(), nummer);
    const signalUmfeld neu = a.umfeld();
    for (const char* b : {"A", "B"}) {
      const hauptBegriff an = signalHauptBegriffAn(u, signalStelle(u, b, 1), b, 1);
      const hauptBegriff frisch = signalHauptBegriff(neu, b, 1);
      EXPECT_EQ(an.begriff, frisch.begriff) << b;
      EXPECT_EQ(an.grund.text(), frisch.grund.text()) << b;
      // The cab record reads the aspect beyond through the entry's next one.
      EXPECT_TRUE(fahrreglerBegriff(u, {}, {}, {}, "Z", b, 1, 0) ==
                  fahrreglerBegriff(neu, {}, {}, {}, "Z", b, 1, 0))
          << b;
    }
  }
}

TEST(Fahrbegriff, CabRecords) {
  Anlage a;
  a.mitSpeed = true;
  a.speed.Layout = 120;
  a.speed.Rangier = 40;
  std::vector<follower::FollowerSignal> sig = {signal("S1", "A", 1, "haupt")};
  sig[0].HauptAbstandCm = 15;
  auto rest = [](const follower::FollowerBlock&, int64_t, double pos) { return 100 - pos; };
  auto cab = [&] { return fahrreglerBegriff(a.umfeld(), sig, {}, rest, "Zug", "A", 1, 30); };

  follower::FahrreglerBegriff f = cab();
  EXPECT_EQ(f.Haupt, "halt");
  EXPECT_EQ(f.Vor, "vrDunkel");
  EXPECT_EQ(f.Kmh, 0);
  EXPECT_EQ(f.SignalID, "S1");
  EXPECT_EQ(f.HaltCm, 70);
  EXPECT_EQ(f.SignalCm, 85);
  EXPECT_EQ(f.StreckeKmh, 120);

  // Shunting: the section limit of 25 km/h, else the shunting speed.
  a.route("T", 1, 1).rangier = true;
  a.weicheCmS = 25 * kKmhZuCmS / 87;
  f = cab();
  EXPECT_EQ(f.Haupt, "rangier");
  EXPECT_NEAR(f.Kmh, 25, 1e-9);
  EXPECT_EQ(f.Vor, "vrDunkel");
  a.weicheCmS = 0;
  EXPECT_EQ(cab().Kmh, 40);

  // A free line: the distant aspect mirrors the next position though no signal stands there.
  a.route("T", 1, 1);
  a.route("U", 0, 0, "B");
  f = cab();
  EXPECT_EQ(f.Haupt, "fahrt");
  EXPECT_EQ(f.Vor, "vrFahrt");
  EXPECT_EQ(json::marshal(f).value(),
            R"({"train":"Zug","block":"A","end":1,"haupt":"fahrt","vor":"vrFahrt","signalId":"S1",)"
            R"("signalName":"S1","streckeKmh":120})");

  // Last tick's reason lends its block only: a shorter reason, or none, replaces it whole.
  const std::string lang = "ein längerer Grund des letzten Takts, der nicht stehen bleiben darf";
  EXPECT_EQ(fahrreglerBegriff(a.umfeld(), sig, {}, rest, "Zug", "A", 1, 30, lang).Grund, "");
  Anlage b;
  const std::string ohne = fahrreglerBegriff(b.umfeld(), sig, {}, rest, "Zug", "A", 1, 30).Grund;
  EXPECT_FALSE(ohne.empty());
  EXPECT_EQ(fahrreglerBegriff(b.umfeld(), sig, {}, rest, "Zug", "A", 1, 30, lang).Grund, ohne);
}

// The distant aspect of a cab record reads only the word of the aspect ahead; every reason for
// a stop there must still give the stop.
TEST(Fahrbegriff, DistantAspectFollowsTheAspectAhead) {
  struct Fall {
    const char* name;
    std::function<void(Anlage&)> lage;
    const char* vor;
  };
  const std::vector<Fall> faelle = {
      {"frei", [](Anlage&) {}, "vrFahrt"},
      {"endet dahinter", [](Anlage& a) { a.held["T"]->bookedTo = 0; }, "vrHalt"},
      {"nicht gestellt", [](Anlage& a) { a.held["T"]->confirmedTo = 0; }, "vrHalt"},
      {"gesperrt", [](Anlage& a) { a.topo["C"].Locked = true; }, "vrHalt"},
      {"belegt", [](Anlage& a) { a.belegt["C"] = true; }, "vrHalt"},
      {"stromlos", [](Anlage& a) { a.stromlos["C"] = "Booster aus"; }, "vrHalt"},
      {"langsam",
       [](Anlage& a) {
         a.mitSpeed = true;
         a.speed.Layout = 120;
         a.topo["C"].MaxKmh = 40;
       },
       "vrLangsam"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    Anlage a;
    a.route("T", 1, 1);
    f.lage(a);
    const follower::FahrreglerBegriff cab =
        fahrreglerBegriff(a.umfeld(), {}, {}, {}, "Zug", "A", 1, 0);
    EXPECT_EQ(cab.Haupt, "fahrt");
    EXPECT_EQ(cab.Vor, f.vor);
    EXPECT_EQ(cab.Vor, vorVonHaupt(signalHauptBegriff(a.umfeld(), "B", 1).begriff));
  }
}

// The states of many trains found side by side against each one searched.
TEST(Fahrbegriff, KeysFoundSideBySideAsSearchedOneByOne) {
  const std::map<std::string, int> karte = {{"Z1", 1}, {"Z10", 2}, {"Z3", 3}, {"Zb", 4}};
  const std::vector<std::vector<std::string_view>> faelle = {
      {},
      {"Z1", "Z10", "Z3", "Zb"},
      {"Zb", "Z3", "Z1"},
      {"Z3", "Z2", "Z3", "A", "Zz", "Z1"},
      {"Z10", "Z1", "Z10", "Z100"},
      {"Zz", "Zy"},
  };
  std::vector<uint32_t> ordnung;
  std::vector<const int*> gefunden;
  for (const std::vector<std::string_view>& keys : faelle) {
    schluesselOrdnen(keys, ordnung);
    nebeneinanderSuchen(karte, keys, ordnung, gefunden);
    ASSERT_EQ(gefunden.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      auto it = karte.find(std::string(keys[i]));
      EXPECT_EQ(gefunden[i], it == karte.end() ? nullptr : &it->second) << keys[i];
    }
  }
}

// Several maps walked in one pass find what each finds on its own: a map that runs out early
// (or is empty) leaves the others walking.
TEST(Fahrbegriff, KeysFoundInSeveralMapsAtOnceAsInEach) {
  const std::map<std::string, int> kurz = {{"Z1", 1}, {"Z3", 3}};
  const std::map<std::string, std::string> lang = {{"Z10", "a"}, {"Z3", "b"}, {"Zz", "c"}};
  const std::map<std::string, int> leer;
  const std::vector<std::vector<std::string_view>> faelle = {
      {},
      {"Z1", "Z10", "Z3", "Zz"},
      {"Zz", "Z3", "Z1", "Z10"},
      {"Zz", "Zz", "A", "Z3", "Z1"},
      {"Zy", "Z2"},
  };
  std::vector<uint32_t> ordnung;
  std::vector<const int*> inKurz, inLeer;
  std::vector<const std::string*> inLang;
  for (const std::vector<std::string_view>& keys : faelle) {
    schluesselOrdnen(keys, ordnung);
    nebeneinanderSuchen(keys, ordnung, nebenKarte<decltype(kurz)>{kurz, inKurz},
                        nebenKarte<decltype(lang)>{lang, inLang},
                        nebenKarte<decltype(leer)>{leer, inLeer});
    ASSERT_EQ(inKurz.size(), keys.size());
    ASSERT_EQ(inLang.size(), keys.size());
    ASSERT_EQ(inLeer.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      const std::string k(keys[i]);
      EXPECT_EQ(inKurz[i], kurz.contains(k) ? &kurz.at(k) : nullptr) << k;
      EXPECT_EQ(inLang[i], lang.contains(k) ? &lang.at(k) : nullptr) << k;
      EXPECT_EQ(inLeer[i], nullptr) << k;
    }
  }
}

// The signals by block answer as the walk over the whole list: the first main signal at the end
// (a distant one never, any end but 0 counts as 1), and every signal of a block in list order.
TEST(Fahrbegriff, SignalsByBlockFoundAsTheWalkFindsThem) {
  const auto sig = [](const char* id, const char* block, int64_t ende, const char* art) {
    FollowerSignal s;
    s.ID = id;
    s.Block = block;
    s.EndIdx = ende;
    s.Art = art;
    return s;
  };
  const std::vector<std::vector<FollowerSignal>> listen = {
      {},
      {sig("v", "A", 1, "vor"), sig("a1", "A", 1, "haupt"), sig("b", "B", 0, "kombi"),
       sig("a2", "A", 1, "sperr"), sig("a0", "A", 0, "haupt"), sig("a3", "A", 2, "haupt"),
       sig("c", "C", 1, "vor"), sig("b2", "B", 0, "haupt")},
      {sig("x", "A", 0, "vor"), sig("y", "AB", 1, "haupt"), sig("z", "A", 5, "kombi")},
  };
  for (const std::vector<FollowerSignal>& liste : listen) {
    signalOrte orte;
    orte.bauen(liste);
    for (const char* block : {"A", "B", "C", "AB", "D", ""}) {
      std::vector<uint32_t> erwartet;
      for (size_t i = 0; i < liste.size(); ++i)
        if (liste[i].Block == block) erwartet.push_back(static_cast<uint32_t>(i));
      const std::span<const uint32_t> an = orte.an(block);
      EXPECT_EQ(std::vector<uint32_t>(an.begin(), an.end()), erwartet) << block;
      for (int64_t ende : {0, 1})
        EXPECT_EQ(orte.anEnde(block, ende), signalAnEnde(liste, block, ende))
            << block << " " << ende;
    }
  }
  // The walk itself, for the case of every kind at one end.
  const std::vector<FollowerSignal>& l = listen[1];
  EXPECT_EQ(signalAnEnde(l, "A", 1), &l[1]);
  EXPECT_EQ(signalAnEnde(l, "A", 0), &l[4]);
  EXPECT_EQ(signalAnEnde(l, "B", 0), &l[2]);
  EXPECT_EQ(signalAnEnde(l, "C", 1), nullptr);
}

// One record kept and written over in place, through a row of changes: after each it equals the
// record made anew, and says it changed whenever a member the broadcast compares did.
TEST(Fahrbegriff, RecordWrittenInPlaceFollowsEveryChange) {
  Anlage a;
  a.mitSpeed = true;
  a.speed.Layout = 120;
  std::vector<follower::FollowerSignal> sig = {signal("S1", "A", 1, "haupt"),
                                               signal("V1", "B", 1, "vor")};
  sig[0].HauptAbstandCm = 15;
  std::string zug = "Zug";
  std::string block = "A";
  int64_t ende = 1;
  double pos = 30;
  bool fahrer = false;
  int64_t dwellMs = 0;
  std::string bahnhof;
  double dwellS = 0;
  follower::AbfahrtUhr uhr;
  follower::TempoGrenze grenze;
  auto rest = [](const follower::FollowerBlock& b, int64_t, double p) { return b.CmLen - p; };
  const fahrerBegriffFn handHalt = [](const std::string&, int64_t) {
    return hauptBegriff{"halt", "von Hand", nullptr, -1};
  };
  struct Schritt {
    const char* name;
    std::function<void()> aendern;
    bool zaehlt;
  };
  const std::vector<Schritt> schritte = {
      {"start", [] {}, true},
      {"nothing", [] {}, false},
      {"moved on", [&] { pos = 60; }, false},
      {"longer block", [&] { a.topo["A"].CmLen = 200; }, false},
      {"signal further off", [&] { sig[0].HauptAbstandCm = 25; }, false},
      {"route booked", [&] { a.route("T", 1, 1); }, true},
      {"block behind occupied", [&] { a.belegt["C"] = true; }, true},
      {"slow section", [&] { a.weicheCmS = 25 * kKmhZuCmS / 87; }, true},
      {"shunting", [&] { a.held["T"]->rangier = true; }, true},
      {"signal renamed", [&] { sig[0].Name = "Einfahrt"; }, true},
      {"signal gone", [&] { sig.erase(sig.begin()); }, true},
      {"line speed", [&] { a.speed.Layout = 0; }, true},
      {"line speed negative zero", [&] { a.speed.Layout = -0.0; }, true},
      {"no speed", [&] { a.mitSpeed = false; }, true},
      {"other block", [&] { block = "B"; }, true},
      {"other end", [&] { ende = 0; }, true},
      {"renamed train", [&] { zug = "Güterzug"; }, true},
      {"where a route ends",
       [&] {
         block = "C";
         ende = 1;
       },
       true},
      {"routes given up", [&] { a.held.clear(); }, true},
      {"reason by hand", [&] { fahrer = true; }, true},
      {"dwell begins",
       [&] {
         bahnhof = "Nordbahnhof mit einem langen Namen";
         dwellS = 30;
         dwellMs = 30000;
       },
       true},
      {"dwell counts down", [&] { dwellMs = 29000; }, false},
      {"departure clock", [&] { uhr = {.AbfahrtMs = 12000, .AbfahrtS = 15}; }, true},
      {"inside its step", [&] { uhr.AbfahrtMs = 10001; }, false},
      {"next step", [&] { uhr.AbfahrtMs = 10000; }, true},
      {"limit", [&] { grenze = {.TempoArt = "auftrag", .TempoKmh = 40}; }, true},
      {"limit at zero", [&] { grenze.TempoKmh = 0; }, true},
      // Equal for the broadcast, yet copied.
      {"limit at negative zero", [&] { grenze.TempoKmh = -0.0; }, false},
      {"dwell over", [&] { bahnhof.clear(); }, true},
      {"same again", [] {}, false},
  };
  follower::FahrreglerBegriff kept;
  for (const Schritt& s : schritte) {
    SCOPED_TRACE(s.name);
    s.aendern();
    const signalUmfeld u = a.umfeld();
    const fahrerBegriffFn fn = fahrer ? handHalt : fahrerBegriffFn();
    const follower::FahrreglerBegriff vorher = kept;
    bool anders = fahrreglerBegriffSetzen(u, sig, fn, rest, zug, block, ende, pos, kept);
    anders = fahrbegriffZusatzSetzen(kept, dwellMs, bahnhof, dwellS, uhr, grenze) || anders;
    follower::FahrreglerBegriff neu = fahrreglerBegriff(u, sig, fn, rest, zug, block, ende, pos);
    neu.DwellMs = dwellMs;
    neu.Bahnhof = bahnhof;
    neu.DwellTotalS = dwellS;
    neu.Uhr = uhr;
    neu.Grenze = grenze;
    EXPECT_EQ(kept, neu);
    EXPECT_EQ(std::signbit(kept.StreckeKmh), std::signbit(neu.StreckeKmh));
    EXPECT_EQ(std::signbit(kept.Grenze.TempoKmh), std::signbit(neu.Grenze.TempoKmh));
    EXPECT_EQ(anders, s.zaehlt);
    if (!anders) {
      EXPECT_TRUE(fahrbegriffeTextGleich({{3, vorher}}, {{3, kept}}));
    }
  }
}

// The kept order of the ids, through a row of id lists: it finds what each id searched finds.
TEST(Fahrbegriff, KeptKeyOrderFollowsEveryChange) {
  const std::map<std::string, int> karte = {{"Z1", 1}, {"Z10", 2}, {"Z3", 3}, {"Zb", 4}};
  const std::vector<std::vector<std::string_view>> faelle = {
      {"Z3", "Z1", "Z10", "Zb"},
      {"Z3", "Z1", "Z10", "Zb"},
      {"Z3", "Z10", "Z1", "Zb"},
      {"Z3", "Z2", "Z10", "Zb"},
      {"Z3", "Z3", "Z3", "Z3"},
      {"Z1", "Z3", "Z3", "Z3"},
      {"Z1", "Z3"},
      {"Zb", "Z1", "Z3"},
      {},
      {"Z10", "Z1", "Z10", "Z1"},
  };
  schluesselFolge folge;
  std::vector<const int*> gefunden;
  for (const std::vector<std::string_view>& keys : faelle) {
    folge.ordnen(keys);
    std::vector<uint32_t> sortiert = folge.ordnung();
    std::sort(sortiert.begin(), sortiert.end());
    for (size_t i = 0; i < sortiert.size(); ++i) EXPECT_EQ(sortiert[i], i);
    nebeneinanderSuchen(karte, keys, folge.ordnung(), gefunden);
    ASSERT_EQ(gefunden.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      auto it = karte.find(std::string(keys[i]));
      EXPECT_EQ(gefunden[i], it == karte.end() ? nullptr : &it->second) << keys[i];
    }
  }
}

TEST(Fahrbegriff, Comparisons) {
  auto mit = [](int64_t dwell, int64_t abfahrt, std::string haupt = "halt") {
    follower::FahrreglerBegriff f;
    f.Haupt = std::move(haupt);
    f.DwellMs = dwell;
    f.Uhr.AbfahrtMs = abfahrt;
    f.HaltCm = static_cast<double>(dwell);
    return f;
  };
  struct Fall {
    follower::FahrreglerBegriff a, b;
    bool gleich, textGleich;
  };
  const std::vector<Fall> faelle = {
      {mit(5000, 0), mit(4100, 0), true, true},      {mit(5000, 0), mit(4000, 0), false, true},
      {mit(0, 12000), mit(0, 10001), true, true},    {mit(0, 12000), mit(0, 10000), false, false},
      {mit(0, 0), mit(0, 0, "fahrt"), false, false},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(fahrbegriffGleich(f.a, f.b), f.gleich);
    EXPECT_EQ(fahrbegriffTextGleich(f.a, f.b), f.textGleich);
    EXPECT_EQ(fahrbegriffeGleich({{3, f.a}}, {{3, f.b}}), f.gleich);
    EXPECT_EQ(fahrbegriffeTextGleich({{3, f.a}}, {{3, f.b}}), f.textGleich);
  }
  EXPECT_FALSE(fahrbegriffeGleich({{3, mit(0, 0)}}, {}));
  EXPECT_FALSE(fahrbegriffeGleich({{3, mit(0, 0)}}, {{4, mit(0, 0)}}));
  EXPECT_FALSE(
      fahrbegriffeTextGleich({{3, mit(0, 0)}, {5, mit(0, 0)}}, {{3, mit(0, 0)}, {4, mit(0, 0)}}));
  EXPECT_EQ(abfahrtStufe(12000), 3);
  EXPECT_EQ(abfahrtStufe(10000), 2);
  EXPECT_EQ(abfahrtStufe(0), 0);
}

// The sent records' dwell countdowns, kept as a flat row, compare with the new records as the
// sent records themselves do.
TEST(Fahrbegriff, TheFlatDwellRowComparesAsTheSentRecords) {
  auto mit = [](std::initializer_list<std::pair<int64_t, int64_t>> dwell) {
    Fahrbegriffe m;
    for (const auto& [adresse, ms] : dwell) {
      m[adresse].DwellMs = ms;
      // Not compared here.
      m[adresse].Haupt = adresse % 2 ? "fahrt" : "halt";
    }
    return m;
  };
  struct Fall {
    const char* name;
    Fahrbegriffe gesendet, neu;
    bool gleich;
  };
  const std::vector<Fall> faelle = {
      {"none", {}, {}, true},
      {"same", mit({{3, 5000}, {7, 0}}), mit({{3, 5000}, {7, 0}}), true},
      {"moved less than a second", mit({{3, 5000}, {7, 0}}), mit({{3, 4001}, {7, 999}}), true},
      {"a second down", mit({{3, 5000}, {7, 0}}), mit({{3, 4000}, {7, 0}}), false},
      {"a second up", mit({{3, 5000}, {7, 0}}), mit({{3, 5000}, {7, 1000}}), false},
      {"other address", mit({{3, 0}, {7, 0}}), mit({{3, 0}, {8, 0}}), false},
      {"one more", mit({{3, 0}}), mit({{3, 0}, {7, 0}}), false},
      {"one fewer", mit({{3, 0}, {7, 0}}), mit({{7, 0}}), false},
      {"all gone", mit({{3, 0}}), {}, false},
  };
  DwellStaende flach = {{99, 99}};
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    dwellStaendeSetzen(f.gesendet, flach);
    EXPECT_EQ(flach.size(), f.gesendet.size());
    EXPECT_EQ(fahrbegriffeDwellGleich(flach, f.neu), f.gleich);
    EXPECT_EQ(fahrbegriffeDwellGleich(f.gesendet, f.neu), f.gleich);
  }
}

}  // namespace
}  // namespace talvor::signale
