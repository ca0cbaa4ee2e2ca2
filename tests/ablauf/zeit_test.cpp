/*
 * Checks the clock block, its wording and conversion, and the warning for a pulse too short for
 * the delay behind it. schlaege asks zeitTrifft about each minute of a day, while werteZeit adds
 * state and weekday as in a real cycle. Times of day are minutes from 0 to 1439, with -1 for none
 * or unreadable. The delay check runs inside Uebersetzen once zeitPruefungenEinsetzen has filled
 * the slots.
 */
#include "ablauf/zeit.h"

#include <gtest/gtest.h>

#include "ablauf/werk.h"
#include "probe.h"

namespace talvor::ablauf {
namespace {

using testing::baustein;
using testing::kT0;

Baustein uhr(std::map<std::string, std::string> werte) {
  return baustein("zeit", std::move(werte));
}

// The minutes of a day on which the clock strikes, weekdays aside.
std::vector<int64_t> schlaege(const Baustein& b, uint64_t seed = 1) {
  base::Rand r(seed);
  std::vector<int64_t> aus;
  for (int64_t m = 0; m < 1440; ++m)
    if (zeitTrifft(m, b, r)) aus.push_back(m);
  return aus;
}

TEST(Uhr, ReadsTimesOfDay) {
  struct Fall {
    const char* text;
    int64_t minute;
  };
  // 7:05 is 7 · 60 + 5 = 425. Blanks around either number are accepted, but 24:00 is not a way to
  // write midnight.
  for (const Fall& f : {Fall{"7:05", 425}, Fall{"07:05", 425}, Fall{" 7 : 05 ", 425},
                        Fall{"0:00", 0}, Fall{"23:59", 1439}, Fall{"24:00", -1}, Fall{"7:60", -1},
                        Fall{"7", -1}, Fall{"", -1}, Fall{"a:b", -1}})
    EXPECT_EQ(zeitMinuteLesen(f.text), f.minute) << f.text;
}

TEST(Uhr, StrikesAtItsMinutes) {
  struct Fall {
    const char* was;
    std::map<std::string, std::string> werte;
    std::vector<int64_t> soll;
  };
  // Without alle the clock strikes once, at von, and bis is ignored. Both ends of a window count:
  // 22:00 to 4:00 every 60 gives 1320 and 1380, then 0 to 240, listed here in minute order. From
  // 370 in steps of 20 come 390 and 410; 430 would pass 7:00, which is 420. The longest spacing
  // accepted is 1440.
  const std::vector<Fall> faelle = {
      {"once, whatever bis", {{"von", "18:00"}, {"bis", "20:00"}}, {1080}},
      {"across midnight",
       {{"von", "22:00"}, {"bis", "4:00"}, {"alle", "60"}},
       {0, 60, 120, 180, 240, 1320, 1380}},
      {"last strike inside the window",
       {{"von", "6:10"}, {"bis", "7:00"}, {"alle", "20"}},
       {370, 390, 410}},
      {"alle 1440", {{"von", "6:00"}, {"alle", "1440"}}, {360}},
      {"alle 1441", {{"von", "6:00"}, {"alle", "1441"}}, {}},
      {"alle negative", {{"von", "6:00"}, {"alle", "-1"}}, {}},
      {"alle no integer", {{"von", "6:00"}, {"alle", "x"}}, {}},
      {"unreadable von", {{"von", "24:00"}}, {}},
      {"unreadable bis", {{"von", "6:00"}, {"bis", "7"}, {"alle", "30"}}, {}},
      {"no von", {{"alle", "30"}}, {}},
  };
  for (const Fall& f : faelle) EXPECT_EQ(schlaege(uhr(f.werte)), f.soll) << f.was;
}

TEST(Uhr, RandomModeStrikesOnAverageEveryFifteenMinutes) {
  // Over a seeded day the count lies within three standard deviations of 96.
  const std::vector<int64_t> s = schlaege(uhr({{"zufall", "ja"}}), 7);
  // A chance of 1 in 15 in each of 1440 minutes averages 96 strikes. The standard deviation is the
  // root of 1440 · 1/15 · 14/15, about 9.5, so three of them are 28: 96 − 28 = 68 and 96 + 28 =
  // 124.
  EXPECT_GE(s.size(), 68u);
  EXPECT_LE(s.size(), 124u);
  EXPECT_EQ(s, schlaege(uhr({{"zufall", "ja"}}), 7));
  // Only "ja" itself switches it on.
  for (const char* z : {"Ja", "true", "1"})
    EXPECT_TRUE(schlaege(uhr({{"zufall", z}})).empty()) << z;
  // A window limits it.
  for (int64_t m : schlaege(uhr({{"zufall", "ja"}, {"von", "10:00"}, {"bis", "11:00"}})))
    EXPECT_TRUE(m >= 600 && m <= 660) << m;
}

TEST(Uhr, StrikesOnceAtTheFirstEvaluationOfANewMinuteOnItsDays) {
  base::Rand r(1);
  auto zyklus = [&](stand& st, const Baustein& b, int64_t zeit, int64_t tag, base::Time jetzt) {
    Bild bild;
    bild.Zeit = zeit;
    bild.ZeitTag = tag;
    bild.Jetzt = jetzt;
    return werteZeit(st, b, bild, r);
  };
  // 8:00 is minute 480. tage counts from Monday as 0, so 4 is Friday, whereas the picture's
  // ZeitTag has Friday as 5 and uses 0 for no weekday.
  const Baustein b = uhr({{"von", "8:00"}, {"tage", "4"}, {"herkunft", "lok:1"}});
  {
    stand st;
    // Loaded in its own minute: strikes at once, once.
    EXPECT_EQ(zyklus(st, b, 480, 5, kT0), (signal{true, "lok:1", ""}));
    // A second cycle in the same minute stays silent because st remembers the minute last seen.
    // 481 replaces it, so 480 afterwards counts as new.
    EXPECT_FALSE(zyklus(st, b, 480, 5, kT0).an);
    EXPECT_FALSE(zyklus(st, b, 481, 5, kT0).an);
    // Set back to its minute it strikes again.
    EXPECT_TRUE(zyklus(st, b, 480, 5, kT0).an);
  }
  struct Fall {
    const char* was;
    int64_t tag;
    base::Time jetzt;
    bool soll;
  };
  const base::Time samstag = kT0.add(std::chrono::hours(24));
  // The model's weekday wins if there is one: model day 5 strikes even on the computer's Saturday.
  // Day 0 falls back to the computer's date, and if that is the zero time, no weekday rules the
  // minute out.
  for (const Fall& f :
       {Fall{"model Friday", 5, samstag, true}, Fall{"model Saturday", 6, kT0, false},
        Fall{"computer's Friday", 0, kT0, true}, Fall{"computer's Saturday", 0, samstag, false},
        Fall{"no weekday at all", 0, base::Time{}, true}}) {
    stand st;
    EXPECT_EQ(zyklus(st, b, 480, f.tag, f.jetzt).an, f.soll) << f.was;
  }
  stand st;
  // Minute -1 gives nothing to judge, and st.kennt stays false, so no minute counts as seen.
  EXPECT_FALSE(zyklus(st, b, -1, 5, kT0).an);  // no model time
  EXPECT_FALSE(st.kennt);
  const Baustein keiner = uhr({{"von", "8:00"}, {"tage", "keiner"}});
  EXPECT_FALSE(zyklus(st, keiner, 480, 5, kT0).an);
  // The computer's clock: kT0 is a Friday, 08:00 UTC.
  stand sys;
  EXPECT_TRUE(zyklus(sys, uhr({{"von", "8:00"}, {"uhr", "system"}, {"tage", "4"}}), -1, 0, kT0).an);
  EXPECT_FALSE(zyklus(sys, uhr({{"von", "8:00"}, {"uhr", "system"}}), -1, 0, base::Time{}).an);
}

TEST(Uhr, ConvertsTheCronLikeForm) {
  struct Fall {
    const char* was;
    std::map<std::string, std::string> ein, soll;
  };
  // The cron-like keys disappear in each row, even when no time results. A missing minute counts
  // as 0, a missing hour as every hour. bis is the last strike: hours 6-22 with minutes 0 and 30
  // end at 22:30. Uneven minutes are not kept: 0, 10, 40 becomes every 20 from 08:00 to 08:40,
  // striking at 08:20 instead of 08:10. Weekday 1 becomes tage 0.
  const std::vector<Fall> faelle = {
      {"every hour on the hour",
       {{"stunde", "*"}, {"minute", "0"}},
       {{"von", "00:00"}, {"bis", "23:00"}, {"alle", "60"}}},
      {"a range of hours and a list of minutes",
       {{"stunde", "6-22"}, {"minute", "0,30"}},
       {{"von", "06:00"}, {"bis", "22:30"}, {"alle", "30"}}},
      {"one time", {{"stunde", "8"}, {"minute", "15"}}, {{"von", "08:15"}}},
      {"minute alone", {{"minute", "*/20"}}, {{"von", "00:00"}, {"bis", "23:40"}, {"alle", "20"}}},
      {"wrapping hours",
       {{"stunde", "22-2"}},
       {{"von", "22:00"}, {"bis", "02:00"}, {"alle", "60"}}},
      {"uneven spacing",
       {{"stunde", "8"}, {"minute", "0,10,40"}},
       {{"von", "08:00"}, {"bis", "08:40"}, {"alle", "20"}}},
      {"invalid field writes no time", {{"stunde", "25"}}, {}},
      {"weekdays by the computer's clock",
       {{"stunde", "7"}, {"wochentag", "1-5"}, {"uhr", "system"}},
       {{"von", "07:00"}, {"uhr", "system"}, {"tage", "0,1,2,3,4"}}},
      {"every weekday leaves tage",
       {{"stunde", "7"}, {"wochentag", "*"}, {"uhr", "system"}, {"tage", "2"}},
       {{"von", "07:00"}, {"uhr", "system"}, {"tage", "2"}}},
      {"no valid weekday",
       {{"stunde", "7"}, {"wochentag", "9"}, {"uhr", "system"}},
       {{"von", "07:00"}, {"uhr", "system"}, {"tage", "keiner"}}},
      {"weekday by the model clock is dropped",
       {{"stunde", "7"}, {"wochentag", "1-5"}},
       {{"von", "07:00"}}},
      {"a set von is kept",
       {{"von", "9:30"}, {"stunde", "7"}, {"minute", "5"}, {"wochentag", "1"}},
       {{"von", "9:30"}}},
  };
  for (const Fall& f : faelle) {
    Baustein b = uhr(f.ein);
    zeitUmrechnen(b);
    EXPECT_EQ(b.Werte, (json::Map<std::string, std::string>(f.soll))) << f.was;
  }
  // Another kind of block keeps its values, even a key named stunde.
  Baustein anders = baustein("und", {{"stunde", "7"}});
  zeitUmrechnen(anders);
  EXPECT_EQ(anders.Werte.at("stunde"), "7");
}

TEST(Uhr, CronFieldsMatchAndValidate) {
  EXPECT_TRUE(cronPasst("", 5));
  EXPECT_TRUE(cronPasst(" * ", 5));
  EXPECT_TRUE(cronPasst("*/15", 45));
  EXPECT_FALSE(cronPasst("*/15", 50));
  EXPECT_TRUE(cronPasst("10-20/5", 15));
  EXPECT_FALSE(cronPasst("10-20/5", 16));
  EXPECT_FALSE(cronPasst("5/0", 5));
  EXPECT_FALSE(cronPasst("/5", 5));
  EXPECT_FALSE(cronPasst("x", 5));
  // A wrapping range counts its step from its start across the wrap: (value − a + 1440).
  EXPECT_TRUE(cronPasst("22-2/2", 22));
  // 0 − 22 + 1440 = 1418 is even and fits the step of 2; for 1 the result is 1419, which is odd.
  EXPECT_TRUE(cronPasst("22-2/2", 0));
  EXPECT_FALSE(cronPasst("22-2/2", 1));
  EXPECT_FALSE(cronPasst("22-2", 10));
  // For 0 to 59 a step may be 60 but not 61. One bad entry, like the 60 in "1,60", makes the whole
  // list invalid.
  EXPECT_TRUE(cronGueltig("0-59/60", 0, 59));
  EXPECT_FALSE(cronGueltig("*/61", 0, 59));
  EXPECT_FALSE(cronGueltig("-5", 0, 59));
  EXPECT_FALSE(cronGueltig("1,60", 0, 59));
  EXPECT_TRUE(cronGueltig("1, 2-3, */5", 0, 59));
}

TEST(UhrText, TellsTheScheduleInGerman) {
  struct Fall {
    std::map<std::string, std::string> werte;
    std::string text;
  };
  // The end named is the last strike, not bis: from 6:10 every 20 minutes up to 7:00 that is
  // 06:50. Three or more days in a row become a range and two are joined by und. 5,6,0 is sorted
  // to start on Monday and does not wrap round the week. In random mode alle replaces the mean of
  // 15.
  const std::vector<Fall> faelle = {
      {{{"von", "18:00"}, {"tage", "0,1,2,3,4"}}, "Um 18:00, montags bis freitags."},
      {{{"von", "18:00"}}, "Um 18:00, jeden Tag."},
      {{{"zufall", "ja"}}, "Zufällig, im Mittel alle 15 Minuten, jeden Tag."},
      {{{"zufall", "ja"}, {"von", "8:00"}, {"alle", "30"}, {"tage", "5"}},
       "Zufällig, im Mittel alle 30 Minuten, von 08:00 bis 23:59, samstags."},
      {{{"von", "6:10"}, {"bis", "7:00"}, {"alle", "20"}, {"tage", "5,6,0"}},
       "Alle 20 Minuten von 06:10 bis 06:50, montags, samstags und sonntags."},
      {{{"von", "6:00"}, {"tage", "0,1"}}, "Um 06:00, montags und dienstags."},
      {{{"von", "6:00"}, {"tage", "0,2,4"}}, "Um 06:00, montags, mittwochs und freitags."},
      {{{"von", "6:00"}, {"tage", "1,2,3"}}, "Um 06:00, dienstags bis donnerstags."},
      {{}, "Die Uhrzeit fehlt oder ist nicht lesbar — so schlägt der Kasten nie."},
      {{{"von", "25:00"}}, "Die Uhrzeit fehlt oder ist nicht lesbar — so schlägt der Kasten nie."},
      {{{"von", "6:00"}, {"tage", "7, x"}}, "Kein Wochentag gewählt — so schlägt der Kasten nie."},
  };
  for (const Fall& f : faelle) EXPECT_EQ(zeitKlartext(uhr(f.werte)).Text, f.text);

  // The parts reach the editor: pattern, values and sub-sentences.
  const satz::Satz s = zeitKlartext(uhr({{"von", "18:00"}, {"tage", "0,1,2,3,4"}}));
  EXPECT_EQ(s.Muster, "{wann}, {tage}.");
  EXPECT_EQ(s.Teile.at("wann").Werte.at("zeit"), "18:00");
  EXPECT_EQ(s.Teile.at("tage").Muster, "{erster} bis {letzter}");
  EXPECT_EQ(s.Teile.at("tage").Teile.at("letzter").Text, "freitags");
  // The list nests to the right: a is the head, and the rest is the pair of b and c, joined by
  // und.
  const satz::Satz liste = satzListe({satz::S("a"), satz::S("b"), satz::S("c")});
  EXPECT_EQ(liste.Muster, "{kopf}, {rest}");
  EXPECT_EQ(liste.Teile.at("rest").Muster, "{a} und {b}");
  EXPECT_TRUE(satzListe({}).Leer());
}

TEST(UhrText, ZeitText) {
  // Tenths are cut off, not rounded: 1999 ms gives 1,9 s and 61050 ms gives 61,0 s. Whole seconds
  // drop the decimal.
  for (auto [ms, text] : std::vector<std::pair<int64_t, std::string>>{{250, "250 ms"},
                                                                      {999, "999 ms"},
                                                                      {1000, "1 s"},
                                                                      {1500, "1,5 s"},
                                                                      {1999, "1,9 s"},
                                                                      {3000, "3 s"},
                                                                      {61050, "61,0 s"}})
    EXPECT_EQ(ZeitText(ms), text) << ms;
}

// ---- The check for a pulse too short for the delay ----

Kabel kabel(std::string von, std::string nach) { return {von, "", nach, ""}; }

Plan pruefPlan(std::vector<Baustein> bs, std::vector<Kabel> k) {
  return testing::planAus(std::move(bs), std::move(k));
}

Baustein bs(std::string id, std::string art, std::map<std::string, std::string> werte = {},
            int64_t x = 0) {
  Baustein b = baustein(std::move(art), std::move(werte));
  b.ID = std::move(id);
  b.X = x;
  return b;
}

std::vector<Warnung> warnungen(const Plan& p) {
  UebersetzenNachbarn n;
  zeitPruefungenEinsetzen(n);
  base::Result<Netz> netz = Uebersetzen(p, &n);
  EXPECT_TRUE(netz.has_value());
  std::vector<Warnung> w;
  // Keeps the delay check's warnings, known by their value noetig. Uebersetzen also warns of open
  // inputs, such as the memory's reset in a case below, and those would spoil the counts.
  for (const Warnung& x : netz->Warnungen)
    if (x.satz.Werte.contains("noetig")) w.push_back(x);
  return w;
}

TEST(ZeitPruefen, WarnsOfAPulseShorterThanAnOnDelay) {
  const Baustein puls = bs("p", "puls", {{"ms", "1500"}});
  const Baustein t = bs("t", "taste");
  auto verz = [](std::string art, std::string ms) {
    return bs("v", "verzoegerung", {{"art", art}, {"ms", ms}});
  };
  const std::vector<Warnung> w =
      warnungen(pruefPlan({t, puls, verz("ein", "3000")}, {kabel("t", "p"), kabel("p", "v")}));
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].Baustein, "v");
  EXPECT_EQ(w[0].satz.Werte.at("impuls"), "1,5 s");
  EXPECT_EQ(w[0].satz.Werte.at("noetig"), "3 s");
  EXPECT_EQ(w[0].satz.Text,
            "Davor liegt ein Impuls von 1,5 s, diese Verzögerung verlangt aber 3 s ununterbrochen "
            "— so kommt hier nie etwas an. Gemeint ist vermutlich „alles später“: dann kommt der "
            "Impuls unverändert wieder, nur 3 s versetzt. Sonst hilft „nur das Ausschalten“ "
            "(Nachlauf) oder eine Zeit unter 1,5 s.");

