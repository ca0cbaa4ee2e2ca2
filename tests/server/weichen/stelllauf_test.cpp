// The pure pieces of switching runs: skip reasons and report lines, the run keys with their
// interval, the node controller's queue room, the hold times and the fall-back time.
#include "server/weichen/stelllauf.h"

#include <gtest/gtest.h>

#include "fahrstrasse/dispatcher.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

std::string namen(const std::string& id) { return id == "t1" ? "ICE" : ""; }

TEST(StellBericht, EverySkipCodeHasItsShortReasonAndSentence) {
  struct fall {
    std::string code, zug, fehler, kurz, satz;
  };
  const std::vector<fall> faelle = {
      {"belegt", "", "", "belegt gemeldet", "W2: ihr Melder meldet belegt"},
      {"melderOhneBild", "", "", "Melder ohne Auskunft",
       "W2: ihr Melder hat noch keine Auskunft gegeben — nicht gestellt"},
      {"fahrstrasse", "t1", "", "Fahrstraße von ICE", "W2: in der Fahrstraße von ICE"},
      {"fahrstrasse", "", "", "gebuchte Fahrstraße", "W2: in einer gebuchten Fahrstraße"},
      // An unknown id is shown as it is.
      {"fahrstrasse", "t9", "", "Fahrstraße von t9", "W2: in der Fahrstraße von t9"},
      {"zugkoerper", "t1", "", "unter Zug ICE", "W2: liegt unter Zug ICE"},
      {"zugkoerper", "*", "", "unter einem Zug", "W2: liegt unter einem Zug"},
      {"zugUnbekannt", "", "", "Zug ohne bekannte Länge/Richtung daneben",
       "W2: daneben steht ? ohne bekannte Länge oder Richtung — nicht gestellt"},
      {"festgelegt", "", "", "festgelegt", "W2: auf eine andere Lage festgelegt"},
      {"ohneBefehl", "", "", "Lage ohne Adresse", "W2: dieser Lage ist keine Adresse zugeordnet"},
      {"aspektDoppelt", "", "", "Aspekt doppelt",
       "W2: diese Lage trägt denselben Aspekt wie eine andere Lage"},
      {"ohneZentrale", "", "", "keine eindeutige Zentrale",
       "W2: hat eine Adresse, aber keine eindeutige Zentrale — nicht gestellt"},
      {"gleisstrom", "", "", "Gleisstrom aus", "W2: Gleisstrom der Zentrale aus — nicht gestellt"},
      {"keineAuskunft", "", "", "keine Auskunft", "W2: die Fahrsteuerung hat nicht geantwortet"},
      {"fehler", "", "x", "Schaltfehler", "W2: Schaltfehler — x"},
      {"wasAnderes", "", "  kein Kontakt \n", "Schaltfehler", "W2: Schaltfehler — kein Kontakt"},
  };
  for (const fall& f : faelle) {
    stellErgebnis e;
    e.ueberspringen(namen, "W2", f.code, f.zug, f.fehler);
    EXPECT_EQ(e.uebersprungen, 1) << f.code;
    EXPECT_EQ(e.kurz, std::vector<std::string>{f.kurz}) << f.code;
    ASSERT_EQ(e.mehr.size(), 1u) << f.code;
    EXPECT_EQ(e.mehr[0].Text, f.satz) << f.code;
  }
}

TEST(StellBericht, ShortReasonsOnceAndTheContactSentence) {
  stellErgebnis e;
  e.ueberspringen(namen, "W1", "gleisstrom", "", "");
  e.ueberspringen(namen, "W2", "gleisstrom", "", "");
  e.ueberspringen(namen, "W3", "fahrstrasse", "t1", "");
  e.ueberspringen(namen, "W4", "fahrstrasse", "t2", "");
  weicheSperre belegt{.Gesperrt = true, .Art = "belegt", .Kontakt = "3.12", .KontaktAn = "nord"};
  e.ueberspringenSperre(namen, "W5", belegt, {"3.12", "Z21 Nord"});
  // Without a nameable contact the plain skip of the refusal's kind.
  e.ueberspringenSperre(namen, "W6", belegt, {});
  EXPECT_EQ(e.uebersprungen, 6);
  EXPECT_EQ(e.kurz, (std::vector<std::string>{"Gleisstrom aus", "Fahrstraße von ICE",
                                              "Fahrstraße von t2", "belegt gemeldet"}));
  ASSERT_EQ(e.mehr.size(), 6u);
  EXPECT_EQ(e.mehr[4].Text, "W5: ihr Melder meldet belegt (Kontakt 3.12 an Z21 Nord)");
  EXPECT_EQ(e.mehr[5].Text, "W6: ihr Melder meldet belegt");
}

