// The vehicle database's pure views: the vehicle view and its tables, the text helpers, the
// matching, the comparison rows, the function-key exchange and the new entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "server/lokdb/ansicht.h"
#include "server/lokdb/paarung.h"
#include "server/lokdb/zeilen.h"

namespace talvor::server {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// LokID keeps its default here, so a test that needs a comparison row has to set it to the id of
// its entry.
project::Loco lok(std::string id, std::string typ = "") {
  project::Loco l;
  l.ID = std::move(id);
  l.Type = std::move(typ);
  return l;
}

std::string roh(const json::Raw& r) { return r.text(); }

TEST(LokDbAnsicht, KategorieUndTypTabellen) {
  std::vector<project::Loco> loks{lok("a", " diesel "), lok("b", "other"), lok("c", ""), lok("d", "ufo")};
  std::vector<lokdbFahrzeug> v = lokdbAusLoks(loks);
  ASSERT_EQ(v.size(), 4u);
  // The blanks around " diesel " do not matter for the lookup. "other", an empty type and the
  // unknown "ufo" all end at 0.
  EXPECT_EQ(v[0].Kategorie, 2);
  // The view keeps the address of the source element, so the vector handed in has to stay alive
  // and must not reallocate while the view is in use.
  EXPECT_EQ(v[0].Lok, &loks[0]);
  EXPECT_EQ(v[1].Kategorie, 0);
  EXPECT_EQ(v[2].Kategorie, 0);
  EXPECT_EQ(v[3].Kategorie, 0);
  std::vector<project::Wagon> wagen(1);
  wagen[0].Type = "dienst";
  EXPECT_EQ(lokdbAusWagen(wagen)[0].Kategorie, 9);
  // A view built from a wagon leaves Lok null, so code that reads through Lok has to check it
  // first.
  EXPECT_EQ(lokdbAusWagen(wagen)[0].Lok, nullptr);
  EXPECT_THAT(lokdbAusLoks({}), IsEmpty());

  struct Fall {
    const char* typ;
    int64_t code;
    bool diff;
  };
  // An empty type differs from code 1, while "other" against the same code does not. Code 0 and
  // the wagon category 7 give no difference for a locomotive, whatever the mismatch looks like.
  for (const Fall& f : {Fall{"koef", 4, false}, Fall{"diesel", 2, false}, Fall{"steam", 3, true}, Fall{"", 1, true},
                        Fall{"other", 1, false}, Fall{"steam", 0, false}, Fall{"steam", 7, false}})
    EXPECT_EQ(lokTypDiff(f.typ, f.code), f.diff) << f.typ << " " << f.code;
}

TEST(LokDbAnsicht, LangUndKurztext) {
  // CRLF and a lone CR each become one LF, and the blanks and the tab at the end of the text go.
  EXPECT_EQ(kanonLangtext("a\r\nb\rc  \t"), "a\nb\nc");
  // Runs of blanks shrink to one, empty lines drop out, and the lines that remain are joined with
  // " / ".
  EXPECT_EQ(lokKurztext("  a   b \n\n c \t d  "), "a b / c d");
  const std::string lang(61, 'x');
  // The limit is 60 characters including the ellipsis: 61 are cut to 59 plus "…", while exactly 60
  // stay whole.
  EXPECT_EQ(lokKurztext(lang), std::string(59, 'x') + "…");
  EXPECT_EQ(lokKurztext(std::string(60, 'x')), std::string(60, 'x'));
  // 61 characters, the umlauts two bytes each.
  const std::string umlaute = std::string(58, 'x') + "äöü";
  // The cut counts characters, not bytes: 58 x and the ä make 59. A cut after 59 bytes would split
  // the ä and leave invalid UTF-8.
  EXPECT_EQ(lokKurztext(umlaute), std::string(58, 'x') + "ä…");
  // The first 59 characters end in a blank, which is removed before the ellipsis, so the result
  // has 59 characters instead of 60.
  EXPECT_EQ(lokKurztext(std::string(58, 'x') + " yz"), std::string(58, 'x') + "…");
}

TEST(LokDbAnsicht, FunktionsNamen) {
  // A blank name counts as none, and with Dravo 0 the name comes from MappedDravo. On the next
  // line Dravo is set and wins over MappedDravo.
  EXPECT_EQ(anzeigeName(lokFkey{.Dravo = 0, .MappedDravo = 2, .Name = "  "}), "Licht 1");
  EXPECT_EQ(anzeigeName(lokFkey{.Dravo = 1, .MappedDravo = 2}), "Spitzensignal");
  EXPECT_EQ(anzeigeName(lokFkey{}), "");
  EXPECT_EQ(anzeigeName(lokFkey{.Name = " Horn "}), "Horn");
  // An empty result means there is no name to send. That covers a blank name, a name equal to the
  // third argument, and a name that merely repeats the one belonging to the symbol, as "Licht 1"
  // does for symbol 2.
  EXPECT_EQ(fkeyNameHinauf("  ", 0, ""), "");
  EXPECT_EQ(fkeyNameHinauf(" Horn ", 0, "Horn"), "");
  EXPECT_EQ(fkeyNameHinauf("Licht 1", 2, ""), "");
  EXPECT_EQ(fkeyNameHinauf(" Pfeife ", 2, "Horn"), "Pfeife");
}

lokdbFahrzeug fz(std::string id, std::string name) {
  lokdbFahrzeug f;
  f.ID = std::move(id);
  f.Name = std::move(name);
  return f;
}

lokDbEintrag eintrag(int64_t id, std::string name = "") {
  lokDbEintrag e;
  e.ID = id;
  e.Name = std::move(name);
  return e;
}

TEST(LokDbPaarung, NormWorteUndUID) {
  EXPECT_EQ(lokNorm("BR 110"), "110");
  EXPECT_EQ(lokNorm("br218"), "218");
  EXPECT_EQ(lokNorm("0815"), "815");
  EXPECT_EQ(lokNorm("001"), lokNorm("1"));
  // A number made of zeros alone normalises to nothing, so it must not count as a match; the last
  // row of the scoring table relies on this.
  EXPECT_EQ(lokNorm("000"), "");
  // The values fit 20 points times the shared words over the word count of the longer name: 20 * 2
  // / 3 gives 13. A repeated word is matched once, so "Blau Blau" against "Blau" gives 20 * 1 / 2
  // = 10.
  EXPECT_EQ(lokNamePunkte("Lok Blau", "Blau Lok Neu"), 13);
  EXPECT_EQ(lokNamePunkte("Blau Blau", "Blau"), 10);
  EXPECT_EQ(lokNamePunkte("", "Blau"), 0);
  EXPECT_THAT(lokWorte("Köf-Ölzug 3"), ElementsAre("köf", "ölzug", "3"));
  EXPECT_EQ(lokUID("0x1A2B"), 6699u);
  EXPECT_EQ(lokUID(" 42 "), 42u);
  EXPECT_EQ(lokUID("zwölf"), 0u);
  // 0x100000000 is one more than 32 bits can hold. It yields 0, the same answer as unreadable
  // text, so 0 has to be treated as "no UID".
  EXPECT_EQ(lokUID("0x100000000"), 0u);
}

TEST(LokDbPaarung, PunkteUndSicher) {
  struct Fall {
    const char* was;
    lokdbFahrzeug f;
    lokDbEintrag e;
    int punkte;
    // sicher is compared only for rows that are proposed; in the other rows its value has no
    // effect.
    bool vorgeschlagen, sicher;
  };
  // Takes the vehicle by value and edits that copy, so a table row can be written as one
  // expression.
  auto mit = [](lokdbFahrzeug f, auto aendern) {
    aendern(f);
    return f;
  };
  auto emit = [](lokDbEintrag e, auto aendern) {
    aendern(e);
    return e;
  };
  // The rows show the weights: 20 for the series, up to 20 for the name, 60 for address with
  // protocol, 100 for the UID. 30 points are not proposed and 40 are; 60 is still unsure and 80 is
  // sure. The protocol is compared without regard to case, and address 0 scores nothing even when
  // the protocols agree.
  std::vector<Fall> faelle{
      {"nur Name", fz("a", "Blau"), eintrag(1, "Blau"), 20, false, false},
      {"Baureihe und ganzer Name", mit(fz("a", "Rote Lok"), [](auto& f) { f.Class = "BR 110"; }),
       emit(eintrag(1, "rote lok"), [](auto& e) { e.Series = "110"; }), 40, true, false},
      {"Baureihe und halber Name", mit(fz("a", "Rote Lok"), [](auto& f) { f.Class = "110"; }),
       emit(eintrag(1, "Rote Maus"), [](auto& e) { e.Series = "110"; }), 30, false, false},
      {"Adresse und Protokoll", mit(fz("a", ""), [](auto& f) { f.Address = 3; f.Protocol = "dcc"; }),
       emit(eintrag(1), [](auto& e) { e.Address = 3; e.Protocol = "DCC"; }), 60, true, false},
      {"und Baureihe", mit(fz("a", ""), [](auto& f) { f.Address = 3; f.Protocol = "dcc"; f.Class = "218"; }),
       emit(eintrag(1), [](auto& e) { e.Address = 3; e.Protocol = "DCC"; e.Series = "BR 218"; }), 80, true, true},
      {"UID", mit(fz("a", ""), [](auto& f) { f.DecoderUID = "0x1A2B"; }), emit(eintrag(1), [](auto& e) { e.UID = 6699; }),
       100, true, true},
      {"Adresse 0", mit(fz("a", ""), [](auto& f) { f.Protocol = "dcc"; }),
       emit(eintrag(1), [](auto& e) { e.Protocol = "dcc"; }), 0, false, false},
      {"Nummer nur Nullen", mit(fz("a", ""), [](auto& f) { f.Number = "000"; }),
       emit(eintrag(1), [](auto& e) { e.Number = "0"; }), 0, false, false},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(lokPunkte(f.f, f.e).punkte, f.punkte) << f.was;
    const std::vector<lokVorschlag> v = lokPaarung({f.f}, {f.e}, 0);
    // This has to be an ASSERT, because v[0] below would read past the end if the expected
    // proposal were missing.
    ASSERT_EQ(v.size(), f.vorgeschlagen ? 1u : 0u) << f.was;
    if (f.vorgeschlagen) {
      EXPECT_EQ(v[0].Sicher, f.sicher) << f.was;
    }
  }
  lokdbFahrzeug f = fz("a", "");
  f.DecoderUID = "0x1A2B";
  lokDbEintrag e = eintrag(1);
  e.UID = 6699;
  EXPECT_THAT(lokPunkte(f, e).gruende, ElementsAre("dieselbe Decoder-UID (0x1A2B)"));
  // A vehicle that already has a LokID is left out of the pairing, even though this pair would
  // still score 100 by its UID.
  f.LokID = 9;
  EXPECT_THAT(lokPaarung({f}, {e}, 0), IsEmpty());
}

TEST(LokDbPaarung, GleichstandUndEigenes) {
  auto adr = [](lokdbFahrzeug f, int64_t a) {
    f.Address = a;
    f.Protocol = "dcc";
    return f;
  };
  auto eadr = [](lokDbEintrag e, int64_t a) {
    e.Address = a;
    e.Protocol = "dcc";
    return e;
  };
  // Both vehicles score 60 with entry 5; "a" sorts first and takes it; "b" gets its next free
  // entry, which reaches 40 with class and name.
  lokdbFahrzeug b = adr(fz("b", "Rote Lok"), 3);
  b.Class = "110";
  lokDbEintrag e7 = eintrag(7, "Rote Lok");
  e7.Series = "110";
  lokDbEintrag e5 = eadr(eintrag(5), 3);
  // This equals the user passed as the last argument of lokPaarung below, which is why Eigen and
  // Schreib are expected to be true.
  e5.UserID = 4;
  // Vehicles and entries go in opposite to the expected order, b before a and 7 before 5, so the
  // result cannot simply follow the input.
  std::vector<lokVorschlag> v = lokPaarung({b, adr(fz("a", ""), 3)}, {e7, e5}, 4);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].LocoID, "a");
  EXPECT_EQ(v[0].LokID, 5);
  EXPECT_TRUE(v[0].Eigen);
  EXPECT_TRUE(v[0].Schreib);
  EXPECT_EQ(v[1].LocoID, "b");
  EXPECT_EQ(v[1].LokID, 7);
  EXPECT_EQ(v[1].Punkte, 40);
  // One vehicle equal with two entries takes the smaller database id.
  v = lokPaarung({adr(fz("a", ""), 3)}, {eadr(eintrag(9), 3), eadr(eintrag(4), 3)}, 0);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].LokID, 4);
  EXPECT_FALSE(v[0].Eigen);
}

