// The hop gate's order of refusals, one row per case: which code wins when several apply, what
// the free-on-route exceptions let through, and the static block rules.
#include "fahrstrasse/tor.h"

#include <gtest/gtest.h>

#include <functional>

#include "aufbau.h"

namespace talvor::fahrstrasse {
namespace {

using probe::Anlage;
using probe::kW1;
using std::chrono::seconds;

// One row of a gate table. Rows are aggregate-initialised in member order, so a row that stops
// after `code` asks about hop A → B at 0 cm and expects an empty `Wer`; a row that needs `cm` or
// `hop` must spell out the members before it.
struct Fall {
  std::string name;
  std::function<void(Anlage&)> aufbau;
  std::string code;  // empty: free
  std::string wer = "";
  double cm = 0;
  // The hop asked about: "AB" (A → B over W1) or "BA" (B → A, the start block met again).
  std::string hop = "AB";
};

// Runs each row on its own fresh Anlage, so no row sees what another has set. Besides code and
// train it checks that hopPassable gives the same yes or no as hopPassableGrund, which keeps the
// two forms of the answer from drifting apart.
void pruefen(const std::vector<Fall>& faelle) {
  for (const Fall& f : faelle) {
    Anlage a;
    f.aufbau(a);
    // Taken as a reference after `aufbau` has run, so changes a row makes to the hop or its
    // turnout are part of the question.
    const follower::FollowerHop& hop = f.hop == "AB" ? a.hopAB() : a.karte["B"].Ends[0][0];
    const torAntwort t = a.d.hopPassableGrund(hop.Block, a.karte, f.cm, a.req, hop, a.w);
    EXPECT_EQ(t.frei, f.code.empty()) << f.name;
    EXPECT_EQ(t.grund.Code, f.code) << f.name;
    EXPECT_EQ(t.grund.Wer, f.wer) << f.name;
    EXPECT_EQ(a.d.hopPassable(hop.Block, a.karte, f.cm, a.req, hop, a.w), f.code.empty()) << f.name;
  }
}

// T stands in A; its own block is occupied.
void tInA(Anlage& a) {
  // The head's block and the block's occupancy are separate entries in the world; the rows for the
  // start block set both, with a train length of 90 cm.
  a.w.trainBlock["T"] = "A";
  a.w.blockOccupied["A"] = true;
  a.req.lenCm = 90;
}

// T's route over W1 was dropped at t0; the turnout's sensor is still occupied.
void verlassen(Anlage& a, const std::string& frager, int64_t nachS) {
  a.haltRoute("T", 0);
  // Has to come before held is cleared, because heldOf reads T's route from there.
  a.d.merkeBefahren("T", a.d.heldOf("T"), a.t0);
  a.d.held.clear();
  a.w.turnoutOccupied[kW1] = true;
  // The clock decides the turnout rows: after 1 s T itself still passes, U is already refused
  // after 1 s, and after 2 s T is refused as well.
  a.w.jetzt = a.t0.add(seconds(nachS));
  a.req.trainID = frager;
}

// Stands in for the wiring rule and refuses whatever it is asked, so the rows show only where the
// gate consults it.
std::optional<torGrund> drahtKonflikt(const dispatcher&, const std::string&,
                                      const follower::FollowerHop& hop, const dispatchWorld&) {
  torGrund g;
  g.Code = "weiche-adresse-doppelt";
  g.Block = hop.Block;
  return g;
}

TEST(Tor, Reihenfolge) {
  pruefen({
      {"gesperrt und belegt",
       [](Anlage& a) {
         // Both refusals apply here; the lock is the one reported.
         a.karte["B"].Locked = true;
         a.w.blockOccupied["B"] = true;
       },
       "locked"},
      {"stromlos und Drahtkonflikt",
       [](Anlage& a) {
         // Missing power is reported ahead of the wiring conflict; the next row shows that the
         // conflict does refuse when it is alone.
         a.w.stromlos["B"] = "Booster aus";
         a.regeln.hopDrahtWiderspruch = drahtKonflikt;
       },
       "stromlos"},
      {"Drahtkonflikt allein", [](Anlage& a) { a.regeln.hopDrahtWiderspruch = drahtKonflikt; },
       "weiche-adresse-doppelt"},
      {"Startblock wieder, 109 cm", tInA, "occupied", "", 109, "BA"},
      {"Startblock wieder, 110 cm", tInA, "", "", 110, "BA"},
      {"Startblock wieder mit 30 cm Abstand, 119 cm",
       [](Anlage& a) {
         // 90 cm of train plus 30 cm of distance makes 120, so 119 is one short. The two rows
         // before turn at 110, which is 20 cm over the same train length.
         tInA(a);
         a.w.safeDistCm = 30;
       },
       "occupied", "", 119, "BA"},
      {"eigene Reservierung", [](Anlage& a) { a.d.resBlock["B"] = {"T", -1}; }, ""},
      {"fremde Reservierung", [](Anlage& a) { a.d.resBlock["B"] = {"U", -1}; },
       "foreign-reserved", "U"},
      {"belegt nur vom eigenen Zug",
       [](Anlage& a) {
         // A train's own reservation lets it in only while the block is clear. Once occupied, the
         // block is refused even to T, and with no head known in B the refusal names T, the holder
         // of the reservation.
         a.d.resBlock["B"] = {"T", -1};
         a.w.blockOccupied["B"] = true;
       },
       "occupied", "T"},
      {"belegt mit Kopf eines anderen",
       [](Anlage& a) {
         // With U's head in B the refusal names U, although the reservation is still T's: a head
         // found in the block goes before the holder.
         a.d.resBlock["B"] = {"T", -1};
         a.w.blockOccupied["B"] = true;
         a.w.trainBlock["U"] = "B";
       },
       "occupied", "U"},
      {"anderer Zug ohne Belegung", [](Anlage& a) { a.w.trainBlock["U"] = "B"; },
       "train-present", "U"},
      {"Köpfe in Blöcken ähnlichen Namens",
       [](Anlage& a) {
         // Block names must match exactly: neither "AB", nor "b", nor an empty entry counts as a
         // train in B.
         a.w.trainBlock["U"] = "AB";
         a.w.trainBlock["V"] = "b";
         a.w.trainBlock["W"] = "";
       },
       ""},
      {"der erste andere Kopf im Block, nach Zug",
       [](Anlage& a) {
         // Three of the four heads are in B. T is the asking train and is passed over, U stands in
         // "BB", and of V and W the one that comes first by train is named.
         a.w.trainBlock["T"] = "B";
         a.w.trainBlock["U"] = "BB";
         a.w.trainBlock["V"] = "B";
         a.w.trainBlock["W"] = "B";
       },
       "train-present", "V"},
      {"Weiche 1 s nach dem Verlassen, eigener Zug", [](Anlage& a) { verlassen(a, "T", 1); }, ""},
      {"Weiche 1 s nach dem Verlassen, anderer Zug", [](Anlage& a) { verlassen(a, "U", 1); },
       "turnout-occupied"},
      {"Weiche 2 s nach dem Verlassen, eigener Zug", [](Anlage& a) { verlassen(a, "T", 2); },
       "turnout-occupied"},
      {"Weiche mit Sperre bei Belegung",
       [](Anlage& a) {
         // The same situation gives "turnout-occupied" without LockOccupied; the flag changes the
         // code, not the outcome.
         verlassen(a, "U", 2);
         a.w1().LockOccupied = true;
       },
       "turnout-locked-occupied"},
      {"Körper auf der Weiche",
       [](Anlage& a) {
         // Occupancy alone leaves `Wer` empty, as in the rows above; the body entry under the same
         // key supplies the train to name.
         a.w.turnoutOccupied[kW1] = true;
         a.w.turnoutKoerper[kW1] = "V";
       },
       "turnout-occupied", "V"},
      {"fremd gehaltene Weiche", [](Anlage& a) { a.d.resTurnout[kW1] = {"U", 1}; },
       "turnout-foreign", "U"},
      {"Handweiche ohne Lage", [](Anlage& a) { a.w1().Hand = true; }, ""},
      {"Handweiche ohne Lage, wie sie liegt",
       [](Anlage& a) {
         // An unknown position of a hand turnout passes in the row before. With asIs the route
         // must do with the turnouts as they lie, so an unknown position is no longer enough.
         a.w1().Hand = true;
         a.req.asIs = true;
       },
       "weiche-nicht-gestellt"},
      {"Handweiche falsch",
       [](Anlage& a) {
         a.w1().Hand = true;
         // Positions are looked up by the turnout's ID "W1", while occupancy, bodies and
         // reservations use the key kW1. An entry under the wrong one would not reach the check.
         a.w.turnoutPos["W1"] = 0;
       },
       "weiche-falsche-lage"},
      {"Rückfallweiche stumpf befahren, falsch",
       [](Anlage& a) {
         // A spring turnout run through from the trailing side may lie wrong, even with asIs. The
         // next row sets Facing, and the same position is refused.
         a.w1().Spring = true;
         a.w.turnoutPos["W1"] = 0;
         a.req.asIs = true;
       },
       ""},
      {"Rückfallweiche spitz befahren, falsch",
       [](Anlage& a) {
         a.w1().Spring = true;
         a.w1().Facing = true;
         a.w.turnoutPos["W1"] = 0;
       },
       "weiche-falsche-lage"},
      {"festgelegte Weiche", [](Anlage& a) { a.w1().Fest = 0; }, "weiche-festgelegt"},
      {"Weiche ohne Befehl", [](Anlage& a) { a.w1().OhneBefehl = true; }, "weiche-ohne-befehl"},
      {"Stück belegt", [](Anlage& a) { a.w.pieceOccupied["P1"] = true; }, "stueck-belegt"},
  });
}

TEST(Tor, AusnahmenAufDerStrecke) {
  // Waives a train standing in B, but neither a lock nor missing power, as the three rows that use
  // it show.
  auto planFrei = [](Anlage& a) { a.req.planFrei["B"] = true; };
  // Puts `wer` into the occupied block B, while the list of trains about to clear holds only U. So
  // U in B lets the follower through, and V in B is refused by name.
  auto folge = [](Anlage& a, const std::string& wer) {
    a.req.folge = true;
    a.w.raeumtBald = std::make_shared<std::map<std::string, bool>>(
        std::map<std::string, bool>{{"U", true}});
    a.w.blockOccupied["B"] = true;
    a.w.trainBlock[wer] = "B";
  };
  pruefen({
      {"planFrei, Zug da",
       [&](Anlage& a) {
         planFrei(a);
         a.w.trainBlock["U"] = "B";
       },
       ""},
      {"planFrei, gesperrt",
       [&](Anlage& a) {
         planFrei(a);
         a.karte["B"].Locked = true;
       },
       "locked"},
      {"planFrei, stromlos",
       [&](Anlage& a) {
         planFrei(a);
         a.w.stromlos["B"] = "aus";
       },
       "stromlos"},
      {"folge, räumt bald", [&](Anlage& a) { folge(a, "U"); }, ""},
      {"folge, räumt nicht", [&](Anlage& a) { folge(a, "V"); }, "occupied", "V"},
      {"folge ohne Räumliste",
       [&](Anlage& a) {
         folge(a, "V");
         // Must follow the call of folge, which installs a list. Without any list even V, refused
         // in the row before, does not hold the follower back.
         a.w.raeumtBald = nullptr;
       },
       ""},
      {"folge, mehrere Körper",
       [&](Anlage& a) {
         a.req.folge = true;
         a.w.raeumtBald = std::make_shared<std::map<std::string, bool>>(
             std::map<std::string, bool>{{"U", true}});
         a.w.blockOccupied["B"] = true;
         // "*" marks a body of several trains and is no train ID, so the list has no entry for it;
         // the hop is still expected to be free.
         a.w.blockKoerper["B"] = "*";
       },
       ""},
      {"Kettenplanung lässt durch",
       [](Anlage& a) {
         a.d.resBlock["B"] = {"U", -1};
         // The planning rule overrides U's reservation. With ohneKettenFolge in the next row the
         // same rule, still answering yes, changes nothing and the reservation counts again.
         a.regeln.kettenPlanDurch = [](auto&&...) { return true; };
       },
       ""},
      {"Kettenplanung abgeschaltet",
       [](Anlage& a) {
         a.d.resBlock["B"] = {"U", -1};
         a.req.ohneKettenFolge = true;
         a.regeln.kettenPlanDurch = [](auto&&...) { return true; };
       },
       "foreign-reserved", "U"},
  });
}

TEST(Tor, BlockRegeln) {
  // Builds the setup for a vehicle rule on B. The inner lambda captures by value because it runs
  // in pruefen, long after these parameters are gone. Entering at end 1 is what breaks an "ab"
  // rule; shunting lifts the direction but not a plain "no".
  auto regel = [](std::string r, bool rangier, bool ende1) {
    return [=](Anlage& a) {
      a.req.fzg["B"] = r;
      a.req.rangier = rangier;
      if (ende1) a.hopAB().ToEnd = 1;
    };
  };
  pruefen({
      {"Fahrzeug ab, Ende 0", regel("ab", false, false), ""},
      {"Fahrzeug ab, Ende 1", regel("ab", false, true), "fahrzeug-richtung"},
      {"Fahrzeug ab, rangierend, Ende 1", regel("ab", true, true), ""},
      {"Fahrzeug ab, rangierend, Ende 0", regel("ab", true, false), ""},
      {"Fahrzeug no, rangierend", regel("no", true, false), "fahrzeug"},
      {"Fahrzeugregel geht der Einbahn vor",
       [&](Anlage& a) {
         // regel returns a setup function, which is called here at once. The one-way "ba" alone
         // refuses this hop, as the next row shows, so the free result comes from the vehicle rule
         // being asked first.
         regel("both", false, false)(a);
         a.karte["B"].Oneway = "ba";
       },
       ""},
      {"Einbahn ba, Ende 0", [](Anlage& a) { a.karte["B"].Oneway = "ba"; }, "einbahn"},
      {"nicht elektrifiziert",
       [](Anlage& a) {
         a.karte["B"].Elec = false;
         a.req.elok = true;
       },
       "elektro"},
      {"Bahnhof zu", [](Anlage& a) { a.req.stationClosed["B"] = true; }, "bahnhof"},
      {"Gattung ba",
       [](Anlage& a) {
         a.req.gattung = "G";
         a.karte["B"].Gatt["G"] = "ba";
       },
       "gattung-richtung"},
      {"Ziel ohne Ausfahrt",
       [](Anlage& a) {
         a.req.to = "B";
         // This row makes B the target and demands a way out of it, while the rule says there is
         // none. The row after it leaves the target alone and gets its refusal from ausfahrtOffen.
         a.req.zielMussRaus = true;
         a.regeln.kommtRaus = [](auto&&...) { return false; };
       },
       "ziel-ohne-ausfahrt"},
      {"keine Ausfahrt", [](Anlage& a) { a.regeln.ausfahrtOffen = [](auto&&...) { return false; }; },
       "keine-ausfahrt"},
  });
  Anlage a;
  a.req.fzg["B"] = "no";
  // LokRegel follows the wording of the rule's owner: text beginning with "Lok" sets it, text
  // beginning with "Zug" does not. The table compares only code and train, so this is asked
  // separately.
  a.req.fzgWer["B"] = "Lok „V 100“";
  EXPECT_TRUE(a.d.hopPassableGrund("B", a.karte, 0, a.req, a.hopAB(), a.w).grund.LokRegel);
  a.req.fzgWer["B"] = "Zug „X“";
  EXPECT_FALSE(a.d.hopPassableGrund("B", a.karte, 0, a.req, a.hopAB(), a.w).grund.LokRegel);
}

TEST(Tor, FelderDerWeichenAbsage) {
  Anlage a;
  a.w1().Name = "Weiche 1";
  a.w1().AspektDoppelt = true;
  a.w.turnoutOccupied[kW1] = true;
  a.w.melderKontakte[kW1] = "7 an s";
  torGrund g = a.d.hopPassableGrund("B", a.karte, 0, a.req, a.hopAB(), a.w).grund;
  EXPECT_EQ(g.Code, "turnout-occupied");
  EXPECT_EQ(g.Block, "B");
  EXPECT_EQ(g.Weiche, "Weiche 1");
  EXPECT_EQ(g.WeicheID, "W1");
  EXPECT_TRUE(g.AspektDoppelt);
  // Kontakt is the leading part of the sensor text, "7" out of "7 an s"; KontaktAn keeps the text
  // whole.
  EXPECT_EQ(g.Kontakt, "7");
  EXPECT_EQ(g.KontaktAn, "7 an s");
  // Only the sensor reports here and no body entry exists, so the refusal must not claim that a
  // train's body is on the turnout.
  EXPECT_FALSE(g.Koerper);

  // The piece refusal names the drawn track part.
  Anlage b;
  b.w.pieceOccupied["P1"] = true;
  // The refusal takes its name from the drawn part with the same ID as the occupied piece: P1
  // becomes "Gleis 4".
  follower::FollowerTeil teil;
  teil.Art = "gleis";
  teil.ID = "P1";
  teil.Name = "Gleis 4";
  b.hopAB().Teile.push_back(teil);
  // Pieces share the contact map with the turnouts; the prefix "stueck|" before the ID sets their
  // keys apart.
  b.w.melderKontakte["stueck|P1"] = "9 an s";
  g = b.d.hopPassableGrund("B", b.karte, 0, b.req, b.hopAB(), b.w).grund;
  EXPECT_EQ(g.Weiche, "Gleis 4");
  EXPECT_EQ(g.WeicheID, "P1");
  EXPECT_EQ(g.Kontakt, "9");
  EXPECT_EQ(g.KontaktAn, "9 an s");
}

}  // namespace
}  // namespace talvor::fahrstrasse

