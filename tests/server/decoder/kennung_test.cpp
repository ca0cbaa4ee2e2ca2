// The pure decoder tables: identification and labels from CVs, the model catalogue, the record
// derived from the CVs, default names and ids, and the function symbols.
#include <gtest/gtest.h>

#include <set>

#include "base/json_codec.h"
#include "base/strings.h"
#include "server/decoder/kennung.h"
#include "server/decoder/lokvorgaben.h"
#include "server/decoder/symbole.h"

namespace talvor::server {
namespace {

// One row of the identification table: the CV values go in, the exact JSON record and label must
// come out. The JSON is compared as a string, so field order and left-out fields count as well.
struct kennungFall {
  const char* name;
  cvKarte cvs;
  // The outer key joins CV 31 and CV 32: "0/255" is the page that a record asks for as
  // "cv31":0,"cv32":255. The inner map holds the CVs read while that page was selected.
  cvSeiten seiten;
  std::string json;  // the whole record
  // Empty when the record carries no maker name, as in the rows "leer", "erweitert" and
  // "unvergeben".
  std::string label;
};

TEST(DecoderKennung, TableOfCases) {
  // CVs 261 to 264 form one four-byte value with CV 261 lowest: F7, 0, 0, 2 is 0x020000F7, the
  // LokSound 5. The version does not come from the same CV for each maker: Tams turns CV 7 = 21
  // into "2.1", Zimo joins CV 7 and CV 65 to "40.3", D&H takes CV 262 and Lenz CV 128. What still
  // has to be read is named in "nachlesen", or in "seite" when the page pointers must be set
  // first.
  const std::vector<kennungFall> faelle = {
      {"leer", {}, {}, R"({"nachlesen":[7,8]})", ""},
      {"esu ohne Seite",
       {{8, 151}, {7, 255}},
       {},
       R"({"herstellerId":151,"hersteller":"Electronic Solutions Ulm GmbH","seite":{"cv31":0,"cv32":255,"lesen":[261,262,263,264]}})",
       "ESU"},
      {"esu mit Seite",
       {{8, 151}, {7, 255}},
       {{"0/255", {{261, 0xF7}, {262, 0}, {263, 0}, {264, 2}}}},
       R"({"herstellerId":151,"hersteller":"Electronic Solutions Ulm GmbH","modell":"LokSound 5"})",
       "ESU LokSound 5"},
      {"zimo",
       {{8, 145}, {7, 40}, {65, 3}, {250, 221}},
       {},
       R"({"herstellerId":145,"hersteller":"Zimo","modell":"MX645","version":"40.3"})",
       "Zimo MX645"},
      {"tams ohne 61",
       {{8, 62}, {7, 21}},
       {},
       R"({"herstellerId":62,"hersteller":"Tams Elektronik GmbH","version":"2.1","nachlesen":[61]})",
       "Tams"},
      {"piko",
       {{8, 162}, {7, 1}, {261, 0x38}, {262, 0x28}, {263, 0}, {264, 0x29}},
       {},
       R"({"herstellerId":162,"hersteller":"PIKO","modell":"SmartDecoder 4.1 PluX22","artikel":"56400"})",
       "PIKO SmartDecoder 4.1 PluX22"},
      {"piko ohne Kennung, Seite fehlt",
       {{8, 162}, {7, 1}, {262, 1}},
       {},
       R"({"herstellerId":162,"hersteller":"PIKO","nachlesen":[261,263,264],"seite":{"cv31":0,"cv32":255,"lesen":[315,316,317]}})",
       "PIKO"},
      {"piko Artikel aus der Seite, Modell aus dem Katalog",
       {{8, 162}, {7, 1}},
       {{"0/255", {{315, 4}, {316, 65}, {317, 50}}}},
       R"({"herstellerId":162,"hersteller":"PIKO","modell":"PIKO46550 BR83-TT","artikel":"46550"})",
       "PIKO46550 BR83-TT"},
      {"uhlenbrock", {{8, 85}, {7, 1}, {261, 0}, {262, 13}, {263, 26}, {264, 7}}, {},
       R"({"herstellerId":85,"hersteller":"Uhlenbrock Elektronik","artikel":"72613"})",
       "Uhlenbrock 72613"},
      {"erweitert", {{8, 238}, {7, 1}}, {}, R"({"herstellerId":238,"hinweis":"erweitert"})", ""},
      {"unvergeben", {{8, 3}}, {}, R"({"herstellerId":3,"hinweis":"unvergeben"})", ""},
      {"soundtraxx aus dem Katalog",
       {{8, 141}, {7, 71}, {253, 0}, {255, 0}, {256, 101}},
       {},
       R"j({"herstellerId":141,"hersteller":"SoundTraxx (Throttle-Up) / Throttle-Up (SoundTraxx)","modell":"FP9A - CN/VIA","version":"71"})j",
       "SoundTraxx FP9A - CN/VIA"},
      {"harman ohne Katalogzeile",
       {{8, 98}, {7, 1}, {112, 1}, {113, 0}},
       {},
       R"({"herstellerId":98,"hersteller":"Harman DCC","version":"1","produktId":"256"})",
       "Harman"},
      {"harman ohne 113",
       {{8, 98}, {7, 1}, {112, 1}},
       {},
       R"({"herstellerId":98,"hersteller":"Harman DCC","version":"1","nachlesen":[113]})",
       "Harman"},
      {"dh aus der eigenen Tabelle", {{8, 97}, {7, 20}, {261, 41}, {262, 3}}, {},
       R"({"herstellerId":97,"hersteller":"Doehler und Haass","modell":"FH05B","version":"3","nachlesen":[264]})",
       "D&H FH05B"},
      {"lenz", {{8, 99}, {7, 84}, {128, 12}}, {},
       R"({"herstellerId":99,"hersteller":"Lenz","modell":"SILVER+ PluX22","version":"12"})",
       "Lenz SILVER+ PluX22"},
  };
  for (const kennungFall& f : faelle) {
    // Puts the row's name into a failure message, as the expectations below have the same line
    // number for all rows.
    SCOPED_TRACE(f.name);
    decoderKennungInfo k = decoderKennung(f.cvs, f.seiten);
    EXPECT_EQ(json::marshal(k), f.json);
    // The label is built from the record just checked, so a wrong model or article number shows up
    // in both expectations.
    EXPECT_EQ(decoderBezeichnung(k), f.label);
  }
}

// The result keeps two answers apart: "behandelt" says that there is a rule for this maker and CV
// 7, "gefunden" that the rule had the CVs it needs. When they are lacking, "fehlend" lists their
// numbers for a later read.
TEST(DecoderKennung, ProductIdRules) {
  // TCS with CV 7 = 4 and a listed CV 249: the id is D + CV 248 × 256.
  jmriProduktErgebnis p =
      jmriProdukt(153, 4, {{249, 131}, {248, 2}, {110, 9}, {111, 9}});
  EXPECT_TRUE(p.behandelt);
  EXPECT_TRUE(p.gefunden);
  // 131 + 2 × 256 = 643. The values given for CV 110 and CV 111 do not enter the id.
  EXPECT_EQ(p.id, 643u);
  // Missing CVs of a rule are all named.
  p = jmriProdukt(78, 1, {{509, 1}});
  EXPECT_FALSE(p.gefunden);
  EXPECT_EQ(p.fehlend, (json::List<int64_t>{std::vector<int64_t>{508, 510}}));
  // CV 508 is the lowest byte: 0x1EABFA = 30 × 65536 + 171 × 256 + 250 = 2010106.
  EXPECT_EQ(jmriProdukt(78, 1, {{508, 0xFA}, {509, 0xAB}, {510, 0x1E}}).id, 2010106u);
  // The same three CVs, now through the whole identification: the id has to lead to the model name
  // in the catalogue.
  EXPECT_EQ(decoderKennung({{8, 78}, {7, 3}, {508, 0xFA}, {509, 0xAB}, {510, 0x1E}}, {}).modell,
            "FD Micro");
  // SoundTraxx only for CV 7 of 70..72; other makers are not handled.
  EXPECT_FALSE(jmriProdukt(141, 69, {}).behandelt);
  // For a maker without a rule the caller must be able to tell "no rule" from "CVs missing", so
  // "behandelt" itself is false.
  EXPECT_FALSE(jmriProdukt(1, 1, {}).behandelt);
  // Hornby: CV 159 = 143 needs CV 158.
  EXPECT_EQ(jmriProdukt(48, 1, {{159, 143}}).fehlend,
            (json::List<int64_t>{std::vector<int64_t>{158}}));
  // 143 + 1 × 256 = 399, with CV 158 as the high part.
  EXPECT_EQ(jmriProdukt(48, 1, {{159, 143}, {158, 1}}).id, 399u);
  // With CV 7 = 254 other CVs carry the id, and here the first one is the high byte: 1 × 256 + 2 =
  // 258.
  EXPECT_EQ(jmriProdukt(48, 254, {{200, 1}, {201, 2}}).id, 258u);
  // A CV value above a byte does not make a four-CV value.
  EXPECT_EQ(json::marshal(decoderKennung({{8, 151}, {7, 255}},
                                          {{"0/255", {{261, 256}, {262, 0}, {263, 0}, {264, 2}}}})),
            R"({"herstellerId":151,"hersteller":"Electronic Solutions Ulm GmbH","seite":{"cv31":0,"cv32":255,"lesen":[261,262,263,264]}})");
}

// These functions put decimal digits together from single bytes. A byte that does not fit its
// digits gives an empty string, so a random CV value does not turn into a plausible article
// number.
TEST(DecoderKennung, ArticleNumbers) {
  // From the lowest byte upwards: 0x2E = 46, 0x28 = 40, then 0x00 / 10 = 0, which reads 46-40-0.
  // The top byte 0x29 = 41 is the mark that makes the value an article number at all.
  EXPECT_EQ(pikoArtikel(0x2900282E), "46400");
  EXPECT_EQ(pikoArtikel(0x2A00282E), "");  // top byte not 41
  EXPECT_EQ(pikoArtikel(0x2905282E), "");  // second byte no multiple of 10
  EXPECT_EQ(pikoArtikel(0x29002809), "");  // lowest byte below 10
  // Here the digits run from the top byte down: 7, 0x0D = 13, 0x1A = 26. The lowest byte is not
  // used.
  EXPECT_EQ(uhlenbrockArtikel(0x070D1A00), "71326");
  // The top byte has to be a single digit, and 0x0A is 10.
  EXPECT_EQ(uhlenbrockArtikel(0x0A0D1A00), "");
  // 0x64 is 100 and needs three digits where two are allowed.
  EXPECT_EQ(uhlenbrockArtikel(0x07641A00), "");
  // 5 × 10000 + 64 × 100 + 0 = 56400.
  EXPECT_EQ(pikoSeitenArtikel({{315, 5}, {316, 64}, {317, 0}}), "56400");
  // A leading 0 would give a number of fewer than five digits, so it counts as no article number.
  EXPECT_EQ(pikoSeitenArtikel({{315, 0}, {316, 64}, {317, 0}}), "");
  // All three CVs are needed; with CV 317 missing there is no partial result.
  EXPECT_EQ(pikoSeitenArtikel({{315, 5}, {316, 64}}), "");
}

TEST(DecoderKennung, LabelsAndTheirComparison) {
  decoderKennungInfo k;
  k.herstellerId = 151;
  k.hersteller = "Electronic Solutions Ulm GmbH";
  // Seventy characters with spaces at positions 20 and 50, which makes words of 20, 29 and 19
  // letters. With "ESU " in front the label would have 74 characters, over the limit of 64.
  k.modell = std::string(70, 'x').replace(20, 1, " ").replace(50, 1, " ");
  std::string lang = decoderBezeichnung(k);
  // Counts characters and not bytes: the ellipsis alone takes three bytes in UTF-8.
  EXPECT_LE(base::runeCount(lang), 64u);
  EXPECT_TRUE(lang.ends_with(" \u2026")) << lang;
  // The cut falls back to a word boundary. The limit lies inside the third word, so that word goes
  // as a whole and 4 + 20 + 1 + 29 + 2 = 56 characters remain.
  EXPECT_EQ(lang, "ESU " + std::string(20, 'x') + " " + std::string(29, 'x') + " \u2026");
  EXPECT_EQ(decoderKuerzen("  kurz  "), "kurz");
  // Short names from the table, else the name without suffixes and after " / ".
  EXPECT_EQ(herstellerKurz(153, "Train Control Systems"), "TCS");
  EXPECT_EQ(herstellerKurz(28, "Heljan A/S"), "Heljan");
  // The table wins over the name that is passed in, whatever that name says.
  EXPECT_EQ(herstellerKurz(123, "x"), "Massoth");
  EXPECT_EQ(herstellerKurz(86, "Wekomm Engineering, GmbH"), "Wekomm Engineering");
  EXPECT_EQ(herstellerKurz(14, "Lahti Associates / PSI-Dynatrol"), "Lahti Associates");
  EXPECT_EQ(herstellerKurz(32, "Regal Way Co. Ltd"), "Regal Way");
  // A model that already begins with the short name is not doubled.
  k.herstellerId = 162;
  k.hersteller = "PIKO";
  k.modell = "piko Hobby";
  // The comparison ignores case, but the model keeps its own spelling in the label.
  EXPECT_EQ(decoderBezeichnung(k), "piko Hobby");

  // The label may stand anywhere in the free text; case and the number of spaces between words do
  // not matter.
  EXPECT_FALSE(decoderWeicht("Umbau: esu   LOKSOUND 5  (2024)", "ESU LokSound 5"));
  EXPECT_TRUE(decoderWeicht("ESU LokPilot 5", "ESU LokSound 5"));
  // Without a label there is nothing to differ from, whereas an empty text does differ from a
  // known label.
  EXPECT_FALSE(decoderWeicht("irgendwas", ""));
  EXPECT_TRUE(decoderWeicht("", "ESU LokSound 5"));
}

TEST(DecoderTabellen, ManufacturerNames) {
  EXPECT_EQ(herstellerName(151), "Electronic Solutions Ulm GmbH");
  EXPECT_EQ(herstellerName(1004), "Decoderwerk");
  // A number without an entry gives an empty name and no placeholder text.
  EXPECT_EQ(herstellerName(16), "");
  EXPECT_EQ(herstellerName(172), "");
  EXPECT_EQ(herstellerKurzName(131), "Märklin/Trix");
  EXPECT_EQ(esuModellNachProduktID(0x20000B0), "LokPilot 5 MKL DCC");
  EXPECT_EQ(esuModellNachVersion(104), "LokPilot 3.0");
  // Every PIKO SmartDecoder key gives an article number of the form the decoders carry.
  EXPECT_EQ(pikoArtikel(0x29322838), "56405");
  EXPECT_EQ(pikoSmartDecoder(0x29322838), "SmartDecoder 4.1 PluX22 Sound");
}

// One row of the derivation table: the CVs read, and the full JSON of the record made from them,
// warnings included.
struct ableitungFall {
  const char* name;
  cvKarte cvs;
  std::string json;
};

TEST(DecoderAbleitung, TableOfCases) {
  // A long address is (CV 17 − 192) × 256 + CV 18: 0xD2 = 210 and 0x34 = 52 give 18 × 256 + 52 =
  // 4660. In CV 29, bit 5 selects the long address, bit 1 gives 28 speed steps in place of 14, and
  // bit 3 turns RailCom on. Without CV 29 the steps are 0 and "railcom" is left out. CV 4 = -2
  // gives a "decelS" of 0, while the raw value stays in "cvs". The list comes out in ascending CV
  // order, whatever order the row has.
  const std::vector<ableitungFall> faelle = {
      {"lange Adresse",
       {{29, 0x22}, {17, 0xD2}, {18, 0x34}},
       R"({"address":4660,"protocol":"dcc","speedSteps":28,"longAddress":true,"railcom":"off","cvs":[{"cv":17,"value":210},{"cv":18,"value":52},{"cv":29,"value":34}]})"},
      {"lange Adresse trotz CV 1",
       {{1, 3}, {29, 0x22}, {17, 0xD2}, {18, 0x34}},
       R"({"address":4660,"protocol":"dcc","speedSteps":28,"longAddress":true,"railcom":"off","cvs":[{"cv":1,"value":3},{"cv":17,"value":210},{"cv":18,"value":52},{"cv":29,"value":34}]})"},
      {"lange Adresse ohne 17",
       {{29, 0x20}, {18, 0x34}},
       R"({"address":0,"protocol":"dcc","speedSteps":14,"longAddress":true,"railcom":"off","cvs":[{"cv":18,"value":52},{"cv":29,"value":32}],"warnings":["Lange Adresse laut CV29 aktiv, aber CV17/18 nicht gelesen."]})"},
      {"ohne 29",
       {{1, 3}, {3, 5}, {4, -2}},
       R"({"address":3,"protocol":"dcc","speedSteps":0,"longAddress":false,"accelS":5,"decelS":0,"cvs":[{"cv":1,"value":3},{"cv":3,"value":5},{"cv":4,"value":-2}]})"},
      {"railcom ohne Kanal 1",
       {{1, 3}, {29, 0x08}, {28, 0x02}},
       R"({"address":3,"protocol":"dcc","speedSteps":14,"longAddress":false,"railcom":"normal","cvs":[{"cv":1,"value":3},{"cv":28,"value":2},{"cv":29,"value":8}],"warnings":["CV28 Bit 0 schaltet den Adress-Broadcast (Kanal 1) ab — der Melder bekommt keine Lok-Adresse."]})"},
      {"railcom beide Kanäle aus, keine Adresse",
       {{29, 0x0A}, {28, 0}},
       R"({"address":0,"protocol":"dcc","speedSteps":28,"longAddress":false,"railcom":"off","cvs":[{"cv":28,"value":0},{"cv":29,"value":10}],"warnings":["Keine Adresse gelesen (weder CV1 noch CV17/18).","RailCom ist laut CV29 aktiv, aber CV28 schaltet BEIDE Kanäle ab (Bit 0 und Bit 1) — der Decoder sendet nichts."]})"},
      {"railcom ohne 28, CV 50 zuletzt, Decoder",
       {{50, 1}, {8, 151}, {7, 255}, {1, 3}, {29, 0x0E}},
       R"({"address":3,"protocol":"dcc","speedSteps":28,"longAddress":false,"manufacturer":151,"railcom":"normal","decoderVersion":255,"decoder":"ESU","cvs":[{"cv":1,"value":3},{"cv":7,"value":255},{"cv":8,"value":151},{"cv":29,"value":14},{"cv":50,"value":1}],"warnings":["CV28 nicht gelesen — welche RailCom-Kanäle der Decoder sendet, ist damit offen."]})"},
      {"lange Adresse nur aus 17/18",
       {{17, 0xC0}, {18, 7}, {29, 0x0A}, {28, 3}},
       R"({"address":7,"protocol":"dcc","speedSteps":28,"longAddress":true,"railcom":"normal","cvs":[{"cv":17,"value":192},{"cv":18,"value":7},{"cv":28,"value":3},{"cv":29,"value":10}]})"},
  };
  for (const ableitungFall& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(json::marshal(scanDeriveDCC(f.cvs)), f.json);
  }
  // The order is part of the check, because the vectors are compared element by element. CV 50 is
  // not in this list; whether it is read depends on the maker, as the next two lines show.
  EXPECT_EQ(scanCVListe(), (std::vector<int64_t>{1, 3, 4, 5, 6, 7, 8, 17, 18, 28, 29}));
  EXPECT_TRUE(scanMitCV50(131));
  EXPECT_FALSE(scanMitCV50(145));
}

TEST(LokVorgaben, NamesAndIds) {
  EXPECT_EQ(lokNameAdresse("en", 3), "Locomotive 3");
  EXPECT_EQ(lokNameMfx("en", 12), "mfx locomotive 12");
  EXPECT_EQ(lokNameAdresse("de", 3), "Lok 3");
  EXPECT_EQ(lokNameMfx("de", 12), "mfx-Lok 12");
  EXPECT_EQ(lokVorgabeFuer("en").neu, "New locomotive");
  // These count as names given automatically, in both languages and with any whole number, even a
  // negative one. The empty name belongs to them too.
  for (const char* n : {"", "Neue Lok", "New locomotive", "Lok 17", "mfx locomotive 5", "Lok -2",
                        "mfx-Lok 3", "Locomotive 4"})
    EXPECT_TRUE(isAutoLocoName(n)) << n;
  // The whole name has to match exactly: wrong case, a trailing space, a letter after the number
  // or a missing number makes it a name of the user's.
  for (const char* n : {"Lok", "Lok 12a", "BR 218", "lok 3", "Lok -", "Lok 3 ", "Neue Lok 2"})
    EXPECT_FALSE(isAutoLocoName(n)) << n;
  std::string a = newScanLocoID(), b = newScanLocoID();
  EXPECT_NE(a, b);
  for (const std::string& id : {a, b}) {
    // "loco-" has 5 characters, so 16 follow, and the search below starts right behind the prefix.
    EXPECT_EQ(id.size(), 21u);
    EXPECT_TRUE(id.starts_with("loco-"));
    EXPECT_EQ(id.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 5),
              std::string::npos);
  }
}

TEST(FunktionsSymbole, Rows) {
  // Numbers without a row, inside the range as well as at its ends; callers have to expect gaps.
  for (int64_t n : {0, 25, 97, 98, 184}) EXPECT_FALSE(funktionsSymbol(n)) << n;
  EXPECT_EQ(funktionsSymbole().size(), 180u);
  EXPECT_EQ(symbolNummerFuerIcon("kuppeln"), 28);
  EXPECT_EQ(symbolNummerFuerIcon("lamp"), 1);
  EXPECT_EQ(symbolNummerFuerIcon("blinklicht"), 61);
  // 0 stands for "no such icon"; it cannot be mistaken for a row, since 0 has none.
  EXPECT_EQ(symbolNummerFuerIcon("gibtsnicht"), 0);
  EXPECT_EQ(funktionsSymbol(kSymbolAllgemein)->Icon, "funktion");
  EXPECT_EQ(funktionsSymbol(183)->Name, "Textnachricht");
  // 25 has no row in the symbol table and still has an icon here, so the two lookups do not cover
  // the same numbers.
  EXPECT_EQ(symbolIconZusatz(25), "kran-drehen");
  EXPECT_EQ(symbolIconZusatz(22), "");
  int64_t vorher = 0;
  for (const dravoSymbolZeile& z : funktionsSymbole()) {
    // Strictly ascending from above 0, which also rules out a number that appears twice.
    EXPECT_LT(vorher, z.nummer);
    vorher = z.nummer;
  }
}

}  // namespace
}  // namespace talvor::server
