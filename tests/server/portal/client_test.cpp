// The portal client against the fake portal over real HTTPS on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/http/recorder.h"
#include "base/json.h"
#include "fakes/fake_portal.h"
#include "server/portal/client.h"
#include "server/portal/versionen.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// The fixture runs one fake portal for each test and hands out clients that point at it. A test
// scripts replies on the fake, makes a call, then checks three places: the returned error, the
// requests the fake recorded, and the status codes in gemeldet. Clients made through client()
// write to the same gemeldet, so reports from several calls in one test add up in order.
class PortalClientTest : public ::testing::Test {
 protected:
  // An empty basis means the fake's own address. The offline test passes another one and still
  // keeps the certificate authority and version.
  portalClient client(const std::string& basis = "") {
    portalClient c{.ort = {.basis = basis.empty() ? portal.basis() : basis,
                           .zertifikatStelle = portal.caDatei(),
                           .version = "1.0.2"}};
    // The callback captures the fixture by pointer, so a client must not outlive the test that
    // made it.
    c.nutzung = [this](int status) { gemeldet.push_back(status); };
    return c;
  }
  base::Context ctx = base::Context::background();
  fakes::FakePortal portal;
  // Status codes in the order they were reported. Calls that got no HTTP status leave it
  // unchanged.
  std::vector<int> gemeldet;
};

// One table row. It is filled by position, so the order of the fields matters: antwort is what the
// fake sends, text and kennung are expected on the error, and the last three are expected in the
// reply to the browser.
struct Absage {
  std::string name;
  fakes::PortalAntwort antwort;
  std::string text;
  std::string kennung;
  // Often differs from the portal's own status: in the table 404, 409 and 429 become 502, 500 and
  // 502 become 503, and 401 stays 401.
  int browserStatus;
  std::string code;
  std::string meldung;
};

// Each row passes through two steps: get turns the reply into a portalFehler, then
// portalDurchreichen turns that into a browser reply. A 409 with "locked" first reads "Portal:
// locked (HTTP 409)" and then goes out as 502 with code portal_locked. An HTML body gives no
// Kennung, so the text falls back to "Portal: HTTP 500".
TEST_F(PortalClientTest, RefusalsBecomePortalErrorsAndBrowserReplies) {
  const std::vector<Absage> faelle = {
      {"404 mit Kennung", fakes::FakePortal::fehler(404, "not_found"), "Portal: not_found (HTTP 404)",
       "not_found", 502, "portal_not_found", "Die Bilddatenbank kennt den Eintrag nicht (mehr)."},
      {"500 HTML", {.status = 500, .body = "<html>kaputt</html>"}, "Portal: HTTP 500", "", 503,
       "portal_offline", "Die Bilddatenbank ist gerade nicht erreichbar: Portal: HTTP 500"},
      {"401 mit Kennung", fakes::FakePortal::fehler(401, "token_revoked"),
       "Portal: token_revoked (HTTP 401)", "token_revoked", 401, "portal_abgemeldet",
       "Die Anmeldung am Portal gilt nicht mehr — bitte neu anmelden (System → Kaspen-Konto)."},
      {"409 locked", fakes::FakePortal::fehler(409, "locked"), "Portal: locked (HTTP 409)", "locked",
       502, "portal_locked",
       "Die Bilddatenbank lehnt ab: der Eintrag ist gerade gesperrt oder besteht schon."},
      {"429", fakes::FakePortal::fehler(429, "too_many_requests"),
       "Portal: too_many_requests (HTTP 429)", "too_many_requests", 502, "portal_too_many_requests",
       "Die Bilddatenbank bekommt gerade zu viele Anfragen — bitte etwas später noch einmal "
       "versuchen."},
      {"502 HTML", {.status = 502, .body = "<html>Gateway</html>"}, "Portal: HTTP 502", "", 503,
       "portal_offline", "Die Bilddatenbank ist gerade nicht erreichbar: Portal: HTTP 502"},
  };
  for (const Absage& f : faelle) {
    SCOPED_TRACE(f.name);
    // A queued reply is used up by one call, so every row gets its own answer although all rows
    // share the route.
    portal.einreihen("GET /projects", f.antwort);
    base::Result<void> r = client().get(ctx, "/projects", {}, "tok");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), f.text);
    const portalFehler* pf = alsPortalFehler(r.error());
    // Must stop the test here, because pf is dereferenced below.
    ASSERT_NE(pf, nullptr);
    EXPECT_EQ(pf->Status, f.antwort.status);
    EXPECT_EQ(pf->Kennung, f.kennung);
    EXPECT_TRUE(pf->Rumpf.empty()) << "get keeps no body";
    http::Recorder w;
    portalDurchreichen(w, r.error());
    EXPECT_EQ(w.status(), f.browserStatus);
    json::Value v;
    ASSERT_TRUE(json::unmarshal(w.body(), v));
    EXPECT_EQ(v.asObject().at("code").asString(), f.code);
    EXPECT_EQ(v.asObject().at("message").asString(), f.meldung);
  }
  // jsonAufruf keeps the body of a refusal.
  portal.einreihen("POST /projects", fakes::FakePortal::fehler(409, "exists"));
  base::Result<void> r = client().jsonAufruf(ctx, "POST", "/projects", json::marshal(std::string("x")), "tok");
  ASSERT_FALSE(r);
  // Rumpf holds the reply's JSON unchanged, so a caller can read further fields from a refusal.
  EXPECT_EQ(alsPortalFehler(r.error())->Rumpf, R"({"error":"exists"})");
}