TEST(StellBericht, LinesAndSeverity) {
  stellErgebnis sauber{
      .gestellt = 14, .uebersprungen = 2, .kurz = {"Gleisstrom aus", "festgelegt"}};
  EXPECT_EQ(stellZeile(false, "grund", 0, sauber),
            "Grundstellung: 14 gestellt, 2 übersprungen (Gleisstrom aus; festgelegt).");
  EXPECT_EQ(stellSchwere(sauber), 1);
  stellErgebnis ab{
      .gestellt = 3, .nichtMehr = 9, .abbruch = "Anlage ausgeschaltet", .kurz = {"festgelegt"}};
  EXPECT_EQ(stellZeile(true, "letzte", 0, ab),
            "Weichen beim Verbinden (letzte Lage) abgebrochen — Anlage ausgeschaltet: 3 gestellt, "
            "0 übersprungen, 9 nicht mehr gestellt.");
  EXPECT_EQ(stellSchwere(ab), 2);
  EXPECT_EQ(stellZeile(true, "letzte", 3, {}),
            "Weichen beim Verbinden (letzte Lage): 0 gestellt, 0 übersprungen; 3 Signale wie im "
            "Gleisbild.");
  EXPECT_EQ(stellZeile(true, "grund", 0, {.gestellt = 1}),
            "Weichen beim Verbinden (Grundstellung): 1 gestellt, 0 übersprungen; 0 Signale wie im "
            "Gleisbild.");
  EXPECT_EQ(stellSchwere({.uebersprungen = 2, .kurz = {"festgelegt", "Schaltfehler"}}), 2);

  // The sum of two shares: first abort, reasons once in order, sentences appended.
  stellErgebnis a{.gestellt = 1, .kurz = {"festgelegt"}};
  a.mehr.push_back(satz::S("a"));
  stellErgebnis b{.gestellt = 2,
                  .uebersprungen = 1,
                  .nichtMehr = 4,
                  .abbruch = "Zentrale B offline",
                  .kurz = {"Gleisstrom aus", "festgelegt"}};
  b.mehr.push_back(satz::S("b"));
  a.dazu(b);
  EXPECT_EQ(a.gestellt, 3);
  EXPECT_EQ(a.nichtMehr, 4);
  EXPECT_EQ(a.abbruch, "Zentrale B offline");
  EXPECT_EQ(a.kurz, (std::vector<std::string>{"festgelegt", "Gleisstrom aus"}));
  ASSERT_EQ(a.mehr.size(), 2u);
  EXPECT_EQ(a.mehr[1].Text, "b");
}

TEST(StellLaufStand, OneRunPerKeyAndTheIntervalAfterACleanEnd) {
  stellLaufStand st;
  const base::Time t0 = base::Time::fromUnix(1000);
  ASSERT_TRUE(st.beginnen("verbinden:a", 10s, t0));
  EXPECT_TRUE(st.laeuft("verbinden:a"));
  EXPECT_FALSE(st.beginnen("verbinden:a", 10s, t0));
  EXPECT_TRUE(st.beginnen("verbinden:b", 10s, t0));
  st.ende("verbinden:a", true, t0);
  EXPECT_FALSE(st.laeuft("verbinden:a"));
  EXPECT_FALSE(st.beginnen("verbinden:a", 10s, t0.add(5s)));
  // Without an interval the end time does not count.
  ASSERT_TRUE(st.beginnen("verbinden:a", {}, t0.add(5s)));
  // An aborted run keeps the earlier end time.
  st.ende("verbinden:a", false, t0.add(6s));
  EXPECT_TRUE(st.beginnen("verbinden:a", 10s, t0.add(10s)));
  st.ende("verbinden:b", false, t0.add(1s));
  EXPECT_TRUE(st.beginnen("verbinden:b", 10s, t0.add(2s)));
  // The unknown-power mark: once, again after a known reading.
  EXPECT_TRUE(st.stromMerken("a", true));
  EXPECT_FALSE(st.stromMerken("a", true));
  EXPECT_FALSE(st.stromMerken("a", false));
  EXPECT_TRUE(st.stromMerken("a", true));
  st.stromVergessen("a");
  EXPECT_TRUE(st.stromMerken("a", true));
}

