// Consist findings and the matching mode.
#include "traktion/befunde.h"

#include <gtest/gtest.h>

#include "base/json_codec.h"
#include "einheit/einheit.h"
#include "project/zug.h"

namespace talvor::traktion {
namespace {

// A locomotive whose curve rises linearly to `vmax` km/h at its top step (none for 0).
project::Loco lok(std::string id, int64_t adresse, double vmax, int64_t stufen = 28,
                  std::string itf = "") {
  // Curve values are tenths of a km/h, cut to whole numbers: with 120 km/h and 28 steps, step 1 is
  // 1200 / 28 = 42, or 4.2 km/h, and step 28 is 1200.
  project::Loco l;
  l.ID = id;
  l.Name = id;
  l.Address = adresse;
  l.SpeedSteps = stufen;
  l.Interface = std::move(itf);
  if (vmax > 0)
    for (int64_t i = 1; i <= std::min<int64_t>(stufen, 126); ++i)
      l.SpeedCurve.Forward.push_back(
          static_cast<int64_t>(vmax * 10 * static_cast<double>(i) / static_cast<double>(stufen)));
  return l;
}

// The first id is the lead. The name equals the id, so expected sentences can quote it, and
// placing puts the train on block b1.
project::Train zug(std::string id, std::vector<std::string> loks, bool platziert = false) {
  project::Train t;
  t.ID = id;
  t.Name = id;
  for (std::string& l : loks) t.Locos.push_back(project::TrainVehicle{std::move(l), false});
  if (platziert) t.Placement = project::TrainPlacement{.BlockID = "b1"};
  return t;
}

// Gives each station its id as its name, so the sentences below speak of A and B.
std::string station(std::string_view s) { return std::string(s); }

// "A" is the station that drives the train; a locomotive without an interface of its own counts as
// connected to it.
std::vector<traktionBefund> befunde(const project::File& p, const std::string& id = "G") {
  return traktionBefunde(&p, project::zugMit(p, id), "A", station);
}

// Keeps the order of the findings, so the comparisons below check the order as well as the codes.
std::vector<std::string> codes(const std::vector<traktionBefund>& b) {
  std::vector<std::string> aus;
  for (const traktionBefund& x : b) aus.push_back(x.Code);
  return aus;
}

TEST(TraktionBefunde, MembersTable) {
  struct fall {
    const char* name;
    std::vector<project::Loco> loks;
    std::vector<std::string> zug;
    std::vector<std::string> codes;
    std::string text;  // of the first finding, when given
  };
  // A single entry is no consist and gets no findings, but a deleted second entry still counts as
  // one. A locomotive with no address, a shared address or another station is not also reported
  // for its missing curve, and neither is L4 when the lead is deleted. Without these gaps in its
  // data each member lacking a curve gets its own finding, as in the last case.
  const std::vector<fall> faelle = {
      {"one entry, no address or curve", {lok("L3", 0, 0)}, {"L3"}, {}, ""},
      {"second deleted",
       {lok("L3", 3, 0)},
       {"L3", "weg"},
       {"lok-fehlt", "ohne-kennlinie"},
       "Zu „G“ gehören Loks, die es im Projekt nicht mehr gibt (1) — sie bekommen keine "
       "Fahrbefehle"},
      {"lead and two more deleted",
       {lok("L4", 4, 0)},
       {"weg1", "weg2", "L4", "weg3"},
       {"fuehrung-fehlt", "lok-fehlt"},
       ""},
      {"no address", {lok("L3", 3, 120), lok("L4", 0, 0)}, {"L3", "L4"}, {"ohne-adresse"}, ""},
      {"same address",
       {lok("L3", 3, 120), lok("L3b", 3, 0)},
       {"L3", "L3b"},
       {"gleiche-adresse"},
       "Gleiche Adresse 3 an derselben Zentrale bei „L3“ und „L3b“ — beide hören denselben "
       "Fahrbefehl, ein Abgleich zwischen ihnen ist nicht möglich"},
      {"other station",
       {lok("L3", 3, 120), lok("L4", 4, 0, 28, "B")},
       {"L3", "L4"},
       {"andere-zentrale"},
       "Mehrfachtraktion nur an einer Zentrale — „L4“ hängt an B, „L3“ an A"},
      {"steps",
       {lok("L3", 3, 0, 28), lok("L4", 4, 0, 126)},
       {"L3", "L4"},
       {"ohne-kennlinie", "ohne-kennlinie", "fahrstufen"},
       ""},
  };
  for (const fall& f : faelle) {
    project::File p;
    p.Locos = f.loks;
    p.Trains = {zug("G", f.zug)};
    const std::vector<traktionBefund> b = befunde(p);
    EXPECT_EQ(codes(b), f.codes) << f.name;
    // With no findings the code comparison has already failed, and b[0] would read past the end.
    if (!f.text.empty() && !b.empty()) {
      EXPECT_EQ(b[0].Satz.Text, f.text) << f.name;
    }
  }
}

TEST(TraktionBefunde, LeadDeletedCountsTheOthersOnly) {
  project::File p;
  p.Locos = {lok("L4", 4, 60)};
  // Of the three deleted entries weg1 is the lead and has its own finding, which leaves weg2 and
  // weg3: 2. The sentence carries the count as text, Zahlen as a number.
  p.Trains = {zug("G", {"weg1", "weg2", "L4", "weg3"})};
  const std::vector<traktionBefund> b = befunde(p);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[1].Satz.Werte.at("n"), "2");
  EXPECT_EQ(b[1].Zahlen.at("anzahl"), 2);
}

TEST(TraktionBefunde, TopSpeedLevels) {
  struct fall {
    double folger;
    std::string stufe;  // empty: no finding
  };
  // Against the lead's 120 km/h the followers reach about 46, 58 and 71 percent. The limits lie
  // somewhere between these values; the test does not fix them exactly.
  for (const fall& f : {fall{55, "warnung"}, fall{70, "hinweis"}, fall{85, ""}}) {
    project::File p;
    p.Locos = {lok("L3", 3, 120), lok("L4", 4, f.folger)};
    p.Trains = {zug("G", {"L3", "L4"})};
    const std::vector<traktionBefund> b = befunde(p);
    if (f.stufe.empty()) {
      EXPECT_TRUE(b.empty()) << f.folger;
      continue;
    }
    ASSERT_EQ(codes(b), std::vector<std::string>{"vmax-deckel"}) << f.folger;
    EXPECT_EQ(b[0].Stufe, f.stufe);
    // The pattern keeps its placeholders, so the sentence can be built again from the parts;
    // Zahlen holds the plain figures beside it.
    EXPECT_EQ(b[0].Satz.Muster,
              "Der Zug fährt höchstens {kmh} km/h, weil „{lok}“ nicht schneller kann");
    EXPECT_DOUBLE_EQ(b[0].Zahlen.at("kmh"), f.folger);
    EXPECT_DOUBLE_EQ(b[0].Zahlen.at("fuehrung"), 120);
  }
}

TEST(TraktionBefunde, SpeedsFollowTheDisplayUnitNumbersStayKmh) {
  project::File p;
  p.Locos = {lok("L3", 3, 120), lok("L4", 4, 55)};
  p.Trains = {zug("G", {"L3", "L4"})};
  // The unit is a setting for the whole program, so it is reset right after the call, before a
  // failing ASSERT could leave it on for other tests.
  einheit::Setzen(true);
  const std::vector<traktionBefund> b = befunde(p);
  einheit::Setzen(false);
  ASSERT_EQ(b.size(), 1u);
  // 55 km/h are 34.2 mph, shown as 34. In the pattern the unit is fixed text and only the number
  // is a placeholder, whose name stays kmh.
  EXPECT_EQ(b[0].Satz.Text, "Der Zug fährt höchstens 34 mph, weil „L4“ nicht schneller kann");
  EXPECT_EQ(b[0].Satz.Muster,
            "Der Zug fährt höchstens {kmh} mph, weil „{lok}“ nicht schneller kann");
  EXPECT_DOUBLE_EQ(b[0].Zahlen.at("kmh"), 55);
}

TEST(TraktionBefunde, CrawlInertiaAndSteps) {
  project::File p;
  // 14 km/h over 28 steps makes 0.5 km/h at step 1, against 4.2 km/h for L3, which brings the
  // crawl finding. L5 has no curve and another number of steps for train H.
  p.Locos = {lok("L3", 3, 120), lok("L4", 4, 28 * 0.5), lok("L5", 5, 0, 126)};
  p.Locos[0].AccelS = 6;
  p.Locos[1].AccelS = 3;
  p.Trains = {zug("G", {"L3", "L4"}), zug("H", {"L3", "L5"})};
  const std::vector<traktionBefund> g = befunde(p);
  EXPECT_EQ(codes(g), (std::vector<std::string>{"vmax-deckel", "kriechtempo", "anfahrzeit"}));
  // Compared at L4's 14 km/h: L3 needs 6 s × 14 / 120 = 0.7 s, L4 its full 3 s.
  EXPECT_EQ(g[2].Satz.Werte.at("a"), "L4");
  // 3 s / 0.7 s = 4.29, given with one decimal; "a" names the slower of the two to start.
  EXPECT_EQ(g[2].Satz.Werte.at("faktor"), "4.3");
  const std::vector<traktionBefund> h = befunde(p, "H");
  ASSERT_EQ(codes(h), (std::vector<std::string>{"ohne-kennlinie", "fahrstufen"}));
  EXPECT_EQ(h[1].Satz.Werte.at("na"), "28");
  // The project stores the 126 usable speeds, while the sentence names the mode by its usual
  // number, 128.
  EXPECT_EQ(h[1].Satz.Werte.at("nb"), "128");
}

TEST(TraktionBefunde, LeadOfAnotherPlacedTrain) {
  project::File p;
  p.Locos = {lok("L3", 3, 120), lok("L4", 4, 120)};
  // L4 also leads H, which stands on the layout. K has G's lead too but is not placed, so it sends
  // nothing that could collide and gives no finding.
  p.Trains = {zug("G", {"L3", "L4"}), zug("H", {"L4"}, true), zug("K", {"L3"})};
  const std::vector<traktionBefund> b = befunde(p);
  ASSERT_EQ(codes(b), std::vector<std::string>{"zwei-zuege"});
  EXPECT_EQ(b[0].Satz.Text,
            "Doppelt geführt: „L4“ ist zugleich Führungslok von „H“ — beide Züge schicken ihr "
            "Fahrbefehle");
}

TEST(TraktionBefunde, PlaceholderNamesBecomeParts) {
  project::File p;
  p.Locos = {lok("L3", 3, 0), lok("L4", 4, 120)};
  // An empty name and, for the train, one of blanks both count as missing.
  p.Locos[0].Name = "";
  p.Trains = {zug("G", {"L3", "L4"})};
  p.Trains[0].Name = " ";
  const std::vector<traktionBefund> b = befunde(p);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b[0].Code, "ohne-kennlinie");
  EXPECT_TRUE(b[0].Satz.Text.starts_with("Keine brauchbare Kennlinie bei „Lok Adresse 3“"));
  // The substitute name goes into Teile as a sentence of its own, with its own pattern and number,
  // so it can be translated too; a plain name would be in Werte.
  EXPECT_TRUE(b[0].Satz.Werte.empty());
  const satz::Satz& teil = b[0].Satz.Teile.at("lok");
  EXPECT_EQ(teil.Muster, "Lok Adresse {n}");
  EXPECT_EQ(teil.Werte.at("n"), "3");
  // An empty list of numbers is left out of the JSON altogether.
  EXPECT_EQ(json::marshal(b[0]).value().find("\"zahlen\""), std::string::npos);

