/*
 * Plans are checked as stored data: how they are written and read back, how settings are parsed
 * with their defaults, how labels and identifiers are formed, and how older plans are brought to
 * the present form. Storage is tested down to the byte, through a real file in a temporary
 * directory. The reader tests each put one raw text into a block and ask for it as text, number,
 * duration or yes/no. Angleichen is tested for its result and for leaving its input untouched.
 */
#include "ablauf/plan.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"

namespace talvor::ablauf {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string rather than an error here.
std::string lesen(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

Baustein mitWert(std::string_view key, std::string_view wert) {
  Baustein b;
  b.Werte.emplace(std::string(key), std::string(wert));
  return b;
}

TEST(PlanGespeichert, WritesOnlyWhatItHoldsWithValueKeysInByteOrder) {
  Plan leer;
  leer.ID = "p";
  // "aktiv" is written even when false, while the empty name and the empty lists are left out.
  EXPECT_EQ(*json::marshal(leer), R"({"id":"p","aktiv":false})");

  Plan p;
  p.ID = "p";
  p.Aktiv = true;
  Baustein b;
  b.ID = "b";
  b.Art = "und";
  b.Y = 5;
  // Byte order puts capitals first, so the keys come out as M, a, z. X was left at zero and is
  // missing from the JSON, while Y = 5 is there.
  b.Werte = {{"z", "1"}, {"a", "2"}, {"M", "3"}};
  p.Bausteine.push_back(b);
  EXPECT_EQ(*json::marshal(p), R"({"id":"p","aktiv":true,"bausteine":[{"id":"b","art":"und","y":5,)"
                               R"("werte":{"M":"3","a":"2","z":"1"}}]})");
}

TEST(PlanGespeichert, StoredPlansReadAndWrittenThroughFilesStayByteEqual) {
  const std::filesystem::path daten(TALVOR_ABLAUF_DATEN);
  std::string text = lesen(daten / "plaene.json");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  json::List<Plan> plaene;
  ASSERT_TRUE(json::unmarshal(text, plaene).has_value());
  ASSERT_EQ(plaene.size(), 3u);
  EXPECT_EQ(plaene[1].Kabel[2].VonAus, "fertig");
  EXPECT_EQ(plaene[1].Bausteine[0].X, 0);

  // mkdtemp replaces the six X characters in place, so the path has to be a writable string. Each
  // run gets a directory of its own and cannot clash with another.
  std::string ordner = (std::filesystem::temp_directory_path() / "talvor-ablauf-XXXXXX").string();
  ASSERT_NE(::mkdtemp(ordner.data()), nullptr);
  {
    // The enclosing scope closes the stream, so the content is flushed to disk before the file is
    // read back.
    std::ofstream aus(std::filesystem::path(ordner) / "plaene.json", std::ios::binary);
    aus << *json::marshal(plaene);
  }
  json::List<Plan> wieder;
  ASSERT_TRUE(
      json::unmarshal(lesen(std::filesystem::path(ordner) / "plaene.json"), wieder).has_value());
  EXPECT_EQ(wieder, plaene);
  // Compared with the stored text after its trailing line breaks were removed, as marshal writes
  // none.
  EXPECT_EQ(*json::marshal(wieder), text);
  std::filesystem::remove_all(ordner);
}

TEST(PlanLeser, ReadSettingsExactly) {
  const Baustein ohne;
  // A value of blanks counts as not set, and a real value is trimmed. The default is handed back
  // exactly as given, blanks included, as the third check shows.
  EXPECT_EQ(mitWert("k", "   ").Text("k", "v"), "v");
  EXPECT_EQ(mitWert("k", " 5 ").Text("k", "v"), "5");
  EXPECT_EQ(ohne.Text("k", " v "), " v ");

  struct Fall {
    std::string_view wert;
    double erwartet;
  };
  // The whole trimmed text must be a plain decimal number, otherwise the default 7 is returned;
  // "1e" does not become 1. Hexadecimal, "inf", "nan" and a value too large for a double, such as
  // 1e999, are refused as well.
  for (const Fall& f : std::initializer_list<Fall>{{"abc", 7},
                                                   {"", 7},
                                                   {"1e3", 1000},
                                                   {"-2.5", -2.5},
                                                   {" +.5 ", 0.5},
                                                   {"3.", 3},
                                                   {"0x10", 7},
                                                   {"inf", 7},
                                                   {"nan", 7},
                                                   {"1e", 7},
                                                   {"1e999", 7},
                                                   {"1_000", 7},
                                                   {".", 7}})
    EXPECT_EQ(mitWert("k", f.wert).Zahl("k", 7), f.erwartet) << f.wert;
  EXPECT_EQ(ohne.Zahl("k", 7), 7);

  struct DauerFall {
    std::string_view wert;
    base::Duration erwartet;
  };
  // Values are milliseconds, cut to whole ones: 2.9 becomes 2 ms. Zero, negative and unreadable
  // values give the default. The test for being positive comes before the cut, so 0.5 yields 0 ms
  // and not 9 s.
  for (const DauerFall& f : std::initializer_list<DauerFall>{{"0", 9s},
                                                             {"-100", 9s},
                                                             {"x", 9s},
                                                             {"0.5", 0ms},
                                                             {"100", 100ms},
                                                             {"1500", 1500ms},
                                                             {"2.9", 2ms}})
    EXPECT_EQ(mitWert("k", f.wert).Dauer("k", 9s), f.erwartet) << f.wert;
  EXPECT_EQ(ohne.Dauer("k", 9s), 9s);

  struct JaFall {
    std::string_view wert;
    bool vorgabe, erwartet;
  };
  // Case and surrounding blanks are ignored. Words outside the known set, such as "yes" and "off",
  // give the default and not their English meaning.
  for (const JaFall& f : std::initializer_list<JaFall>{{"JA", false, true},
                                                       {"True", false, true},
                                                       {"1", false, true},
                                                       {"Nein", true, false},
                                                       {" FALSE ", true, false},
                                                       {"0", true, false},
                                                       {"yes", false, false},
                                                       {"off", true, true},
                                                       {"", true, true}})
    EXPECT_EQ(mitWert("k", f.wert).JaNein("k", f.vorgabe), f.erwartet) << f.wert;
}

TEST(PlanBeschriftung, LabelsAndIdentifiers) {
  Plan p;
  p.ID = " 7";
  // The fallback label uses the id untrimmed, hence two blanks before the 7. A name, by contrast,
  // is trimmed.
  EXPECT_EQ(p.Beschriftung(), "Ablauf  7");
  p.Name = "  Hof  ";
  EXPECT_EQ(p.Beschriftung(), "Hof");

  Baustein b;
  b.Art = "verzoegerung";
  // Without a name, the label is the kind's name from the catalogue. A kind the catalogue does not
  // know falls back to its raw key, as "xyz" does below.
  EXPECT_EQ(b.Beschriftung(), "Verzögerung");
  b.Name = " Nachlauf ";
  EXPECT_EQ(b.Beschriftung(), "Nachlauf");
  Baustein fremd;
  fremd.Art = "xyz";
  fremd.Name = "   ";
  EXPECT_EQ(fremd.Beschriftung(), "xyz");

  using Paar = std::pair<std::string, std::string>;
  EXPECT_EQ(TeileBezeichner("weiche:W3"), (Paar{"weiche", "W3"}));
  // Only the first colon separates, so an id may contain colons itself. Without any colon the
  // whole text is the id and the kind stays empty.
  EXPECT_EQ(TeileBezeichner("a:b:c"), (Paar{"a", "b:c"}));
  EXPECT_EQ(TeileBezeichner("W3"), (Paar{"", "W3"}));
  EXPECT_EQ(TeileBezeichner(":W3"), (Paar{"", "W3"}));
  EXPECT_EQ(TeileBezeichner("zug:"), (Paar{"zug", ""}));
}

TEST(PlanAngleichen, GivesNewPlansAndLeavesTheInputAlone) {
  EXPECT_TRUE(Angleichen({}).empty());

  Baustein roh;
  roh.ID = "f";
  roh.Art = "fahrstufe";
  // A speed step without "tempo" is the older form that has to be completed. The two variants
  // below set the unit to kmh, which must survive, and to blanks, which must count as missing.
  roh.Werte = {{"stufe", "40"}};
  Baustein kmh = roh;
  kmh.ID = "k";
  kmh.Werte = {{"stufe", "40"}, {"tempo", "kmh"}};
  Baustein leerTempo = roh;
  leerTempo.ID = "l";
  leerTempo.Werte = {{"stufe", "12"}, {"tempo", "  "}};
  Baustein uhr;
  uhr.ID = "z";
  uhr.Art = "zeit";
  // The older clock form with separate hour and minute. It becomes the single entry "von" =
  // "07:30", with the hour padded to two digits and both old keys gone.
  uhr.Werte = {{"stunde", "7"}, {"minute", "30"}};
  Plan p;
  p.ID = "p";
  p.Bausteine = {roh, kmh, leerTempo, uhr};
  // Kept const and separate from p, so that it can be compared with p after the call.
  const std::vector<Plan> ein{p};

  const std::vector<Plan> aus = Angleichen(ein);
  ASSERT_EQ(aus.size(), 1u);
  const auto& bs = aus[0].Bausteine;
  // The whole map is compared, so the added unit must be the only change and the 40 must stay as
  // it was.
  EXPECT_EQ(bs[0].Werte, (std::map<std::string, std::string>{{"stufe", "40"}, {"tempo", "stufe"}}));
  EXPECT_EQ(bs[1].Werte, kmh.Werte);
  EXPECT_EQ(bs[2].Werte.at("tempo"), "stufe");
  // The clock's older form comes out as its schedule.
  EXPECT_EQ(bs[3].Werte, (std::map<std::string, std::string>{{"von", "07:30"}}));
  // The plans passed in still hold their old maps.
  EXPECT_EQ(ein[0], p);
  EXPECT_FALSE(ein[0].Bausteine[0].Werte.contains("tempo"));
}

}  // namespace
}  // namespace talvor::ablauf
