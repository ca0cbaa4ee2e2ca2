// Maintenance against the fake portal over HTTPS: the usage report in chunks and its refusals,
// the status fetch with the due marks, the maintenance routes over a real socket, and the loop's
// times on a simulated clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/mutex.h"
#include "server/lokdb/lokdb_fixture.h"
#include "server/lokwartung/lokwartung.h"
#include "server/projekt/lauf.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// A lokId of 0 means the locomotive is not linked; sekunden is the service interval in operating
// seconds, so 144000 is 40 h.
project::Loco lok(const std::string& id, int64_t lokId, int64_t sekunden) {
  project::Loco l;
  l.ID = id;
  l.Name = "Lok " + id;
  l.LokID = lokId;
  l.WartungSekunden = sekunden;
  return l;
}

// L1 and L2 linked with an interval, L3 not linked; open counters as given.
project::File projektMit(const std::string& zaehler = "{}") {
  project::File p;
  p.Project.Created = "2026-05-01";
  p.Locos = {lok("L1", 11, 144000), lok("L2", 12, 144000), lok("L3", 0, 144000)};
  (void)p.PutSection(kLokZaehlerAbschnitt, json::Raw(zaehler));
  // The default was given long ago: loading changes nothing.
  (void)p.PutSection(kLokWartungVorgabeAbschnitt, lokWartungVorgabe{"2026-05-01T10:00:00+02:00", 0});
  return p;
}

// Open values and totals start out equal, so a test can tell them apart later: a report lowers the
// open values and leaves the totals alone.
std::string offen(double meter, double sekunden) {
  return base::sprintf(R"({"offenMeter":%v,"offenSekunden":%v,"meter":%v,"sekunden":%v})", meter, sekunden,
                       meter, sekunden);
}

std::vector<std::string> koerper(const std::vector<fakes::PortalAnfrage>& a) {
  std::vector<std::string> r;
  for (const fakes::PortalAnfrage& x : a) r.push_back(x.body);
  return r;
}

// Takes s.mu itself, so call it without the lock. The values are returned as a copy and can be
// compared after the lock is released.
LokWartung::zaehlerWerte werte(Server& s, const std::string& id) {
  base::MutexLock l(s.mu);
  return s.lokWartung().lokZaehlerFuerLocked(id);
}

std::vector<json::Value> wartungsLogbuch(Server& s) {
  base::MutexLock l(s.mu);
  std::vector<json::Value> r;
  for (const json::Value& e : s.project.Logbuch)
    if (e.find("kind")->asString() == "wartung") r.push_back(e);
  return r;
}

constexpr const char* kFaellig =
    R"({"faellig":true,"masse":{"meter":{"verbraucht":12345,"intervall":10000,"rest":0,"faellig":true},)"
    R"("sekunden":{"verbraucht":144000,"intervall":144000,"rest":0,"faellig":true}}})";

// One usage request carries at most 1000000 m and 86400 s here, in whole units. The 2500000.7 m
// and 100000.2 s of L1 thus need three requests: 1000000 m with 86400 s, 1000000 m with the
// remaining 13600 s, and 500000 m with 0 s. The fractions 0.7 and 0.2 stay open for a later
// report.
TEST(LokWartungPortal, MeldungInStueckenReste) {
  LokDbServer s(projektMit(R"({"L1":)" + offen(2500000.7, 100000.2) + R"(,"L2":)" + offen(0.9, 0.5) + "}"));
  s.anmelden();
  int speichern = 0;
  s.server->projektLauf().scheduleFollowerSave = [&] { ++speichern; };
  ASSERT_TRUE(s.server->lokWartung().lokWartungDurchgang("", true));
  EXPECT_EQ(koerper(s.portal.anfragen("/loks/11/usage")),
            (std::vector<std::string>{R"({"meter":1000000,"sekunden":86400})", R"({"meter":1000000,"sekunden":13600})",
                                      R"({"meter":500000,"sekunden":0})"}));
  // L2 has 0.9 m and 0.5 s open, less than one whole unit of either, so no request goes out for
  // it.
  EXPECT_EQ(s.portalZahl("/loks/12/usage"), 0u);
  const LokWartung::zaehlerWerte w = werte(*s.server, "L1");
  EXPECT_NEAR(w.offenMeter, 0.7, 1e-6);
  EXPECT_NEAR(w.offenSekunden, 0.2, 1e-6);
  EXPECT_NEAR(w.meter, 2500000.7, 1e-6);
  EXPECT_EQ(s.portal.nutzung(11).meter, 2500000);
  EXPECT_GE(speichern, 1);
}