  for (auto [wert, erkannt] :
       std::vector<std::pair<std::string, bool>>{{"Zug ohne Namen", true},
                                                 {"keine Fahr-Zentrale", true},
                                                 {"Lok Adresse -7", true},
                                                 {"Lok Adresse ", false},
                                                 {"Lok Adresse 3a", false},
                                                 {"Lok 3", false}})
    EXPECT_EQ(traktionErsatzName(wert).second, erkannt) << wert;
}

TEST(TraktionBefunde, NumberTexts) {
  // One decimal is kept below 10 and none from 10 on, decided before rounding: 9.96 is still below
  // 10 and becomes "10.0", while 10.04 becomes "10". For -12.6 the size counts without the sign.
  // 0.25 is exact in binary, and the tie goes to the even digit, 0.2.
  EXPECT_EQ(traktionZahl(9.96), "10.0");
  EXPECT_EQ(traktionZahl(10.04), "10");
  EXPECT_EQ(traktionZahl(-12.6), "-13");
  EXPECT_EQ(traktionZahl(0.25), "0.2");
}

TEST(TraktionBefunde, MatchingMode) {
  struct fall {
    std::vector<project::Loco> loks;
    std::string modus;
  };
  // The lead decides first: without its curve the mode is "anteilig", even if both followers have
  // one. With it, all followers having curves gives "kennlinie", and one lacking it gives
  // "gemischt". In the last case L4 has no address and L5 is at another station, so no follower is
  // left to match and the mode is empty.
  const std::vector<fall> faelle = {
      {{lok("L3", 3, 120), lok("L4", 4, 60), lok("L5", 5, 80)}, "kennlinie"},
      {{lok("L3", 3, 120), lok("L4", 4, 60), lok("L5", 5, 0)}, "gemischt"},
      {{lok("L3", 3, 0), lok("L4", 4, 60), lok("L5", 5, 80)}, "anteilig"},
      {{lok("L3", 3, 120), lok("L4", 0, 60), lok("L5", 5, 0, 28, "B")}, ""},
  };
  for (const fall& f : faelle) {
    project::File p;
    p.Locos = f.loks;
    p.Trains = {zug("G", {"L3", "L4", "L5"})};
    const traktionAbgleichErgebnis a = traktionAbgleich(&p, &p.Trains[0], "A");
    EXPECT_EQ(a.modus, f.modus);
    // An empty mode comes with an empty sentence, and each other mode has one to show.
    EXPECT_EQ(a.satz.Leer(), f.modus.empty()) << f.modus;
    // These sentences have no placeholders, so text and pattern are the same.
    EXPECT_EQ(a.satz.Text, a.satz.Muster);
  }
}

}  // namespace
}  // namespace talvor::traktion
