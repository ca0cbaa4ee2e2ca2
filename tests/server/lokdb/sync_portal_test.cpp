// The vehicle synchronisation against the fake portal over HTTPS (the change feed and the sync
// up), its state in the running server (storing, filing answers, the question push over a real
// event stream), and the state section through a browser's whole-project save and a restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "project/container.h"
#include "project/file.h"
#include "project/normalize.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/lokdb_fixture.h"
#include "server/lokdb/sync.h"
#include "server/lokdb/sync_aenderungen.h"
#include "server/lokdb/sync_hinauf.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using namespace std::chrono_literals;

// Runs the change-feed functions against the fake portal alone, without a server, so request and
// reply can be checked apart from any stored state.
class LokSyncPortal : public ::testing::Test {
 protected:
  // The fake's certificate is signed by its own authority, so the client is given that authority's
  // file. Without it the HTTPS connection would not be accepted.
  portalClient client() const {
    return portalClient{
        .ort = {.basis = portal.basis(), .zertifikatStelle = portal.caDatei(), .version = "1.0.2"}};
  }
  // Uses a fixed token, which the test looks for again in the Authorization header.
  base::Result<lokSyncDown> holen(const std::string& seit) {
    return lokSyncDownHolen(base::Context::background(), client(), "tok-7", seit);
  }
  fakes::FakePortal portal;
};

// Dereferences the parse result unchecked, so it is meant for valid constants only.
base::Time zeit(const char* rfc) { return *base::parseRFC3339(rfc); }