// A refusal for one locomotive must not hold up the others or be repeated in each pass. It is
// remembered for the loaded project, logged once, and forgotten when another project is activated.
TEST(LokWartungPortal, VerweigerteLokWirdUebersprungenBisZumProjektwechsel) {
  const std::string zaehler = R"({"L1":)" + offen(5, 5) + R"(,"L2":)" + offen(5, 5) + "}";
  LokDbServer s(projektMit(zaehler));
  s.anmelden();
  s.portal.setzen("POST /loks/11/usage", fakes::FakePortal::fehler(403, "nur_lesen"));
  const std::string zeile =
      "Lok-Wartung: Lok L1 (Datenbank #11) nimmt keine gefahrene Strecke an (Status 403, nur_lesen) — sie wird "
      "hier weiter gezählt.";
  ASSERT_TRUE(s.server->lokWartung().lokWartungDurchgang("", true));
  EXPECT_EQ(s.logZahl(zeile), 1u);
  EXPECT_EQ(s.portalZahl("/loks/12/usage"), 1u);
  {
    project::Train t;
    // Both locomotives get 300 cm in 1 s, which is 3 m and 1 s. L1 therefore has something to
    // report as well, and its missing request below comes from the remembered refusal.
    t.Locos = {{"L1", false}, {"L2", false}};
    base::MutexLock l(s.server->mu);
    s.server->lokWartung().lokZaehlenLocked(t, 300, 1);
  }
  ASSERT_TRUE(s.server->lokWartung().lokWartungDurchgang("", true));
  EXPECT_EQ(s.portalZahl("/loks/11/usage"), 1u);
  EXPECT_EQ(s.portalZahl("/loks/12/usage"), 2u);
  EXPECT_EQ(werte(*s.server, "L1").meter, 8);  // it goes on counting here

  project::File anders = projektMit(zaehler);
  // The new project has the same locomotives and counters but another creation date, so the second
  // request for L1 and the second log line come from the switch.
  anders.Project.Created = "2026-06-01";
  s.server->projektLauf().projektAktivieren(anders, s.konfig.pfad() + "/anders.dravotalvor", "Projekt öffnen");
  ASSERT_TRUE(s.server->lokWartung().lokWartungDurchgang("", true));
  EXPECT_EQ(s.portalZahl("/loks/11/usage"), 2u);
  EXPECT_EQ(s.logZahl(zeile), 2u);
}

// A report lowers the open counters when its reply arrives, and by then another project may be
// loaded. The late reply must not lower that project's counters, or distance would be lost there.
TEST(LokWartungPortal, AntwortNachDemProjektwechselSenktNichts) {
  LokDbServer s(projektMit(R"({"L1":)" + offen(5, 5) + "}"));
  s.anmelden();
  // The reply is held back for 500 ms, which is the time the test has to switch projects while the
  // request is under way.
  s.portal.setzen("POST /loks/11/usage", {.body = R"({"meter_gesamt":5,"laufzeit_s":5})",
                                         .verzoegerungMs = 500,
                                         .contentType = "application/json"});
  std::thread pass([&] { (void)s.server->lokWartung().lokWartungDurchgang("L1", true); });
  while (s.portalZahl("/loks/11/usage") == 0) std::this_thread::sleep_for(5ms);
  {
    base::MutexLock l(s.server->mu);
    s.server->project.Project.Created = "2026-07-01";
  }
  // The record is bound to the new project before the reply comes.
  (void)s.server->lokWartung().lokWartungAntwort();
  pass.join();
  // The section in the project still says 5, so the rebound record starts at 5 open metres. Had
  // the late reply been applied, 0 would be left.
  EXPECT_EQ(werte(*s.server, "L1").offenMeter, 5);
}

