// The dispatch world of one train from the engine's views and the placed trains.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "aufbau.h"
#include "base/json.h"
#include "base/standkarte.h"
#include "fahrstrasse/heck.h"
#include "fahrstrasse/weltbau.h"

namespace talvor::fahrstrasse {
namespace {

using probe::kW1;

follower::followerCandidate platz(const std::string& id, const std::string& block, int64_t fwd,
                                  double len = 0) {
  follower::followerCandidate c;
  c.trainID = id;
  c.block = block;
  c.fwd = fwd;
  c.lenCm = len;
  c.gattung = "G";
  c.cab = true;
  return c;
}

struct Bau : probe::Anlage {
  follower::ZugStaende trainSt;
  follower::BlockBelegung bloecke;
  follower::MelderBelegung melder;
  weltQuellen q;
  weltErgebnis bauen(const std::string& train) {
    return dispatchWeltBauen(&d, train, karte, trainSt, bloecke, melder, nullptr, {}, q);
  }
};

TEST(Welt, StartAusStandOderPlatzierung) {
  Bau b;
  b.q.platziert = {platz("T", "A", 1, 90), platz("U", "C", 0)};
  // Known only from the placement: its block and forward end.
  weltErgebnis e = b.bauen("T");
  ASSERT_TRUE(e.placed);
  EXPECT_EQ(e.req.from, "A");
  EXPECT_EQ(e.req.forwardEnd, 1);
  EXPECT_EQ(e.req.lenCm, 90);
  EXPECT_EQ(e.req.gattung, "G");
  EXPECT_TRUE(e.req.cab);
  EXPECT_EQ(e.welt.trainBlock, (std::map<std::string, std::string>{{"T", "A"}, {"U", "C"}}));
  EXPECT_TRUE(e.welt.wendezug["U"]);
  // A state with a block and forward end -1 takes the placement's end.
  b.trainSt["T"].BlockID = "B";
  e = b.bauen("T");
  EXPECT_EQ(e.req.from, "B");
  EXPECT_EQ(e.req.forwardEnd, 1);
  EXPECT_TRUE(e.welt.nasen.empty());
  b.trainSt["T"].ForwardEnd = 0;
  e = b.bauen("T");
  EXPECT_EQ(e.req.forwardEnd, 0);
  EXPECT_EQ(e.welt.nasen["T"].block, "B");
  // Not placed and no state.
  e = b.bauen("X");
  EXPECT_FALSE(e.placed);
  EXPECT_EQ(e.code, "train-not-placed");
  EXPECT_TRUE(e.welt.trainBlock.empty());
  EXPECT_TRUE(e.req.from.empty());
}

TEST(Welt, WeichenmelderNachSchnittstelle) {
  Bau b;
  b.q.platziert = {platz("T", "A", 1)};
  follower::FollowerVia ohne = probe::weiche1();
  ohne.ID = "W2";
  ohne.Addr = 6;
  ohne.FbItf = "";
  ohne.FbAddr = "8";
  b.hopAB().Via.push_back(ohne);
  b.melder["andere"]["7"] = true;
  b.melder["andere"]["8"] = true;
  b.melder["s"]["9"] = true;
  b.bloecke = {{"B", true}, {"C", false}};
  weltErgebnis e = b.bauen("T");
  EXPECT_FALSE(e.welt.turnoutOccupied.contains(kW1));
  EXPECT_TRUE(e.welt.turnoutOccupied["s|6|dcc"]);
  EXPECT_TRUE(e.welt.pieceOccupied["P1"]);
  // The reporting interfaces of the occupied contacts, for the refusal's contact text.
  EXPECT_EQ(e.welt.melderKontakte["s|6|dcc"], "andere");
  EXPECT_FALSE(e.welt.melderKontakte.contains(kW1));
  EXPECT_EQ(e.welt.blockOccupied, (std::map<std::string, bool>{{"B", true}}));
  b.melder["s"]["7"] = true;
  EXPECT_TRUE(b.bauen("T").welt.turnoutOccupied[kW1]);
}

// Blocks B and C both reach back into A over W1.
void zweiNachAUeberW1(Bau& b) {
  b.karte["B"].Ends[0][0].Via.push_back(probe::weiche1());
  follower::FollowerHop ca;
  ca.Block = "A";
  ca.ToEnd = 1;
  ca.Via.push_back(probe::weiche1());
  b.karte["C"].Ends[0].push_back(ca);
}

// U in B and V in C, 100 cm in, their bodies reaching back into A over W1 in position 1.
void zweiZuegeNachAUeberW1(Bau& b) {
  zweiNachAUeberW1(b);
  b.q.platziert = {platz("U", "B", 1, 150), platz("V", "C", 1, 150)};
  for (const auto& [zug, block] : {std::pair{"U", "B"}, std::pair{"V", "C"}}) {
    b.trainSt[zug].BlockID = block;
    b.trainSt[zug].ForwardEnd = 1;
    b.trainSt[zug].PosCm = 100;
  }
  b.q.turnoutPos["W1"] = 1;
}

TEST(Welt, ZweiKoerperUeberEinerWeiche) {
  // Two trains in B and C, their tails 50 cm back towards A over the same turnout W1.
  Bau b;
  zweiNachAUeberW1(b);
  b.karte["C"].Ends[1].clear();
  b.q.platziert = {platz("U", "B", 1, 150), platz("V", "C", 1, 150)};
  b.trainSt["U"].BlockID = "B";
  b.trainSt["U"].ForwardEnd = 1;
  b.trainSt["U"].PosCm = 100;
  b.trainSt["V"].BlockID = "C";
  b.trainSt["V"].ForwardEnd = 1;
  b.trainSt["V"].PosCm = 100;
  b.q.platziert.push_back(platz("T", "A", 1));
  b.q.turnoutPos["W1"] = 1;
  weltErgebnis e = b.bauen("T");
  EXPECT_EQ(e.welt.turnoutKoerper[kW1], "*");
  EXPECT_EQ(e.welt.blockKoerper["A"], "*");
  EXPECT_TRUE(e.welt.turnoutOccupied[kW1]);
}

TEST(Welt, RegelnDerSpaeterenBereiche) {
  Bau b;
  b.q.platziert = {platz("T", "A", 1)};
  b.regeln.stationClosedFor = [](const std::string& g) {
    return std::map<std::string, bool>{{"C" + g, true}};
  };
  b.regeln.fzgRegelnFor = [](const std::string&) {
    return fzgRegeln{{{"B", "no"}}, {{"B", "Lok „V“"}}};
  };
  b.regeln.eichWendenAllowed = [](const std::string& t) { return t == "T"; };
  b.regeln.stromlosFuerWelt = [](const follower::FahrKarte&, bool) {
    return std::map<std::string, std::string>{{"C", "aus"}};
  };
  std::map<std::string, base::Time> frisch{{"s|7", b.t0}};
  b.d.melderFrisch = &frisch;
  const std::map<std::string, base::Time>* gesehen = nullptr;
  b.regeln.turnoutOhneBildKarte = [&](const follower::FahrKarte&, const follower::MelderBelegung&,
                                      const std::map<std::string, base::Time>* f, base::Time,
                                      bool) {
    gesehen = f;
    return std::map<std::string, bool>{};
  };
  weltErgebnis e = b.bauen("T");
  EXPECT_TRUE(e.req.stationClosed["CG"]);
  EXPECT_EQ(e.req.fzg["B"], "no");
  EXPECT_EQ(e.welt.stromlos["C"], "aus");
  EXPECT_EQ(gesehen, &frisch);
}

TEST(Welt, EinMomentFuerAlleGibtJedemZugSeineEigeneWelt) {
  // T's head has just entered B over W1 with its 200 cm tail still behind on the turnout; U
  // stands in C. Power in C is cut, which the caller of each world clears.
  Bau b;
  b.regeln.eigenesHeckEintragen = eigenesHeckEintragen;
  b.regeln.stromlosFuerWelt = [](const follower::FahrKarte&, bool) {
    return std::map<std::string, std::string>{{"C", "aus"}};
  };
  b.haltRoute("T", 0);
  b.q.platziert = {platz("T", "B", 1, 200), platz("U", "C", 1, 50)};
  b.trainSt["T"].BlockID = "B";
  b.trainSt["T"].ForwardEnd = 1;
  b.trainSt["T"].PosCm = 20;
  int gelesen = 0;
  weltFuerAlle alle(&b.d, b.karte, b.trainSt, b.bloecke, b.melder, [&] {
    ++gelesen;
    return b.q;
  });
  for (const std::string zug : {"T", "U", "X", "T", "U"}) {
    SCOPED_TRACE(zug);
    const weltErgebnis einzeln = b.bauen(zug);
    weltErgebnis& geteilt = *alle.fuer(zug);
    EXPECT_EQ(geteilt.placed, einzeln.placed);
    EXPECT_EQ(geteilt.code, einzeln.code);
    EXPECT_EQ(geteilt.req.from, einzeln.req.from);
    EXPECT_EQ(geteilt.req.forwardEnd, einzeln.req.forwardEnd);
    EXPECT_EQ(geteilt.req.lenCm, einzeln.req.lenCm);
    EXPECT_EQ(geteilt.req.trainID, einzeln.req.trainID);
    EXPECT_EQ(geteilt.welt.eigenesHeck, einzeln.welt.eigenesHeck);
    EXPECT_EQ(geteilt.welt.turnoutOccupied, einzeln.welt.turnoutOccupied);
    EXPECT_EQ(geteilt.welt.turnoutKoerper, einzeln.welt.turnoutKoerper);
    EXPECT_EQ(geteilt.welt.stromlos, einzeln.welt.stromlos);
    EXPECT_EQ(geteilt.welt.trainBlock, einzeln.welt.trainBlock);
    geteilt.welt.stromlos.clear();
    geteilt.req.to = "A";
  }
  EXPECT_EQ(b.bauen("T").welt.eigenesHeck.size(), 1u);
  EXPECT_EQ(gelesen, 1);
}

TEST(Welt, GeschlosseneBahnhoefeNachGattungUndMoment) {
  // The rule of the closed stations reads the project under its lock: a moment keeps its answer
  // for each kind of train. Each train's request has the stations closed to its own kind, and
  // a moment after the project changed has the new ones.
  Bau b;
  std::map<std::string, std::map<std::string, bool>> zu{{"G", {{"C", true}}}};
  b.regeln.stationClosedFor = [&zu](const std::string& gattung) { return zu[gattung]; };
  b.q.platziert = {platz("T", "A", 1), platz("U", "B", 1), platz("V", "C", 0)};
  b.q.platziert[1].gattung = "P";
  weltFuerAlle alle;
  const std::vector<std::pair<const char*, std::function<void()>>> aenderungen = {
      {"nur für G", [] {}},
      {"auch für P", [&] { zu["P"]["A"] = true; }},
      {"für G offen", [&] { zu["G"].clear(); }},
      {"für G ein anderer", [&] { zu["G"]["B"] = true; }},
  };
  for (const auto& [was, aendern] : aenderungen) {
    SCOPED_TRACE(was);
    aendern();
    alle.neu(&b.d, b.karte, b.trainSt, b.bloecke, b.melder,
             [&b](weltQuellen& q) { q.platziert = b.q.platziert; });
    for (const std::string zug : {"T", "U", "V", "U", "T"}) {
      SCOPED_TRACE(zug);
      const weltErgebnis einzeln = b.bauen(zug);
      const weltErgebnis& e = *alle.fuer(zug);
      EXPECT_EQ(e.req.gattung, einzeln.req.gattung);
      EXPECT_EQ(e.req.stationClosed, einzeln.req.stationClosed);
      EXPECT_EQ(e.req.stationClosed, zu[e.req.gattung]);
    }
  }
}

void gleicheKarten(const dispatchWorld& x, const dispatchWorld& y) {
  EXPECT_EQ(x.safeDistCm, y.safeDistCm);
  EXPECT_EQ(x.blockOccupied, y.blockOccupied);
  EXPECT_EQ(x.turnoutOccupied, y.turnoutOccupied);
  EXPECT_EQ(x.pieceOccupied, y.pieceOccupied);
  EXPECT_EQ(x.melderKontakte, y.melderKontakte);
  EXPECT_EQ(x.trainBlock, y.trainBlock);
  EXPECT_EQ(x.blockKoerper, y.blockKoerper);
  EXPECT_EQ(x.turnoutPos, y.turnoutPos);
  EXPECT_EQ(x.turnoutKoerper, y.turnoutKoerper);
  EXPECT_EQ(x.stromlos, y.stromlos);
  EXPECT_EQ(x.eigenesHeck, y.eigenesHeck);
  EXPECT_EQ(x.wendezug, y.wendezug);
  EXPECT_EQ(x.jetzt, y.jetzt);
  EXPECT_EQ(x.karte, y.karte);
  ASSERT_EQ(x.nasen.size(), y.nasen.size());
  for (auto i = x.nasen.begin(), j = y.nasen.begin(); i != x.nasen.end(); ++i, ++j) {
    EXPECT_EQ(i->first, j->first);
    EXPECT_EQ(i->second.block, j->second.block);
    EXPECT_EQ(i->second.forwardEnd, j->second.forwardEnd);
  }
}

void gleicheWelt(const weltErgebnis& a, const weltErgebnis& b) {
  EXPECT_EQ(a.placed, b.placed);
  EXPECT_EQ(a.code, b.code);
  EXPECT_EQ(a.req.from, b.req.from);
  EXPECT_EQ(a.req.forwardEnd, b.req.forwardEnd);
  EXPECT_EQ(a.req.lenCm, b.req.lenCm);
  EXPECT_EQ(a.req.cab, b.req.cab);
  gleicheKarten(a.welt, b.welt);
}

TEST(Welt, DieWeltAlleinFragtDieRegelnDerAnfrageNicht) {
  // T's tail lies on W1, U stands in C. A caller that reads only the world gets the one the
  // full answer has, its own tail entered, while the rules of the request stay unasked; asked
  // in between, the full answer of another train is complete. A moment bound for worlds alone
  // tells its filler so.
  Bau b;
  b.regeln.eigenesHeckEintragen = eigenesHeckEintragen;
  int gefragt = 0;
  b.regeln.stationClosedFor = [&](const std::string&) {
    ++gefragt;
    return std::map<std::string, bool>{{"A", true}};
  };
  b.regeln.fzgRegelnFor = [&](const std::string&) {
    ++gefragt;
    return fzgRegeln{{{"B", "no"}}, {}};
  };
  b.regeln.eichWendenAllowed = [&](const std::string&) {
    ++gefragt;
    return false;
  };
  b.haltRoute("T", 0);
  b.q.platziert = {platz("T", "B", 1, 200), platz("U", "C", 1, 50)};
  b.trainSt["T"].BlockID = "B";
  b.trainSt["T"].ForwardEnd = 1;
  b.trainSt["T"].PosCm = 20;
  weltFuerAlle alle;
  for (const bool nurWelten : {false, true, false}) {
    SCOPED_TRACE(nurWelten);
    int gelesen = 0;
    alle.neu(
        &b.d, b.karte, b.trainSt, b.bloecke, b.melder,
        [&](weltQuellen& q) {
          ++gelesen;
          EXPECT_EQ(q.nurWelten, nurWelten);
          q.platziert = b.q.platziert;
        },
        0, nurWelten);
    for (const std::string zug : {"T", "U", "X", "T"}) {
      SCOPED_TRACE(zug);
      const weltErgebnis einzeln = b.bauen(zug);
      const int vorher = gefragt;
      if (zug == "U" && !nurWelten) {
        weltErgebnis* e = alle.fuer(zug);
        gleicheWelt(*e, einzeln);
        EXPECT_EQ(e->req.fzg, einzeln.req.fzg);
        EXPECT_EQ(e->req.stationClosed, einzeln.req.stationClosed);
        EXPECT_EQ(gefragt, vorher + 3);
        continue;
      }
      dispatchWorld* w = alle.weltFuer(zug);
      EXPECT_EQ(gefragt, vorher);
      ASSERT_EQ(w != nullptr, einzeln.placed);
      if (!w) continue;
      gleicheKarten(*w, einzeln.welt);
      EXPECT_EQ(w->eigenesHeck.size(), zug == "T" ? 1u : 0u);
    }
    EXPECT_EQ(gelesen, 1);
  }
}

TEST(Welt, BehalteneWeltFolgtJederAenderung) {
  // One kept instance across moments, its sources refilled in place as the server does; after
  // each change every train's world equals one built afresh.
  Bau b;
  b.regeln.eigenesHeckEintragen = eigenesHeckEintragen;
  b.haltRoute("T", 0);
  b.q.platziert = {platz("T", "B", 1, 200)};
  b.q.turnoutPos["W1"] = 1;
  b.trainSt["T"].BlockID = "B";
  b.trainSt["T"].ForwardEnd = 1;
  b.trainSt["T"].PosCm = 20;
  weltFuerAlle alle;
  const std::vector<std::pair<const char*, std::function<void()>>> aenderungen = {
      {"unverändert", [] {}},
      {"Heck verlässt die Weiche", [&] { b.trainSt["T"].PosCm = 90; }},
      {"Heck zurück auf der Weiche", [&] { b.trainSt["T"].PosCm = 20; }},
      {"neuer Zug U",
       [&] {
         b.q.platziert.push_back(platz("U", "C", 0, 80));
         b.trainSt["U"].BlockID = "C";
         b.trainSt["U"].ForwardEnd = 0;
       }},
      {"C belegt", [&] { b.bloecke["C"] = true; }},
      {"C frei", [&] { b.bloecke["C"] = false; }},
      {"Weichenlage", [&] { b.q.turnoutPos["W1"] = 0; }},
      {"weitere Weiche", [&] { b.q.turnoutPos["W0"] = 1; }},
      {"Weiche fort", [&] { b.q.turnoutPos.erase("W1"); }},
      {"Lage zurück", [&] { b.q.turnoutPos["W1"] = 1; }},
      {"Weichenmelder", [&] { b.melder["s"]["7"] = true; }},
      {"T kürzer", [&] { b.q.platziert[0].lenCm = 30; }},
      {"T ohne Wendezug", [&] { b.q.platziert[0].cab = false; }},
      {"U fort",
       [&] {
         b.q.platziert.pop_back();
         b.trainSt.erase("U");
       }},
      {"Sicherheitsabstand", [&] { b.q.safeDistCm = 25; }},
      {"später", [&] { b.q.jetzt = b.t0.add(std::chrono::seconds(1)); }},
  };
  for (const auto& [was, aendern] : aenderungen) {
    SCOPED_TRACE(was);
    aendern();
    alle.neu(&b.d, b.karte, b.trainSt, b.bloecke, b.melder, [&b](weltQuellen& q) {
      q.platziert = b.q.platziert;
      base::angleichen(q.turnoutPos, b.q.turnoutPos);
      q.safeDistCm = b.q.safeDistCm;
      q.jetzt = b.q.jetzt;
    });
    for (const std::string zug : {"T", "U", "X", "T"}) {
      SCOPED_TRACE(zug);
      gleicheWelt(*alle.fuer(zug), b.bauen(zug));
    }
  }
}

TEST(Welt, BehalteneWeltFolgtDemStandDerWeichenlagen) {
  // The stored positions with a stand number, given by a filler as the server's: release builds
  // leave its map as it was at the stand the kept world's positions are of. After every kind of
  // write each world equals one built afresh, also in the moment after one that kept them.
  Bau b;
  b.regeln.eigenesHeckEintragen = eigenesHeckEintragen;
  b.haltRoute("T", 0);
  b.q.platziert = {platz("T", "B", 1, 200)};
  b.trainSt["T"].BlockID = "B";
  b.trainSt["T"].ForwardEnd = 1;
  b.trainSt["T"].PosCm = 20;
  base::StandKarte<json::Map<std::string, int64_t>> lagen{{"W1", 1}};
  weltFuerAlle alle;
  const std::vector<std::pair<const char*, std::function<void()>>> aenderungen = {
      {"erster Moment", [] {}},
      {"unverändert", [] {}},
      {"noch einmal unverändert", [] {}},
      {"Lage gesetzt", [&] { lagen.setzen(lagen.find("W1"), 0); }},
      {"unverändert danach", [] {}},
      {"weitere Weiche", [&] { lagen.emplace("W0", 1); }},
      {"Index", [&] { lagen["W1"] = 1; }},
      {"Weiche fort", [&] { lagen.erase("W1"); }},
      {"andere Karte gleichen Inhalts",
       [&] {
         lagen = base::StandKarte<json::Map<std::string, int64_t>>{{"W0", 1}};
       }},
      {"Lage zurück", [&] { lagen.aendern()["W1"] = 1; }},
      {"alle fort", [&] { lagen.clear(); }},
      {"leer unverändert", [] {}},
  };
  for (const auto& [was, aendern] : aenderungen) {
    SCOPED_TRACE(was);
    aendern();
    alle.neu(&b.d, b.karte, b.trainSt, b.bloecke, b.melder, [&b, &lagen](weltQuellen& q) {
      q.platziert = b.q.platziert;
      q.turnoutPosStand = lagen.stand();
#ifdef NDEBUG
      if (q.turnoutPosStand == q.lagenDa) return;
#endif
      base::angleichen(q.turnoutPos, lagen);
    });
    b.q.turnoutPos = lagen.basis();
    for (const std::string zug : {"T", "X"}) {
      SCOPED_TRACE(zug);
      gleicheWelt(*alle.fuer(zug), b.bauen(zug));
    }
  }
}

// Train T in block B, heading for end 1: the train of the occupancy tests below.
void tInB(Bau& b) {
  b.q.platziert = {platz("T", "B", 1, 50)};
  b.trainSt["T"].BlockID = "B";
  b.trainSt["T"].ForwardEnd = 1;
  b.trainSt["T"].PosCm = 100;
}

// A moment over the occupancy `occ` at its stand; T's world is checked against one built afresh.
weltErgebnis& tNachBelegung(weltFuerAlle& alle, Bau& b,
                            const base::StandKarte<follower::BlockBelegung>& occ, bool nurLesend,
                            const base::StandKarte<follower::BlockBelegung>* karte) {
  b.bloecke = occ.basis();
  alle.neu(
      &b.d, b.karte, b.trainSt, occ, b.melder,
      [&b](weltQuellen& q) { q.platziert = b.q.platziert; }, occ.stand(), false, nurLesend,
      karte);
  weltErgebnis& w = *alle.fuer("T");
  gleicheWelt(w, b.bauen("T"));
  return w;
}

TEST(Welt, BehalteneBelegungFolgtDemStandDerKarte) {
  // The occupancy as the engine keeps it, with a stand number: a kept world walks it only when
  // the number changed. After every kind of write, and after a caller changed the last world,
  // each world equals one built afresh; reading leaves the number as it is.
  Bau b;
  tInB(b);
  base::StandKarte<follower::BlockBelegung> occ{{"A", false}, {"B", true}, {"C", false}};
  weltFuerAlle alle;
  weltErgebnis* zuletzt = nullptr;
  const std::vector<std::pair<const char*, std::function<void()>>> aenderungen = {
      {"erster Moment", [] {}},
      {"nur gelesen",
       [&] {
         const uint64_t vorher = occ.stand();
         EXPECT_TRUE(occ.find("B")->second);
         EXPECT_TRUE(occ.contains("A"));
         for (const auto& e : occ) EXPECT_FALSE(e.first.empty());
         EXPECT_EQ(occ.stand(), vorher);
       }},
      {"Aufrufer ändert die Welt", [&] { zuletzt->welt.blockOccupied["C"] = true; }},
      {"Index", [&] { occ["C"] = true; }},
      {"setzen", [&] { occ.setzen(occ.find("A"), true); }},
      {"setzen frei", [&] { occ.setzen(occ.find("C"), false); }},
      {"erase", [&] { occ.erase("A"); }},
      {"try_emplace", [&] { occ.try_emplace("D", true); }},
      {"Zuweisung",
       [&] {
         occ = {{"A", true}, {"B", false}};
       }},
      {"Kopie einer anderen Karte",
       [&] {
         base::StandKarte<follower::BlockBelegung> andere{{"C", true}};
         occ = andere;
       }},
      {"swap",
       [&] {
         follower::BlockBelegung neu{{"B", true}, {"D", true}};
         occ.swap(neu);
       }},
      {"aendern", [&] { occ.aendern()["A"] = true; }},
      {"clear", [&] { occ.clear(); }},
  };
  for (const auto& [was, aendern] : aenderungen) {
    SCOPED_TRACE(was);
    aendern();
    zuletzt = &tNachBelegung(alle, b, occ, false, nullptr);
  }
}

TEST(Welt, BehalteneBelegungFolgtDenGesetztenEintraegen) {
  // Given the map itself, a kept world at a new stand looks only at the entries written since
  // its last one; it walks the whole map where the map cannot tell them. Each world equals one
  // built afresh, also when moments skip stands or a block flips back and forth between them.
  Bau b;
  tInB(b);
  base::StandKarte<follower::BlockBelegung> occ{{"A", false}, {"B", true}, {"C", false}};
  const auto setzen = [&occ](const char* block, bool belegt) {
    occ.setzen(occ.find(block), belegt);
  };
  weltFuerAlle alle;
  const std::vector<std::pair<const char*, std::function<void()>>> aenderungen = {
      {"erster Moment", [] {}},
      {"ein Block belegt", [&] { setzen("C", true); }},
      {"einer frei, einer belegt",
       [&] {
         setzen("B", false);
         setzen("A", true);
       }},
      {"hin und zurück",
       [&] {
         setzen("C", false);
         setzen("C", true);
       }},
      {"zurück und hin",
       [&] {
         setzen("A", false);
         setzen("B", true);
         setzen("A", true);
       }},
      {"unverändert", [] {}},
      {"neuer Block", [&] { occ.try_emplace("D", true); }},
      {"nach dem neuen", [&] { setzen("D", false); }},
      {"mehr als die Karte behält",
       [&] {
         for (size_t i = 0; i <= base::StandKarte<follower::BlockBelegung>::kBuch; ++i)
           setzen("B", i % 2 == 1);
       }},
      {"danach wieder einzeln", [&] { setzen("C", false); }},
      {"alles frei",
       [&] {
         for (const char* x : {"A", "B", "C", "D"}) setzen(x, false);
       }},
  };
  for (const auto& [was, aendern] : aenderungen) {
    SCOPED_TRACE(was);
    aendern();
    tNachBelegung(alle, b, occ, true, &occ);
  }
}

// The maps filled from the placed trains and the train states skip their refill while the
// same entries come in; each row must still end equal to a world built afresh, including a
// caller's changes to the kept world, which the next moment undoes (`nurLesend`: no caller
// changes it). With `meldet` the filler says whether the list stayed, as the server's does;
// without, the world cannot know and refills. With `bloecke` it names the entries whose block
// alone changed too, as the server's does, and the world changes only those.
void zugkartenFolgenJederAenderung(bool nurLesend, bool meldet, bool bloecke) {
  Bau b;
  b.q.platziert = {platz("T", "B", 1, 200), platz("U", "C", 0, 80)};
  b.trainSt["T"].BlockID = "B";
  b.trainSt["T"].ForwardEnd = 1;
  b.trainSt["U"].BlockID = "C";
  b.trainSt["U"].ForwardEnd = 0;
  weltFuerAlle alle;
  weltErgebnis* zuletzt = nullptr;
  const std::vector<std::pair<const char*, std::function<void()>>> aenderungen = {
      {"unverändert", [] {}},
      {"unverändert, noch einmal", [] {}},
      {"U wechselt den Block", [&] { b.q.platziert[1].block = "A"; }},
      {"U ohne Block", [&] { b.q.platziert[1].block.clear(); }},
      {"U kein Wendezug", [&] { b.q.platziert[1].cab = false; }},
      {"U ohne Länge", [&] { b.q.platziert[1].lenCm = 0; }},
      {"T doppelt, die spätere gilt", [&] { b.q.platziert.push_back(platz("T", "C", 0, 40)); }},
      {"die frühere T wechselt den Block", [&] { b.q.platziert[0].block = "A"; }},
      {"die spätere T ohne Block, die frühere gilt", [&] { b.q.platziert[2].block.clear(); }},
      {"die spätere T wieder in C", [&] { b.q.platziert[2].block = "C"; }},
      {"Reihenfolge getauscht", [&] { std::swap(b.q.platziert[0], b.q.platziert[1]); }},
      {"T einmal", [&] { b.q.platziert.pop_back(); }},
      {"Nase von T", [&] { b.trainSt["T"].ForwardEnd = 0; }},
      {"T im anderen Block", [&] { b.trainSt["T"].BlockID = "A"; }},
      {"U ohne Nase", [&] { b.trainSt["U"].ForwardEnd = -1; }},
      {"Aufrufer ändert die Welt",
       [&] {
         zuletzt->welt.trainBlock.erase("T");
         zuletzt->welt.trainBlock["X"] = "A";
         zuletzt->welt.wendezug["T"] = false;
         zuletzt->welt.nasen.clear();
       }},
      {"alle fort",
       [&] {
         b.q.platziert.clear();
         b.trainSt.clear();
       }},
      {"wieder da",
       [&] {
         b.q.platziert = {platz("U", "C", 0, 80)};
         b.trainSt["U"].BlockID = "C";
         b.trainSt["U"].ForwardEnd = 0;
       }},
  };
  for (const auto& [was, aendern] : aenderungen) {
    SCOPED_TRACE(was);
    if (nurLesend && std::string_view(was) == "Aufrufer ändert die Welt") continue;
    aendern();
    alle.neu(
        &b.d, b.karte, b.trainSt, b.bloecke, b.melder,
        [&b, meldet, bloecke](weltQuellen& q) {
          if (meldet)
            q.platzWieVorher = std::equal(
                q.platziert.begin(), q.platziert.end(), b.q.platziert.begin(),
                b.q.platziert.end(), [](const auto& x, const auto& y) {
                  return x.trainID == y.trainID && x.block == y.block && x.cab == y.cab &&
                         x.lenCm == y.lenCm;
                });
          if (meldet && bloecke && q.platziert.size() == b.q.platziert.size()) {
            for (size_t i = 0; i < q.platziert.size(); ++i) {
              const follower::followerCandidate& x = q.platziert[i];
              const follower::followerCandidate& y = b.q.platziert[i];
              if (x.trainID != y.trainID || x.cab != y.cab || x.lenCm != y.lenCm) {
                q.neueBloecke.clear();
                break;
              }
              if (x.block != y.block) q.neueBloecke.push_back(i);
            }
          }
          q.platziert = b.q.platziert;
        },
        0, false, nurLesend);
    for (const std::string zug : {"U", "T"}) {
      SCOPED_TRACE(zug);
      weltErgebnis* e = alle.fuer(zug);
      gleicheWelt(*e, b.bauen(zug));
      if (e->placed) zuletzt = e;
    }
  }
}

TEST(Welt, BehalteneZugkartenFolgenJederAenderung) {
  for (const bool nurLesend : {false, true})
    for (const bool meldet : {false, true})
      for (const bool bloecke : {false, true}) {
        if (bloecke && !meldet) continue;
        SCOPED_TRACE(nurLesend ? "nur lesend" : "Aufrufer darf ändern");
        SCOPED_TRACE(meldet ? "Füller meldet" : "Füller schweigt");
        SCOPED_TRACE(bloecke ? "mit neuen Blöcken" : "ohne neue Blöcke");
        zugkartenFolgenJederAenderung(nurLesend, meldet, bloecke);
      }
}

// The kept world's heads by block answer the gates' "another train's head here" as the walk
// over the map does, through every way the placed trains change. The filler reports the list
// as the server's does, so the index is kept, patched and made anew in turn.
TEST(Welt, BehalteneKoepfeFolgenJederBewegung) {
  Bau b;
  b.q.platziert = {platz("T", "A", 1), platz("U", "B", 1), platz("V", "C", 0)};
  weltFuerAlle alle;
  const std::vector<std::pair<const char*, std::function<void()>>> aenderungen = {
      {"drei Züge in drei Blöcken", [] {}},
      {"unverändert", [] {}},
      {"alle einen Block weiter",
       [&] {
         b.q.platziert[0].block = "B";
         b.q.platziert[1].block = "C";
         b.q.platziert[2].block = "A";
       }},
      {"zwei Köpfe in einem Block", [&] { b.q.platziert[2].block = "C"; }},
      {"alle drei in einem Block", [&] { b.q.platziert[0].block = "C"; }},
      {"U ohne Block", [&] { b.q.platziert[1].block.clear(); }},
      {"W kommt dazu", [&] { b.q.platziert.push_back(platz("W", "C", 1)); }},
      {"Reihenfolge getauscht", [&] { std::swap(b.q.platziert[0], b.q.platziert[3]); }},
      {"T doppelt, die spätere gilt", [&] { b.q.platziert.push_back(platz("T", "A", 0)); }},
      {"alle fort", [&] { b.q.platziert.clear(); }},
  };
  for (const auto& [was, aendern] : aenderungen) {
    SCOPED_TRACE(was);
    aendern();
    alle.neu(
        &b.d, b.karte, b.trainSt, b.bloecke, b.melder,
        [&b](weltQuellen& q) {
          const auto gleich = [](const auto& x, const auto& y) {
            return x.trainID == y.trainID && x.cab == y.cab && x.lenCm == y.lenCm;
          };
          q.platzWieVorher = std::equal(
              q.platziert.begin(), q.platziert.end(), b.q.platziert.begin(), b.q.platziert.end(),
              [&](const auto& x, const auto& y) { return gleich(x, y) && x.block == y.block; });
          if (!*q.platzWieVorher && q.platziert.size() == b.q.platziert.size() &&
              std::equal(q.platziert.begin(), q.platziert.end(), b.q.platziert.begin(), gleich))
            for (size_t i = 0; i < q.platziert.size(); ++i)
              if (q.platziert[i].block != b.q.platziert[i].block) q.neueBloecke.push_back(i);
          q.platziert = b.q.platziert;
        },
        0, false, true);
    for (const std::string zug : {"T", "U", "V", "W"}) {
      SCOPED_TRACE(zug);
      const dispatchWorld* w = alle.weltFuer(zug);
      if (!w) continue;
      EXPECT_TRUE(w->koepfe.fuer(w->trainBlock));
      const dispatchWorld kopie = *w;
      EXPECT_FALSE(kopie.koepfe.fuer(kopie.trainBlock));
      const weltErgebnis frisch = b.bauen(zug);
      for (const std::string block : {"A", "B", "C"}) {
        SCOPED_TRACE(block);
        follower::FollowerHop hop;
        hop.Block = block;
        const torAntwort behalten = b.d.hopFreeAbGrund(zug, block, 0, 0, hop, *w);
        for (const dispatchWorld* andere : {&kopie, &frisch.welt}) {
          const torAntwort a = b.d.hopFreeAbGrund(zug, block, 0, 0, hop, *andere);
          EXPECT_EQ(behalten.frei, a.frei);
          EXPECT_EQ(behalten.grund.Code, a.grund.Code);
          EXPECT_EQ(behalten.grund.Wer, a.grund.Wer);
        }
      }
    }
  }
}

TEST(Welt, BehalteneKoerperFolgenJederAenderung) {
  // The kept world refills its bodies' block names in place; after each change the bodies must
  // be the ones the body walk marks into fresh maps. U in B and V in C both reach back into A
  // over W1.
  Bau b;
  zweiZuegeNachAUeberW1(b);
  weltFuerAlle alle;
  weltErgebnis* zuletzt = nullptr;
  const std::vector<std::pair<const char*, std::function<void()>>> aenderungen = {
      {"zwei Körper auf A", [] {}},
      {"unverändert", [] {}},
      {"V kürzer: nur U", [&] { b.q.platziert[1].lenCm = 90; }},
      {"U ganz in B", [&] { b.trainSt["U"].PosCm = 190; }},
      {"U wieder hinaus", [&] { b.trainSt["U"].PosCm = 100; }},
      {"V wieder lang", [&] { b.q.platziert[1].lenCm = 150; }},
      {"Aufrufer ändert die Körper",
       [&] {
         zuletzt->welt.blockKoerper["A"] = "U";
         zuletzt->welt.blockKoerper["C"] = "X";
       }},
      {"W1 liegt anders", [&] { b.q.turnoutPos["W1"] = 0; }},
      {"W1 zurück", [&] { b.q.turnoutPos["W1"] = 1; }},
      {"A belegt", [&] { b.bloecke["A"] = true; }},
      {"Weichenmelder", [&] { b.melder["s"]["7"] = true; }},
      {"V steht in B", [&] { b.trainSt["V"].BlockID = "B"; }},
      {"alle fort",
       [&] {
         b.q.platziert.clear();
         b.trainSt.clear();
       }},
  };
  for (const auto& [was, aendern] : aenderungen) {
    SCOPED_TRACE(was);
    aendern();
    alle.neu(&b.d, b.karte, b.trainSt, b.bloecke, b.melder, [&b](weltQuellen& q) {
      q.platziert = b.q.platziert;
      base::angleichen(q.turnoutPos, b.q.turnoutPos);
    });
    follower::ZugLaengen laengen;
    for (const follower::followerCandidate& c : b.q.platziert)
      if (c.lenCm > 0) laengen[c.trainID] = c.lenCm;
    follower::BlockBelegung bloecke;
    for (const auto& [id, belegt] : b.bloecke)
      if (belegt) bloecke[id] = true;
    std::map<std::string, bool> weichen = turnoutOccFromTopo(b.karte, b.melder);
    follower::KoerperMarken blockKoerper, weichenKoerper;
    follower::zugkoerperHalten(b.karte, b.trainSt, laengen, b.q.turnoutPos, bloecke, weichen,
                               &blockKoerper, &weichenKoerper);
    if (zuletzt == nullptr) {
      ASSERT_EQ(blockKoerper, (follower::KoerperMarken{{"A", "*"}}));
    }
    for (const std::string zug : {"U", "V"}) {
      SCOPED_TRACE(zug);
      weltErgebnis* e = alle.fuer(zug);
      if (!e->placed) continue;
      zuletzt = e;
      EXPECT_EQ(e->welt.blockKoerper, blockKoerper);
      EXPECT_EQ(e->welt.blockOccupied, bloecke);
      EXPECT_EQ(e->welt.turnoutKoerper, weichenKoerper);
      EXPECT_EQ(e->welt.turnoutOccupied, weichen);
    }
  }
}

// The occupancy keeps its stand while the bodies move: a kept world then changes only the
// body blocks, and a block a sensor holds must stay when the body leaves it. U in B and V in C
// both reach back into A over W1. `nurLesend`: the world keeps what its marks leave as it was.
void koerperbloeckeBeiStehenderBelegung(bool nurLesend) {
  Bau b;
  zweiZuegeNachAUeberW1(b);
  base::StandKarte<follower::BlockBelegung> occ{{"A", false}, {"B", true}, {"C", true}};
  weltFuerAlle alle;
  const std::vector<std::tuple<const char*, std::function<void()>, bool>> aenderungen = {
      {"zwei Körper auf A", [] {}, true},
      {"unverändert", [] {}, true},
      {"U ganz in B", [&] { b.trainSt["U"].PosCm = 190; }, true},
      {"V ganz in C", [&] { b.trainSt["V"].PosCm = 190; }, false},
      {"unverändert ohne Körper", [] {}, false},
      {"U wieder hinaus", [&] { b.trainSt["U"].PosCm = 100; }, true},
      {"A belegt", [&] { occ["A"] = true; }, true},
      {"U ganz in B, A vom Melder gehalten", [&] { b.trainSt["U"].PosCm = 190; }, true},
      {"A frei", [&] { occ["A"] = false; }, false},
      {"V hinaus", [&] { b.trainSt["V"].PosCm = 100; }, true},
      {"V steht in B", [&] { b.trainSt["V"].BlockID = "B"; }, true},
      {"alle fort", [&] { b.trainSt.clear(); }, false},
  };
  for (const auto& [was, aendern, aBelegt] : aenderungen) {
    SCOPED_TRACE(was);
    aendern();
    b.bloecke = occ.basis();
    alle.neu(
        &b.d, b.karte, b.trainSt, occ, b.melder,
        [&b](weltQuellen& q) {
          q.platziert = b.q.platziert;
          base::angleichen(q.turnoutPos, b.q.turnoutPos);
        },
        occ.stand(), false, nurLesend);
    for (const std::string zug : {"U", "V"}) {
      SCOPED_TRACE(zug);
      weltErgebnis* e = alle.fuer(zug);
      gleicheWelt(*e, b.bauen(zug));
      if (e->placed) {
        EXPECT_EQ(e->welt.blockOccupied.contains("A"), aBelegt);
      }
    }
  }
}

TEST(Welt, KoerperbloeckeFolgenDenZuegenBeiStehenderBelegung) {
  for (const bool nurLesend : {false, true}) {
    SCOPED_TRACE(nurLesend ? "nur lesend" : "Aufrufer darf ändern");
    koerperbloeckeBeiStehenderBelegung(nurLesend);
  }
}

}  // namespace
}  // namespace talvor::fahrstrasse