// The one row of a vehicle against an entry.
lokAbgleichZeile zeile(const project::Loco& l, const lokDbEintrag& e, const lokFkeyKarte& k = {}) {
  // The view points into this local vector, so it has to live until the rows are built; the row is
  // then returned by value.
  std::vector<project::Loco> loks{l};
  std::vector<lokAbgleichZeile> z = lokAbgleichZeilen(lokdbAusLoks(loks), {e}, k);
  // A fatal ASSERT cannot be used in a function that returns a value, so the check goes on and the
  // next line falls back to an empty row.
  EXPECT_EQ(z.size(), 1u);
  return z.empty() ? lokAbgleichZeile{} : z[0];
}

std::vector<std::string> felder(const json::List<lokFeldDiff>& l) {
  std::vector<std::string> f;
  for (const lokFeldDiff& d : l) f.push_back(d.Feld);
  return f;
}

TEST(LokDbZeilen, MasseZeitenProtokollRailCom) {
  project::Loco l = lok("a");
  l.LokID = 1;
  lokDbEintrag e = eintrag(1);
  // The entry holds millimetres and the vehicle centimetres: 2345 equals 234.5 cm, and 234.4 cm
  // already counts as a difference of one millimetre.
  e.Length = 2345;
  l.LengthCm = 234.5;
  EXPECT_THAT(felder(zeile(l, e).Uebernehmen), IsEmpty());
  l.LengthCm = 234.4;
  lokFeldDiff d = zeile(l, e).Uebernehmen.at(0);
  EXPECT_EQ(d.Lokal, "234.4 cm");
  EXPECT_EQ(d.Datenbank, "234.5 cm");
  EXPECT_EQ(roh(d.Wert), "234.5");
  l.LengthCm = 0;
  e.Length = 1200;
  d = zeile(l, e).Uebernehmen.at(0);
  EXPECT_EQ(d.Lokal, "—");
  EXPECT_EQ(d.Datenbank, "120 cm");
  // Each block clears its field in the entry again, so the at(0) calls further down meet the
  // difference of their own block.
  e.Length = 0;

  l.AccelS = 1.5;
  // 1.504 s against 1.5 s is no difference but 1.51 s is, so deviations below a hundredth of a
  // second do not show up.
  e.Acceleration = 1.504;
  EXPECT_THAT(felder(zeile(l, e).Strittig), IsEmpty());
  e.Acceleration = 1.51;
  d = zeile(l, e).Strittig.at(0);
  EXPECT_EQ(d.Feld, "accelS");
  EXPECT_TRUE(d.Fahrt);
  EXPECT_EQ(d.Lokal, "1.5 s");
  EXPECT_EQ(d.Datenbank, "1.51 s");
  e.Acceleration = 0;

  l.Protocol = "dcc";
  e.Protocol = "DCC";
  EXPECT_THAT(felder(zeile(l, e).Strittig), IsEmpty());
  e.Protocol = "MFX";
  // The value to take over uses the local lower-case spelling, not the "MFX" of the entry.
  EXPECT_EQ(roh(zeile(l, e).Strittig.at(0).Wert), "\"mfx\"");
  e.Protocol = "";

  l.RailCom = "normal";
  e.RailCom = "inverse";
  d = zeile(l, e).Strittig.at(0);
  EXPECT_EQ(d.Lokal, "normal");
  EXPECT_EQ(d.Datenbank, "invertiert");
  // Wert carries the stored key, while the display text beside it is the translated "invertiert".
  EXPECT_EQ(roh(d.Wert), "\"inverse\"");

  // A wagon never gets RailCom, times or the decoder.
  std::vector<project::Wagon> w(1);
  w[0].ID = "w";
  w[0].LokID = 1;
  // The entry still holds RailCom "inverse" from above, so three fields are filled that must not
  // produce a row for a wagon.
  e.Acceleration = 3;
  e.Decoder.text = "XY";
  std::vector<lokAbgleichZeile> z = lokAbgleichZeilen(lokdbAusWagen(w), {e}, {});
  ASSERT_EQ(z.size(), 1u);
  EXPECT_THAT(felder(z[0].Strittig), IsEmpty());
  EXPECT_THAT(felder(z[0].Uebernehmen), IsEmpty());
}

