// The window-edge guard's checks on hand-made routes: the head at the boundary, the loop case,
// own progress against stored turnout positions, other trains' bookings and free sensors.
#include "follower/wache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace talvor::follower {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const base::Time kJetzt = base::Time::fromUnix(1767225600);

// pos is the position the route was booked with; the actual position comes separately through
// WeichenLagen.
FollowerVia weiche(const std::string& id, int64_t pos) {
  FollowerVia v;
  v.ID = id;
  v.Pos = pos;
  return v;
}

routeHop hop(const std::string& block, std::vector<FollowerVia> via = {}) {
  routeHop h;
  h.Block = block;
  h.Via = std::move(via);
  return h;
}

// A → B (over W1) → C → D, booked to D, confirmed to B: the window ends in B, C is the
// boundary block.
heldRoute strasse() {
  // confirmedTo is 0, so hop 0 (B) ends the window and hop 1 (C) is the boundary. Only W2 in front
  // of C matters for passing it; W1 lies inside the window.
  heldRoute r;
  r.from = "A";
  r.hops = {hop("B", {weiche("W1", 0)}), hop("C", {weiche("W2", 1)}), hop("D")};
  r.bookedTo = 2;
  r.confirmedTo = 0;
  r.headHop = 0;
  return r;
}

// B is the longest at 300 cm, which leaves room for heads clearly inside and clearly outside the
// 40 cm before the boundary.
FahrKarte karte() {
  FahrKarte k;
  for (auto [id, cm] : {std::pair{"A", 200.0}, {"B", 300.0}, {"C", 100.0}, {"D", 100.0}}) {
    k[id].ID = id;
    k[id].CmLen = cm;
  }
  return k;
}

// posCm is measured from end 0, so the distance still to go is block length minus posCm towards
// end 1, and posCm itself towards end 0.
followerTrainState kopf(const std::string& block, double posCm, int64_t fwd, double carry = 0) {
  followerTrainState st;
  st.BlockID = block;
  st.PosCm = posCm;
  st.ForwardEnd = fwd;
  st.CarryCm = carry;
  return st;
}

TEST(FensterGrenze, HeadCheck) {
  struct Fall {
    const char* name;
    std::optional<followerTrainState> st;
    double blockCm;
    bool amGrenze;
    bool unbekannt;
    const char* grund;
  };
  // In B with end 1 ahead, 265 leaves 35 cm and 260 leaves exactly 40, which still counts; 255
  // leaves 45 and does not. Towards end 0 the same 255 is itself the distance. With a carry beyond
  // the block end the head counts as there, although 10 cm would be 290 away. Missing data gives
  // unbekannt instead of a plain no.
  const Fall faelle[] = {
      {"35 cm vor dem Ausgang", kopf("B", 265, 1), 300, true, false, ""},
      {"genau 40 cm", kopf("B", 260, 1), 300, true, false, ""},
      {"45 cm", kopf("B", 255, 1), 300, false, false,
       "Kopf zu weit von Grenze: Block=B PosCm=255/300 cm ForwardEnd=1 Abstand≈45 cm "
       "(Nähe-Fenster 40 cm, CarryCm=0) — erwartet Anker in B oder C"},
      {"Ende 0 zählt PosCm", kopf("B", 35, 0), 300, true, false, ""},
      {"Ende 0 zu weit", kopf("B", 255, 0), 300, false, false, "Abstand≈255 cm"},
      {"Carry über das Blockende", kopf("B", 10, 1, 3), 300, true, false, ""},
      {"Kopf schon im Grenz-Block", kopf("C", 5, 1), 300, true, false, ""},
      {"Kopf anderswo", kopf("A", 190, 1), 300, false, false,
       "Kopf-Anker weder am Fenster-Ende noch im Grenz-Block: Anker=A erwartet=B oder C "
       "(PosCm=190 ForwardEnd=1 confirmedTo=0 bookedTo=2)"},
      {"Länge unbekannt", kopf("B", 265, 1), 0, false, true,
       "Kopf in B, aber Blocklänge unbekannt (PosCm=265 ForwardEnd=1) — Nähe-Fenster nicht "
       "prüfbar"},
      {"ohne Zugzustand", std::nullopt, 300, false, true,
       "kein Follower-Zugzustand (trainSt fehlt) — Position nicht prüfbar"},
  };
  for (const Fall& f : faelle) {
    FahrKarte k = karte();
    k["B"].CmLen = f.blockCm;
    ZugStaende st;
    if (f.st) st["T"] = *f.st;
    kopfAnGrenze r = reissleineHeadAtBoundary("T", strasse(), st, k);
    EXPECT_EQ(r.amGrenze, f.amGrenze) << f.name;
    EXPECT_EQ(r.unbekannt, f.unbekannt) << f.name;
    // An empty expected text is contained in any reason, so rows at the boundary do not check the
    // wording.
    EXPECT_THAT(r.grund, HasSubstr(f.grund)) << f.name;
  }

  heldRoute voll = strasse();
  // With the last hop confirmed there is no hop behind the window, so the question has no answer
  // and the result is unknown.
  voll.confirmedTo = 2;
  kopfAnGrenze r = reissleineHeadAtBoundary("T", voll, {{"T", kopf("B", 0, 1)}}, karte());
  EXPECT_TRUE(r.unbekannt);
  EXPECT_EQ(r.grund, "kein Grenz-Hop (confirmedTo=2 hops=3 bookedTo=2)");
}