// The logbook gets an entry when a locomotive turns due, not on each pass that finds it due. The
// test goes through due, still due, no longer due and due again, with one entry after the second
// pass and two at the end.
TEST(LokWartungPortal, FaelligkeitSchreibtEinmalInsLogbuch) {
  LokDbServer s(projektMit());
  s.anmelden();
  s.portal.wartungSetzen(11, kFaellig);
  s.portal.wartungSetzen(12);
  LokWartung& w = s.server->lokWartung();
  ASSERT_TRUE(w.lokWartungDurchgang("", true));
  std::vector<json::Value> lb = wartungsLogbuch(*s.server);
  ASSERT_EQ(lb.size(), 1u);
  EXPECT_EQ(lb[0].find("name")->asString(), "Lok L1");
  // 12345 m is shown as 12,3 km with a decimal comma, and 144000 s as 144000 / 3600 = 40 h.
  EXPECT_EQ(lb[0].find("msg")->asString(),
            "Wartung fällig — Strecke 12,3 km von 10 km, Betriebszeit 40 h von 40 h.");
  EXPECT_EQ(lb[0].find("sev")->asNumber(), 2);
  const std::optional<lokWartungStand> st = w.standLesen("L1");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->lokId, 11);
  EXPECT_FALSE(st->geholt.empty());
  EXPECT_TRUE(w.standLesen("L2"));
  EXPECT_FALSE(w.standLesen("L3"));  // not linked: never asked for

  ASSERT_TRUE(w.lokWartungDurchgang("", true));
  EXPECT_EQ(wartungsLogbuch(*s.server).size(), 1u);
  // A status that is not due clears the mark kept with the counters, which lets the next due
  // status write again.
  s.portal.wartungSetzen(11, R"({"faellig":false})");
  ASSERT_TRUE(w.lokWartungDurchgang("", true));
  EXPECT_FALSE(werte(*s.server, "L1").faellig);
  s.portal.wartungSetzen(11, kFaellig);
  ASSERT_TRUE(w.lokWartungDurchgang("", true));
  EXPECT_EQ(wartungsLogbuch(*s.server).size(), 2u);
}

// Open browsers are told over the event stream when a fetched status differs from the one before.
// The fetch time is left out of that comparison; otherwise each pass would send an event with
// nothing new.
TEST(LokWartungPortal, BrowserHoerenNurVonGeaendertemStand) {
  LokDbServer s(projektMit());
  s.anmelden();
  s.portal.wartungSetzen(11);
  SseStrom strom = sseOeffnen(s.http.adresse(), adminAnfrage("GET", "/api/stream", "", false, "geheim"));
  // The pass must not start before the server has registered the stream, or its event would go out
  // with nobody listening.
  ASSERT_TRUE(verbindungenWerden(*s.server, 1));
  ASSERT_TRUE(s.server->lokWartung().lokWartungDurchgang("", true));
  std::optional<json::Value> ev = strom.naechstes("ui");
  ASSERT_TRUE(ev);
  EXPECT_EQ(*json::marshal(*ev), R"({"ui":{"kind":"lokWartung"}})");
  // Fetched again, equal but for the time of the fetch: nothing to tell.
  ASSERT_TRUE(s.server->lokWartung().lokWartungDurchgang("", true));
  EXPECT_FALSE(strom.naechstes("ui", 1s));
  s.portal.wartungSetzen(11, kFaellig);
  ASSERT_TRUE(s.server->lokWartung().lokWartungDurchgang("", true));
  EXPECT_TRUE(strom.naechstes("ui"));
}

TEST(LokWartungPortal, OhneAnmeldungTutDerDurchgangNichts) {
  LokDbServer s(projektMit(R"({"L1":)" + offen(5, 5) + "}"));
  const base::Result<void> r = s.server->lokWartung().lokWartungDurchgang("", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "abgemeldet");
  EXPECT_TRUE(s.portal.anfragen().empty());
}

