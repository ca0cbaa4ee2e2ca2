// The sync task and its pass against the fake portal over HTTPS: the loop's timing on a
// simulated clock, the attempts that give up, the pacing, the change feed's failures, the
// applying of a plan under the central lock, and the vehicles brought in from the database.
// Every request at the fake checks that the server's central lock is free meanwhile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "project/container.h"
#include "project/file.h"
#include "server/fahrzeugimport/fahrzeugimport.h"
#include "server/lokdb/bestand.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/lokdb_fixture.h"
#include "server/lokdb/sync.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------------
// Pure parts.

lokDbEintrag eintrag(const std::string& text) {
  lokDbEintrag e;
  EXPECT_TRUE(json::unmarshal(text, e)) << text;
  return e;
}

TEST(LokSyncBestand, NeueFahrzeugeAusEintraegen) {
  struct Fall {
    const char* eintrag;
    bool wagen;
    const char* name;
    const char* typ;
    double laenge;
    const char* protokoll;
    int64_t stufen;
  };
  const Fall faelle[] = {
      {R"({"id":1,"name":" Silberling ","category_id":7,"length":265})", true, "Silberling",
       "personenwagen", 26.5, "dcc", 28},
      {R"({"id":2,"name":"V 200","category_id":4,"protocol":" MM2 ","throttle_mode":0})", false,
       "V 200", "diesel", 0, "mm2", 14},
      {R"({"id":3,"name":"Sonder","category_id":12,"length":125,"protocol":""})", false, "Sonder",
       "", 12.5, "dcc", 28},
      {R"({"id":812,"name":"   ","throttle_mode":126})", false, "Lok #812", "", 0, "dcc", 126},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.eintrag);
    const lokDbEintrag e = eintrag(f.eintrag);
    ASSERT_EQ(istWagenKategorie(e.CategoryID), f.wagen);
    if (f.wagen) {
      const project::Wagon w = lokSyncWagenAus(e, {});
      EXPECT_TRUE(w.ID.starts_with("wagon-"));
      EXPECT_EQ(w.Name, f.name);
      EXPECT_EQ(w.Type, f.typ);
      EXPECT_DOUBLE_EQ(w.LengthCm, f.laenge);
      EXPECT_EQ(w.Protocol, f.protokoll);
      EXPECT_EQ(w.SpeedSteps, f.stufen);
      EXPECT_EQ(w.LokID, e.ID);
    } else {
      const project::Loco l = lokSyncLokAus(e, {});
      EXPECT_TRUE(l.ID.starts_with("loco-"));
      EXPECT_EQ(l.Name, f.name);
      EXPECT_EQ(l.Type, f.typ);
      EXPECT_DOUBLE_EQ(l.LengthCm, f.laenge);
      EXPECT_EQ(l.Protocol, f.protokoll);
      EXPECT_EQ(l.SpeedSteps, f.stufen);
      EXPECT_EQ(l.LokID, e.ID);
    }
  }
  // The picture is taken only when it was stored; the rest of the record as the entry says.
  const lokDbEintrag e = eintrag(
      R"({"id":9,"name":"E 10","series":" 110 ","number":" 110 312 ","address":10,"image_id":44,)"
      R"("railcom":" RC2 ","decoder":" LokPilot ","acceleration":2.5,"deceleration":3,)"
      R"("front_offset":15,"rear_offset":20,"description":"Blau"})");
  const project::Loco ohne = lokSyncLokAus(e, {});
  EXPECT_EQ(ohne.ImageID, 0);
  EXPECT_EQ(ohne.Image, "");
  const project::Loco l = lokSyncLokAus(e, {44, "Bild", "Anna", "/api/lokbild?id=44"});
  EXPECT_EQ(l.ImageID, 44);
  EXPECT_EQ(l.Image, "/api/lokbild?id=44");
  EXPECT_EQ(l.ImageOwner, "Anna");
  EXPECT_FALSE(l.ImageLocked);
  EXPECT_EQ(l.Class, "110");
  EXPECT_EQ(l.Number, "110 312");
  EXPECT_EQ(l.Address, 10);
  EXPECT_EQ(l.RailCom, "rc2");
  EXPECT_EQ(l.Decoder, "LokPilot");
  EXPECT_DOUBLE_EQ(l.AccelS, 2.5);
  EXPECT_DOUBLE_EQ(l.DecelS, 3);
  EXPECT_DOUBLE_EQ(l.FrontOffset, 1.5);
  EXPECT_DOUBLE_EQ(l.RearOffset, 2);
  EXPECT_EQ(l.Description, "Blau");
  EXPECT_NE(lokSyncLokAus(e, {}).ID, l.ID);
}

