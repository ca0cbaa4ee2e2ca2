// The target search: the walk with its refusals and fall-backs, the cap, and the hand-over of
// refusals on every way out.
#include "automatik/zielsuche.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "netz.h"

namespace talvor::automatik {
namespace {

using probe::Netz;
using probe::ziele;
using probe::verbinde;

struct SuchFall {
  const char* name;
  std::function<void(Netz&)> bau;
  std::string ziele;                         // expected targets with rank
  std::map<std::string, std::string> karte;  // expected refusal texts (a subset)
  std::string meiden = "";
};

TEST(ZielSuche, WalkTargetsAndRefusals) {
  const std::vector<SuchFall> faelle = {
      {"Süd's platform is the first target; the walk stops behind it",
       [](Netz& n) {
         n.linie({"N1", "A", "S1", "B", "H1", "C"});
         n.b("B").ZielFrei = true;
       },
       "S1/1",
       {{"A", "kein Bahnhofsgleis"}}},
      {"a platform too short is walked through",
       [](Netz& n) {
         n.linie({"N1", "A", "S1", "B", "H1", "C"});
         n.stationenAus({R"({"id":"sued","name":"Süd","blocks":["S1"],"laenge":["S1"]})",
                         R"({"id":"sch","name":"Schatten","schatten":true,"blocks":["H1"]})"});
         n.b("S1").CmLen = 50;
         n.req.lenCm = 100;
       },
       "H1/2",
       {{"S1", "passt-nicht"}}},
      {"a platform that leaves the tail in another train's way is walked through",
       [](Netz& n) {
         n.linie({"N1", "A", "S1", "B", "H1", "C"});
         follower::FollowerVia w1;
         w1.ID = "W1";
         w1.Name = "Weiche 1";
         w1.Itf = "s";
         w1.Addr = 5;
         w1.Proto = "dcc";
         n.b("A").Ends[1].front().Via = {w1};
         n.req.lenCm = 150;
         // U's booked plan still needs W1.
         auto plan = std::make_shared<follower::heldRoute>();
         plan->from = "X";
         plan->hops = {{}, {}};
         plan->hops[0].Block = "V";
         plan->hops[1].Block = "P";
         plan->hops[1].Via = {w1};
         plan->headHop = -1;
         n.d.held["U"] = plan;
       },
       "H1/2",
       {{"S1", "heck-im-weg Weiche 1 (U)"}}},
      {"a hop refused by the gate is not walked through",
       [](Netz& n) {
         n.linie({"N1", "A", "S1", "B", "H1", "C"});
         n.b("S1").Locked = true;
       },
       "A/6",
       {{"S1", "locked"}}},
      {"a platform without a way out is walked through",
       [](Netz& n) {
         n.linie({"N1", "A", "S1", "H1", "C"});
         n.b("H1").Oneway = "ba";
       },
       "A/6",
       {{"S1", "ziel-ohne-ausfahrt"}}},
      {"a platform of the start station is no target",
       [](Netz& n) {
         n.linie({"N1", "N2", "A", "S1", "B"});
       },
       "S1/1",
       {}},
      {"a block without an addressed sensor is walked through",
       [](Netz& n) {
         n.linie({"N1", "A", "S1", "B"});
         n.ohneMelder("S1");
         n.linie({"B", "S2", "C"});
       },
       "S2/3",
       {}},
      {"a block without an addressed sensor is no target",
       [](Netz& n) {
         n.linie({"N1", "A", "B", "C"});
         n.b("B").ZielFrei = true;
         n.ohneMelder("B");
       },
       "A/6",
       {}},
      {"the same block with a sensor is a track target",
       [](Netz& n) {
         n.linie({"N1", "A", "B", "C"});
         n.b("B").ZielFrei = true;
       },
       "B/4",
       {}},
      {"a stub track without stub targets is no target",
       [](Netz& n) {
         n.linie({"N1", "A", "S1"});
         n.req.cab = true;
       },
       "A/6",
       {{"S1", "sackgasse"}}},
      {"a stub track with stub targets is one",
       [](Netz& n) {
         n.linie({"N1", "A", "S1"});
         n.req.stumpfZiel = true;
         n.req.cab = true;
       },
       "S1/1",
       {}},
      {"the avoided block is never a target",
       [](Netz& n) {
         n.linie({"N1", "A", "S1", "B"});
       },
       "A/6",
       {{"S1", "eben erst Ziel gewesen"}},
       "S1"},
      {"another refusal of the avoided block keeps its text",
       [](Netz& n) {
         n.linie({"N1", "A", "S1"});
       },
       "A/6",
       {{"S1", "sackgasse"}},
       "S1"},
  };
  for (const SuchFall& f : faelle) {
    SCOPED_TRACE(f.name);
    Netz n;
    f.bau(n);
    const zielErgebnis e = n.suche("N1", 1, f.meiden);
    EXPECT_EQ(ziele(e), f.ziele);
    for (const auto& [b, text] : f.karte) {
      auto it = e.karte.find(b);
      ASSERT_NE(it, e.karte.end()) << b;
      EXPECT_EQ(it->second, text) << b;
    }
  }
}

// The targets and every refusal text, as one text.
std::string alles(const zielErgebnis& e) {
  std::string s = ziele(e);
  for (const auto& [b, text] : e.karte) s += " | " + b + ": " + text;
  return s;
}

// The search of a layout in a thread of its own, where nothing of an earlier walk is kept.
std::string frischGesucht(const std::function<void(Netz&)>& bau) {
  std::string aus;
  std::thread t([&] {
    Netz n;
    bau(n);
    aus = alles(n.suche());
  });
  t.join();
  return aus;
}

// Searches that find the pocket map's walk kept from an earlier search answer as a search that
// walks anew: on the same layout, and after the layout was changed in place.
TEST(ZielSuche, AKeptPocketWalkGivesTheResultsOfAFreshOne) {
  struct Fall {
    const char* name;
    std::function<void(Netz&)> bau;
    std::function<void(Netz&)> aendern;  // none: searched again unchanged
  };
  const auto oval = [](Netz& n) {
    n.linie({"N1", "A", "S1", "B", "C"});
    verbinde(n.karte, "C", 1, "N1", 0);
    n.b("A").ZielFrei = true;
    n.b("B").ZielFrei = true;
  };
  // An oval through N1, and from N1 a branch over the platform S1 to the buffer stop B.
  const auto tasche = [](Netz& n) {
    n.linie({"N1", "X", "Y", "Z"});
    verbinde(n.karte, "Z", 1, "N1", 0);
    n.linie({"N1", "A", "S1", "B"});
  };
  const auto durchgang = [tasche](Netz& n) {
    tasche(n);
    verbinde(n.karte, "B", 1, "Y", 0);
  };
  const Fall faelle[] = {
      {"an oval, unchanged", oval, nullptr},
      {"a pocket behind the platform, unchanged", tasche, nullptr},
      {"the oval becomes one-way against the train behind the platform", oval,
       [](Netz& n) { n.b("C").Oneway = "ba"; }},
      {"the buffer stop behind the platform joins the oval", tasche,
       [](Netz& n) { verbinde(n.karte, "B", 1, "Y", 0); }},
      {"the class may no longer pass the way out behind the platform", durchgang,
       [](Netz& n) { n.b("B").Gatt["G"] = "no"; }},
      {"the station lets the class turn at the buffer stop", tasche,
       [](Netz& n) {
         n.stationenAus({R"({"id":"sued","name":"Süd","blocks":["S1","B"],"wende":["B"],)"
                         R"("gattWende":["G"]})"});
       }},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    Netz n;
    f.bau(n);
    const std::string vorher = alles(n.suche());
    EXPECT_EQ(vorher, frischGesucht(f.bau));
    if (!f.aendern) {
      EXPECT_EQ(alles(n.suche()), vorher);
      continue;
    }
    f.aendern(n);
    const std::string nachher = frischGesucht([&](Netz& m) {
      f.bau(m);
      f.aendern(m);
    });
    EXPECT_NE(nachher, vorher) << "the change must matter to the search";
    EXPECT_EQ(alles(n.suche()), nachher);
  }
}

TEST(ZielSuche, RefusalsReachTheCallerOnEveryWayOut) {
  // Leaving through the exit end is forbidden: nothing starts, nothing is handed over.
  Netz verboten;
  verboten.linie({"N1", "A", "S1", "B"});
  verboten.b("A").Locked = true;
  verboten.b("N1").Oneway = "ba";
  verboten.req.from = "N1";
  verboten.req.forwardEnd = 0;
  const zielErgebnis leer = verboten.suche();
  EXPECT_TRUE(leer.kandidaten.empty());
  EXPECT_TRUE(leer.karte.empty());
  EXPECT_FALSE(leer.sofort);
  EXPECT_TRUE(verboten.absage.liste().empty());
  // Leaving forward through that end is the train's own business.
  verboten.req.forwardEnd = 1;
  verboten.suche();
  EXPECT_EQ(probe::bloecke(verboten.absage), "A");

  // An immediate calibration answer hands over what was refused before it, each block once.
  Netz tour;
  tour.linie({"N1", "A", "C"});
  probe::verbinde(tour.karte, "N1", 1, "B", 0);
  tour.linie({"B", "D"});
  tour.b("A").Locked = true;
  tour.tour = true;
  tour.eichBloecke = {"B"};
  tour.absage.notieren({.Block = "A", .Grund = {.Code = "schon-da"}});
  const zielErgebnis sofort = tour.suche();
  EXPECT_TRUE(sofort.sofort);
  EXPECT_EQ(ziele(sofort), "B/0");
  EXPECT_EQ(sofort.kandidaten.front().Grund, "Eich-Tour: dieser Block braucht noch Messung/RC");
  EXPECT_TRUE(sofort.karte.empty());
  ASSERT_EQ(probe::bloecke(tour.absage), "A");
  EXPECT_EQ(tour.absage.liste().front().Grund.Code, "schon-da");
}

TEST(ZielSuche, CalibrationTourTakesTheFirstBlockItStillNeeds) {
  struct Fall {
    std::set<std::string> bloecke, stumpf;
    std::string ziele, grund;
  };
  const std::vector<Fall> faelle = {
      {{}, {"B"}, "B/0", "Eich-Tour: Stumpfgleis braucht noch eine RC-Lesung"},
      {{"A", "S1"}, {}, "A/0", "Eich-Tour: dieser Block braucht noch Messung/RC"},
      // A stub the tour needs as a block cannot be left again.
      {{"B"}, {}, "", ""},
  };
  for (const Fall& f : faelle) {
    Netz n;
    n.linie({"N1", "A", "S1", "B"});
    n.tour = true;
    n.eichBloecke = f.bloecke;
    n.eichStumpf = f.stumpf;
    const zielErgebnis e = n.suche();
    EXPECT_EQ(ziele(e), f.ziele);
    EXPECT_EQ(e.sofort, !f.ziele.empty());
    if (!e.kandidaten.empty()) {
      EXPECT_EQ(e.kandidaten.front().Grund, f.grund);
    }
  }
}

// U stands in Süd's platform; the fall-back is the plain block B two blocks ahead.
TEST(ZielSuche, TrainInTheWayAndTheFallBackTexts) {
  struct Fall {
    const char* name;
    std::optional<bool> raeumtBald;  // none: no clears-soon set
    bool geduldAus;
    std::string mitschrieb;
    std::string rueckfall;  // empty: no fall-back
  };
  const std::vector<Fall> faelle = {
      {"U clears soon", true, false, "occupied (U fährt gleich)", ""},
      {"U clears soon, patience over", true, true, "occupied (U fährt gleich)",
       "kein Bahnhofsgleis wird frei — nach der Wartezeit Streckenblock 2 Blöcke voraus"},
      {"U stays", false, false, "occupied (U kommt nicht weg)",
       "kein Bahnhofsgleis in Reichweite — Streckenblock 2 Blöcke voraus"},
      {"no clears-soon set", std::nullopt, false, "occupied (U)", ""},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    Netz n;
    n.linie({"N1", "A", "B", "S1", "C"});
    n.welt.trainBlock["U"] = "S1";
    n.welt.trainBlock["T"] = "N1";
    n.welt.blockOccupied["S1"] = true;
    if (f.raeumtBald)
      n.welt.raeumtBald = std::make_shared<const std::map<std::string, bool>>(
          f.raeumtBald.value() ? std::map<std::string, bool>{{"U", true}}
                               : std::map<std::string, bool>{});
    if (f.geduldAus) n.welt.geduldAus["T"] = true;
    const zielErgebnis e = n.suche();
    EXPECT_EQ(e.karte.at("S1"), f.mitschrieb);
    if (f.rueckfall.empty()) {
      EXPECT_EQ(ziele(e), "");
    } else {
      ASSERT_EQ(ziele(e), "B/6");
      EXPECT_EQ(e.kandidaten.front().Grund, f.rueckfall);
    }
  }
}

// A forks to B1 and B2 (each followed by a plain block): two equally deep fall-backs.
TEST(ZielSuche, EquallyDeepFallBacksAreDrawnOnlyWithStubTargets) {
  auto netz = [](Netz& n) {
    n.linie({"N1", "A", "B1", "C1"});
    probe::verbinde(n.karte, "A", 1, "B2", 0);
    n.linie({"B2", "C2"});
  };
  std::map<std::string, int> ohne, mit;
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    Netz a;
    netz(a);
    a.rand.seed(seed);
    ++ohne[a.suche().kandidaten.at(0).Block];
    Netz b;
    netz(b);
    b.rand.seed(seed);
    b.req.stumpfZiel = true;
    ++mit[b.suche().kandidaten.at(0).Block];
  }
  EXPECT_EQ(ohne, (std::map<std::string, int>{{"B1", 200}}));
  ASSERT_EQ(mit.size(), 2u);
  EXPECT_GT(mit["B1"], 70);
  EXPECT_GT(mit["B2"], 70);
}

TEST(ZielSuche, MeasuringRunTakesOnlyTheFallBackUpToDepthSix) {
  Netz n;
  n.linie({"N1", "M1", "S1", "M3", "M4", "M5", "M6", "M7", "M8", "M9"});
  n.b("M4").ZielFrei = true;
  n.messung = true;
  const zielErgebnis e = n.suche();
  ASSERT_EQ(ziele(e), "M6/6");
  EXPECT_EQ(e.kandidaten.front().Grund,
            "kein Bahnhofsgleis in Reichweite — Streckenblock 6 Blöcke voraus");
}

TEST(ZielSuche, DenseMeshEndsAtTheCapAndRanksWhatWasFound) {
  // Levels of 20 blocks, every block of a level joined to every block of the next: each level
  // costs the walk 400 items.
  auto netz = [](Netz& n, int stationAuf) {
    const int breite = 20;
    auto name = [](int ebene, int i) {
      return "L" + std::to_string(ebene) + "_" + std::to_string(i);
    };
    for (int i = 0; i < breite; ++i) probe::verbinde(n.karte, "N1", 1, name(1, i), 0);
    for (int ebene = 1; ebene < 16; ++ebene)
      for (int i = 0; i < breite; ++i)
        for (int j = 0; j < breite; ++j)
          probe::verbinde(n.karte, name(ebene, i), 1, name(ebene + 1, j), 0);
    n.b(name(3, 0)).ZielFrei = true;
    n.b(name(3, 0)).CmLen = 500;
    // Süd's platform replaces one block of a level.
    n.karte["S1"] = n.karte.at(name(stationAuf, 0));
    n.karte["S1"].ID = "S1";
    for (auto& [id, b] : n.karte)
      for (auto& ende : b.Ends)
        for (auto& hop : ende)
          if (hop.Block == name(stationAuf, 0)) hop.Block = "S1";
    n.karte.erase(name(stationAuf, 0));
    n.req.lenCm = 100;
  };
  Netz nah;
  netz(nah, 5);
  EXPECT_EQ(ziele(nah.suche()), "S1/1 L3_0/4");
  Netz fern;
  netz(fern, 14);
  const zielErgebnis e = fern.suche();
  EXPECT_EQ(ziele(e), "L3_0/4");
  EXPECT_EQ(e.kandidaten.front().Grund, "Streckenblock erlaubt — 3 Blöcke voraus");
}

}  // namespace
}  // namespace talvor::automatik

