// The portal account: its file on disk, the usage report, sign-out and the device sign-in,
// through the program's routes on a real socket against the fake portal over HTTPS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "fakes/fake_portal.h"
#include "project/fixtures.h"
#include "safefile/safefile.h"
#include "server/http_anfrage.h"
#include "server/portal/konto.h"
#include "server/portal/portal.h"
#include "server/server.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// A keyring with a fixed key, as the desktop's secret store would hand out.
class TestBund : public Schluesselbund {
 public:
  // The same 32 bytes on every call, so a token stored by one server can be read by the next one,
  // which gets a new TestBund.
  base::Result<std::string> schluessel() override { return std::string(32, 'k'); }
};

// Gives an empty string if the file cannot be opened, so a check that some text is absent would
// pass on a missing file too.
std::string lesen(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Each test gets a fake portal, an empty config folder and a running server. Calling neu() again
// inside a test acts as a program restart: the server is new, but folder, portal and log stay, so
// what survives must have come from portal.json.
class PortalKontoTest : public ::testing::Test {
 protected:
  void SetUp() override { neu(); }
  void TearDown() override { aus(); }
  // Takes the HTTP side down before the server its routes call into, and frees it last. Returns at
  // once when nothing runs, so neu() can call it before the first start.
  void aus() {
    if (!server) return;
    http_->beenden();
    server->stop();
    server.reset();
    http_.reset();
  }
  // Starts or restarts the program. A null bund means that no keyring is reachable.
  void neu(std::unique_ptr<Schluesselbund> bund = nullptr) {
    aus();
    // The socket comes first because the server is constructed with its address.
    http_ = std::make_unique<EchterHttpServer>();
    // Points the program at the fake portal, its certificate authority and the temporary config
    // folder, so no real account file is touched. Other variables read as empty.
    ServerUmgebung u = stilleUmgebung([this](std::string_view n) -> std::string {
      if (n == "TALVOR_PORTAL_BASIS") return portal.basis();
      if (n == "TALVOR_PORTAL_CA") return portal.caDatei();
      if (n == "XDG_CONFIG_HOME") return konfig.pfad();
      return "";
    });
    u.prozessLog = [this](std::string_view z) {
      // Lines can arrive from a sign-in running in the background while the test reads the log.
      std::lock_guard l(logMu);
      log.emplace_back(z);
    };
    server = std::make_unique<Server>("1.0.2", http_->adresse(), "geheim", std::move(u));
    // Must happen before LoadPortalKonto, which needs the key to read a protected token.
    server->portal().schluesselbundSetzen(std::move(bund));
    http_->starten(server->Routes());
    server->start();
    server->portal().LoadPortalKonto();
  }
  std::string pfad() const { return server->konfigOrdner() + "/portal.json"; }
  // Sends an admin request with an empty body over the real socket, so the routes are tested along
  // with the account logic.
  Antwort rufen(const std::string& methode, const std::string& ziel) {
    return zerlegen(anfrage(http_->adresse(), adminAnfrage(methode, ziel, "")));
  }
  json::Value stand() { return rufen("GET", "/api/portal").json(); }
  // A missing key or a value of another type counts as false, so EXPECT_FALSE(wahr(...)) also
  // holds when the field is absent. text() below treats missing fields the same way and gives "".
  static bool wahr(const json::Value& v, const char* k) {
    const json::Value* x = v.find(k);
    return x && x->isBool() && x->asBool();
  }
  static std::string text(const json::Value& v, const char* k) {
    const json::Value* x = v.find(k);
    return x && x->isString() ? x->asString() : "";
  }
  // Counts lines that contain teil, not the occurrences within a line. It takes logMu itself, so a
  // caller must not hold that lock already.
  size_t logZahl(const std::string& teil) {
    std::lock_guard l(logMu);
    size_t n = 0;
    for (const std::string& z : log) n += z.find(teil) != std::string::npos;
    return n;
  }
  // The log lines of a sign-in come after the account is stored: waits for them, at most 15 s.
  size_t logAbwarten(const std::string& teil, size_t n = 1) {
    for (int i = 0; i < 150 && logZahl(teil) < n; ++i) std::this_thread::sleep_for(100ms);
    // Counts afresh after the wait, so a caller comparing with an exact number also notices a line
    // too many.
    return logZahl(teil);
  }
  // Stores a signed-in account without going through the portal. It starts from the current
  // account, so the device id and the other fields are kept.
  void angemeldetSetzen(const std::string& token = "tok-7") {
    portalKonto k = server->portal().portalKontoLesen();
    k.Token = token;
    k.UserID = 7;
    k.Name = "Neu";
    k.Seit = base::formatRFC3339(base::nowSystem().utc());
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    ASSERT_TRUE(server->portal().portalKontoSchreiben(k));
  }
  // Follows GET /api/portal until `fertig` holds, at most 15 s.
  json::Value warten(const std::function<bool(const json::Value&)>& fertig) {
    json::Value v;
    for (int i = 0; i < 150; ++i) {
      v = stand();
      if (fertig(v)) return v;
      std::this_thread::sleep_for(100ms);
    }
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded and the
    // last state returned for the checks that follow.
    ADD_FAILURE() << "kein Ende";
    return v;
  }

  // Members are destroyed in reverse order, so the portal, the folder and the log outlive the
  // server that uses them.
  fakes::FakePortal portal;
  project::testing::TempOrdner konfig;
  std::mutex logMu;
  std::vector<std::string> log;
  std::unique_ptr<EchterHttpServer> http_;
  std::unique_ptr<Server> server;
};

TEST_F(PortalKontoTest, FileOfAnotherVersionGivesANewDeviceIdWrittenBack) {
  // Replaces the file under the running server; only the restart below reads it.
  ASSERT_TRUE(safefile::Write(pfad(), R"({"version":2,"geraet":"alt","token":"t"})", 0600, ".x-*"));
  neu();
  const portalKonto k = server->portal().portalKontoLesen();
  // The id "alt" is not taken over: the new one has 32 lowercase hex digits. The token of the
  // unknown version is dropped as well.
  EXPECT_EQ(k.Geraet.size(), 32u);
  EXPECT_EQ(k.Geraet.find_first_not_of("0123456789abcdef"), std::string::npos) << k.Geraet;
  EXPECT_TRUE(k.Token.empty());
  const std::string datei = lesen(pfad());
  EXPECT_THAT(datei, HasSubstr("\"version\": 1"));
  // The new id must already be on disk after loading, or the next start would make yet another
  // one.
  EXPECT_THAT(datei, HasSubstr(k.Geraet));
  EXPECT_TRUE(datei.ends_with("}\n"));
  struct stat st {};
  ASSERT_EQ(::stat(pfad().c_str(), &st), 0);
  // The mask removes the file type bits, leaving the permissions: read and write for the owner
  // only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PortalKontoTest, FileWithoutDeviceIdKeepsItsToken) {
  // Unlike the test above, the version is right and only the id is missing, so an id is added and
  // the sign-in survives.
  ASSERT_TRUE(safefile::Write(pfad(), R"({"version":1,"token":"plain-tok","userId":3})", 0600, ".x-*"));
  neu();
  const portalKonto k = server->portal().portalKontoLesen();
  EXPECT_EQ(k.Token, "plain-tok");
  EXPECT_EQ(k.Geraet.size(), 32u);
}

TEST_F(PortalKontoTest, TokenIsProtectedWithAKeyringAndPlainWithOneWarningWithout) {
  // SetUp started the server without a keyring, so this save writes the token in plain form.
  angemeldetSetzen("geheimes-token");
  EXPECT_THAT(lesen(pfad()), HasSubstr("geheimes-token"));
  EXPECT_EQ(logZahl("Portal-Token: kein Schlüsselbund erreichbar — das Token ist nur durch die "
                    "Dateirechte von portal.json geschützt."),
            1u);
  neu(std::make_unique<TestBund>());
  EXPECT_EQ(server->portal().portalKontoLesen().Token, "geheimes-token") << "the plain form loads";
  // Saved again, now with a keyring, which replaces the plain form in the file. The restart after
  // it proves that the protected form can be read back.
  angemeldetSetzen("geheimes-token");
  const std::string datei = lesen(pfad());
  EXPECT_THAT(datei, Not(HasSubstr("geheimes-token")));
  neu(std::make_unique<TestBund>());
  EXPECT_EQ(server->portal().portalKontoLesen().Token, "geheimes-token");
  // Neither the status nor the hello shows the token.
  EXPECT_THAT(rufen("GET", "/api/portal").body, Not(HasSubstr("geheimes-token")));
  // The log belongs to the fixture, so this covers all three server starts of the test.
  std::lock_guard l(logMu);
  for (const std::string& z : log) EXPECT_THAT(z, Not(HasSubstr("geheimes-token")));
}

TEST(PortalNutzung, UseIsRecordedAtMostOnceInFiveMinutes) {
  // The time is passed in, so the five minutes and the validity are tested without waiting.
  const base::Time t0 = base::Time::fromUnix(1'800'000'000);
  portalKonto k{.Token = "t", .Genutzt = base::formatRFC3339(t0)};
  // Four minutes after the last use is too soon, so Genutzt stays. At exactly five minutes, below,
  // the use counts, and 204 is as good as 200.
  EXPECT_EQ(nutzungAnwenden(k, 200, t0.add(4min)), Nutzung::nichts);
  EXPECT_EQ(k.Genutzt, base::formatRFC3339(t0));
  EXPECT_EQ(nutzungAnwenden(k, 204, t0.add(5min)), Nutzung::genutzt);
  EXPECT_EQ(k.Genutzt, base::formatRFC3339(t0.add(5min)));
  // Enough time has passed here, but a 500 says nothing about the token and changes nothing.
  EXPECT_EQ(nutzungAnwenden(k, 500, t0.add(20min)), Nutzung::nichts);
  EXPECT_EQ(nutzungAnwenden(k, 401, t0.add(6min)), Nutzung::abgewiesen);
  // Only the first 401 is reported as a rejection; the repeat gives nichts, which keeps the log to
  // one line.
  EXPECT_EQ(nutzungAnwenden(k, 401, t0.add(6min)), Nutzung::nichts);
  // The last recorded use was at 5 min, so one minute later would normally be too soon. A pending
  // rejection lifts that limit.
  EXPECT_EQ(nutzungAnwenden(k, 200, t0.add(6min)), Nutzung::genutzt) << "a rejection clears at once";
  EXPECT_FALSE(k.Abgewiesen);
  // Validity: none known never expires; else counted from the last use.
  EXPECT_FALSE(abgelaufen(k, t0.add(1000h)));
  // Counted from the last use at 6 min, 60 s run out at 7 min: 6 min 59 s is still valid, 7 min 1
  // s is not.
  k.GueltigSek = 60;
  EXPECT_FALSE(abgelaufen(k, t0.add(6min + 59s)));
  EXPECT_TRUE(abgelaufen(k, t0.add(7min + 1s)));
  // An account that was never signed in is not reported as expired.
  EXPECT_FALSE(abgelaufen(portalKonto{}, t0));
}

TEST_F(PortalKontoTest, RejectionThroughAPortalCallMarksTheAccount) {
  angemeldetSetzen();
  portalClient c = server->portal().client(true);
  // Queued for one call only. After the second queued 401 further down, the fake answers with
  // success again, and that clears the mark.
  portal.einreihen("GET /projects", fakes::FakePortal::fehler(401, "token_revoked"));
  EXPECT_FALSE(c.get(base::Context::background(), "/projects", {}, "tok-7"));
  // The client's usage report reaches the stored account by itself; the test changes nothing by
  // hand.
  EXPECT_TRUE(server->portal().portalKontoLesen().Abgewiesen);
  const std::string zeile =
      "Portal: die Anmeldung wurde abgewiesen (HTTP 401) — Dravo-Talvor gilt ab jetzt als "
      "abgemeldet. Neu anmelden unter System → Kaspen-Konto.";
  EXPECT_EQ(logZahl(zeile), 1u);
  EXPECT_THAT(lesen(pfad()), HasSubstr("\"abgewiesen\": true"));
  const json::Value st = stand();
  EXPECT_FALSE(wahr(st, "angemeldet"));
  EXPECT_TRUE(wahr(st, "abgelaufen"));
  // The hello block differs from the status here: it still says angemeldet while the account is
  // marked as rejected.
  EXPECT_TRUE(wahr(server->portal().portalHelloBlock(), "angemeldet"));
  portal.einreihen("GET /projects", fakes::FakePortal::fehler(401, "token_revoked"));
  EXPECT_FALSE(c.get(base::Context::background(), "/projects", {}, "tok-7"));
  EXPECT_EQ(logZahl(zeile), 1u);
  ASSERT_TRUE(c.get(base::Context::background(), "/projects", {}, "tok-7"));
  EXPECT_FALSE(server->portal().portalKontoLesen().Abgewiesen);
  EXPECT_TRUE(wahr(stand(), "angemeldet"));
}

TEST_F(PortalKontoTest, SignOutTellsThePortalAndKeepsTheDeviceAndLastAccount) {
  angemeldetSetzen();
  {
    // Fills the fields about the last account, which signing out must leave alone; the checks
    // below compare them one by one.
    portalKonto k = server->portal().portalKontoLesen();
    k.ZuletztUserID = 7;
    k.ZuletztName = "Neu";
    k.KontoWechsel = "Warnung";
    ASSERT_TRUE(server->portal().portalKontoSchreiben(k));
  }
  const std::string geraet = server->portal().portalKontoLesen().Geraet;
  // The portal refuses the logout, to show that the local sign-out does not depend on its answer.
  portal.setzen("POST /auth/logout", fakes::FakePortal::fehler(500, "kaputt"));
  Antwort a = rufen("POST", "/api/portal/abmelden");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.kopf["content-type"], "application/json");
  EXPECT_FALSE(wahr(a.json(), "angemeldet")) << "a refused logout still signs out";
  std::vector<fakes::PortalAnfrage> aus = portal.anfragen("/auth/logout");
  ASSERT_EQ(aus.size(), 1u);
  // The request still carries the old token, so it has to be sent before the token is cleared.
  EXPECT_EQ(aus[0].feld("Authorization"), "Bearer tok-7");
  const portalKonto k = server->portal().portalKontoLesen();
  EXPECT_TRUE(k.Token.empty());
  EXPECT_EQ(k.Geraet, geraet);
  EXPECT_EQ(k.ZuletztUserID, 7);
  EXPECT_EQ(k.ZuletztName, "Neu");
  EXPECT_EQ(k.KontoWechsel, "Warnung");
  const std::string datei = lesen(pfad());
  EXPECT_THAT(datei, HasSubstr("zuletztName"));
  // The quotes make this look for the JSON key: an empty token is left out of the file, not
  // written as "".
  EXPECT_THAT(datei, Not(HasSubstr("\"token\"")));
  // Without a token no portal call is made.
  portal.vergessen();
  // Signing out twice is allowed and answers 200 again.
  EXPECT_EQ(rufen("POST", "/api/portal/abmelden").status, 200);
  EXPECT_TRUE(portal.anfragen().empty());
  // A wrong method.
  Antwort falsch = rufen("GET", "/api/portal/abmelden");
  EXPECT_EQ(falsch.status, 405);
  EXPECT_EQ(falsch.body, "method not allowed\n");
}

TEST_F(PortalKontoTest, DeviceSignInPollsUntilTheToken) {
  {
    // The server is already running, so its project may only be touched under its lock.
    base::MutexLock l(server->mu);
    // A blank project name adds nothing to the label sent to the portal, which stays
    // "Dravo-Talvor".
    server->project.Project.Name = " ";
  }
  // Two polls are told to wait and the third gets the token, so exactly three token requests are
  // expected below.
  portal.einreihen("POST /auth/device-token", fakes::FakePortal::fehler(400, "authorization_pending"));
  portal.einreihen("POST /auth/device-token", fakes::FakePortal::fehler(400, "authorization_pending"));
  portal.einreihen("POST /auth/device-token", fakes::FakePortal::token(7, "Neu", "tok-neu", 3600));
  Antwort a = rufen("POST", "/api/portal/anmelden");
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value st = a.json();
  EXPECT_TRUE(wahr(st, "wartet"));
  EXPECT_EQ(text(st, "userCode"), "ABCD-EFGH");
  EXPECT_EQ(text(st, "url"), "https://127.0.0.1/geraet?code=ABCD-EFGH");
  EXPECT_TRUE(wahr(server->portal().portalHelloBlock(), "wartet"));
  // A second start while waiting: the same run, no second code.
  EXPECT_EQ(text(rufen("POST", "/api/portal/anmelden").json(), "userCode"), "ABCD-EFGH");
  EXPECT_EQ(portal.anfragen("/auth/device-code").size(), 1u);
  std::vector<fakes::PortalAnfrage> code = portal.anfragen("/auth/device-code");
  EXPECT_EQ(code[0].body, R"({"bezeichnung":"Dravo-Talvor"})");
  EXPECT_FALSE(code[0].hat("Authorization"));
  // The start only returned the code; the polling goes on in the background, so the result has to
  // be awaited through the status.
  const json::Value fertig = warten([](const json::Value& v) { return wahr(v, "angemeldet"); });
  EXPECT_EQ(text(fertig, "name"), "Neu");
  EXPECT_FALSE(wahr(fertig, "wartet"));
  EXPECT_EQ(logAbwarten("Am Portal angemeldet als Neu"), 1u);
  std::vector<fakes::PortalAnfrage> t = portal.anfragen("/auth/device-token");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].body, R"({"device_code":"GERAET-1"})");
  EXPECT_EQ(server->portal().portalKontoLesen().Token, "tok-neu");
  // A start with a stored token.
  Antwort nochmal = rufen("POST", "/api/portal/anmelden");
  // A stored token blocks a new sign-in: the user has to sign out first.
  EXPECT_EQ(nochmal.status, 409);
  EXPECT_EQ(nochmal.body, "bereits angemeldet\n");
  // After a restart the stored file still signs in.
  neu();
  EXPECT_TRUE(wahr(stand(), "angemeldet"));
}