// --- Routes ---

class LokWartungRouten : public ::testing::Test {
 protected:
  // With 3.5 m and 7.5 s, a report sends 3 m and 7 s and leaves 0.5 of each open. The fixture does
  // not log in; tests that need the portal call s.anmelden() themselves.
  LokWartungRouten() : s(projektMit(R"({"L1":)" + offen(3.5, 7.5) + "}")) {
    s.portal.wartungSetzen(11);
    s.portal.wartungSetzen(12);
  }
  Antwort eintragen(const std::string& body) { return s.rufen("POST", "/api/lokwartung/eintragen", body); }
  std::vector<std::string> eintragKoerper() {
    std::vector<std::string> r;
    for (const fakes::PortalAnfrage& a : s.portal.anfragen("/loks/11/maintenance"))
      if (a.methode == "POST") r.push_back(a.body);
    return r;
  }
  static std::string datum(base::Time t) { return base::formatDate(t.local()); }
  LokDbServer s;
};

// The list route answers from local data even without a login. With frisch=1 and the id of a
// linked locomotive it first reports and fetches for that one, then answers.
TEST_F(LokWartungRouten, ListeUndAuffrischen) {
  Antwort a = s.rufen("GET", "/api/lokwartung?id=L3&frisch=1");
  ASSERT_EQ(a.status, 200) << a.body;
  json::Value v = a.json();
  EXPECT_FALSE(v.find("angemeldet")->asBool());
  const json::Value* l1 = v.find("loks")->find("L1");
  ASSERT_NE(l1, nullptr);
  EXPECT_EQ(l1->find("lokId")->asNumber(), 11);
  EXPECT_EQ(l1->find("offenMeter")->asNumber(), 3.5);
  EXPECT_TRUE(l1->find("intervalle")->asBool());
  EXPECT_EQ(v.find("loks")->find("L3")->find("lokId"), nullptr);

  s.anmelden();
  // Neither call may reach the portal: L3 is not linked, and the value true does not ask for a
  // refresh the way 1 does.
  ASSERT_EQ(s.rufen("GET", "/api/lokwartung?id=L3&frisch=1").status, 200);
  ASSERT_EQ(s.rufen("GET", "/api/lokwartung?id=L1&frisch=true").status, 200);
  EXPECT_TRUE(s.portal.anfragen().empty());

  a = s.rufen("GET", "/api/lokwartung?id=%20L1%20&frisch=1");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(s.portalZahl("/loks/11/usage"), 1u);
  EXPECT_EQ(s.portalZahl("/loks/11/maintenance"), 1u);
  EXPECT_EQ(s.portalZahl("/loks/12/maintenance"), 0u);
  v = a.json();
  EXPECT_TRUE(v.find("angemeldet")->asBool());
  EXPECT_EQ(v.find("loks")->find("L1")->find("stand")->find("zaehler")->find("meter_gesamt")->asNumber(), 3);
  EXPECT_EQ(v.find("loks")->find("L1")->find("offenSekunden")->asNumber(), 0.5);
  EXPECT_EQ(s.rufen("PUT", "/api/lokwartung").status, 405);
}

