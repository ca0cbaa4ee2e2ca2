// The kept random choice among equally good targets, the stand and detour choosers and the
// choice log line.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "automatik/zielsuche.h"
#include "netz.h"

namespace talvor::automatik {
namespace {

using probe::Netz;

// Builds a candidate as the draw tests need it. Ranks up to 3 carry station Süd and ranks above it
// carry none, so kand("S2", 3) is a station target and kand("B", 4) is not; the last-trip cases
// below depend on that split.
zielKandidat kand(const std::string& block, int64_t rang) {
  zielKandidat z;
  z.Block = block;
  z.Rang = rang;
  z.Grund = "g " + block;
  if (rang <= 3) {
    z.Bahnhof = "sued";
    z.BahnhofName = "Süd";
  }
  return z;
}

// A measuring run's state is only ever asked for being there.
std::shared_ptr<follower::messfahrtState> messfahrt() {
  // The pointer shares ownership with an empty shared_ptr, so it is non-null, owns nothing and
  // deletes nothing. It points at an int, so reading any member through it would be undefined
  // behaviour; tests may only compare it with null.
  static int da = 0;
  return {std::shared_ptr<void>(), reinterpret_cast<follower::messfahrtState*>(&da)};
}

std::string bloeckeVon(const std::vector<zielKandidat>& l) {
  std::string s;
  for (const zielKandidat& z : l) s += (s.empty() ? "" : " ") + z.Block;
  return s;
}

// Nord's N1, then A, then three platforms of Süd side by side, each with a way on.
void dreiBahnsteige(Netz& n) {
  // S3 and S4 are listed as platforms of Süd here so that all three tracks end up in one equal
  // class.
  n.stationenAus({R"({"id":"nord","name":"Nord","blocks":["N1","N2"]})",
                  R"({"id":"sued","name":"Süd","blocks":["S1","S3","S4"]})"});
  n.linie({"N1", "A"});
  for (const char* s : {"S1", "S3", "S4"}) {
    probe::verbinde(n.karte, "A", 1, s, 0);
    // The block behind each platform, such as WS1 behind S1, gives it an exit; a platform at a
    // dead end would be refused and the draw would have fewer than three targets.
    n.linie({s, std::string("W") + s});
  }
}

TEST(ZielWahl, SingleBestTargetIsTakenWithoutADraw) {
  Netz n;
  n.linie({"N1", "A", "S1", "C"});
  follower::autoState a;
  follower::followerTrainState st;
  st.BlockID = "N1";
  st.AnkerNr = 1;
  const zielKontext k = n.kontext();
  EXPECT_EQ(zielWahlStand("T", &st, &a, 1, n.karte, k),
            std::make_pair(std::string("S1"), std::string("nächster Bahnsteig (Süd)")));
  // One candidate leaves nothing to draw, so no order is stored, yet the choice is still logged
  // together with the refusal of A.
  EXPECT_TRUE(n.d.zielWurf.empty());
  EXPECT_EQ(n.zeilen,
            std::vector<std::string>{"ZIELWAHL T: S1 genommen — verworfen: A: kein Bahnhofsgleis"});
}

// The stored order is keyed by train, purpose, block and exit end, while the anchor number is kept
// inside the entry. A new anchor therefore replaces the entry under the same key, and repeated
// calls at one anchor reuse it.
TEST(ZielWahl, ThreePlatformsKeepTheirDrawnOrderPerAnchor) {
  Netz n;
  dreiBahnsteige(n);
  follower::autoState a;
  follower::followerTrainState st;
  st.BlockID = "N1";
  std::set<std::string> erste;
  for (int64_t anker = 1; anker <= 12; ++anker) {
    st.AnkerNr = anker;
    const zielKontext k = n.kontext();
    const auto [block, grund] = zielWahlStand("T", &st, &a, 1, n.karte, k);
    EXPECT_EQ(grund, "Bahnsteig in Süd — gewürfelt unter 3 Zielen");
    ASSERT_EQ(n.d.zielWurf.count("T|stand:N1#1"), 1u);
    EXPECT_EQ(n.d.zielWurf.at("T|stand:N1#1").stand, "anker:" + std::to_string(anker));
    EXPECT_EQ(n.d.zielWurf.at("T|stand:N1#1").reihe.front(), block);
    // Later attempts at the same anchor take the same target.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(zielWahlStand("T", &st, &a, 1, n.karte, k).first, block);
    erste.insert(block);
  }
  // Twelve even draws among three platforms would all agree in only 1 of 177147 runs, so a single
  // block here means that a new anchor does not draw again.
  EXPECT_GT(erste.size(), 1u);
  // Searching backwards from position 0 tests for a prefix, leaving the rest of the line open. The
  // names in brackets stand in the order found, not in the order drawn.
  EXPECT_EQ(n.zeilen.back().rfind("ZIELWAHL T: " + n.d.zielWurf.at("T|stand:N1#1").reihe.front() +
                                      " genommen (Zufall unter 3: S1, S3, S4)",
                                  0),
            0u)
      << n.zeilen.back();
}

TEST(ZielWahl, DrawListByClassLastTripAndWhoMayDraw) {
  Netz n;
  struct Fall {
    const char* name;
    std::vector<zielKandidat> kandidaten;
    std::function<void(follower::autoState&, Netz&)> setze;
    std::string namen;  // the blocks drawn among; empty: no draw
    std::string liste;  // without a draw: the list to choose from
  };
  const auto nichts = [](follower::autoState&, Netz&) {};
  // Where a draw is allowed, this list yields B and C, the two of rank 4; H1, S2 and D stay out.
  // Where it is not, only H1 remains, because the head's rank 2 occurs once.
  const std::vector<zielKandidat> gemischt = {kand("H1", 2), kand("S2", 3), kand("B", 4),
                                              kand("C", 4), kand("D", 5)};
  const std::vector<Fall> faelle = {
      {"only the fitting track blocks are drawn among", gemischt, nichts, "B C", ""},
      {"a last trip draws among station targets",
       {kand("B", 4), kand("C", 4), kand("S2", 3), kand("S5", 3)},
       [](follower::autoState& a, Netz&) { a.LetzteFahrt = true; },
       "S2 S5",
       ""},
      {"a last trip without station targets keeps the others",
       {kand("B", 4), kand("C", 4)},
       [](follower::autoState& a, Netz&) { a.LetzteFahrt = true; },
       "B C",
       ""},
      {"waypoint plan", gemischt, [](follower::autoState& a, Netz&) { a.Plan = {"X"}; }, "", "H1"},
      {"home run", gemischt, [](follower::autoState& a, Netz&) { a.HomeRun = true; }, "", "H1"},
      {"measuring run", gemischt, [](follower::autoState& a, Netz&) { a.Messfahrt = messfahrt(); },
       "", "H1"},
      {"calibration run", gemischt, [](follower::autoState&, Netz& m) { m.eichAktiv = true; }, "",
       "H1"},
      {"calibration tour", gemischt, [](follower::autoState&, Netz& m) { m.tour = true; }, "",
       "H1"},
      {"without a draw the head's class is kept",
       {kand("B", 4), kand("H1", 2), kand("C", 4)},
       [](follower::autoState& a, Netz&) { a.HomeRun = true; },
       "",
       "B C"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    Netz m;
    follower::autoState a;
    // The case changes the state before the context is built and before the permission to draw is
    // asked for.
    f.setze(a, m);
    zielErgebnis e;
    e.kandidaten = f.kandidaten;
    const zielKontext k = m.kontext();
    const auto [liste, namen] =
        zielWurfListe("T", "stand:N1#1", "anker:1", &a, e, zielWurfErlaubt("T", &a, k.fragen), k);
    std::string n;
    for (const std::string& b : namen) n += (n.empty() ? "" : " ") + b;
    EXPECT_EQ(n, f.namen);
    if (f.namen.empty()) {
      EXPECT_EQ(bloeckeVon(liste), f.liste);
      EXPECT_TRUE(m.d.zielWurf.empty());
    }
  }
  // An immediate calibration answer is taken as it is, without a draw or a line.
  Netz m;
  follower::autoState a;
  zielErgebnis e;
  e.kandidaten = {kand("B", 0), kand("C", 0)};
  e.sofort = true;
  const zielKontext k = m.kontext();
  // Drawing is permitted here and both candidates share a rank, so only the immediate flag can
  // keep the names empty.
  const auto [liste, namen] = zielWurfListe("T", "p", "s", &a, e, true, k);
  EXPECT_TRUE(namen.empty());
  EXPECT_EQ(zielGenommen("T", e, liste, namen, k).first, "B");
  EXPECT_TRUE(m.zeilen.empty());
}

TEST(ZielWahl, KeptOrderPutsNewTargetsLastAndSkipsVanishedOnes) {
  Netz n;
  const zielKontext k = n.kontext();
  // The kept order C, A, B meets the candidates A, D, C: C and A follow the kept order, B is
  // skipped and D goes last. The entry itself stays unchanged, so B would regain its place if it
  // were found again.
  n.d.zielWurf["T|p"] = {"s", {"C", "A", "B"}};
  const auto l =
      zielReihenfolge(n.d, "T|p", "s", {kand("A", 1), kand("D", 1), kand("C", 1)}, k.fragen.zufall);
  EXPECT_EQ(bloeckeVon(l), "C A D");
  EXPECT_EQ(n.d.zielWurf.at("T|p").reihe, (std::vector<std::string>{"C", "A", "B"}));
  // A new situation draws anew.
  zielReihenfolge(n.d, "T|p", "s2", {kand("A", 1)}, k.fragen.zufall);
  EXPECT_EQ(n.d.zielWurf.at("T|p").reihe, std::vector<std::string>{"A"});
}

TEST(ZielWahl, DetourTakesNoTargetWhenTheBestIsTheCurrentOne) {
  Netz n;
  dreiBahnsteige(n);
  n.linie({"N1", "A"});
  follower::autoState a;
  follower::heldRoute h;
  h.gen = 3;
  h.trimmed = 1;
  h.hops.resize(2);
  // The text combines gen 3 with 1 trimmed hop plus the 2 in hops.
  EXPECT_EQ(zielStandStrasse(&h), "3/3");
  EXPECT_EQ(zielStandStrasse(nullptr), "");
  const zielKontext k = n.kontext();
  // The collector's head is the first platform found.
  const std::string erster = zielSuche("T", "N1", 1, "", n.karte, k).kandidaten.front().Block;
  // An empty pair tells the caller to keep the current target; this is settled before anything is
  // drawn or logged.
  EXPECT_EQ(zielWahlUmweg("T", "N1", 1, &a, &h, n.karte, erster, k),
            std::make_pair(std::string(), std::string()));
  EXPECT_TRUE(n.zeilen.empty());
  EXPECT_TRUE(n.d.zielWurf.empty());

  // Another current target: drawn among the rest; a named target draws nothing.
  const auto [block, grund] = zielWahlUmweg("T", "N1", 1, &a, &h, n.karte, "S9", k);
  // S9 is not in this layout, so it cannot equal the best target. The entry now takes its
  // situation from the held route instead of the anchor.
  EXPECT_FALSE(block.empty());
  EXPECT_EQ(n.d.zielWurf.count("T|umweg:N1#1"), 1u);
  EXPECT_EQ(n.d.zielWurf.at("T|umweg:N1#1").stand, "3/3");
  h.zielBenannt = true;
  // Without clearing, the entry of the previous draw would remain and the last check could not
  // show that a named target draws nothing.
  n.d.zielWurf.clear();
  EXPECT_EQ(zielWahlUmweg("T", "N1", 1, &a, &h, n.karte, "S9", k).first, erster);
  EXPECT_TRUE(n.d.zielWurf.empty());
}

}  // namespace
}  // namespace talvor::automatik
