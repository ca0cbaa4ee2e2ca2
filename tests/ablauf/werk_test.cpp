/*
 * Checks Werk, which loads plans, evaluates them cycle by cycle and keeps their state in between,
 * and aufloesen, which reduces competing wishes for one object to a single write. The Werk tests
 * call Laden, feed pictures to Zyklus and read the last values or the Ergebnis. State outlives a
 * load for an unchanged plan but not a change, a removal or a cold start, so the order of calls
 * decides the results. The aufloesen tests hold the collision memory themselves and pass it from
 * call to call.
 */
#include "ablauf/werk.h"

#include <gtest/gtest.h>

#include "ablauf/bild_bauer.h"
#include "ablauf/zeit.h"
#include "probe.h"
#include "satz/satz.h"

namespace talvor::ablauf {
namespace {

using testing::bei;
using testing::BildBauer;

Baustein bs(std::string id, std::string art, int64_t x = 0, std::string objekt = "",
            std::map<std::string, std::string> werte = {}) {
  Baustein b;
  b.ID = std::move(id);
  b.Art = std::move(art);
  b.X = x;
  b.Objekt = std::move(objekt);
  b.Werte = std::move(werte);
  return b;
}

Kabel kabel(std::string von, std::string nach, std::string vonAus = "", std::string nachEin = "") {
  return {std::move(von), std::move(vonAus), std::move(nach), std::move(nachEin)};
}

// The name is derived from the ID, p1 giving P1. It reads p.ID because id has been moved from by
// then. The ID must not be empty, since substr(1) throws on an empty string.
Plan plan(std::string id, std::vector<Baustein> b, std::vector<Kabel> k = {}, bool aktiv = true) {
  Plan p;
  p.ID = std::move(id);
  p.Name = "P" + p.ID.substr(1);
  p.Aktiv = aktiv;
  p.Bausteine = std::move(b);
  p.Kabel = std::move(k);
  return p;
}

// A button starting a step of 2 s.
Plan schrittPlan(std::string id, int64_t x = 0) {
  // x moves just the button, so schrittPlan("p1", 10) computes the same as schrittPlan("p1") but
  // counts as a changed plan.
  return plan(std::move(id), {bs("t", "taste", x), bs("s", "schritt", 0, "", {{"ms", "2000"}})},
              {kabel("t", "s", "", "an")});
}

// The press names the block ID t, so one picture presses the button in p1 and p2 alike.
Bild mitTaste(int64_t ms, bool gedrueckt) {
  BildBauer b;
  b.jetzt(bei(ms));
  if (gedrueckt) b.taste("t");
  return b.bauen();
}

// False can mean an unknown plan, a plan that has not run, a missing key or a value that is off.
// Tests that must tell these apart compare LetzteWerte itself: nullopt for a plan that is not
// loaded, an empty map for one without values.
bool wert(const Werk& w, const std::string& plan, const std::string& key) {
  const auto l = w.LetzteWerte(plan);
  if (!l) return false;
  auto it = l->find(key);
  return it != l->end() && it->second;
}

TEST(Werk, LadenReportsAPlanThatFailsAndKeepsTheOthers) {
  base::Rand r(1);
  Werk w(r);
  Plan zwei = schrittPlan("p2");
  zwei.Name = "Zwei";
  ASSERT_TRUE(w.Laden({schrittPlan("p1"), zwei}).empty());
  w.Zyklus(mitTaste(0, true));
  EXPECT_TRUE(wert(w, "p2", "s|aktiv"));

  Plan kaputt = zwei;
  kaputt.Bausteine.push_back(bs("s", "und"));
  const std::vector<base::Error> fehler = w.Laden({schrittPlan("p1"), kaputt});
  ASSERT_EQ(fehler.size(), 1u);
  EXPECT_TRUE(fehler[0].message().starts_with("Ablauf „Zwei“: ")) << fehler[0].message();
  // The plan's name is put in front of the message, yet the pattern read from the error is still
  // that of the compile fault.
  EXPECT_EQ(satz::SatzVon(fehler[0]).Muster, "Baustein-Kennung „{id}“ kommt zweimal vor");
  EXPECT_EQ(w.PlanIDs(), std::vector<std::string>{"p1"});
  // No cycle ran since the second load, so this is p1's kept state.
  EXPECT_TRUE(wert(w, "p1", "s|aktiv"));
  EXPECT_EQ(w.LetzteWerte("p2"), std::nullopt);

  // The same plan mended starts afresh: its state and fingerprint went with the error.
  ASSERT_TRUE(w.Laden({schrittPlan("p1"), zwei}).empty());
  EXPECT_EQ(w.LetzteWerte("p2"), (std::map<std::string, bool>{}));

  // Without a name the plan's ID names it.
  Plan namenlos = kaputt;
  namenlos.Name = "";
  EXPECT_TRUE(w.Laden({namenlos})[0].message().starts_with("Ablauf „p2“: "));
}

// The value sequence moves exactly when some plan's last values do, and a load or cold start
// makes it new even where the values come out the same.
TEST(Werk, TheValueSequenceMovesWithTheValuesAndWithEveryLoad) {
  base::Rand r(1);
  Werk w(r);
  ASSERT_TRUE(w.Laden({schrittPlan("p1"), schrittPlan("p2")}).empty());
  std::vector<uint8_t> vorher, jetzt;
  const auto alle = [&] {
    std::map<std::string, std::optional<std::map<std::string, bool>>> a;
    for (const std::string& id : w.PlanIDs()) a[id] = w.LetzteWerte(id);
    return a;
  };
  w.WerteStand(vorher);
  w.Zyklus(mitTaste(0, true));
  w.WerteStand(jetzt);
  EXPECT_NE(jetzt, vorher) << "the plans ran: values exist now";
  vorher = jetzt;
  w.Zyklus(mitTaste(100, false));
  auto werte = alle();
  w.WerteStand(jetzt);
  EXPECT_NE(jetzt, vorher) << "the button was let go";
  // The step holds for 2 s: the same values, the same sequence.
  for (int64_t ms : {500, 1000, 1900}) {
    // Each pass compares with the one just before. 500, 1000 and 1900 lie inside the 2000 ms step
    // begun at 0; 2100 below lies past its end.
    vorher = jetzt;
    w.Zyklus(mitTaste(ms, false));
    w.WerteStand(jetzt);
    EXPECT_EQ(alle(), werte);
    EXPECT_EQ(jetzt, vorher) << ms;
  }
  w.Zyklus(mitTaste(2100, false));
  w.WerteStand(jetzt);
  EXPECT_NE(alle(), werte);
  EXPECT_NE(jetzt, vorher) << "the step ended";
  vorher = jetzt;
  w.Laden({schrittPlan("p1"), schrittPlan("p2")});
  w.WerteStand(jetzt);
  EXPECT_NE(jetzt, vorher) << "a load names a new sequence";
  vorher = jetzt;
  w.Kaltstart();
  w.WerteStand(jetzt);
  EXPECT_NE(jetzt, vorher) << "so does a cold start";
}

TEST(Werk, KeepsStatesOfUnchangedPlansOnly) {
  base::Rand r(1);
  Werk w(r);
  ASSERT_TRUE(w.Laden({schrittPlan("p2"), schrittPlan("p1")}).empty());
  EXPECT_EQ(w.PlanIDs(), (std::vector<std::string>{"p1", "p2"}));
  w.Zyklus(mitTaste(0, true));
  // Unchanged: the step runs on.
  w.Laden({schrittPlan("p2"), schrittPlan("p1")});
  w.Zyklus(mitTaste(100, false));
  EXPECT_TRUE(wert(w, "p1", "s|aktiv"));
  EXPECT_TRUE(wert(w, "p2", "s|aktiv"));
  // One block moved on the canvas: that plan starts empty, the other runs on.
  w.Laden({schrittPlan("p2"), schrittPlan("p1", 10)});
  EXPECT_EQ(w.LetzteWerte("p1"), (std::map<std::string, bool>{}));
  // The button has to be up here: pressed, it would start p1's step again and hide the lost state.
  // At 200 ms a step begun at 0 is still running, as p2 shows.
  w.Zyklus(mitTaste(200, false));
  EXPECT_FALSE(wert(w, "p1", "s|aktiv"));
  EXPECT_TRUE(wert(w, "p2", "s|aktiv"));
  // Removed: state and fingerprint go; loaded again it has not run.
  w.Laden({schrittPlan("p2")});
  EXPECT_EQ(w.LetzteWerte("p1"), std::nullopt);
  w.Laden({schrittPlan("p2"), schrittPlan("p1", 10)});
  EXPECT_EQ(w.LetzteWerte("p1"), (std::map<std::string, bool>{}));
  // A cold start drops every state.
  w.Kaltstart();
  w.Zyklus(mitTaste(300, false));
  EXPECT_FALSE(wert(w, "p2", "s|aktiv"));
}

TEST(Werk, AStoppedPlanLosesItsStateAtTheNextCycle) {
  base::Rand r(1);
  Werk w(r);
  // A latch: the memory holds once the button was pressed.
  auto latch = [](bool aktiv) {
    // Nothing is wired to the reset input, so m, once set, goes off here by losing its state.
    return plan("p1", {bs("t", "taste"), bs("m", "speicher")}, {kabel("t", "m", "", "setzen")},
                aktiv);
  };
  w.Laden({latch(true)});
  w.Zyklus(mitTaste(0, true));
  EXPECT_TRUE(wert(w, "p1", "m"));
  Plan aus = latch(false);
  w.Laden({aus});
  // The button is pressed, yet the stopped plan gets no values. It is still loaded, hence an empty
  // map and not nullopt. After the restart below the button is up, so m could be on through old
  // state alone.
  EXPECT_TRUE(w.Zyklus(mitTaste(100, true)).Schreiben.empty());
  EXPECT_EQ(w.LetzteWerte("p1"), (std::map<std::string, bool>{}));
  w.Laden({latch(true)});
  w.Zyklus(mitTaste(200, false));
  EXPECT_FALSE(wert(w, "p1", "m"));
}

TEST(Werk, AFeedbackWireReadsThePreviousCycle) {
  base::Rand r(1);
  Werk w(r);
  // A (left) inverts B, B (right) follows A: the wire back from B to A is cut.
  ASSERT_TRUE(w.Laden({plan("p1", {bs("a", "nicht", 0), bs("b", "oder", 100)},
                            {kabel("a", "b"), kabel("b", "a")})})
                  .empty());
  ASSERT_EQ(w.Netze()[0].Rueckfuehrungen.size(), 1u);
  EXPECT_EQ(w.Netze()[0].Rueckfuehrungen[0].Von, "b");
  std::vector<bool> a, b;
  for (int i = 0; i < 4; ++i) {
    // In cycle 0, a reads b as off, because b has no earlier value, and turns on; b takes a's new
    // value at once. In cycle 1, a reads that on and turns off, and b follows. Both alternate, and
    // b equals a within each cycle.
    w.Zyklus(BildBauer().jetzt(bei(100 * i)).bauen());
    a.push_back(wert(w, "p1", "a"));
    b.push_back(wert(w, "p1", "b"));
  }
  EXPECT_EQ(a, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(b, a);
}

TEST(Werk, LetzteWerteNamesBlocksAndOutputs) {
  base::Rand r(1);
  Werk w(r);
  EXPECT_EQ(w.LetzteWerte("p1"), std::nullopt);
  const Plan p =
      plan("p1",
           {bs("t", "taste"), bs("v", "verzoegerung", 0, "", {{"ms", "1000"}}), bs("s", "schritt")},
           {kabel("t", "v"), kabel("t", "s", "", "an")});
  w.Laden({p});
  EXPECT_EQ(w.LetzteWerte("p1"), (std::map<std::string, bool>{}));
  // Keys are the ID for the block as a whole and ID|output for an output. An unnamed output leaves
  // nothing after the bar, as in t|. The step lists both named outputs, even fertig, which is off.
  w.Zyklus(mitTaste(0, true));
  // The delay's output is off, but an on-edge waits in its queue.
  EXPECT_EQ(w.LetzteWerte("p1"), (std::map<std::string, bool>{{"t", true},
                                                              {"t|", true},
                                                              {"v", true},
                                                              {"v|", false},
                                                              {"s", true},
                                                              {"s|aktiv", true},
                                                              {"s|fertig", false}}));
}

TEST(Werk, ActorsWishOnlyWithAWiredInputAndTheLaterPlanWins) {
  base::Rand r(1);
  WerkNachbarn n;
  // The slot sets object, detail, An and Zahl; the plan and block names checked below are added by
  // Werk. It returns a wish whatever an is, so a released button still yields one.
  n.aktorWunsch = [](stand&, bool an, const std::string& zug, const std::string&, const Baustein& b,
                     const Bild&) {
    return std::vector<Schreibwunsch>{
        {.Objekt = b.Objekt, .Detail = b.Detail, .An = an, .Zahl = zug.empty() ? 0.0 : 1.0}};
  };
  Werk w(r, &n);
  auto weiche = [](std::string id, std::string detail) {
    Baustein b = bs(std::move(id), "weiche", 0, "weiche:W1");
    b.Detail = std::move(detail);
    return b;
  };
  Plan p1 = plan("p1", {bs("t", "taste"), weiche("w", "gerade"), weiche("frei", "abzweig")},
                 {kabel("t", "w")});
  Plan p2 = plan("p2", {bs("t", "taste"), weiche("w", "abzweig")}, {kabel("t", "w")});
  p2.Name = " Zwei ";
  p2.Bausteine[1].Name = "Nord";
  // p2 is loaded first and still wins: p1's wish comes before p2's, and the last one counts. The
  // plan name keeps its blanks, and a block with a name of its own appears as Nord instead of
  // Weiche.
  ASSERT_TRUE(w.Laden({p2, p1}).empty());
  const Ergebnis e = w.Zyklus(mitTaste(0, true));
  ASSERT_EQ(e.Schreiben.size(), 1u);
  const Schreibwunsch& s = e.Schreiben[0];
  EXPECT_EQ(s.Detail, "abzweig");
  EXPECT_EQ(s.PlanID, "p2");
  EXPECT_EQ(s.PlanName, " Zwei ");
  EXPECT_EQ(s.Baustein, "Nord");
  ASSERT_EQ(e.Meldungen.size(), 1u);
  EXPECT_EQ(e.Meldungen[0].Text,
            "Ablauf-Kollision an weiche:W1 abzweig: „P1/Weiche“ will AN, „ Zwei /Nord“ will AN "
            "— es gilt der letzte („ Zwei “).");
  // A cold start drops the running collision without an end message.
  w.Kaltstart();
  EXPECT_TRUE(w.Zyklus(mitTaste(100, false)).Meldungen.size() == 1);  // begins anew
  w.Kaltstart();
  w.Laden({});
  EXPECT_TRUE(w.Zyklus(mitTaste(200, false)).Meldungen.empty());
}

// ---- Collisions ----

Schreibwunsch wunsch(std::string plan, std::string objekt, std::string detail, bool an = true,
                     double zahl = 0) {
  // plan is copied into PlanID, not moved, because PlanName still reads it.
  return {.Objekt = std::move(objekt),
          .Detail = std::move(detail),
          .An = an,
          .Zahl = zahl,
          .PlanID = plan,
          .PlanName = "P" + plan.substr(1),
          .Baustein = "Weiche"};
}

std::vector<std::string> texte(const Ergebnis& e) {
  std::vector<std::string> t;
  for (const Meldung& m : e.Meldungen) t.push_back((m.Ernst ? "! " : "") + m.Text);
  return t;
}

TEST(Aufloesen, TheLastWishWinsAndACollisionIsToldAtBothEnds) {
  std::map<std::string, kollStand> koll;
  const std::vector<Schreibwunsch> streit = {wunsch("p1", "weiche:W1", "gerade"),
                                             wunsch("p2", "weiche:W1", "abzweig")};
  const Ergebnis e = aufloesen(koll, streit);
  ASSERT_EQ(e.Schreiben.size(), 1u);
  EXPECT_EQ(e.Schreiben[0].PlanID, "p2");
  EXPECT_EQ(texte(e), std::vector<std::string>{
                          "! Ablauf-Kollision an weiche:W1 abzweig: „P1/Weiche“ will AN, "
                          "„P2/Weiche“ will AN — es gilt der letzte („P2“)."});
  // The first call announced the collision; these five just raise a count in koll, given as 5-mal
  // at the end. The announcing call is not counted, so the collision further down, which ends
  // right after its start, is told without a number.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(aufloesen(koll, streit).Meldungen.empty());
  EXPECT_EQ(texte(aufloesen(koll, {streit[1]})),
            std::vector<std::string>{
                "Ablauf-Kollision an weiche:W1 ist behoben — sie hat sich 5-mal wiederholt."});
  EXPECT_TRUE(koll.empty());

  aufloesen(koll, streit);
  EXPECT_EQ(texte(aufloesen(koll, {})),
            std::vector<std::string>{"Ablauf-Kollision an weiche:W1 ist behoben."});
}

TEST(Aufloesen, KeysAndEquivalentWishes) {
  struct Fall {
    const char* was;
    std::vector<Schreibwunsch> w;
    size_t schreiben;
    bool kollision;
  };
  // Wishes with the same key compete for one write. The key leaves out a turnout's position and
  // the direction after fahrstufe, while F1 and F2 are separate keys and give two writes. At speed
  // 0 the direction does not matter, so two stops agree; 0 against 40 does not. In the last row p3
  // wins and p2 agrees, but p1 wanted off: comparing the winner with just the wish before it would
  // miss that.
  const std::vector<Fall> faelle = {
      {"two stops, other directions",
       {wunsch("p1", "lok:7", "fahrstufe:vor"), wunsch("p2", "lok:7", "fahrstufe:zurueck")},
       1,
       false},
      {"stop against drive",
       {wunsch("p1", "lok:7", "fahrstufe:vor"), wunsch("p2", "lok:7", "fahrstufe:vor", true, 40)},
       1,
       true},
      {"two function keys",
       {wunsch("p1", "lok:7", "F1"), wunsch("p2", "lok:7", "F2", false)},
       2,
       false},
      {"same position from two plans",
       {wunsch("p1", "weiche:W1", "gerade"), wunsch("p2", "weiche:W1", "gerade")},
       1,
       false},
      {"on against off of one output",
       {wunsch("p1", "schalt:S1", "", true), wunsch("p1", "schalt:S1", "", false)},
       1,
       true},
      {"a dissenter before an agreeing wish",
       {wunsch("p1", "lok:7", "F1", false), wunsch("p2", "lok:7", "F1"),
        wunsch("p3", "lok:7", "F1")},
       1,
       true},
  };
  for (const Fall& f : faelle) {
    // Fresh memory for each row, so a collision of the row before cannot add its end message.
    std::map<std::string, kollStand> koll;
    const Ergebnis e = aufloesen(koll, f.w);
    EXPECT_EQ(e.Schreiben.size(), f.schreiben) << f.was;
    EXPECT_EQ(!e.Meldungen.empty(), f.kollision) << f.was;
  }
  EXPECT_EQ(wunsch("p", "lok:7", "fahrstufe:vor").Schluessel(), "lok:7|fahrstufe");
  EXPECT_EQ(wunsch("p", "weiche:W1", "gerade").Schluessel(), "weiche:W1");
  EXPECT_EQ(wunsch("p", "lok:7", "F1").Schluessel(), "lok:7|F1");
}

TEST(Aufloesen, NewCollisionsInKeyOrderThenEndedOnes) {
  std::map<std::string, kollStand> koll;
  aufloesen(koll, {wunsch("p1", "weiche:W2", "gerade"), wunsch("p2", "weiche:W2", "abzweig"),
                   wunsch("p1", "weiche:W1", "gerade"), wunsch("p2", "weiche:W1", "abzweig")});
  // W1 and W2 are no longer wished for, so both end while two new collisions begin. p1 stands last
  // in both pairs and wins despite its lower ID: list position counts here.
  const Ergebnis e =
      aufloesen(koll, {wunsch("p2", "weiche:W3", "abzweig"), wunsch("p1", "weiche:W3", "gerade"),
                       wunsch("p2", "schalt:A", "", false), wunsch("p1", "schalt:A", "")});
  // New collisions come by key, schalt:A before weiche:W3 although W3 was wished first. Ended ones
  // follow by key, W1 before W2 although W2 was listed first. The writes follow key order too.
  EXPECT_EQ(texte(e), (std::vector<std::string>{
                          "! Ablauf-Kollision an schalt:A: „P2/Weiche“ will AUS, „P1/Weiche“ will "
                          "AN — es gilt der letzte („P1“).",
                          "! Ablauf-Kollision an weiche:W3 gerade: „P2/Weiche“ will AN, "
                          "„P1/Weiche“ will AN — es gilt der letzte („P1“).",
                          "Ablauf-Kollision an weiche:W1 ist behoben.",
                          "Ablauf-Kollision an weiche:W2 ist behoben."}));
  ASSERT_EQ(e.Schreiben.size(), 2u);
  EXPECT_EQ(e.Schreiben[0].Objekt, "schalt:A");
}

}  // namespace
}  // namespace talvor::ablauf