TEST_F(PortalKontoTest, CodeRequestFailuresAndRefusedRuns) {
  // The portal's 500 becomes a 502 with a readable sentence, and since no code was issued, no run
  // is started.
  portal.einreihen("POST /auth/device-code", fakes::FakePortal::fehler(500, "missing_table"));
  Antwort a = rufen("POST", "/api/portal/anmelden");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body, "Die Geräte-Anmeldung ist auf dem Portal noch nicht eingerichtet.\n");
  EXPECT_FALSE(wahr(stand(), "wartet"));

  // Unlike authorization_pending, this answer ends the polling. The run keeps its error for the
  // status to show, with wartet still true, until it is cancelled or replaced.
  portal.einreihen("POST /auth/device-token", fakes::FakePortal::fehler(400, "access_denied"));
  ASSERT_EQ(rufen("POST", "/api/portal/anmelden").status, 200);
  json::Value st = warten([](const json::Value& v) { return !text(v, "fehler").empty(); });
  EXPECT_EQ(text(st, "fehler"), "Die Freigabe wurde abgelehnt.");
  EXPECT_TRUE(wahr(st, "wartet")) << "a failed run stays until cancelled";
  EXPECT_EQ(logAbwarten("Portal-Anmeldung: Die Freigabe wurde abgelehnt."), 1u);
  st = rufen("POST", "/api/portal/abbrechen").json();
  EXPECT_FALSE(wahr(st, "wartet"));
  EXPECT_TRUE(text(st, "fehler").empty());

  // Being told to slow down also ends the run, with its own message.
  portal.einreihen("POST /auth/device-token", fakes::FakePortal::fehler(429, "too_many_requests"));
  ASSERT_EQ(rufen("POST", "/api/portal/anmelden").status, 200);
  st = warten([](const json::Value& v) { return !text(v, "fehler").empty(); });
  EXPECT_EQ(text(st, "fehler"), "Zu viele Abfragen. Bitte neu anmelden.");
  // The next start replaces the failed run.
  portal.setzen("POST /auth/device-token", fakes::FakePortal::fehler(400, "authorization_pending"));
  // The portal keeps answering "pending", so this run cannot end before the checks. It is still
  // open when the test finishes, so TearDown also stops a server with a sign-in under way.
  st = rufen("POST", "/api/portal/anmelden").json();
  EXPECT_TRUE(text(st, "fehler").empty());
  EXPECT_TRUE(wahr(st, "wartet"));
}

