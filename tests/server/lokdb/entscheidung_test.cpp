// The sync's questions over real HTTP: the status route, and the decision route with each kind
// of answer, what it changes in the project and the sync state, what it writes to the logbook
// and what the browsers hear on the event stream. The questions are written into the project's
// sync section as a pass would have left them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "project/file.h"
#include "server/lokdb/lokdb.h"
#include "server/lokdb/lokdb_fixture.h"
#include "server/lokdb/sync.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The stored name is "alter Name", which no vehicle in anlage() carries, so a test can tell the
// stored name from the current one. Wagen and DruebenText are not set here; a test that needs them
// sets them on the returned value. A lokId of 0 means that the question carries no suggested
// database entry.
lokSyncKonflikt frage(std::string art, std::string fz, std::string feld = "",
                      std::string lokal = "", std::string drueben = "", int64_t lokId = 0) {
  return lokSyncKonflikt{.Art = std::move(art),
                         .FzID = std::move(fz),
                         .Name = "alter Name",
                         .LokID = lokId,
                         .Feld = std::move(feld),
                         .Lokal = std::move(lokal),
                         .Drueben = std::move(drueben),
                         .Seit = "2024-05-17T12:00:00Z"};
}

// Locomotives "l1" Taurus (linked to 5, address 3), "l2" Kleinlok (unlinked), "l3" without a
// name; wagons "w1" Silberling (unlinked, no body type), "w2" Packwagen (linked to 9).
project::File anlage(const std::vector<lokSyncKonflikt>& fragen) {
  project::File p = project::Default("1.0.2");
  project::Loco l1;
  l1.ID = "l1";
  l1.Name = "Taurus";
  l1.Class = "1116";
  l1.Address = 3;
  l1.LokID = 5;
  project::Loco l2;
  l2.ID = "l2";
  l2.Name = "Kleinlok";
  l2.Address = 7;
  project::Loco l3;
  l3.ID = "l3";
  // Blank but not empty: creating an entry from "l3" has to be refused just as if the name were
  // missing.
  l3.Name = "  ";
  p.Locos = json::List<project::Loco>({l1, l2, l3});
  project::Wagon w1;
  w1.ID = "w1";
  w1.Name = "Silberling";
  project::Wagon w2;
  w2.ID = "w2";
  w2.Name = "Packwagen";
  w2.LokID = 9;
  p.Wagons = json::List<project::Wagon>({w1, w2});
  lokSyncAnlage st;
  st.Zuletzt = "2024-05-17T12:00:00Z";
  st.Gesehen = true;
  st.Konflikte = json::List<lokSyncKonflikt>(fragen);
  // EXPECT and not ASSERT, because ASSERT leaves the function with a plain return, which does not
  // compile in a function that returns a value.
  EXPECT_TRUE(p.PutSection(kLokSyncAbschnitt, st));
  return p;
}

// The "ui" events up to and with the first question count.
std::vector<std::string> bisZurZahl(SseStrom& strom) {
  std::vector<std::string> gehoert;
  // Ends at the count event or when the stream yields nothing more. In the second case the last
  // element is no count, so callers compare back() with the exact count event. The events are kept
  // as marshalled text, so a whole event can be compared in one step.
  for (std::optional<json::Value> ev; (ev = strom.naechstes("ui"));) {
    gehoert.push_back(*json::marshal(*ev));
    if (gehoert.back().find("lokdbFragen") != std::string::npos) break;
  }
  return gehoert;
}

