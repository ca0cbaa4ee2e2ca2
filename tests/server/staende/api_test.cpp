/*
 * Sends requests for the snapshot routes straight into the server's handler, without a socket, and
 * checks the answers against a real temporary folder on a simulated clock. The open project exists
 * twice, as files in that folder and as srv->project in memory, and speichern keeps the two in
 * step. Requests go through rufen and their JSON through antwort, while staende and anlegen work
 * on the folder directly, so a test can prepare or check snapshots without the routes under test.
 * Whatever touches the server's project, path or online flag holds srv->mu, and lets go of it
 * before the next request.
 */
#include "server/staende/api.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/http/recorder.h"
#include "base/http/request.h"
#include "project/container.h"
#include "project/fixtures.h"
#include "project/ordner.h"
#include "project/staende_ablage.h"
#include "server/staende/arbeiter.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
using project::testing::inhalt;
using project::testing::schreiben;
using project::testing::TempOrdner;

class StaendeApiTest : public ServerFixture {
 protected:
  void SetUp() override {
    // The old zone is copied into a string because the pointer from getenv may no longer be valid
    // after setenv.
    if (const char* tz = std::getenv("TZ")) altTZ_ = tz;
    // Snapshot names and times are checked in local time, so the zone is fixed before the server
    // is built; tzset makes the C library take it over.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    srv = bauen();
    // The writes before a snapshot by hand wake the automatic pass, which these tests do not
    // count.
    srv->staende().nachbarn.staendeAus = [] { return true; };
    routen = srv->Routes();
    // speichern takes mu itself, so the lock for the path comes only after it.
    speichern({"l1"});
    base::MutexLock lock(srv->mu);
    srv->projectPath = ordner.pfad();
  }
  void TearDown() override {
    // The server goes first, while the test's time zone still holds. A variable that was not set
    // before is removed again rather than left empty.
    srv.reset();
    if (altTZ_)
      setenv("TZ", altTZ_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  // Saves the open project with these locomotives, as the server would have.
  void speichern(const std::vector<std::string>& loks) {
    project::File f;
    f.SchemaVersion = 1;
    // The name follows from the id: "l2" becomes "Lok l2", which the comparison test looks for.
    for (const std::string& id : loks) f.Locos.push_back(project::testing::lok(id, "Lok " + id));
    // If saving fails, the assertion leaves this helper before srv->project changes; it does not
    // end the calling test.
    ASSERT_TRUE(project::SaveFolder(ordner.pfad(), f));
    base::MutexLock lock(srv->mu);
    srv->project = std::move(f);
  }

  http::Recorder rufen(std::string_view methode, std::string_view ziel, std::string body = "") {
    http::Request r = http::newRequest(methode, ziel, std::move(body));
    // The status window on this computer passes the session guard.
    r.remoteAddr = "127.0.0.1:50000";
    r.header.set("X-Dravo-Sirdal-Admin", "geheim");
    http::Recorder rec;
    rec.serve(routen, r);
    return rec;
  }

  // Parses the body as JSON. A body that does not parse fails the test with its text, and the
  // caller gets an empty value.
  json::Value antwort(const http::Recorder& rec) {
    json::Value v;
    EXPECT_TRUE(json::unmarshal(rec.body(), v)) << rec.body();
    return v;
  }

  // Reads the snapshots from disk, not through the route; a folder that cannot be read counts as
  // having none.
  std::vector<project::Stand> staende() {
    auto l = project::StaendeLesen(ordner.pfad());
    return l ? *l : std::vector<project::Stand>{};
  }

  // Lays a snapshot of the folder's present files, dated vor before the simulated now. An empty
  // name makes it an automatic one, any other name one by hand, and the delete route treats the
  // two differently.
  project::Stand anlegen(std::string_view name, base::Duration vor) {
    auto s = project::StandAnlegen(ordner.pfad(), name, name.empty() ? "automatisch" : "von Hand",
                                   uhr.now().add(-vor).local());
    EXPECT_TRUE(s);
    return s ? *s : project::Stand{};
  }

  TempOrdner ordner;
  std::unique_ptr<Server> srv;
  http::Handler routen;

 private:
  // Empty when TZ was not set at all, which differs from TZ set to an empty string.
  std::optional<std::string> altTZ_;
};

TEST_F(StaendeApiTest, AContainerHasNoSnapshots) {
  TempOrdner c;
  schreiben(c / "alt.dravotalvor", "x");
  {
    base::MutexLock lock(srv->mu);
    srv->projectPath = c / "alt.dravotalvor";
  }
  // Listing still succeeds for a single-file project and reports an empty list; taking, going back
  // and comparing are refused with 409.
  http::Recorder l = rufen("GET", "/api/staende");
  EXPECT_EQ(l.status(), 200);
  EXPECT_EQ(l.body(), R"({"ok":true,"ordner":"","anzahl":0,"bytes":0,"letzter":"","staende":[]})"
                      "\n");
  for (const char* pfad : {"/api/staende/sichern", "/api/staende/zurueck"}) {
    http::Recorder s = rufen("POST", pfad, "{}");
    EXPECT_EQ(s.status(), 409);
    EXPECT_EQ(antwort(s).find("code")->asString(), "kein_ordner");
  }
  EXPECT_EQ(rufen("GET", "/api/staende/vergleich?stand=x").status(), 409);
}

TEST_F(StaendeApiTest, MethodsAndBodies) {
  for (const char* pfad : {"/api/staende", "/api/staende/vergleich"})
    EXPECT_EQ(rufen("POST", pfad).body(), "Methode nicht erlaubt\n");
  for (const char* pfad : {"/api/staende/sichern", "/api/staende/zurueck", "/api/staende/loeschen",
                           "/api/staende/umbenennen"}) {
    EXPECT_EQ(rufen("GET", pfad).status(), 405) << pfad;
    // An empty body is refused as plain text, unlike the refused names below, which get JSON with
    // a message.
    http::Recorder leer = rufen("POST", pfad, "");
    EXPECT_EQ(leer.status(), 400) << pfad;
    EXPECT_EQ(leer.resultHeader().get("Content-Type").substr(0, 10), "text/plain");
  }
  // A body over 64 KiB is refused unread; the body is one value, with nothing after it.
  EXPECT_EQ(
      rufen("POST", "/api/staende/sichern", R"({"name":")" + std::string(70000, 'x') + R"("})")
          .status(),
      413);
  EXPECT_EQ(rufen("POST", "/api/staende/sichern", R"({"name":"a"} Rest)").status(), 400);
  // A name with a control character is refused and nothing is laid down.
  for (const char* name : {R"(a\u0000b)", R"(a\u001bb)", R"(a\nb)"}) {
    // The raw strings keep the escapes as JSON text, so the control characters only come into
    // being when the server parses the body.
    http::Recorder r =
        rufen("POST", "/api/staende/sichern", std::string(R"({"name":")") + name + "\"}");
    EXPECT_EQ(r.status(), 400) << name;
    EXPECT_EQ(antwort(r).find("message")->asString(), "Der Name darf keine Steuerzeichen enthalten.");
  }
  // Holds for every request above: none of the refusals left a snapshot behind.
  EXPECT_TRUE(staende().empty());
}

TEST_F(StaendeApiTest, ByHandWithAndWithoutName) {
  http::Recorder a = rufen("POST", "/api/staende/sichern", R"({"name":"  "})");
  ASSERT_EQ(a.status(), 200) << a.body();
  // The simulated clock starts at 2026-01-01 00:00 UTC, 01:00 in Berlin.
  EXPECT_EQ(antwort(a).find("stand")->find("name")->asString(), "Stand vom 01.01. 01:00");
  EXPECT_EQ(antwort(a).find("stand")->find("anlass")->asString(), "von Hand");
  // One second apart, the two snapshots have different times, and the newest is the one at
  // 01:00:01.
  uhr.sleep(1s);
  http::Recorder b = rufen("POST", "/api/staende/sichern", R"({"name":" Umbau "})");
  EXPECT_EQ(antwort(b).find("stand")->find("name")->asString(), "Umbau");

  json::Value liste = antwort(rufen("GET", "/api/staende"));
  EXPECT_EQ(liste.find("anzahl")->asNumber(), 2);
  EXPECT_EQ(liste.find("ordner")->asString(), ordner / "staende");
  EXPECT_EQ(liste.find("letzter")->asString(), "2026-01-01T01:00:01+01:00");
  // Both snapshots hold the same project, so the total is twice the size of either; their names do
  // not count towards it.
  EXPECT_EQ(liste.find("bytes")->asNumber(), 2.0 * staende()[0].Bytes);
  EXPECT_EQ(liste.find("staende")->asArray().size(), 2u);
}

TEST_F(StaendeApiTest, GoingBackKeepsTheStateBefore) {
  // This snapshot holds l1 only and is dated 00:00 in Berlin, one hour before the simulated start.
  // The open project then grows to l1 and l2.
  const project::Stand alt = anlegen("", 1h);
  speichern({"l1", "l2"});

  {
    base::MutexLock lock(srv->mu);
    srv->hardwareOnline = true;
  }
  http::Recorder online = rufen("POST", "/api/staende/zurueck", R"({"id":")" + alt.ID + "\"}");
  EXPECT_EQ(online.status(), 409);
  EXPECT_EQ(antwort(online).find("code")->asString(), "anlage_online");
  EXPECT_EQ(antwort(online).find("message")->asString(),
            "Die Anlage ist online — erst offline schalten, dann zurück.");
  // The refusal comes before anything is written: there is still only the one snapshot.
  EXPECT_EQ(staende().size(), 1u);
  {
    base::MutexLock lock(srv->mu);
    srv->hardwareOnline = false;
  }
  EXPECT_EQ(rufen("POST", "/api/staende/zurueck", R"({"id":"gibtsnicht"})").status(), 404);

  http::Recorder z = rufen("POST", "/api/staende/zurueck", R"({"id":")" + alt.ID + "\"}");
  ASSERT_EQ(z.status(), 200) << z.body();
  const json::Value a = antwort(z);
  EXPECT_EQ(a.find("path")->asString(), ordner.pfad());
  EXPECT_EQ(a.find("project")->find("locos")->asArray().size(), 1u);
  const json::Value* vorher = a.find("vorher");
  // The label carries the time of the snapshot gone back to, not the time of going back.
  EXPECT_EQ(vorher->find("name")->asString(), "vor dem Zurück auf 01.01. 00:00");
  EXPECT_EQ(vorher->find("anlass")->asString(), "vor dem Zurück");
  {
    base::MutexLock lock(srv->mu);
    EXPECT_EQ(srv->project.Locos.size(), 1u);
  }
  // The old snapshot and the one taken just before going back.
  EXPECT_EQ(staende().size(), 2u);

