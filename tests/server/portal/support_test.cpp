// Support requests through the program's routes on a real socket against the fake portal: the
// overview, new requests with plan and screenshot, the conversation, and the wording of every
// portal refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "server/portal/support.h"
#include "server/sicherung/fixture.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The explicit length keeps exactly the eight signature bytes; with the nine bytes of text behind
// them the picture is 17 bytes long. Only the start is real PNG, which is enough for the routes
// under test, and kPng.substr(0, 8) yields the bare signature.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "bilddaten";

// A multipart form; a field named "datei" goes as the file "bild.png".
std::string formular(const std::vector<std::pair<std::string, std::string>>& felder) {
  std::string body;
  for (const auto& [name, wert] : felder) {
    // Each part opens with two dashes and the boundary, then its header, a blank line and the
    // value. GRENZE must stay the same word as in the content type that form() sends, or the
    // server finds no parts.
    body += "--GRENZE\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    // The file name is what turns a field into an upload. It is "bild.png" whatever the bytes are,
    // so the GIF case further down shows that the content decides and not the name.
    if (name == "datei") body += "; filename=\"bild.png\"";
    body += "\r\n\r\n" + wert + "\r\n";
  }
  // The two trailing dashes mark the end of the form. An empty field list gives just this closing
  // line.
  return body + "--GRENZE--\r\n";
}

class SupportTest : public SicherungFixture {
 protected:
  Antwort form(const std::string& ziel, const std::vector<std::pair<std::string, std::string>>& felder) {
    return senden("POST", ziel, "multipart/form-data; boundary=GRENZE", formular(felder));
  }
  Antwort anfrage(const std::vector<std::pair<std::string, std::string>>& felder) {
    return form("/api/portal/support/anfrage", felder);
  }
  static std::string meldung(const Antwort& a) { return text(a.json(), "message"); }
  // Counts the POSTs among the requests the fake portal recorded for "/tickets", each true
  // comparison adding one. Tests use it to prove that a refused request never left the program,
  // and to notice when the first of two requests has arrived.
  size_t ticketPosts() {
    size_t n = 0;
    for (const auto& a : portal.anfragen("/tickets")) n += a.methode == "POST";
    return n;
  }
};

// Needs no HTTP: each portal answer is parsed, wrapped as an error and mapped to the status, code
// and text the browser gets.
TEST_F(SupportTest, EveryPortalRefusalHasItsWording) {
  struct Fall {
    int status;
    std::string rumpf;
    int erwStatus;
    std::string code;
    std::string textTeil;
  };
  // The portal's status is not simply passed on: 401 and 403 become 409, and a 500 becomes 502.
  // For "invalid_ticket" the field decides, so "category_id" gives 400 "kategorie",
  // "project_version_id" gives 409 "plan" and the unknown "x" falls through to 502 "portal". The
  // 404 row has a made-up error word, so there the status alone decides.
  const std::vector<Fall> faelle = {
      {401, R"({"error":"unauthorized"})", 409, "nicht_angemeldet", "gilt nicht mehr"},
      {403, R"({"error":"forbidden"})", 409, "konto", "Das Kaspen-Konto ist nicht aktiv."},
      {409, R"({"error":"too_many_open_tickets"})", 409, "zu_viele", "so viele Anfragen offen"},
      {409, R"({"error":"too_many_attachments"})", 409, "bild", "so viele Bilder"},
      {413, R"({"error":"file_too_large"})", 413, "bild", "größer als 500 KB"},
      {415, R"({"error":"not_an_image"})", 415, "bild", "PNG- oder JPEG-Bild sein"},
      {415, R"({"error":"unsupported_image_format"})", 415, "bild", "PNG- oder JPEG-Bild sein"},
      {400, R"({"error":"invalid_ticket","field":"category_id"})", 400, "kategorie", "Bitte ein Thema wählen."},
      {400, R"({"error":"invalid_ticket","field":"betreff","reason":"too_long"})", 400, "betreff", "länger"},
      {400, R"({"error":"invalid_ticket","field":"project_version_id"})", 409, "plan", "kennt den gesicherten"},
      {400, R"({"error":"invalid_ticket","field":"x"})", 502, "portal", "abgelehnt ("},
      {429, R"({"error":"too_many_posts"})", 429, "bremse", "Zu viele Beiträge"},
      {404, R"({"error":"whatever"})", 404, "nicht_gefunden", "nach einem Monat"},
      {409, R"({"error":"ticket_closed"})", 409, "geschlossen", "geschlossen"},
      {409, R"({"error":"no_project"})", 409, "kein_plan", "kein Gleisplan"},
      {400, R"({"error":"invalid_comment"})", 400, "kommentar", "leer oder länger"},
      {500, R"({"error":"boom"})", 502, "portal", "Das Kundenportal hat die Anfrage abgelehnt ("},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.rumpf);
    // The mapping sees only a base::Error, so status, error word and field have to survive the
    // wrapping by portalFehlerError.
    const supportAbsage a = supportPortalAbsage(portalFehlerError(portalFehlerLesen(f.status, f.rumpf, true)));
    EXPECT_EQ(a.Status, f.erwStatus);
    EXPECT_EQ(a.Code, f.code);
    EXPECT_THAT(a.Text, HasSubstr(f.textTeil));
  }
  // An error that carries no portal answer counts as a connection failure: the same 502 as an
  // unknown refusal, but with the code "netz".
  const supportAbsage netz = supportPortalAbsage(base::Error("verbindung weg"));
  EXPECT_EQ(netz.Status, 502);
  EXPECT_EQ(netz.Code, "netz");
}