// The checks run in a fixed order: readable body, date, known locomotive, link, login. The login
// comes last, which is why the other refusals can be seen here while logged out.
TEST_F(LokWartungRouten, PruefungenVorDemPortal) {
  struct fall {
    std::string body;
    int status;
    std::string code;
  };
  const base::Time jetzt = base::realClock().now();
  // 9000 blanks still make a valid JSON string, so it is the size of the body that gets refused.
  const std::string lang(9000, ' ');
  // A time 2 min ahead is refused, while the entry test further down gets 30 s ahead accepted. The
  // last row has blanks around L1 and still gets as far as the login check, so the id is trimmed.
  for (const fall& f : std::vector<fall>{
           {R"({"id":"L1","notiz":")" + lang + R"("})", 400, "ungueltig"},
           {"{kaputt", 400, "ungueltig"},
           {R"({"id":"L1","zeitpunkt":")" + datum(jetzt.add(24h)) + R"("})", 400, "datum_ungueltig"},
           {R"({"id":"L1","zeitpunkt":")" + base::formatRFC3339(jetzt.add(2min)) + R"("})", 400, "datum_ungueltig"},
           {R"({"id":"L9"})", 404, "unbekannt"},
           {R"({"id":"L3"})", 409, "nicht_verbunden"},
           {R"({"id":" L1 "})", 428, "nicht_angemeldet"},
       }) {
    SCOPED_TRACE(f.body.substr(0, 60));
    const Antwort a = eintragen(f.body);
    EXPECT_EQ(a.status, f.status) << a.body;
    EXPECT_EQ(a.code(), f.code);
  }
  EXPECT_EQ(eintragen(R"({"id":"L1","notiz":")" + lang + R"("})").json().find("message")->asString(),
            "Die Anfrage ist nicht lesbar.");
  s.anmelden();
  for (const fall& f : std::vector<fall>{{R"({"id":"L1","eintrag":0})", 400, "ungueltig"},
                                         {R"({"id":"L3","eintrag":4})", 409, "nicht_verbunden"},
                                         {R"({"id":"L9","eintrag":4})", 404, "unbekannt"}}) {
    const Antwort a = s.rufen("POST", "/api/lokwartung/entfernen", f.body);
    EXPECT_EQ(a.status, f.status) << a.body;
    EXPECT_EQ(a.code(), f.code);
  }
  EXPECT_TRUE(s.portal.anfragen().empty());
}

// An entry runs in three steps: report the open usage, post the entry, fetch the new status. If
// the entry came first, distance driven before the maintenance would reach the portal after it.
TEST_F(LokWartungRouten, EintragenMeldetZuerstUndSchreibtDasLogbuch) {
  s.anmelden();
  const base::Time jetzt = base::realClock().now().local();
  const base::Time vorWoche = jetzt.add(-7 * 24h);
  const base::Civil c = base::civil(vorWoche);
  const std::string note(250, 'n');

  // The date of today leads to a body without zeitpunkt, and the note of 250 characters is cut to
  // 200.
  Antwort a = eintragen(R"({"id":" L1 ","zeitpunkt":")" + datum(jetzt) + R"(","notiz":")" + note + R"("})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json().find("hinweis"), nullptr);
  const std::vector<fakes::PortalAnfrage> alle = s.portal.anfragen();
  ASSERT_GE(alle.size(), 3u);
  EXPECT_THAT(alle[0].pfad, HasSubstr("/loks/11/usage"));
  EXPECT_THAT(alle[1].pfad, HasSubstr("/loks/11/maintenance"));
  EXPECT_EQ(alle[1].methode, "POST");
  EXPECT_EQ(alle[1].body, R"({"notiz":")" + note.substr(0, 200) + R"("})");

  // A past day without a time of day is sent as noon local time, and a note of nothing but blanks
  // is dropped.
  a = eintragen(R"({"id":"L1","zeitpunkt":")" + datum(vorWoche) + R"(","notiz":"   "})");
  ASSERT_EQ(a.status, 200) << a.body;
  base::Civil mittag = c;
  mittag.hour = 12;
  mittag.minute = mittag.second = 0;
  mittag.nanosecond = 0;
  EXPECT_EQ(eintragKoerper().back(),
            R"({"zeitpunkt":")" + base::formatRFC3339(base::fromCivilLocal(mittag)) + R"("})");

  const std::string bald = base::formatRFC3339(base::realClock().now().add(30s));
  ASSERT_EQ(eintragen(R"({"id":"L1","zeitpunkt":")" + bald + R"("})").status, 200);
  EXPECT_EQ(eintragKoerper().back(), R"({"zeitpunkt":")" + bald + R"("})");

  const std::vector<json::Value> lb = wartungsLogbuch(*s.server);
  ASSERT_EQ(lb.size(), 3u);
  EXPECT_EQ(lb[0].find("msg")->asString(), "Wartung eingetragen.");
  EXPECT_EQ(lb[0].find("name")->asString(), "Lok L1");
  EXPECT_EQ(lb[1].find("msg")->asString(),
            base::sprintf("Wartung vom %02d.%02d.%04d nachgetragen.", int64_t{c.day}, int64_t{c.month}, c.year));
  EXPECT_EQ(lb[0].find("sev")->asNumber(), 1);
  // The answer carries the status fetched after the entry.
  EXPECT_EQ(a.json().find("loks")->find("L1")->find("stand")->find("entries")->asArray().size(), 2u);
  EXPECT_EQ(s.portal.wartungsEintraege(11).size(), 3u);

  // Removing reports nothing and writes no logbook entry.
  const size_t meldungen = s.portalZahl("/loks/11/usage");
  a = s.rufen("POST", "/api/lokwartung/entfernen",
              R"({"id":"L1","eintrag":)" + std::to_string(s.portal.wartungsEintraege(11)[0].id) + "}");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json().find("loks")->find("L1")->find("stand")->find("entries")->asArray().size(), 2u);
  EXPECT_EQ(s.portalZahl("/loks/11/usage"), meldungen);
  EXPECT_EQ(wartungsLogbuch(*s.server).size(), 3u);
}