// X → Y → Z → X: the route comes back into its start block as the boundary.
TEST(FensterGrenze, LoopWaitsWhileTheHeadIsStillAtTheEarlierOccurrence) {
  heldRoute r;
  r.from = "X";
  r.hops = {hop("Y"), hop("Z"), hop("X")};
  r.bookedTo = 2;
  // The window ends with Z and the boundary is X again. The head stands in X, 5 cm before its end,
  // so the block name alone would say it has arrived; headHop -1 shows that it has not yet left
  // the start.
  r.confirmedTo = 1;
  r.headHop = -1;
  FahrKarte k;
  k["X"].CmLen = 100;
  kopfAnGrenze a = reissleineHeadAtBoundary("T", r, {{"T", kopf("X", 95, 1)}}, k);
  // Neither flag is set: the position is known, and the answer is a clear not yet.
  EXPECT_FALSE(a.amGrenze || a.unbekannt);
  EXPECT_EQ(a.grund,
            "Kopf noch im Startblock X — der Grenz-Block ist derselbe Block beim "
            "Wiedersehen hinter Z, dazwischen liegt das ganze Fenster");

  // The same on a later hop: W → X → Y → Z → X with the head in the first X.
  r.from = "W";
  // The new first hop moves the others up by one, so the booked and confirmed marks are raised by
  // one as well.
  r.hops.insert(r.hops.begin(), hop("X"));
  r.bookedTo = 3;
  r.confirmedTo = 2;
  r.headHop = 0;
  a = reissleineHeadAtBoundary("T", r, {{"T", kopf("X", 95, 1)}}, k);
  EXPECT_EQ(a.grund,
            "Kopf in X auf Hop 0 — der Grenz-Block ist derselbe Block beim Wiedersehen "
            "hinter Z (Hop 3), dazwischen liegt das ganze Fenster");

  // Once the head reached the window's end, the loop no longer speaks against it.
  r.headHop = 2;
  k["Z"].CmLen = 100;
  a = reissleineHeadAtBoundary("T", r, {{"T", kopf("Z", 90, 1)}}, k);
  EXPECT_TRUE(a.amGrenze);
}