TEST(LokDbZeilen, BauartLeeresUndAus) {
  project::Loco l = lok("a", "diesel");
  l.LokID = 1;
  lokDbEintrag e = eintrag(1);
  // "diesel" agrees with code 4 here and with code 2 in the table test above, so one type can
  // match more than one code.
  e.CategoryID = 4;
  EXPECT_THAT(felder(zeile(l, e).Strittig), IsEmpty());
  l.Type = "steam";
  e.CategoryID = 3;
  lokAbgleichZeile z = zeile(l, e);
  ASSERT_THAT(felder(z.Strittig), ElementsAre("type"));
  EXPECT_EQ(roh(z.Strittig[0].Wert), "\"electric\"");
  // With no local type the proposal moves from Strittig to Uebernehmen, since no local value would
  // be overwritten.
  l.Type = "";
  e.CategoryID = 1;
  z = zeile(l, e);
  ASSERT_THAT(felder(z.Uebernehmen), ElementsAre("type"));
  EXPECT_EQ(z.Uebernehmen[0].Lokal, "—");
  EXPECT_EQ(roh(z.Uebernehmen[0].Wert), "\"steam\"");
  l.Type = "steam";
  e.CategoryID = 3;
  // The switch is stored as "lokTyp" although the difference itself is called "type". A
  // switched-off field stays in the list and is only marked with Aus.
  l.DbAus = json::List<std::string>({"lokTyp"});
  z = zeile(l, e);
  ASSERT_EQ(z.Strittig.size(), 1u);
  EXPECT_TRUE(z.Strittig[0].Aus);

  std::vector<project::Wagon> w(1);
  w[0].ID = "w";
  w[0].Type = "personenwagen";
  w[0].LokID = 1;
  // For a wagon the type lands in Uebernehmen even though both sides are filled, unlike the type
  // of a locomotive above.
  e.CategoryID = 8;
  std::vector<lokAbgleichZeile> wz = lokAbgleichZeilen(lokdbAusWagen(w), {e}, {});
  ASSERT_EQ(wz.at(0).Uebernehmen.size(), 1u);
  EXPECT_EQ(wz[0].Uebernehmen[0].Lokal, "Personenwagen");
  EXPECT_EQ(wz[0].Uebernehmen[0].Datenbank, "Gueterwagen");
  EXPECT_EQ(roh(wz[0].Uebernehmen[0].Wert), "\"gueterwagen\"");

  // An all-blank entry proposes nothing, whatever the vehicle holds.
  project::Loco voll = lok("v", "steam");
  voll.LokID = 1;
  voll.Name = "X";
  voll.Address = 3;
  voll.Class = "110";
  voll.Description = "Text";
  voll.LengthCm = 20;
  z = zeile(voll, eintrag(1, "  "));
  EXPECT_THAT(felder(z.Uebernehmen), IsEmpty());
  EXPECT_THAT(felder(z.Strittig), IsEmpty());
  // A description differing only in line ends and trailing blanks is the same.
  lokDbEintrag d = eintrag(1);
  d.Description.text = "Zeile 1\nZeile 2";
  voll.Description = "Zeile 1\r\nZeile 2  ";
  EXPECT_THAT(felder(zeile(voll, d).Uebernehmen), IsEmpty());

  // Missing from the list; later entry of the same id counts.
  voll.LokID = 2;
  // Only entry 1 is in the list while the vehicle links to 2, so the row is marked as not seen and
  // carries neither a name nor differences.
  z = zeile(voll, eintrag(1));
  EXPECT_TRUE(z.NichtGesehen);
  EXPECT_EQ(z.Name, "");
  EXPECT_THAT(felder(z.Uebernehmen), IsEmpty());
  std::vector<project::Loco> loks{voll};
  std::vector<lokAbgleichZeile> zz = lokAbgleichZeilen(lokdbAusLoks(loks), {eintrag(2, "Erst"), eintrag(2, "Zweit")}, {});
  EXPECT_EQ(zz.at(0).Name, "Zweit");
  EXPECT_EQ(lokOffeneZeilen(zz), 1);
  // The JSON form keeps both lists, also empty.
  lokAbgleichZeile leer{.LocoID = "x", .LokID = 3};
  // NichtGesehen is false here and does not appear in the JSON.
  EXPECT_EQ(*json::marshal(leer), R"({"locoId":"x","locoName":"","lokId":3,"name":"","uebernehmen":[],"strittig":[]})");
}

