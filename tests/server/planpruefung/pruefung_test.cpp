// The track plan check's frame and its checks over small driving maps and plans: the sort,
// the dry-run filter, the block name, sensors shared or missing, feedback stations, bus
// coverage, the plan's pieces and duplicate locomotive addresses.
#include "server/planpruefung/pruefung.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "befunde_liste.h"
#include "gleisgeometrie/parameter.h"
#include "gleisgeometrie/plan.h"
#include "project/fixtures.h"
#include "server/lok/doppelt.h"
#include "server/planpruefung/teile.h"
#include "sirdal/driver/device.h"

namespace talvor::server {
namespace {

namespace fo = follower;
namespace pt = project::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Small driving maps, plans and projects are built in memory and handed straight to the check
// functions, without a server. Checks on the driving map get a run built by Lauf from its inputs;
// checks on the plan get the project, the parsed plan or both. They write their findings into a
// list that the caller passes in, so a test clears the list before it uses it again. Kinds, texts,
// levels and targets are then compared with the exact wording. The RailCom check differs: it
// returns its messages.
fo::FollowerBlock block(std::string id, std::vector<std::string> melder = {}, double cm = 0) {
  fo::FollowerBlock b;
  b.ID = id;
  b.Name = id;
  b.CmLen = cm;
  for (std::string& m : melder) b.Melders.push_back({"", m, 0, ""});
  return b;
}

// Builds a turnout on a hop with its own feedback contact. An empty itf means that the contact
// names no station, and the station tests depend on that difference.
fo::FollowerVia weiche(std::string id, std::string name, std::string fb, std::string itf = "") {
  fo::FollowerVia v;
  v.ID = std::move(id);
  v.Name = std::move(name);
  v.FbAddr = std::move(fb);
  v.FbItf = std::move(itf);
  return v;
}

// Appends one hop to end 0 and leaves end 1 as it is. The resize makes sure both ends exist and
// keeps hops already there, so repeated calls add up. The hop names no neighbour block, which
// these checks do not need.
void hopMit(fo::FollowerBlock& b, std::vector<fo::FollowerVia> via,
            std::vector<fo::FollowerPiece> stuecke = {}) {
  fo::FollowerHop h;
  h.Via = std::move(via);
  h.Pieces = std::move(stuecke);
  b.Ends.resize(2);
  b.Ends[0].push_back(std::move(h));
}

// Inputs and the run made from them. A test fills ein first and asks for lauf() afterwards.
struct Lauf {
  pruefEingaben ein;
  std::optional<pruefLauf> l;
  // Builds a new run on every call, so changes made to ein in between take effect. The earlier run
  // is destroyed by that, and a reference kept from a previous call is no longer valid.
  const pruefLauf& lauf() {
    l.emplace(pruefLauf{ein, {}, {}});
    return *l;
  }
};

using testing::arten;
using testing::texte;

TEST(PlanpruefungRahmen, SortiertNachStufeDannCodeUndBehaeltDieReihenfolge) {
  // The list starts with the warning and holds melder-doppelt twice, so level, code and original
  // order each decide at least one position.
  befundListe b = {{"zug-ohne-laenge", 2, "a", "", "", ""},
                   {"melder-doppelt", 3, "b", "", "", ""},
                   {"heimat-fehlt", 3, "c", "", "", ""},
                   {"block-ohne-melder", 3, "d", "", "", ""},
                   {"melder-doppelt", 3, "e", "", "", ""}};
  befundeSortieren(b);
  // Level 3 comes first, by code: block-ohne-melder (d), heimat-fehlt (c), then the two
  // melder-doppelt in their original order (b, e). The level 2 entry (a) goes last.
  EXPECT_THAT(texte(b), ElementsAre("d", "c", "b", "e", "a"));
  // Counts the four findings of level 3 and leaves out the one of level 2.
  EXPECT_EQ(befundFehler(b), 4);
}

TEST(PlanpruefungRahmen, HakenLaufenInIhrerReiheUndDerZugBefundKommtNachDemFehler) {
  // A stand-in for the train check: its warning sorts behind the error of the same run.
  PruefNachbarn n;
  // The warning is pushed first on purpose: if the list were not sorted after the hooks, the order
  // expected below would not come out.
  n.pruefZuege = [](const pruefLauf&, befundListe& b) {
    b.push_back({"zug-ohne-laenge", 2, "kurz", "", "zug", "t1"});
    b.push_back({"heimat-fehlt", 3, "weg", "", "zug", "t1"});
  };
  project::File p;
  pruefEingaben ein;
  // The inputs hold a pointer, so p has to outlive them.
  ein.projekt = &p;
  // Project and map are empty, so the two findings of the hook are all there is.
  befundListe b = gleisplanPruefenKarte(ein, n);
  EXPECT_THAT(arten(b), ElementsAre("heimat-fehlt", "zug-ohne-laenge"));
  EXPECT_EQ(befundFehler(b), 1);
  // Without a project the project's steps do not run.
  ein.projekt = nullptr;
  // The hook is still set and would deliver two findings, so the empty list shows that it was not
  // called.
  EXPECT_THAT(gleisplanPruefenKarte(ein, n), IsEmpty());
}

TEST(PlanpruefungRahmen, BlockNameUndProbebetrieb) {
  fo::FollowerBlock b;
  b.ID = "b7";
  // A name made of blanks counts as no name, and the id takes its place: "Block b7". A real name
  // is used trimmed and without the word Block, and a null pointer gives "?".
  b.Name = "   ";
  EXPECT_EQ(blockName(&b), "Block b7");
  b.Name = " Nord ";
  EXPECT_EQ(blockName(&b), "Nord");
  EXPECT_EQ(blockName(nullptr), "?");
  befundListe l = {{"melder-ohne-zentrale", 2, "", "", "", ""},
                   {"melder-zentrale-geloescht", 3, "", "", "", ""},
                   {"melder-doppelt", 3, "", "", "", ""}};
  // The filter goes by code and not by level: one of the two removed entries is a warning, the
  // other an error, and the remaining error stays.
  befundeImProbebetrieb(l);
  EXPECT_THAT(arten(l), ElementsAre("melder-doppelt"));
}

TEST(PlanpruefungMelder, DoppelteMelder) {
  Lauf l;
  // Contact 1.1 is on A and B; 2.3 is on A and, through the hop below, on turnout w5. Contact 9.9
  // has a single holder and must not show up.
  l.ein.karte.Blocks = {block("A", {"1.1", "2.3"}), block("B", {"1.1"}), block("C", {"9.9"})};
  hopMit(l.ein.karte.Blocks[0], {weiche("w5", "W5", "2.3"), weiche("w6", "W6", "4.4")});
  // The same turnout met again from the neighbour, and two turnouts sharing a contact.
  hopMit(l.ein.karte.Blocks[1], {weiche("w5", "W5", "2.3"), weiche("w7", " ", "4.4")});
  befundListe b;
  pruefMelderDoppelt(l.lauf(), b);
  // Two wordings: if all holders are blocks, the text counts them; if a turnout is among them, it
  // says that the contact is assigned twice.
  EXPECT_THAT(texte(b), ElementsAre("Melder 1.1 hängt an 2 Blöcken: Block A · Block B",
                                    "Melder 2.3 ist doppelt vergeben: Block A · Weiche W5"));
  EXPECT_EQ(b[0].Stufe, 3);
  // The finding concerns two blocks equally, so it points at neither of them.
  EXPECT_TRUE(b[0].ZielArt.empty());
}

TEST(PlanpruefungMelder, DoppeltNurAufDerselbenZentrale) {
  struct Fall {
    std::vector<std::string> zentralen;
    std::string itfA, itfB;
    bool doppelt;
  };
  // The same address on if1 and if2 means two different contacts. An empty station is resolved if
  // exactly one is on, so "" and "if1" clash in the third case. With two on it stays open, and the
  // fourth case reports nothing.
  for (const Fall& f : std::vector<Fall>{{{"if1", "if2"}, "if1", "if2", false},
                                         {{"if1", "if2"}, "if2", "if2", true},
                                         {{"if1"}, "", "if1", true},
                                         {{"if1", "if2"}, "", "if1", false}}) {
    Lauf l;
    // The key marks the station as switched on; the value says whether it is connected at the
    // moment.
    for (const std::string& z : f.zentralen) l.ein.zentralen.online[z] = true;
    l.ein.karte.Blocks = {block("A", {"1.1"}), block("B", {"1.1"})};
    l.ein.karte.Blocks[0].Melders[0].Itf = f.itfA;
    l.ein.karte.Blocks[1].Melders[0].Itf = f.itfB;
    befundListe b;
    pruefMelderDoppelt(l.lauf(), b);
    EXPECT_EQ(b.size(), f.doppelt ? 1u : 0u) << f.itfA << " / " << f.itfB;
  }
}

TEST(PlanpruefungMelder, BlockOhneMelderUndAbschnittsLaengen) {
  struct Fall {
    std::vector<double> laengen;
    bool befund;
  };
  // Against a block of 100 cm, sums of 101 and 99 pass and 101.2 does not, so a deviation of 1 cm
  // is still accepted. In the case 100 and 0 the sum fits exactly, but a sensor without a length
  // is a finding all the same.
  for (const Fall& f : std::vector<Fall>{
           {{50.5, 50.5}, false}, {{50.6, 50.6}, true}, {{100, 0}, true}, {{49.5, 49.5}, false}}) {
    Lauf l;
    fo::FollowerBlock b = block("A", {}, 100);
    for (size_t i = 0; i < f.laengen.size(); ++i)
      b.Melders.push_back({"", "1." + std::to_string(i + 1), f.laengen[i], ""});
    l.ein.karte.Blocks = {b};
    befundListe out;
    pruefBlockMelder(l.lauf(), out);
    EXPECT_EQ(out.size(), f.befund ? 1u : 0u) << f.laengen[0];
    // The value comes from the very literal in the table, so comparing doubles for equality is
    // exact here and picks out the one case with a text to check.
    if (f.laengen[0] == 50.6 && !out.empty()) {
      EXPECT_EQ(out[0].Art, "melder-laengen");
      EXPECT_EQ(out[0].Text,
                "A: 2 Melder (1.1=50.6, 1.2=50.6), Summe 101.2 cm ≠ Blocklänge 100 cm");
    }
  }
  // A block with neither sensors nor a length gives one finding, for the missing sensor, and no
  // second one about lengths.
  Lauf l;
  l.ein.karte.Blocks = {block("A")};
  befundListe out;
  pruefBlockMelder(l.lauf(), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].Text, "A hat keinen Rückmelder");
  EXPECT_EQ(out[0].ZielArt, "block");
  EXPECT_EQ(out[0].ZielID, "A");
}

// By default the station is able to give feedback and is also the standard for it. The flag an
// sets Enabled in the project alone; the lists in ein.zentralen are separate, and tests that need
// them have to fill them to match.
project::Interface zentrale(std::string id, std::string name, bool an,
                            std::vector<std::string> faehig = {"feedback"},
                            std::vector<std::string> standard = {"feedback"}) {
  project::Interface i = pt::itf(std::move(id), std::move(name));
  i.Enabled = an;
  i.Capabilities = std::move(faehig);
  i.StandardFor = std::move(standard);
  return i;
}

TEST(PlanpruefungZentrale, AusgeschaltetGeloeschtUndOffline) {
  project::File p;
  p.Interfaces = {zentrale("neben", "Nebenbahn", false), zentrale("haupt", "Haupt", true)};
  Lauf l;
  l.ein.projekt = &p;
  // Agrees with Enabled = false of "neben" above. The check gets the project for the names and
  // this set for the switched-off stations.
  l.ein.zentralen.aus = {"neben"};
  l.ein.zentralen.online = {{"haupt", false}};  // enabled, merely offline
  fo::FollowerBlock a = block("A");
  // The two contacts on "neben" are gathered into one finding that lists both. The contact on
  // "haupt" gives none: a station that is switched on but not connected does not lock the block.
  a.Melders = {{"neben", "1.1", 0, ""}, {"neben", "1.2", 0, ""}, {"haupt", "3.1", 0, ""}};
  fo::FollowerBlock c = block("C");
  // Two unknown stations in one block produce two findings, one for each station, both aimed at C.
  c.Melders = {{"weg1", "5.1", 0, ""}, {"weg2", "5.2", 0, ""}};
  l.ein.karte.Blocks = {a, c};
  befundListe b;
  pruefMelderZentrale(l.lauf(), b);
  EXPECT_THAT(arten(b),
              ElementsAre("melder-zentrale-aus", "melder-zentrale-fehlt", "melder-zentrale-fehlt"));
  EXPECT_EQ(b[0].Text,
            "A ist für die Automatik gesperrt, solange die Zentrale „Nebenbahn“ ausgeschaltet "
            "ist: sie ist die Rückmelde-Zentrale für Melder 1.1, 1.2");
  EXPECT_EQ(b[1].ZielID, "C");
}

TEST(PlanpruefungZentrale, KeineZentraleAnZaehltBloecke) {
  // Both counts are run because the text changes between plural and singular: "(3 Blöcke)" and "(1
  // Block)".
  for (int bloecke : {3, 1}) {
    project::File p;
    p.Interfaces = {zentrale("z", "Z", false)};
    Lauf l;
    l.ein.projekt = &p;
    l.ein.zentralen.aus = {"z"};
    // This contact names no station, the ones below name z. With z switched off, both sorts count
    // as blocks without a working station.
    l.ein.karte.Blocks = {block("A", {"1.1"})};
    if (bloecke == 3) {
      fo::FollowerBlock b = block("B");
      b.Melders = {{"z", "1.2", 0, ""}};
      l.ein.karte.Blocks.push_back(b);
      // The same block is added a second time and the total is 3 with A, so entries of the map are
      // counted, not distinct ids.
      l.ein.karte.Blocks.push_back(b);
    }
    befundListe out;
    pruefMelderZentrale(l.lauf(), out);
    // Other findings may stand beside this one, so the test asks for its presence alone. It has to
    // be an ASSERT because the search result below is dereferenced unchecked.
    ASSERT_THAT(arten(out), ::testing::Contains("melder-keine-zentrale"));
    const Befund& f = *std::find_if(
        out.begin(), out.end(), [](const Befund& x) { return x.Art == "melder-keine-zentrale"; });
    EXPECT_THAT(f.Text, ::testing::EndsWith(bloecke == 3 ? "(3 Blöcke)" : "(1 Block)"));
  }
}

TEST(PlanpruefungZentrale, SiebenWeichenOhneZentraleBeiZweienAn) {
  project::File p;
  p.Interfaces = {zentrale("a", "A", true), zentrale("b", "B", true)};
  Lauf l;
  l.ein.projekt = &p;
  l.ein.zentralen.online = {{"a", true}, {"b", true}};
  fo::FollowerBlock blk = block("A", {});
  // The block's own contact has a station, so the seven turnouts below are all that is left to
  // report.
  blk.Melders = {{"a", "9.1", 0, ""}};
  std::vector<fo::FollowerVia> via;
  for (int i = 1; i <= 7; ++i)
    via.push_back(
        weiche("w" + std::to_string(i), "W" + std::to_string(i), "2." + std::to_string(i)));
  hopMit(blk, via);
  l.ein.karte.Blocks = {blk};
  befundListe b;
  pruefMelderZentrale(l.lauf(), b);
  ASSERT_THAT(arten(b), ElementsAre("melder-ohne-zentrale"));
  // Seven contacts share one finding. The text names the first five and sums up the rest: 7 - 5 =
  // 2 more. The target is the first one, w1.
  EXPECT_EQ(b[0].Text,
            "7 Blöcke, Weichen und Gleisstücke haben Melder ohne Rückmelde-Zentrale — bitte "
            "zuweisen, im Projekt gibt es mehrere: W1 (2.1), W2 (2.2), W3 (2.3), W4 (2.4), W5 "
            "(2.5) und 2 weitere");
  EXPECT_EQ(b[0].ZielArt, "weiche");
  EXPECT_EQ(b[0].ZielID, "w1");
  // One station on and one feedback standard: nothing to assign.
  p.Interfaces.pop_back();
  l.ein.zentralen.online = {{"a", true}};
  befundListe keine;
  pruefMelderZentrale(l.lauf(), keine);
  EXPECT_THAT(keine, IsEmpty());
}

// A station with an R-bus, set up through its options. The text "an" switches the bus on and any
// other text switches it off; the module count goes in as a JSON number and sets the upper end of
// the range read.
project::Interface z21(std::string rbusAn, int module) {
  project::Interface i = zentrale("z21", "Z21", true, {"feedback", "drive"});
  i.DeviceID = sirdal::driver::kProduktZ21;
  json::Value::Object o;
  o["z21RBusAn"] = json::Value(rbusAn == "an");
  o["z21RBusModule"] = json::Value(static_cast<double>(module));
  i.Options = json::Value(std::move(o));
  return i;
}

TEST(PlanpruefungBus, MelderAusserhalbDesBusses) {
  struct Fall {
    std::string bus;
    std::string art;  // block, weiche, hand, stueck, kaputt
    std::string text;
    std::string ziel;
  };
  // With two modules the bus covers 1 to 2, so contact 3.2 is outside. When the bus is off, the
  // text gives that as the reason although 3.2 would also be out of range. The warning that the
  // automatic control may switch under a train is missing for a hand turnout.
  const std::vector<Fall> faelle = {
      {"an", "block",
       "A meldet am Melder 3.2 nie belegt: er liegt außerhalb des Bereichs 1–2, den die "
       "Zentrale „Z21“ am R-Bus liest",
       "block:A"},
      {"aus", "block",
       "A meldet am Melder 3.2 nie belegt: er hängt am R-Bus der Zentrale „Z21“, und dieser "
       "Bus ist ausgeschaltet",
       "block:A"},
      {"aus", "hand",
       "Weiche „W5“ gilt nie als belegt: Melder 3.2 hängt am R-Bus der Zentrale „Z21“, und dieser "
       "Bus ist ausgeschaltet",
       "weiche:w5"},
      {"an", "weiche",
       "Weiche „W5“ gilt nie als belegt, die Automatik kann sie auch unter einem Zug umstellen: "
       "Melder 3.2 liegt außerhalb des Bereichs 1–2, den die Zentrale „Z21“ am R-Bus liest",
       "weiche:w5"},
      {"an", "stueck",
       "Gleisstück #17 gilt nie als belegt: Melder 3.2 liegt außerhalb des Bereichs 1–2, den die "
       "Zentrale „Z21“ am R-Bus liest",
       "weiche:17"},
      {"an", "kaputt", "", ""},
  };
  for (const Fall& f : faelle) {
    project::File p;
    p.Interfaces = {z21(f.bus, 2)};
    Lauf l;
    l.ein.projekt = &p;
    fo::FollowerBlock b = block("A");
    // No station is named; the contact belongs to Z21 because the project has no other.
    if (f.art == "block") b.Melders = {{"", "3.2", 0, ""}};
    // "Nord" is not an address of module and contact, so it cannot be compared with the range, and
    // no finding is made.
    if (f.art == "kaputt") b.Melders = {{"", "Nord", 0, ""}};
    fo::FollowerVia w = weiche("w5", "W5", "3.2");
    w.Hand = f.art == "hand";
    // The turnout is entered twice, as when it is met from two sides. The size check below shows
    // that it is reported once.
    if (f.art == "weiche" || f.art == "hand") hopMit(b, {w, w});
    if (f.art == "stueck") hopMit(b, {}, {{"17", std::nullopt, "", "3.2"}});
    l.ein.karte.Blocks = {b};
    befundListe out;
    pruefMelderBus(l.lauf(), out);
    if (f.text.empty()) {
      EXPECT_THAT(out, IsEmpty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << f.art;
    // The code is the same for a bus that is off and for an address out of range; the text alone
    // tells them apart.
    EXPECT_EQ(out[0].Art, "melder-bus-aus");
    EXPECT_EQ(out[0].Text, f.text);
    EXPECT_EQ(out[0].ZielArt + ":" + out[0].ZielID, f.ziel);
  }
}

json::Value obj(std::initializer_list<std::pair<const std::string, json::Value>> m) {
  return json::Value(json::Value::Object(m));
}

TEST(PlanpruefungTeile, NamenUndAdressen) {
  gleisgeometrie::Instanz g;
  g.ID = 12;
  g.Art = "straight";
  // A blank name falls back to the kind and the id. A straight has a German word for its kind,
  // whereas turnout_left is shown as it stands in the data.
  g.Name = " ";
  EXPECT_EQ(teilName(g), "Gerade #12");
  g.Art = "turnout_left";
  EXPECT_EQ(teilName(g), "turnout_left #12");
  // Returns a copy of the object, so it does not refer to the temporary value it was taken from.
  auto o = [](json::Value v) { return v.asObject(); };
  // Ids may be numbers or texts in the plan: 7.0 is written as 7 without decimals, and " w9 " is
  // trimmed.
  EXPECT_EQ(planInstName(o(obj({{"type", json::Value("turnout_left")}, {"id", json::Value(7.0)}}))),
            "turnout_left #7");
  EXPECT_EQ(planInstID(o(obj({{"id", json::Value(" w9 ")}}))), "w9");
  struct Fall {
    json::Value v;
    bool adresse;
  };
  // Address 0 counts with the protocol "pv" but not with "dcc". An address given as text counts if
  // a pvNode stands beside it, and alone it does not.
  for (const Fall& f : std::vector<Fall>{
           {obj({{"swAddr", json::Value(0.0)}, {"swProto", json::Value("pv")}}), true},
           {obj({{"swAddr", json::Value(0.0)}, {"swProto", json::Value("dcc")}}), false},
           {obj({{"swAddr", json::Value("12")}, {"pvNode", json::Value(5.0)}}), true},
           {obj({{"swAddr", json::Value("12")}}), false},
       })
    EXPECT_EQ(weicheHatAdresse(f.v.asObject()), f.adresse) << *json::marshal(f.v);
}

// Fills just the two lists that the plan checks need here. Blocks may be left out and are then an
// empty array, not a missing key.
project::File planMit(json::Value::Array insts, json::Value::Array bloecke = {}) {
  project::File p;
  p.TrackPlan.Model =
      obj({{"insts", json::Value(std::move(insts))}, {"blocks", json::Value(std::move(bloecke))}});
  return p;
}

// The plan a check run reads from the project once.
gleisgeometrie::Plan planVon(const project::File& p) {
  return gleisgeometrie::PlanLesen(p.TrackPlan.Model, gleisgeometrie::StandardParameter());
}

json::Value teil(double id, std::string typ,
                 std::initializer_list<std::pair<const std::string, json::Value>> mehr = {}) {
  // The extra fields go in first, so id and type from the arguments win over entries of the same
  // name.
  json::Value::Object o(mehr);
  o["id"] = json::Value(id);
  o["type"] = json::Value(std::move(typ));
  return json::Value(std::move(o));
}

TEST(PlanpruefungTeile, WeichenOhneAdresseOderZentrale) {
  // Pieces 1 and 3 have no address and nothing that excuses it; a festState does not, while the
  // federzunge of piece 2 does. Pieces 4 and 6 have an address but no station, and piece 5 names
  // station a.
  project::File p = planMit({
      teil(1, "turnout_left"),
      teil(2, "turnout_right", {{"federzunge", json::Value(true)}}),
      teil(3, "dreiweg", {{"festState", json::Value(1.0)}}),
      teil(4, "turnout_left", {{"swAddr", json::Value(5.0)}}),
      teil(5, "turnout_left", {{"swAddr", json::Value(6.0)}, {"swInterfaceId", json::Value("a")}}),
      teil(6, "dkw", {{"swAddr", json::Value(7.0)}, {"swProto", json::Value("pv")}}),
  });
  befundListe b;
  pruefPlanInstanzen(b, &p);
  // No switching interface yet: only the missing addresses.
  EXPECT_THAT(
      texte(b),
      ElementsAre("turnout_left #1 hat keine Adresse und ist weder Hand- noch Auffahrweiche",
                  "dreiweg #3 hat keine Adresse und ist weder Hand- noch Auffahrweiche"));
  // Both stations are the standard for switching, so none can be chosen for pieces 4 and 6. Piece
  // 5 names its own and stays out.
  p.Interfaces = {zentrale("a", "A", true, {"switch"}, {"switch"}),
                  zentrale("b", "B", true, {"switch"}, {"switch"})};
  b.clear();
  pruefPlanInstanzen(b, &p);
  std::vector<std::string> ziele;
  // The findings about missing addresses are still in the list, so the targets of one kind are
  // picked out.
  for (const Befund& f : b)
    if (f.Art == "weiche-ohne-zentrale") ziele.push_back(f.ZielID);
  EXPECT_THAT(ziele, ElementsAre("4", "6"));
  // With one station left, piece 4 falls to it without being assigned.
  p.Interfaces.pop_back();
  b.clear();
  pruefPlanInstanzen(b, &p);
  ziele.clear();
  for (const Befund& f : b)
    if (f.Art == "weiche-ohne-zentrale") ziele.push_back(f.ZielID);
  EXPECT_THAT(ziele, ElementsAre("6"));  // only the node-device turnout lacks its station
}

TEST(PlanpruefungTeile, DoppelteWeichennamen) {
  // Five pieces carry the name. " W1 " is trimmed and counts, the straight does not because
  // turnout names alone are compared: 4, 9, 17 and 21 remain.
  project::File p = planMit({teil(4, "turnout_left", {{"name", json::Value("W1")}}),
                             teil(9, "turnout_right", {{"name", json::Value("W1")}}),
                             teil(17, "dkw", {{"name", json::Value("W1")}}),
                             teil(21, "turnout_left", {{"name", json::Value(" W1 ")}}),
                             teil(30, "straight", {{"name", json::Value("W1")}})});
  befundListe b;
  pruefPlanInstanzen(b, &p);
  // These turnouts have no address either and would add findings of their own, so everything but
  // the name finding is dropped.
  std::erase_if(b, [](const Befund& f) { return f.Art != "name-doppelt"; });
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].Text, "Den Weichennamen „W1“ gibt es 4-mal (Teile 4, 9, 17, 21)");
  EXPECT_EQ(b[0].ZielID, "4");
}

TEST(PlanpruefungTeile, TeilOhneBlock) {
  struct Fall {
    json::Value teil;
    bool befund;
  };
  // The plan has no blocks, so each piece stands alone. A buffer is reported unless it has a
  // contact of its own; a piece of type uebergabe is exempt even without one.
  for (const Fall& f :
       std::vector<Fall>{{teil(3, "buffer"), true},
                         {teil(3, "buffer", {{"fbAddr", json::Value("4.1")}}), false},
                         {teil(3, "uebergabe"), false}}) {
    project::File p = planMit({f.teil});
    const gleisgeometrie::Plan plan = planVon(p);
    befundListe b;
    pruefVerwaisteTeile(b, &plan);
    EXPECT_EQ(b.size(), f.befund ? 1u : 0u);
    if (f.befund && !b.empty()) {
      EXPECT_EQ(b[0].Text, "Prellbock #3 gehört zu keinem Block und hat keinen eigenen Melder");
      EXPECT_EQ(b[0].ZielID, "3");
    }
  }
}

TEST(PlanpruefungTeile, MelderAnGleisstueckenImBlock) {
  struct Fall {
    std::string fb;
    std::string art;
    std::string text;
  };
  // The outcome depends on who else holds the contact of piece 2: 1.1 is a sensor of its own
  // block, 2.1 belongs to the block Süd, 3.1 to the turnout beside it, and 4.1 to nobody.
  for (const Fall& f : std::vector<Fall>{
           {"1.1", "stueck-melder-doppelt",
            "Gerade #2 in Block A trägt den Melder 1.1 des Blocks noch einmal selbst"},
           {"2.1", "stueck-melder-fremd",
            "Gerade #2 in Block A trägt einen eigenen Melder 2.1 — das ist der Melder von Süd"},
           {"3.1", "stueck-melder-fremd",
            "Gerade #2 in Block A trägt einen eigenen Melder 3.1 — das ist der Melder von "
            "turnout_left #3"},
           {"4.1", "stueck-melder-lose",
            "Gerade #2 in Block A trägt einen eigenen Melder 4.1, den der Sirdal nicht auswertet"},
       }) {
    project::File p;
    // Piece 1 ends at x = 100 where piece 2 begins, so piece 2 belongs to the block anchored on
    // piece 1. Piece 5 lies 500 px away and forms the block Süd. The contact of the case is set
    // into piece 2, and the blank name of A makes the text say "Block A".
    ASSERT_TRUE(json::unmarshal(R"({"insts":[
        {"id":1,"type":"straight","px":0,"py":0,"length":100},
        {"id":2,"type":"straight","px":100,"py":0,"length":100,"fbAddr":")" +
                                    f.fb + R"("},
        {"id":3,"type":"turnout_left","px":200,"py":0,"fbAddr":"3.1"},
        {"id":5,"type":"straight","px":0,"py":500,"length":100}],
      "blocks":[{"id":"A","name":" ","anchor":{"pieceId":1,"line":0,"t":0.5},"sensors":[{"addr":"1.1"}]},
                {"id":"B","name":"Süd","anchor":{"pieceId":5,"line":0,"t":0.5},"sensors":[{"addr":"2.1"}]}]})",
                                p.TrackPlan.Model));
    const gleisgeometrie::Plan plan = planVon(p);
    befundListe b;
    pruefStueckMelderImBlock(b, &p, &plan);
    // The turnout beside the block with its own contact is examined only as the other owner.
    ASSERT_EQ(b.size(), 1u) << f.fb;
    EXPECT_EQ(b[0].Art, f.art);
    EXPECT_EQ(b[0].Text, f.text);
    // The finding points at the block, although the text names the piece.
    EXPECT_EQ(b[0].ZielID, "A");
  }
}

