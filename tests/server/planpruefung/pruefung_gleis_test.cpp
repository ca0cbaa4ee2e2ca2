// The second part's checks over small driving maps, plans and projects: trains, level
// crossings, hand turnouts and signals, booster tiles, block layout, near misses and blocks
// without exit, stop points and reversals, and the turnout wiring.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "automatik/bahnhof.h"
#include "base/format.h"
#include "befunde_liste.h"
#include "project/fixtures.h"
#include "server/planpruefung/pruefung.h"
#include "signale/begriff.h"

namespace talvor::server {
namespace {

namespace fo = follower;
namespace pt = project::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A text that does not parse marks the test as failed but does not stop it. The value is returned
// all the same, so later expectations may fail as a consequence; the message with the JSON text is
// the one to look at first.
json::Value wert(std::string_view text) {
  json::Value v;
  EXPECT_TRUE(json::unmarshal(text, v).has_value()) << text;
  return v;
}

// One run over a map given as JSON, an optional plan model and stations.
struct Lauf {
  // ein.projekt points at this member and, after mit(), blockIndex points into ein.karte.Blocks. A
  // Lauf therefore has to stay where it was built: a copy or a moved one would still point into
  // the old object. The tests build each one in place.
  project::File projekt;
  pruefEingaben ein;
  // Stays filled after mit(), so a test can look at what a check left behind for others, such as
  // the near misses in knapp. One test fills it by hand instead.
  std::optional<pruefLauf> l;
  explicit Lauf(std::string_view karte = "{}") {
    EXPECT_TRUE(json::unmarshal(karte, ein.karte).has_value()) << karte;
    ein.projekt = &projekt;
  }
  // Replaces the whole plan model. ein.projekt points at the project, so the next mit() sees the
  // new plan without further wiring.
  void plan(std::string_view modell) { projekt.TrackPlan.Model = wert(modell); }
  // Sets the stations in both forms, the raw JSON in the project and the parsed list in ein, from
  // the same text. Setting just one of them would give the checks two differing pictures of the
  // stations.
  void stationen(std::string_view liste) {
    json::Value v = wert(liste);
    projekt.Stations = json::List<json::Value>(v.asArray().begin(), v.asArray().end());
    ein.stationen = automatik::parseFollowerStations(projekt.Stations);
  }
  // Runs a single check and returns its findings in the order the check emits them, unsorted. Each
  // call starts from a new pruefLauf, so nothing an earlier check stored carries over, while
  // changes made to ein or projekt between two calls take effect.
  befundListe mit(pruefSchritt* s) {
    l.emplace(pruefLauf{ein, {}, {}});
    // The index has to be filled before the check runs. It holds pointers to the map's blocks, so
    // the block list must not change while the run is in use.
    for (const fo::FollowerBlock& b : ein.karte.Blocks) l->blockIndex[b.ID] = &b;
    befundListe b;
    s(*l, b);
    return b;
  }
};

using testing::arten;
using testing::texte;

// Builds a train with just the fields these checks need. A length of 0 stands for "no length
// given"; an empty block or home means the train has none.
project::Train zug(std::string id, std::string name, double cm, std::string block,
                   std::string heim) {
  project::Train t;
  t.ID = std::move(id);
  t.Name = std::move(name);
  t.LenCm = cm;
  // With both empty, Placement stays unset, which is a different state from a placement holding
  // two empty ids. With one given, the other is kept as an empty string.
  if (!block.empty() || !heim.empty())
    t.Placement = project::TrainPlacement{.BlockID = std::move(block), .HomeBlockID = std::move(heim)};
  return t;
}

TEST(PlanpruefungZuege, HeimatgleisUndLaenge) {
  struct Fall {
    std::string name;
    double zugCm, blockCm;
    std::string heim;
    std::vector<std::string> arten;
  };
  // The comparison is strict: 120 cm in 120 cm is fine, 119.9 cm is too short. A block length of 0
  // counts as unknown and gives no finding. The last case has two faults at once: a train without
  // length and a home id the map does not contain. The 20 cm safety distance plays no part here,
  // as the block has no turnout at its ends.
  const std::vector<Fall> faelle = {
      {"gleich lang", 120, 120, "g3", {}},
      {"zu kurz", 120, 119.9, "g3", {"heimat-kurz"}},
      {"Block ohne Länge", 120, 0, "g3", {}},
      {"ohne Länge, Heimat fehlt", 0, 120, "weg", {"zug-ohne-laenge", "heimat-fehlt"}},
  };
  for (const Fall& f : faelle) {
    Lauf l(base::sprintf(R"({"blocks":[{"id":"g3","name":"Gleis 3","cmLen":%v}]})", f.blockCm));
    // The blanks around the name are deliberate: the expected text below says „IC 1“, so names
    // have to be trimmed before they are put into a finding.
    l.projekt.Trains = {zug("t1", " IC 1 ", f.zugCm, "", f.heim)};
    befundListe b = l.mit(pruefZuege);
    EXPECT_EQ(arten(b), f.arten) << f.name;
    if (f.name == "zu kurz") {
      EXPECT_EQ(b[0].Text, "Zug „IC 1“ ist 120 cm lang, sein Heimatgleis Gleis 3 misst nur 119.9 cm");
      EXPECT_EQ(b[0].Stufe, 3);
      EXPECT_EQ(b[0].ZielArt, "zug");
      EXPECT_EQ(b[0].ZielID, "t1");
    }
    // The check reports the missing length first and the missing home second, as the case list
    // expects. Sorting must turn that round, which shows that the order of emission is not the
    // final order.
    if (f.arten.size() == 2) {
      befundeSortieren(b);
      EXPECT_EQ(b[0].Art, "heimat-fehlt");
    }
  }
}

// A train that fits its block only without the safety distance (20 cm without one in the map)
// keeps its tail on the turnout at the block's end when it stops there.
TEST(PlanpruefungZuege, HeckAufDerWeiche) {
  struct Fall {
    std::string name;
    double zugCm, blockCm;
    std::string block, heim, via;
    std::vector<std::string> arten;
  };
  // What counts is train plus safety distance against the block: 100 + 20 = 120, so 110 cm is 10
  // short and 120 cm is just enough. The first two cases show that the current block and the home
  // block are both checked; the last that without a turnout at the end there is nothing to foul.
  const std::vector<Fall> faelle = {
      {"aufgestellt, 10 cm zu wenig", 100, 110, "g3", "", R"(,"via":[{"id":"w2","name":"W2"}])",
       {"heck-auf-weiche"}},
      {"Heimat, 10 cm zu wenig", 100, 110, "", "g3", R"(,"via":[{"id":"w2","name":"W2"}])",
       {"heck-auf-weiche"}},
      {"genug Platz", 100, 120, "g3", "g3", R"(,"via":[{"id":"w2","name":"W2"}])", {}},
      {"ohne Weiche am Ende", 100, 110, "g3", "", "", {}},
  };
  for (const Fall& f : faelle) {
    // The via part is spliced in right behind the neighbour's id, so it brings its own leading
    // comma; left empty, the hop simply has no turnout. The turnout lies at end 0, end 1 leads
    // nowhere.
    Lauf l(base::sprintf(
        R"({"blocks":[{"id":"g3","name":"Gleis 3","cmLen":%v,"ends":[[{"block":"g4"%s}],[]]},)"
        R"({"id":"g4","cmLen":200}]})",
        f.blockCm, f.via));
    l.projekt.Trains = {zug("t1", "RB 1", f.zugCm, f.block, f.heim)};
    befundListe b = l.mit(pruefZuege);
    EXPECT_EQ(arten(b), f.arten) << f.name;
    if (f.name == "aufgestellt, 10 cm zu wenig") {
      ASSERT_EQ(b.size(), 1u);
      EXPECT_EQ(b[0].Text,
                "Zug „RB 1“ (100 cm) passt in Gleis 3 (110 cm) nur ohne die Schutzstrecke (20 cm): "
                "hält er dort, bleibt sein Heck auf W2");
      EXPECT_EQ(b[0].Stufe, 2);
      // The shortfall is measured with the safety distance included: 100 + 20 - 110 = 10.
      EXPECT_THAT(b[0].Hinweis, ::testing::StartsWith("Es fehlen 10 cm."));
    }
  }
}

TEST(PlanpruefungBahnuebergang, SchrankenUndGleise) {
  // u1 has one half of the wiring missing on each side. On u2 the left barrier sets just the open
  // aspect to 1 and is still reported as sending the same for both, so the closed aspect counts as
  // 1 when absent; the right one sets neither and is fine. u3 crosses no block, only the pieces 7
  // and 9, which share one finding.
  Lauf l(R"({"blocks":[{"id":"b1"}],"bues":[
    {"id":"u1","name":"Dorf","kreuzt":[{"block":"b1"}],
     "links":{"addr":4},"rechts":{"itf":"z"}},
    {"id":"u2","kreuzt":[{"block":"b1"}],"links":{"itf":"z","proto":"pv","addr":2,"aspAuf":1},
     "rechts":{"itf":"z","proto":"pv","addr":3}},
    {"id":"u3","ohneBlock":["7","9"]}]})");
  // Neither train has a length, but only t1 stands in a crossed block. Two crossings share b1, and
  // t1 is still reported once.
  l.projekt.Trains = {zug("t1", "Lang", 0, "b1", ""), zug("t2", "Frei", 0, "", "")};
  befundListe b = l.mit(pruefBahnuebergaenge);
  EXPECT_THAT(arten(b), ElementsAre("bue-ohne-zentrale", "bue-ohne-adresse", "bue-aspekt-gleich",
                                    "bue-gleis-ohne-block", "bue-zug-ohne-laenge"));
  EXPECT_EQ(b[0].Text, "Dorf: die linke Schranke hat eine Adresse, aber keine Zentrale");
  EXPECT_EQ(b[1].Text, "Dorf: die rechte Schranke hat eine Zentrale, aber keine Adresse");
  EXPECT_EQ(b[2].Text,
            "Bahnübergang u2: die linke Schranke sendet für zu und auf denselben Aspekt 1");
  EXPECT_EQ(b[3].Text, "Bahnübergang u3 kreuzt ein Gleis ohne Block (Teil 7, 9) — dort schließt "
                       "die Schranke nie");
  EXPECT_EQ(b[3].ZielArt, "gebaeude");
  EXPECT_EQ(b[4].ZielID, "t1");