TEST(LokDbFkeys, IDsBilderUndTexte) {
  std::vector<lokdbFahrzeug> v(5);
  int64_t ids[] = {7, 0, 3, 7, -1};
  for (size_t i = 0; i < 5; ++i) v[i].LokID = ids[i];
  // The ids come back sorted and without duplicates, and 0 and negative values are dropped.
  EXPECT_THAT(lokFkeyIDs(v), ElementsAre(3, 7));
  EXPECT_EQ(fkeyDbBild(lokFkey{.Dravo = 25}), "kran-drehen");
  // A symbol number without a picture of its own falls back to the generic "funktion", while no
  // symbol at all gives an empty string.
  EXPECT_EQ(fkeyDbBild(lokFkey{.Dravo = 97}), "funktion");
  EXPECT_EQ(fkeyDbBild(lokFkey{}), "");
  EXPECT_EQ(fkeyDbText(lokFkey{.Pulse = 1, .Name = "Horn"}), "Horn · tastend");
  EXPECT_EQ(fkeyDbText(lokFkey{}), "—");
  EXPECT_EQ(fkey::bildText(""), "kein Bild");
  EXPECT_EQ(fkey::bildText("gibtsnicht"), "gibtsnicht");
  // A local key without a Mode reads as "rastend", whereas a database key without Pulse shows no
  // mode at all.
  EXPECT_EQ(fkeyLokalText(project::LocoFunction{.F = 1, .Name = "Licht"}), "Licht · rastend");
  EXPECT_EQ(fkeyLokalText(project::LocoFunction{.F = 1, .Mode = "moment"}), "tastend");
}