namespace talvor::fahrstrasse {
namespace {

// The world may carry another map than the one the gate is asked with: the core check reads the
// world's block, the static rules the asked map's, in both forms of the answer.
TEST(Tor, WeltMitAndererKarte) {
  // Hides the Fall of the outer namespace within this test, since these rows change two maps
  // instead of one Anlage.
  struct Fall {
    const char* name;
    std::function<void(follower::FahrKarte& gefragt, follower::FahrKarte& welt)> aendern;
    std::string code;
  };
  const Fall faelle[] = {
      {"gleich", [](auto&, auto&) {}, ""},
      {"in der Welt gesperrt", [](auto&, auto& w) { w["B"].Locked = true; }, "locked"},
      {"nur gefragt gesperrt", [](auto& g, auto&) { g["B"].Locked = true; }, ""},
      {"gefragt Einbahn", [](auto& g, auto&) { g["B"].Oneway = "ba"; }, "einbahn"},
      {"in der Welt Einbahn", [](auto&, auto& w) { w["B"].Oneway = "ba"; }, ""},
      {"der Welt fehlt B", [](auto&, auto& w) { w.erase("B"); }, "block-unknown"},
      {"der gefragten Karte fehlt B", [](auto& g, auto&) { g.erase("B"); }, "block-unknown"},
  };
  for (const Fall& f : faelle) {
    probe::Anlage a;
    // Both maps start as copies of the same one, so they differ only in what the row changes.
    follower::FahrKarte welt = a.karte;
    follower::FahrKarte gefragt = a.karte;
    f.aendern(gefragt, welt);
    // The world keeps a pointer, so `welt` has to live until the last gate call of this pass.
    a.w.karte = &welt;
    // Comes from the Anlage's own map, which no row touches; the hop therefore stays valid when
    // "B" is erased from either copy.
    const follower::FollowerHop hop = a.hopAB();
    const torAntwort t = a.d.hopPassableGrund("B", gefragt, 0, a.req, hop, a.w);
    EXPECT_EQ(t.grund.Code, f.code) << f.name;
    EXPECT_EQ(t.frei, f.code.empty()) << f.name;
    EXPECT_EQ(a.d.hopPassable("B", gefragt, 0, a.req, hop, a.w), f.code.empty()) << f.name;
  }
}

}  // namespace
}  // namespace talvor::fahrstrasse