TEST_F(PortalClientTest, NoReplyIsOfflineAndNotReported) {
  // A port that was just free: nothing listens there.
  std::string basis;
  {
    // The inner scope destroys this portal and frees its port before the client connects; basis is
    // a copy and stays valid.
    fakes::FakePortal weg;
    basis = weg.basis();
  }
  base::Result<void> r = client(basis).get(ctx, "/projects", {}, "tok");
  ASSERT_FALSE(r);
  // A null result is how callers tell "no reply at all" from a refusal. The browser still sees 503
  // and portal_offline, as for a portal that answers 500.
  EXPECT_EQ(alsPortalFehler(r.error()), nullptr);
  http::Recorder w;
  portalDurchreichen(w, r.error());
  EXPECT_EQ(w.status(), 503);
  EXPECT_THAT(w.body(), HasSubstr("portal_offline"));
  EXPECT_THAT(w.body(), HasSubstr("Die Bilddatenbank ist gerade nicht erreichbar: "));
  EXPECT_TRUE(gemeldet.empty());
  // The backup and the vehicle database name the portal and what to do, without the address
  // and the library's words.
  http::Recorder k;
  portalDurchreichen(k, r.error(), kKaspenPortal);
  EXPECT_EQ(k.status(), 503);
  json::Value v;
  ASSERT_TRUE(json::unmarshal(k.body(), v));
  EXPECT_EQ(v.asObject().at("message").asString(),
            "Das Kaspen-Portal ist gerade nicht erreichbar — bitte die Internetverbindung prüfen "
            "und es später noch einmal versuchen.");
  // Both functions must give the same sentence for the same error and portal, word for word.
  EXPECT_EQ(portalFehlerText(r.error(), kKaspenPortal), v.asObject().at("message").asString());
}

TEST_F(PortalClientTest, CertificateOfAnotherAuthorityIsRefusedBeforeAnythingIsSent) {
  fakes::TestZertifikatStelle fremd("Fremde CA");
  portalClient c = client();
  // Only the authority changes; the address still leads to the running fake, so the certificate
  // check is what makes this call fail.
  c.ort.zertifikatStelle = fremd.datei();
  base::Result<void> r = c.get(ctx, "/projects", {}, "geheim-token");
  ASSERT_FALSE(r);
  http::Recorder w;
  portalDurchreichen(w, r.error());
  EXPECT_EQ(w.status(), 503);
  EXPECT_THAT(w.body(), HasSubstr("portal_offline"));
  // Without a path, anfragen covers every route, so this also shows that the token in the call
  // never left the client.
  EXPECT_TRUE(portal.anfragen().empty()) << "the request never reached the server";
  EXPECT_TRUE(gemeldet.empty());
}

TEST_F(PortalClientTest, HeadersTokenAndUsageReport) {
  ASSERT_TRUE(client().get(ctx, "/projects", {}, "tok-1"));
  portal.einreihen("GET /projects", fakes::FakePortal::fehler(401, "x"));
  ASSERT_FALSE(client().get(ctx, "/projects", {}, "tok-1"));
  EXPECT_EQ(gemeldet, (std::vector<int>{200, 401}));
  // A blank token: no header and no report, also on 401.
  portal.einreihen("GET /projects", fakes::FakePortal::fehler(401, "x"));
  // Space and tab count as blank, not just an empty string.
  ASSERT_FALSE(client().get(ctx, "/projects", {}, "  \t"));
  EXPECT_EQ(gemeldet.size(), 2u);
  std::vector<fakes::PortalAnfrage> a = portal.anfragen("/projects");
  // Guards the indexes below: a[0] is the first call and a[2] the one with the blank token.
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].feld("User-Agent"), "Dravo-Sirdal/1.0.2");
  EXPECT_EQ(a[0].feld("Accept"), "application/json");
  EXPECT_EQ(a[0].feld("Authorization"), "Bearer tok-1");
  EXPECT_FALSE(a[2].hat("Authorization"));
  EXPECT_FALSE(a[0].mitFragezeichen) << "an empty query adds no ?";
}

