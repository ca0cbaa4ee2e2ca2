// The interfaces' run-time status in the state answer over real HTTP on 127.0.0.1, through the
// server's own switch and save roads on real project folders.
#include <gtest/gtest.h>

#include "project/container.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "project/ordner.h"
#include "server/http_anfrage.h"
#include "server/treiber/treiber.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

project::Interface schnittstelle(std::string id, bool an) {
  project::Interface i = project::testing::itf(std::move(id));
  i.DeviceID = 122;
  i.Capabilities = {"drive"};
  i.Enabled = an;
  return i;
}

project::File anlage(std::string name, std::vector<project::Interface> itfs) {
  project::File f = project::Default("1.0.2");
  f.Project.Name = std::move(name);
  f.Interfaces = std::move(itfs);
  project::Normalize(f, "1.0.2");
  return f;
}

class TreiberHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerUmgebung u = stilleUmgebung([cfg = konfig_.pfad()](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? cfg : std::string();
    });
    u.laden = [](std::string_view, base::Time) -> base::Result<project::File> {
      return anlage("Start", {schnittstelle("an", true), schnittstelle("aus", false)});
    };
    server_ = std::make_unique<Server>("1.0.2", http_.adresse(), "token", std::move(u));
    server_->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    {
      base::MutexLock lock(server_->mu);
      server_->workspaceDir = arbeit_.pfad();
      server_->workspaceConfigPath = konfig_ / "workspace.json";
      server_->projectPath = arbeit_ / "Start";
    }
    http_.starten(server_->Routes());
  }
  void TearDown() override { http_.beenden(); }

  // A request of the desktop window, or with `cookie` of that browser session.
  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "",
                 std::string_view cookie = "") {
    std::string k = std::string(methode) + " " + std::string(pfad) + " HTTP/1.1\r\nHost: pc\r\n";
    k += cookie.empty() ? std::string("X-Dravo-Sirdal-Admin: token\r\n")
                        : "Cookie: dravo_sirdal_session=" + std::string(cookie) + "\r\n";
    k += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    k += body;
    return zerlegen(anfrage(http_.adresse(), k));
  }

  // A browser on this computer: it has every capability, and only an administrator's save
  // changes interfaces.
  std::string adminBrowser() {
    const std::string roh = anfrage(
        http_.adresse(), "GET /api/access/me HTTP/1.1\r\nHost: pc\r\nConnection: close\r\n\r\n");
    const std::string name = "dravo_sirdal_session=";
    const size_t p = roh.find(name);
    EXPECT_NE(p, std::string::npos) << roh;
    const size_t anfang = p + name.size();
    return roh.substr(anfang, roh.find(';', anfang) - anfang);
  }

  // "interfaceStatuses" of an answer: id to (status, message).
  std::map<std::string, std::pair<std::string, std::string>> statusVon(std::string_view pfad) {
    Antwort a = senden("GET", pfad);
    EXPECT_EQ(a.status, 200) << a.body;
    std::map<std::string, std::pair<std::string, std::string>> aus;
    const json::Value v = a.json();
    const json::Value* st = v.find("interfaceStatuses");
    if (!st || !st->isObject()) {
      ADD_FAILURE() << a.body;
      return aus;
    }
    for (const auto& [id, e] : st->asObject())
      aus[id] = {e.find("status")->asString(), e.find("message")->asString()};
    return aus;
  }

  project::testing::TempOrdner konfig_;
  project::testing::TempOrdner arbeit_;
  EchterHttpServer http_;
  std::unique_ptr<Server> server_;
};

using Stand = std::map<std::string, std::pair<std::string, std::string>>;

TEST_F(TreiberHttp, StatusesFollowStartSwitchAndSave) {
  const Stand start{{"an", {"idle", "Hardware offline"}}, {"aus", {"disabled", "deaktiviert"}}};
  EXPECT_EQ(statusVon("/api/state"), start);
  EXPECT_EQ(statusVon("/api/live"), start);

  // A switch to a layout without them: their entries are gone.
  const std::string anderes = arbeit_ / "Anderes";
  ASSERT_TRUE(project::SaveFolder(anderes, anlage("Anderes", {schnittstelle("neu", true)})));
  Antwort offen = senden("POST", "/api/project/open", R"({"path":")" + anderes + R"("})");
  ASSERT_EQ(offen.status, 200) << offen.body;
  EXPECT_EQ(statusVon("/api/state"), (Stand{{"neu", {"idle", "Hardware offline"}}}));

  // While the hardware is online a full save keeps a remaining interface's state and starts a
  // new one idle.
  {
    base::MutexLock lock(server_->mu);
    server_->hardwareOnline = true;
    server_->treiber().interfaceStatuses["neu"] =
        InterfaceRuntime{.Status = "online", .Online = true, .Message = "verbunden"};
  }
  // A new interface comes with an address (the save checks it as /api/interfaces/add does).
  project::Interface dazu = schnittstelle("dazu", true);
  dazu.Host = "127.0.0.1";
  base::Result<std::string> body =
      json::marshal(anlage("Anderes", {schnittstelle("neu", true), dazu}));
  ASSERT_TRUE(body);
  Antwort gespeichert = senden("POST", "/api/project/save", *body, adminBrowser());
  ASSERT_EQ(gespeichert.status, 200) << gespeichert.body;
  EXPECT_EQ(statusVon("/api/state"),
            (Stand{{"neu", {"online", "verbunden"}}, {"dazu", {"idle", "Hardware offline"}}}));
}

}  // namespace
}  // namespace talvor::server
