/*
 * Plans are checked for whether a train and a target reach the blocks that need them, and for
 * which departure sensors have a release behind them. The first test translates each plan with the
 * clock and origin checks plugged in, then compares the warnings, the settings a block needs and
 * the texts for those still missing. The second loads each plan into a Werk and asks whether a
 * train at a block must wait for a release. Both follow the wires, but under different rules: a
 * memory's reset input carries no train, yet it does count as a way to a release.
 */
#include "ablauf/herkunft.h"

#include <gtest/gtest.h>

#include "ablauf/freigabe.h"
#include "ablauf/werk.h"
#include "ablauf/zeit.h"
#include "probe.h"

namespace talvor::ablauf {
namespace {

using testing::baustein;
using testing::planAus;

// The shared baustein helper gives every block the id "b". These plans hold several blocks, and
// wires and findings refer to them by id, so each needs its own.
Baustein bs(std::string id, std::string art, std::map<std::string, std::string> werte = {},
            std::string objekt = "") {
  Baustein b = baustein(std::move(art), std::move(werte), std::move(objekt));
  b.ID = std::move(id);
  return b;
}

// Names the target's input but not the source's output. A wire from a named output is written out
// in full, as the step case does with "fertig".
Kabel k(std::string von, std::string nach, std::string nachEin = "") {
  return {std::move(von), "", std::move(nach), std::move(nachEin)};
}

// Expected in Fehlt under the button's id, not among the warnings; the actor at the end of the
// same way gets kAktor as its warning.
const std::string kFehlt =
    "Weiter vorne wartet ein Aktor auf „die auslösende Lok“, und auf diesem Weg liefert sie "
    "niemand. Sag hier, für wen die Taste steht — oder wähle die Lok am Aktor fest.";
const std::string kAktor =
    "Dieser Aktor soll die AUSLÖSENDE Lok schalten, aber davor liefert kein Baustein einen Zug — "
    "nimm einen Block- oder Punkt-Sensor, sag der Taste, für wen sie steht, oder wähle die Lok "
    "fest.";
const std::string kUnd =
    "Mehr als ein Eingang trägt widersprüchliche Informationen (Lok). Ein UND heißt „beide "
    "gelten“ — es hat damit keinen EINEN Auslöser, und der Aktor bekommt keine Lok. Wähle sie am "
    "Aktor fest, oder nimm ein ODER.";
const std::string kFreigabe =
    "Auf diese Freigabe führen mehrere Abfahrt-Anfragen. Solange nur EIN Zug wartet, geht das gut "
    "— warten zwei gleichzeitig, wird nur einer freigegeben und der andere bleibt stehen, bis die "
    "Frist ihn erlöst. Gib jeder Abfahrt-Anfrage einen eigenen Weg zu einer eigenen Freigabe.";
const std::string kZiel =
    "Dieser Fahrstraßen-Kasten hat kein Ziel, und auf diesem Weg gibt ihm auch niemand eines mit "
    "— so gebucht wird nie etwas. Wähle hier einen Ziel-Block, oder trage einen an der Taste bzw. "
    "der Uhr ein, die ihn auslöst.";
const std::string kUhr = "Die Uhrzeit fehlt oder ist nicht lesbar — so schlägt der Kasten nie.";
const std::string kTag = "Kein Wochentag gewählt — so schlägt der Kasten nie.";

// Translates a plan with both sets of checks entered in the neighbours, without which their
// findings could not show up in the net. If translation fails, the failure is recorded and an
// empty net returned, so the remaining cases still run.
Netz uebersetzt(const Plan& p) {
  UebersetzenNachbarn n;
  zeitPruefungenEinsetzen(n);
  herkunftPruefungenEinsetzen(n);
  base::Result<Netz> netz = Uebersetzen(p, &n);
  // The streamed part is evaluated only when the expectation fails, so error() is not called on a
  // result that holds a net.
  EXPECT_TRUE(netz.has_value()) << netz.error().message();
  return netz ? std::move(*netz) : Netz{};
}

TEST(Herkunft, StaticFindingsOfOriginAndTarget) {
  using Paare = std::vector<std::pair<std::string, std::string>>;
  struct Fall {
    const char* was;
    Plan plan;
    // A list of block id and text, not a map, because the order of the warnings is part of what is
    // checked.
    Paare warnungen;
    // Block id to the setting it is asked for. A need stays listed after it is met: the button set
    // to zug:3 is still in here but no longer in fehlt.
    std::map<std::string, std::string> braucht = {};
    std::map<std::string, std::string> fehlt = {};
  };
  const Baustein taste = bs("t", "taste");
  const Baustein fahrstufe = bs("f", "fahrstufe");
  // A block sensor supplies the train that triggers it, so an actor behind it needs no choice of
  // its own.
  const Baustein block = bs("b", "block", {}, "block:B1");
  // The train is fixed, which rules out a finding about the origin and leaves the missing target
  // as the only thing to report.
  const Baustein fest = bs("fs", "fahrstrasse", {}, "zug:7");
  Baustein funktion = bs("l", "lokfunktion");
  funktion.Detail = "F1";
  // Neighbouring cases differ in one point. Two blocks into an AND give a warning at the AND, but
  // with lok:5 fixed at the actor nobody needs the trigger and the warning goes. In the memory
  // case only "setzen" passes a train on, so the block at "ruecksetzen" does not help the actor.
  // In the last case a 1500 ms pulse meets a 3000 ms delay, and the warnings come as z, f, fs, v
  // although the blocks are listed f, fs, z, v.
  const std::vector<Fall> faelle = {
      {"a button for nobody",
       planAus({taste, fahrstufe}, {k("t", "f")}),
       {{"f", kAktor}},
       {{"t", "herkunft"}},
       {{"t", kFehlt}}},
      {"a button for a train",
       planAus({bs("t", "taste", {{"herkunft", "zug:3"}}), fahrstufe}, {k("t", "f")}),
       {},
       {{"t", "herkunft"}}},
      {"an OR that gets its train elsewhere",
       planAus({block, taste, bs("o", "oder"), funktion}, {k("b", "o"), k("t", "o"), k("o", "l")}),
       {},
       {{"t", "herkunft"}}},
      {"an AND of two trains",
       planAus({block, bs("b2", "block", {}, "block:B2"), bs("u", "und"), fahrstufe},
               {k("b", "u"), k("b2", "u"), k("u", "f")}),
       {{"u", kUnd}}},
      {"an AND before a fixed locomotive",
       planAus({block, bs("b2", "block", {}, "block:B2"), bs("u", "und"),
                bs("f", "fahrstufe", {}, "lok:5")},
               {k("b", "u"), k("b2", "u"), k("u", "f")}),
       {}},
      // The NOT passes on neither the train nor the need: the button is asked for nothing.
      {"a NOT",
       planAus({taste, bs("n", "nicht"), fahrstufe}, {k("t", "n"), k("n", "f")}),
       {{"f", kAktor}}},
      {"two departures to one release",
       planAus({bs("a1", "abfahrt", {}, "block:B1"), bs("a2", "abfahrt", {}, "block:B2"),
                bs("o", "oder"), bs("r", "freigabe")},
               {k("a1", "o"), k("a2", "o"), k("o", "r")}),
       {{"r", kFreigabe}}},
      {"a memory's reset carries nothing",
       planAus({block, taste, bs("m", "speicher"), fahrstufe},
               {k("b", "m", "ruecksetzen"), k("t", "m", "setzen"), k("m", "f")}),
       {{"f", kAktor}},
       {{"t", "herkunft"}},
       {{"t", kFehlt}}},
      {"a step after a block passes its train on",
       planAus({block, bs("s", "schritt"), fahrstufe},
               {k("b", "s", "an"), {"s", "fertig", "f", ""}}),
       {}},
      {"one after another of a train",
       planAus({block, bs("na", "nacheinander"), fahrstufe}, {k("b", "na"), k("na", "f")}),
       {}},
      {"a route without a target",
       planAus({bs("m", "melder", {}, "melder:if1:1"), fest}, {k("m", "fs")}),
       {{"fs", kZiel}}},
      {"a route whose button gives the target",
       planAus({bs("t", "taste", {{"ziel", "block:B2"}}), bs("o", "oder"), fest},
               {k("t", "o"), k("o", "fs")}),
       {}},
      {"a NOT drops the target",
       planAus({bs("t", "taste", {{"ziel", "block:B2"}}), bs("n", "nicht"), fest},
               {k("t", "n"), k("n", "fs")}),
       {{"fs", kZiel}}},
      {"a clock without time", planAus({bs("z", "zeit")}, {}), {{"z", kUhr}}},
      {"a clock without weekday",
       planAus({bs("z", "zeit", {{"von", "18:00"}, {"tage", "9"}})}, {}),
       {{"z", kTag}}},
      {"clock, origin, target, then timing, whatever the block order",
       planAus({taste, fahrstufe, bs("m", "melder", {}, "melder:if1:1"), fest, bs("z", "zeit"),
                bs("p", "puls", {{"ms", "1500"}}),
                bs("v", "verzoegerung", {{"art", "ein"}, {"ms", "3000"}})},
               {k("t", "f"), k("m", "fs"), k("m", "p"), k("p", "v")}),
       {{"z", kUhr}, {"f", kAktor}, {"fs", kZiel}, {"v", ""}},
       {{"t", "herkunft"}},
       {{"t", kFehlt}}},
  };
  for (const Fall& f : faelle) {
    const Netz n = uebersetzt(f.plan);
    Paare w;
    // A warning whose sentence carries the value "noetig" is compared by block id alone, its text
    // blanked. That is why the last case expects an empty text for v.
    for (const Warnung& x : n.Warnungen)
      w.emplace_back(x.Baustein, x.satz.Werte.contains("noetig") ? "" : x.satz.Text);
    EXPECT_EQ(w, f.warnungen) << f.was;
    const std::map<std::string, std::string> braucht(n.Braucht.begin(), n.Braucht.end());
    EXPECT_EQ(braucht, f.braucht) << f.was;
    // With nothing to ask for, the map must be null and not merely empty; the same holds for Fehlt
    // below.
    EXPECT_EQ(n.Braucht.isNull(), f.braucht.empty()) << f.was;
    std::map<std::string, std::string> fehlt;
    for (const auto& [id, s] : n.Fehlt) fehlt.emplace(id, s.Text);
    EXPECT_EQ(fehlt, f.fehlt) << f.was;
    EXPECT_EQ(n.Fehlt.isNull(), f.fehlt.empty()) << f.was;
  }
}

// ---- Which departures wait for a release ----

TEST(Herkunft, DeparturesWaitForAReleaseBehindTheirSensor) {
  // The sensor stands at block:B3, and werte can narrow it to certain trains or categories.
  auto abfahrt = [](std::map<std::string, std::string> werte = {}) {
    return bs("a", "abfahrt", std::move(werte), "block:B3");
  };
  const Baustein frei = bs("r", "freigabe");
  // The way to the release runs from o2 back to o1, the wire the loop is cut at.
  Baustein o2 = bs("o2", "oder");
  // The larger X makes o2 → o1 the wire that leads backwards. The only way from the sensor is a,
  // o2, o1, r, so a search that skipped feedback wires would miss the release.
  o2.X = 100;
  const Plan ueberRueck = planAus({bs("o1", "oder"), o2, abfahrt(), frei},
                                  {k("a", "o2"), k("o2", "o1"), k("o1", "o2"), k("o1", "r")});
  struct Fall {
    const char* was;
    Plan plan;
    std::string gattung;
    bool soll;
  };
  // Each case is asked for train Z1. The filter "zug:Z2, Z3" is a comma-separated list without Z1,
  // so the sensor does not apply; "zug:z1" does match, as case is ignored for trains just as for
  // categories. A release only counts in an active plan, and an actor of another kind, such as a
  // speed, does not make the train wait.
  const std::vector<Fall> faelle = {
      {"a release behind the sensor", planAus({abfahrt(), frei}, {k("a", "r")}), "", true},
      {"a switched-off plan", planAus({abfahrt(), frei}, {k("a", "r")}, false), "", false},
      {"the category in another case", planAus({abfahrt({{"gattung", "IC"}}), frei}, {k("a", "r")}),
       "ic", true},
      {"another category", planAus({abfahrt({{"gattung", "IC"}}), frei}, {k("a", "r")}), "RE",
       false},
      {"through a delay and a memory's reset",
       planAus({abfahrt(), bs("v", "verzoegerung"), bs("m", "speicher"), frei},
               {k("a", "v"), k("v", "m", "ruecksetzen"), k("m", "r")}),
       "", true},
      {"a speed only", planAus({abfahrt(), bs("f", "fahrstufe")}, {k("a", "f")}), "", false},
      {"a train filter that leaves it out",
       planAus({abfahrt({{"zug", "zug:Z2, Z3"}}), frei}, {k("a", "r")}), "", false},
      {"a train filter that names it", planAus({abfahrt({{"zug", "zug:z1"}}), frei}, {k("a", "r")}),
       "", true},
      {"over a feedback wire", ueberRueck, "", true},
  };
  for (const Fall& f : faelle) {
    // A new Werk with the same seed for every case keeps state from one plan out of the next.
    base::Rand r(1);
    Werk w(r);
    ASSERT_TRUE(w.Laden({f.plan}).empty()) << f.was;
    EXPECT_EQ(w.BrauchtFreigabe("block:B3", "Z1", f.gattung), f.soll) << f.was;
    // No sensor stands at B4, so the answer is false there even in the cases that hold for B3.
    EXPECT_FALSE(w.BrauchtFreigabe("block:B4", "Z1", f.gattung)) << f.was;
  }

  // A train without a block matches only a sensor without object, which no stored plan has.
  Baustein ohne = abfahrt();
  EXPECT_FALSE(abfahrtFuer(ohne, "", "Z1", ""));
  ohne.Objekt.clear();
  EXPECT_TRUE(abfahrtFuer(ohne, "", "Z1", ""));
  // An empty object is no wildcard: the sensor that has just matched a train without a block does
  // not match one standing in B3.
  EXPECT_FALSE(abfahrtFuer(ohne, "block:B3", "Z1", ""));
}

}  // namespace
}  // namespace talvor::ablauf