// A test calls starten() first; until then there is no server and the other helpers have nothing
// to work on. The helpers that read the project lock the server's mutex themselves and hand out
// copies, so their results can be checked while the server's threads go on working.
class Entscheidung : public ::testing::Test {
 protected:
  // The parameter hides the member of the same name. The deadline test fills the member and passes
  // its clock in here, the other tests pass null.
  void starten(const std::vector<lokSyncKonflikt>& fragen, base::Clock* uhr = nullptr) {
    s = std::make_unique<LokDbServer>(anlage(fragen), uhr);
    // The logbook is measured after the server is up, so entries from building the project or from
    // starting do not count as written by a decision.
    base::MutexLock l(s->server->mu);
    logbuchVorher = s->server->project.Logbuch.size();
  }
  // The reference points into the running server and ends with it, so it must not be kept across a
  // reset of s.
  LokSync& sync() { return s->server->lokdb().sync(); }
  Antwort entscheiden(const std::string& fz, const std::string& art, const std::string& feld,
                      const std::string& wahl) {
    // The four keys are sent in every case, an unused field as an empty string. The status is not
    // checked here, since refusals are expected results too. Bodies that cannot be read are sent
    // by their test through rufen() directly.
    return s->rufen("POST", "/api/lokdb/konflikt",
                    *json::marshal(json::Value(json::Value::Object{{"fzId", json::Value(fz)},
                                                                   {"art", json::Value(art)},
                                                                   {"feld", json::Value(feld)},
                                                                   {"wahl", json::Value(wahl)}})));
  }
  // A body that does not parse marks the test as failed and gives back whatever was filled in, so
  // the test runs on.
  lokSyncStand stand(const Antwort& a) {
    lokSyncStand st;
    EXPECT_TRUE(json::unmarshal(a.body, st)) << a.body;
    return st;
  }
  // The messages the decisions wrote to the logbook.
  std::vector<std::string> logbuch() {
    base::MutexLock l(s->server->mu);
    std::vector<std::string> aus;
    const auto& lb = s->server->project.Logbuch;
    // Starts at the size noted by starten(), so an empty result means that nothing was written
    // since. It relies on a text under "msg" in each new entry.
    for (size_t i = logbuchVorher; i < lb.size(); ++i) aus.push_back(lb[i].find("msg")->asString());
    return aus;
  }
  project::Loco lok(const std::string& id) {
    base::MutexLock l(s->server->mu);
    for (const project::Loco& x : s->server->project.Locos)
      if (x.ID == id) return x;
    // An unknown id gives a default Loco with an empty ID and not a failure.
    return {};
  }
  project::Wagon wagen(const std::string& id) {
    base::MutexLock l(s->server->mu);
    for (const project::Wagon& x : s->server->project.Wagons)
      if (x.ID == id) return x;
    return {};
  }
  // Copied under the lock. The tests hand it to lokSyncAblegen() as the project their change
  // belongs to.
  std::string pfad() {
    base::MutexLock l(s->server->mu);
    return s->server->projectPath;
  }
  // Before the server, so it outlives the server's last use of the clock.
  std::unique_ptr<GesteuerteUhr> uhr;
  std::unique_ptr<LokDbServer> s;
  size_t logbuchVorher = 0;
};

TEST_F(Entscheidung, StandMitNamenLeerUndOhneAnlage) {
  starten({frage("ohneId", "l2", "", "", "", 12), frage("feld", "weg", "name", "a", "b", 4)});
  Antwort a = s->rufen("GET", "/api/lokdb/abgleich-stand");
  ASSERT_EQ(a.status, 200) << a.body;
  lokSyncStand st = stand(a);
  EXPECT_FALSE(st.Angemeldet);
  EXPECT_EQ(st.Zuletzt, "2024-05-17T12:00:00Z");
  // Only linked vehicles count: of three locomotives just "l1" has a link, of two wagons just
  // "w2".
  EXPECT_EQ(st.Loks, 1);
  EXPECT_EQ(st.Wagen, 1);
  ASSERT_EQ(st.Konflikte.size(), 2u);
  // The current name of a vehicle that exists; the stored one of a vehicle that went.
  EXPECT_EQ(st.Konflikte[0].Name, "Kleinlok");
  EXPECT_EQ(st.Konflikte[1].Name, "alter Name");
  s->anmelden();
  EXPECT_TRUE(stand(s->rufen("GET", "/api/lokdb/abgleich-stand")).Angemeldet);
  EXPECT_EQ(s->rufen("POST", "/api/lokdb/abgleich-stand").status, 405);
  EXPECT_EQ(s->rufen("GET", "/api/lokdb/konflikt").status, 405);

  // The old server has to go first: the assignment in starten() builds the new one before it
  // destroys the one held so far.
  s.reset();
  starten({});
  a = s->rufen("GET", "/api/lokdb/abgleich-stand");
  // Checked on the raw text, because the browser has to get an empty list and not null or a
  // missing key.
  EXPECT_THAT(a.body, HasSubstr(R"("konflikte":[])"));

  // Without an open project nothing is counted.
  {
    base::MutexLock l(s->server->mu);
    // The vehicles stay in memory, with "l1" and "w2" still linked. The zeros below therefore come
    // from the missing path and not from an empty project.
    s->server->projectPath.clear();
  }
  st = stand(s->rufen("GET", "/api/lokdb/abgleich-stand"));
  EXPECT_EQ(st.Loks, 0);
  EXPECT_EQ(st.Wagen, 0);
  EXPECT_THAT(st.Konflikte, IsEmpty());
}

