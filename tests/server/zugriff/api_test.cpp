// The routes "/api/access/...", run through the whole chain in memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/zugriff/server_fixture.h"
#include "base/json.h"

namespace talvor::server {
namespace {

using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class ApiFixture : public GuardFixture {
 protected:
  void SetUp() override {
    // The base SetUp has to run first, since s is used right after it.
    GuardFixture::SetUp();
    // Replaces the key derivation with a cheap, repeatable one before a test sets a password.
    // Password, "|" and salt are joined, then padded with '#' or cut to 32 bytes, so the same
    // password and salt give the same key. The three numeric parameters are ignored.
    s->zugriff().browserSessions().setSchluesselAbleitung(
        [](std::string_view pw, std::string_view salt, uint64_t, uint32_t,
           uint32_t) -> base::Result<std::string> {
          std::string k = std::string(pw) + "|" + std::string(salt);
          k.resize(32, '#');
          return k;
        });
    lokal = cookieId(senden(browserAnfrage("GET", "/api/access/me", "", false)));
  }
  http::Recorder lokalPost(std::string_view path, std::string body) {
    return senden(browserAnfrage("POST", path, lokal, false, std::move(body)));
  }
  std::string lokal;
};

TEST_F(ApiFixture, MeAnswersTheCallersOwnSession) {
  std::string id = fernBrowser("operate");
  http::Recorder w = senden(browserAnfrage("GET", "/api/access/me", id, true));
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.resultHeader().get("Cache-Control"), "no-store");
  // Just the two ends of the body are pinned; the session fields between them are left open, so
  // adding one there does not break this test.
  EXPECT_THAT(w.body(), StartsWith("{\"session\":{\"id\":\"" + id + "\",\"shortId\":\"" +
                                   id.substr(0, 8) + "\",\"ip\":\"192.168.1.77\""));
  EXPECT_THAT(w.body(),
              EndsWith(",\"policy\":{\"editingMode\":\"host_only\",\"passwordSet\":false}}\n"));
  http::Recorder post = senden(browserAnfrage("POST", "/api/access/me", id, true));
  EXPECT_EQ(post.status(), 405);
  EXPECT_EQ(post.body(), "Methode nicht erlaubt\n");
}

TEST_F(ApiFixture, LocalAdministratorSetsRolesAndPolicy) {
  std::string id = fernBrowser("observe");
  // The raw string pieces join to {"id":"<id>","role":"edit"}.
  http::Recorder w = lokalPost("/api/access/role", R"({"id":")" + id + R"(","role":"edit"})");
  EXPECT_EQ(w.status(), 200);
  EXPECT_THAT(w.body(), StartsWith("{\"ok\":true,\"session\":{\"id\":\"" + id));
  EXPECT_THAT(w.body(), HasSubstr("\"role\":\"edit\",\"roleLabel\":\"Bearbeiten\""));
  EXPECT_THAT(logZeilen(), Contains(EndsWith("Browser-Sitzung " + id.substr(0, 8) +
                                             ": Recht auf Bearbeiten gesetzt.")));
  // The administrator's own local session cannot be given a lower role; the request is answered as
  // a bad one (400), not as a forbidden one.
  http::Recorder eigen =
      lokalPost("/api/access/role", R"({"id":")" + lokal + R"(","role":"edit"})");
  EXPECT_EQ(eigen.status(), 400);
  EXPECT_EQ(eigen.body(), "der lokale Host bleibt immer Verwalter\n");
  // Three kinds of unusable body: an id of the wrong type and an empty body both give 400, while
  // 40000 characters exceed the read limit and give 413.
  EXPECT_EQ(lokalPost("/api/access/role", R"({"id":5})").status(), 400);
  EXPECT_EQ(lokalPost("/api/access/role", "").status(), 400);
  EXPECT_EQ(lokalPost("/api/access/role", "{\"id\":\"" + std::string(40000, 'a') + "\"}").status(),
            413)
      << "a body is read up to 32768 bytes";

  http::Recorder p = lokalPost("/api/access/policy", R"({"editingMode":"approved_live"})");
  EXPECT_EQ(p.body(),
            "{\"ok\":true,\"policy\":{\"editingMode\":\"approved_live\",\"passwordSet\":false}}\n");
  EXPECT_THAT(logZeilen(),
              Contains(EndsWith(
                  "Netzwerk-Bearbeitung: für freigegebene Editoren mit Live-Synchronisierung.")));
  // A policy body without editingMode is accepted and falls back to "host_only", which undoes the
  // "approved_live" set above.
  EXPECT_THAT(lokalPost("/api/access/policy", "{}").body(), HasSubstr("\"host_only\""));

  http::Recorder liste = senden(browserAnfrage("GET", "/api/access/sessions", lokal, false));
  EXPECT_EQ(liste.status(), 200);
  EXPECT_THAT(liste.body(), StartsWith("{\"sessions\":[{\"id\":\"" + lokal));
  // The remote session was raised to "edit" earlier in this test, and that still does not allow it
  // to list sessions.
  EXPECT_EQ(senden(browserAnfrage("GET", "/api/access/sessions", id, true)).status(), 403);
}

TEST_F(ApiFixture, PasswordAndUnlock) {
  // "kurz" has 4 characters, below the minimum of 8, so it is refused; "geheim123" with 9 passes
  // next.
  http::Recorder kurz = lokalPost("/api/access/password", R"({"password":"kurz","role":"edit"})");
  EXPECT_EQ(kurz.status(), 400);
  EXPECT_THAT(kurz.body(), HasSubstr("mindestens 8 Zeichen"));
  // The role sent with the password is the one an unlock grants later; the policy reports it as
  // passwordRole, and the password itself does not appear in the answer.
  http::Recorder gesetzt =
      lokalPost("/api/access/password", R"({"password":"geheim123","role":"edit"})");
  EXPECT_EQ(gesetzt.body(),
            "{\"ok\":true,\"policy\":{\"editingMode\":\"host_only\",\"passwordSet\":true,"
            "\"passwordRole\":\"edit\"}}\n");
  EXPECT_THAT(logZeilen(), Contains(EndsWith("Zugriffs-Passwort gesetzt: Netzwerk-Browser können "
                                             "sich selbst auf „Bearbeiten“ freischalten.")));

  // Starts at "observe", so the "edit" in the later unlock answer must come from the password.
  std::string id = fernBrowser("observe");
  http::Recorder falsch =
      senden(browserAnfrage("POST", "/api/access/unlock", id, true, R"({"password":"nein"})"));
  EXPECT_EQ(falsch.status(), 403);
  EXPECT_EQ(falsch.body(), "Passwort falsch\n");
  EXPECT_THAT(logZeilen(), Contains(EndsWith("Zugriffs-Passwort: Fehlversuch von 192.168.1.77 "
                                             "(Chrome · Windows-PC): Passwort falsch")));
  // The clock is not advanced after the failed attempt: one wrong password does not delay or block
  // the next try from the same session.
  http::Recorder richtig =
      senden(browserAnfrage("POST", "/api/access/unlock", id, true, R"({"password":"geheim123"})"));
  EXPECT_EQ(richtig.status(), 200);
  EXPECT_THAT(richtig.body(), HasSubstr("\"role\":\"edit\""));
  EXPECT_THAT(logZeilen(), Contains(EndsWith("Browser-Sitzung " + id.substr(0, 8) +
                                             " (Chrome · Windows-PC) hat sich per "
                                             "Zugriffs-Passwort freigeschaltet: Bearbeiten.")));

  // A password made of blanks counts as empty and removes the stored one, instead of failing the
  // length check like "kurz".
  http::Recorder weg = lokalPost("/api/access/password", R"({"password":"  "})");
  EXPECT_THAT(weg.body(), HasSubstr("\"passwordSet\":false"));
  EXPECT_THAT(logZeilen(),
              Contains(EndsWith(
                  "Zugriffs-Passwort entfernt: Freigaben wieder nur von Hand am Anlagen-PC.")));
  // The same password that worked a moment ago is now refused, with a message that tells a missing
  // password apart from a wrong one.
  http::Recorder ohne =
      senden(browserAnfrage("POST", "/api/access/unlock", id, true, R"({"password":"geheim123"})"));
  EXPECT_EQ(ohne.body(), "es ist kein Zugriffs-Passwort gesetzt\n");
}

TEST_F(ApiFixture, TokenCallersHaveNoSession) {
  // SetUp sends this same request without the admin header and receives a session cookie. With the
  // header set the caller gets no session, so there is nothing for this route to describe and it
  // answers 401.
  http::Request r = browserAnfrage("GET", "/api/access/me", "", false);
  r.header.set("X-Dravo-Sirdal-Admin", "geheim");
  http::Recorder w = senden(r);
  EXPECT_EQ(w.status(), 401);
  EXPECT_EQ(w.body(), "Browser-Sitzung fehlt.\n");
}

}  // namespace
}  // namespace talvor::server
