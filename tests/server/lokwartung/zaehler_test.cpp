// The locomotive counters in a server that is built but not started: counting per tick, the
// store into the project section and the project switch; the maintenance texts, the equality of
// statuses, the date rule and the one-time default.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/json.h"
#include "base/mutex.h"
#include "server/lokwartung/lokwartung.h"
#include "server/projekt/lauf.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

project::Loco lok(const std::string& id, int64_t sekunden = 0) {
  project::Loco l;
  l.ID = id;
  l.Name = "Lok " + id;
  l.WartungSekunden = sekunden;
  return l;
}

project::Train zug(std::vector<std::string> loks) {
  project::Train t;
  t.ID = "z1";
  for (std::string& l : loks) t.Locos.push_back({std::move(l), false});
  return t;
}

// The server is built from projekt but not started, so no loop runs beside the test. laden returns
// projekt as it is at the call, which lets a test change it and call bauen() again for a fresh
// server.
class LokZaehler : public ServerFixture {
 protected:
  void SetUp() override {
    projekt.Project.Created = "2026-05-01";
    projekt.Locos = {lok("L1"), lok("L2")};
    laden = [this](std::string_view, base::Time) { return base::Result<project::File>(projekt); };
    s = bauen();
    // The hook belongs to this server object; a test that calls bauen() again has to set it anew.
    s->projektLauf().scheduleFollowerSave = [this] { ++speichern; };
  }
  void zaehlen(const project::Train& t, double cm, double sek) {
    base::MutexLock l(s->mu);
    s->lokWartung().lokZaehlenLocked(t, cm, sek);
  }
  LokWartung::zaehlerWerte werte(const std::string& id) {
    base::MutexLock l(s->mu);
    s->lokWartung().anlageFuerLocked();
    return s->lokWartung().lokZaehlerFuerLocked(id);
  }
  std::string abschnitt() {
    base::MutexLock l(s->mu);
    json::Raw r;
    base::Result<bool> da = s->project.ReadSection(kLokZaehlerAbschnitt, r);
    return da && *da ? r.text() : "";
  }
  project::File projekt;
  std::unique_ptr<Server> s;
  int speichern = 0;
};

// One tick counts once for each locomotive of the train, with cm turned into m. A tick longer than
// 2 s is cut to 2 s and its distance in proportion: 250 cm in 5 s becomes 250 * 2 / 5 = 100 cm, so
// 1 m and 2 s. If the distance is NaN, infinite, zero or negative, or the time is zero, neither
// distance nor time is counted.
TEST_F(LokZaehler, EinTaktZaehltJedeLokDesZugesEinmal) {
  struct fall {
    const char* name;
    double cm, sek, meter, sekunden;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const fall& f : {fall{"50 cm/s, 0.1 s", 5, 0.1, 0.05, 0.1}, fall{"250 cm in 5 s", 250, 5, 1, 2},
                        fall{"NaN", nan, 0.1, 0, 0}, fall{"unendlich", inf, 0.1, 0, 0},
                        fall{"0 cm", 0, 0.1, 0, 0}, fall{"-3 cm", -3, 0.1, 0, 0},
                        fall{"0 s", 5, 0, 0, 0}}) {
    SCOPED_TRACE(f.name);
    s = bauen();
    // " L1" and "L1" are one locomotive; an empty entry names none.
    zaehlen(zug({" L1", "L1", "", "L2 "}), f.cm, f.sek);
    for (const char* id : {"L1", "L2"}) {
      const LokWartung::zaehlerWerte w = werte(id);
      EXPECT_NEAR(w.meter, f.meter, 1e-12) << id;
      EXPECT_NEAR(w.offenMeter, f.meter, 1e-12) << id;
      EXPECT_NEAR(w.sekunden, f.sekunden, 1e-12) << id;
      EXPECT_NEAR(w.offenSekunden, f.sekunden, 1e-12) << id;
    }
    // A tick that counts nothing must not mark the counters as changed, or it would cause needless
    // saves.
    EXPECT_EQ(s->lokWartung().geaendertLesen(), f.meter > 0);
  }
}

TEST_F(LokZaehler, ImTrockenlaufWirdNichtsGezaehlt) {
  {
    base::MutexLock l(s->mu);
    s->simOn = true;
  }
  zaehlen(zug({"L1"}), 50, 1);
  EXPECT_EQ(werte("L1").meter, 0);
  EXPECT_FALSE(s->lokWartung().geaendertLesen());
}