TEST(PvModell, RoomInTheQueue) {
  const base::Time now = base::Time::fromUnix(5000);
  const auto modell = [&](int64_t max, std::vector<pvBefehl> b, std::vector<int> sekunden) {
    pvModell m{.max = max, .befehle = std::move(b)};
    for (int s : sekunden) m.gerechnet.push_back({now.add(std::chrono::seconds(s))});
    return m;
  };
  struct fall {
    const char* was;
    pvModell m;
    base::Time ab;
  };
  const std::vector<fall> faelle = {
      {"drei zu max 2", modell(2, {{}, {}, {}}, {1, 2, 3}), now.add(2s)},
      {"ohne Grenze", modell(0, {{}, {}, {}}, {1, 2, 3}), {}},
      {"Platz frei", modell(3, {{}, {}}, {1, 2}), {}},
      {"fertige und gelegene zählen nicht",
       modell(2, {{.fertig = true}, {}, {.kosten = 0}, {}}, {5, -1, 6, 4}),
       {}},
      {"ein Befehl zwei Plätze", modell(2, {{.kosten = 2}, {}}, {3, 1}), now.add(3s)},
  };
  for (const fall& f : faelle) EXPECT_EQ(f.m.platzAb(now), f.ab) << f.was;
}

TEST(StellHalt, HoldTimesOutlastTheSequence) {
  EXPECT_EQ(stellHaltDauer({}, 1), 8s);
  EXPECT_EQ(stellHaltDauer({}, 3), 8s);
  EXPECT_EQ(stellHaltDauer(3s, 2), 21s);
  // Three commands with a 15 s pause run 30 s plus the allowance.
  EXPECT_EQ(stellHaltDauer(15s, 3), 48s);
}

TEST(StellHalt, ExpiryAndReleaseLeaveARouteTakeOver) {
  fahrstrasse::dispatcher d;
  const base::Time t0 = base::Time::fromUnix(100);
  d.resTurnout["a|1|dcc"] = {"stelllauf", 1};
  d.resTurnout["a|2|dcc"] = {"stelllauf", 0};
  d.resTurnout["a|3|dcc"] = {"t1", 1};
  d.stellHalt["a|1|dcc"] = t0.add(8s);
  d.stellHalt["a|2|dcc"] = t0.add(21s);
  d.stellHalt["a|3|dcc"] = t0.add(8s);
  stellLaufVerfallen(&d, t0.add(7s));
  EXPECT_EQ(d.stellHalt.size(), 3u);
  stellLaufVerfallen(&d, t0.add(8s));
  EXPECT_FALSE(d.resTurnout.count("a|1|dcc"));
  EXPECT_EQ(d.resTurnout["a|3|dcc"].owner, "t1");
  EXPECT_EQ(d.stellHalt.size(), 1u);
  d.resTurnout["a|2|dcc"] = {"t2", 0};
  stellFreiAnwenden(&d, {"a|2|dcc", "a|9|dcc"});
  EXPECT_TRUE(d.stellHalt.empty());
  EXPECT_EQ(d.resTurnout["a|2|dcc"].owner, "t2");
  stellLaufVerfallen(nullptr, t0);
  stellFreiAnwenden(nullptr, {"a|2|dcc"});
}

TEST(Rueckfall, TheSetTime) {
  json::Value zahl(25.5), null(0.0), viel(1000.0), text("20"), minus(-3.0);
  EXPECT_EQ(rueckfallZeit(nullptr), 10s);
  EXPECT_EQ(rueckfallZeit(&null), 10s);
  EXPECT_EQ(rueckfallZeit(&minus), 10s);
  EXPECT_EQ(rueckfallZeit(&text), 10s);
  EXPECT_EQ(rueckfallZeit(&viel), 600s);
  EXPECT_EQ(rueckfallZeit(&zahl), 25500ms);
}

}  // namespace
}  // namespace talvor::server
