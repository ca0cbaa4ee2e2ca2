// The vehicle-database routes over a real socket against the fake portal over HTTPS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "server/lokdb/lokdb.h"
#include <sys/stat.h>

#include "safefile/safefile.h"
#include "server/lokdb/lokdb_fixture.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;

// Makes n entries as JSON texts. Ids count from `ab`, names from zero: eintraege(2, 100) gives id
// 100 named E0 and id 101 named E1.
std::vector<std::string> eintraege(int n, int ab = 1) {
  std::vector<std::string> l;
  for (int i = 0; i < n; ++i) l.push_back(R"({"id":)" + std::to_string(ab + i) + R"(,"name":"E)" + std::to_string(i) + "\"}");
  return l;
}

// The vehicles cover the cases the routes tell apart: Taurus is linked to entry 20 and occupies
// address 3, "Blaue Lok" is unlinked but has a name and class to be matched by, and the wagon has
// an address of its own.
project::File anlage() {
  project::File p = project::Default("1.0.2");
  project::Loco taurus;
  taurus.ID = "l1";
  taurus.Name = "Taurus";
  taurus.Address = 3;
  taurus.LokID = 20;
  taurus.LengthCm = 10;
  project::Loco frei;
  frei.ID = "l2";
  frei.Name = "Blaue Lok";
  frei.Class = "110";
  p.Locos = json::List<project::Loco>({taurus, frei});
  project::Wagon w;
  w.ID = "w1";
  w.Name = "Wagen";
  w.Address = 5;
  p.Wagons = json::List<project::Wagon>({w});
  return p;
}

// A missing key and a value of another type both give "", so a comparison fails cleanly instead of
// reading through a null pointer.
std::string text(const json::Value& v, const char* k) {
  const json::Value* x = v.find(k);
  return x && x->isString() ? x->asString() : "";
}
// Returns -1 when the number is missing, so a missing count cannot pass for a real zero.
double zahl(const json::Value& v, const char* k) {
  const json::Value* x = v.find(k);
  return x && x->isNumber() ? x->asNumber() : -1;
}

// Without an account the comparison routes answer 428 themselves. The tags route differs: it
// returns 200 with no tags and the default selection.
TEST(LokDbRouten, OhneAnmeldungKeinPortal) {
  LokDbServer s(anlage());
  for (const char* pfad : {"/api/lokdb/abgleich", "/api/lokdb/vorschlag", "/api/lokdb/neu"}) {
    Antwort a = s.rufen("GET", pfad);
    EXPECT_EQ(a.status, 428) << pfad;
    EXPECT_EQ(a.code(), "nicht_angemeldet");
    EXPECT_EQ(text(a.json(), "message"),
              "Für den Abgleich muss die Anlage am Portal angemeldet sein (System → Kaspen-Konto).");
  }
  Antwort t = s.rufen("GET", "/api/lokdb/tags");
  EXPECT_EQ(t.status, 200);
  EXPECT_TRUE(t.body.starts_with(R"({"angemeldet":false,"tags":[],"auswahl":{"version":1,"alle":true})")) << t.body;
  // The answers above, including the tags route's 200, came about without a single portal request.
  EXPECT_TRUE(s.portal.anfragen().empty());
  EXPECT_EQ(s.rufen("POST", "/api/lokdb/abgleich").status, 405);
  EXPECT_EQ(s.rufen("GET", "/api/lokdb/hinauf").status, 428);
}

TEST(LokDbRouten, SeitenGrenzen) {
  LokDbServer s(anlage());
  s.anmelden();
  struct Fall {
    int n;
    size_t seiten;
    int status;
  };
  // A page holds 100 entries and a short page ends the reading. 100 entries fill the first page,
  // so a second is needed to find the end; 4999 end with a page of 99, the 50th; 5000 fill all 50
  // pages and are refused.
  for (const Fall& f : {Fall{100, 2, 200}, Fall{4999, 50, 200}, Fall{5000, 50, 503}}) {
    s.portal.loksSetzen(eintraege(f.n, 100));
    // Clears the recorded requests, so the page count belongs to this case alone.
    s.portal.vergessen();
    Antwort a = s.rufen("GET", "/api/lokdb/neu");
    EXPECT_EQ(a.status, f.status) << f.n;
    EXPECT_EQ(s.portalZahl("/loks"), f.seiten) << f.n;
    if (f.status == 503) {
      EXPECT_EQ(a.code(), "portal_offline");
      EXPECT_THAT(a.body, HasSubstr("mehr als 5000 Fahrzeuge in der Datenbank — Abruf abgebrochen"));
    }
  }
  const auto q = s.portal.anfragen("/loks");
  // Left over from the 5000 case: offset 4900 is the 50th page, and no 51st was asked for.
  EXPECT_EQ(q.back().query, "limit=100&offset=4900");
  EXPECT_EQ(q.back().feld("Authorization"), "Bearer tok-7");
}

