/*
 * Plans built in memory are turned into timetable rows by FahrplanAus, and the tests check the
 * rows and what is worked out from them: the departures of a day, the next departure, and a status
 * with its reason. Most tests take one good row from eineZeile and vary either the clock's
 * settings or single fields of the row. The status test feeds fahrplanStatus with a ride state, a
 * clock flag, the trains on the layout and the blocked targets, and so pins down which rule wins
 * when several could apply.
 */
#include "ablauf/fahrplan.h"

#include <gtest/gtest.h>

#include "base/json_record.h"

namespace talvor::ablauf {
namespace {

Baustein bs(std::string id, std::string art, std::map<std::string, std::string> werte = {},
            std::string objekt = "") {
  Baustein b;
  b.ID = std::move(id);
  b.Art = std::move(art);
  b.Werte = std::move(werte);
  b.Objekt = std::move(objekt);
  return b;
}

// The name matters: the status text for a switched-off plan quotes it as „Früh“.
Plan plan(std::vector<Baustein> b, std::vector<Kabel> k) {
  Plan p;
  p.ID = "p";
  p.Name = "Früh";
  p.Aktiv = true;
  p.Bausteine = std::move(b);
  p.Kabel = std::move(k);
  return p;
}

// Both connector names stay empty, which means the unnamed output and the unnamed input.
Kabel kabel(std::string von, std::string nach) {
  return {.Von = von, .VonAus = "", .Nach = nach, .NachEin = ""};
}

// Runs one clock wired straight to one route block, so a test only has to supply the clock's
// settings. Train zug:T and target block:B4 are fixed here, and later expectations rely on them.
FahrplanZeile eineZeile(std::map<std::string, std::string> uhr) {
  const std::vector<FahrplanZeile> z = FahrplanAus({plan(
      {bs("u", "zeit", std::move(uhr)), bs("f", "fahrstrasse", {{"ziel", "block:B4"}}, "zug:T")},
      {kabel("u", "f")})});
  EXPECT_EQ(z.size(), 1u);
  // EXPECT_EQ does not stop the helper, so an empty result must not reach front(). The default row
  // then makes the caller's checks fail instead of crashing.
  return z.empty() ? FahrplanZeile{} : z.front();
}

TEST(Fahrplan, RowsFollowTheWiresFromClockToRoute) {
  // Clock → route alone is simple; a delay between makes it not simple.
  FahrplanZeile z = eineZeile({{"von", "07:30"}});
  EXPECT_TRUE(z.Einfach);
  // The row's id joins the plan's id and the clock's id with a bar.
  EXPECT_EQ(z.ID, "p|u");
  EXPECT_EQ(z.Zug, "zug:T");
  EXPECT_EQ(z.Ziel, "block:B4");
  EXPECT_EQ(z.Uhrart, "modell");
  EXPECT_EQ(z.Abfahrten, (json::List<std::string>{"07:30"}));
  // A clock without a "tage" setting runs on all seven days, numbered 0 to 6.
  EXPECT_EQ(z.Tage, (json::List<int64_t>{0, 1, 2, 3, 4, 5, 6}));
  std::vector<FahrplanZeile> mitPause =
      FahrplanAus({plan({bs("u", "zeit", {{"von", "07:30"}}), bs("v", "verzoegerung"),
                         bs("f", "fahrstrasse", {{"ziel", "block:B4"}}, "zug:T")},
                        {kabel("u", "v"), kabel("v", "f")})});
  ASSERT_EQ(mitPause.size(), 1u);
  EXPECT_FALSE(mitPause[0].Einfach);
  // Two route blocks behind one clock: the smaller id wins, whatever the wire order.
  std::vector<FahrplanZeile> zwei = FahrplanAus(
      {plan({bs("u", "zeit", {{"von", "07:30"}}), bs("B", "fahrstrasse"), bs("A", "fahrstrasse")},
            {kabel("u", "B"), kabel("u", "A")})});
  ASSERT_EQ(zwei.size(), 1u);
  // B comes first among both the blocks and the wires, so taking the first one found would give B
  // here.
  EXPECT_EQ(zwei[0].FahrtID, "A");
  // A clock reaching no route block gives no row.
  EXPECT_TRUE(FahrplanAus({plan({bs("u", "zeit", {{"von", "07:30"}}), bs("x", "lampe")},
                                {kabel("u", "x")})})
                  .empty());
}

TEST(Fahrplan, DeparturesOfADay) {
  // The span crosses midnight: from 22:00 in steps of 120 minutes it reaches 00:00, 02:00 and
  // 04:00. The end time itself is included, and the list keeps the order of travel instead of
  // being sorted by clock time.
  EXPECT_EQ(eineZeile({{"von", "22:00"}, {"bis", "04:00"}, {"alle", "120"}}).Abfahrten,
            (json::List<std::string>{"22:00", "00:00", "02:00", "04:00"}));
  // A random clock has no fixed times, so its list is empty although "von" is set, and there is no
  // next departure to name even at minute 0.
  const FahrplanZeile zufall = eineZeile({{"von", "07:30"}, {"zufall", "ja"}});
  EXPECT_TRUE(zufall.Zufall);
  EXPECT_TRUE(zufall.Abfahrten.empty());
  EXPECT_FALSE(NaechsteAbfahrt(0, 0, zufall));
  // Without any selected day "tage" is still written, as an empty list.
  const std::string text = json::marshal(eineZeile({{"von", "07:30"}, {"tage", "9"}})).value_or("");
  // Day 9 lies outside 0 to 6 and is dropped, which leaves no day at all. That differs from a
  // missing setting, which selects every day.
  EXPECT_NE(text.find(R"("tage":[])"), std::string::npos) << text;
}

TEST(Fahrplan, NextDeparture) {
  // The departures are 07:30 and 08:00, which are minutes 450 and 480 of the day in the cases
  // below.
  FahrplanZeile z = eineZeile({{"von", "07:30"}, {"bis", "08:00"}, {"alle", "30"}});
  struct Fall {
    const char* was;
    int64_t minute;
    int64_t tag;
    std::vector<int64_t> tage;
    // Holds the minute of the day and the number of days ahead; no value means that no departure
    // is found.
    std::optional<std::pair<int64_t, int64_t>> soll;
  };
  // At minute 450 the 07:30 train no longer counts, so 480 follows on the same day. At 481 both
  // are past; with only today's weekday selected the search must look a full seven days ahead, not
  // just six, to find minute 450 again. Weekday -1 ignores the selection, so even an empty one
  // gives tomorrow.
  for (const Fall& f : {
           Fall{"strictly later than now", 450, 0, {0, 1, 2, 3, 4, 5, 6}, {{480, 0}}},
           Fall{"after the last one: tomorrow's first", 481, 0, {0, 1, 2, 3, 4, 5, 6}, {{450, 1}}},
           Fall{"only today selected: a week later", 481, 2, {2}, {{450, 7}}},
           Fall{"an unknown weekday takes any day", 481, -1, {}, {{450, 1}}},
           Fall{"no selected day, weekday known", 0, 2, {}, std::nullopt},
       }) {
    z.Tage = f.tage;
    const std::optional<naechsteAbfahrt> n = NaechsteAbfahrt(f.minute, f.tag, z);
    // Checked first, so that f.soll is dereferenced below only when it holds a value.
    ASSERT_EQ(n.has_value(), f.soll.has_value()) << f.was;
    if (n) {
      EXPECT_EQ(std::pair(n->minute, n->tage), *f.soll) << f.was;
    }
  }
  // Minutes beyond a day wrap around: 1500 - 1440 = 60, which is one o'clock.
  EXPECT_EQ(fahrplanUhrzeit(1500), "01:00");
}

TEST(Fahrplan, StatusByTheFirstRuleThatApplies) {
  const FahrplanZeile gut = eineZeile({{"von", "07:30"}});
  // The set holds bare train ids, so "zug:T" in the row has to match "T" here.
  const std::set<std::string> aufgestellt{"T"};
  struct Fall {
    const char* was;
    FahrtStand f;
    bool uhr;
    // Makes the one change to the good row that the case is about; nullptr leaves the row as it
    // is.
    std::function<void(FahrplanZeile&)> aendern;
    // Keyed by the block id without its "block:" prefix. An entry with false counts as not
    // blocked, as case 14 shows.
    std::map<std::string, bool> gesperrt;
    const char* status;
    const char* grund;
    // True in the cases decided by the ride state (1 to 4 and 13), false where the row, the clock
    // or the target decides.
    bool nurLetzte;
  };
  const FahrtStand laeuft{.Laeuft = true};
  const FahrtStand gebucht{.Laeuft = true, .Gebucht = true};
  // The labels number the rules in order of precedence. Case 1 is booked and waiting at once and
  // must come out as "wartet". Cases 3 and 4 have no running clock and still report the ride,
  // because a ride under way outranks the missing clock that makes case 10 an error.
  const std::vector<Fall> faelle{
      {"1",
       {.Laeuft = true, .Gebucht = true, .Wartet = true},
       true,
       nullptr,
       {},
       "wartet",
       "Kein Gleis frei — der Zug wartet vor dem Bahnhof.",
       true},
      {"2",
       {.Laeuft = true, .Gebucht = true, .WartetVor = "Gleis 3"},
       true,
       nullptr,
       {},
       "wartet",
       "Der Weg über Gleis 3 ist noch nicht frei — der Zug wartet.",
       true},
      {"3", gebucht, false, nullptr, {}, "faehrt", "", true},
      {"4 before the clock", laeuft, false, nullptr, {}, "wartet", "", true},
      {"5",
       {},
       true,
       [](FahrplanZeile& z) { z.Aktiv = false; },
       {},
       "fehler",
       "Der Ablauf „Früh“ ist ausgeschaltet.",
       false},
      {"6",
       {},
       true,
       [](FahrplanZeile& z) { z.Zug = " "; },
       {},
       "fehler",
       "Kein Zug gewählt.",
       false},
      {"7",
       {},
       true,
       [](FahrplanZeile& z) { z.Ziel = ""; },
       {},
       "fehler",
       "Kein Ziel gewählt.",
       false},
      {"8",
       {},
       true,
       [](FahrplanZeile& z) { z.Lesbar = false; },
       {},
       "fehler",
       "Die Uhrzeit fehlt oder ist nicht lesbar.",
       false},
      {"9",
       {},
       true,
       [](FahrplanZeile& z) { z.Tage = json::List<int64_t>::makeEmpty(); },
       {},
       "fehler",
       "Kein Wochentag gewählt.",
       false},
      {"10",
       {},
       false,
       nullptr,
       {},
       "fehler",
       "Keine Modellzeit — die Uhr der Anlage läuft nicht.",
       false},
      {"11",
       {},
       true,
       [](FahrplanZeile& z) { z.Zug = "zug:U"; },
       {},
       "fehler",
       "Der Zug steht nicht auf der Anlage.",
       false},
      {"11 checks trains only",
       {},
       true,
       [](FahrplanZeile& z) { z.Zug = "lok:L"; },
       {},
       "geplant",
       "",
       false},
      {"12", {}, true, nullptr, {{"B4", true}}, "fehler", "Das Ziel ist gesperrt.", false},
      {"13",
       {.Absage = "die Hardware ist offline"},
       true,
       nullptr,
       {},
       "fehler",
       "Die letzte Fahrt wurde abgelehnt: die Hardware ist offline",
       true},
      {"13, dropped by the engine",
       {.Absage = "RB 1 hält noch eine Fahrstraße nach L2", .Verworfen = true},
       true,
       nullptr,
       {},
       "fehler",
       "Die letzte Abfahrt fiel aus: RB 1 hält noch eine Fahrstraße nach L2",
       true},
      {"14", {}, true, nullptr, {{"B4", false}}, "geplant", "", false},
  };
  for (const Fall& f : faelle) {
    // Works on a copy, so a change made for one case cannot leak into the next.
    FahrplanZeile z = gut;
    if (f.aendern) f.aendern(z);
    const fahrplanUrteil u = fahrplanStatus(f.f, f.uhr, aufgestellt, z, f.gesperrt);
    EXPECT_EQ(u.status, f.status) << f.was;
    // A status without a reason is compared as an empty text.
    EXPECT_EQ(u.grund ? u.grund->Text : "", f.grund) << f.was;
    EXPECT_EQ(u.nurLetzte, f.nurLetzte) << f.was;
  }
  // A station that no longer exists is no target; a known one and a block are.
  const std::set<std::string> ziele{"bahnhof:bf-1"};
  for (const auto& [ziel, status] : std::vector<std::pair<std::string, std::string>>{
           {"bahnhof:bf-7b3ef5fdf24b", "fehler"}, {"bahnhof:bf-1", "geplant"},
           {"block:B4", "geplant"}}) {
    FahrplanZeile z = gut;
    z.Ziel = ziel;
    // With an empty ride state and a good row, the target alone decides. The set lists one station
    // and no block, yet block:B4 stays valid, so blocks are not looked up in it.
    const fahrplanUrteil u = fahrplanStatus({}, true, aufgestellt, z, {}, &ziele);
    EXPECT_EQ(u.status, status) << ziel;
    EXPECT_EQ(u.grund ? u.grund->Text : "",
              status == "fehler" ? "Das Ziel gibt es nicht mehr — bitte ein anderes wählen." : "")
        << ziel;
  }
}

}  // namespace
}  // namespace talvor::ablauf