TEST_F(SupportTest, VersionTextAndLinks) {
  // The suffix names the machine the test runs on, so these expectations hold only on Linux
  // x86_64.
  const std::string plattform = " · Linux x86_64";
  // A limit of 0 means uncut. The build kind "kunde" adds no word, "dev" reads "Live", and "nacht"
  // appears under its own name.
  EXPECT_EQ(supportVersion(0, baustandFuer("2.4.1", "kunde")), "2.4.1" + plattform);
  EXPECT_EQ(supportVersion(0, baustandFuer("2.4.1", "dev")), "2.4.1 Live" + plattform);
  EXPECT_EQ(supportVersion(0, baustandFuer("2.4.1", "nacht")), "2.4.1 nacht" + plattform);
  EXPECT_EQ(supportVersion(5, baustandFuer("2.4.1", "kunde")), "2.4.1");
  // The limit counts characters, not bytes: "2.4.1", the space and the middle dot make 7
  // characters but 8 bytes in UTF-8. Cutting at 7 bytes would split the dot and leave invalid
  // text.
  EXPECT_EQ(supportVersion(7, baustandFuer("2.4.1", "kunde")), "2.4.1 ·");  // whole characters
  // The API path and its trailing slash are dropped from the base address before the page query is
  // added.
  EXPECT_EQ(supportTicketLink("https://portal.example/api/v1/", 12), "https://portal.example/?page=support&ticket=12");
}

TEST_F(SupportTest, TheOverviewShowsOptionsAndRequests) {
  // Signed out, the lists are still empty arrays rather than null, and the reason why no plan can
  // be sent is already given.
  json::Value st = rufen("GET", "/api/portal/support").json();
  EXPECT_FALSE(wahr(st, "angemeldet"));
  EXPECT_EQ(kodiert(st.find("kategorien")), "[]");
  EXPECT_EQ(kodiert(st.find("anfragen")), "[]");
  EXPECT_EQ(text(*st.find("plan"), "grund"),
            "Das Projekt ist noch nicht online gesichert — einmal unter System → Projekt einrichten.");

  anmelden();
  st = rufen("GET", "/api/portal/support").json();
  EXPECT_TRUE(wahr(st, "angemeldet"));
  EXPECT_EQ(kodiert(st.find("kategorien")),
            R"([{"id":3,"name":"Fahren","name_en":"Driving"},{"id":4,"name":"Gleisplan"}])");
  EXPECT_EQ(zahl(st, "maxOffen"), 5);
  EXPECT_EQ(text(st, "hinweisDe"), "Antwort meist binnen zwei Tagen.");
  EXPECT_EQ(st.find("fehler"), nullptr);

  // A 401 while loading the options turns the overview to signed out without an error text. This
  // is why the test has to sign in again below.
  portal.einreihen("GET /tickets/options", fakes::FakePortal::fehler(401, "unauthorized"));
  st = rufen("GET", "/api/portal/support").json();
  EXPECT_FALSE(wahr(st, "angemeldet"));
  EXPECT_EQ(st.find("fehler"), nullptr);
  // A dropped connection, unlike a 401, keeps the sign-in and reports an error. The entry is
  // queued for this one route, so the sign-in on the next line does not use it up.
  portal.einreihen("GET /tickets/options", {.schliessen = true});
  anmelden();
  st = rufen("GET", "/api/portal/support").json();
  EXPECT_TRUE(wahr(st, "angemeldet"));
  EXPECT_EQ(text(st, "fehler"), "Das Kundenportal ist gerade nicht erreichbar.");

  portal.einreihen("GET /tickets/options",
                   {.body = R"({"products":[],"limits":{"version":5}})", .contentType = "application/json"});
  st = rufen("GET", "/api/portal/support").json();
  // The portal's own limit of 5 replaces the default and shortens the version. size() counts
  // bytes, which equals characters here because the first five are plain ASCII.
  EXPECT_EQ(text(st, "version").size(), 5u);
}