// Goes through the change feed in stages: the query sent, the reply as read, the times worked out
// per field, the same reply with an unusable server time, and a reply that is too long.
TEST_F(LokSyncPortal, AenderungenUndIhreSicht) {
  // A blank start time counts as none and is sent as "now".
  ASSERT_TRUE(holen("  "));
  ASSERT_TRUE(holen(" 2024-05-17T10:00:00Z"));
  const std::vector<fakes::PortalAnfrage> a = portal.anfragen("/sync/down");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].query, "since=now");
  // The text helper puts the question mark in front, the recorded query lacks it. The leading
  // blank in the time has to survive encoding, because blanks are looked at only to decide whether
  // a time was given.
  EXPECT_EQ("?" + a[1].query, portalAbfrageText({{"since", {" 2024-05-17T10:00:00Z"}}}));
  EXPECT_THAT(a[1].query, Not(HasSubstr("since=2024")));
  EXPECT_EQ(a[1].feld("Authorization"), "Bearer tok-7");

  portal.syncDownSetzen(
      {R"({"entity_type":"lok","entity_id":5,"action":"update","data":"{\"name\":\"BR 01\"}","changed_at":"2024-05-17 11:59:00"})",
       R"({"entity_type":"","entity_id":5,"action":"update","data":{"series":"01","name":1},"changed_at":"2024-05-17 11:50:00"})",
       R"({"entity_type":"lok","entity_id":5,"action":"update","data":{"series":"01"},"changed_at":"2024-05-17 11:55:00"})",
       R"({"entity_type":"fkey","entity_id":5,"action":"update","data":{"fkey_nr":3},"changed_at":"2024-05-17 11:00:00"})",
       R"({"entity_type":"fkey","entity_id":6,"action":"update","data":{"fkey_nr":"3"},"changed_at":"2024-05-17 11:00:00"})",
       R"({"entity_type":"cv","entity_id":5,"action":"update","data":null,"changed_at":"2024-05-17T09:00:00Z"})",
       R"({"entity_type":"lok","entity_id":0,"action":"delete","changed_at":"2024-05-17 11:00:00"})",
       R"({"entity_type":"lok","entity_id":7,"action":"delete","changed_at":"2024-05-17 10:00:00"})",
       R"({"entity_type":"lok","entity_id":8,"action":"update","data":{"name":"x"},"changed_at":"gestern"})"},
      "2024-05-17T12:00:00+02:00");
  base::Result<lokSyncDown> r = holen("");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->serverZeit, "2024-05-17T12:00:00+02:00");
  // Reading the reply keeps all nine changes, even the useless ones. Sorting them out is left to
  // lokSyncDruebenLesen.
  ASSERT_EQ(r->aenderungen.size(), 9u);

  // The local clock is 90 s ahead of the portal's.
  const base::Time passStart = zeit("2024-05-17T10:01:30Z");
  const lokSyncDrueben d = lokSyncDruebenLesen(r->aenderungen, r->serverZeit, passStart);
  // The zone, 7200 seconds, comes from the server time and is applied to change times that carry
  // none.
  EXPECT_EQ(d.zone, 7200);
  EXPECT_EQ(d.versatz, 90s);
  const std::map<std::string, base::Time>& z = d.zeiten.at(5);
  // 11:59:00 plus 90 s, in the portal's zone. The change carried its data as a JSON text instead
  // of an object and is read all the same. The older one from 11:50 has no entity type, counts for
  // the locomotive too and does not replace it.
  EXPECT_EQ(base::formatRFC3339(z.at("name")), "2024-05-17T12:00:30+02:00");
  // The later change of a field stays, whatever the order of the reply.
  EXPECT_EQ(base::formatRFC3339(z.at("series")), "2024-05-17T11:56:30+02:00");
  EXPECT_TRUE(z.contains("fkey:3"));
  // This time had a Z of its own, so the portal's zone is not applied, only the 90 s. The change
  // is recorded although its data is null.
  EXPECT_EQ(z.at("cv"), zeit("2024-05-17T09:01:30Z"));
  // Name, series, key 3 and CVs; the nine changes leave nothing else for vehicle 5.
  EXPECT_EQ(z.size(), 4u);
  EXPECT_FALSE(d.zeiten.contains(6));    // "fkey_nr" as text names no key
  EXPECT_EQ(d.zeiten.at(8).size(), 0u);  // an unreadable time records no key
  // The deletion with entity id 0 is dropped, so 7 is left.
  EXPECT_THAT(d.geloescht, ElementsAre(Pair(7, zeit("2024-05-17T10:01:30+02:00"))));

  // An unreadable server time: zone-less times in the local zone, without offset.
  const lokSyncDrueben ohne = lokSyncDruebenLesen(r->aenderungen, "bald", passStart);
  EXPECT_FALSE(ohne.zone);
  EXPECT_EQ(ohne.versatz, 0s);
  const base::Time lokal = ohne.zeiten.at(5).at("name");
  // Compared as calendar fields because the result lies in the zone of the machine the test runs
  // on. The wall time 11:59:00 has to come through unchanged wherever that is.
  const base::Civil c = base::civil(lokal);
  EXPECT_EQ(std::tie(c.year, c.month, c.day, c.hour, c.minute, c.second),
            std::make_tuple(int64_t{2024}, 5, 17, 11, 59, 0));
  EXPECT_EQ(lokal.offset(), lokal.local().offset());
  EXPECT_EQ(ohne.zeitVon("  "), base::Time());
  // The thirtieth of February has the right form but is no date, and gives the zero time like a
  // blank text does.
  EXPECT_EQ(ohne.zeitVon("2024-02-30 10:00:00"), base::Time());

  // 600 × 1024 = 614400 blanks and an empty object are valid JSON, so the limit of 524288 bytes
  // alone makes this fail.
  portal.setzen("GET /sync/down",
                {.body = std::string(600 * 1024, ' ') + "{}", .contentType = "application/json"});
  r = holen("");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), HasSubstr("Antwort länger als 524288 Bytes"));
}

