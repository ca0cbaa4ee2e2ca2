// A manual turnout command over real HTTP on 127.0.0.1 to the fake Z21 station on loopback,
// with the accessory stream watching.
#include <gtest/gtest.h>

#include "base/net/network.h"
#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/http_anfrage.h"
#include "server/treiber/treiber.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

class WeichenHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    auto f = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
    ASSERT_TRUE(f) << f.error().message();
    fake_ = std::move(*f);
    ServerUmgebung u = stilleUmgebung([cfg = konfig_.pfad()](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? cfg : std::string();
    });
    u.laden = [host = fake_->host()](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::Interface z = project::testing::itf("z");
      z.Name = "Z21";
      z.DeviceID = 122;
      z.Host = host;
      z.Capabilities = {"drive", "switch"};
      z.Enabled = true;
      f.Interfaces = {z};
      project::Normalize(f, "1.0.2");
      return f;
    };
    server_ = std::make_unique<Server>("1.0.2", http_.adresse(), "token", std::move(u));
    server_->start();
    http_.starten(server_->Routes());
    Antwort online = senden("POST", "/api/hardware/online", "{}");
    ASSERT_EQ(online.status, 200) << online.body;
    ASSERT_NE(online.body.find("\"online\":1"), std::string::npos) << online.body;
  }
  void TearDown() override {
    http_.beenden();
    server_.reset();
  }

  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "") {
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n";
    k += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    k += body;
    return zerlegen(anfrage(http_.adresse(), k));
  }

  project::testing::TempOrdner konfig_;
  std::unique_ptr<fakes::FakeZ21> fake_;
  EchterHttpServer http_;
  std::unique_ptr<Server> server_;
};

TEST_F(WeichenHttp, ASwitchReachesTheStationAndTheStream) {
  base::Result<net::ConnPtr> strom = net::dial(http_.adresse(), 5s);
  ASSERT_TRUE(strom);
  ASSERT_TRUE((*strom)->write(
      "GET /api/accessory/stream HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n\r\n"));
  std::string gelesen;
  ASSERT_TRUE(lesenBis(**strom, gelesen, "\"turnouts\":[]")) << gelesen;

  Antwort a = senden("POST", "/api/turnout/switch",
                     R"({"interfaceId":"z","address":1,"state":"diverging"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true,\"state\":\"diverging\",\"value\":1,\"detail\":\"Z21 Adresse 1 "
                    "Zustand 1\"}\n");
  const std::string ein = rohBytes({0x09, 0x00, 0x40, 0x00, 0x53, 0x00, 0x00, 0x89, 0xDA});
  const std::string aus = rohBytes({0x09, 0x00, 0x40, 0x00, 0x53, 0x00, 0x00, 0x81, 0xD2});
  EXPECT_TRUE(fake_->warteAuf(
      [&](const std::vector<fakes::FakeZ21Datagramm>&) {
        return fake_->empfangenAnzahl(aus) >= 2;
      },
      5s));
  std::vector<std::string> weichen;
  for (const std::string& d : fake_->empfangen())
    if (d.size() > 4 && static_cast<uint8_t>(d[4]) == 0x53) weichen.push_back(d);
  EXPECT_EQ(weichen, (std::vector<std::string>{ein, aus, aus}));
  EXPECT_TRUE(lesenBis(**strom, gelesen,
                       R"({"interfaceId":"z","protocol":"dcc","address":1,"state":1,)"))
      << gelesen;
  (void)(*strom)->close();
  // The multiplexed stream greets with the same state.
  base::Result<net::ConnPtr> mux = net::dial(http_.adresse(), 5s);
  ASSERT_TRUE(mux);
  ASSERT_TRUE((*mux)->write(
      "GET /api/stream HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n\r\n"));
  std::string gruss;
  EXPECT_TRUE(lesenBis(**mux, gruss,
                       "event: accessory\ndata: {\"accessory\":{\"updated\":"))
      << gruss;
  EXPECT_TRUE(lesenBis(**mux, gruss, R"("turnouts":[{"interfaceId":"z")")) << gruss;
  (void)(*mux)->close();
  Antwort live = senden("GET", "/api/live");
  EXPECT_NE(live.body.find(R"("accessoryLive":{"updated":)"), std::string::npos) << live.body;
  EXPECT_NE(live.body.find(R"("turnouts":[{"interfaceId":"z","protocol":"dcc","address":1,"state":1,)"),
            std::string::npos)
      << live.body;
}

}  // namespace
}  // namespace talvor::server