TEST_F(SupportTest, ANewRequestIsCheckedBeforeAnythingIsSent) {
  anmelden();
  // 600 * 1024 is 614400 bytes, clearly over the 500 KB allowed for a screenshot.
  const std::string gross(600 * 1024, 'x');
  Antwort a = anfrage({{"betreff", "B"}, {"beschreibung", "D"}, {"datei", kPng + gross}});
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.code(), "bild");
  EXPECT_EQ(meldung(a), "Der Screenshot ist größer als 500 KB.");
  // There is no picture in this form; 1500 KB of description alone exceed what the route accepts,
  // and the answer uses the same screenshot wording.
  a = anfrage({{"betreff", "B"}, {"beschreibung", std::string(1500 * 1024, 'y')}});
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(meldung(a), "Der Screenshot ist größer als 500 KB.");
  EXPECT_EQ(anfrage({{"betreff", "B"}, {"beschreibung", "D"}, {"datei", "GIF89a-----"}}).status, 415);
  // The bare eight-byte signature with nothing behind it is refused too, so a matching start is
  // not sufficient.
  EXPECT_EQ(anfrage({{"betreff", "B"}, {"beschreibung", "D"}, {"datei", kPng.substr(0, 8)}}).status, 415);
  // Blanks count as empty. With both fields missing the subject is reported, so it is checked
  // before the description.
  a = anfrage({{"betreff", "  "}, {"beschreibung", " "}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.code(), "betreff");
  // Stands after all five refused forms on purpose: zero posts shows that each check ran before
  // the portal was called.
  EXPECT_EQ(ticketPosts(), 0u);
  EXPECT_EQ(rufen("GET", "/api/portal/support/anfrage").status, 405);
}