  // A barrier over no block switches nothing: no train finding either.
  Lauf ohne(R"({"bues":[{"id":"u1","links":{"itf":"z","addr":1}}]})");
  ohne.projekt.Trains = {zug("t1", "Lang", 0, "b1", "")};
  EXPECT_THAT(arten(ohne.mit(pruefBahnuebergaenge)), ElementsAre("bue-ohne-gleis"));
}

TEST(PlanpruefungHand, WeichenOhneLageUndSignale) {
  Lauf l;
  // Of six entries two remain. Piece 2 has a fixed state, piece 3 gets a stored position below,
  // piece 5 is no turnout, and the bare 7 is not an object and must be skipped without upsetting
  // the rest.
  l.plan(R"({"insts":[
    {"id":1,"type":"turnout_left","handWeiche":true,"federzunge":true},
    {"id":2,"type":"turnout_right","handWeiche":true,"festState":1},
    {"id":3,"type":"dkw","handWeiche":true},
    {"id":4,"type":"turnout_left","handWeiche":true,"name":"W4"},
    {"id":5,"type":"straight","handWeiche":true}, 7]})");
  // Positions are keyed by the piece id as text, so "3" belongs to the piece with the numeric id
  // 3.
  l.projekt.TurnoutPos = {{"3", 1}};
  befundListe b = l.mit(pruefHandweichenLage);
  // A piece without a name is called by its type and number, a named one by its name alone. The
  // spring turnout gets its own wording.
  EXPECT_THAT(texte(b),
              ElementsAre("turnout_left #1 ist eine Weiche mit Federzunge, deren Lage Dravo-Talvor "
                          "nicht kennt",
                          "W4 ist eine Handweiche, deren Lage Dravo-Talvor nicht kennt"));
  EXPECT_EQ(b[1].ZielID, "4");

  // Both signals stand at the same block end and both are set by hand; just the one at "halt" is
  // reported, the shunting aspect of s2 is not.
  Lauf s(R"({"blocks":[{"id":"b1"}],"signals":[
    {"id":"s1","name":"A","block":"b1","endIdx":1,"art":"haupt"},
    {"id":"s2","name":"B","block":"b1","endIdx":1,"art":"haupt"}]})");
  ASSERT_TRUE(s.projekt
                  .PutSection("signalHand/v1", json::Map<std::string, signale::SignalStand>{
                                                   {"s1", {.Haupt = "halt"}},
                                                   {"s2", {.Haupt = "rangier"}}})
                  .has_value());
  befundListe h = s.mit(pruefSignalHand);
  EXPECT_THAT(texte(h), ElementsAre("A steht von Hand auf Halt"));
  EXPECT_EQ(h[0].ZielArt, "signal");
  EXPECT_EQ(h[0].ZielID, "s1");
}