// The selection is followed from the request through the stored form and the log to the query the
// portal receives.
TEST(LokDbRouten, AuswahlUndTags) {
  LokDbServer s(anlage());
  s.anmelden();
  s.portal.tagsSetzen(R"([{"id":3,"name":"Meine","editable":true}])");
  // The list is tidied before it is stored: the double 5 goes, 0 and -2 are no tag ids, and the
  // rest is sorted, leaving [3,5].
  Antwort a = s.rufen("POST", "/api/lokdb/auswahl", R"({"alle":false,"tags":[5,3,5,0,-2]})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"auswahl\":{\"version\":1,\"alle\":false,\"tags\":[3,5]}}\n");
  EXPECT_EQ(s.logZahl("Lokdatenbank: Auswahl gesetzt — Tags 3, 5"), 1u);
  s.portal.loksSetzen({R"({"id":1,"tags":[{"id":5,"name":"x"}]})", R"({"id":2,"tags":[{"id":9}]})"});
  Antwort n = s.rufen("GET", "/api/lokdb/neu");
  EXPECT_EQ(s.portal.anfragen("/loks").back().query, "limit=100&offset=0&tags=3%2C5");
  EXPECT_EQ(text(n.json(), "auswahl"), "Tags 3, 5");
  Antwort t = s.rufen("GET", "/api/lokdb/tags");
  EXPECT_THAT(t.body, HasSubstr(R"("tags":[{"id":3,"name":"Meine","editable":true}])"));
  // Choosing "not all" without naming a tag falls back to all vehicles, so a selection cannot end
  // up matching nothing.
  a = s.rufen("POST", "/api/lokdb/auswahl", R"({"alle":false,"tags":[]})");
  EXPECT_EQ(a.body, "{\"auswahl\":{\"version\":1,\"alle\":true}}\n");
  // Blanks before an object are valid JSON, so it is the length of the body, just over 20000
  // bytes, that is refused here.
  EXPECT_EQ(s.rufen("POST", "/api/lokdb/auswahl", std::string(20000, ' ') + "{}").code(), "bad_json");
  EXPECT_EQ(s.rufen("POST", "/api/lokdb/auswahl", "{kaputt").code(), "bad_json");
  {
    // The server's threads share the path, hence the lock. The block ends before the next request,
    // which would otherwise meet a mutex still held by this thread.
    base::MutexLock l(s.server->mu);
    s.server->projectPath.clear();
  }
  Antwort k = s.rufen("POST", "/api/lokdb/auswahl", R"({"alle":true})");
  EXPECT_EQ(k.status, 409);
  EXPECT_EQ(k.code(), "kein_projekt");
}

// A missing file and an unreadable one both lead to the default, all vehicles. What is written
// comes back with the tags and `seit` kept and the version set to 1, whatever the caller put
// there.
TEST(LokDbRouten, StandDateiUndStandard) {
  project::testing::TempOrdner o;
  EXPECT_TRUE(lokDbStandLesen(o.pfad()).alle);
  ASSERT_TRUE(safefile::Write(o.pfad() + "/lokdb.json", "{kaputt", 0600, ".x-*"));
  EXPECT_TRUE(lokDbStandLesen(o.pfad()).alle);
  lokDbStand st;
  st.tags = json::List<int64_t>({4});
  st.seit = "2026-01-01T00:00:00Z";
  st.version = 7;
  ASSERT_TRUE(lokDbStandSchreiben(o.pfad(), st));
  struct stat info {};
  ASSERT_EQ(::stat((o.pfad() + "/lokdb.json").c_str(), &info), 0);
  // Readable and writable by the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const lokDbStand gelesen = lokDbStandLesen(o.pfad());
  EXPECT_EQ(gelesen.version, 1);
  EXPECT_FALSE(gelesen.alle);
  // The project's own selection overrides the default; `seit` comes from the default.
  const lokDbStand w = lokDbAuswahlWirksam(gelesen, true, false, {8, 8});
  EXPECT_EQ(std::vector<int64_t>(w.tags), std::vector<int64_t>{8});
  EXPECT_EQ(w.seit, "2026-01-01T00:00:00Z");
  // With the second argument false the project has no selection of its own. The `true` for all
  // vehicles is then ignored and the stored tag 4 stays in force.
  EXPECT_EQ(std::vector<int64_t>(lokDbAuswahlWirksam(gelesen, false, true, {}).tags), std::vector<int64_t>{4});
  // Tag 0 is no valid id, so the project's list counts as empty and means all vehicles.
  EXPECT_EQ(auswahlText(lokDbAuswahlWirksam(gelesen, true, false, {0})), "alle erreichbaren Fahrzeuge");
  EXPECT_FALSE(lokDbStandSchreiben("", st));
}

