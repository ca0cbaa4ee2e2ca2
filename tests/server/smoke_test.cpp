// One request per route group over real HTTP on 127.0.0.1 with a free port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "base/context.h"
#include "base/http/server.h"
#include "base/net/conn.h"
#include "base/net/errors.h"
#include "base/task_group.h"
#include "project/fixtures.h"
#include "project/ordner.h"
#include "server/server.h"

namespace talvor::server {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sends one request on a fresh connection and reads the answer until the server closes it.
std::string anfrage(const std::string& adresse, const std::string& kopf) {
  base::Result<net::ConnPtr> c = net::dial(adresse, std::chrono::seconds(5));
  if (!c) return "dial: " + c.error().message();
  if (!(*c)->write(kopf)) return "write failed";
  std::string antwort;
  std::array<char, 4096> buf;
  while (true) {
    base::Result<size_t> n = (*c)->read(buf);
    if (!n) break;
    antwort.append(buf.data(), *n);
  }
  return antwort;
}

class Smoke : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Result<net::ListenerPtr> l = net::listen("127.0.0.1:0");
    ASSERT_TRUE(l) << l.error().message();
    adresse_ = (*l)->addr().toString();
    ServerUmgebung u;
    u.env = [](std::string_view) { return std::string(); };
    u.prozessLog = [](std::string_view) {};
    u.bau = baustandFuer("1.0.2", "dev");
    u.laden = [](std::string_view, base::Time) {
      return base::Result<project::File>(base::fail("kein Projekt"));
    };
    server_ = std::make_unique<Server>("1.0.2", adresse_, "token", std::move(u));
    http_ = std::make_unique<http::Server>(http::ServerConfig{.handler = server_->Routes()});
    tasks_.go([this, l = *l](base::Context) { (void)http_->serve(l); });
  }
  void TearDown() override {
    auto [ctx, cancel] =
        base::withTimeout(base::Context::background(), std::chrono::seconds(2), base::realClock());
    EXPECT_TRUE(http_->shutdown(ctx));
    cancel();
    tasks_.stop();
  }

  std::string adresse_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<http::Server> http_;
  base::TaskGroup tasks_;
};

TEST_F(Smoke, SystemGroupAnswersTheDiagnosticsLog) {
  server_->logf("Projekt geladen");
  std::string a = anfrage(
      adresse_, "GET /api/diagnostics/log HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(a, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(a, HasSubstr("Content-Type: application/json; charset=utf-8\r\n"));
  EXPECT_THAT(a, HasSubstr("\r\n\r\n{\"facts\":{},\"log\":["));
  EXPECT_THAT(a, EndsWith(" · Projekt geladen\"]}\n"));

  std::string p = anfrage(adresse_,
                          "POST /api/diagnostics/log HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                          "Connection: close\r\n\r\n{}");
  EXPECT_THAT(p, StartsWith("HTTP/1.1 405 Method Not Allowed\r\n"));
  EXPECT_THAT(p, EndsWith("\r\n\r\nMethode nicht erlaubt\n"));
}

TEST_F(Smoke, ProjectGroupTakesAndListsSnapshots) {
  project::testing::TempOrdner ordner;
  ASSERT_TRUE(project::SaveFolder(ordner.pfad(), project::File{}));
  {
    base::MutexLock lock(server_->mu);
    server_->projectPath = ordner.pfad();
  }
  std::string s = anfrage(adresse_,
                          "POST /api/staende/sichern HTTP/1.1\r\nHost: x\r\nContent-Length: 15\r\n"
                          "X-Dravo-Sirdal-Admin: token\r\nConnection: close\r\n\r\n"
                          "{\"name\":\"Test\"}");
  EXPECT_THAT(s, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(s, HasSubstr("\"name\":\"Test\",\"anlass\":\"von Hand\""));
  std::string l =
      anfrage(adresse_, "GET /api/staende HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(l, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(l, HasSubstr("\"anzahl\":1,"));
}

TEST_F(Smoke, AccessGroupLetsTheStatusWindowChooseTheMainAdapter) {
  std::string a = anfrage(adresse_,
                          "POST /api/access/network HTTP/1.1\r\nHost: x\r\nContent-Length: 19\r\n"
                          "X-Dravo-Sirdal-Admin: token\r\nConnection: close\r\n\r\n"
                          "{\"hauptadapter\":\"\"}");
  EXPECT_THAT(a, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(a, HasSubstr("\r\n\r\n{\"ok\":true,\"network\":{\"enabled\":true,"));
}

TEST_F(Smoke, UnknownApiPathReachesTheRoot) {
  std::string a =
      anfrage(adresse_, "GET /api/state/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(a, StartsWith("HTTP/1.1 404 Not Found\r\n"));
}

}  // namespace
}  // namespace talvor::server