TEST(PlanpruefungBooster, KachelnGegenDenBus) {
  Lauf l;
  l.projekt.Interfaces = {pt::itf("a", "A"), pt::itf("b", "B")};
  // m1 has an address but no uid, so the two interfaces that know address 3 make it ambiguous. m3
  // names the interface "weg", which the project does not have. m4 and m5 have addresses nobody
  // answers to, without and with a fixed interface. m6 is no booster and is passed over.
  l.plan(R"({"modules":[
    {"id":"m1","type":"booster","name":"Süd","num":2,"addr":3},
    {"id":"m2","type":"boostermaxip"},
    {"id":"m3","type":"booster","addr":4.9,"uid":"weg:4"},
    {"id":"m4","type":"boostermaxi","addr":5},
    {"id":"m5","type":"booster","addr":6,"uid":"a:6"},
    {"id":"m6","type":"lampe"}]})");
  auto bus = std::make_shared<boosterBus>();
  bus->adressen = {{3, {"a", "b"}}};
  bus->gelesen = {"a", "b"};
  bus->vollstaendig = true;
  // The pointer is shared, so changing the snapshot through `bus` further down also changes what
  // the next run sees.
  l.ein.booster = bus;
  befundListe b = l.mit(pruefBoosterKacheln);
  EXPECT_THAT(arten(b), ElementsAre("booster-adresse-doppelt", "booster-ohne-adresse",
                                    "booster-zentrale-fehlt", "booster-nicht-am-bus",
                                    "booster-nicht-am-bus"));
  EXPECT_THAT(b[0].Text, HasSubstr("Booster-Kachel „Süd #2“: Adresse 3 gibt es an A und B —"));
  EXPECT_THAT(b[1].Text, HasSubstr("Booster-Kachel „Booster“ hat keine Adresse"));
  EXPECT_EQ(b[3].Text, "Booster-Kachel „Booster“: am Bus meldet sich kein Booster mit Adresse 5 — "
                       "die Kachel zeigt und schaltet nichts");
  EXPECT_THAT(b[4].Text, HasSubstr("mit dem Booster Adresse 6 an A verbunden"));
  EXPECT_EQ(b[0].ZielArt, "modul");
  EXPECT_EQ(b[0].ZielID, "m1");

  // Incomplete snapshot: a silent address stays unreported; without one only 1 and 2 remain.
  bus->vollstaendig = false;
  EXPECT_EQ(arten(l.mit(pruefBoosterKacheln)).size(), 4u);
  l.ein.booster = nullptr;
  // These two follow from the tile and the project alone: m2 has no address, m3 an unknown
  // interface. Whether an address is doubled or silent cannot be told without the bus.
  EXPECT_THAT(arten(l.mit(pruefBoosterKacheln)),
              ElementsAre("booster-ohne-adresse", "booster-zentrale-fehlt"));
}