TEST(LokDbFkeys, VergleichUndHinauf) {
  project::Loco l = lok("a");
  l.LokID = 1;
  l.Functions = json::List<project::LocoFunction>({{.F = 2, .Name = "", .Mode = "moment", .Icon = ""},
                                                    {.F = 3, .Name = "Pfiff", .Mode = "toggle", .Icon = "funktion"},
                                                    {.F = 69, .Name = "Weit", .Mode = "moment", .Icon = "lamp"}});
  std::vector<project::Loco> loks{l};
  // The element is copied out of a temporary vector, but its pointer still leads into loks, which
  // therefore has to last until the end of the test.
  const lokdbFahrzeug f = lokdbAusLoks(loks)[0];
  // Without Pulse no mode difference; a blank name takes the symbol's name.
  std::vector<lokFeldDiff> d = lokFkeyDiffs({lokFkey{.Nr = 2, .Dravo = 2}}, true, f);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].Feld, "fkey:2");
  EXPECT_EQ(d[0].Label, "Taste F2");
  EXPECT_EQ(d[0].Lokal, "kein Bild · ohne Namen");
  // Wert holds only the parts that differ. The mode is absent because the database key has no
  // Pulse, although the local key is momentary.
  EXPECT_EQ(roh(d[0].Wert), R"({"f":2,"icon":"lamp","name":"Licht 1"})");
  // An unknown database symbol against the generic icon: no icon difference either way.
  EXPECT_THAT(lokFkeyDiffs({lokFkey{.Nr = 3, .Dravo = 97, .Name = "Pfiff"}}, true, f), IsEmpty());
  // With false the keys are not compared at all, though the same key gave a difference above. An
  // empty list with true means something else: the database has no keys, so the upload below
  // inserts them.
  EXPECT_THAT(lokFkeyDiffs({lokFkey{.Nr = 2, .Dravo = 2}}, false, f), IsEmpty());
  // A missing local key.
  d = lokFkeyDiffs({lokFkey{.Nr = 8, .Pulse = 0, .Name = "Horn"}}, true, f);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].Lokal, "—");
  EXPECT_EQ(d[0].Datenbank, "Horn · rastend");
  EXPECT_EQ(roh(d[0].Wert), R"({"f":8,"name":"Horn","mode":"toggle"})");

  // Upload: a momentary key against one without Pulse gives pulse 1 "nichts hinterlegt".
  std::vector<lokHinaufFeld> h = lokFkeyHinaufFelder({lokFkey{.Nr = 2}, lokFkey{.Nr = 3, .Dravo = 97, .Name = "Pfiff"}},
                                                     true, f);
  // F3 agrees on both sides and is not sent, which leaves the update for F2.
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].Aktion, "update");
  EXPECT_EQ(roh(h[0].Daten), R"({"fkey_nr":2,"pulse":1})");
  EXPECT_EQ(h[0].Datenbank, "nichts hinterlegt");
  // An empty array: every local key F0..F68 worth sending becomes an insert; F69 never.
  h = lokFkeyHinaufFelder({}, true, f);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].Aktion, "insert");
  // The generic icon goes up as symbol 44. The latching mode of F3 is not written, while the
  // momentary F2 sends pulse 1.
  EXPECT_EQ(roh(h[1].Daten), R"({"fkey_nr":3,"dravo":44,"name":"Pfiff"})");
  EXPECT_EQ(h[1].Datenbank, "die Taste gibt es dort noch nicht");
  EXPECT_THAT(lokFkeyHinaufFelder({}, false, f), IsEmpty());
  EXPECT_EQ(lokFkeyAnlegen(f).size(), 2u);
}