// Train id, its locomotive and whether it is placed.
project::File lokProjekt(std::vector<std::tuple<std::string, std::string, bool>> zuege,
                         std::vector<project::Loco> loks) {
  project::File p;
  project::Interface h = pt::itf("h", "Hauptbahn");
  h.Enabled = true;
  h.Capabilities = {"drive"};
  h.StandardFor = {"drive"};
  project::Interface n = pt::itf("n", "Nebenbahn");
  n.Enabled = true;
  n.Capabilities = {"drive"};
  p.Interfaces = {h, n};
  p.Locos = std::move(loks);
  for (auto& [id, lok, platz] : zuege) {
    project::Train t = pt::zug(id, {lok});
    if (platz) t.Placement = project::TrainPlacement{.BlockID = "b1"};
    p.Trains.push_back(t);
  }
  return p;
}

TEST(PlanpruefungLok, DoppelteAdressenAufgestellterZuege) {
  // l2 has no protocol and is treated as dcc. l4 has the same number but runs on mfx, so it does
  // not clash with the others.
  std::vector<project::Loco> loks = {pt::lok("l1", "Eins", "dcc", 3), pt::lok("l2", "Zwei", "", 3),
                                     pt::lok("l3", "Drei", "dcc", 3),
                                     pt::lok("l4", "Vier", "mfx", 3),
                                     pt::lok("l5", "Fünf", "dcc", 3)};
  // l5 is moved to the other station, where address 3 is a different one.
  loks[4].Interface = "n";
  // t3 is last in this list, so it is Trains[4] further down. Of the five trains t1 and t2 remain:
  // t4 differs in protocol, t5 in station, and t3 is not placed.
  project::File p = lokProjekt({{"t1", "l1", true},
                                {"t2", "l2", true},
                                {"t4", "l4", true},
                                {"t5", "l5", true},
                                {"t3", "l3", false}},
                               loks);
  befundListe b;
  pruefLokAdressen(b, &p);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].Text,
            "Lokadresse 3 (DCC) an Hauptbahn in 2 aufgestellten Zügen: „Eins“ (Zug t1), „Zwei“ "
            "(Zug t2)");
  EXPECT_EQ(b[0].ZielArt, "zug");
  EXPECT_EQ(b[0].ZielID, "t1");
  // Placing t3 makes it the third train with the address. It stands in b2 and not b1, so the block
  // plays no part in the count.
  p.Trains[4].Placement = project::TrainPlacement{.BlockID = "b2"};
  b.clear();
  pruefLokAdressen(b, &p);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_THAT(b[0].Text, HasSubstr("in 3 aufgestellten Zügen"));
  // One train with two locomotives on the same address is no duplicate.
  project::File eins = lokProjekt({{"t1", "l1", true}}, loks);
  eins.Trains[0].Locos.push_back(pt::fz("l2"));
  b.clear();
  pruefLokAdressen(b, &eins);
  EXPECT_THAT(b, IsEmpty());
}