TEST_F(Entscheidung, UnlesbarUnbekanntUndNichtMehrDa) {
  starten({frage("feld", "l1", "address", "3", "4", 5)});
  // The whole reply serves as the reference: a decision without a matching question has to answer
  // with this very text.
  const std::string vorher = s->rufen("GET", "/api/lokdb/abgleich-stand").body;
  // Broken JSON, an empty vehicle id, and a body that would decide the stored question if it did
  // not carry an extra "x" of 4100 characters.
  for (const std::string& body :
       {std::string("{kaputt"), std::string(R"({"fzId":"","art":"feld","feld":"address","wahl":"datenbank"})"),
        R"({"fzId":"l1","art":"feld","feld":"address","wahl":"datenbank","x":")" +
            std::string(4100, 'a') + "\"}"}) {
    Antwort a = s->rufen("POST", "/api/lokdb/konflikt", body);
    EXPECT_EQ(a.status, 400) << body.substr(0, 40);
    EXPECT_EQ(a.code(), "bad_json");
    EXPECT_THAT(a.body, HasSubstr("Entscheidung nicht lesbar"));
  }
  // "ok" is an answer to a question of kind "abgelehnt", not to one of kind "feld". The body
  // itself is readable, hence 409 and not 400.
  Antwort a = entscheiden("l1", "feld", "address", "ok");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.code(), "nicht_moeglich");
  EXPECT_THAT(a.body, HasSubstr("unbekannte Entscheidung"));
  // A question that is not (or no longer) stored changes nothing.
  for (const auto& [fz, art, feld] : {std::tuple{"l1", "feld", "name"}, {"l2", "feld", "address"},
                                      {"l1", "abgelehnt", "address"}}) {
    // Each case differs from the stored l1/feld/address in one part: the field, the vehicle, then
    // the kind. A question is thus found only if all three match.
    a = entscheiden(fz, art, feld, "datenbank");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, vorher);
  }
  EXPECT_EQ(lok("l1").Address, 3);
  EXPECT_THAT(logbuch(), IsEmpty());
}