  // Going back to the snapshot taken before brings the two locomotives back: the open project
  // as it was, written before the snapshot.
  uhr.sleep(1s);
  // vorher points into a, which is a value of its own, so it stays valid when z is overwritten.
  z = rufen("POST", "/api/staende/zurueck", R"({"id":")" + vorher->find("id")->asString() + "\"}");
  ASSERT_EQ(z.status(), 200) << z.body();
  EXPECT_EQ(project::LoadFolder(ordner.pfad())->Locos.size(), 2u);
  // Held to the end of the test, which is fine only because no further request follows.
  base::MutexLock lock(srv->mu);
  EXPECT_EQ(srv->project.Locos.size(), 2u);
}

// Every reload of the project takes a snapshot when the layout changed: labelled with its
// occasion, and thinned like the automatic ones instead of piling up one per reload.
TEST_F(StaendeApiTest, ReloadSnapshotsAreLabelledAndThinned) {
  // Snapshots on occasion are what this test counts.
  srv->staende().nachbarn.staendeAus = nullptr;
  // Each round saves a different locomotive, l2 up to l21, so every load finds a change and takes
  // a snapshot.
  for (int i = 0; i < 20; ++i) {
    uhr.sleep(1min);
    speichern({"l" + std::to_string(i + 2)});
    ASSERT_EQ(rufen("GET", "/api/project/load").status(), 200);
  }
  const json::Value liste = antwort(rufen("GET", "/api/staende"));
  const json::Value::Array& st = liste.find("staende")->asArray();
  // Of 20 snapshots within 20 minutes of one day, the 12 newest stay and one of the older ones.
  EXPECT_EQ(st.size(), 13u);
  for (const json::Value& s : st) EXPECT_EQ(s.find("anlass")->asString(), "vor dem Laden");
}