// Checks the two pure halves of the sync up without a connection: building the body from plans and
// extras, and reading the portal's verdict.
TEST(LokSyncHinauf, KoerperUndAntwort) {
  lokSyncPlanFz p{.FzID = "l1", .LokID = 5};
  // The body takes the second of the two values, the project's. On the way lengthCm becomes the
  // number "length" and "motorola" is written "Motorola".
  p.Hinauf = {{lokSyncFeldVon("name"), "", "BR 01", ""},
              {lokSyncFeldVon("lengthCm"), "", "1234", ""},
              {lokSyncFeldVon("protocol"), "", "motorola", ""}};
  // A plan that only brings the remembered state up to date. It has nothing to send and must not
  // add an empty change.
  lokSyncPlanFz nurStand{.FzID = "l2", .LokID = 6};
  nurStand.Stand["name"] = "x";
  const lokSyncExtra x{.LocalID = "l1#fkey:3",
                       .EntityID = 5,
                       .Typ = "fkey",
                       .Aktion = "update",
                       .Daten = {{"fkey_nr", json::Value(3)}},
                       .Label = "Taste F3"};
  // With nothing to send there is no body at all, which lets the caller skip the request.
  EXPECT_FALSE(lokSyncHinaufKoerper({nurStand}, {}));
  // Planned fields of a vehicle travel as one change under its id and the extras follow as changes
  // of their own. The local id "l1#fkey:3" lets the reply name this key apart from the vehicle.
  EXPECT_EQ(
      *lokSyncHinaufKoerper({p, nurStand}, {x}),
      R"({"changes":[{"entity_id":5,"entity_type":"lok","action":"update",)"
      R"("data":{"length":1234,"name":"BR 01","protocol":"Motorola"},"local_sync_id":"l1"},)"
      R"({"entity_id":5,"entity_type":"fkey","action":"update","data":{"fkey_nr":3},"local_sync_id":"l1#fkey:3"}]})");
  // The ids are read leniently: the number 12 becomes "12", and true, which is neither text nor
  // number, becomes "". Rejections without usable fields, null or missing, keep their entry with
  // an empty list, so the refusal itself is not lost.
  base::Result<lokSyncHochErgebnis> e = lokSyncHinaufAntwort(
      R"({"success":true,"uploaded_local_ids":[12,"Lok-7",true],"rejected":[{"local_sync_id":"l1","fields":null},)"
      R"({"local_sync_id":3,"fields":{"series":"zu lang"}},{"local_sync_id":"l9"}]})");
  ASSERT_TRUE(e);
  EXPECT_THAT(e->hochgeladen, ElementsAre("", "12", "Lok-7"));
  ASSERT_EQ(e->abgelehnt.size(), 3u);
  EXPECT_THAT(e->abgelehnt.at("l1"), IsEmpty());
  EXPECT_THAT(e->abgelehnt.at("l9"), IsEmpty());
  EXPECT_THAT(e->abgelehnt.at("3"), ElementsAre(Pair("series", "zu lang")));
}

// One locomotive, l1, linked to entry 5. The plans and questions in the tests below refer to these
// two ids.
project::File anlage() {
  project::File p = project::Default("1.0.2");
  project::Loco l;
  l.ID = "l1";
  l.Name = "Taurus";
  l.LokID = 5;
  p.Locos = json::List<project::Loco>({l});
  return p;
}

// A question about one field of l1. The portal's value is fixed at "4", so two calls with the same
// arguments give the same question, which StandAblegenFragenUndZuruf uses to file a duplicate.
lokSyncKonflikt frage(const std::string& feld, const std::string& lokal) {
  return lokSyncKonflikt{.Art = "feld",
                         .FzID = "l1",
                         .Name = "Taurus",
                         .LokID = 5,
                         .Feld = feld,
                         .Lokal = lokal,
                         .Drueben = "4"};
}

// The whole way of a sync up through the running server: nothing to send, a reply with accepted
// and refused ids, and a portal that fails.
TEST(LokSyncServer, HinaufUeberDasPortal) {
  LokDbServer s(anlage());
  LokSync& sync = s.server->lokdb().sync();
  const base::Context ctx = base::Context::background();
  const portalClient c = s.server->portal().client(true);
  // Empty plans end before the network: the result is empty and the portal has seen no request.
  EXPECT_TRUE(sync.lokSyncHinauf(ctx, c, "tok-7", {}, {}).hochgeladen.empty());
  EXPECT_EQ(s.portalZahl("/sync/up"), 0u);

  lokSyncPlanFz p{.FzID = "l1", .LokID = 5};
  p.Hinauf = {{lokSyncFeldVon("name"), "Alt", "Taurus", "im Projekt geändert"}};
  s.portal.syncUpSetzen(R"([12,"Lok-7"])", R"([{"local_sync_id":"l1","fields":null}])");
  lokSyncHochErgebnis e = sync.lokSyncHinauf(ctx, c, "tok-7", {p}, {});
  EXPECT_THAT(e.hochgeladen, ElementsAre("12", "Lok-7"));
  EXPECT_THAT(e.abgelehnt, ElementsAre(Pair("l1", IsEmpty())));
  const std::vector<fakes::PortalAnfrage> a = s.portal.anfragen("/sync/up");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].methode, "POST");
  EXPECT_EQ(
      a[0].body,
      R"({"changes":[{"entity_id":5,"entity_type":"lok","action":"update","data":{"name":"Taurus"},"local_sync_id":"l1"}]})");

  // A failed upload comes back as an empty result, neither accepted nor refused, plus one log
  // line. The caller so has nothing to mark as done, and the change remains for the next run.
  s.portal.setzen("POST /sync/up", {.status = 500, .body = "<html>kaputt</html>"});
  e = sync.lokSyncHinauf(ctx, c, "tok-7", {p}, {});
  EXPECT_TRUE(e.hochgeladen.empty());
  EXPECT_TRUE(e.abgelehnt.empty());
  EXPECT_EQ(
      s.logZahl(
          "Lokdatenbank-Abgleich: Hinaufschicken fehlgeschlagen (Portal: HTTP 500) — nächster Lauf "
          "versucht es wieder."),
      1u);
}