TEST_F(Entscheidung, AlleFelderAusDerDatenbankInGespeicherterFolge) {
  // Questions hold values as text, so the image id is "77" here and the number 77 in the project.
  // The empty local value stands for no image.
  lokSyncKonflikt bild = frage("feld", "l1", "imageId", "", "77", 5);
  // The address question is there twice on purpose: it may give only one change, one logbook line
  // and one protection entry. Between the fields of "l1" lie a question of another kind and at the
  // end one of another vehicle, which have to survive.
  starten({frage("feld", "l1", "address", "3", "4", 5), frage("abgelehnt", "l1", "class", "x", "y", 5),
           frage("feld", "l1", "name", "Taurus", "Taurus 2", 5), frage("feld", "l1", "address", "3", "4", 5),
           bild, frage("feld", "l2", "name", "Kleinlok", "K", 0)});
  s->anmelden();
  // The question carries nothing but the image id. The owner has to come from the portal, and it
  // turns up below as ImageOwner.
  s->portal.bildSetzen(77, {.name = "Taurus", .owner = "Bahnfreund", .bytes = fakes::FakePortal::kleinesPng(),
                            .contentType = "image/png"});
  sync().lokSyncAblegen(pfad(), [](lokSyncAnlage& st) {
    // A leftover time of a local change to the name. Taking the database's name has to clear it,
    // and as it is the only one for "l1", the vehicle's own entry goes with it.
    st.LokalSeit["l1"]["name"] = "2024-05-17T11:00:00Z";
    return false;
  });
  SseStrom strom = sseOeffnen(s->http.adresse(), adminAnfrage("GET", "/api/stream", "", false, "geheim"));
  // The stream has to be connected before the decision, otherwise the events could go out with
  // nobody listening.
  ASSERT_TRUE(verbindungenWerden(*s->server, 1));

  // The field "*" answers the open questions of this kind for this vehicle in one request, in the
  // order in which they are stored.
  Antwort a = entscheiden("l1", "feld", "*", "datenbank");
  ASSERT_EQ(a.status, 200) << a.body;
  const project::Loco l = lok("l1");
  EXPECT_EQ(l.Address, 4);
  EXPECT_EQ(l.Name, "Taurus 2");
  EXPECT_EQ(l.ImageID, 77);
  EXPECT_EQ(l.Image, "/api/lokbild?id=77");
  EXPECT_EQ(l.ImageOwner, "Bahnfreund");
  EXPECT_FALSE(l.ImageLocked);
  // The order of the lines is the stored order, and an empty value is written as a dash. The
  // doubled address question leaves one line.
  EXPECT_THAT(logbuch(), ElementsAre("Entschieden: Adresse 3 → 4 aus der Lokdatenbank.",
                                     "Entschieden: Name Taurus → Taurus 2 aus der Lokdatenbank.",
                                     "Entschieden: Bild — → 77 aus der Lokdatenbank."));
  // The other kind and the other vehicle keep their questions.
  lokSyncStand st = stand(a);
  // Six questions were stored. Both address questions, the name and the image are answered, which
  // leaves two.
  ASSERT_EQ(st.Konflikte.size(), 2u);
  EXPECT_EQ(st.Konflikte[0].Art, "abgelehnt");
  EXPECT_EQ(st.Konflikte[1].FzID, "l2");
  const lokSyncAnlage gespeichert = sync().lokSyncLesen();
  // The values taken over become the common state of both sides.
  EXPECT_EQ(gespeichert.Stand.at("l1").at("name"), "Taurus 2");
  EXPECT_EQ(gespeichert.Stand.at("l1").at("imageId"), "77");
  EXPECT_FALSE(gespeichert.LokalSeit.contains("l1"));
  {
    // The protection list belongs to the running server and is read under its mutex. It has one
    // entry for each changed field, again without a second one for the address.
    base::MutexLock lk(s->server->mu);
    std::vector<std::string> geschuetzt;
    for (const lokSyncSchutz& x : sync().schutz.at("l1")) geschuetzt.emplace_back(x.Feld->Schluessel);
    EXPECT_THAT(geschuetzt, ElementsAre("address", "name", "imageId"));
  }
  // The browsers hear the vehicle changes, then the new count. The stream keeps the latest
  // value per event name, so a change followed at once by the next may be passed over.
  const std::vector<std::string> gehoert = bisZurZahl(strom);
  // back() on an empty vector is undefined, so the test has to stop here.
  ASSERT_FALSE(gehoert.empty());
  EXPECT_EQ(gehoert.back(), R"({"ui":{"anzahl":2,"kind":"lokdbFragen"}})");
  // Goes through everything before the count. The four image values travel in one event, so a
  // browser never shows a new image with the old owner; imageLocked is null there while the
  // project holds false.
  for (size_t i = 0; i + 1 < gehoert.size(); ++i)
    EXPECT_THAT(gehoert[i], ::testing::AnyOf(
                                R"({"ui":{"felder":{"address":4},"id":"l1","kind":"lokFelder"}})",
                                R"({"ui":{"felder":{"name":"Taurus 2"},"id":"l1","kind":"lokFelder"}})",
                                R"({"ui":{"felder":{"image":"/api/lokbild?id=77","imageId":77,"imageLocked":null,"imageOwner":"Bahnfreund"},"id":"l1","kind":"lokFelder"}})"));
}