// Portal errors are translated for the browser: 403 and 404 keep their status with a code of their
// own, the 422 becomes 502 with portal_ before the portal's code, a dropped connection becomes 503
// and a refused token 401. Without a code in the reply, portal_ stands alone and the message names
// just the status.
TEST_F(LokWartungRouten, PortalfehlerUndIhreAntworten) {
  s.anmelden();
  struct fall {
    const char* name;
    fakes::PortalAntwort antwort;
    int status;
    std::string code, message;
  };
  for (const fall& f : std::vector<fall>{
           {"403", fakes::FakePortal::fehler(403, "nur_lesen"), 403, "kein_schreibrecht",
            "Für diese Lok fehlt in der Lokdatenbank das Schreibrecht."},
           {"404", fakes::FakePortal::fehler(404, "not_found"), 404, "nicht_gefunden", ""},
           {"422 x_y", fakes::FakePortal::fehler(422, "x_y"), 502, "portal_x_y",
            "Das Portal hat abgelehnt (Status 422, x_y)."},
           {"422", {.status = 422, .body = "{}"}, 502, "portal_", "Das Portal hat abgelehnt (Status 422)."},
           {"zu", {.schliessen = true}, 503, "portal_offline", ""},
           // Last: the portal's refusal of the token marks the account.
           {"401", fakes::FakePortal::fehler(401, "token"), 401, "portal_abgemeldet", ""},
       }) {
    SCOPED_TRACE(f.name);
    // The rule replaces the reply to the entry; the usage report before it still succeeds.
    s.portal.setzen("POST /loks/11/maintenance", f.antwort);
    const Antwort a = eintragen(R"({"id":"L1"})");
    EXPECT_EQ(a.status, f.status) << a.body;
    EXPECT_EQ(a.code(), f.code);
    if (!f.message.empty()) {
      EXPECT_EQ(a.json().find("message")->asString(), f.message);
    }
  }
  EXPECT_TRUE(wartungsLogbuch(*s.server).empty());
}

// When the usage report fails, the entry is not attempted: the answer carries the report's error,
// and the entry reaches neither portal nor logbook.
TEST_F(LokWartungRouten, GescheiterteMeldungVerhindertDenEintrag) {
  s.anmelden();
  s.portal.setzen("POST /loks/11/usage", fakes::FakePortal::fehler(500, "kaputt"));
  const Antwort a = eintragen(R"({"id":"L1"})");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.code(), "portal_kaputt");
  EXPECT_TRUE(eintragKoerper().empty());
  EXPECT_TRUE(wartungsLogbuch(*s.server).empty());
}