TEST(PlanpruefungBloecke, LaengeUndDoppelteNamen) {
  // The length source decides: "std" and "zeichnung" are reported, "mess" is not, and b4 has no
  // length at all. The names of b1 and b2 match once trimmed, whereas the blank names of b3 and b4
  // are not treated as a shared name. b2's sensor has a blank address and counts as no sensor.
  Lauf l(R"({"blocks":[
    {"id":"b1","name":"Gleis 1","cmLen":100,"lenSource":"std","melders":[{"addr":"1.1"}]},
    {"id":"b2","name":"Gleis 1  ","cmLen":80,"lenSource":"zeichnung","melders":[{"addr":" "}]},
    {"id":"b3","name":" ","cmLen":50,"lenSource":"mess"},
    {"id":"b4","name":"","lenSource":"eich"}]})");
  EXPECT_THAT(texte(l.mit(pruefBlockLaenge)),
              ElementsAre("Gleis 1: die Länge 100 cm ist der Standardwert, nicht gemessen",
                          "Gleis 1: die Länge ≈ 80 cm ist aus der Zeichnung geschätzt, nicht gemessen"));
  // Each block carrying the name gets its own finding, and the sensor address tells the two apart.
  EXPECT_THAT(texte(l.mit(pruefBlockNamenDoppelt)),
              ElementsAre("Den Blocknamen „Gleis 1“ tragen 2 Blöcke — dieser hat Melder 1.1",
                          "Den Blocknamen „Gleis 1“ tragen 2 Blöcke — dieser hat keinen Melder"));
}