TEST_F(LokZaehler, AblegenRundetUndBehaeltDieGenauenWerte) {
  // 12.345 m and 7.25 s, the time in ticks of at most 2 s.
  zaehlen(zug({"L1"}), 1234.5, 0.25);
  // Three ticks of 2 s and one of 1 s add 7 s to the first 0.25 s. The distance must be above zero
  // for the time to count, hence the 1e-6 cm.
  for (int i = 0; i < 3; ++i) zaehlen(zug({"L1"}), 1e-6, 2);
  zaehlen(zug({"L1"}), 1e-6, 1);
  {
    base::MutexLock l(s->mu);
    s->lokWartung().lokZaehlerAblegenLocked();
  }
  // 12.345 m -> 12.35, 7.25 s -> 7.3; the tiny distances vanish in the rounding.
  EXPECT_EQ(abschnitt(), R"({"L1":{"offenMeter":12.35,"offenSekunden":7.3,"meter":12.35,"sekunden":7.3}})");
  // The record keeps the exact values and the rounding affects the stored text, so repeated
  // storing adds up no rounding error. The tolerance covers the 4e-8 m of the tiny ticks.
  EXPECT_NEAR(werte("L1").meter, 12.345, 1e-7);
  EXPECT_EQ(werte("L1").sekunden, 7.25);
  EXPECT_FALSE(s->lokWartung().geaendertLesen());

  // Nothing changed since: the section stays as it is.
  {
    base::MutexLock l(s->mu);
    (void)s->project.PutSection(kLokZaehlerAbschnitt, json::Raw("{}"));
    s->lokWartung().lokZaehlerAblegenLocked();
  }
  EXPECT_EQ(abschnitt(), "{}");
}

// The stored faelligGemeldet comes back as faellig, so the due mark outlives a reload of the
// project. The null entry is skipped and L2 starts from 0: 100 cm give 1 m.
TEST_F(LokZaehler, GeladenWirdJederEintragAusserNull) {
  (void)projekt.PutSection(kLokZaehlerAbschnitt,
                     json::Raw(R"({"L1":{"offenMeter":3,"offenSekunden":4,"meter":30,"sekunden":40,)"
                               R"("faelligGemeldet":true},"L2":null})"));
  s = bauen();
  const LokWartung::zaehlerWerte w = werte("L1");
  EXPECT_TRUE(w.faellig);
  EXPECT_EQ(w.offenMeter, 3);
  EXPECT_EQ(w.sekunden, 40);
  zaehlen(zug({"L2"}), 100, 1);
  EXPECT_EQ(werte("L2").meter, 1);
}

// The record belongs to the project it was read from, told apart by the creation date. After a
// switch, storing must not write its counts into the new project; the first use reads the new
// section instead.
TEST_F(LokZaehler, NachDemProjektwechselBleibenDieAltenZaehlerDraussen) {
  zaehlen(zug({"L1"}), 500, 1);
  project::File neu = projekt;
  neu.Project.Created = "2026-06-01";
  (void)neu.PutSection(kLokZaehlerAbschnitt, json::Raw(R"({"L2":{"offenMeter":1,"offenSekunden":1,"meter":9,"sekunden":9}})"));
  {
    base::MutexLock l(s->mu);
    s->project = neu;
    // The save right after the switch, before anything used the record: the old counts are of
    // another project.
    s->lokWartung().lokZaehlerAblegenLocked();
  }
  EXPECT_EQ(abschnitt(), R"({"L2":{"offenMeter":1,"offenSekunden":1,"meter":9,"sekunden":9}})");
  // The first use binds the record to the new project and its section.
  zaehlen(zug({"L2"}), 100, 1);
  EXPECT_EQ(werte("L1").meter, 0);
  EXPECT_EQ(werte("L2").meter, 10);
  {
    base::MutexLock l(s->mu);
    s->lokWartung().lokZaehlerAblegenLocked();
  }
  EXPECT_EQ(abschnitt(), R"({"L2":{"offenMeter":2,"offenSekunden":2,"meter":10,"sekunden":10}})");
}

TEST_F(LokZaehler, SichernNurNachAenderung) {
  s->lokWartung().lokZaehlerSichern();
  EXPECT_EQ(speichern, 0);
  zaehlen(zug({"L1"}), 5, 0.1);
  s->lokWartung().lokZaehlerSichern();
  EXPECT_EQ(speichern, 1);
}

TEST_F(LokZaehler, EinZweiterWeckrufWirdVerworfen) {
  // The loop is not running: the first signal waits, the others are dropped without blocking.
  for (int i = 0; i < 3; ++i) s->lokWartung().wecken();
  EXPECT_EQ(s->lokWartung().wecker.len(), 1u);
}