TEST(LokDbNeu, ZeilenUndAdressHinweis) {
  std::vector<project::Loco> loks{lok("a"), lok("b")};
  loks[0].Address = 3;
  loks[0].Name = "Taurus";
  loks[1].LokID = 20;
  lokDbEintrag ohneName = eintrag(12, " ");
  ohneName.Length = 1850;
  ohneName.Address = 3;
  lokDbEintrag wagen = eintrag(13, "W");
  wagen.CategoryID = 7;
  // Entry 14 is left out because it is already proposed for a vehicle, and entry 20 because
  // loks[1] is linked to it, so 12 and 13 remain.
  std::vector<lokVorschlag> vs{lokVorschlag{.LokID = 14}};
  std::vector<lokNeuZeile> z =
      lokNeuZeilen(lokdbAusLoks(loks), {ohneName, wagen, eintrag(14, "vorgeschlagen"), eintrag(20, "verknüpft")}, vs);
  ASSERT_EQ(z.size(), 2u);
  // A blank name is replaced by one built from the database id, and the length of 1850 mm becomes
  // 185 cm.
  EXPECT_EQ(z[0].Name, "Lok #12");
  EXPECT_EQ(z[0].LengthCm, 185);
  EXPECT_EQ(z[0].Konflikt, "Adresse 3 fährt hier schon als „Taurus“");
  EXPECT_EQ(z[0].Type, "");
  EXPECT_EQ(z[1].Type, "personenwagen");
  // Wagons are another side: no note.
  std::vector<project::Wagon> w(1);
  w[0].Address = 3;
  w[0].Name = "Wagen";
  EXPECT_EQ(lokNeuZeilen(lokdbAusWagen({}), {ohneName}, {}).at(0).Konflikt, "");
}