// A 100 px straight from (x, 0).
std::string gerade(int id, double x, double y = 0, std::string mehr = "") {
  // `mehr` goes into the object unchanged before the closing brace, so it has to start with a
  // comma.
  return base::sprintf(R"({"id":%d,"type":"straight","px":%v,"py":%v,"rot":0,"length":100%s})", id,
                       x, y, mehr);
}

TEST(PlanpruefungGleis, UeberlappenDoppeltUndTrennstellen) {
  Lauf l;
  // Blocks A and B on one straight overlap; C only touches at the separator; Z has anchor 0.
  l.plan(R"({"insts":[)" + gerade(1, 0) + "," + gerade(5, 0, 300) + "," + gerade(9, 0, 300) + "," +
         gerade(3, 0, 600) + R"(],"blocks":[
    {"id":"A","name":"Nord","anchor":{"pieceId":1,"line":0,"t":0.2}},
    {"id":"B","anchor":{"pieceId":1,"line":0,"t":0.7}},
    {"id":"C","anchor":{"pieceId":3,"line":0,"t":0.2}},
    {"id":"D","anchor":{"pieceId":3,"line":0,"t":0.8}},
    {"id":"Z","anchor":{"pieceId":0,"line":0,"t":0.5}}],
    "separators":[{"id":"s1","pieceId":3,"line":0,"t":0.5},{"id":"s2","pieceId":1,"line":0,"t":1}]})");
  // A and B sit at 0.2 and 0.7 of piece 1 with no separator between them; s2 at 1 is already the
  // end of the piece. C and D sit at 0.2 and 0.8 of piece 3, and s1 at 0.5 parts them. The finding
  // points at the first block of the pair; B has no name and appears by its id.
  befundListe u = l.mit(pruefBloeckeUeberlappend);
  EXPECT_THAT(texte(u), ElementsAre("„Nord“ und B laufen über dasselbe Gleis"));
  EXPECT_EQ(u[0].ZielID, "A");
  befundListe d = l.mit(pruefGleisDoppelt);
  // Pieces 5 and 9 have the same position, angle and length. One finding is made for the pair,
  // aimed at #9, the later one, and naming #5 as the one underneath.
  EXPECT_THAT(texte(d), ElementsAre("Gerade #9 liegt deckungsgleich auf Gerade #5"));
  EXPECT_EQ(d[0].ZielID, "9");
  befundListe t = l.mit(pruefTrennstellen);
  // s1 has track on both sides. s2 lies at x = 100, where piece 1 ends and no other piece joins,
  // since the other rows are 300 px apart.
  EXPECT_THAT(arten(t), ElementsAre("trennstelle-gleisende"));
  EXPECT_EQ(t[0].Text, "Trennstelle am Gleisende von Gerade #1 trennt nichts");
  EXPECT_EQ(t[0].ZielArt, "trennstelle");
  EXPECT_EQ(t[0].ZielID, "s2");
}

TEST(PlanpruefungKnapp, AbstandZielUndBlock) {
  struct Fall {
    std::string name;
    std::string teile;
    std::string text;
    std::string ziel;
  };
  // Piece 1 ends at x = 100, so the gaps are 10.5 and 12.5 px. Both halves must round up, to 11
  // and 13; rounding to the even number would give 10 and 12, which is why two cases are needed.
  const std::vector<Fall> faelle = {
      {"10.5 px", gerade(1, 0) + "," + gerade(2, 110.5), "ihre Enden liegen 11 px auseinander", "1"},
      {"12.5 px", gerade(1, 0) + "," + gerade(2, 112.5), "ihre Enden liegen 13 px auseinander", "1"},
  };
  for (const Fall& f : faelle) {
    // The name comes from the map, the position from the plan; the shared id "B" ties the two
    // together.
    Lauf l(R"({"blocks":[{"id":"B","name":"Gleis 2"}]})");
    l.plan(R"({"insts":[)" + f.teile +
           R"(],"blocks":[{"id":"B","anchor":{"pieceId":1,"line":0,"t":0.5}}]})");
    befundListe b = l.mit(pruefAnschluesseKnapp);
    ASSERT_EQ(b.size(), 1u) << f.name;
    EXPECT_EQ(b[0].Art, "anschluss-knapp");
    EXPECT_THAT(b[0].Text, HasSubstr(f.text)) << f.name;
    // The spot cuts off both ends' walk only at end 1: Gleis 2 is named once.
    EXPECT_THAT(b[0].Text, HasSubstr(". Dadurch endet das Gleis für Gleis 2")) << f.name;
    EXPECT_EQ(b[0].ZielID, f.ziel) << f.name;
    // The check also stores the spot in the run, where pruefKeineAusfahrt looks for the cause of a
    // dead end. That makes the order of the two checks matter.
    EXPECT_EQ(l.l->knapp.size(), 1u);
  }
  EXPECT_EQ(nennung({}), "");
  EXPECT_EQ(nennung({"A", "B"}), "A oder B");
  EXPECT_EQ(nennung({"A", "B", "C", "D"}), "A, B, C oder D");
  // Up to four names are written out. From five on the first three stay and the rest is counted: 5
  // - 3 = 2.
  EXPECT_EQ(nennung({"A", "B", "C", "D", "E"}), "A, B, C oder 2 weiteren");
}

