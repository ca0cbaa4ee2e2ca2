// Waiting causes: the sentence of each refusal, the causes made from rejected targets, the
// choice among several rejections, the chain of waiting trains and the tail-only turnout hold.
#include "fahrstrasse/ursache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "aufbau.h"
#include "fahrstrasse/dispatcher.h"
#include "fahrstrasse/regeln.h"

namespace talvor::fahrstrasse {
namespace {

// Names as a small layout gives them: trains U and V (V without a name), U standing in C and
// driving when `faehrt` is set, C1/C2/C in station "Nordbahnhof" unless moved, central z named
// Z21, contacts shown when `kontakte` is set.
struct Namen {
  // V is left out on purpose of the lookup: a train without an entry yields an empty name, and the
  // sentence then falls back to its ID.
  std::map<std::string, std::string> zuege = {{"U", "U"}, {"A", "A"}, {"B", "B"}, {"C", "C"}};
  std::map<std::string, std::string> bahnhof = {
      {"C", "Nordbahnhof"}, {"C1", "Nordbahnhof"}, {"C2", "Nordbahnhof"}};
  std::map<std::string, std::string> zugBlock = {{"U", "C"}};
  std::set<std::string> fahrend;
  bool kontakte = false;

  // The functions capture `this`, so the Namen must outlive the view. In return, changes made to
  // the maps afterwards show up in a view already handed out.
  namenSicht sicht() const {
    namenSicht n;
    n.block = [](const std::string& b) { return b; };
    n.zug = [this](const std::string& z) {
      auto it = zuege.find(z);
      return it != zuege.end() ? it->second : std::string();
    };
    n.bahnhofVon = [this](const std::string& b) {
      auto it = bahnhof.find(b);
      return it != bahnhof.end() ? it->second : std::string();
    };
    n.zugBlock = [this](const std::string& z) {
      auto it = zugBlock.find(z);
      return it != zugBlock.end() ? it->second : std::string();
    };
    n.faehrtNach = [this](const std::string& z) { return fahrend.contains(z); };
    n.zentrale = [](const std::string& itf) { return itf == "z" ? "Z21" : itf; };
    // Left unset otherwise, which is how a view without contact display looks to torSatz.
    if (kontakte)
      n.kontakt = [](const std::string& k, const std::string&) {
        return kontaktAnzeigeText{k, "ZA"};
      };
    return n;
  }
};

// Returns a complete refusal. Rows that assign it to `g` replace everything in there, so Koerper,
// Weiche and the like have to be set after it.
torGrund grund(const std::string& code, const std::string& block = "B",
               const std::string& wer = "") {
  torGrund g;
  g.Code = code;
  g.Block = block;
  g.Wer = wer;
  return g;
}

TEST(TorSatz, SentencesOfTheTable) {
  struct Fall {
    const char* name;
    std::function<void(torGrund&, Namen&)> aufbau;
    std::string text;
  } faelle[] = {
      {"belegt, der Zug fährt",
       [](torGrund& g, Namen& n) {
         g = grund("occupied", "B", "U");
         n.fahrend = {"U"};
       },
       "B ist belegt — U fährt gerade hindurch"},
      {"belegt, fährt, auch mit Körper",
       [](torGrund& g, Namen& n) {
         // Driving and body both apply; the driving sentence wins, so the text is the same as in
         // the row before.
         g = grund("occupied", "B", "U");
         g.Koerper = true;
         n.fahrend = {"U"};
       },
       "B ist belegt — U fährt gerade hindurch"},
      {"belegt, Körper mit Ort",
       [](torGrund& g, Namen&) {
         // The "(C)" in the sentence is not part of the refusal; it is U's block, looked up
         // through zugBlock.
         g = grund("occupied", "B", "U");
         g.Koerper = true;
       },
       "B ist belegt — das Ende von U (C) steht darin"},
      {"belegt, Körper ohne Zug",
       [](torGrund& g, Namen&) {
         // A body with no train to name cannot be put into a sentence about its tail, so only the
         // bare occupancy report remains.
         g = grund("occupied");
         g.Koerper = true;
       },
       "B meldet belegt"},
      {"belegt, Zug ohne Namen zeigt die ID",
       [](torGrund& g, Namen&) { g = grund("occupied", "B", "V"); }, "B ist belegt — dort steht V"},
      {"anderer Zug im Block", [](torGrund& g, Namen&) { g = grund("train-present", "B", "U"); },
       "In B steht U"},
      {"Weiche unter mehreren Zügen",
       [](torGrund& g, Namen&) {
         // "*" is not looked up as a train; together with Koerper it selects the wording for
         // several trains.
         g = grund("turnout-occupied", "B", "*");
         g.Weiche = "W1";
         g.Koerper = true;
       },
       "Weiche W1 liegt unter mehreren Zügen"},
      {"Weiche meldet belegt, Kontakt",
       [](torGrund& g, Namen& n) {
         g = grund("turnout-locked-occupied");
         g.Weiche = "W1";
         g.Kontakt = "3.1";
         // The text shows "ZA" and not "s", because the contact function supplies both halves of
         // the display.
         g.KontaktAn = "s";
         n.kontakte = true;
       },
       "Weiche W1 meldet belegt (Kontakt 3.1 an ZA)"},
      {"Weiche fremd, nur unter dem Heck",
       [](torGrund& g, Namen&) {
         g = grund("turnout-foreign", "B", "U");
         g.Weiche = "W1";
         // Heck turns the plain foreign booking into one the reader can wait out: the turnout is
         // held only because the tail is still on it.
         g.Heck = true;
       },
       "Weiche W1 ist noch für U gebucht — das Heck steht darauf"},
      {"Weiche fremd ohne Zug",
       [](torGrund& g, Namen&) {
         g = grund("turnout-foreign");
         g.Weiche = "W1";
       },
       "Weiche W1 gehört einer anderen Fahrstraße"},
      {"Kreuzung ohne Zug",
       [](torGrund& g, Namen&) {
         g = grund("kreuzung-gebucht");
         g.Weiche = "K1";
       },
       "Kreuzung K1 gehört einer anderen Fahrstraße"},
      {"Weiche nicht gestellt, ohne Weiche",
       [](torGrund& g, Namen&) { g = grund("weiche-nicht-gestellt"); },
       "Vor B liegt eine Weiche nicht, wie der Weg sie braucht — im Stellwerk wird nichts von "
       "selbst gestellt"},
      {"Lok-Regel",
       [](torGrund& g, Namen&) {
         g = grund("fahrzeug-richtung");
         // Selects the wording about the engine itself; the code stays the same as for any other
         // vehicle rule.
         g.LokRegel = true;
       },
       "B lässt diese Lok nur in der Gegenrichtung zu (Regel am Block)"},
      {"Hand-Signal",
       [](torGrund& g, Namen&) {
         g = grund("signal-halt");
         g.Signal = "S3";
       },
       "S3 steht von Hand auf Halt"},
      {"Satz eines fehlenden Bereichs", [](torGrund& g, Namen&) { g = grund("heck-im-weg"); },
       "B: heck-im-weg"},
      {"Auskunft: Zentrale aus",
       [](torGrund& g, Namen&) {
         g = grund("ohne-auskunft");
         g.Zentrale = "z";
         // Auskunft chooses the second half of the sentence and Zentrale its subject, shown by
         // name: "z" becomes "Z21".
         g.Auskunft = "aus";
       },
       "B hat keine Melder-Auskunft — Z21 ist ausgeschaltet"},
      {"Auskunft: Weiche, offline",
       [](torGrund& g, Namen&) {
         g = grund("ohne-auskunft");
         // With a turnout set, the sentence is about the turnout and no longer about block B.
         g.Weiche = "W1";
         g.Zentrale = "z";
         g.Auskunft = "offline";
       },
       "Weiche W1 hat keine Melder-Auskunft — Z21 ist nicht online"},
      {"Auskunft: Anlauf ohne Zentrale", [](torGrund& g, Namen&) { g = grund("melder-anlauf"); },
       "B hat noch keine Melder-Auskunft — die Rückmelde-Zentralen verbinden sich gerade"},
      {"Auskunft: Anlauf einer Zentrale",
       [](torGrund& g, Namen&) {
         g = grund("melder-anlauf");
         // Naming one central narrows the sentence to it; the row before, without one, speaks of
         // all the feedback centrals.
         g.Zentrale = "z";
       },
       "B hat noch keine Melder-Auskunft — Z21 verbindet sich gerade"},
      {"Auskunft: Zentrale aus dem Projekt entfernt",
       [](torGrund& g, Namen&) {
         g = grund("ohne-auskunft");
         g.Zentrale = "z";
         g.Weiche = "W1";
         // The central can no longer be named once it is gone from the project, so this sentence
         // leaves "Z21" out although Zentrale is set.
         g.Auskunft = "weg";
       },
       "Weiche W1 hat keine Melder-Auskunft — die eingetragene Rückmelde-Zentrale gibt es im "
       "Projekt nicht mehr"},
      {"Auskunft: stumm",
       [](torGrund& g, Namen&) {
         g = grund("ohne-auskunft");
         g.Zentrale = "z";
         g.Auskunft = "stumm";
       },
       "B hat keine Melder-Auskunft — Z21 liefert gerade keine Melder"},
      {"Auskunft: Aufbaufehler",
       [](torGrund& g, Namen&) {
         g = grund("ohne-auskunft");
         g.Zentrale = "z";
         g.Auskunft = "aufbau";
         // The error text is appended unchanged after the colon.
         g.Fehler = "Port belegt";
       },
       "B hat keine Melder-Auskunft — Z21 liefert keine Melder: Port belegt"},
      {"Kehrschleife",
       [](torGrund& g, Namen&) {
         g = grund("schleife-vorlaeufer", "B", "U");
         // Both values appear in one sentence, with U twice: once as the train to let go first and
         // once as the one that would be stuck.
         g.Weiche = "W9";
       },
       "B: hinein erst nach U — sonst müsste U am Ende der Kehrschleife auf Weiche W9 warten"},
  };
  for (const Fall& f : faelle) {
    torGrund g;
    Namen n;
    f.aufbau(g, n);
    EXPECT_EQ(torSatz(n.sicht(), g).Text, f.text) << f.name;
  }

  // The values of a sentence are only those its pattern names; an unknown code has neither.
  Namen n;
  n.fahrend = {"U"};
  const satz::Satz s = torSatz(n.sicht(), grund("occupied", "B", "U"));
  // The pattern and its values are kept beside the finished text; the values hold only "block" and
  // "wer", the two names this pattern uses.
  EXPECT_EQ(s.Muster, "{block} ist belegt — {wer} fährt gerade hindurch");
  EXPECT_EQ(s.Werte, (std::map<std::string, std::string>{{"block", "B"}, {"wer", "U"}}));
  const satz::Satz x = torSatz(n.sicht(), grund("xyz"));
  // An unknown code still gives a readable line of block and code, but no pattern, so a reader of
  // Muster must expect it to be empty.
  EXPECT_EQ(x.Text, "B: xyz");
  EXPECT_TRUE(x.Muster.empty());
  EXPECT_TRUE(x.Werte.empty());
  // Without the optional functions the conditions that need them are false.
  namenSicht karg = n.sicht();
  // U is still in `fahrend`, yet with no function to ask, the train counts as standing and the
  // sentence changes accordingly.
  karg.faehrtNach = nullptr;
  EXPECT_EQ(torSatz(karg, grund("occupied", "B", "U")).Text, "B ist belegt — dort steht U");
}

TEST(TorSatz, CodesOfLaterAreasGoThroughTheirSlots) {
  Namen n;
  regelSlots r;
  namenSicht sicht = n.sicht();
  const char* codes[] = {"durchfahrblock", "heck-im-weg", "weiche-endlage-fehlt",
                         "weiche-fremd-umgestellt"};
  // Without a slot table these codes fall back to block and code. The second loop gets the same
  // result from a table whose slots are all empty, so both the pointer and each slot are checked
  // before use.
  for (const char* c : codes) EXPECT_EQ(torSatz(sicht, grund(c)).Text, std::string("B: ") + c);
  // The view holds a pointer to `r`, so the slots filled in below take effect without setting it
  // again.
  sicht.regeln = &r;
  for (const char* c : codes) EXPECT_EQ(torSatz(sicht, grund(c)).Text, std::string("B: ") + c);

  r.durchfahrblockSatz = [](const namenSicht& nn, const torGrund& g) {
    return satz::S("durch {block}", "block", nn.block(g.Block));
  };
  r.heckImWegSatz = [](const namenSicht&, const torGrund& g) {
    return satz::S("heck {wer}", "wer", g.Wer);
  };
  // This slot receives the code and the turnout rather than the whole refusal, which is why the
  // refusal made below needs a Weiche.
  r.fremdOderEndlageSatz = [](const std::string& code, const std::string& weiche) {
    return satz::S("{c} {w}", "c", code, "w", weiche);
  };
  torGrund w = grund("weiche-endlage-fehlt");
  w.Weiche = "W1";
  EXPECT_EQ(torSatz(sicht, grund("durchfahrblock")).Text, "durch B");
  EXPECT_EQ(torSatz(sicht, grund("heck-im-weg", "B", "U")).Text, "heck U");
  EXPECT_EQ(torSatz(sicht, w).Text, "weiche-endlage-fehlt W1");
}

TEST(TorSatz, LevelsAndKinds) {
  torGrund d = grund("durchfahrblock");
  EXPECT_EQ(torStufeGrund(d), "rot");
  // The level of a pass-through block is that of the refusal behind it: red while nothing is
  // there, yellow once traffic is.
  d.Dahinter = std::make_shared<torGrund>(grund("occupied"));
  EXPECT_EQ(torStufeGrund(d), "gelb");
  EXPECT_EQ(torStufe("melder-anlauf"), "gelb");
  // Unknown codes count as red, the level for a cause that does not clear by itself.
  EXPECT_EQ(torStufe("etwas-neues"), "rot");
  torGrund w = grund("turnout-occupied");
  EXPECT_EQ(torArt(w), "weiche-belegt");
  // The code does not change; the body alone moves the kind from an occupied turnout to one under
  // a train.
  w.Koerper = true;
  EXPECT_EQ(torArt(w), "weiche-unter-zug");
  EXPECT_EQ(torArt(grund("passt-nicht")), "zu-kurz");
  // A code without a kind of its own is passed on as its kind.
  EXPECT_EQ(torArt(grund("etwas-neues")), "etwas-neues");
}

TEST(CmText, RoundsHalvesToEven) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Exact halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, 312.5 gives 312 and 187.5
  // gives 188. NaN becomes 0 and a huge value is cut to a fixed limit, since neither can be
  // converted to an integer in a defined way.
  const std::pair<double, const char*> faelle[] = {
      {-2.5, "-2"},   {2.5, "2"},     {3.5, "4"},
      {312.5, "312"}, {187.5, "188"}, {180.7, "181"},
      {-3.2, "-3"},   {nan, "0"},     {1e300, "9000000000000000"},
  };
  for (const auto& [cm, text] : faelle) EXPECT_EQ(cmText(cm), text) << cm;
}

// Block is the rejected target itself, while the refusal inside may concern another block on the
// way to it.
zielVerworfen verworfen(const std::string& block, int64_t tiefe, torGrund g, bool bahnhof = false) {
  zielVerworfen z;
  z.Block = block;
  z.Tiefe = tiefe;
  z.Grund = std::move(g);
  z.Bahnhof = bahnhof;
  return z;
}

TEST(UrsacheAusVerworfen, ShortTracksStuckTrainsAndStations) {
  Namen n;
  // C belongs to Nordbahnhof by default; without the entry the sentences below carry no station
  // prefix.
  n.bahnhof.clear();
  // The refusal names X but the sentence names C: for a track that is too short the target counts,
  // not the block in the refusal. With no measures set, the sentence gives none.
  zielVerworfen kurz = verworfen("C", 1, grund("passt-nicht", "X"));
  EXPECT_EQ(ursacheAusVerworfen(n.sicht(), kurz).Satz.Text, "C ist zu kurz für diesen Zug");
  kurz.PlatzCm = 312.5;
  kurz.LangCm = 187.5;
  const warteUrsache k = ursacheAusVerworfen(n.sicht(), kurz);
  EXPECT_EQ(k.Satz.Text, "C ist zu kurz: 312 cm bis zum Haltepunkt, der Zug ist 188 cm lang");
  EXPECT_EQ(k.Art, "zu-kurz");
  EXPECT_EQ(k.Stufe, "rot");

  Namen bhf;
  zielVerworfen haengt = verworfen("C", 1, grund("occupied", "C", "U"));
  // Adds that the blocking train is stuck itself. The station prefix is wrapped around the whole
  // sentence, so the pattern has only the two slots bahnhof and grund.
  haengt.Haengt = true;
  const warteUrsache h = ursacheAusVerworfen(bhf.sicht(), haengt);
  EXPECT_EQ(h.Satz.Text, "Nordbahnhof: C ist belegt — dort steht U — U kommt selbst nicht weiter");
  EXPECT_EQ(h.Satz.Muster, "{bahnhof}: {grund}");
  EXPECT_EQ(h.Stufe, "gelb");
  EXPECT_EQ(h.Wer, "U");
  EXPECT_EQ(h.WerName, "U");

  torGrund viele = grund("turnout-occupied", "B", "*");
  viele.Weiche = "W1";
  viele.Koerper = true;
  const warteUrsache v = ursacheAusTor(n.sicht(), viele);
  EXPECT_EQ(v.Satz.Text, "Weiche W1 liegt unter mehreren Zügen");
  EXPECT_EQ(v.Wer, "*");
  // "*" stays in Wer as a marker but has no display name. Kern is also still empty at this point;
  // mitKette fills it in.
  EXPECT_EQ(v.WerName, "");
  EXPECT_TRUE(v.Kern.Leer());
}

TEST(WarteUrsacheAusAbsage, ChoosesTheCause) {
  Namen n;
  // Only C1, C2 and S lie in a station here, so targets such as B or K appear without a prefix.
  n.bahnhof = {{"C1", "Nordbahnhof"}, {"C2", "Nordbahnhof"}, {"S", "Süd"}};
  const namenSicht sicht = n.sicht();
  // A track that is free but too short. The expected texts round against the train: 180.7 cm of
  // room reads 180 and 195.2 cm of length reads 196, so the shown numbers never hide the shortage.
  const auto passt = [](const std::string& block, int64_t tiefe, double platz, double lang) {
    zielVerworfen z = verworfen(block, tiefe, grund("passt-nicht", block));
    z.PlatzCm = platz;
    z.LangCm = lang;
    return z;
  };
  torGrund heck = grund("turnout-foreign", "E", "U");
  // A turnout held only by U's tail. In its row it displaces two occupied blocks of the same train
  // although its depth of 3 is the greatest.
  heck.Heck = true;
  heck.Weiche = "W1";
  torGrund spitz = grund("turnout-occupied", "B");
  spitz.Weiche = "W1";
  struct Fall {
    const char* name;
    std::vector<zielVerworfen> absagen;
    std::string stufe, art, text;
    // Counts the rejections listed beside the main cause. What the main sentence already covers is
    // not repeated: with C1, C2 and L rejected, the two short tracks form the sentence and only L
    // is left, so 1.
    size_t orte;
    bool spitze = false;
  } faelle[] = {
      {"Bahnhofsverkehr in Tiefe 3 vor Sperre in Tiefe 1",
       {verworfen("L", 1, grund("locked", "L")),
        verworfen("C1", 3, grund("occupied", "C1", "U"), true)},
       "gelb",
       "block-belegt",
       "Nordbahnhof: C1 ist belegt — dort steht U",
       1},
      {"gleicher Rang: die nähere",
       {verworfen("B2", 2, grund("occupied", "B2", "U")),
        verworfen("B1", 1, grund("occupied", "B1", "U"))},
       "gelb",
       "block-belegt",
       "B1 ist belegt — dort steht U",
       1},
      {"gleicher Rang: Heck-Weiche ersetzt den belegten Block",
       {verworfen("B1", 1, grund("occupied", "B1", "U")),
        verworfen("B2", 2, grund("occupied", "B2", "U")), verworfen("E", 3, heck)},
       "gelb",
       "weiche-gebucht",
       "Weiche W1 ist noch für U gebucht — das Heck steht darauf",
       2},
      {"nur übersprungene Absagen",
       {verworfen("D", 1, grund("kein-bahnhofsgleis", "D")),
        verworfen("P", 1, grund("durchfahrblock", "P"))},
       "rot",
       "kein-ziel",
       "Von A aus ist kein Halteplatz erreichbar",
       0},
      {"keine Absagen", {}, "rot", "kein-ziel", "Von A aus ist kein Halteplatz erreichbar", 0},
      {"frei, aber zu kurz statt Verkehr",
       {verworfen("B", 2, grund("occupied", "B", "U")), passt("K", 1, 180.7, 195.2)},
       "gelb",
       "zu-kurz",
       "K ist frei, aber zu kurz: 180 cm bis zum Haltepunkt, der Zug ist 196 cm lang",
       1},
      {"zwei kurze Gleise eines Bahnhofs",
       {passt("C1", 1, 180.7, 195.2), passt("C2", 1, 150.2, 195.2),
        verworfen("L", 2, grund("locked", "L"))},
       "rot",
       "zu-kurz",
       "Nordbahnhof: C1, C2 sind frei, aber zu kurz: 180 / 150 cm bis zum Haltepunkt, der Zug "
       "ist 196 cm lang",
       1},
      {"kurze Gleise zweier Bahnhöfe",
       {passt("C1", 1, 180.7, 195.2), passt("S", 1, 150.2, 190)},
       "rot",
       "zu-kurz",
       "C1, S sind frei, aber zu kurz: 180 / 150 cm bis zum Haltepunkt, der Zug ist 196 cm lang",
       0},
      {"ein zu kurzes Gleis hinter dem Hindernis zählt nicht",
       {verworfen("B", 1, grund("occupied", "B", "U")), passt("K", 2, 180.7, 195.2)},
       "gelb",
       "block-belegt",
       "B ist belegt — dort steht U",
       1},
      {"die eigene Spitze auf der Weiche",
       {verworfen("B", 1, spitz)},
       "rot",
       "spitze-auf-weiche",
       "Weiche W1 direkt vor dem Zug meldet belegt — vermutlich steht seine Spitze darauf, so "
       "kommt er nicht weiter. Ein Stück zurücksetzen oder die Weiche freischieben",
       0,
       true},
  };
  for (const Fall& f : faelle) {
    // The lambda needs the explicit std::function, because a lambda and nullptr have no common
    // type for the conditional. A false flag yields an empty function, which means no head check.
    const std::function<bool(const torGrund&)> spitze =
        f.spitze ? std::function<bool(const torGrund&)>([](const torGrund&) { return true; })
                 : nullptr;
    const warteUrsache u = warteUrsacheAusAbsage(&f.absagen, "A", spitze, sicht);
    EXPECT_EQ(u.Stufe, f.stufe) << f.name;
    EXPECT_EQ(u.Art, f.art) << f.name;
    EXPECT_EQ(u.Satz.Text, f.text) << f.name;
    EXPECT_EQ(u.Wo.size(), f.orte) << f.name;
  }
  // The caller's list keeps its order; no list at all is the same as an empty one.
  std::vector<zielVerworfen> liste = {verworfen("B2", 2, grund("locked", "B2")),
                                      verworfen("B1", 1, grund("locked", "B1"))};
  const warteUrsache u = warteUrsacheAusAbsage(&liste, "A", nullptr, sicht);
  // B1 is nearer and becomes the cause, although it comes second in the list. Sorting therefore
  // has to work on something other than the caller's vector, whose first entry must still be B2.
  EXPECT_EQ(liste.front().Block, "B2");
  ASSERT_EQ(u.Wo.size(), 1u);
  // The remaining place is B2, as B1 is already the main sentence.
  EXPECT_EQ(u.Wo[0].Ziel, "B2");
  EXPECT_EQ(u.Wo[0].Satz.Text, "B2 ist gesperrt 🔒");
  EXPECT_EQ(warteUrsacheAusAbsage(nullptr, "A", nullptr, sicht).Art, "kein-ziel");
  // The head check counts only near the train.
  std::vector<zielVerworfen> fern = {verworfen("B", 2, spitz)};
  EXPECT_EQ(warteUrsacheAusAbsage(
                &fern, "A", [](const torGrund&) { return true; }, sicht)
                .Art,
            "weiche-belegt");
  // Ten rejections: eight places.
  std::vector<zielVerworfen> zehn;
  // One of the ten becomes the cause, which leaves nine for the list, one more than it may hold.
  for (int i = 0; i < 10; ++i)
    zehn.push_back(verworfen("B" + std::to_string(i), i, grund("locked")));
  EXPECT_EQ(warteUrsacheAusAbsage(&zehn, "A", nullptr, sicht).Wo.size(), kMaxWarteOrte);
}

// A cause as it stands on a train's sign once finished: Kern equals the sentence. mitKette reads
// Wer to find the next train, so `wer` is what links the signs into a chain.
warteUrsache schild(const std::string& kern, const std::string& wer) {
  warteUrsache u;
  u.Stufe = "gelb";
  u.Art = "block-belegt";
  u.Satz = satz::S(kern);
  u.Kern = u.Satz;
  u.Wer = wer;
  u.WerName = wer;
  return u;
}

TEST(MitKette, ChainsAndMutualBlockades) {
  dispatcher d;
  warteUrsache a = schild("A wartet auf B", "B");
  // A fresh cause has no Kern yet. Clearing it lets the test see mitKette store the sentence there
  // before anything is appended.
  a.Kern = {};

  // Closes the shortest circle: A waits for B, and B's sign points back to A. Level and kind
  // change to a red mutual blockade, while Wer stays B.
  d.schilde["B"] = schild("B wartet auf A", "A");
  warteUrsache g = d.mitKette("A", a);
  EXPECT_EQ(g.Stufe, "rot");
  EXPECT_EQ(g.Art, "gegenseitig");
  EXPECT_EQ(g.Satz.Text, "A wartet auf B — gegenseitige Blockade: A → B → A");
  EXPECT_EQ(g.Kern.Text, "A wartet auf B");
  EXPECT_EQ(g.Wer, "B");
  // The key is made from level, kind and Kern, separated by zero bytes, and not from the full
  // sentence; what the chain appends is thus kept out of it. The separator is added as a char
  // because a string literal would end there.
  EXPECT_EQ(logKey(g), std::string("rot") + '\0' + "gegenseitig" + '\0' + "A wartet auf B");

  d.schilde["B"] = schild("B wartet auf C", "C");
  // The chain runs on to C and D, but only B's own reason is appended. D has no sign, so there is
  // no circle, and level and kind stay as they were.
  d.schilde["C"] = schild("C wartet auf D", "D");
  const warteUrsache k = d.mitKette("A", a);
  EXPECT_EQ(k.Satz.Text, "A wartet auf B; B wartet selbst: B wartet auf C");
  EXPECT_EQ(k.Art, "block-belegt");
  EXPECT_EQ(k.Stufe, "gelb");

  // Now the circle is B → C → B and A merely waits behind it. The text names the circle without A.
  d.schilde["C"] = schild("C wartet auf B", "B");
  EXPECT_EQ(d.mitKette("A", a).Satz.Text, "A wartet auf B — gegenseitige Blockade: B → C → B");

  // "*" leads to no single sign, so there is no chain to follow; Kern is filled all the same.
  warteUrsache viele = schild("A wartet", "*");
  viele.Kern = {};
  const warteUrsache v = d.mitKette("A", viele);
  EXPECT_EQ(v.Kern.Text, "A wartet");
  EXPECT_EQ(v.Satz.Text, "A wartet");
  EXPECT_EQ(v.Art, "block-belegt");

  // An empty cause gives an empty key, not two bare separators.
  EXPECT_EQ(logKey(warteUrsache{}), "");
}

TEST(HeckHaeltWeiche, OnlyUnderTheBody) {
  probe::Anlage a;
  // U's route: hop 0 into B over W1, hop 1 into C booked ahead; the head is in hop 0.
  a.haltRoute("U", 0);
  follower::routeHop bc;
  bc.Block = "C";
  // This hop has no turnout. W1 is therefore held through hop 0 alone, the one the head is in,
  // which is what makes it a pure tail hold.
  a.d.held["U"]->hops.push_back(bc);
  a.d.held["U"]->bookedTo = 1;
  EXPECT_TRUE(a.d.heckHaeltWeiche("U", probe::kW1));
  // A different turnout and a train without a held route both answer no.
  EXPECT_FALSE(a.d.heckHaeltWeiche("U", "andere|1|dcc"));
  EXPECT_FALSE(a.d.heckHaeltWeiche("V", probe::kW1));
  // Released behind the tail: no longer held.
  a.d.held["U"]->releasedTo = 0;
  EXPECT_FALSE(a.d.heckHaeltWeiche("U", probe::kW1));
  a.d.held["U"]->releasedTo = -1;
  // Booked again ahead of the head.
  a.d.held["U"]->hops[1].Via = {a.w1()};
  EXPECT_FALSE(a.d.heckHaeltWeiche("U", probe::kW1));
  a.d.held["U"]->hops[1].Via.clear();
  // A zig-zag stop without the turnouts of the next leg holds every turnout fully.
  a.d.held["U"]->saegeHalt = 120;
  EXPECT_FALSE(a.d.heckHaeltWeiche("U", probe::kW1));
  // The entry's flag tells whether the next leg needs the turnout again: false leaves W1 a tail
  // hold, true makes it a full one. With no entries at all, as just before, the answer is no.
  a.d.held["U"]->saegeWeiter = {{probe::kW1, false}};
  EXPECT_TRUE(a.d.heckHaeltWeiche("U", probe::kW1));
  a.d.held["U"]->saegeWeiter = {{probe::kW1, true}};
  EXPECT_FALSE(a.d.heckHaeltWeiche("U", probe::kW1));
  // The head still in the start block.
  a.d.held["U"]->saegeHalt = 0;
  // With -1 no hop has been entered yet: W1 still lies ahead of the train and cannot be under its
  // tail.
  a.d.held["U"]->headHop = -1;
  EXPECT_FALSE(a.d.heckHaeltWeiche("U", probe::kW1));
}

TEST(HeckHaeltWeiche, TheGateMarksTheRefusal) {
  probe::Anlage a;
  // Connects the gate's slot to the real check, so the refusal below gets its mark from U's held
  // route and not from a fixed answer.
  a.regeln.heckHaeltWeiche = [](const dispatcher& d, const std::string& holder,
                                const std::string& key) { return d.heckHaeltWeiche(holder, key); };
  a.haltRoute("U", 0);
  a.d.held["U"]->bookedTo = 0;
  // The gate refuses because of this reservation; the held route only decides whether the refusal
  // is marked as a tail hold. Both entries are needed.
  a.d.resTurnout[probe::kW1] = {"U", 1};
  const torAntwort t = a.d.hopFreeOnRouteGrund("B", 0, a.req, a.hopAB(), a.w);
  ASSERT_FALSE(t.frei);
  EXPECT_EQ(t.grund.Code, "turnout-foreign");
  EXPECT_TRUE(t.grund.Heck);
  torGrund g = t.grund;
  // Set by hand, so the expected sentence does not depend on the name the fixture gives its
  // turnout.
  g.Weiche = "W1";
  // The temporary Namen lives until the end of the full expression, so the view's captured pointer
  // is still valid while torSatz runs. Storing the view in a variable first would leave it
  // dangling.
  EXPECT_EQ(torSatz(Namen{}.sicht(), g).Text,
            "Weiche W1 ist noch für U gebucht — das Heck steht darauf");
}

}  // namespace
}  // namespace talvor::fahrstrasse