TEST_F(Entscheidung, BildInDerDatenbankEntfernt) {
  starten({frage("feld", "l1", "imageId", "12", "", 5)});
  {
    // The image is put in by hand, because anlage() gives "l1" none. Its id has to equal the
    // question's local value "12", since a decision is refused when the project value has changed
    // in the meantime.
    base::MutexLock l(s->server->mu);
    project::Loco& l1 = s->server->project.Locos[0];
    l1.ImageID = 12;
    l1.Image = "/api/lokbild?id=12";
    l1.ImageOwner = "Anna";
  }
  ASSERT_EQ(entscheiden("l1", "feld", "imageId", "datenbank").status, 200);
  const project::Loco l = lok("l1");
  EXPECT_EQ(l.ImageID, 0);
  EXPECT_EQ(l.Image, "");
  EXPECT_EQ(l.ImageOwner, "");
  // Taking an image away needs nothing from the portal, so this works without being signed in.
  EXPECT_THAT(s->portal.anfragen(), IsEmpty());
  EXPECT_THAT(logbuch(), ElementsAre("Entschieden: Bild 12 → — aus der Lokdatenbank."));
}

TEST_F(Entscheidung, DatenbankNachAenderungHier) {
  // Neither question fits the project any more: the class is "1116" and not "1016", and "w2" is
  // linked to 9 and not to 8.
  starten({frage("feld", "l1", "class", "1016", "1216", 5), frage("feld", "w2", "name", "Packwagen", "Pw", 8)});
  Antwort a = entscheiden("l1", "feld", "class", "datenbank");
  EXPECT_EQ(a.status, 409);
  EXPECT_THAT(a.body, HasSubstr("Baureihe wurde hier inzwischen geändert — die Frage stellt der "
                                "nächste Abgleich neu."));
  EXPECT_EQ(lok("l1").Class, "1116");
  // A question whose vehicle now carries another link.
  a = entscheiden("w2", "feld", "name", "datenbank");
  EXPECT_EQ(a.status, 409);
  EXPECT_THAT(a.body, HasSubstr("Das Fahrzeug gibt es nicht mehr, oder es ist anders zugeordnet."));
  // A refused decision keeps its question.
  EXPECT_EQ(sync().lokSyncLesen().Konflikte.size(), 2u);
  EXPECT_THAT(logbuch(), IsEmpty());
}

TEST_F(Entscheidung, ProjektwertHinauf) {
  starten({frage("feld", "l1", "address", "3", "4", 5), frage("feld", "l1", "name", "Taurus", "T", 5)});
  // Not signed in: nothing is sent.
  Antwort a = entscheiden("l1", "feld", "address", "projekt");
  EXPECT_EQ(a.status, 409);
  EXPECT_THAT(a.body, HasSubstr("Für den Abgleich muss die Anlage am Portal angemeldet sein"));
  EXPECT_EQ(s->portalZahl("/sync/up"), 0u);
  s->anmelden();
  // The portal unreachable as a whole: the question stays, nothing is stored.
  s->portal.setzen("POST /sync/up", {.status = 500, .body = "kaputt"});
  a = entscheiden("l1", "feld", "address", "projekt");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.code(), "nicht_moeglich");
  EXPECT_THAT(a.body, HasSubstr("Die Lokdatenbank ist gerade nicht erreichbar — die Frage bleibt offen."));
  lokSyncAnlage st = sync().lokSyncLesen();
  EXPECT_EQ(st.Konflikte.size(), 2u);
  // A failed request says nothing about the change itself, so the pair must not come to rest as it
  // does after a real reply without acceptance.
  EXPECT_TRUE(st.Ruhe.empty());
  EXPECT_THAT(logbuch(), IsEmpty());

  // A reply that does not take the change: the pair comes to rest.
  s->portal.setzen("POST /sync/up", {.status = 200,
                                     .body = R"({"success":true,"uploaded_local_ids":[],"rejected":[]})",
                                     .contentType = "application/json"});
  a = entscheiden("l1", "feld", "address", "projekt");
  ASSERT_EQ(a.status, 200) << a.body;
  st = sync().lokSyncLesen();
  // A resting pair is one string, the local value and the database value with a NUL between them,
  // here "3", NUL, "4". It is put together from a std::string and a char, because a conversion
  // from a plain literal would end at the NUL.
  EXPECT_EQ(st.Ruhe.at("l1").at("address"), std::string("3") + '\0' + "4");
  // A reply that takes it: the project value is the common one.
  s->portal.setzen("POST /sync/up", {.status = 200,
                                     .body = R"({"success":true,"uploaded_local_ids":["l1"],"rejected":[]})",
                                     .contentType = "application/json"});
  a = entscheiden("l1", "feld", "name", "projekt");
  ASSERT_EQ(a.status, 200) << a.body;
  st = sync().lokSyncLesen();
  EXPECT_EQ(st.Stand.at("l1").at("name"), "Taurus");
  // The address question is gone as well, although the database did not take the value: coming to
  // rest also answers it.
  EXPECT_THAT(st.Konflikte, IsEmpty());
  EXPECT_THAT(logbuch(),
              ElementsAre("Entschieden: Adresse bleibt hier 3 — die Lokdatenbank nimmt die Änderung "
                          "nicht an (Schreibrecht?).",
                          "Entschieden: Name Taurus an die Lokdatenbank geschickt."));
  const std::vector<fakes::PortalAnfrage> hoch = s->portal.anfragen("/sync/up");
  // The failed, the unaccepted and the accepted request. The attempt before signing in never
  // reached the portal.
  ASSERT_EQ(hoch.size(), 3u);
  // Only the decided field is sent. The entity id is the link of "l1", and the project's own id
  // goes along as local_sync_id, the one the reply names when it accepts.
  EXPECT_EQ(hoch[2].body,
            R"({"changes":[{"entity_id":5,"entity_type":"lok","action":"update","data":{"name":"Taurus"},"local_sync_id":"l1"}]})");
}