TEST_F(StaendeApiTest, DeleteAndRename) {
  const project::Stand s = anlegen("", 1min);
  http::Recorder d = rufen("POST", "/api/staende/loeschen", R"({"id":")" + s.ID + "\"}");
  EXPECT_EQ(d.status(), 409);
  EXPECT_EQ(antwort(d).find("code")->asString(), "nicht_loeschbar");
  EXPECT_EQ(antwort(d).find("message")->asString(),
            "automatische Stände räumt der Sirdal selbst — löschen kann man nur Stände mit Namen");

  // The blank name is reported although the id is unusable as well, so the name is checked first.
  http::Recorder leer = rufen("POST", "/api/staende/umbenennen", R"({"id":"../x","name":"  "})");
  EXPECT_EQ(leer.status(), 400);
  EXPECT_EQ(antwort(leer).find("code")->asString(), "kein_name");
  EXPECT_EQ(rufen("POST", "/api/staende/umbenennen", R"({"id":"nein","name":"x"})").status(), 404);

  // Renaming turns the automatic snapshot into a named one, trimmed to "Fest". That is why the
  // same delete request that got 409 above succeeds below.
  http::Recorder u =
      rufen("POST", "/api/staende/umbenennen", R"({"id":")" + s.ID + R"(","name":" Fest "})");
  ASSERT_EQ(u.status(), 200);
  EXPECT_EQ(antwort(u).find("stand")->find("name")->asString(), "Fest");
  EXPECT_EQ(rufen("POST", "/api/staende/loeschen", R"({"id":")" + s.ID + "\"}").body(),
            "{\"ok\":true}\n");
  EXPECT_TRUE(staende().empty());
}

