/*
 * The catalogue of block kinds is checked for its order, its lookup by key, its JSON and the value
 * ladders its settings offer. Some entries are compared in place, and the whole list is compared
 * with a stored arten.json. Since settings are reached by position, a change in their order shows
 * up here as well.
 */
#include "ablauf/katalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"

namespace talvor::ablauf {
namespace {

TEST(Katalog, ArtenSortedByRoleThenKey) {
  const std::vector<ArtInfo> a = Arten();
  ASSERT_EQ(a.size(), 25u);
  std::vector<std::string> keys;
  for (const ArtInfo& i : a) keys.push_back(i.Art);
  // Sensors come first, then logic, then actors, and within each role the keys are in alphabetical
  // order. A new kind therefore moves the index bounds used in the loop below.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "abfahrt",      "block",        "melder",      "punkt",         "taste",
                      "tempowechsel", "zeit",         "flanke",      "nacheinander",  "nicht",
                      "oder",         "puls",         "schritt",     "speicher",      "strecke",
                      "und",          "verzoegerung", "entkuppler",  "fahrstrasse",   "fahrstrecke",
                      "fahrstufe",    "freigabe",     "lokfunktion", "schaltdecoder", "weiche"}));
  for (size_t i = 0; i < a.size(); ++i)
    EXPECT_EQ(a[i].Rolle, i < 7 ? "sensor" : i < 17 ? "logik" : "aktor") << a[i].Art;
  // A second call must give the same kinds in the same order.
  EXPECT_EQ(Arten(), a);
  EXPECT_EQ(artInfo("xyz"), nullptr);
  // An unknown key gives a null pointer, so this is asserted before the entry is dereferenced.
  ASSERT_NE(artInfo("weiche"), nullptr);
  EXPECT_EQ(artInfo("weiche")->Name, "Weiche");
}

TEST(Katalog, UnnamedInputAndSensorsWithoutInputsInJson) {
  // The NOT has one input whose name is empty, written as [""]. A sensor has no inputs, and its
  // JSON leaves the key out altogether, so the two must not be confused.
  EXPECT_EQ(*json::marshal(*artInfo("nicht")),
            R"({"art":"nicht","name":"NICHT","rolle":"logik","was":"kehrt den Eingang um",)"
            R"("kurz":"kehrt um","eingaenge":[""],"symbol":"nicht"})");
  EXPECT_EQ(*json::marshal(*artInfo("melder")),
            R"({"art":"melder","name":"Melder","rolle":"sensor",)"
            R"("was":"an, solange der Belegtmelder belegt ist","kurz":"belegt = an",)"
            R"("brauchtObjekt":true,"objektArt":"melder","symbol":"melder"})");

  const ArtInfo& sd = *artInfo("schaltdecoder");
  const ArtWert& proto = sd.Werte[1];
  // Confirms that position 1 still holds the protocol before its choices are read.
  ASSERT_EQ(proto.Schluessel, "protokoll");
  ASSERT_EQ(proto.Auswahl.size(), 4u);
  EXPECT_EQ(proto.Auswahl[3], (ArtOption{"pv", "Pravik-Vortell-Knoten"}));
  const ArtWert& zustand = sd.Werte[5];
  ASSERT_EQ(zustand.Auswahl.size(), 16u);
  EXPECT_EQ(zustand.Auswahl.front(), (ArtOption{"0", "Zustand 0"}));
  EXPECT_EQ(zustand.Auswahl.back(), (ArtOption{"15", "Zustand 15"}));

  const ArtInfo& schritt = *artInfo("schritt");
  EXPECT_EQ(schritt.EinFrei, (std::vector<std::string>{"weiter", "abbruch"}));
  EXPECT_EQ(*json::marshal(schritt.AusKurz), R"({"aktiv":"A","fertig":"F"})");
}

// The whole catalogue as the browser receives it, text by text.
TEST(Katalog, EveryKindAsTheBrowserReceivesIt) {
  // Opened in binary mode so that line ends arrive unchanged for the text comparison.
  std::ifstream f(std::filesystem::path(TALVOR_ABLAUF_DATEN) / "arten.json", std::ios::binary);
  ASSERT_TRUE(f);
  std::stringstream s;
  s << f.rdbuf();
  std::string erwartet = s.str();
  while (!erwartet.empty() && erwartet.back() == '\n') erwartet.pop_back();
  const std::vector<ArtInfo> arten = Arten();
  const std::string ist = *json::marshalIndent(json::List<ArtInfo>(arten), "", " ");
  // Equal text ends the test here. What follows runs only after a mismatch and serves to name the
  // kind at fault.
  if (ist == erwartet) return;
  // Name the first kind that differs.
  json::List<ArtInfo> soll;
  ASSERT_TRUE(json::unmarshal(erwartet, soll).has_value());
  ASSERT_EQ(soll.size(), arten.size());
  for (size_t i = 0; i < arten.size(); ++i)
    EXPECT_EQ(*json::marshalIndent(arten[i], "", " "), *json::marshalIndent(soll[i], "", " "));
  // Needed even if every kind agreed above: parsing drops differences in spacing or unknown keys,
  // which the comparison of the raw text still sees.
  FAIL() << "the catalogue's JSON differs";
}

TEST(Katalog, Ladders) {
  struct Fall {
    std::vector<double> leiter;
    size_t laenge;
    double erste, letzte;
  };
  // Each case gives the ladder, its number of steps, and its first and last value.
  for (const Fall& f : {Fall{stufenLeiter(), 20, 1, 126}, Fall{verzStufen(), 57, 100, 180000},
                        Fall{schrittStufen(), 58, 0, 180000}, Fall{pulsStufen(), 38, 100, 60000}}) {
    ASSERT_EQ(f.leiter.size(), f.laenge);
    EXPECT_EQ(f.leiter.front(), f.erste);
    EXPECT_EQ(f.leiter.back(), f.letzte);
    EXPECT_TRUE(std::is_sorted(f.leiter.begin(), f.leiter.end()));
  }
  EXPECT_EQ(stufenLeiter(), (std::vector<double>{1,  2,  3,  4,  5,  10, 15,  20,  25,  30,
                                                 40, 50, 60, 70, 80, 90, 100, 110, 120, 126}));
  const std::vector<double> puls = pulsStufen();
  // Positions 19 to 26 cover the point where the step grows from 500 to 1000: after 4500 and 5000
  // comes 6000.
  EXPECT_EQ(std::vector<double>(puls.begin() + 19, puls.begin() + 27),
            (std::vector<double>{2000, 2500, 3000, 3500, 4000, 4500, 5000, 6000}));
  // The setting in the catalogue must offer the very ladder the function returns, not a copy that
  // has drifted.
  EXPECT_EQ(artInfo("schritt")->Werte[0].Stufen, schrittStufen());
  EXPECT_EQ(artInfo("fahrstufe")->Werte[2].Stufen, stufenLeiter());
}

}  // namespace
}  // namespace talvor::ablauf
