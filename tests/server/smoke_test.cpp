// One request per route group over real HTTP on 127.0.0.1 with a free port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "server/zugriff/fixture.h"
#include "base/context.h"
#include "base/http/server.h"
#include "base/net/conn.h"
#include "base/net/errors.h"
#include "base/task_group.h"
#include "server/gleisplan/bild_fixture.h"
#include "server/http_anfrage.h"
#include "project/fixtures.h"
#include "project/ordner.h"
#include "server/gleisplan/plan.h"
#include "server/server.h"
#include "server/zustand/stroeme.h"

namespace talvor::server {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixture that puts one Server's routes behind a real socket. server_ is declared after http_ and
// so is destroyed before it, which is why TearDown has to end the HTTP server first: no request
// may reach the routes once their server is gone.
class Smoke : public ::testing::Test {
 protected:
  void SetUp() override {
    // The address is read from http_ before it starts serving, because the constructor needs it.
    // The version comes back as appVersion in the diagnostics, and "token" is the value the
    // requests send in X-Dravo-Sirdal-Admin.
    server_ = std::make_unique<Server>("1.0.2", http_.adresse(), "token", stilleUmgebung());
    http_.starten(server_->Routes());
  }
  void TearDown() override { http_.beenden(); }

  EchterHttpServer http_;
  std::unique_ptr<Server> server_;
};

TEST_F(Smoke, SystemGroupAnswersTheDiagnosticsLog) {
  // This entry gives the log a known last line, which the EndsWith check below looks for.
  server_->logf("Projekt geladen");
  // The log names client addresses, sessions and paths: a browser without the administrator's
  // right is refused, the status window (admin token) reads it.
  std::string ohne = anfrage(
      http_.adresse(), "GET /api/diagnostics/log HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(ohne, StartsWith("HTTP/1.1 403 Forbidden\r\n"));
  EXPECT_THAT(ohne, HasSubstr(R"("code":"permission_denied")"));
  std::string a = anfrage(http_.adresse(),
                          "GET /api/diagnostics/log HTTP/1.1\r\nHost: x\r\nX-Dravo-Sirdal-Admin: "
                          "token\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(a, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(a, HasSubstr("Content-Type: application/json; charset=utf-8\r\n"));
  // The blank line ahead of the brace ties the match to the very start of the body, so the order
  // of the first two facts is checked too.
  EXPECT_THAT(a, HasSubstr("\r\n\r\n{\"facts\":{\"allHalt\":\"\",\"appVersion\":\"1.0.2\","));
  EXPECT_THAT(a, HasSubstr("},\"log\":["));
  EXPECT_THAT(a, EndsWith(" · Projekt geladen\"]}\n"));

  // The token is valid here, so the refusal can only come from the method.
  std::string p = anfrage(http_.adresse(),
                          "POST /api/diagnostics/log HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                          "X-Dravo-Sirdal-Admin: token\r\n"
                          "Connection: close\r\n\r\n{}");
  EXPECT_THAT(p, StartsWith("HTTP/1.1 405 Method Not Allowed\r\n"));
  EXPECT_THAT(p, EndsWith("\r\n\r\nMethode nicht erlaubt\n"));
}

TEST_F(Smoke, ProjectGroupTakesAndListsSnapshots) {
  project::testing::TempOrdner ordner;
  // The folder must hold a saved project before the request, since the snapshot is taken from the
  // files on disk.
  ASSERT_TRUE(project::SaveFolder(ordner.pfad(), project::File{}));
  {
    base::MutexLock lock(server_->mu);
    server_->projectPath = ordner.pfad();
  }
  // Content-Length is counted by hand: {"name":"Test"} is 15 bytes. Whoever changes the body must
  // change the number with it.
  std::string s = anfrage(http_.adresse(),
                          "POST /api/staende/sichern HTTP/1.1\r\nHost: x\r\nContent-Length: 15\r\n"
                          "X-Dravo-Sirdal-Admin: token\r\nConnection: close\r\n\r\n"
                          "{\"name\":\"Test\"}");
  EXPECT_THAT(s, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(s, HasSubstr("\"name\":\"Test\",\"anlass\":\"von Hand\""));
  std::string l =
      anfrage(http_.adresse(), "GET /api/staende HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(l, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(l, HasSubstr("\"anzahl\":1,"));
}

// An empty adapter name is a valid choice and is answered with the network state, not with an
// error.
TEST_F(Smoke, AccessGroupLetsTheStatusWindowChooseTheMainAdapter) {
  std::string a = anfrage(http_.adresse(),
                          "POST /api/access/network HTTP/1.1\r\nHost: x\r\nContent-Length: 19\r\n"
                          "X-Dravo-Sirdal-Admin: token\r\nConnection: close\r\n\r\n"
                          "{\"hauptadapter\":\"\"}");
  EXPECT_THAT(a, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(a, HasSubstr("\r\n\r\n{\"ok\":true,\"network\":{\"enabled\":true,"));
}

TEST_F(Smoke, UnknownApiPathReachesTheRoot) {
  std::string a =
      anfrage(http_.adresse(), "GET /api/state/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(a, StartsWith("HTTP/1.1 404 Not Found\r\n"));
}

// The track-plan group and the pins of the operations group, on one project in a temporary
// folder: two edits of revision 5 (the second merged), the unchanged plan's 304, the emptied pin
// list and a scaled logo.
TEST_F(Smoke, TrackPlanPinsAndLogos) {
  TempOrdner ordner;
  {
    base::MutexLock lock(server_->mu);
    server_->projectPath = ordner.pfad() + "/anlage";
    server_->project.TrackPlan.Revision = 5;
    server_->project.TrackPlan.Model.asObject()["insts"] =
        json::Value::Array{json::Value::Object{{"id", 1}}, json::Value::Object{{"id", 2}}};
    // The reset follows the new revision and model under the same lock, so the history matches
    // revision 5, which both edits below name as their base.
    server_->gleisplan().resetTrackPlanHistoryLocked();
  }
  // The fixture only builds the server and serves its routes, so the test starts the stream mux
  // itself, ahead of the edits whose event it reads at the end.
  server_->stroeme().startStreamMux();
  // Builds a request with a computed Content-Length. kopf is pasted in front of the Connection
  // line, so each header in it must end with its own line break. No admin token is sent; the
  // routes used here answer without it.
  auto senden = [this](std::string_view methode, std::string_view pfad, std::string_view body,
                       std::string_view kopf = "") {
    return anfrage(http_.adresse(),
                   base::sprintf("%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n"
                                 "%sConnection: close\r\n\r\n%s",
                                 methode, pfad, body.size(), kopf, body));
  };
  // Sends the whole plan but changes one object: put(1) gives object 1 an x of 1, put(2) gives
  // object 2 an x of 2 and sends object 1 without any x. Both name revision 5 as their base.
  auto put = [&](int id) {
    return senden("PUT", "/api/trackplan",
                  base::sprintf(R"({"baseRevision":5,"trackPlan":{"model":{"insts":[{"id":1%s},)"
                                R"({"id":2%s}]}}})",
                                id == 1 ? ",\"x\":1" : "", id == 2 ? ",\"x\":2" : ""));
  };
  std::string erste = put(1);
  EXPECT_THAT(erste, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(erste, HasSubstr("\"revision\":6,\"merged\":false}"));
  // The plan already stands at 6 while this edit is based on 5. Merging keeps x of object 1 from
  // the first edit, although this body lacks it, and the revision goes to 7.
  std::string zweite = put(2);
  EXPECT_THAT(zweite, HasSubstr(R"("insts":[{"id":1,"x":1},{"id":2,"x":2}])"));
  EXPECT_THAT(zweite, HasSubstr("\"revision\":7,\"merged\":true}"));

  std::string etag;
  {
    size_t p = zweite.find("Etag: ");
    ASSERT_NE(p, std::string::npos);
    // Skips the 6 characters of "Etag: " and stops before the line break. The quotes stay in, as
    // If-None-Match needs them.
    etag = zweite.substr(p + 6, zweite.find("\r\n", p) - p - 6);
  }
  EXPECT_THAT(senden("GET", "/api/trackplan", "", "If-None-Match: " + etag + "\r\n"),
              StartsWith("HTTP/1.1 304 Not Modified\r\n"));

  std::string pins = senden("POST", "/api/pins", R"({"pins": [], "seq": 0})");
  EXPECT_THAT(pins, EndsWith("{\"ok\":true,\"count\":0,\"seq\":1}\n"));
  std::string liste = senden("GET", "/api/pins", "");
  EXPECT_THAT(liste, HasSubstr("Cache-Control: no-store\r\n"));
  EXPECT_THAT(liste, HasSubstr("Etag: \"pin:"));

  // 4000 by 2000 is scaled by a fifth to 800 by 400, keeping the ratio.
  std::string bild = senden("POST", "/api/projekt/bild", jpeg(4000, 2000));
  EXPECT_THAT(bild, HasSubstr("\"breite\":800,\"hoehe\":400,"));

  // A stream opened now replays the plan's last revision.
  base::Result<net::ConnPtr> c = net::dial(http_.adresse(), std::chrono::seconds(5));
  ASSERT_TRUE(c);
  ASSERT_TRUE((*c)->write("GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::string strom;
  std::array<char, 4096> buf;
  const std::string erwartet = "event: trackplan\ndata: {\"trackPlan\":{\"revision\":7}}\n\n";
  // An event may arrive split over several reads, so the search runs over everything received so
  // far. A failed read ends the loop, and the check after it then shows what did arrive.
  while (strom.find(erwartet) == std::string::npos) {
    base::Result<size_t> n = (*c)->read(buf);
    if (!n) break;
    strom.append(buf.data(), *n);
  }
  EXPECT_THAT(strom, HasSubstr(erwartet));
  (*c)->close();
}

}  // namespace
}  // namespace talvor::server