TEST(LokDbJson, TexteUndUID) {
  std::vector<lokDbEintrag> l;
  json::List<lokDbEintrag> liste;
  // A number, an object or an array where text is expected gives an empty text instead of failing
  // the whole list. The uid is the largest 32-bit value and must survive unchanged.
  ASSERT_TRUE(json::unmarshal(R"([{"id":1,"description":12,"decoder":null,"uid":4294967295},
                                 {"id":2,"description":{"a":1},"decoder":["x"]},
                                 {"id":3,"description":"Text"}])",
                              liste));
  ASSERT_EQ(liste.size(), 3u);
  EXPECT_EQ(liste[0].Description.text, "");
  EXPECT_EQ(liste[0].UID, 4294967295u);
  EXPECT_EQ(liste[1].Decoder.text, "");
  EXPECT_EQ(liste[2].Description.text, "Text");
  json::List<lokFkey> keys;
  ASSERT_TRUE(json::unmarshal(R"([{"fkey_nr":1,"pulse":null},{"fkey_nr":2,"pulse":0}])", keys));
  // null has to stay distinct from 0: 0 means latching and can produce a mode difference, while a
  // missing value says nothing about the mode.
  EXPECT_FALSE(keys[0].Pulse.has_value());
  EXPECT_EQ(keys[1].Pulse, 0);
}

}  // namespace
}  // namespace talvor::server