namespace talvor::automatik {
namespace {

// Everything a search hands back, as one text: the targets with every field, the refusal
// texts, and the refusals handed to the caller.
std::string volleAntwort(const zielErgebnis& e, const zielAbsage& a) {
  std::string s;
  for (const zielKandidat& z : e.kandidaten)
    s += z.Block + "/" + std::to_string(z.Rang) + "/" + std::to_string(z.Tiefe) + "/" +
         std::to_string(z.Seq) + " " + z.Bahnhof + " " + z.Grund + "; ";
  s += e.sofort ? "sofort" : "";
  for (const auto& [b, text] : e.karte) s += " | " + b + ": " + text;
  for (const fahrstrasse::zielVerworfen& z : a.liste())
    s += " ; " + z.Block + "@" + std::to_string(z.Tiefe) + " " + z.Grund.Code + " " + z.Grund.Wer +
         " " + z.Mitschrieb + (z.Bahnhof ? " B" : "") + (z.Haengt ? " H" : "");
  return s;
}

uint64_t fnv(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string masche(int ebene, int i) {
  return "M" + std::to_string(ebene) + "_" + std::to_string(i);
}

// Levels of `breite` blocks, every block of a level joined to every block of the next; the
// last level leads back into the second, so the walk meets loops.
void maschenNetz(Netz& n, int ebenen, int breite) {
  for (int i = 0; i < breite; ++i) verbinde(n.karte, "N1", 1, masche(1, i), 0);
  for (int e = 1; e < ebenen; ++e)
    for (int i = 0; i < breite; ++i)
      for (int j = 0; j < breite; ++j) verbinde(n.karte, masche(e, i), 1, masche(e + 1, j), 0);
  for (int i = 0; i < breite; ++i) verbinde(n.karte, masche(ebenen, i), 1, masche(2, i), 0);
}

// Searches over generated layouts answer, field for field and in the same order, what the
// search answered before its bookkeeping and hop gate were made faster (recorded then).
TEST(ZielSuche, GeneratedLayoutsAnswerAsRecordedBefore) {
  struct Fall {
    const char* name;
    std::function<void(Netz&)> bau;
    std::string ziele;
    uint64_t abdruck;
  };
  const auto mitZielen = [](Netz& n) {
    maschenNetz(n, 9, 6);
    for (int e = 1; e <= 9; ++e)
      for (int i = 0; i < 6; ++i) {
        n.b(masche(e, i)).CmLen = 90 + 30 * ((e + i) % 3);
        n.b(masche(e, i)).ZielFrei = (e + 2 * i) % 5 == 0;
      }
    n.req.lenCm = 100;
  };
  const auto mitBahnhof = [mitZielen](Netz& n) {
    mitZielen(n);
    // Süd's platform and through track and a storage track beside level 4.
    for (const char* s : {"S1", "S2", "H1"}) {
      verbinde(n.karte, masche(3, 2), 1, s, 0);
      verbinde(n.karte, s, 1, masche(5, 3), 0);
    }
    n.karte["S1"].CmLen = 400;
  };
  const auto verkehr = [mitBahnhof](Netz& n) {
    mitBahnhof(n);
    // U stands in a block and holds another; a turnout of one hop is U's; a one-way block.
    n.welt.trainBlock["U"] = masche(4, 0);
    n.welt.blockOccupied[masche(4, 0)] = true;
    n.d.resBlock[masche(6, 3)] = {"U", 0};
    follower::FollowerVia v;
    v.ID = "W7";
    v.Pos = 1;
    for (auto& hop : n.karte.at(masche(2, 1)).Ends[1])
      if (hop.Block == masche(3, 4)) hop.Via.push_back(v);
    n.d.resTurnout[follower::turnoutKey(v)] = {"U", 0};
    n.b(masche(7, 5)).Oneway = "ba";
    n.ohneMelder(masche(3, 5));
  };
  const Fall faelle[] = {
      {"a mesh with loops and track targets", mitZielen,
       "M7_4/4 M3_1/4 M4_3/4 M5_0/4 M5_5/4 M6_2/4 M1_2/5 M2_4/5 M8_1/5 M9_3/5",
       13148365088484093083ull},
      {"a station beside the mesh", mitBahnhof,
       "S1/1 H1/2 M7_4/4 M3_1/4 M4_3/4 M5_0/4 M5_5/4 M6_2/4 M1_2/5 M2_4/5 M8_1/5 M9_3/5",
       336620083752227096ull},
      {"traffic, a held turnout, a one-way block", verkehr,
       "S1/1 H1/2 M7_4/4 M3_1/4 M4_3/4 M5_0/4 M5_5/4 M6_2/4 M1_2/5 M2_4/5 M8_1/5 M9_3/5",
       7299457660034180872ull},
      {"a measuring run",
       [verkehr](Netz& n) {
         verkehr(n);
         n.messung = true;
       },
       "M6_1/6", 833788355984728959ull},
      {"stub targets: equally deep fall-backs drawn",
       [](Netz& n) {
         maschenNetz(n, 9, 6);
         // A siding that ends at a buffer stop off every block of level 6.
         for (int i = 0; i < 6; ++i) verbinde(n.karte, masche(6, i), 1, "X" + std::to_string(i), 0);
         n.req.lenCm = 60;
         n.req.stumpfZiel = true;
       },
       "M9_2/6", 14177597861209803775ull},
      {"a mesh that ends at the cap",
       [](Netz& n) {
         maschenNetz(n, 30, 20);
         n.b(masche(3, 7)).ZielFrei = true;
         n.req.lenCm = 120;
       },
       "M3_7/5", 3001398504361078931ull},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    Netz n;
    f.bau(n);
    const zielErgebnis e = n.suche();
    const std::string voll = volleAntwort(e, n.absage);
    EXPECT_EQ(ziele(e), f.ziele);
    EXPECT_EQ(fnv(voll), f.abdruck) << voll;
  }
}

}  // namespace
}  // namespace talvor::automatik