TEST(FensterGrenze, OwnProgressNeedsTheBoundaryTurnoutsInTheirBookedPositions) {
  // The head is 35 cm before the boundary in each row, so only the turnout position decides.
  const ZugStaende st{{"T", kopf("B", 265, 1)}};
  struct Fall {
    const char* name;
    WeichenLagen lagen;
    bool eigen;
    const char* grund;
  };
  // W2 is booked in position 1. An unknown position is refused just like a wrong one, but with its
  // own reason.
  const Fall faelle[] = {
      {"in Buchungslage", {{"W2", 1}}, true, ""},
      {"ohne Lage",
       {},
       false,
       "Weiche W2 ohne bekannte Ist-Lage (Soll-Pos=1) — Buchungslage nicht nachweisbar"},
      {"falsche Lage", {{"W2", 0}}, false, "Weiche W2 nicht in Buchungslage (Ist=0 Soll=1)"},
  };
  for (const Fall& f : faelle) {
    auto [eigen, grund] = reissleineOwnProgressExplain("T", strasse(), st, karte(), f.lagen, {});
    EXPECT_EQ(eigen, f.eigen) << f.name;
    EXPECT_EQ(grund, f.grund) << f.name;
  }
  // A position that is the same on the wire counts.
  auto gleich = [](const std::string&, int64_t a, int64_t b) { return a == b || a + b == 3; };
  EXPECT_TRUE(reissleineOwnProgressExplain("T", strasse(), st, karte(), {{"W2", 2}}, gleich).first);

  // Hand-operated and spring turnouts are not asked.
  heldRoute r = strasse();
  r.hops[1].Via[0].Hand = true;
  r.hops[1].Via.push_back(weiche("F", 0));
  r.hops[1].Via.back().Spring = true;
  // No positions are given at all, and the answer is still yes, because neither kind of turnout
  // needs proof here.
  EXPECT_TRUE(reissleineOwnProgressExplain("T", r, st, karte(), {}, {}).first);

  // The head must be at the boundary; an unknown head is not own progress.
  EXPECT_THAT(reissleineOwnProgressExplain("T", strasse(), {{"T", kopf("B", 100, 1)}}, karte(),
                                           {{"W2", 1}}, {})
                  .second,
              HasSubstr("Kopf zu weit von Grenze"));
  EXPECT_FALSE(reissleineOwnProgressExplain("T", strasse(), {}, karte(), {{"W2", 1}}, {}).first);

  r = strasse();
  // The head and W2 would both fit, but the boundary hop has index 1 and only hop 0 is booked. A
  // train may not claim a block it has not booked as its own progress.
  r.bookedTo = 0;
  EXPECT_EQ(reissleineOwnProgressExplain("T", r, st, karte(), {{"W2", 1}}, {}).second,
            "Grenz-Hop C nicht gebucht (confirmedTo=0 bookedTo=0 — Hop-Index 1)");
}

TEST(FensterGrenze, ConfirmingRunsOverFollowingHopsWithNothingToSwitch) {
  heldRoute r;
  r.from = "A";
  // The call confirms hop 0 in spite of W1 and then runs on over C, D with its hand-operated
  // turnout, and E. W9 in front of F needs switching, so the mark ends at 3. This differs from
  // cascadeConfirmed, which would stop before W1.
  r.hops = {hop("B", {weiche("W1", 0)}), hop("C"), hop("D", {weiche("H", 0)}), hop("E"),
            hop("F", {weiche("W9", 1)})};
  r.hops[2].Via[0].Hand = true;
  r.bookedTo = 4;
  r.confirmedTo = -1;
  fensterNachbestaetigen(r);
  EXPECT_EQ(r.confirmedTo, 3);
  // Never beyond what is booked.
  r.confirmedTo = -1;
  // E could be confirmed too, but with hop 2 as the last booked one the mark stops there.
  r.bookedTo = 2;
  fensterNachbestaetigen(r);
  EXPECT_EQ(r.confirmedTo, 2);
}