TEST(LokSyncServer, OhneMultiplexerKeinZuruf) {
  // Not started: no stream multiplexer, so nothing is sent and nothing fails.
  Server s("1.0.2", "127.0.0.1:0", "geheim", stilleUmgebung());
  s.lokdb().sync().lokSyncFragenZuruf();
  // Confirms the premise of the test: start() was not called, so there was no multiplexer to send
  // through.
  EXPECT_EQ(s.stroeme().mux(), nullptr);
}

// Follows the stored state through memory, file and event stream, in steps that build on each
// other. The questions filed without a save are the ones counted by the push and then answered one
// by one.
TEST(LokSyncServer, StandAblegenFragenUndZuruf) {
  LokDbServer s(anlage());
  LokSync& sync = s.server->lokdb().sync();
  std::string pfad;
  size_t logbuch = 0;
  {
    base::MutexLock l(s.server->mu);
    pfad = s.server->projectPath;
    logbuch = s.server->project.Logbuch.size();
  }
  ASSERT_FALSE(pfad.empty());
  // Loads the project file afresh on each call, which tells what was saved from what is only in
  // memory. Without the section the result is the default state.
  auto aufPlatte = [&]() -> lokSyncAnlage {
    lokSyncAnlage st;
    base::Result<project::File> f = project::Load(pfad);
    if (f) (void)f->ReadSection(kLokSyncAbschnitt, st);
    return st;
  };
  EXPECT_TRUE(sync.lokSyncLesen().Konflikte.empty());

  // Another project's path: nothing changed, nothing saved.
  sync.lokSyncAblegen(pfad + ".anders", [](lokSyncAnlage& st) {
    st.Seit = "x";
    // Returning true asks for a save. With a foreign path the request comes to nothing, so neither
    // the memory nor the file shows "x".
    return true;
  });
  EXPECT_EQ(sync.lokSyncLesen().Seit, "");
  EXPECT_EQ(aufPlatte().Seit, "");

  // Stored without a save, then with one.
  sync.lokSyncAblegen(pfad, [](lokSyncAnlage& st) {
    st.Seit = "2024-05-17T12:00:00Z";
    // The first and third question are identical on purpose: one answer must later clear both.
    st.Konflikte = json::List<lokSyncKonflikt>(
        {frage("address", "3"), frage("name", "A"), frage("address", "3")});
    // False means keep it in memory only, which is why the file still lacks the time just below.
    return false;
  });
  EXPECT_EQ(sync.lokSyncLesen().Seit, "2024-05-17T12:00:00Z");
  EXPECT_EQ(aufPlatte().Seit, "");

  SseStrom strom =
      sseOeffnen(s.http.adresse(), adminAnfrage("GET", "/api/stream", "", false, "geheim"));
  // The push reaches only streams that are already connected, so the test waits until the server
  // counts this one.
  ASSERT_TRUE(verbindungenWerden(*s.server, 1));
  sync.lokSyncFragenZuruf();
  std::optional<json::Value> ev = strom.naechstes("ui");
  ASSERT_TRUE(ev);
  // The push carries the number of open questions, duplicates included, and not the questions
  // themselves.
  EXPECT_EQ(*json::marshal(*ev), R"({"ui":{"anzahl":3,"kind":"lokdbFragen"}})");

  // Decisions file their answers holding the pass lock, which a pass then only tries.
  sync.lauf.lock();
  bool versucht = true;
  // The attempt needs another thread, because this one already owns the lock.
  std::thread([&] {
    versucht = sync.lauf.tryLock();
    if (versucht) sync.lauf.unlock();
  }).join();
  EXPECT_FALSE(versucht);
  // An answer removes both questions of its identity; an empty message writes no logbook entry
  // but saves at once.
  sync.lokSyncFrageAblegen(
      [](lokSyncAnlage& st) {
        // The remembered answer is the local value and the portal's, "3" and "4", with a zero byte
        // between them. It is added as a character, since a plain text literal would end there.
        st.Ruhe["l1"]["address"] = std::string("3") + '\0' + "4";
        return std::string();
      },
      frage("address", "3"));
  lokSyncAnlage platte = aufPlatte();
  ASSERT_EQ(platte.Konflikte.size(), 1u);
  EXPECT_EQ(platte.Konflikte[0].Feld, "name");
  // This time was stored earlier without a save. The file now has it too, because saving writes
  // the whole state and not just the answer.
  EXPECT_EQ(platte.Seit, "2024-05-17T12:00:00Z");
  EXPECT_EQ(platte.Ruhe["l1"]["address"], std::string("3") + '\0' + "4");
  {
    base::MutexLock l(s.server->mu);
    EXPECT_EQ(s.server->project.Logbuch.size(), logbuch);
  }
  // This time the callback returns a message, so in addition to the save one logbook entry is due.
  sync.lokSyncFrageAblegen([](lokSyncAnlage&) { return std::string("Name: hier behalten."); },
                           frage("name", "A"));
  sync.lauf.unlock();
  // Shows that the lock is free again after the filings, so a pass could start now.
  ASSERT_TRUE(sync.lauf.tryLock());
  sync.lauf.unlock();
  EXPECT_TRUE(aufPlatte().Konflikte.empty());
  {
    base::MutexLock l(s.server->mu);
    ASSERT_EQ(s.server->project.Logbuch.size(), logbuch + 1);
    // The entry carries the vehicle's name next to the message, which says nothing about the
    // vehicle itself.
    const json::Value& e = s.server->project.Logbuch.back();
    EXPECT_EQ(e.find("kind")->asString(), "system");
    EXPECT_EQ(e.find("name")->asString(), "Taurus");
    EXPECT_EQ(e.find("msg")->asString(), "Name: hier behalten.");
  }
  // Without questions and ignored entries neither key is written.
  {
    // Looks at the raw text, because a parsed state cannot tell a missing key from an empty list.
    base::MutexLock l(s.server->mu);
    const std::string roh = s.server->project.Sections.at(std::string(kLokSyncAbschnitt)).text();
    EXPECT_THAT(roh, Not(HasSubstr("konflikte")));
    EXPECT_THAT(roh, Not(HasSubstr("ignoriert")));
  }
}