  struct Fall {
    const char* was;
    Plan plan;
    size_t soll;
  };
  const Baustein flanke = bs("f", "flanke");
  // beide also delays switching on and so warns. Equal lengths pass, as 1500 is not shorter than
  // 1500. An or hands the edge on, while a nicht turns it into a long on with a short gap, and a
  // memory stays on after the pulse. In the last row the wire from p at x 100 back to v at x 0 is
  // cut, and such a source does not count.
  const std::vector<Fall> faelle = {
      {"beide", pruefPlan({t, puls, verz("beide", "3000")}, {kabel("t", "p"), kabel("p", "v")}), 1},
      {"schieben",
       pruefPlan({t, puls, verz("schieben", "3000")}, {kabel("t", "p"), kabel("p", "v")}), 0},
      {"aus", pruefPlan({t, puls, verz("aus", "3000")}, {kabel("t", "p"), kabel("p", "v")}), 0},
      {"as long as the pulse",
       pruefPlan({t, puls, verz("ein", "1500")}, {kabel("t", "p"), kabel("p", "v")}), 0},
      {"an edge through an or",
       pruefPlan({t, flanke, bs("o", "oder"), verz("ein", "3000")},
                 {kabel("t", "f"), kabel("f", "o"), kabel("o", "v")}),
       1},
      {"an inverted edge comes through",
       pruefPlan({t, flanke, bs("n", "nicht"), verz("ein", "3000")},
                 {kabel("t", "f"), kabel("f", "n"), kabel("n", "v")}),
       0},
      {"a memory holds the pulse",
       pruefPlan({t, puls, bs("m", "speicher"), verz("ein", "3000")},
                 {kabel("t", "p"), {"p", "", "m", "setzen"}, kabel("m", "v")}),
       0},
      {"a feedback wire",
       pruefPlan({bs("v", "verzoegerung", {{"art", "ein"}, {"ms", "3000"}}, 0),
                  bs("p", "puls", {{"ms", "100"}}, 100)},
                 {kabel("v", "p"), kabel("p", "v")}),
       0},
  };
  for (const Fall& f : faelle) EXPECT_EQ(warnungen(f.plan).size(), f.soll) << f.was;

