/*
 * Checks how a Plan of blocks and wires is compiled into a Netz: refusals with their sentence,
 * warnings for open inputs, evaluation order, feedback wires and the order of the check slots.
 * Small helpers build the plans, Uebersetzen compiles them, and the tests read nodes, sources and
 * sentences from the result. A source names its node by position in the evaluation order, so
 * expected indices change along with an expected order.
 */
#include "ablauf/uebersetzen.h"

#include <gtest/gtest.h>

#include <map>

namespace talvor::ablauf {
namespace {

// Blocks built without x all sit at position 0, so in a loop of such blocks the wire order decides
// which wire is cut.
Baustein bs(std::string id, std::string art, std::string objekt = "", int64_t x = 0) {
  Baustein b;
  b.ID = std::move(id);
  b.Art = std::move(art);
  b.Objekt = std::move(objekt);
  b.X = x;
  return b;
}

// The arguments put both ends first, while the struct pairs each end with its output or input
// name. An empty name stands for the unnamed output or input.
Kabel kabel(std::string von, std::string nach, std::string vonAus = "", std::string nachEin = "") {
  return {.Von = std::move(von),
          .VonAus = std::move(vonAus),
          .Nach = std::move(nach),
          .NachEin = std::move(nachEin)};
}

Plan plan(std::vector<Baustein> b, std::vector<Kabel> k = {}) {
  Plan p;
  p.ID = "p";
  p.Name = "Hof";
  p.Aktiv = true;
  p.Bausteine = std::move(b);
  p.Kabel = std::move(k);
  return p;
}

std::vector<std::string> ordnung(const Netz& n) {
  std::vector<std::string> ids;
  for (const knoten& k : n.knoten) ids.push_back(k.b.ID);
  return ids;
}

TEST(Uebersetzen, RefusesTheFirstFaultWithItsSentence) {
  struct Fall {
    const char* was;
    Plan plan;
    std::string text, muster;
    std::map<std::string, std::string> werte;
  };
  // Blanks instead of an empty string: an ID made of spaces counts as missing. The cases for block
  // 3 and the turnout's object test the same rule.
  Plan ohneId = plan({});
  ohneId.ID = "  ";
  Plan doppeltInaktiv = plan({bs("b1", "und"), bs("b1", "oder")});
  doppeltInaktiv.Aktiv = false;
  // Messages count blocks from 1, so the blank third entry gives n = 3. A block without a name is
  // called by its kind's label, „Weiche“ for weiche, and one of unknown kind by the raw word.
  // Known inputs appear by label, „Setzen“ for setzen, and the unnamed one as „Eingang“. An
  // unknown input or output appears as written: „los“, or „“ for the step wired without one.
  const std::vector<Fall> faelle = {
      {"blank plan id", ohneId, "Plan ohne Kennung", "Plan ohne Kennung", {}},
      {"third block without id",
       plan({bs("a", "und"), bs("b", "und"), bs(" ", "und")}),
       "Baustein 3 hat keine Kennung",
       "Baustein {n} hat keine Kennung",
       {{"n", "3"}}},
      {"duplicate id in an inactive plan",
       doppeltInaktiv,
       "Baustein-Kennung „b1“ kommt zweimal vor",
       "Baustein-Kennung „{id}“ kommt zweimal vor",
       {{"id", "b1"}}},
      {"unknown kind",
       plan({bs("x", "xyz")}),
       "Baustein „xyz“: unbekannte Art „xyz“",
       "Baustein „{kasten}“: unbekannte Art „{art}“",
       {{"kasten", "xyz"}, {"art", "xyz"}}},
      {"turnout without object",
       plan({bs("w", "weiche", "  ")}),
       "Baustein „Weiche“ (weiche) zeigt auf kein Objekt",
       "Baustein „{kasten}“ ({art}) zeigt auf kein Objekt",
       {{"kasten", "Weiche"}, {"art", "weiche"}}},
      {"wire from nowhere",
       plan({bs("a", "und")}, {kabel("q", "a")}),
       "Kabel geht von einem Baustein aus, den es nicht gibt („q“)",
       "Kabel geht von einem Baustein aus, den es nicht gibt („{id}“)",
       {{"id", "q"}}},
      {"wire to nowhere",
       plan({bs("a", "und")}, {kabel("a", "z")}),
       "Kabel führt zu einem Baustein, den es nicht gibt („z“)",
       "Kabel führt zu einem Baustein, den es nicht gibt („{id}“)",
       {{"id", "z"}}},
      {"self wire",
       plan({bs("a", "und")}, {kabel("a", "a")}),
       "Baustein „UND“ ist mit sich selbst verkabelt",
       "Baustein „{kasten}“ ist mit sich selbst verkabelt",
       {{"kasten", "UND"}}},
      {"wire into a sensor",
       plan({bs("t", "taste"), bs("m", "melder", "melder:a:1")}, {kabel("t", "m")}),
       "Baustein „Melder“ (melder) ist ein Sensor und hat keinen Eingang",
       "Baustein „{kasten}“ ({art}) ist ein Sensor und hat keinen Eingang",
       {{"kasten", "Melder"}, {"art", "melder"}}},
      {"step without output name",
       plan({bs("s", "schritt"), bs("n", "nicht")}, {kabel("s", "n")}),
       "Baustein „Schritt“ (schritt) hat keinen Ausgang „“",
       "Baustein „{kasten}“ ({art}) hat keinen Ausgang „{ausgang}“",
       {{"kasten", "Schritt"}, {"art", "schritt"}, {"ausgang", ""}}},
      {"named output of a single-output kind",
       plan({bs("u", "und"), bs("n", "nicht")}, {kabel("u", "n", "aktiv")}),
       "Baustein „UND“ hat nur einen Ausgang",
       "Baustein „{kasten}“ hat nur einen Ausgang",
       {{"kasten", "UND"}}},
      {"unknown input",
       plan({bs("u", "und"), bs("sp", "speicher")}, {kabel("u", "sp", "", "los")}),
       "Baustein „Speicher“ (speicher) hat keinen Eingang „los“",
       "Baustein „{kasten}“ ({art}) hat keinen Eingang „{eingang}“",
       {{"kasten", "Speicher"}, {"art", "speicher"}, {"eingang", "los"}}},
      {"two wires into a single input",
       plan({bs("a", "taste"), bs("b", "taste"), bs("n", "nicht")},
            {kabel("a", "n"), kabel("b", "n")}),
       "Eingang „Eingang“ von Baustein „NICHT“ ist doppelt belegt — setze ein ODER dazwischen",
       "Eingang „{eingang}“ von Baustein „{kasten}“ ist doppelt belegt — setze ein ODER "
       "dazwischen",
       {{"eingang", "Eingang"}, {"kasten", "NICHT"}}},
      {"two wires into a named input",
       plan({bs("a", "taste"), bs("b", "taste"), bs("sp", "speicher")},
            {kabel("a", "sp", "", "setzen"), kabel("b", "sp", "", "setzen")}),
       "Eingang „Setzen“ von Baustein „Speicher“ ist doppelt belegt — setze ein ODER dazwischen",
       "Eingang „{eingang}“ von Baustein „{kasten}“ ist doppelt belegt — setze ein ODER "
       "dazwischen",
       {{"eingang", "Setzen"}, {"kasten", "Speicher"}}},
  };
  for (const Fall& f : faelle) {
    // Compared after the call to show that a refused plan is left unchanged.
    const Plan vorher = f.plan;
    base::Result<Netz> n = Uebersetzen(f.plan);
    ASSERT_FALSE(n.has_value()) << f.was;
    const satz::Satz s = satz::SatzVon(n.error());
    EXPECT_EQ(n.error().message(), f.text) << f.was;
    EXPECT_EQ(s.Text, f.text) << f.was;
    EXPECT_EQ(s.Muster, f.muster) << f.was;
    const std::map<std::string, std::string> werte(s.Werte.begin(), s.Werte.end());
    EXPECT_EQ(werte, f.werte) << f.was;
    EXPECT_EQ(f.plan, vorher) << f.was;
  }
}

TEST(Uebersetzen, AcceptsWhatOnlyLooksWrong) {
  // A throttle takes its loco from the trigger; several wires may end in an OR.
  base::Result<Netz> n = Uebersetzen(
      plan({bs("a", "taste"), bs("b", "taste"), bs("o", "oder"), bs("f", "fahrstufe", " ")},
           {kabel("a", "o"), kabel("b", "o"), kabel("o", "f")}));
  ASSERT_TRUE(n.has_value()) << n.error().message();
  EXPECT_EQ(n->PlanID, "p");
  EXPECT_EQ(n->PlanName, "Hof");
  EXPECT_TRUE(n->Aktiv);
  EXPECT_TRUE(n->Warnungen.empty());
  EXPECT_TRUE(n->Klartext.isNull());
  EXPECT_TRUE(n->Braucht.empty());
  EXPECT_TRUE(n->Fehlt.empty());

  base::Result<Netz> leer = Uebersetzen(plan({}));
  ASSERT_TRUE(leer.has_value());
  EXPECT_TRUE(leer->knoten.empty());
  EXPECT_TRUE(leer->Warnungen.empty());
  EXPECT_TRUE(leer->Rueckfuehrungen.empty());
}

TEST(Uebersetzen, WarnsAboutUnwiredInputs) {
  struct Fall {
    const char* was;
    Plan plan;
    std::vector<std::string> texte;
  };
  // A memory wired at set still warns, since its reset input is open, while a step wired at an
  // does not. A NOT without wires gets one sentence about the whole block; a sensor has no input
  // to warn about.
  const std::vector<Fall> faelle = {
      {"memory wired at set only",
       plan({bs("t", "taste"), bs("sp", "speicher")}, {kabel("t", "sp", "", "setzen")}),
       {"Am Eingang „Rücksetzen“ von „Speicher“ hängt kein Kabel — von dort kann ihn nie etwas "
        "auslösen."}},
      {"step wired at start only",
       plan({bs("t", "taste"), bs("s", "schritt")}, {kabel("t", "s", "", "an")}),
       {}},
      {"lone NOT",
       plan({bs("n", "nicht")}),
       {"„NICHT“ hängt an nichts — dieser Baustein wird nie wahr."}},
      {"lone sensor", plan({bs("t", "taste")}), {}},
  };
  for (const Fall& f : faelle) {
    base::Result<Netz> n = Uebersetzen(f.plan);
    ASSERT_TRUE(n.has_value()) << f.was;
    std::vector<std::string> texte;
    for (const Warnung& w : n->Warnungen) {
      texte.push_back(w.satz.Text);
      // The check compares with Bausteine.back(), so the block a row expects to be warned about
      // must stand last in its plan.
      EXPECT_EQ(w.Baustein, f.plan.Bausteine.back().ID) << f.was;
    }
    EXPECT_EQ(texte, f.texte) << f.was;
  }
  // The warning's JSON carries the sentence's keys beside its own.
  base::Result<Netz> n = Uebersetzen(plan({bs("n", "nicht")}));
  // Compared as a string, so key order counts: baustein first, then the sentence's keys at the
  // same level.
  EXPECT_EQ(*json::marshal(n->Warnungen[0]),
            R"({"baustein":"n","text":"„NICHT“ hängt an nichts — dieser Baustein wird nie wahr.",)"
            R"("muster":"„{kasten}“ hängt an nichts — dieser Baustein wird nie wahr.",)"
            R"("werte":{"kasten":"NICHT"}})");
}

TEST(Uebersetzen, EvaluationOrderAndFeedbackWires) {
  // Unconnected blocks keep list order; a block wired into an earlier one comes first.
  EXPECT_EQ(ordnung(*Uebersetzen(plan({bs("c", "taste"), bs("a", "taste"), bs("b", "taste")}))),
            (std::vector<std::string>{"c", "a", "b"}));
  // n is listed first but must wait for t. x and t need nothing and keep their list order, then n
  // follows.
  EXPECT_EQ(ordnung(*Uebersetzen(
                plan({bs("n", "nicht"), bs("x", "taste"), bs("t", "taste")}, {kabel("t", "n")}))),
            (std::vector<std::string>{"x", "t", "n"}));

  // A (x 100) → B (x 300) → A: B → A scores 200 and is cut.
  base::Result<Netz> n = Uebersetzen(plan({bs("A", "nicht", "", 100), bs("B", "nicht", "", 300)},
                                          {kabel("A", "B"), kabel("B", "A")}));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(ordnung(*n), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(n->Rueckfuehrungen, (std::vector<Kabel>{{.Von = "B", .Nach = "A"}}));
  // The cut wire stays in the net as a source of A, marked rueck. Its index 1 is B, which runs
  // after A, so B's value of the same pass is not there yet. The forward wire into B points back
  // to index 0.
  EXPECT_EQ(n->knoten[0].ein.at(""),
            (std::vector<quelle>{{.von = 1, .vonAus = "", .rueck = true}}));
  EXPECT_EQ(n->knoten[1].ein.at(""),
            (std::vector<quelle>{{.von = 0, .vonAus = "", .rueck = false}}));

  // Equal positions: every edge scores 0, the first-listed wire is cut.
  n = Uebersetzen(plan({bs("A", "nicht"), bs("B", "nicht")}, {kabel("B", "A"), kabel("A", "B")}));
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->Rueckfuehrungen, (std::vector<Kabel>{{.Von = "B", .Nach = "A"}}));
  // With B → A cut, A waits for nothing and B waits for A. Listing the wires the other way round
  // would cut A → B and reverse this order.
  EXPECT_EQ(ordnung(*n), (std::vector<std::string>{"A", "B"}));

  // A loop behind a chain: only edges on the loop are candidates, the chain stays in force.
  n = Uebersetzen(plan({bs("t", "taste"), bs("o", "oder", "", 0), bs("v", "verzoegerung", "", 500)},
                       {kabel("t", "o"), kabel("o", "v"), kabel("v", "o")}));
  ASSERT_TRUE(n.has_value());
  // Cutting t → o would leave the loop of o and v closed. Of the two loop wires, v → o leads back
  // from x 500 to x 0 and is given up.
  EXPECT_EQ(ordnung(*n), (std::vector<std::string>{"t", "o", "v"}));
  EXPECT_EQ(n->Rueckfuehrungen, (std::vector<Kabel>{{.Von = "v", .Nach = "o"}}));

  // A multi-wire input's sources follow the evaluation order, then the output name.
  n = Uebersetzen(plan({bs("u", "und"), bs("s", "schritt"), bs("b", "taste"), bs("a", "taste")},
                       {kabel("a", "u"), kabel("s", "u", "fertig"), kabel("b", "u"),
                        kabel("s", "u", "aktiv"), kabel("b", "s", "", "an")}));
  ASSERT_TRUE(n.has_value());
  // The earliest listed block that is ready goes next. At first these are b and a; b is placed and
  // frees s, which is listed before a. u waits for all three.
  EXPECT_EQ(ordnung(*n), (std::vector<std::string>{"b", "s", "a", "u"}));
  // The wires into u were listed as a, s|fertig, b, s|aktiv. Sorting puts b first with index 0,
  // then both outputs of s by name, then a with index 2.
  EXPECT_EQ(n->knoten[3].ein.at(""), (std::vector<quelle>{{.von = 0, .vonAus = ""},
                                                          {.von = 1, .vonAus = "aktiv"},
                                                          {.von = 1, .vonAus = "fertig"},
                                                          {.von = 2, .vonAus = ""}}));
}

TEST(Uebersetzen, StaticChecksRunInOrderThroughTheirSlots) {
  UebersetzenNachbarn n;
  std::vector<std::string> folge;
  n.zeitKlartext = [&](const Baustein& b) -> std::optional<satz::Satz> {
    folge.push_back("klartext:" + b.ID);
    return satz::S("täglich");
  };
  // The check gets the net by reference, and the entry it adds to Braucht has to turn up in the
  // returned net.
  n.herkunftPruefen = [&](Netz& netz) {
    folge.push_back("herkunft");
    netz.Braucht.emplace("z", "herkunft");
  };
  n.zielPruefen = [&](Netz&) { folge.push_back("ziel"); };
  n.zeitPruefen = [&](Netz&) { folge.push_back("zeit"); };
  base::Result<Netz> netz = Uebersetzen(plan({bs("z", "zeit"), bs("t", "taste")}), &n);
  ASSERT_TRUE(netz.has_value());
  // zeitKlartext is asked about the clock z but not the button t, and before the three checks.
  // Their order is fixed, so a later check can build on what an earlier one wrote into the net.
  EXPECT_EQ(folge, (std::vector<std::string>{"klartext:z", "herkunft", "ziel", "zeit"}));
  EXPECT_EQ(netz->Klartext.at("z").Text, "täglich");
  EXPECT_EQ(netz->Braucht.at("z"), "herkunft");
}

}  // namespace
}  // namespace talvor::ablauf