TEST(FensterGrenze, AnotherTrainsBookingExplainsTheBlock) {
  heldRoute andere;
  andere.from = "S";
  andere.hops = {hop("C"), hop("E")};
  // Only hop 0 is confirmed, so the other train's window covers its start S and C, but not E.
  andere.confirmedTo = 0;
  gehalteneStrassen alle{{"T", std::make_shared<heldRoute>(strasse())},
                         {"U", std::make_shared<heldRoute>(andere)},
                         {"leer", nullptr}};
  EXPECT_TRUE(reissleineExplainedByForeign(alle, "C", "T"));
  EXPECT_TRUE(reissleineExplainedByForeign(alle, "S", "T"));
  // Beyond the other train's window, and the train's own route, explain nothing.
  EXPECT_FALSE(reissleineExplainedByForeign(alle, "E", "T"));
  EXPECT_FALSE(reissleineExplainedByForeign(alle, "B", "T"));
}

TEST(FensterGrenze, ProvablyFreeSensor) {
  FollowerVia v = weiche("W", 0);
  // While FbItf is empty, each interface that knows address 2.1 has a say; once it is set, only
  // that one counts.
  v.FbAddr = "2.1";
  struct Fall {
    const char* name;
    std::string fbItf;
    MelderBelegung occ;
    MelderZeiten zuletzt;
    bool frei;
  };
  // A sensor is provably free only after being dark for 60 s: an occupation exactly 60 s ago
  // passes, one of 59 s does not. No recorded occupation is enough too, but a sensor that no
  // picture lists is unknown, not free, and one interface reporting it occupied outweighs another
  // reporting it free.
  const Fall faelle[] = {
      {"dunkel seit 60 s",
       "",
       {{"z", {{"2.1", false}}}},
       {{"z", {{"2.1", kJetzt.add(-60s)}}}},
       true},
      {"vor 59 s belegt",
       "",
       {{"z", {{"2.1", false}}}},
       {{"z", {{"2.1", kJetzt.add(-59s)}}}},
       false},
      {"nie belegt", "", {{"z", {{"2.1", false}}}}, {}, true},
      {"belegt", "", {{"z", {{"2.1", true}}}}, {}, false},
      {"niemand kennt ihn", "", {{"z", {{"2.2", false}}}}, {}, false},
      {"eine Zentrale widerspricht",
       "",
       {{"y", {{"2.1", true}}}, {"z", {{"2.1", false}}}},
       {},
       false},
      {"nur die eigene Zentrale zählt",
       "z",
       {{"y", {{"2.1", true}}}, {"z", {{"2.1", false}}}},
       {},
       true},
      {"eigene Zentrale ohne Bild", "x", {{"z", {{"2.1", false}}}}, {}, false},
  };
  for (const Fall& f : faelle) {
    v.FbItf = f.fbItf;
    EXPECT_EQ(melderNachweislichFrei(f.occ, f.zuletzt, kJetzt, v), f.frei) << f.name;
  }

  // The first earlier turnout with a free sensor; those without a sensor are skipped.
  routeHop h = hop("C", {weiche("W0", 0), weiche("W1", 0), weiche("W2", 0), weiche("W3", 0)});
  h.Via[1].FbAddr = "2.1";
  h.Via[2].FbAddr = "2.2";
  h.Via[3].FbAddr = "2.3";
  const MelderBelegung occ{{"z", {{"2.1", true}, {"2.2", false}, {"2.3", false}}}};
  // Searching before index 3, W0 has no sensor and W1 is occupied, so W2 is the answer. The
  // turnout at the index itself is not considered.
  EXPECT_EQ(reissleineVorgaengerFrei(h, 3, occ, {}, kJetzt), &h.Via[2]);
  // Before index 2 only W0 and W1 remain. The free sensor of W2 does not count for W2 itself, so
  // there is no result.
  EXPECT_EQ(reissleineVorgaengerFrei(h, 2, occ, {}, kJetzt), nullptr);
}

}  // namespace
}  // namespace talvor::follower