  // Two wires into the delay (the compiler admits that only where an input takes several).
  Netz zwei;
  // Built by hand, so von is the position in this list: 0 the pulse, 1 the button. With two
  // sources einzigeQuelle has no answer and the check adds nothing. Removing the button leaves
  // 1500 ms against 3000 ms, and one warning.
  zwei.knoten = {{.b = puls, .ein = {}},
                 {.b = t, .ein = {}},
                 {.b = verz("ein", "3000"),
                  .ein = {{"", {{.von = 0, .vonAus = ""}, {.von = 1, .vonAus = ""}}}}}};
  EXPECT_EQ(einzigeQuelle(zwei, 2), std::nullopt);
  zeitPruefen(zwei);
  EXPECT_TRUE(zwei.Warnungen.empty());
  zwei.knoten[2].ein[""].pop_back();
  zeitPruefen(zwei);
  EXPECT_EQ(zwei.Warnungen.size(), 1u);
}

TEST(ZeitPruefen, CompiledPlansCarryTheClockText) {
  UebersetzenNachbarn n;
  zeitPruefungenEinsetzen(n);
  base::Rand r(1);
  // The compile slots go in as the third argument because Laden compiles the plans itself; the
  // clock's text then appears in the loaded net.
  Werk w(r, nullptr, &n);
  ASSERT_TRUE(w.Laden({pruefPlan({bs("u", "zeit", {{"von", "18:00"}})}, {})}).empty());
  EXPECT_EQ(w.Netze()[0].Klartext.at("u").Text, "Um 18:00, jeden Tag.");
}

}  // namespace
}  // namespace talvor::ablauf
