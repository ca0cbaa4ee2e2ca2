// The group sync in the running server: fetching the portal's CVs and speed lists over HTTPS
// (at most six at once, ending with the pass's context), applying group changes under the
// central lock, the protections of synced and imported fields through the project save route,
// and the upload rows without agreed groups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/json.h"
#include "project/file.h"
#include "server/fahrzeugimport/fahrzeugimport.h"
#include "server/lokdb/gruppen.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/lokdb_fixture.h"
#include "server/lokdb/sync.h"
#include "server/lokdb/sync_schutz.h"

namespace talvor::server {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using namespace std::chrono_literals;

project::LocoFunction fn(int64_t f, std::string name, std::string mode = "toggle") {
  return project::LocoFunction{
      .F = f, .Name = std::move(name), .Mode = std::move(mode), .Icon = ""};
}

project::Loco lok(std::string id, int64_t lokId, std::string name) {
  project::Loco l;
  l.ID = std::move(id);
  l.Name = std::move(name);
  l.LokID = lokId;
  l.Protocol = "dcc";
  l.SpeedSteps = 28;
  return l;
}

project::File anlage(int loks = 2) {
  project::File p = project::Default("1.0.2");
  std::vector<project::Loco> liste;
  for (int i = 1; i <= loks; ++i)
    liste.push_back(lok("l" + std::to_string(i), i, "Lok " + std::to_string(i)));
  liste[0].Name = "BR 01";
  liste[0].Functions = {fn(0, "Licht")};
  liste[0].SpeedCurve.Forward = {0, 125};
  p.Locos = json::List<project::Loco>(std::move(liste));
  project::Wagon w;
  w.ID = "w1";
  w.Name = "Gw";
  w.LokID = 50;
  p.Wagons = json::List<project::Wagon>({w});
  return p;
}

lokSyncGruppenTat tat(std::string fz, int64_t lokId, std::string gruppe, bool herunter,
                      bool hinauf = false) {
  return lokSyncGruppenTat{.FzID = std::move(fz),
                           .Name = "Lok",
                           .LokID = lokId,
                           .Gruppe = std::move(gruppe),
                           .Herunter = herunter,
                           .Hinauf = hinauf};
}

TEST(LokSyncGruppenHolen, HoechstensSechsUndFehlschlaege) {
  LokDbServer s(anlage());
  LokSync& sync = s.server->lokdb().sync();
  const portalClient c = s.server->portal().client(true);
  std::vector<lokSyncGruppenTat> taten;
  for (int64_t id = 1; id <= 10; ++id) {
    s.portal.cvsSetzen(id, R"([{"cv":29,"value":)" + std::to_string(id) + R"(,"protocol":"DCC"}])");
    s.portal.speedsSetzen(id, R"([{"step":1,"speed":2.5,"direction":"reverse"}])");
    taten.push_back(tat("l" + std::to_string(id), id, "#cvs", true));
    taten.push_back(tat("l" + std::to_string(id), id, "#kennlinie", true, true));
  }
  // Only taken groups are fetched, and function keys only for "#tasten".
  taten.push_back(tat("l11", 11, "#cvs", false, true));
  taten.push_back(tat("l1", 1, "#tasten", false, true));
  s.portal.fkeysSetzen(1, R"([{"fkey_nr":3,"name":"Horn"}])");
  s.portal.setzen("/loks/3/cvs", fakes::FakePortal::fehler(500, "kaputt"));
  s.portal.messVerzoegerung(60);
  s.portal.hoechstVergessen();
  const lokSyncGruppenDrueben d =
      sync.lokSyncGruppenHolen(base::Context::background(), c, "tok-7", taten);
  EXPECT_LE(s.portal.hoechstOffen(), 6);
  EXPECT_GE(s.portal.hoechstOffen(), 2);
  EXPECT_EQ(d.cvs.size(), 9u);
  EXPECT_FALSE(d.cvs.contains(3));
  ASSERT_TRUE(d.cvs.contains(7));
  ASSERT_EQ(d.cvs.at(7).size(), 1u);
  EXPECT_EQ(d.cvs.at(7)[0].Value, 7);
  EXPECT_EQ(d.speeds.size(), 10u);
  EXPECT_EQ(d.speeds.at(4)[0].Direction, "reverse");
  EXPECT_EQ(d.speeds.at(4)[0].Speed, 2.5);
  EXPECT_EQ(s.portalZahl("/loks/11/cvs"), 0u);
  ASSERT_TRUE(d.tasten.contains(1));
  EXPECT_EQ(d.tasten.at(1)[0].Name, "Horn");
  // The vehicle whose CVs failed has no usable group.
  project::Loco l3 = lok("l3", 3, "Lok 3");
  EXPECT_FALSE(
      lokSyncGruppenRechnen(d, tat("l3", 3, "#cvs", true), lokdbVon(l3), lokDbEintrag{.ID = 3})
          .second);
}

TEST(LokSyncGruppenHolen, EndetMitDemKontext) {
  LokDbServer s(anlage());
  LokSync& sync = s.server->lokdb().sync();
  const portalClient c = s.server->portal().client(true);
  s.portal.cvsSetzen(1, "[]");
  s.portal.cvsSetzen(2, "[]");
  s.portal.setzen("/loks/2/cvs", {.stocken = true});
  s.portal.setzen("/loks/2/speeds", {.verzoegerungMs = 60'000});
  base::WithCancel frist = base::withTimeout(base::Context::background(), 400ms, base::realClock());
  const auto start = std::chrono::steady_clock::now();
  const lokSyncGruppenDrueben d = sync.lokSyncGruppenHolen(
      frist.ctx, c, "tok-7",
      {tat("l1", 1, "#cvs", true), tat("l2", 2, "#cvs", true), tat("l2", 2, "#kennlinie", true)});
  // Every fetch has ended when it returns: nothing is left running past the deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(d.cvs.contains(1));
  EXPECT_FALSE(d.cvs.contains(2));
  EXPECT_TRUE(d.speeds.empty());
}

// Runs the group apply on the server's project.
lokSyncGruppenErgebnis anwenden(
    Server& s, lokSyncAnlage& st, const std::vector<lokSyncGruppenAenderung>& a,
    const std::set<std::string>& hoch = {},
    const std::map<std::string, std::map<std::string, std::string>>& abgelehnt = {},
    base::Time zeit = base::realClock().now()) {
  base::MutexLock l(s.mu);
  return [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    return s.lokdb().sync().lokSyncGruppenAnwendenLocked(st, a, hoch, abgelehnt, zeit);
  }();
}

project::Loco projektLok(Server& s, const std::string& id) {
  base::MutexLock l(s.mu);
  for (const project::Loco& x : s.project.Locos)
    if (x.ID == id) return x;
  return {};
}

std::string hashVon(Server& s, const std::string& id, std::string_view gruppe) {
  const project::Loco l = projektLok(s, id);
  return lokSyncGruppenHash(gruppe, lokdbVon(l)).first;
}

lokSyncExtra hoch(std::string id, std::string label) {
  return lokSyncExtra{
      .LocalID = std::move(id), .EntityID = 1, .Typ = "x", .Label = std::move(label)};
}

size_t schutzZahl(Server& s, const std::string& id) {
  base::MutexLock l(s.mu);
  return [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
    auto& schutz = s.lokdb().sync().schutz;
    auto it = schutz.find(id);
    return it == schutz.end() ? size_t{0} : it->second.size();
  }();
}

TEST(LokSyncGruppenAnwenden, BeispielUndSonderfaelle) {
  LokDbServer s(anlage());
  Server& srv = *s.server;
  lokSyncAnlage st;
  st.LokalSeit["l1"]["#kennlinie"] = "2024-05-17T11:00:00Z";
  lokSyncGruppenAenderung tasten{.Tat = tat("l1", 1, "#tasten", true)};
  tasten.Tat.Name = "BR 01";
  tasten.Tat.Hash = hashVon(srv, "l1", "#tasten");
  tasten.Funktionen = std::vector<project::LocoFunction>{fn(0, "Licht"), fn(1, "Horn", "momentary"),
                                                         fn(2, "Glocke")};
  tasten.NachHash = "tasten-nach";
  tasten.Herunter = "3 Funktionstasten";
  lokSyncGruppenAenderung cvs{.Tat = tat("l1", 1, "#cvs", true)};
  cvs.Tat.Name = "BR 01";
  cvs.Tat.Hash = hashVon(srv, "l1", "#cvs");
  cvs.CVs = std::vector<project::LocoCV>{{.CV = 1, .Value = 3}, {.CV = 29, .Value = 6}};
  cvs.NachHash = "cvs-nach";
  cvs.Herunter = "2 CVs";
  lokSyncGruppenAenderung kurve{.Tat = tat("l1", 1, "#kennlinie", false, true)};
  kurve.Tat.Name = "BR 01";
  kurve.Tat.Hash = hashVon(srv, "l1", "#kennlinie");
  kurve.Hinauf = {hoch("l1|#kennlinie|speedForward", "Kennlinie")};
  kurve.NachHash = kurve.Tat.Hash;

  lokSyncGruppenErgebnis e =
      anwenden(srv, st, {tasten, cvs, kurve}, {"l1|#kennlinie|speedForward"});
  EXPECT_THAT(
      e.zeilen,
      ElementsAre(Pair("BR 01", "Aus der Lokdatenbank übernommen: 3 Funktionstasten, 2 CVs."),
                  Pair("BR 01", "An die Lokdatenbank geschickt: Kennlinie.")));
  ASSERT_EQ(e.zurufe.size(), 1u);
  EXPECT_THAT(e.zurufe[0], HasSubstr(R"("functions":[)"));
  EXPECT_THAT(e.zurufe[0], HasSubstr(R"("cvs":[)"));
  EXPECT_THAT(e.zurufe[0], HasSubstr(R"("id":"l1")"));
  EXPECT_TRUE(e.geaendert);
  EXPECT_EQ(st.Stand["l1"]["#tasten"], "tasten-nach");
  EXPECT_EQ(st.Stand["l1"]["#cvs"], "cvs-nach");
  EXPECT_EQ(st.Stand["l1"]["#kennlinie"], kurve.NachHash);
  EXPECT_FALSE(st.LokalSeit.contains("l1"));
  const project::Loco l1 = projektLok(srv, "l1");
  ASSERT_EQ(l1.Functions.size(), 3u);
  EXPECT_EQ(l1.Functions[1].Mode, "momentary");
  ASSERT_EQ(l1.CVs.size(), 2u);
  EXPECT_EQ(schutzZahl(srv, "l1"), 2u);

  // Edited since the plan: its hash no longer matches, nothing of it is written.
  lokSyncAnlage st2;
  tasten.Tat.Hash = "veraltet";
  e = anwenden(srv, st2, {tasten});
  EXPECT_FALSE(e.geaendert);
  EXPECT_TRUE(e.zeilen.empty() && e.zurufe.empty());
  EXPECT_TRUE(st2.Stand.empty());

  // A second key take-over within the half hour replaces the first protection.
  tasten.Tat.Hash = hashVon(srv, "l1", "#tasten");
  tasten.Funktionen = std::vector<project::LocoFunction>{fn(0, "Licht")};
  (void)anwenden(srv, st2, {tasten});
  EXPECT_EQ(schutzZahl(srv, "l1"), 2u);

  // Deferred: only its marker, no text, no notice.
  lokSyncGruppenAenderung auf{.Tat = tat("l2", 2, "#kennlinie", true, true)};
  auf.Tat.Hash = hashVon(srv, "l2", "#kennlinie");
  auf.Aufschub = true;
  auf.NachHash = "k";
  st2.LokalSeit["l2"]["#kennlinie"] = "2024-05-17T11:00:00Z";
  e = anwenden(srv, st2, {auf});
  EXPECT_TRUE(e.geaendert);
  EXPECT_TRUE(e.zeilen.empty() && e.zurufe.empty());
  EXPECT_EQ(st2.Stand["l2"]["#kennlinie"], "k|aufgeschoben");
  EXPECT_FALSE(st2.LokalSeit.contains("l2"));

  // A wagon has no CV group: nothing is written.
  lokSyncGruppenAenderung wagen{.Tat = tat("w1", 50, "#cvs", true)};
  wagen.Tat.Wagen = true;
  wagen.CVs = std::vector<project::LocoCV>{{.CV = 1, .Value = 3}};
  wagen.Herunter = "1 CVs";
  lokSyncAnlage st3;
  e = anwenden(srv, st3, {wagen});
  EXPECT_FALSE(e.geaendert);
  EXPECT_TRUE(e.zeilen.empty() && e.zurufe.empty() && st3.Stand.empty());

  // Three key uploads: one stored, one refused, one unanswered: not settled, the first named.
  lokSyncGruppenAenderung drei{.Tat = tat("l2", 2, "#tasten", false, true)};
  drei.Tat.Name = "Lok 2";
  drei.Tat.Hash = hashVon(srv, "l2", "#tasten");
  drei.Hinauf = {hoch("l2|#tasten|0", "Taste F1"), hoch("l2|#tasten|1", "Taste F2"),
                 hoch("l2|#tasten|2", "Taste F3")};
  drei.NachHash = "neu";
  e = anwenden(srv, st3, {drei}, {"l2|#tasten|1"}, {{"l2|#tasten|0", {}}});
  EXPECT_THAT(e.zeilen, ElementsAre(Pair("Lok 2", "An die Lokdatenbank geschickt: Taste F1.")));
  EXPECT_FALSE(st3.gemeinsam("l2", "#tasten"));
  // A failed sync up settles nothing that had uploads.
  e = anwenden(srv, st3, {drei});
  EXPECT_TRUE(e.zeilen.empty());
  EXPECT_FALSE(st3.gemeinsam("l2", "#tasten"));
  // Refused counts as settled, without a text.
  e = anwenden(srv, st3, {drei}, {},
               {{"l2|#tasten|0", {}}, {"l2|#tasten|1", {}}, {"l2|#tasten|2", {}}});
  EXPECT_TRUE(e.zeilen.empty());
  EXPECT_EQ(st3.Stand["l2"]["#tasten"], "neu");

  // Nothing to take or send: the hash is recorded, nothing told.
  lokSyncGruppenAenderung gleich{.Tat = tat("l2", 2, "#cvs", true, true)};
  gleich.Tat.Hash = hashVon(srv, "l2", "#cvs");
  gleich.NachHash = gleich.Tat.Hash;
  lokSyncAnlage st4;
  e = anwenden(srv, st4, {gleich});
  EXPECT_TRUE(e.geaendert);
  EXPECT_TRUE(e.zeilen.empty() && e.zurufe.empty());
  ASSERT_TRUE(st4.gemeinsam("l2", "#cvs"));
  EXPECT_EQ(*st4.gemeinsam("l2", "#cvs"), "");
}

// The server's project and a browser copy of it.
project::File projekt(Server& s) {
  base::MutexLock l(s.mu);
  return s.project;
}

int speichern(LokDbServer& s, const project::File& p) {
  return s.rufen("POST", "/api/project/save", *json::marshal(p)).status;
}

// Takes function keys and CVs for l1 over from the portal, as a pass at `zeit` would.
void tastenUndCvsUebernehmen(Server& srv, base::Time zeit) {
  lokSyncAnlage st;
  const project::Loco l = projektLok(srv, "l1");
  project::Loco nach = l;
  nach.Functions = {fn(0, "Licht"), fn(4, "Pfiff", "momentary")};
  nach.CVs = {{.CV = 3, .Value = 9}};
  lokSyncGruppenAenderung t{.Tat = tat("l1", 1, "#tasten", true)};
  t.Tat.Hash = lokSyncTastenHash(lokdbVon(l));
  t.Funktionen = std::vector<project::LocoFunction>(nach.Functions);
  t.NachHash = lokSyncTastenHash(lokdbVon(nach));
  t.Herunter = "1 Funktionstasten";
  lokSyncGruppenAenderung c{.Tat = tat("l1", 1, "#cvs", true)};
  c.Tat.Hash = lokSyncCvHash(&l);
  c.CVs = std::vector<project::LocoCV>(nach.CVs);
  c.NachHash = lokSyncCvHash(&nach);
  c.Herunter = "1 CVs";
  (void)anwenden(srv, st, {t, c}, {}, {}, zeit);
}

void anstossLeeren(LokSync& sync) {
  while (sync.anstoss.tryRecv()) {
  }
}

TEST(LokSyncSchutz, BrowserKopieUeberDasSpeichern) {
  LokDbServer s(anlage());
  Server& srv = *s.server;
  LokSync& sync = srv.lokdb().sync();
  // The running sync loop would take each nudge at once; without it the trigger shows what the
  // saves left there.
  srv.lokdb().stop();
  const project::File alt = projekt(srv);
  const base::Time jetzt = srv.clock().now();
  tastenUndCvsUebernehmen(srv, jetzt);
  anstossLeeren(sync);

  // The stale copy comes back unchanged: the synced lists return, the protections stay.
  ASSERT_EQ(speichern(s, alt), 200);
  project::Loco l1 = projektLok(srv, "l1");
  ASSERT_EQ(l1.Functions.size(), 2u);
  EXPECT_EQ(l1.Functions[1].Name, "Pfiff");
  ASSERT_EQ(l1.CVs.size(), 1u);
  EXPECT_EQ(l1.CVs[0].Value, 9);
  EXPECT_EQ(schutzZahl(srv, "l1"), 2u);
  EXPECT_TRUE(sync.anstoss.tryRecv());
  EXPECT_FALSE(sync.anstoss.tryRecv());

  // Two saves while a signal waits leave one.
  ASSERT_EQ(speichern(s, projekt(srv)), 200);
  ASSERT_EQ(speichern(s, projekt(srv)), 200);
  EXPECT_TRUE(sync.anstoss.tryRecv());
  EXPECT_FALSE(sync.anstoss.tryRecv());
  EXPECT_EQ(schutzZahl(srv, "l1"), 2u);

  // The user's own third value stays, and that protection goes; the other still acts.
  project::File eigen = alt;
  eigen.Locos[0].Functions = {fn(7, "Eigen")};
  ASSERT_EQ(speichern(s, eigen), 200);
  l1 = projektLok(srv, "l1");
  ASSERT_EQ(l1.Functions.size(), 1u);
  EXPECT_EQ(l1.Functions[0].Name, "Eigen");
  ASSERT_EQ(l1.CVs.size(), 1u);
  EXPECT_EQ(schutzZahl(srv, "l1"), 1u);
}

TEST(LokSyncSchutz, AbgelaufenUndVerschwunden) {
  LokDbServer s(anlage());
  Server& srv = *s.server;
  const project::File alt = projekt(srv);
  // Taken over 31 minutes ago: the protection has ended, the browser's old value stays.
  tastenUndCvsUebernehmen(srv, srv.clock().now().add(-31min));
  {
    base::MutexLock l(srv.mu);
    [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      // A vehicle the save does not carry keeps its protection until its end.
      srv.lokdb().sync().schutzAblegenLocked("weg",
                                             lokSyncSchutz{.Feld = lokSyncFeldVon("name"),
                                                           .Vorher = "a",
                                                           .Nachher = "b",
                                                           .Bis = srv.clock().now().add(10min)});
    }();
  }
  ASSERT_EQ(speichern(s, alt), 200);
  const project::Loco l1 = projektLok(srv, "l1");
  ASSERT_EQ(l1.Functions.size(), 1u);
  EXPECT_TRUE(l1.CVs.empty());
  EXPECT_EQ(schutzZahl(srv, "l1"), 0u);
  EXPECT_EQ(schutzZahl(srv, "weg"), 1u);
}

TEST(LokSyncSchutz, ZweiSchutzeSehenDieKopieWieSieKam) {
  LokDbServer s(anlage());
  Server& srv = *s.server;
  project::File alt = projekt(srv);
  alt.Locos[0].Type = "steam";
  ASSERT_EQ(speichern(s, alt), 200);
  {
    base::MutexLock l(srv.mu);
    [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      const base::Time bis = srv.clock().now().add(10min);
      LokSync& sync = srv.lokdb().sync();
      srv.project.Locos[0].Type = "electric";
      // Both read the body type: steam (1) became electric (3), and a later one from 3 to 5.
      sync.schutzAblegenLocked(
          "l1", lokSyncSchutz{
                    .Feld = lokSyncFeldVon("lokTyp"), .Vorher = "1", .Nachher = "3", .Bis = bis});
      sync.schutzAblegenLocked(
          "l1",
          lokSyncSchutz{.Feld = lokSyncFeldVon("type"), .Vorher = "3", .Nachher = "5", .Bis = bis});
    }();
  }
  ASSERT_EQ(speichern(s, alt), 200);
  EXPECT_EQ(projektLok(srv, "l1").Type, "electric");
  // The second one saw steam as it arrived, a third value: it is gone.
  EXPECT_EQ(schutzZahl(srv, "l1"), 1u);
}

TEST(LokSyncSchutz, NeueFahrzeugeKommenZurueck) {
  LokDbServer s(anlage());
  Server& srv = *s.server;
  project::File ohne = projekt(srv);
  ohne.Locos.erase(ohne.Locos.begin() + 1);
  ohne.Wagons.clear();
  auto neuSetzen = [&](base::Duration rest) {
    base::MutexLock l(srv.mu);
    [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      srv.lokdb().sync().neuAblegenLocked("l2", srv.clock().now().add(rest));
      srv.lokdb().sync().neuAblegenLocked("w1", srv.clock().now().add(rest));
    }();
  };
  auto neuZahl = [&] {
    base::MutexLock l(srv.mu);
    return [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS { return srv.lokdb().sync().neu.size(); }();
  };
  // Created a minute ago (two minutes' grace): put back into the save that lacks it.
  neuSetzen(60s);
  ASSERT_EQ(speichern(s, ohne), 200);
  project::File p = projekt(srv);
  ASSERT_EQ(p.Locos.size(), 2u);
  EXPECT_EQ(p.Locos[1].ID, "l2");
  ASSERT_EQ(p.Wagons.size(), 1u);
  EXPECT_EQ(neuZahl(), 2u);
  // A save that has them ends the entries.
  ASSERT_EQ(speichern(s, p), 200);
  EXPECT_EQ(neuZahl(), 0u);
  // Three minutes after the creation: not put back, the entry goes.
  neuSetzen(-60s);
  ASSERT_EQ(speichern(s, ohne), 200);
  p = projekt(srv);
  EXPECT_EQ(p.Locos.size(), 1u);
  EXPECT_TRUE(p.Wagons.empty());
  EXPECT_EQ(neuZahl(), 0u);
}

TEST(LokSyncSchutz, ImportUebergabe) {
  LokDbServer s(anlage());
  Server& srv = *s.server;
  const base::Time jetzt = srv.clock().now();
  project::Loco k = lok("x", 0, "BR 01");
  k.Functions = {fn(0, "Licht"), fn(5, "Pfiff")};
  k.LengthCm = 24.5;
  k.Image = "bild.png";
  project::Wagon kw;
  kw.Name = "Gw";
  kw.CVs = {{.CV = 1, .Value = 3}};
  {
    base::MutexLock l(srv.mu);
    [&]() TALVOR_NO_THREAD_SAFETY_ANALYSIS {
      importBilanz b;
      importLokBeiLocked(srv.project, 0, "nachtragen", b, jetzt, k);
      importWagenBeiLocked(srv.project, 0, "nachtragen", b, jetzt, kw);
      b.neu["loco-neu"] = jetzt.add(120s);
      ASSERT_EQ(b.gefuellt.size(), 2u);
      ASSERT_TRUE(srv.fahrzeugimport().importVermerkenLocked);
      srv.fahrzeugimport().importVermerkenLocked(b, jetzt);
      LokSync& sync = srv.lokdb().sync();
      EXPECT_THAT(sync.neu, ElementsAre(Pair("loco-neu", jetzt.add(120s))));
      // The keys and the length were filled; the picture changes no comparison text, and a
      // wagon's CVs are no group of it.
      std::vector<std::string> felder;
      for (const lokSyncSchutz& p : sync.schutz["l1"]) {
        felder.emplace_back(p.Feld->Schluessel);
        EXPECT_EQ(p.Bis, jetzt.add(30min));
        EXPECT_NE(p.Vorher, p.Nachher);
      }
      EXPECT_THAT(felder, ElementsAre("functions", "lengthCm"));
      EXPECT_EQ(sync.schutz["l1"][0].Funktionen.size(), 2u);
      EXPECT_EQ(sync.schutz["l1"][1].Nachher, "245");
      EXPECT_FALSE(sync.schutz.contains("w1"));
    }();
  }
  // A browser copy from before the import gets the filled values back.
  project::File alt = projekt(srv);
  alt.Locos[0].Functions = {fn(0, "Licht")};
  alt.Locos[0].LengthCm = 0;
  ASSERT_EQ(speichern(s, alt), 200);
  const project::Loco l1 = projektLok(srv, "l1");
  EXPECT_EQ(l1.Functions.size(), 2u);
  EXPECT_EQ(l1.LengthCm, 24.5);
}

TEST(LokSyncGruppen, HinaufOhneAbgeglichenes) {
  project::File p = anlage(3);
  p.Locos[1].SpeedCurve.Forward = {10, 20};
  p.Locos[2].CVs = {{.CV = 1, .Value = 3}};
  lokSyncAnlage st;
  st.Stand["l1"]["#kennlinie"] = lokSyncKennlinieHash(&p.Locos[0]);
  st.Stand["l2"]["#kennlinie"] = lokSyncKennlinieHash(&p.Locos[1]);
  st.Stand["l3"]["#cvs"] = "anders";
  st.Stand["w1"]["#kennlinie"] = "";
  ASSERT_TRUE(p.PutSection(kLokSyncAbschnitt, st));
  LokDbServer s(p);
  const std::vector<lokdbFahrzeug> fz = lokdbAusLoks(p.Locos);
  std::vector<lokdbFahrzeug> alle = fz;
  for (const lokdbFahrzeug& w : lokdbAusWagen(p.Wagons)) alle.push_back(w);
  auto zeile = [](std::string id, std::vector<std::string> felder) {
    lokHinaufZeile z{.LocoID = std::move(id)};
    for (std::string& f : felder) z.Felder.push_back(lokHinaufFeld{.Feld = std::move(f)});
    return z;
  };
  const std::vector<lokHinaufZeile> aus = s.server->lokdb().sync().lokHinaufOhneAbgeglichenes(
      {zeile("l1", {"name", "speedForward", "cvs", "speedReverse", "lengthCm"}),
       zeile("l2", {"speedForward"}), zeile("l3", {"cvs"}), zeile("w1", {"speedForward"})},
      alle);
  std::vector<std::string> text;
  for (const lokHinaufZeile& z : aus) {
    std::string t = z.LocoID + ":";
    for (const lokHinaufFeld& f : z.Felder) t += " " + f.Feld;
    text.push_back(t);
  }
  EXPECT_THAT(text, ElementsAre("l1: name cvs lengthCm", "l3: cvs", "w1: speedForward"));

  // A changed curve value is no longer agreed: the curve is offered again.
  p.Locos[0].SpeedCurve.Forward = {0, 126};
  const std::vector<lokHinaufZeile> wieder = s.server->lokdb().sync().lokHinaufOhneAbgeglichenes(
      {zeile("l1", {"speedForward"})}, lokdbAusLoks(p.Locos));
  ASSERT_EQ(wieder.size(), 1u);
  EXPECT_EQ(wieder[0].Felder.size(), 1u);
}

}  // namespace
}  // namespace talvor::server