TEST_F(PortalKontoTest, CancelDuringATokenRequestDropsTheLateToken) {
  fakes::PortalAntwort spaet = fakes::FakePortal::token(7, "Neu", "tok-spaet");
  // Long enough for the cancel to arrive while the token request is still open.
  spaet.verzoegerungMs = 2000;
  portal.einreihen("POST /auth/device-token", spaet);
  ASSERT_EQ(rufen("POST", "/api/portal/anmelden").status, 200);
  // Waits until the fake has seen the token request; cancelling earlier would only test a run that
  // had not asked yet.
  for (int i = 0; i < 150 && portal.anfragen("/auth/device-token").empty(); ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(portal.anfragen("/auth/device-token").empty());
  EXPECT_FALSE(wahr(rufen("POST", "/api/portal/abbrechen").json(), "wartet"));
  // Longer than the 2 s delay, so a late token would have been stored by now if it were not
  // dropped.
  std::this_thread::sleep_for(2500ms);
  EXPECT_TRUE(server->portal().portalKontoLesen().Token.empty());
  EXPECT_FALSE(wahr(stand(), "angemeldet"));
}

TEST_F(PortalKontoTest, AnotherAccountThanLastTimeIsWarnedAbout) {
  {
    portalKonto k = server->portal().portalKontoLesen();
    // Makes user 5 the last account, while the portal will sign in user 7; the differing ids
    // trigger the warning.
    k.ZuletztUserID = 5;
    k.ZuletztName = "Alt";
    ASSERT_TRUE(server->portal().portalKontoSchreiben(k));
  }
  // Starts with a filled seit and mode 0644, so the checks further down can show that the change
  // of account clears the one and narrows the other to 0600.
  ASSERT_TRUE(safefile::Write(server->konfigOrdner() + "/lokdb.json",
                              R"({"quelle":"x","seit":"2026-01-01T00:00:00Z"})", 0644, ".x-*"));
  {
    base::MutexLock l(server->mu);
    // Without the leading spaces the name has 62 bytes: 59 times a, two for ä, one for b. The cut
    // at 60 falls inside ä, and its remaining half must not go out as broken UTF-8.
    server->project.Project.Name = "  " + std::string(59, 'a') + "äb";
  }
  portal.einreihen("POST /auth/device-token", fakes::FakePortal::token(7, "Neu", "tok-7"));
  ASSERT_EQ(rufen("POST", "/api/portal/anmelden").status, 200);
  json::Value st = warten([](const json::Value& v) { return wahr(v, "angemeldet"); });
  EXPECT_EQ(text(st, "kontoWechsel"),
            "Angemeldet als Neu (#7) — das ist ein ANDERES Konto als zuletzt (Alt (#5)). Fahrzeuge, "
            "Bilder und gespeicherte Zuordnungen dieser Anlage gehören zum vorherigen Konto und sind "
            "hier nicht sichtbar.");
  std::vector<fakes::PortalAnfrage> code = portal.anfragen("/auth/device-code");
  ASSERT_EQ(code.size(), 1u);
  const std::string kopf = "{\"bezeichnung\":\"Dravo-Talvor · " + std::string(59, 'a');
  // The replacement character may be written as a JSON escape or as raw UTF-8; both mean the same.
  EXPECT_THAT(code[0].body, ::testing::AnyOf(kopf + "\\ufffd\"}", kopf + "\xef\xbf\xbd\"}"))
      << "trimmed, cut at 60 bytes, the cut character replaced";
  // Takes the lock anew for each look and releases it before the sleep, so the server can add its
  // entry in between.
  auto eintraege = [this] {
    base::MutexLock l(server->mu);
    int n = 0;
    for (const json::Value& e : server->project.Logbuch)
      if (text(e, "name") == "Portal") ++n;
    return n;
  };
  // The entry can come later than the status that says angemeldet, so it is awaited too.
  for (int i = 0; i < 150 && eintraege() == 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(eintraege(), 1);
  // The selection file is emptied before the logbook entry is made.
  json::Value lokdb;
  ASSERT_TRUE(json::unmarshal(lesen(server->konfigOrdner() + "/lokdb.json"), lokdb));
  EXPECT_EQ(text(lokdb, "seit"), "");
  EXPECT_EQ(text(lokdb, "quelle"), "x");
  struct stat lokdbRechte {};
  ASSERT_EQ(::stat((server->konfigOrdner() + "/lokdb.json").c_str(), &lokdbRechte), 0);
  EXPECT_EQ(lokdbRechte.st_mode & 0777, 0600u);
  // The same account as last time again clears the warning.
  rufen("POST", "/api/portal/abmelden");
  // Signing out kept user 7 as the last account, so the same id now matches and no warning is due.
  portal.einreihen("POST /auth/device-token", fakes::FakePortal::token(7, "Neu", "tok-7"));
  ASSERT_EQ(rufen("POST", "/api/portal/anmelden").status, 200);
  st = warten([](const json::Value& v) { return wahr(v, "angemeldet"); });
  EXPECT_EQ(text(st, "kontoWechsel"), "");
  // One line after two sign-ins: the first, with its change of account, does not log this text.
  EXPECT_EQ(logAbwarten("Am Portal angemeldet als Neu"), 1u);
}

}  // namespace
}  // namespace talvor::server