TEST(PlanpruefungLok, RailComDoppelt) {
  // The locomotive's own address is 50 and its RailCom number 12, so a match on 12 shows that the
  // RailCom number is what is compared.
  auto mfx = [](std::string id, std::string name) {
    project::Loco l = pt::lok(id, name, "mfx", 50);
    l.RailComAddress = 12;
    return l;
  };
  // No placement is set on these trains: for RailCom it is enough that a locomotive is in a train.
  std::vector<project::Train> zwei = {pt::zug("t1", {"a"}), pt::zug("t2", {"b"})};
  std::vector<rcDoppelMeldung> m = rcDoppelte({mfx("a", "Anna"), mfx("b", "Berta")}, zwei);
  ASSERT_EQ(m.size(), 1u);
  // Both locomotives are in trains, so neither can be given the reading and the message has
  // severity 2.
  EXPECT_EQ(m[0].sev, 2);
  EXPECT_THAT(m[0].text, HasSubstr("RailCom-Nummer 12 doppelt: „Anna“, „Berta“ — eine Lesung mit "
                                   "dieser Nummer wird keiner von beiden zugeordnet"));
  zwei.push_back(pt::zug("t3", {"c"}));
  // With three locomotives the ending changes from "keiner von beiden" to "keiner von ihnen"; it
  // is still one message per number.
  m = rcDoppelte({mfx("a", "Anna"), mfx("b", "Berta"), mfx("c", "Cäsar")}, zwei);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_THAT(m[0].text, HasSubstr("keiner von ihnen"));
  // Dora has no RailCom number of her own, and her dcc address 12 is used. As she is in no train,
  // the severity drops to 1.
  m = rcDoppelte({mfx("a", "Anna"), pt::lok("d", "Dora", "dcc", 12)}, {pt::zug("t1", {"a"})});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].sev, 1);
  EXPECT_THAT(m[0].text,
              HasSubstr("RailCom-Nummer 12 trägt neben „Anna“ auch „Dora“ — in keinem Zug"));
  project::Loco aus = mfx("b", "Berta");
  // With RailCom switched off Berta does not count, so 12 is left with one holder.
  aus.RailCom = "off";
  EXPECT_THAT(rcDoppelte({mfx("a", "Anna"), aus}, {pt::zug("t1", {"a"}), pt::zug("t2", {"b"})}),
              IsEmpty());
  // Berta's address is 12 again, but with the protocol mm it is not taken as a RailCom number.
  EXPECT_THAT(rcDoppelte({mfx("a", "Anna"), pt::lok("b", "Berta", "mm", 12)},
                         {pt::zug("t1", {"a"}), pt::zug("t2", {"b"})}),
              IsEmpty());
}

}  // namespace
}  // namespace talvor::server