TEST_F(SupportTest, ARequestWithPlanAndScreenshot) {
  anmelden();
  // "true" is not "1": no plan, no backup.
  Antwort a = anfrage({{"betreff", "Weiche"}, {"beschreibung", "klemmt"}, {"plan", "true"}, {"kategorie", "3"}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_FALSE(wahr(a.json(), "plan"));
  // No project was created on the portal, so the request did not start a backup on the side.
  EXPECT_TRUE(portal.projekte().empty());
  // The form carries the category as the text "3", but the portal must receive it as a JSON
  // number.
  EXPECT_THAT(portal.tickets().back().body, HasSubstr(R"("category_id":3)"));
  EXPECT_THAT(text(a.json(), "link"), HasSubstr("/?page=support&ticket="));

  // A plan can only go along once the project is set up for online backup, so this has to precede
  // the request with plan "1".
  ASSERT_EQ(rufen("POST", "/api/projekt/sicherung/einrichten", R"({"name":"Anlage Süd"})").status, 200);
  a = anfrage({{"betreff", "Weiche"}, {"beschreibung", "klemmt"}, {"plan", "1"}, {"datei", kPng}});
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value e = a.json();
  EXPECT_TRUE(wahr(e, "plan"));
  EXPECT_TRUE(wahr(e, "anhang"));
  const fakes::FakePortal::Projekt p = *portal.projekt(17);
  // Exactly one version, carrying the request's own note: it was made by the support request and
  // not by the set-up before it.
  ASSERT_EQ(p.fassungen.size(), 1u);
  EXPECT_EQ(p.fassungen[0].notiz, "Support-Anfrage");
  EXPECT_EQ(zahl(e, "fassung"), p.fassungen[0].id);
  // The match stops before the version number; that value is compared through "fassung" above.
  EXPECT_THAT(portal.tickets().back().body, HasSubstr(R"("project_id":17,"project_version_id":)"));
  EXPECT_EQ(portal.tickets().back().anhaenge.size(), 1u);
  EXPECT_EQ(logZahl("Gleisplan ja, Screenshot ja)."), 1u);

  // A conflict stops the request before the customer portal sees it.
  portal.fassungAnlegen(17, "anders", "Laptop", "2027-03-07 18:42:00");
  {
    // The portal already holds a newer version from another device; changing the local project as
    // well makes the two sides diverge. The lock guards the project against the server's threads,
    // and the block releases it before the next request, whose handling may need it.
    base::MutexLock lock(server->mu);
    server->project.Locos.push_back(project::testing::lok("l2"));
  }
  // Earlier requests in this test have already posted tickets, so the count is compared with its
  // value before the call and not with zero.
  const size_t vorher = ticketPosts();
  a = anfrage({{"betreff", "Weiche"}, {"beschreibung", "klemmt"}, {"plan", "1"}});
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.code(), "plan");
  EXPECT_EQ(ticketPosts(), vorher);

  // A screenshot the portal refuses leaves the request opened.
  portal.setzen("POST /tickets/" + std::to_string(portal.tickets().back().id + 1) + "/attachments",
                fakes::FakePortal::fehler(413, "file_too_large"));
  // The refusal was set for the last ticket id plus one, so this relies on the fake portal
  // numbering tickets in sequence and on no ticket being opened in between. The ticket exists by
  // the time its picture is refused, hence 200 with "anhangFehler" instead of a 413 that would
  // invite a second ticket.
  a = anfrage({{"betreff", "Neu"}, {"beschreibung", "mit Bild"}, {"datei", kPng}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_FALSE(wahr(a.json(), "anhang"));
  EXPECT_EQ(text(a.json(), "anhangFehler"), "Der Screenshot ist größer als 500 KB.");
}

TEST_F(SupportTest, OneSendAtATime) {
  anmelden();
  // The three seconds of delay keep the first request in flight while the second is sent; a much
  // shorter delay would let it finish first.
  portal.einreihen("POST /tickets", {.status = 201, .body = R"({"id":5})", .verzoegerungMs = 3000,
                                     .contentType = "application/json"});
  std::thread erste([&] { anfrage({{"betreff", "A"}, {"beschreibung", "B"}}); });
  // The second comes while the first waits for the portal.
  for (int i = 0; i < 150 && ticketPosts() == 0; ++i) std::this_thread::sleep_for(20ms);
  // A reply is refused while a new request is being sent, so both routes share one guard.
  Antwort a = form("/api/portal/support/ticket/antwort", {{"id", "5"}, {"text", "hallo"}});
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.code(), "laeuft");
  // The checks above are EXPECT and not ASSERT because an early return would skip this join, and
  // destroying a joinable std::thread ends the process.
  erste.join();
}

TEST_F(SupportTest, TheConversation) {
  anmelden();
  ASSERT_EQ(anfrage({{"betreff", "Weiche"}, {"beschreibung", "klemmt"}}).status, 200);
  const int64_t id = portal.tickets().back().id;
  const std::string sid = std::to_string(id);

  Antwort a = rufen("GET", "/api/portal/support/ticket?id=" + sid);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(text(a.json(), "link"), HasSubstr("ticket=" + sid));
  // One answer with "events" null and "attachments" absent: both must reach the browser as empty
  // arrays.
  portal.einreihen("GET /tickets/" + sid, {.body = R"({"id":)" + sid + R"(,"events":null})", .contentType = "application/json"});
  a = rufen("GET", "/api/portal/support/ticket?id=" + sid);
  EXPECT_EQ(kodiert(a.json().find("events")), "[]");
  EXPECT_EQ(kodiert(a.json().find("attachments")), "[]");
  EXPECT_EQ(rufen("GET", "/api/portal/support/ticket?id=x").code(), "id");

  // Only a picture, refused: no ticket.
  portal.einreihen("POST /tickets/" + sid + "/attachments", fakes::FakePortal::fehler(409, "too_many_attachments"));
  // Without text nothing has been stored yet, so the portal's refusal becomes the answer of the
  // whole reply.
  a = form("/api/portal/support/ticket/antwort", {{"id", sid}, {"datei", kPng}});
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.code(), "bild");
  // Text with a picture over the limit: refused before the text goes.
  a = form("/api/portal/support/ticket/antwort", {{"id", sid}, {"text", "t"}, {"datei", kPng + std::string(600 * 1024, 'x')}});
  EXPECT_EQ(a.status, 413);
  EXPECT_TRUE(portal.tickets().back().kommentare.empty());
  // Text, then a failed picture.
  portal.einreihen("POST /tickets/" + sid + "/attachments", fakes::FakePortal::fehler(500, "kaputt"));
  // The text is trimmed to "Danke" and posted first. Once it is stored the reply counts as
  // successful, and the failed upload is only reported beside it; an error status would tempt the
  // user to post the text twice.
  a = form("/api/portal/support/ticket/antwort", {{"id", sid}, {"text", " Danke "}, {"datei", kPng}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(text(a.json(), "anhangFehler"), HasSubstr("abgelehnt"));
  EXPECT_EQ(portal.tickets().back().kommentare, std::vector<std::string>{"Danke"});
  EXPECT_EQ(logZahl("Support: Antwort auf Anfrage #" + sid + " geschrieben (Text ja, Bild nein)."), 1u);
  EXPECT_EQ(logZahl("das Bild ging nicht mit"), 1u);
  // The first picture of this ticket that is actually stored; the block below fetches it as aid=1.
  a = form("/api/portal/support/ticket/antwort", {{"id", sid}, {"datei", kPng}});
  ASSERT_EQ(a.status, 200) << a.body;

  // Pictures.
  EXPECT_EQ(rufen("GET", "/api/portal/support/ticket/anhang?id=" + sid + "&aid=0").status, 400);
  a = rufen("GET", "/api/portal/support/ticket/anhang?id=" + sid + "&aid=1");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, kPng);
  EXPECT_EQ(a.kopf["content-type"], "image/png");
  // Stops the browser from guessing another type for bytes that came from a user. The cache header
  // next to it lets only the browser itself keep the picture, for an hour.
  EXPECT_EQ(a.kopf["x-content-type-options"], "nosniff");
  EXPECT_EQ(a.kopf["cache-control"], "private, max-age=3600");
  // The signature is right but the body is 600000 bytes long, so size is what separates it from
  // the picture fetched before. The refusal is a plain text line, not JSON.
  portal.einreihen("GET /tickets/" + sid + "/attachments/1", {.body = kPng + std::string(600000 - kPng.size(), 'z')});
  a = rufen("GET", "/api/portal/support/ticket/anhang?id=" + sid + "&aid=1");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body, "Der Anhang ist kein PNG- oder JPEG-Bild.\n");

  // Share, withdraw, close.
  ASSERT_EQ(rufen("POST", "/api/portal/support/ticket/freigabe", R"({"id":)" + sid + R"(,"freigabe":true})").status, 200);
  EXPECT_TRUE(portal.tickets().back().freigabe);
  // Leaving out "freigabe" counts as false and withdraws the plan.
  ASSERT_EQ(rufen("POST", "/api/portal/support/ticket/freigabe", R"({"id":)" + sid + "}").status, 200);
  EXPECT_FALSE(portal.tickets().back().freigabe);
  EXPECT_EQ(logZahl("Support: Gleisplan der Anfrage #" + sid + " nicht mehr freigegeben."), 1u);
  // The blanks would be legal after the JSON value; the body is refused for its length, since the
  // same object without them is accepted below.
  a = rufen("POST", "/api/portal/support/ticket/schliessen", R"({"id":)" + sid + "}" + std::string(5000, ' '));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.code(), "id");
  ASSERT_EQ(rufen("POST", "/api/portal/support/ticket/schliessen", R"({"id":)" + sid + "}").status, 200);
  EXPECT_TRUE(portal.tickets().back().geschlossen);
}

}  // namespace
}  // namespace talvor::server
