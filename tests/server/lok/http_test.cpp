// The manual throttle over real HTTP on 127.0.0.1 to the fake Z21 station on loopback.
#include <gtest/gtest.h>

#include <thread>

#include "base/net/network.h"
#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/http_anfrage.h"
#include "server/lok/lok.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// Runs a whole server against a fake station that each test gets for itself. SetUp starts the fake
// first because the project loader needs its host, then the server, then the HTTP side that serves
// the server's routes. The tests post commands through senden and use empfangen to see which
// datagrams came out at the other end.
class LokHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, so test runs side by side do not compete for one.
    auto f = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
    ASSERT_TRUE(f) << f.error().message();
    fake_ = std::move(*f);
    // The environment lookup answers only for XDG_CONFIG_HOME and gives an empty string for other
    // names, so the server's settings come from the test's temporary folder.
    ServerUmgebung u = stilleUmgebung([cfg = konfig_.pfad()](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? cfg : std::string();
    });
    u.laden = [host = fake_->host()](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::Interface z = project::testing::z21Itf("z", "Z21", host);
      // The disabled interface can drive but must not be chosen; Refusals names it on purpose.
      project::Interface aus = project::testing::itf("aus");
      aus.DeviceID = 122;
      aus.Host = "127.0.0.1:1";
      aus.Capabilities = {"drive"};
      aus.Enabled = false;
      f.Interfaces = {z, aus};
      project::Normalize(f, "1.0.2");
      return f;
    };
    server_ = std::make_unique<Server>("1.0.2", http_.adresse(), "token", std::move(u));
    server_->start();
    http_.starten(server_->Routes());
  }
  void TearDown() override {
    // The HTTP side ends first because its routes belong to the server destroyed next.
    http_.beenden();
    server_.reset();
  }

  // Status 200 alone is not enough: the body must also count one interface online, which is z, as
  // the other one is disabled.
  void online() {
    Antwort a = senden("POST", "/api/hardware/online", "{}");
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_NE(a.body.find("\"online\":1"), std::string::npos) << a.body;
  }

  // Connection: close asks the server to hang up after its answer, so the end of the stream also
  // marks the end of the reply.
  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "") {
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n";
    k += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    k += body;
    return zerlegen(anfrage(http_.adresse(), k));
  }

  // The HTTP answer and the datagram's arrival are separate events, so this waits up to 5 s. One
  // exact match is enough; repeats do no harm.
  bool empfangen(const std::string& d) {
    return fake_->warteAuf(
        [&](const std::vector<fakes::FakeZ21Datagramm>&) { return fake_->empfangenAnzahl(d) >= 1; },
        5s);
  }

  // Members are destroyed in reverse order, so the temporary folder outlives the fake and the HTTP
  // side.
  project::testing::TempOrdner konfig_;
  std::unique_ptr<fakes::FakeZ21> fake_;
  EchterHttpServer http_;
  std::unique_ptr<Server> server_;
};

TEST_F(LokHttp, SpeedAndFunctionReachTheStation) {
  Antwort offline = senden("POST", "/api/loco/speed", R"({"address":3,"speed":10})");
  EXPECT_EQ(offline.status, 503);
  EXPECT_EQ(offline.body, "Hardware ist offline. Bitte ein Interface online schalten.\n");
  online();

  Antwort a = senden("POST", "/api/loco/speed",
                     R"({"address":3,"speedSteps":128,"speed":10,"direction":"forward"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true}\n");
  EXPECT_TRUE(empfangen(rohBytes({0x0A, 0x00, 0x40, 0x00, 0xE4, 0x13, 0x00, 0x03, 0x8B, 0x7F})));

  Antwort f = senden("POST", "/api/loco/function", R"({"address":3,"index":0,"on":true})");
  ASSERT_EQ(f.status, 200) << f.body;
  EXPECT_EQ(f.body, "{\"ok\":true}\n");
  EXPECT_TRUE(empfangen(rohBytes({0x0A, 0x00, 0x40, 0x00, 0xE4, 0xF8, 0x00, 0x03, 0x40, 0x5F})));
  // The locomotive stream folds the command into the remembered functions on its own task.
  for (int i = 0; i < 100 && server_->lok().locoFnListe(3).empty(); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server_->lok().locoFnListe(3), (std::vector<int64_t>{0}));

  // The last speed known as 10 forward: reversing under way sends step 0 facing backwards.
  server_->lok().rememberLocoSpeed(3, 10);
  Antwort r = senden("POST", "/api/loco/speed",
                     R"({"address":3,"speedSteps":128,"speed":10,"direction":"reverse"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(empfangen(rohBytes({0x0A, 0x00, 0x40, 0x00, 0xE4, 0x13, 0x00, 0x03, 0x00, 0xF4})));
}

TEST_F(LokHttp, Refusals) {
  Antwort live = senden("GET", "/api/live");
  // Before going online the list of locomotives is null, not an empty array.
  EXPECT_NE(live.body.find(R"("locoLive":{"updated":"","interfaceId":"","locos":null})"),
            std::string::npos)
      << live.body;
  online();
  struct fall {
    std::string_view methode, pfad, body;
    int status;
    std::string_view text;
  };
  const std::string ohne =
      "Diese Lok hat keine Adresse — an der Zentrale erreichte Adresse 0 alle Loks. Bitte erst "
      "eine Adresse eintragen.\n";
  // A disabled interface and an unknown one get the same answer. The address cases name no
  // interface, so they get past that choice and fail on address 0 alone.
  const std::vector<fall> faelle = {
      {"GET", "/api/loco/speed", "", 405, "Methode nicht erlaubt\n"},
      {"GET", "/api/loco/function", "", 405, "Methode nicht erlaubt\n"},
      {"POST", "/api/loco/speed", R"({"interfaceId":"aus","address":3})", 400,
       "kein Fahrinterface gefunden\n"},
      {"POST", "/api/loco/speed", R"({"interfaceId":"fehlt","address":3})", 400,
       "kein Fahrinterface gefunden\n"},
      {"POST", "/api/loco/speed", R"({"address":0,"speed":5})", 400, ohne},
      {"POST", "/api/loco/function", R"({"address":0,"index":1,"on":true})", 400, ohne},
  };
  for (const fall& f : faelle) {
    Antwort a = senden(f.methode, f.pfad, f.body);
    EXPECT_EQ(a.status, f.status) << f.pfad << " " << f.body;
    EXPECT_EQ(a.body, f.text) << f.pfad << " " << f.body;
  }
  Antwort kaputt = senden("POST", "/api/loco/speed", R"({"address":"drei"})");
  EXPECT_EQ(kaputt.status, 400);
  // Blanks before a JSON value are legal, so only the size, 71682 bytes, can be the reason for
  // refusing this body.
  Antwort gross = senden("POST", "/api/loco/speed", std::string(70 * 1024, ' ') + "{}");
  EXPECT_EQ(gross.status, 413);
}

}  // namespace
}  // namespace talvor::server
