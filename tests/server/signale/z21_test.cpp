// A signal in DCC basic on the fake Z21 station on loopback: the engine's first tick after the
// map sets it to halt, and a proceed picture goes out as its own pulse; the bytes are the
// station's accessory commands.
#include <gtest/gtest.h>

#include "base/net/network.h"
#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/signale/signale.h"
#include "server/treiber/treiber.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kKarte = R"({"blocks":[{"id":"A","cmLen":100,"ends":[[],[]]}],
 "signals":[{"id":"S1","block":"A","endIdx":1,"art":"haupt","itf":"z","proto":"dcc",
  "basic":{"halt":[{"a":20,"p":0}],"fahrt":[{"a":20,"p":1}]}}]})";

class SignalZ21 : public ::testing::Test {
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
      project::Interface z = project::testing::z21Itf("z", "Z21", host);
      f.Interfaces = {z};
      project::Normalize(f, "1.0.2");
      return f;
    };
    server_ = std::make_unique<Server>("1.0.2", http_.adresse(), "token", std::move(u));
    server_->start();
    http_.starten(server_->Routes());
    const std::string k =
        "POST /api/hardware/online HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n"
        "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
    Antwort online = zerlegen(anfrage(http_.adresse(), k));
    ASSERT_EQ(online.status, 200) << online.body;
  }
  void TearDown() override {
    http_.beenden();
    server_.reset();
  }
  // The station's accessory commands, in the order received.
  std::vector<std::string> weichen() {
    std::vector<std::string> aus;
    for (const std::string& d : fake_->empfangen())
      if (d.size() > 4 && static_cast<uint8_t>(d[4]) == 0x53) aus.push_back(d);
    return aus;
  }
  bool warten(size_t n) {
    return fake_->warteAuf(
        [&](const std::vector<fakes::FakeZ21Datagramm>&) { return weichen().size() >= n; }, 5s);
  }

  project::testing::TempOrdner konfig_;
  std::unique_ptr<fakes::FakeZ21> fake_;
  EchterHttpServer http_;
  std::unique_ptr<Server> server_;
};

TEST_F(SignalZ21, HaltAndProceedPulsesOnTheWire) {
  follower::followerInput m;
  m.topo = follower::FollowerTopo{};
  ASSERT_TRUE(json::unmarshal(kKarte, *m.topo));
  server_->follower().inbox().send(std::move(m));
  const std::string haltEin = rohBytes({0x09, 0x00, 0x40, 0x00, 0x53, 0x00, 0x13, 0x88, 0xC8});
  const std::string haltAus = rohBytes({0x09, 0x00, 0x40, 0x00, 0x53, 0x00, 0x13, 0x80, 0xC0});
  ASSERT_TRUE(warten(3)) << weichen().size();
  EXPECT_EQ(weichen(), (std::vector<std::string>{haltEin, haltAus, haltAus}));
  // The switch-off came at least the pulse length after the switch-on.
  base::Time ein, aus;
  for (const fakes::FakeZ21Datagramm& d : fake_->aufzeichnung()) {
    if (!d.empfangen) continue;
    if (d.bytes == haltEin && ein.isZero()) ein = d.zeit;
    if (d.bytes == haltAus && aus.isZero()) aus = d.zeit;
  }
  // Timed where the station hears them: the first datagram can be read a little late.
  EXPECT_GE(aus.sub(ein), 200ms);

  signale::SignalStand fahrt;
  fahrt.ID = "S1";
  fahrt.Haupt = "fahrt";
  signalBatch b;
  {
    base::MutexLock lock(server_->mu);
    b = server_->signale().signaleStellBefehleLocked({{"S1", fahrt}});
  }
  server_->signale().signaleStellen(b);
  const std::string fahrtEin = rohBytes({0x09, 0x00, 0x40, 0x00, 0x53, 0x00, 0x13, 0x89, 0xC9});
  const std::string fahrtAus = rohBytes({0x09, 0x00, 0x40, 0x00, 0x53, 0x00, 0x13, 0x81, 0xC1});
  ASSERT_TRUE(warten(6));
  const std::vector<std::string> w = weichen();
  EXPECT_EQ(std::vector<std::string>(w.begin() + 3, w.end()),
            (std::vector<std::string>{fahrtEin, fahrtAus, fahrtAus}));
}

}  // namespace
}  // namespace talvor::server