// Once the portal has stored the entry, a failed status fetch must not turn the answer into an
// error, since that would invite entering the maintenance twice. The answer stays 200 and carries
// a hint.
TEST_F(LokWartungRouten, NeuerStandNichtHolbarGibtEinenHinweis) {
  s.anmelden();
  s.portal.setzen("GET /loks/11/maintenance", fakes::FakePortal::fehler(500, "weg"));
  Antwort a = eintragen(R"({"id":"L1"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.json().find("hinweis")->asString(),
              HasSubstr("Wartung eingetragen — der neue Stand ließ sich nicht holen: "));
  EXPECT_EQ(s.portal.wartungsEintraege(11).size(), 1u);
  EXPECT_EQ(wartungsLogbuch(*s.server).size(), 1u);
  a = s.rufen("POST", "/api/lokwartung/entfernen",
              R"({"id":"L1","eintrag":)" + std::to_string(s.portal.wartungsEintraege(11)[0].id) + "}");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.json().find("hinweis")->asString(), HasSubstr("der neue Stand ließ sich nicht holen"));
  EXPECT_TRUE(s.portal.wartungsEintraege(11).empty());
}

// A pass and an entry exclude each other. With false as its second argument, the pass returns
// success at once instead of waiting for the other to finish.
TEST_F(LokWartungRouten, HintergrundlaufWartetNichtAufDenEintrag) {
  s.anmelden();
  s.portal.setzen("POST /loks/11/maintenance", {.status = 201, .body = "{}", .verzoegerungMs = 400});
  std::thread route([&] { EXPECT_EQ(eintragen(R"({"id":"L1"})").status, 200); });
  while (s.portal.anfragen("/loks/11/maintenance").empty()) std::this_thread::sleep_for(5ms);
  // The entry's request holds the pass: a background pass gives up at once.
  EXPECT_TRUE(s.server->lokWartung().lokWartungDurchgang("", false));
  EXPECT_EQ(s.portalZahl("/loks/12/maintenance"), 0u);
  route.join();
}

// --- The loop on a simulated clock ---

// The server's tasks run beside the simulated clock, not in its bubble: what a timer starts
// happens in real time after the clock moved, so the test waits for it (a bounded while).
bool bald(const std::function<bool()>& ja) {
  for (int i = 0; i < 1000; ++i) {
    if (ja()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return ja();
}

// The clock stands at 44, 46, 61, 121, 599 and 601 s in turn. The first pass comes at 45 s and the
// second at 600 s, counted from the start; 10 minutes after the first pass would be 645 s. The
// move from 61 to 121 s crosses a save time.
TEST(LokWartungSchleife, ErsterLaufNach45SekundenDannAlle10Minuten) {
  // Declared before the server, so the clock is destroyed after the server that runs on it.
  GesteuerteUhr uhr;
  LokDbServer s(projektMit(), uhr.uhr());
  s.portal.wartungSetzen(11);
  s.portal.wartungSetzen(12);
  std::atomic<int> speichern = 0;
  s.server->projektLauf().scheduleFollowerSave = [&] { ++speichern; };
  s.anmelden();
  const auto holt = [&](size_t n) { return bald([&] { return s.portalZahl("/loks/11/maintenance") == n; }); };
  uhr.weiter(44s);
  EXPECT_TRUE(holt(0));
  uhr.weiter(2s);
  EXPECT_TRUE(holt(1));
  // The 60 s save asks once the counters changed (without a change it asks for nothing; the
  // part's own test shows that, here other parts may ask too).
  uhr.weiter(15s);
  EXPECT_FALSE(s.server->lokWartung().geaendertLesen());
  const int vorher = speichern;
  {
    project::Train t;
    t.Locos = {{"L1", false}};
    base::MutexLock l(s.server->mu);
    s.server->lokWartung().lokZaehlenLocked(t, 50, 1);
  }
  uhr.weiter(60s);
  EXPECT_TRUE(bald([&] { return speichern > vorher; }));
  uhr.weiter(478s);  // 599 s
  EXPECT_TRUE(holt(1));
  uhr.weiter(2s);
  EXPECT_TRUE(holt(2));
  // A wake-up starts a pass at once, without time passing.
  s.server->lokWartung().wecken();
  EXPECT_TRUE(holt(3));
}

}  // namespace
}  // namespace talvor::server