// X one-way "ab" behind which Y is one-way "ba"; W leads into X at end 0.
constexpr std::string_view kEinbahn = R"({"blocks":[
  {"id":"W","name":"W","ends":[[],[{"block":"X","toEnd":0}]]},
  {"id":"X","name":"X","oneway":"ab","ends":[[{"block":"W","toEnd":1}],[{"block":"Y","toEnd":0}]]},
  {"id":"Y","name":"Y","oneway":"ba","ends":[[{"block":"X","toEnd":1}],[]]}]})";

TEST(PlanpruefungAusfahrt, EinbahnWendeUndLuecke) {
  // A train from W enters X at end 0 and may leave it at end 1 only. That leads to end 0 of Y,
  // from where it would run "ab" against Y's "ba", so it is stuck.
  Lauf l{kEinbahn};
  befundListe b = l.mit(pruefKeineAusfahrt);
  ASSERT_THAT(arten(b), ElementsAre("keine-ausfahrt"));
  EXPECT_EQ(b[0].Stufe, 3);
  EXPECT_EQ(b[0].Text, "X: wer aus W kommt, kommt nicht mehr heraus — weiter ginge es nur nach Y, "
                       "und dort steht die Einbahn dagegen");
  // A planned reversal in X does not remove the finding, it lowers the level from 3 to 2 and adds
  // a remark with the station's name.
  l.stationen(R"([{"id":"st1","name":"Hbf","blocks":["X"],"wende":["X"]}])");
  b = l.mit(pruefKeineAusfahrt);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].Stufe, 2);
  EXPECT_THAT(b[0].Text, HasSubstr(" (in „Hbf“ ist dort allerdings Kopfmachen vorgesehen)"));
  // Nobody can come in when W is one-way against X.
  Lauf zu{std::string(kEinbahn).replace(std::string(kEinbahn).find(R"("name":"W")"), 10,
                                        R"("name":"W","oneway":"ba")")};
  // W, now one-way "ba", can no longer be left through its end 1, the one leading to X. A block
  // nobody reaches cannot trap a train.
  EXPECT_THAT(zu.mit(pruefKeineAusfahrt), IsEmpty());
  // With a near-miss spot cutting X's end 1 the gap is the cause.
  Lauf lu{kEinbahn};
  // Set up by hand and not through mit(), which would create a new run and drop the near miss
  // entered below. The block index must then be filled here as well.
  lu.l.emplace(pruefLauf{lu.ein, {}, {}});
  for (const fo::FollowerBlock& x : lu.ein.karte.Blocks) lu.l->blockIndex[x.ID] = &x;
  knappeStelle s;
  s.paar.A.ID = 1;
  s.paar.A.Art = "straight";
  s.paar.B.ID = 2;
  s.paar.B.Art = "curve";
  // The cut is at end 1 of X, the end a train from W has to leave by. With it the finding changes
  // its code and names the two unconnected pieces in place of the one-way block.
  s.ende = {{"X", 1}};
  lu.l->knapp = {s};
  befundListe g;
  pruefKeineAusfahrt(*lu.l, g);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].Art, "keine-ausfahrt-luecke");
  EXPECT_THAT(g[0].Text, HasSubstr("dahinter sind Gerade #1 und Kurve #2 nicht verbunden"));
}