// The default of 144000 s goes to locomotives whose interval is 0, so A and C get it and B keeps
// its 7200. The section written with it marks the project as done, which is why the second call
// changes nothing.
TEST_F(LokZaehler, VorgabeEinmalJeProjektUndNichtImTrockenlauf) {
  projekt.Locos = {lok("A"), lok("B", 7200), lok("C")};
  s = bauen();
  s->projektLauf().scheduleFollowerSave = [this] { ++speichern; };
  {
    base::MutexLock l(s->mu);
    s->simOn = true;
  }
  s->lokWartung().lokWartungVorgabeEinmal("Projekt laden");
  {
    base::MutexLock l(s->mu);
    // The dry run leaves no section behind; otherwise the later real call would take the default
    // as already given.
    EXPECT_FALSE(*s->project.ReadSection(kLokWartungVorgabeAbschnitt));
    EXPECT_EQ(s->project.Locos[0].WartungSekunden, 0);
    s->simOn = false;
  }
  s->lokWartung().lokWartungVorgabeEinmal("Projekt laden");
  s->lokWartung().lokWartungVorgabeEinmal("Projekt laden");
  base::MutexLock l(s->mu);
  EXPECT_EQ(s->project.Locos[0].WartungSekunden, 144000);
  EXPECT_EQ(s->project.Locos[1].WartungSekunden, 7200);
  EXPECT_EQ(s->project.Locos[2].WartungSekunden, 144000);
  lokWartungVorgabe v;
  ASSERT_TRUE(*s->project.ReadSection(kLokWartungVorgabeAbschnitt, v));
  EXPECT_EQ(v.loks, 2);
  EXPECT_FALSE(v.am.empty());
  int eintraege = 0;
  for (const json::Value& e : s->project.Logbuch) {
    if (e.find("kind")->asString() != "wartung") continue;
    ++eintraege;
    EXPECT_EQ(e.find("msg")->asString(),
              "Wartung: 2 Loks haben die Vorgabe 40 h Betriebszeit bekommen — im Lokprofil änderbar.");
    EXPECT_EQ(e.find("sev")->asNumber(), 1);
  }
  EXPECT_EQ(eintraege, 1);
  // The logbook entry asks for the save too.
  EXPECT_GE(speichern, 1);
}

// The distance and time texts themselves are the vehicle sync's (tested there).
TEST(LokWartungTexte, Grund) {
  lokWartungStand st;
  st.faellig = true;
  EXPECT_EQ(lokWartungGrund(st), "Wartung fällig.");
  // The measures go in as operating time, distance, days and come out as days, distance, operating
  // time: the text has its own fixed order. Days are left out until their due flag is set.
  st.masse["sekunden"] = {144000, 144000, 0, true};
  st.masse["meter"] = {12345, 10000, 0, true};
  st.masse["tage"] = {100, 365, 265, false};
  EXPECT_EQ(lokWartungGrund(st), "Wartung fällig — Strecke 12,3 km von 10 km, Betriebszeit 40 h von 40 h.");
  // The flag decides, not the numbers: 100 of 365 days is listed as soon as faellig is true.
  st.masse["tage"].faellig = true;
  EXPECT_EQ(lokWartungGrund(st),
            "Wartung fällig — Zeit 100 von 365 Tagen, Strecke 12,3 km von 10 km, Betriebszeit 40 h von 40 h.");
}

// The fetch time is left out of the comparison, which lets a repeated fetch pass as unchanged. Two
// missing statuses are equal, while one missing is a difference.
TEST(LokWartungTexte, GleichOhneGeholt) {
  lokWartungStand a;
  a.lokId = 5;
  a.geholt = "2026-01-01T10:00:00+01:00";
  lokWartungStand b = a;
  b.geholt = "2026-01-01T10:10:00+01:00";
  EXPECT_TRUE(lokWartungGleich(&a, &b));
  EXPECT_TRUE(lokWartungGleich(nullptr, nullptr));
  EXPECT_FALSE(lokWartungGleich(&a, nullptr));
  b.zaehler.meter_gesamt = 1;
  EXPECT_FALSE(lokWartungGleich(&a, &b));
}

// The rule gives what to send and what to show. Blank text or today's date leaves both empty. An
// earlier day is sent as noon local time, so 2026-03-03 becomes 12:00 on that day and shows as
// 03.03.2026. A full timestamp is sent as written and may lie 30 s ahead, but not 2 min. A day
// that does not exist, such as 2026-02-30, is refused.
TEST(LokWartungTexte, Datumsregel) {
  // Noon local time on 2026-03-10.
  const base::Time jetzt = base::fromCivilLocal({2026, 3, 10, 12, 0, 0, 0});
  const auto rfc = [&](base::Duration d) { return base::formatRFC3339(jetzt.add(d)); };
  struct fall {
    std::string text;
    bool ok;
    std::string senden, anzeige;
  };
  for (const fall& f : std::vector<fall>{
           {"  ", true, "", ""},
           {"2026-03-11", false, "", ""},
           {"2026-03-10", true, "", ""},
           {"2026-03-03", true, base::formatRFC3339(base::fromCivilLocal({2026, 3, 3, 12, 0, 0, 0})), "03.03.2026"},
           {"2026-02-30", false, "", ""},
           {"gestern", false, "", ""},
           {rfc(30s), true, rfc(30s), "10.03.2026"},
           {rfc(2min), false, "", ""},
           {"2026-03-01T08:00:00+02:00", true, "2026-03-01T08:00:00+02:00", "01.03.2026"},
       }) {
    SCOPED_TRACE(f.text);
    const lokWartungZeitpunktErgebnis e = lokWartungZeitpunkt(f.text, jetzt);
    EXPECT_EQ(e.ok, f.ok);
    EXPECT_EQ(e.senden, f.senden);
    EXPECT_EQ(e.anzeige, f.anzeige);
  }
}

}  // namespace
}  // namespace talvor::server