TEST_F(PortalClientTest, QueryIsFormEncodedInKeyOrder) {
  // The keys are given as b, a and must arrive as a, b. In the value "x y&z" the space becomes +
  // and the & becomes %26, so it cannot be read as the start of another parameter.
  ASSERT_TRUE(client().get(ctx, "/projects", {{"b", {"2"}}, {"a", {"x y&z"}}}, ""));
  std::vector<fakes::PortalAnfrage> a = portal.anfragen("/projects");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].query, "a=x+y%26z&b=2");
}

TEST_F(PortalClientTest, MethodsAndBodies) {
  // setzen fixes the answer of a route for repeated calls, unlike einreihen. A 204 without a body
  // counts as success for loeschen.
  portal.setzen("DELETE /projects/3", {.status = 204});
  ASSERT_TRUE(client().loeschen(ctx, "/projects/3", "tok"));
  portal.setzen("POST /projects", {.status = 201, .body = R"({"id":4,"name":"Anlage"})"});
  // Sends only the name; the id 4 comes from the portal's 201 reply.
  base::Result<PortalProjekt> p = projektHolen(client(), ctx, "Anlage", "tok");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->ID, 4);
  std::vector<fakes::PortalAnfrage> a = portal.anfragen();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].methode, "DELETE");
  EXPECT_EQ(a[1].methode, "POST");
  EXPECT_EQ(a[1].body, R"({"name":"Anlage"})");
  EXPECT_EQ(a[1].feld("Content-Type"), "application/json");
}

TEST_F(PortalClientTest, EmptySuccessBodyFailsForJsonButNotForUpload) {
  portal.setzen("POST /leer", {.status = 200});
  json::Value ziel;
  // With a target to fill, an empty body cannot be parsed and the call fails despite the 200. The
  // upload below accepts the same reply and leaves the judgement to its caller through status.
  EXPECT_FALSE(client().jsonAufruf(ctx, "POST", "/leer", std::nullopt, "tok", portalZiel(ziel)));
  portalClient::DateiErgebnis e =
      client().postDatei(ctx, "/leer", {}, "datei", "a.bin", "123", "tok", portalZiel(ziel));
  EXPECT_FALSE(e.fehler);
  EXPECT_EQ(e.status, 200);
}

TEST_F(PortalClientTest, LongBodyIsAnErrorAfterTheUsageReport) {
  // Exactly 600000 bytes: two in front, 599996 times x, two behind. It is valid JSON, so only its
  // length can be the reason for the error.
  const std::string gross = "[\"" + std::string(600000 - 4, 'x') + "\"]";
  portal.setzen("GET /gross", {.body = gross});
  json::Value ziel;
  base::Result<void> r = client().get(ctx, "/gross", {}, "tok", portalZiel(ziel));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Portal: Antwort länger als 524288 Bytes");
  // The report depends on the status alone, so the 200 is recorded even though the call then fails
  // on the length.
  EXPECT_EQ(gemeldet, (std::vector<int>{200}));
  // getRoh takes its limit from the caller: 600000 bytes fit into 614400, but not into the 524288
  // of get.
  base::Result<portalClient::Roh> roh = client().getRoh(ctx, "/gross", {}, "tok", 614400);
  ASSERT_TRUE(roh) << roh.error().message();
  EXPECT_EQ(roh->body, gross);
  // A stored version over 9 MiB is not restored cut.
  portal.setzen("GET /projects/1/versions/2", {.body = std::string(kPortalStandMax + 1, 'a')});
  base::Result<std::string> stand = standLaden(client(), ctx, 1, 2, "tok");
  ASSERT_FALSE(stand);
  EXPECT_EQ(stand.error().message(), "Portal: Antwort länger als 9437184 Bytes");
}