// Whether a pass could start now: it only tries the pass lock.
bool passKaeme(LokSync& sync) {
  bool frei = false;
  // The lock is released at once, so asking does not hold up a real pass. The join comes before
  // frei is read, so the result is complete, but it holds only for that moment.
  std::thread([&] {
    frei = sync.lauf.tryLock();
    if (frei) sync.lauf.unlock();
  }).join();
  return frei;
}

TEST_F(Entscheidung, HaeltDenLaufBisZurFrist) {
  uhr = std::make_unique<GesteuerteUhr>();
  starten({frage("feld", "l1", "address", "3", "4", 5)}, uhr->uhr());
  s->anmelden();
  // The reply is held back for 60 s, while the clock below moves by 21 s. What ends the request is
  // therefore the deadline and not the portal.
  s->portal.setzen("POST /sync/up", {.verzoegerungMs = 60000});
  // The call blocks until the decision is over, so it needs a thread of its own. With a deferred
  // launch it would start only at get(), and the portal would never see the request while the test
  // waits for it.
  auto antwort = std::async(std::launch::async, [&] { return entscheiden("l1", "feld", "address", "projekt"); });
  // Waits up to 500 times 10 ms, about 5 s, until the request is under way. Only then do the lock
  // and the deadline have something to show.
  for (int i = 0; i < 500 && s->portalZahl("/sync/up") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(s->portalZahl("/sync/up"), 1u);
  EXPECT_FALSE(passKaeme(sync()));
  // The controlled clock stands still, so real time alone must not end the decision.
  EXPECT_EQ(antwort.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // The decision's own deadline ends the stalled request; the question stays.
  uhr->weiter(std::chrono::seconds(21));
  const Antwort a = antwort.get();
  EXPECT_EQ(a.status, 409);
  EXPECT_THAT(a.body, HasSubstr("Die Lokdatenbank ist gerade nicht erreichbar"));
  // The pass lock has to be free again after a failed decision too, or no further pass could run.
  EXPECT_TRUE(passKaeme(sync()));
  EXPECT_EQ(sync().lokSyncLesen().Konflikte.size(), 1u);
}

TEST_F(Entscheidung, QuittungenOhneLogbuch) {
  starten({frage("abgelehnt", "l1", "class", "1116", "1016", 5), frage("geloescht", "w2", "", "", "", 9)});
  EXPECT_EQ(entscheiden("l1", "abgelehnt", "class", "ok").status, 200);
  EXPECT_EQ(entscheiden("w2", "geloescht", "", "erledigt").status, 200);
  const lokSyncAnlage st = sync().lokSyncLesen();
  EXPECT_THAT(st.Konflikte, IsEmpty());
  // Acknowledging a rejected change puts the pair to rest in the same form as an upload that was
  // not accepted.
  EXPECT_EQ(st.Ruhe.at("l1").at("class"), std::string("1116") + '\0' + "1016");
  EXPECT_THAT(logbuch(), IsEmpty());
  // "erledigt" leaves the vehicle to the browser, which deletes it itself.
  EXPECT_EQ(wagen("w2").LokID, 9);
}

TEST_F(Entscheidung, Zuordnen) {
  lokSyncKonflikt vorschlag = frage("ohneId", "l2", "", "", "", 12);
  vorschlag.DruebenText = "BR 80 Rangierlok";
  // Entry 9 already belongs to "w2", so this suggestion cannot be followed. The question for "l3"
  // further down has no suggestion at all.
  lokSyncKonflikt besetzt = frage("ohneId", "w1", "", "", "", 9);
  besetzt.Wagen = true;
  starten({vorschlag, besetzt, frage("ohneId", "l3")});
  SseStrom strom = sseOeffnen(s->http.adresse(), adminAnfrage("GET", "/api/stream", "", false, "geheim"));
  ASSERT_TRUE(verbindungenWerden(*s->server, 1));
  // No full pass may be pending beforehand, so that the request found further down can only stem
  // from the successful assignment.
  ASSERT_FALSE(sync().vollNehmen());

  Antwort a = entscheiden("w1", "ohneId", "", "zuordnen");
  EXPECT_EQ(a.status, 409);
  EXPECT_THAT(a.body, HasSubstr("Dieser Datenbank-Eintrag ist hier schon mit „Packwagen“ verbunden."));
  EXPECT_EQ(wagen("w1").LokID, 0);
  a = entscheiden("l3", "ohneId", "", "zuordnen");
  EXPECT_EQ(a.status, 409);
  EXPECT_THAT(a.body, HasSubstr("Für dieses Fahrzeug gibt es keinen Vorschlag."));
  // The two refusals must not ask for a pass either.
  EXPECT_FALSE(sync().vollNehmen());
  EXPECT_THAT(logbuch(), IsEmpty());

  a = entscheiden("l2", "ohneId", "", "zuordnen");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(lok("l2").LokID, 12);
  EXPECT_EQ(stand(a).Konflikte.size(), 2u);
  // The answer already shows the new link: "l2" joins "l1", while the two refused questions stay
  // open.
  EXPECT_EQ(stand(a).Loks, 2);
  EXPECT_THAT(logbuch(), ElementsAre("Mit der Lokdatenbank verbunden: „BR 80 Rangierlok“ (#12)."));
  EXPECT_EQ(sync().lokSyncLesen().Verbunden.at("l2"), 12);
  // The running sync loop takes the trigger itself; the full pass it asked for waits.
  EXPECT_TRUE(sync().vollNehmen());
  {
    base::MutexLock l(s->server->mu);
    // The link is protected like a changed field, with its new value kept as text.
    ASSERT_EQ(sync().schutz.at("l2").size(), 1u);
    EXPECT_EQ(sync().schutz.at("l2")[0].Nachher, "12");
  }
  const std::vector<std::string> gehoert = bisZurZahl(strom);
  ASSERT_FALSE(gehoert.empty());
  EXPECT_EQ(gehoert.back(), R"({"ui":{"anzahl":2,"kind":"lokdbFragen"}})");
  // May run zero times, because the change of the link can be passed over in favour of the count.
  for (size_t i = 0; i + 1 < gehoert.size(); ++i)
    EXPECT_EQ(gehoert[i], R"({"ui":{"felder":{"lokId":12},"id":"l2","kind":"lokFelder"}})");
}

TEST_F(Entscheidung, AnlegenEndetVorDemPortal) {
  lokSyncKonflikt w1 = frage("ohneId", "w1");
  w1.Wagen = true;
  // Four reasons to refuse: no body type, a blank name, an id the project does not have, and a
  // vehicle that already has a link.
  starten({w1, frage("ohneId", "l3"), frage("ohneId", "l9"), frage("ohneId", "l1")});
  // Signed in, so that a missing sign-in cannot be the cause of the refusals.
  s->anmelden();
  struct Fall {
    std::string fz;
    std::string art;
    std::string text;
  };
  for (const Fall& f : std::vector<Fall>{
           {"w1", "ohneId",
            "Für einen Wagen braucht die Datenbank die Bauart — bitte erst am Wagen eintragen."},
           {"l3", "ohneId", "Drüben ist der Name Pflicht — bitte erst einen Namen eintragen."},
           {"l9", "ohneId", "Das Fahrzeug gibt es nicht mehr, oder es ist inzwischen verbunden."},
           // Linked meanwhile.
           {"l1", "ohneId", "Das Fahrzeug gibt es nicht mehr, oder es ist inzwischen verbunden."}}) {
    Antwort a = entscheiden(f.fz, f.art, "", "anlegen");
    EXPECT_EQ(a.status, 409) << f.fz;
    EXPECT_THAT(a.body, HasSubstr(f.text)) << f.fz;
  }
  // The checks come before any request, so nothing is created in the database for a vehicle that
  // is refused.
  EXPECT_THAT(s->portal.anfragen(), IsEmpty());
  EXPECT_EQ(sync().lokSyncLesen().Konflikte.size(), 4u);
  Antwort a = entscheiden("l3", "ohneId", "", "spaeter");
  EXPECT_THAT(a.body, HasSubstr("unbekannte Entscheidung"));
}

TEST_F(Entscheidung, NurHierUndBehalten) {
  lokSyncKonflikt w2 = frage("geloescht", "w2", "", "", "", 9);
  w2.Wagen = true;
  lokSyncKonflikt w2feld = frage("feld", "w2", "name", "Packwagen", "Pw", 9);
  w2feld.Wagen = true;
  lokSyncKonflikt weg = frage("geloescht", "l8", "", "", "", 44);
  starten({frage("ohneId", "l2", "", "", "", 12), w2, w2feld, weg});
  // Common state and link record of "w2", as left by earlier passes, so the test can see that
  // keeping the wagon clears both.
  sync().lokSyncAblegen(pfad(), [](lokSyncAnlage& st) {
    st.Stand["w2"]["name"] = "Packwagen";
    st.Verbunden["w2"] = 9;
    return false;
  });

  ASSERT_EQ(entscheiden("l2", "ohneId", "", "nurhier").status, 200);
  // This also drops the open name question of "w2": without a link there is nothing left to
  // compare. Three decisions thus empty a list of four questions.
  ASSERT_EQ(entscheiden("w2", "geloescht", "", "behalten").status, 200);
  // A vehicle deleted meanwhile: only its question goes.
  ASSERT_EQ(entscheiden("l8", "geloescht", "", "behalten").status, 200);

  EXPECT_EQ(lok("l2").LokID, 0);
  EXPECT_EQ(wagen("w2").LokID, 0);
  const lokSyncAnlage st = sync().lokSyncLesen();
  EXPECT_THAT(st.Konflikte, IsEmpty());
  EXPECT_TRUE(st.NurHier.at("l2"));
  EXPECT_TRUE(st.NurHier.at("w2"));
  EXPECT_FALSE(st.NurHier.contains("l8"));
  // 12 is the declined suggestion for "l2", 9 the released link of "w2". 44 is not added, because
  // its vehicle no longer exists. The extra parentheses keep the macro from splitting its argument
  // at the commas.
  EXPECT_EQ(st.Ignoriert, (json::Map<int64_t, bool>({{9, true}, {12, true}})));
  EXPECT_FALSE(st.Stand.contains("w2"));
  EXPECT_FALSE(st.Verbunden.contains("w2"));
  // Two lines for three decisions: the one about the vanished "l8" writes nothing.
  EXPECT_THAT(logbuch(), ElementsAre("Bleibt nur hier — wird nicht mit der Lokdatenbank verbunden.",
                                     "Bleibt hier — in der Lokdatenbank gelöscht, die Verbindung ist gelöst."));
  // Held until the test ends, so the helpers that take this mutex themselves are called before it.
  base::MutexLock l(s->server->mu);
  EXPECT_EQ(sync().schutz.at("w2")[0].Vorher, "9");
}

}  // namespace
}  // namespace talvor::server