TEST_F(StaendeApiTest, Comparison) {
  // Three states follow one another: l1 two hours ago, l1 and l2 one hour ago, and l2, l3 and l4
  // now.
  const project::Stand aelter = anlegen("", 2h);
  speichern({"l1", "l2"});
  const project::Stand neuer = anlegen("", 1h);
  speichern({"l2", "l3", "l4"});

  // The oldest has nothing before it.
  json::Value a = antwort(rufen("GET", "/api/staende/vergleich?stand=" + aelter.ID));
  EXPECT_TRUE(a.find("davor")->isNull());
  EXPECT_TRUE(a.find("vergleichDavor")->isNull());

  // Blanks around the id are trimmed.
  http::Recorder rec = rufen("GET", "/api/staende/vergleich?stand=%20" + neuer.ID + "%20");
  ASSERT_EQ(rec.status(), 200) << rec.body();
  a = antwort(rec);
  EXPECT_EQ(a.find("stand")->find("groesse")->asNumber(), static_cast<double>(neuer.Bytes));
  EXPECT_EQ(a.find("davor")->find("id")->asString(), aelter.ID);
  EXPECT_EQ(a.find("vergleichDavor")->find("loks")->find("namenNeu")->asArray(),
            json::Value::Array{"Lok l2"});
  // Going back would bring l1 back and remove l3 and l4.
  const json::Value* jetzt = a.find("vergleichJetzt")->find("loks");
  EXPECT_EQ(jetzt->find("namenNeu")->asArray(), json::Value::Array{"Lok l1"});
  EXPECT_EQ(jetzt->find("weg")->asNumber(), 2);
  EXPECT_EQ(a.find("jetzt")->find("loks")->asNumber(), 3);
  EXPECT_FALSE(a.find("jetzt")->find("zeit")->asString().empty());
  // One cached comparison with the present state for each of the two snapshots asked about.
  EXPECT_EQ(srv->staendeApi().speicher().jetztAnzahl(), 2u);
  (void)rufen("GET", "/api/staende/vergleich?stand=" + neuer.ID);
  EXPECT_EQ(srv->staendeApi().speicher().jetztAnzahl(), 2u);  // taken from the cache
  speichern({"l2", "l3", "l4"});                              // rewrites nothing: same mark
  (void)rufen("GET", "/api/staende/vergleich?stand=" + neuer.ID);
  EXPECT_EQ(srv->staendeApi().speicher().jetztAnzahl(), 2u);
  speichern({"l2", "l3"});
  a = antwort(rufen("GET", "/api/staende/vergleich?stand=" + neuer.ID));
  // The changed project no longer matches the cached entry, so a third one is added beside the old
  // two. Now only l3 would go, hence 1 below.
  EXPECT_EQ(srv->staendeApi().speicher().jetztAnzahl(), 3u);
  EXPECT_EQ(a.find("vergleichJetzt")->find("loks")->find("weg")->asNumber(), 1);

  EXPECT_EQ(rufen("GET", "/api/staende/vergleich?stand=weg").status(), 404);
  // The comparison with this snapshot was cached a moment ago, yet the missing file still leads to
  // a refusal.
  std::filesystem::remove(ordner / ("staende/" + neuer.ID + "/gelernt.json"));
  rec = rufen("GET", "/api/staende/vergleich?stand=" + neuer.ID);
  EXPECT_EQ(rec.status(), 409);
  EXPECT_EQ(antwort(rec).find("code")->asString(), "stand_nicht_lesbar");
  std::filesystem::remove(ordner / "gelernt.json");
  // Asks for the older snapshot, whose files are complete, so the error can only come from the
  // open project.
  rec = rufen("GET", "/api/staende/vergleich?stand=" + aelter.ID);
  EXPECT_EQ(rec.status(), 409);
  EXPECT_EQ(antwort(rec).find("code")->asString(), "anlage_nicht_lesbar");
}

TEST_F(StaendeApiTest, FullCacheTablesStartAfresh) {
  standVergleichSpeicher& c = srv->staendeApi().speicher();
  // Fills the table to its limit of 64 with the keys 0 to 63.
  for (int i = 0; i < 64; ++i) c.jetztMerken("/a", std::to_string(i), {});
  EXPECT_EQ(c.jetztAnzahl(), 64u);
  c.jetztMerken("/a", "65", {});
  // The 65th entry empties the full table and is then stored alone, so the count is 1 and not 65.
  EXPECT_EQ(c.jetztAnzahl(), 1u);
  EXPECT_TRUE(c.jetztHolen("/a", "65"));
  EXPECT_FALSE(c.jetztHolen("/b", "65"));  // another folder empties both tables
  EXPECT_EQ(c.jetztAnzahl(), 0u);
}

}  // namespace
}  // namespace talvor::server