TEST(LokSyncBestand, NeueIdsSindVerschieden) {
  std::set<std::string> ids;
  for (int i = 0; i < 10000; ++i) {
    const std::string id = lokSyncNeueID(i % 2 ? "loco-" : "wagon-");
    const std::string rest = id.substr(i % 2 ? 5 : 6);
    ASSERT_EQ(rest.size(), 16u) << id;
    ASSERT_EQ(
        rest.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << id;
    ids.insert(rest);
  }
  EXPECT_EQ(ids.size(), 10000u);
}

TEST(LokSyncBestand, FragenUndNeueNachTags) {
  project::Loco ohneName;
  ohneName.ID = "l0";
  ohneName.Address = 3;
  ohneName.LokID = 40;
  project::Loco br50;
  br50.ID = "l1";
  br50.Name = "BR 50";
  br50.Address = 3;
  br50.LokID = 41;
  project::Loco blau;
  blau.ID = "l2";
  blau.Name = "Blaue Lok";
  blau.Class = "110";
  blau.Address = 17;
  project::Loco nurHier;
  nurHier.ID = "l3";
  nurHier.Name = "Eigenbau";
  project::Wagon wagen;
  wagen.ID = "w1";
  wagen.Name = "Packwagen";
  const std::vector<project::Loco> loks{ohneName, br50, blau, nurHier};
  const std::vector<project::Wagon> wg{wagen};
  const std::vector<lokdbFahrzeug> lv = lokdbAusLoks(loks);
  const std::vector<lokdbFahrzeug> wv = lokdbAusWagen(wg);
  const std::vector<lokDbEintrag> eintraege{
      eintrag(R"({"id":41,"name":"BR 50","address":3,"tags":[{"id":9}]})"),
      // Matches "Blaue Lok": suggested, so not created although it carries the tag.
      eintrag(R"({"id":50,"name":"Blaue Lok","series":"110","address":17,"tags":[{"id":9}]})"),
      eintrag(R"({"id":51,"name":"Neue","address":3,"category_id":4,"tags":[{"id":8},{"id":9}]})"),
      eintrag(R"({"id":52,"name":"Fremd","address":5,"tags":[{"id":8}]})"),
      eintrag(R"({"id":53,"name":"Ignoriert","tags":[{"id":9}]})"),
      eintrag(R"({"id":54,"name":"Wagen","category_id":8,"address":3,"tags":[{"id":9}]})"),
  };
  lokSyncAnlage st;
  st.NurHier["l3"] = true;
  st.Ignoriert[53] = true;

  const lokSyncBestand b = lokSyncBestandPlanen(lv, wv, eintraege, {9}, st, 7);
  ASSERT_EQ(b.fragen.size(), 2u);
  EXPECT_EQ(b.fragen[0].Art, "ohneId");
  EXPECT_EQ(b.fragen[0].FzID, "l2");
  EXPECT_FALSE(b.fragen[0].Wagen);
  EXPECT_EQ(b.fragen[0].Text, "ohne Online-ID");
  EXPECT_EQ(b.fragen[0].LokID, 50);
  EXPECT_EQ(b.fragen[0].Drueben, "50");
  EXPECT_EQ(b.fragen[0].DruebenText, "Blaue Lok");
  EXPECT_THAT(b.fragen[0].Grund, ::testing::MatchesRegex("[0-9]+ Punkte: .+"));
  // A wagon without a candidate of its kind: a question without suggestion.
  EXPECT_EQ(b.fragen[1].FzID, "w1");
  EXPECT_TRUE(b.fragen[1].Wagen);
  EXPECT_EQ(b.fragen[1].LokID, 0);
  EXPECT_EQ(b.fragen[1].Grund, "");

  ASSERT_EQ(b.neu.size(), 2u);
  EXPECT_EQ(b.neu[0].E.ID, 51);
  EXPECT_FALSE(b.neu[0].Wagen);
  // The first non-empty name on the address stands.
  EXPECT_EQ(b.neu[0].AdresseBelegt, "BR 50");
  EXPECT_EQ(b.neu[1].E.ID, 54);
  EXPECT_TRUE(b.neu[1].Wagen);
  EXPECT_EQ(b.neu[1].AdresseBelegt, "");

  const lokSyncBestandZeile z0 = lokSyncNeuZeile(b.neu[0], "Neue");
  EXPECT_EQ(
      z0.text,
      "Aus der Lokdatenbank angelegt (gehört zu den Tags dieser Anlage). Adresse 3 fährt hier "
      "schon als „BR 50“.");
  EXPECT_EQ(z0.schwere, 1);
  const lokSyncBestandZeile z1 = lokSyncNeuZeile(b.neu[1], "Wagen");
  EXPECT_EQ(z1.text, "Aus der Lokdatenbank angelegt (gehört zu den Tags dieser Anlage).");
  EXPECT_EQ(z1.schwere, 0);

  // The project takes every entry: nothing is created, the questions stay.
  const lokSyncBestand alle = lokSyncBestandPlanen(lv, wv, eintraege, {}, st, 7);
  EXPECT_THAT(alle.neu, IsEmpty());
  EXPECT_EQ(alle.fragen.size(), 2u);
}

TEST(LokSyncKonfliktSatz, JeArt) {
  struct Fall {
    const char* art;
    const char* label;
    const char* text;
    const char* grund;
    const char* satz;
  };
  const Fall faelle[] = {
      {"feld", "Adresse", "hier 3, Datenbank 4", "", "Adresse verschieden (hier 3, Datenbank 4)"},
      {"abgelehnt", "Baureihe", "01.10 nicht übernommen", "Schreibschutz",
       "Baureihe nicht übernommen (Schreibschutz)"},
      {"geloescht", "", "", "", "das Fahrzeug wurde in der Datenbank gelöscht"},
  };
  for (const Fall& f : faelle) {
    lokSyncKonflikt k;
    k.Art = f.art;
    k.Label = f.label;
    k.Text = f.text;
    k.Grund = f.grund;
    EXPECT_EQ(lokSyncKonfliktSatz(k), f.satz);
  }
}

// ---------------------------------------------------------------------------------------------
// The running server.

constexpr const char* kEintrag5 =
    R"({"id":5,"name":"BR 01","address":3,"protocol":"dcc","throttle_mode":28,"user_id":7})";

project::File anlage() {
  project::File p = project::Default("1.0.2");
  project::Loco l;
  l.ID = "l1";
  l.Name = "BR 01";
  l.Address = 3;
  l.Protocol = "dcc";
  l.SpeedSteps = 28;
  l.LokID = 5;
  p.Locos = json::List<project::Loco>({l});
  return p;
}

// A server on a clock that stands still until the test moves it, signed in after the start's
// own attempt; the fake counts the requests during which the central lock was held.
class LokSyncLauf : public ::testing::Test {
 protected:
  explicit LokSyncLauf(project::File p = anlage()) : s(std::move(p), uhr.uhr()) {
    s.portal.loksSetzen({kEintrag5});
    // The entry's groups are empty there as here, so the first pass agrees on them.
    s.portal.fkeysSetzen(5, "[]");
    s.portal.cvsSetzen(5, "[]");
    s.portal.speedsSetzen(5, "[]");
    s.portal.syncUpSetzen(R"(["l1"])", "[]");
    s.portal.beiAnfrage([this](const fakes::PortalAnfrage&) {
      // A sender waiting for this answer under the central lock holds it until the answer
      // comes; another task of the server holds it only for a moment. So the lock counts as
      // the sender's only when one holder keeps it over a while.
      const int64_t h = s.server->mu.halter();
      if (h == 0) return;
      for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(1ms);
        if (s.server->mu.halter() != h) return;
      }
      ++unterSperre;
    });
    // The start's trigger runs out without a token.
    uhr.weiter(5s);
    ruhig();
    s.anmelden();
  }
  ~LokSyncLauf() override {
    EXPECT_EQ(unterSperre.load(), 0) << "portal asked under the central lock";
  }

  LokSync& sync() { return s.server->lokdb().sync(); }
  // A trigger, and time for the sync task to take it before the clock moves on.
  void anstossen(bool ganz = true) {
    sync().anstossen(ganz);
    std::this_thread::sleep_for(150ms);
  }
  void laufen() { sync().lokSyncLaufen(base::Context::background()); }
  // A full pass asked for without a trigger: the running loop then starts no pass of its own
  // beside the one the test runs directly.
  void vollVerlangen() { sync().voll.store(true); }
  // Waits until no pass runs.
  void ruhig() {
    for (int i = 0; i < 400; ++i) {
      if (sync().lauf.tryLock()) {
        sync().lauf.unlock();
        std::this_thread::sleep_for(50ms);
        if (sync().lauf.tryLock()) {
          sync().lauf.unlock();
          return;
        }
      }
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "pass does not end";
  }
  // Waits until the fake saw `n` requests for the path.
  bool anfragenBis(const std::string& pfad, size_t n) {
    for (int i = 0; i < 400; ++i) {
      if (s.portalZahl(pfad) >= n) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }
  std::string pfad() {
    base::MutexLock l(s.server->mu);
    return s.server->projectPath;
  }
  project::Loco lok(size_t i = 0) {
    base::MutexLock l(s.server->mu);
    return s.server->project.Locos.at(i);
  }
  // The logbook without the program's own watchdog: a simulated clock moved on by seconds at
  // once can look like a hang to it on a busy machine.
  std::vector<json::Value> logbuch() {
    base::MutexLock l(s.server->mu);
    std::vector<json::Value> aus;
    for (const json::Value& e : s.server->project.Logbuch)
      if (const json::Value* n = e.find("name"); !n || !n->isString() || n->asString() != "Sirdal")
        aus.push_back(e);
    return aus;
  }
  lokSyncAnlage aufPlatte() {
    lokSyncAnlage st;
    base::Result<project::File> f = project::Load(pfad());
    if (f) (void)f->ReadSection(kLokSyncAbschnitt, st);
    return st;
  }

  GesteuerteUhr uhr;
  LokDbServer s;
  std::atomic<int> unterSperre{0};
};

std::string feld(const json::Value& v, const char* k) {
  const json::Value* x = v.find(k);
  return x && x->isString() ? x->asString() : "";
}

TEST_F(LokSyncLauf, VersucheDieNichtFragen) {
  // A pass runs: the attempt returns at once and leaves the full-pass flag.
  sync().anstossen(true);
  sync().lauf.lock();
  laufen();
  sync().lauf.unlock();
  EXPECT_TRUE(sync().voll.load());
  // No token: no pass, the flag is consumed all the same.
  portalKonto k = s.server->portal().portalKontoLesen();
  k.Token = "  ";
  ASSERT_TRUE(s.server->portal().portalKontoSchreiben(k));
  laufen();
  EXPECT_FALSE(sync().voll.load());
  EXPECT_THAT(s.portal.anfragen(), IsEmpty());
}

class LokSyncLeer : public LokSyncLauf {
 protected:
  static project::File leer() {
    project::File p = anlage();
    p.Locos[0].LokID = 0;
    p.Locos[0].ID = "l9";
    return p;
  }
  LokSyncLeer() : LokSyncLauf(leer()) {}
};

TEST_F(LokSyncLeer, NichtsZuAbgleichenFragtNie) {
  // The only vehicle stays here for good: nothing to compare, no own tag selection.
  sync().lokSyncAblegen(pfad(), [](lokSyncAnlage& st) {
    st.NurHier["l9"] = true;
    return false;
  });
  vollVerlangen();
  laufen();
  EXPECT_THAT(s.portal.anfragen(), IsEmpty());
}

TEST_F(LokSyncLauf, GanzerDurchgangUndTakt) {
  vollVerlangen();
  laufen();
  EXPECT_EQ(s.portalZahl("/sync/down"), 1u);
  EXPECT_EQ(s.portalZahl("/loks"), 1u);
  lokSyncAnlage st = sync().lokSyncLesen();
  EXPECT_EQ(st.Seit, "2024-05-17T12:00:00Z");
  EXPECT_EQ(st.Zuletzt, base::formatRFC3339(s.server->clock().now()));
  EXPECT_THAT(st.Konflikte, IsEmpty());
  EXPECT_EQ(st.Stand["l1"]["name"], "BR 01");
  EXPECT_EQ(aufPlatte().Stand["l1"]["name"], "BR 01");

  // 20 s later without a local change: the pass ends at the pacing step.
  uhr.weiter(20s);
  laufen();
  EXPECT_EQ(s.portalZahl("/sync/down"), 1u);
  // With a local change it runs.
  {
    base::MutexLock l(s.server->mu);
    s.server->project.Locos[0].Name = "BR 01 neu";
  }
  laufen();
  EXPECT_EQ(s.portalZahl("/sync/down"), 2u);
}

TEST_F(LokSyncLauf, SchleifeSammeltAnstoesse) {
  // Ten triggers within 3 s: one pass, 3 s after the first.
  for (int i = 0; i < 10; ++i) {
    anstossen();
    uhr.weiter(250ms);
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(s.portalZahl("/sync/down"), 0u);
  uhr.weiter(500ms);
  ASSERT_TRUE(anfragenBis("/sync/down", 1));
  ruhig();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(s.portalZahl("/sync/down"), 1u);

  // A trigger during a running pass: one more pass 3 s after that one ends.
  s.portal.einreihen("GET /sync/down",
                     {.body = R"({"changes":[],"server_time":"2024-05-17T12:00:00Z"})",
                      .verzoegerungMs = 1500,
                      .contentType = "application/json"});
  anstossen();
  uhr.weiter(3s);
  ASSERT_TRUE(anfragenBis("/sync/down", 2));
  EXPECT_FALSE(sync().lauf.tryLock() && (sync().lauf.unlock(), true)) << "pass ended early";
  sync().anstossen(true);
  ruhig();
  uhr.weiter(2900ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(s.portalZahl("/sync/down"), 2u);
  uhr.weiter(100ms);
  EXPECT_TRUE(anfragenBis("/sync/down", 3));
  ruhig();

  // A name changed at the portal arrives within one pass after a trigger (past the pacing).
  s.portal.loksSetzen(
      {R"({"id":5,"name":"BR 01 rot","address":3,"protocol":"dcc","throttle_mode":28,"user_id":7})"});
  s.portal.syncDownSetzen(
      {R"({"entity_type":"lok","entity_id":5,"action":"update","data":{"name":"BR 01 rot"},"changed_at":"2024-05-17 12:05:00"})"},
      "2024-05-17T12:06:00Z");
  uhr.weiter(61s);
  anstossen(false);
  uhr.weiter(3s);
  ASSERT_TRUE(anfragenBis("/sync/down", 4));
  ruhig();
  EXPECT_EQ(lok().Name, "BR 01 rot");
  EXPECT_EQ(sync().lokSyncLesen().Seit, "2024-05-17T12:06:00Z");
}

TEST_F(LokSyncLauf, AenderungsstromFehler) {
  vollVerlangen();
  laufen();
  ASSERT_EQ(s.portalZahl("/loks"), 1u);

  // Changes only of an entry no project vehicle links, no own tag selection: the position is
  // stored, the list not fetched.
  s.portal.syncDownSetzen(
      {R"({"entity_type":"lok","entity_id":99,"action":"update","data":{"name":"x"},"changed_at":"2024-05-17 12:05:00"})"},
      "2024-05-17T12:06:00Z");
  uhr.weiter(61s);
  laufen();
  EXPECT_EQ(s.portalZahl("/sync/down"), 2u);
  EXPECT_EQ(s.portalZahl("/loks"), 1u);
  lokSyncAnlage st = sync().lokSyncLesen();
  EXPECT_EQ(st.Seit, "2024-05-17T12:06:00Z");
  EXPECT_EQ(st.Zuletzt, base::formatRFC3339(s.server->clock().now()));

  // A position the feed no longer serves: one line, a second request from now on, and the
  // whole list compared in the same pass.
  s.portal.syncSeitGrenze("2024-05-18T00:00:00Z");
  // Past the pacing without moving the clock on to the loop's own 120 s tick.
  vollVerlangen();
  laufen();
  const std::vector<fakes::PortalAnfrage> feed = s.portal.anfragen("/sync/down");
  ASSERT_EQ(feed.size(), 4u);
  EXPECT_THAT(feed[2].query, HasSubstr("since=2024-05-17T12"));
  EXPECT_EQ(feed[3].query, "since=now");
  EXPECT_EQ(s.portalZahl("/loks"), 2u);
  EXPECT_EQ(s.logZahl("Lokdatenbank-Abgleich: Änderungen seit 2024-05-17T12:06:00Z nicht lesbar ("),
            1u);
  EXPECT_EQ(s.logZahl(") — vergleiche den ganzen Stand."), 1u);

  // The feed unreachable: logged, the stored state as it was.
  const lokSyncAnlage vorher = sync().lokSyncLesen();
  s.portal.setzen("GET /sync/down", fakes::FakePortal::fehler(503, "wartung"));
  vollVerlangen();
  laufen();
  EXPECT_EQ(s.logZahl("Lokdatenbank-Abgleich: Portal nicht erreichbar ("), 1u);
  EXPECT_EQ(s.logZahl(") — nächster Versuch beim nächsten Anstoß."), 1u);
  EXPECT_EQ(s.portalZahl("/loks"), 2u);
  const lokSyncAnlage nachher = sync().lokSyncLesen();
  EXPECT_EQ(nachher.Seit, vorher.Seit);
  EXPECT_EQ(nachher.Zuletzt, vorher.Zuletzt);
}

TEST_F(LokSyncLauf, WartungWeckenNurFuerWartungsfelder) {
  int geweckt = 0;
  sync().wartungWecken = [&] { ++geweckt; };
  vollVerlangen();
  laufen();
  EXPECT_EQ(geweckt, 0);
  // Only a name: not woken.
  s.portal.loksSetzen(
      {R"({"id":5,"name":"BR 01 b","address":3,"protocol":"dcc","throttle_mode":28,"user_id":7})"});
  vollVerlangen();
  laufen();
  EXPECT_EQ(lok().Name, "BR 01 b");
  EXPECT_EQ(geweckt, 0);
  // A maintenance interval taken over: woken.
  s.portal.loksSetzen(
      {R"({"id":5,"name":"BR 01 b","address":3,"protocol":"dcc","throttle_mode":28,"user_id":7,"wartung_tage":30})"});
  vollVerlangen();
  laufen();
  EXPECT_EQ(geweckt, 1);
  EXPECT_EQ(sync().lokSyncLesen().Stand["l1"]["wartungTage"], "30");
}

TEST_F(LokSyncLauf, BildNichtGeholtDieAnderenFelderSchon) {
  vollVerlangen();
  laufen();
  // A new name and a picture the portal cannot deliver.
  s.portal.loksSetzen(
      {R"({"id":5,"name":"BR 01 c","address":3,"protocol":"dcc","throttle_mode":28,"user_id":7,"image_id":45})"});
  vollVerlangen();
  laufen();
  EXPECT_EQ(lok().Name, "BR 01 c");
  EXPECT_EQ(lok().ImageID, 0);
  EXPECT_EQ(s.logZahl("Lokdatenbank-Abgleich: Bild 45 für BR 01 nicht geholt ("), 1u);
  const size_t versuche = s.portalZahl("/lokimages/45");
  EXPECT_GE(versuche, 1u);
  // It comes again in the next pass, and is taken once the portal has it.
  s.portal.bildSetzen(45, {"Rot", "Anna", fakes::FakePortal::kleinesPng(), "image/png"});
  vollVerlangen();
  laufen();
  EXPECT_GT(s.portalZahl("/lokimages/45"), versuche);
  EXPECT_EQ(lok().ImageID, 45);
  EXPECT_EQ(lok().ImageOwner, "Anna");
}

// The applying step on its own, with plans written by the test.
class LokSyncAnwenden : public LokSyncLauf {
 protected:
  lokSyncErgebnis ergebnis() {
    lokSyncErgebnis e;
    e.pfad = pfad();
    e.serverZeit = "2024-05-17T12:00:00Z";
    e.passZeit = s.server->clock().now();
    e.verbunden = {"l1"};
    e.stand = sync().lokSyncLesen();
    return e;
  }
  static lokSyncPlanFz plan() { return lokSyncPlanFz{.FzID = "l1", .Name = "BR 01", .LokID = 5}; }
  static lokSyncSchritt schritt(const char* key, std::string vorher, std::string wert) {
    return {lokSyncFeldVon(key), std::move(vorher), std::move(wert), ""};
  }
};

TEST_F(LokSyncAnwenden, WerteBilderUndZurufe) {
  SseStrom strom =
      sseOeffnen(s.http.adresse(), adminAnfrage("GET", "/api/stream", "", false, "geheim"));
  ASSERT_TRUE(verbindungenWerden(*s.server, 1));
  const size_t eintraege = logbuch().size();

  lokSyncErgebnis e = ergebnis();
  lokSyncPlanFz p = plan();
  p.Herunter = {schritt("name", "BR 01", "BR 01 neu"), schritt("imageId", "", "44")};
  e.plan = {p};
  e.bilder["l1"] = {44, "Rot", "Anna", "/api/lokbild?id=44"};
  sync().lokSyncAnwenden(e);

  const project::Loco l = lok();
  EXPECT_EQ(l.Name, "BR 01 neu");
  EXPECT_EQ(l.ImageID, 44);
  EXPECT_EQ(l.Image, "/api/lokbild?id=44");
  EXPECT_EQ(l.ImageOwner, "Anna");
  EXPECT_FALSE(l.ImageLocked);
  const std::vector<json::Value> lb = logbuch();
  ASSERT_EQ(lb.size(), eintraege + 1);
  EXPECT_EQ(feld(lb.back(), "kind"), "system");
  EXPECT_EQ(feld(lb.back(), "name"), "BR 01");
  EXPECT_EQ(feld(lb.back(), "msg"),
            "Aus der Lokdatenbank übernommen: Name BR 01 → BR 01 neu, Bild — → 44.");
  const lokSyncAnlage platte = aufPlatte();
  EXPECT_EQ(platte.Stand.at("l1").at("name"), "BR 01 neu");
  EXPECT_EQ(platte.Stand.at("l1").at("imageId"), "44");
  {
    base::MutexLock lk(s.server->mu);
    const std::vector<lokSyncSchutz>& schutz = sync().schutz["l1"];
    ASSERT_EQ(schutz.size(), 2u);
    EXPECT_EQ(schutz[0].Nachher, "BR 01 neu");
    EXPECT_EQ(schutz[1].Bild.ID, 44);
    EXPECT_EQ(schutz[1].Bis, e.passZeit.add(30min));
  }
  std::optional<json::Value> ev = strom.naechstes("ui");
  ASSERT_TRUE(ev);
  const json::Value* ui = ev->find("ui");
  ASSERT_TRUE(ui);
  EXPECT_EQ(feld(*ui, "kind"), "lokFelder");
  EXPECT_EQ(feld(*ui, "id"), "l1");
  std::set<std::string> namen;
  for (const auto& [k, v] : ui->find("felder")->asObject()) namen.insert(k);
  EXPECT_EQ(namen,
            (std::set<std::string>{"image", "imageId", "imageLocked", "imageOwner", "name"}));

  // The user renamed it meanwhile: the step is skipped, the user's name stays.
  lokSyncErgebnis zwei = ergebnis();
  lokSyncPlanFz q = plan();
  q.Herunter = {schritt("name", "BR 01", "BR 01 alt")};
  zwei.plan = {q};
  sync().lokSyncAnwenden(zwei);
  EXPECT_EQ(lok().Name, "BR 01 neu");
  EXPECT_EQ(logbuch().size(), eintraege + 1);
  EXPECT_EQ(aufPlatte().Stand.at("l1").at("name"), "BR 01 neu");

  // Another project's results: nothing applied, the state unchanged.
  lokSyncErgebnis fremd = ergebnis();
  fremd.pfad += ".anders";
  fremd.serverZeit = "2030-01-01T00:00:00Z";
  q.Herunter = {schritt("name", "BR 01 neu", "Fremd")};
  fremd.plan = {q};
  sync().lokSyncAnwenden(fremd);
  EXPECT_EQ(lok().Name, "BR 01 neu");
  EXPECT_EQ(sync().lokSyncLesen().Seit, "2024-05-17T12:00:00Z");
}

// Another writer of the project while a pass is applied loses nothing and takes nothing away:
// every one of its changes stays, and so does the pass's. It edits a locomotive, a wagon and a
// train's place (as the follower does every tick while trains run), each edit between some
// pass's copy and its swap-in.
TEST_F(LokSyncAnwenden, EinSchreiberDerweilVerliertNichts) {
  {
    base::MutexLock l(s.server->mu);
    s.server->project.Locos.at(0).Number = "0";
    project::Wagon w;
    w.ID = "w1";
    w.Number = "0";
    s.server->project.Wagons.push_back(w);
    project::Train t;
    t.ID = "z1";
    t.Locos.push_back({.ID = "l1"});
    t.Placement = project::TrainPlacement{.BlockID = "b1", .PosCm = 0.0};
    s.server->project.Trains.push_back(t);
  }
  std::atomic<bool> ende{false};
  int geschrieben = 0, gefahren = 0;
  std::thread schreiber([&] {
    for (int n = 1; !ende.load(); ++n) {
      {
        base::MutexLock l(s.server->mu);
        project::Train& t = s.server->project.Trains.at(0);
        t.Placement->PosCm = *t.Placement->PosCm + 1;
        ++gefahren;
        if (n % 3 == 0) {
          for (std::string* nummer : {&s.server->project.Locos.at(0).Number,
                                      &s.server->project.Wagons.at(0).Number})
            *nummer = std::to_string(std::stoi(*nummer) + 1);
          ++geschrieben;
        }
      }
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 20; ++i) {
    lokSyncErgebnis e = ergebnis();
    lokSyncPlanFz p = plan();
    const std::string vorher = lok().Name;
    p.Herunter = {schritt("name", vorher, "BR 01 " + std::to_string(i))};
    e.plan = {p};
    sync().lokSyncAnwenden(e);
  }
  ende = true;
  schreiber.join();
  const project::Loco l = lok();
  EXPECT_EQ(l.Name, "BR 01 19");
  EXPECT_EQ(l.Number, std::to_string(geschrieben));
  {
    base::MutexLock lk(s.server->mu);
    EXPECT_EQ(s.server->project.Wagons.at(0).Number, std::to_string(geschrieben));
    EXPECT_EQ(s.server->project.Trains.at(0).Placement->PosCm, gefahren);
  }
  EXPECT_EQ(aufPlatte().Stand.at("l1").at("name"), "BR 01 19");
}

TEST_F(LokSyncAnwenden, AbweisungenUndEinigungen) {
  const size_t eintraege = logbuch().size();
  for (const char* grund : {"Schreibschutz", ""}) {
    SCOPED_TRACE(grund);
    lokSyncErgebnis e = ergebnis();
    e.stand.Konflikte.clear();
    lokSyncPlanFz p = plan();
    p.Hinauf = {schritt("class", "01", "01.10")};
    e.plan = {p};
    e.hoch.abgelehnt["l1"]["series"] = grund;
    sync().lokSyncAnwenden(e);
    const lokSyncAnlage st = aufPlatte();
    ASSERT_EQ(st.Konflikte.size(), 1u);
    const lokSyncKonflikt& k = st.Konflikte[0];
    EXPECT_EQ(k.Art, "abgelehnt");
    EXPECT_EQ(k.Feld, "class");
    EXPECT_EQ(k.Lokal, "01.10");
    EXPECT_EQ(k.Drueben, "01");
    EXPECT_EQ(k.Text, "01.10 nicht übernommen");
    EXPECT_EQ(k.Grund, *grund ? grund : "von der Datenbank abgewiesen");
    EXPECT_EQ(k.Seit, base::formatRFC3339(e.passZeit));
    EXPECT_EQ(feld(logbuch().back(), "msg"),
              std::string("Lokdatenbank: Baureihe nicht übernommen (") + k.Grund +
                  ") — bitte entscheiden.");
  }
  EXPECT_EQ(logbuch().size(), eintraege + 2);

  // Still refused a pass later: the conflict keeps its first time, no second line.
  const std::string seit = aufPlatte().Konflikte[0].Seit;
  uhr.weiter(10s);
  lokSyncErgebnis e = ergebnis();
  lokSyncPlanFz p = plan();
  p.Gesperrt = {"class"};
  p.Stand = {{"number", "01 118"}};
  e.plan = {p};
  sync().lokSyncAnwenden(e);
  lokSyncAnlage st = aufPlatte();
  ASSERT_EQ(st.Konflikte.size(), 1u);
  EXPECT_EQ(st.Konflikte[0].Seit, seit);
  // Only an agreement: recorded and saved, no logbook line.
  EXPECT_EQ(st.Stand.at("l1").at("number"), "01 118");
  EXPECT_EQ(logbuch().size(), eintraege + 2);

  // The user changed the refused field again: the refusal goes. A vehicle outside the linked
  // set keeps its conflicts.
  e = ergebnis();
  lokSyncKonflikt geloescht;
  geloescht.Art = "feld";
  geloescht.FzID = "l7";
  geloescht.Feld = "name";
  e.stand.Konflikte.push_back(geloescht);
  e.plan = {plan()};
  sync().lokSyncAnwenden(e);
  st = aufPlatte();
  ASSERT_EQ(st.Konflikte.size(), 1u);
  EXPECT_EQ(st.Konflikte[0].FzID, "l7");
  // A record of a vehicle that vanished is dropped whole.
  e = ergebnis();
  lokSyncPlanFz weg = plan();
  weg.LokID = 6;
  weg.Herunter = {schritt("name", "BR 01", "Anders")};
  weg.Stand = {{"address", "9"}};
  e.plan = {weg};
  sync().lokSyncAnwenden(e);
  EXPECT_EQ(lok().Name, "BR 01");
  EXPECT_EQ(aufPlatte().Stand.at("l1").count("address"), 0u);
}

// A project that takes the entries of tag 9, with one unlinked locomotive.
class LokSyncBestandLauf : public LokSyncLauf {
 protected:
  static project::File mitFreier() {
    project::File p = anlage();
    project::Loco blau;
    blau.ID = "l2";
    blau.Name = "Blaue Lok";
    blau.Class = "110";
    blau.Address = 17;
    p.Locos.push_back(blau);
    return p;
  }
  LokSyncBestandLauf() : LokSyncLauf(mitFreier()) {}
};

TEST_F(LokSyncBestandLauf, NeueFahrzeugeUndFragen) {
  ASSERT_TRUE(s.server->lokdb().lokDbAuswahlSchreiben(false, {9}));
  s.portal.loksSetzen({
      kEintrag5,
      R"({"id":50,"name":"Blaue Lok","series":"110","address":17,"tags":[{"id":9}]})",
      R"({"id":51,"name":"Neue","address":3,"category_id":4,"tags":[{"id":9}]})",
      R"({"id":52,"name":"Silberling","category_id":7,"image_id":60,"length":265,"tags":[{"id":9}]})",
      R"({"id":53,"name":"Fremd","tags":[{"id":8}]})",
  });
  s.portal.bildSetzen(60, {"Silber", "Ben", fakes::FakePortal::kleinesPng(), "image/png"});
  SseStrom strom =
      sseOeffnen(s.http.adresse(), adminAnfrage("GET", "/api/stream", "", false, "geheim"));
  ASSERT_TRUE(verbindungenWerden(*s.server, 1));
  const size_t eintraege = logbuch().size();

  laufen();
  project::File p;
  {
    base::MutexLock l(s.server->mu);
    p = s.server->project;
  }
  ASSERT_EQ(p.Locos.size(), 3u);
  const project::Loco& neu = p.Locos[2];
  EXPECT_EQ(neu.Name, "Neue");
  EXPECT_EQ(neu.Type, "diesel");
  EXPECT_EQ(neu.LokID, 51);
  ASSERT_EQ(p.Wagons.size(), 1u);
  const project::Wagon& w = p.Wagons[0];
  EXPECT_EQ(w.Type, "personenwagen");
  EXPECT_EQ(w.ImageID, 60);
  EXPECT_EQ(w.Image, "/api/lokbild?id=60");
  EXPECT_EQ(w.ImageOwner, "Ben");
  EXPECT_DOUBLE_EQ(w.LengthCm, 26.5);

  const lokSyncAnlage st = aufPlatte();
  EXPECT_EQ(st.Verbunden.at(neu.ID), 51);
  EXPECT_EQ(st.Verbunden.at(w.ID), 52);
  EXPECT_EQ(st.Stand.at(neu.ID).at("name"), "Neue");
  EXPECT_EQ(st.Stand.at(w.ID).at("lengthCm"), "265");
  ASSERT_EQ(st.Konflikte.size(), 1u);
  EXPECT_EQ(st.Konflikte[0].Art, "ohneId");
  EXPECT_EQ(st.Konflikte[0].FzID, "l2");
  EXPECT_EQ(st.Konflikte[0].LokID, 50);
  EXPECT_EQ(st.Konflikte[0].DruebenText, "Blaue Lok");
  {
    base::MutexLock l(s.server->mu);
    EXPECT_EQ(sync().neu.at(neu.ID), s.server->clock().now().add(120s));
  }

  const std::vector<json::Value> lb = logbuch();
  ASSERT_EQ(lb.size(), eintraege + 2);
  EXPECT_EQ(feld(lb[eintraege], "name"), "Neue");
  EXPECT_EQ(feld(lb[eintraege], "msg"),
            "Aus der Lokdatenbank angelegt (gehört zu den Tags dieser Anlage). Adresse 3 fährt "
            "hier schon "
            "als „BR 01“.");
  EXPECT_EQ(lb[eintraege].find("sev")->asNumber(), 1);
  EXPECT_EQ(feld(lb[eintraege + 1], "msg"),
            "Aus der Lokdatenbank angelegt (gehört zu den Tags dieser Anlage).");
  EXPECT_EQ(lb[eintraege + 1].find("sev")->asNumber(), 0);

  // The stream keeps the latest "ui" notice of a connection that has not read the earlier
  // ones yet: the new vehicles may be folded, the question count comes last.
  std::optional<json::Value> ev;
  for (int i = 0; i < 3; ++i) {
    ev = strom.naechstes("ui");
    ASSERT_TRUE(ev) << i;
    const std::string art = feld(*ev->find("ui"), "kind");
    if (art == "lokdbFragen") break;
    EXPECT_EQ(art, "fahrzeugNeu");
  }
  EXPECT_EQ(*json::marshal(*ev), R"({"ui":{"anzahl":1,"kind":"lokdbFragen"}})");

  // The next pass creates nothing twice and asks the same question again.
  vollVerlangen();
  laufen();
  {
    base::MutexLock l(s.server->mu);
    EXPECT_EQ(s.server->project.Locos.size(), 3u);
    EXPECT_EQ(s.server->project.Wagons.size(), 1u);
  }
  EXPECT_EQ(aufPlatte().Konflikte.size(), 1u);
  EXPECT_EQ(logbuch().size(), eintraege + 2);
}

}  // namespace
}  // namespace talvor::server