TEST(PlanpruefungHalt, HaltpunktNachDerEinfahrt) {
  struct Fall {
    double brake;
    std::string oneway;
    std::string teil;  // expected share, empty for none
  };
  // The share is brakeCm of cmLen, here out of 100 cm. 33.3 is still reported, as 33 %, and 34 no
  // longer, so the limit lies between them. In the last case "ba" makes end 0 the exit, and as end
  // 1 has no neighbour, nobody enters.
  const std::vector<Fall> faelle = {
      {30, "", "30 %"}, {34, "", ""}, {33.3, "", "33 %"}, {30, "ba", ""}};
  for (const Fall& f : faelle) {
    // g1 is listed twice but must be named once; zz is not in the map and is named by its id.
    Lauf l(base::sprintf(R"({"blocks":[
      {"id":"b","name":"B","cmLen":100,"brakeCm":%v,"oneway":"%s",
       "ends":[[{"block":"g1"},{"block":"g12"},{"block":"g1"},{"block":"zz"}],[]]},
      {"id":"g1","name":"Gleis 1"},{"id":"g12","name":"Gleis 12"}]})",
                         f.brake, f.oneway));
    befundListe b = l.mit(pruefHaltHinterEinfahrt);
    if (f.teil.empty()) {
      EXPECT_THAT(b, IsEmpty()) << f.brake << f.oneway;
      continue;
    }
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].Text, "B: ein Zug aus Gleis 1 / Gleis 12 / zz hält schon nach " + f.teil +
                             " des Blocks — gleich hinter der Einfahrt");
  }
}

TEST(PlanpruefungWende, GegenEinbahnUndOhneGattung) {
  // r1 is one-way for all, its category rule saying "ab" too. r2 is one-way, but "both" for IC
  // lets some trains back out, and r3 is not one-way at all, so r1 alone can give a finding.
  Lauf l(R"({"blocks":[
    {"id":"r1","name":"R1","oneway":"ab","gatt":{"IC":"ab"},
     "ends":[[{"block":"v"},{"block":"fehlt"}],[{"block":"n"}]]},
    {"id":"r2","name":"R2","oneway":"ab","gatt":{"IC":"both"}},
    {"id":"r3","name":"R3"},{"id":"v","name":"Vorn"},{"id":"n","name":"Hinten"}]})");
  l.stationen(R"([{"id":"s1","name":"Hbf","blocks":["r1"],"wende":["r1","r2","r3"]},
                  {"id":"s2","name":"Dorf","blocks":["r3"],"wende":["r3"],"gattWende":["IC"]},
                  {"id":"s3","name":"Ort","blocks":["r2"],"wende":["r2"]}])");
  befundListe b = l.mit(pruefWendeGegenEinbahn);
  ASSERT_THAT(arten(b), ElementsAre("wende-gegen-einbahn"));
  EXPECT_EQ(b[0].Text, "„Hbf“: R1 ist zum Kopfmachen freigegeben (↩), fährt aber nur in Richtung "
                       "Hinten");
  // The neighbour "fehlt" is not in the map and is left out of the sentence here.
  EXPECT_THAT(b[0].Hinweis, ::testing::StartsWith("Wer von Vorn hereinkommt, käme"));
  EXPECT_EQ(b[0].ZielArt, "bahnhof");
  EXPECT_EQ(b[0].ZielID, "s1");
  // A vehicle rule "both" lets trains out again.
  l.plan(R"({"blocks":[{"id":"r1","fzg":{"lok7":"both"}}]})");
  EXPECT_THAT(l.mit(pruefWendeGegenEinbahn), IsEmpty());

  // Five reversible trains, more than the hint lists: it names three and ends with an ellipsis.
  for (int i = 0; i < 5; ++i) {
    project::Train t = zug("w" + std::to_string(i), "Z" + std::to_string(i), 100, "", "");
    t.Wendezug = true;
    l.projekt.Trains.push_back(t);
  }
  befundListe g = l.mit(pruefWendeOhneGattung);
  // Hbf marks three tracks and Ort one, which needs the singular wording. Dorf allows IC to
  // reverse, so its mark already works and it stays out.
  EXPECT_THAT(texte(g),
              ElementsAre("„Hbf“: das ↩ an 3 Gleisen wirkt erst, wenn der Bahnhof auch einer "
                          "Gattung das Wenden erlaubt — bisher keiner",
                          "„Ort“: das ↩ an einem Gleis wirkt erst, wenn der Bahnhof auch einer "
                          "Gattung das Wenden erlaubt — bisher keiner"));
  EXPECT_THAT(g[0].Hinweis, ::testing::StartsWith("Wendezüge wie Z0, Z1, Z2, … brauchen"));
  EXPECT_THAT(g[0].Hinweis, HasSubstr("braucht dafür eine Gattung"));
}