// Four entries, one for each outcome: 12 is new, 13 matches the unlinked "Blaue Lok", 20 is
// already linked to Taurus and 30 belongs to the wagons.
TEST(LokDbRouten, NeuUndArt) {
  LokDbServer s(anlage());
  s.anmelden();
  s.portal.loksSetzen({R"({"id":12,"name":" ","address":3,"length":1850})",
                       R"({"id":13,"name":"Blaue Lok","series":"BR 110"})", R"({"id":20,"name":"Taurus"})",
                       R"({"id":30,"name":"Wagen","category_id":7,"address":3})"});
  s.portal.fkeysSetzen(20, "[]");
  Antwort a = s.rufen("GET", "/api/lokdb/neu");
  ASSERT_EQ(a.status, 200) << a.body;
  // Only 12 is listed. Its blank name becomes "Lok #12" and its length goes from 1850 to 185. The
  // used address does not exclude it but is reported with the vehicle that holds it.
  EXPECT_EQ(a.body,
            R"({"zeilen":[{"lokId":12,"name":"Lok #12","address":3,"lengthCm":185,)"
            R"("konflikt":"Adresse 3 fährt hier schon als „Taurus“"}],"art":"loks","auswahl":"alle erreichbaren Fahrzeuge"})"
            "\n");
  Antwort w = s.rufen("GET", "/api/lokdb/neu?art=wagen");
  EXPECT_THAT(w.body, HasSubstr(R"({"lokId":30,"name":"Wagen","address":3,"type":"personenwagen"})"));
  EXPECT_THAT(w.body, HasSubstr(R"("art":"wagen")"));
  // The kind is matched exactly. "Wagen" with a capital is not "wagen" and gives the locomotives.
  EXPECT_THAT(s.rufen("GET", "/api/lokdb/neu?art=Wagen").body, HasSubstr(R"("art":"loks")"));

  Antwort v = s.rufen("GET", "/api/lokdb/vorschlag");
  const json::Value vj = v.json();
  EXPECT_THAT(v.body, HasSubstr(R"("vorschlaege":[{"locoId":"l2","locoName":"Blaue Lok","lokId":13)"));
  EXPECT_EQ(zahl(vj, "neuOffen"), 1);
  // Counts 12, 13 and 20; the wagon entry 30 is left out.
  EXPECT_EQ(zahl(vj, "inDerDatenbank"), 3);
  EXPECT_EQ(zahl(vj, "schonZugeordnet"), 1);
  // Taurus has an address and a length its entry lacks.
  EXPECT_EQ(zahl(vj, "hinaufOffen"), 1);
  EXPECT_THAT(v.body, HasSubstr(R"("ohneTreffer":[])"));
}

// Twenty linked locomotives need one key request each. Entry 7 gets no keys in the fake portal, so
// its request fails and the others must still give a result.
TEST(LokDbRouten, FunktionstastenParallelUndFehler) {
  project::File p = project::Default("1.0.2");
  std::vector<std::string> l;
  for (int i = 1; i <= 20; ++i) {
    project::Loco lok;
    lok.ID = "l" + std::to_string(i);
    lok.LokID = i;
    p.Locos.push_back(lok);
    l.push_back(R"({"id":)" + std::to_string(i) + "}");
  }
  LokDbServer s(p);
  s.anmelden();
  s.portal.loksSetzen(l);
  for (int i = 1; i <= 20; ++i)
    if (i != 7) s.portal.fkeysSetzen(i, R"([{"fkey_nr":1,"pulse":1,"name":"Horn"}])");
  // Each key answer takes 150 ms, so the requests overlap long enough for the fake to record how
  // many were open together.
  s.portal.fkeyVerzoegerung(150);
  s.portal.hoechstVergessen();
  Antwort a = s.rufen("GET", "/api/lokdb/abgleich");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(s.portalZahl("/loks"), 1u);
  size_t fkeys = 0;
  for (const auto& q : s.portal.anfragen()) fkeys += q.pfad.ends_with("/fkeys");
  EXPECT_EQ(fkeys, 20u);
  // The two bounds belong together: no more than six at a time spares the portal, and at least two
  // shows that they do not run one after another.
  EXPECT_LE(s.portal.hoechstOffen(), 6);
  EXPECT_GE(s.portal.hoechstOffen(), 2);
  EXPECT_EQ(s.logZahl("Lokdatenbank: die Funktionstasten von 1 Fahrzeugen waren nicht erreichbar — für diese wird "
                      "nichts vorgeschlagen."),
            1u);
  // 19 rows with the key F1 to take over; the one whose keys failed has none.
  EXPECT_EQ(zahl(a.json(), "offen"), 19);
  EXPECT_THAT(a.body, HasSubstr(R"({"locoId":"l7","locoName":"","lokId":7,"name":"","uebernehmen":[],"strittig":[]})"));
  // An empty token sends nothing.
  s.portal.vergessen();
  // Called directly, past the route, which would already have answered 428 to an account without a
  // sign-in.
  EXPECT_TRUE(s.server->lokdb().lokFkeysHolen(base::Context::background(), "", {1, 2}).empty());
  EXPECT_TRUE(s.portal.anfragen().empty());
}

}  // namespace
}  // namespace talvor::server