TEST_F(PortalClientTest, CancelledContextEndsADelayedReplyAtOnce) {
  // The reply is held back 10 s and the cancel comes after 200 ms. The 5 s bound below leaves room
  // for a slow machine and still proves that the call did not wait for the reply.
  portal.setzen("GET /langsam", {.body = "{}", .verzoegerungMs = 10000});
  base::WithCancel c = base::withCancel(ctx);
  std::thread t([&] {
    std::this_thread::sleep_for(200ms);
    c.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  base::Result<void> r = client().get(c.ctx, "/langsam", {}, "tok");
  const auto dauer = std::chrono::steady_clock::now() - start;
  // The thread uses c by reference, and destroying a std::thread that was not joined ends the
  // program.
  t.join();
  EXPECT_FALSE(r);
  EXPECT_LT(dauer, 5s);
  EXPECT_TRUE(gemeldet.empty());
}

TEST_F(PortalClientTest, ClosedConnectionIsATransportError) {
  portal.setzen("GET /zu", {.schliessen = true});
  base::Result<void> r = client().get(ctx, "/zu", {}, "tok");
  ASSERT_FALSE(r);
  // A connection closed without a reply is classed like an unreachable portal, not like a refusal.
  EXPECT_EQ(alsPortalFehler(r.error()), nullptr);
}

TEST_F(PortalClientTest, UploadSendsOnlyFilledFields) {
  const std::string ok = R"({"version":{"id":9,"project_id":1,"hash":"ab","groesse":3,"angelegt":"t"},"created":true})";
  portal.setzen("POST /projects/1/versions", {.status = 201, .body = ok});
  // The empty note and the base 7 are the point here: an empty note is left out of the form, a
  // base other than 0 is sent. The second upload passes 0 and must send no base field.
  base::Result<PortalSicherung> s = standSichern(client(), ctx, 1, "DAT", "a.dravotalvor", "", 7, "tok");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Fassung.ID, 9);
  ASSERT_TRUE(standSichern(client(), ctx, 1, "DAT", "a.dravotalvor", "", 0, "tok"));
  std::vector<fakes::PortalAnfrage> a = portal.anfragen("/projects/1/versions");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_THAT(a[0].feld("Content-Type"), HasSubstr("multipart/form-data; boundary="));
  EXPECT_THAT(a[0].body, HasSubstr("name=\"base\"\r\n\r\n7\r\n"));
  EXPECT_THAT(a[0].body, HasSubstr("name=\"datei\"; filename=\"a.dravotalvor\"\r\nContent-Type: application/octet-stream\r\n\r\nDAT\r\n"));
  EXPECT_THAT(a[0].body, Not(HasSubstr("notiz")));
  EXPECT_THAT(a[1].body, Not(HasSubstr("name=\"base\"")));
  EXPECT_THAT(a[1].body, HasSubstr("name=\"datei\""));
}

TEST_F(PortalClientTest, UploadConflictAndReplyWithoutVersion) {
  portal.einreihen("POST /projects/1/versions",
                   {.status = 409,
                    .body = R"({"error":"conflict","base":3,"newest":{"id":5,"angelegt":"2026-12-01T10:00:00Z"}})"});
  base::Result<PortalSicherung> s = standSichern(client(), ctx, 1, "D", "a", "n", 3, "tok");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "auf dem Server liegt ein neuerer Stand von einem anderen Rechner (2026-12-01T10:00:00Z)");
  // A conflict has its own error type, so a caller can read the base and the newest version
  // instead of parsing the message.
  const PortalKonflikt* k = s.error().as<PortalKonflikt>();
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->Basis, 3);
  EXPECT_EQ(k->Juengste.ID, 5);
  // A version with id 0 counts as no version, so a 201 alone does not make the upload a success.
  portal.einreihen("POST /projects/1/versions", {.status = 201, .body = R"({"version":{"id":0}})"});
  s = standSichern(client(), ctx, 1, "D", "a", "", 0, "tok");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "Portal: Antwort auf das Sichern ohne Fassung (HTTP 201)");
}

TEST(PortalFassungJson, KeepsTheKeepMarkAndLeavesOutEmptyTexts) {
  // behalten is written even when false, and hash even when empty, so the omission applies only to
  // the other texts.
  base::Result<std::string> t = json::marshal(PortalFassung{.ID = 1, .Angelegt = "t"});
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, R"({"id":1,"project_id":0,"hash":"","groesse":0,"behalten":false,"angelegt":"t"})");
}

TEST_F(PortalClientTest, ProjectAndVersionLists) {
  portal.setzen("GET /projects", {.body = R"({"projects":[{"id":1,"name":"A","versions":2,"bytes":9}]})"});
  base::Result<std::vector<PortalProjekt>> p = projekte(client(), ctx, "tok");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->size(), 1u);
  EXPECT_EQ((*p)[0].Name, "A");
  // A reply without the list gives an empty result, not an error.
  portal.setzen("GET /projects/1/versions", {.body = R"({})"});
  base::Result<std::vector<PortalFassung>> f = fassungen(client(), ctx, 1, "tok");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->empty());
}

}  // namespace
}  // namespace talvor::server