TEST(PlanpruefungDraht, EndlagenUndWege) {
  // Sensor 1.5 of block 7 on interface z; contacts 1.5 (green, no interface) and three at 2.1.
  Lauf l(R"({"blocks":[{"id":"7","melders":[{"itf":"z","addr":"1.5"}]}],
    "endlagen":{"w2":{"itf":"","antriebe":[{"gn":"1.5","rt":"2.1"}]},
                "w1":{"name":"Links","itf":"z","antriebe":[{"gn":"2.1"},{"rt":"2.1"}]}}})");
  befundListe b = l.mit(pruefEndlagen);
  // A contact without an interface matches the same address on z, both against w1's contacts and
  // against the block's sensor. Within the finding w1 comes before w2 although the map lists w2
  // first, and the finding aims at the first of them.
  EXPECT_THAT(texte(b),
              ElementsAre("Endlagenkontakt 2.1 ist doppelt vergeben: Links Antrieb 1 grün · Links "
                          "Antrieb 2 rot · Weiche w2 Antrieb 1 rot",
                          "Endlagenkontakt 1.5 (Weiche w2 Antrieb 1 grün) ist zugleich "
                          "Belegtmelder: Block 7"));
  EXPECT_EQ(b[0].ZielID, "w1");
  // Two different interfaces are two places.
  Lauf anders(R"({"blocks":[{"id":"7","melders":[{"itf":"z","addr":"1.5"}]}],
    "endlagen":{"w2":{"itf":"y","antriebe":[{"gn":"1.5"}]}}})");
  EXPECT_THAT(anders.mit(pruefEndlagen), IsEmpty());
  // The same sensor address twice in one block is no matter for this check while no end position
  // contact uses it.
  Lauf leer(R"({"blocks":[{"id":"7","melders":[{"addr":"1.5"},{"addr":"1.5"}]}]})");
  EXPECT_THAT(leer.mit(pruefEndlagen), IsEmpty());

  // A crossover: both turnouts on DCC 12, one straight, one diverging, on the hops A–B and C–D.
  const std::string hop = R"([{"block":"%s","via":[
      {"id":"k1","name":"K1","itf":"z","addr":12,"proto":"dcc","pos":0},
      {"id":"k2","name":"K2","itf":"z","addr":12,"proto":"dcc","pos":1}]}])";
  // A leads to B through its end 1 and B back to A through its end 0, so the same way is written
  // down from both sides. With `zweiWege` a second way from C to D uses the same two turnouts,
  // written from C's side alone.
  auto karte = [&](bool zweiWege) {
    std::string s = R"({"blocks":[{"id":"A","name":"A","ends":[[],)" + base::sprintf(hop, "B") +
                    R"(]},{"id":"B","name":"B","ends":[)" + base::sprintf(hop, "A") + ",[]]}";
    if (zweiWege)
      s += R"(,{"id":"C","name":"C","ends":[[],)" + base::sprintf(hop, "D") +
           R"(]},{"id":"D","name":"D","ends":[[],[]]})";
    return s + "]}";
  };
  Lauf ein{karte(false)};
  befundListe w = ein.mit(pruefWegeDraht);
  // One finding although the way appears twice. K1 must lie at 0 and K2 at 1, which a single
  // shared address cannot give at the same moment.
  ASSERT_EQ(w.size(), 1u);
  EXPECT_THAT(w[0].Text, ::testing::StartsWith("Der Weg zwischen A und B braucht K1 und K2, beide "
                                               "hängen aber an DCC 12 — "));
  EXPECT_EQ(w[0].ZielID, "k2");
  Lauf zwei{karte(true)};
  befundListe z = zwei.mit(pruefWegeDraht);
  // Ways that fail over the same turnout pair are gathered into one finding that lists them all.
  ASSERT_EQ(z.size(), 1u);
  EXPECT_THAT(z[0].Text, ::testing::StartsWith(
                             "Die Wege zwischen A und B, zwischen C und D brauchen K1"));
}

}  // namespace
}  // namespace talvor::server