// The section as the project file holds it.
std::string abschnittIn(const std::string& pfad) {
  // A file that fails to load is reported as a failure here and gives "", as does a missing
  // section, so the caller's comparison fails too instead of the program stopping.
  base::Result<project::File> f = project::Load(pfad);
  EXPECT_TRUE(f) << (f ? "" : f.error().message());
  if (!f) return "";
  auto it = f->Sections.find(std::string(kLokSyncAbschnitt));
  if (it == f->Sections.end()) return "";
  // The file holds it indented like its surroundings.
  base::Result<json::Raw> kompakt = json::parseRaw(it->second.text());
  return kompakt ? kompakt->text() : "";
}

// Checks that the sync state outlives the two events that could lose it: a browser saving a
// project copy without the section, and a restart. The section's text is compared byte for byte
// with the one from the start.
TEST(LokSyncServer, AbschnittUeberstehtSpeichernUndNeustart) {
  lokSyncAnlage st;
  st.Seit = "2024-05-17T12:00:00Z";
  st.Stand["l1"]["name"] = "Taurus";
  st.Stand["l1"]["address"] = "3";
  st.Konflikte = json::List<lokSyncKonflikt>({frage("address", "3")});
  st.Ignoriert[12] = true;
  st.Verbunden["l1"] = 5;
  st.Gesehen = true;
  project::File p = anlage();
  ASSERT_TRUE(p.PutSection(kLokSyncAbschnitt, st));
  // The compact text as first written is the reference for both later comparisons.
  const std::string vorher = p.Sections.at(std::string(kLokSyncAbschnitt)).text();
  // Makes sure the reference really holds the question. Otherwise comparing two nearly empty
  // sections would prove little.
  ASSERT_THAT(vorher, HasSubstr(R"("konflikte":[{"art":"feld")"));

  project::testing::TempOrdner konfig;
  const std::string datei = (std::filesystem::path(konfig.pfad()) / "anlage.dravotalvor").string();
  ASSERT_TRUE(project::Save(datei, p));
  // The program reopens the project where it saved it.
  std::string quelle = datei;
  // Starts a server on the given socket. `quelle` is held by reference and read when the project
  // is loaded, so changing it between two starts decides which file the next server opens.
  auto starten = [&](EchterHttpServer& http) {
    ServerUmgebung u = stilleUmgebung([&](std::string_view n) -> std::string {
      return n == "XDG_CONFIG_HOME" ? konfig.pfad() : "";
    });
    u.laden = [&quelle](std::string_view v, base::Time t) -> base::Result<project::File> {
      base::Result<project::File> f = project::Load(quelle);
      // A loaded project is normalised before use, so the section has to get through this step as
      // well.
      if (f) project::Normalize(*f, v, t);
      return f;
    };
    auto server = std::make_unique<Server>("1.0.2", http.adresse(), "geheim", std::move(u));
    server->portal().schluesselbundSetzen(nullptr);
    http.starten(server->Routes());
    server->start();
    return server;
  };

  std::string pfad;
  {
    // Declared before the server, which takes its address, and so destroyed after it. At the end
    // of the block the socket is closed before the server is stopped.
    EchterHttpServer http;
    std::unique_ptr<Server> server = starten(http);
    project::File browser;
    {
      // The path and the project are copied together under the server's lock, and the copy can
      // then be changed freely while the server runs.
      base::MutexLock l(server->mu);
      pfad = server->projectPath;
      browser = server->project;
    }
    // The browser's copy is the slim one, without the section; the user renamed the locomotive.
    browser.Sections.erase(std::string(kLokSyncAbschnitt));
    browser.Locos[0].Name = "Taurus 2";
    const Antwort a = zerlegen(anfrage(
        http.adresse(), adminAnfrage("POST", "/api/project/save", *json::marshal(browser))));
    ASSERT_EQ(a.status, 200) << a.body;
    // The browser sent no section, yet the file has the old one unchanged: the server supplied its
    // own on saving.
    EXPECT_EQ(abschnittIn(pfad), vorher);
    // Reloading the project asks for a full pass soon, once however often it is asked.
    LokSync& sync = server->lokdb().sync();
    // Asking also clears the mark. It is unset before the reloads, set once after two of them, and
    // gone again on the next question.
    EXPECT_FALSE(sync.vollNehmen());
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(zerlegen(anfrage(http.adresse(), adminAnfrage("GET", "/api/project/load"))).status,
                200);
    EXPECT_TRUE(sync.vollNehmen());
    EXPECT_FALSE(sync.vollNehmen());
    // The running sync task may have taken the trigger already; at most one waits.
    (void)sync.anstoss.tryRecv();
    EXPECT_FALSE(sync.anstoss.tryRecv());
    http.beenden();
    server->stop();
  }
  ASSERT_FALSE(pfad.empty());
  // The second server opens the file the first one saved, not the one the test wrote at the
  // beginning.
  quelle = pfad;
  {
    EchterHttpServer http;
    std::unique_ptr<Server> server = starten(http);
    // Read through the running server and not from the file, so this shows that the state was
    // taken up again after the restart.
    lokSyncAnlage gelesen = server->lokdb().sync().lokSyncLesen();
    EXPECT_EQ(gelesen.Seit, "2024-05-17T12:00:00Z");
    EXPECT_EQ(gelesen.Konflikte.size(), 1u);
    EXPECT_EQ(gelesen.Ignoriert, (json::Map<int64_t, bool>({{12, true}})));
    http.beenden();
    server->stop();
  }
  // Starting and stopping once more has not altered the section in the file either.
  EXPECT_EQ(abschnittIn(pfad), vorher);
}

}  // namespace
}  // namespace talvor::server
