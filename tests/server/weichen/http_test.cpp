// A manual turnout command over real HTTP on 127.0.0.1 to the fake Z21 station on loopback,
// with the accessory stream watching.
#include <gtest/gtest.h>

#include "base/net/network.h"
#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/http_anfrage.h"
#include "server/treiber/treiber.h"
#include "server/weichen/stellzeit_helfer.h"
#include "server/weichen/weichen.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// Each test gets a real server whose project holds a single interface, "z", pointing at the fake
// station. The interface is already online when the test body starts: a fatal assertion in SetUp
// makes gtest skip the body, so the tests need not check for it.
class WeichenHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, so the project below has to take the station's
    // address from host() instead of a constant.
    auto f = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
    ASSERT_TRUE(f) << f.error().message();
    fake_ = std::move(*f);
    // The temporary folder is returned as the configuration directory and any other variable reads
    // as empty, so the user's own settings do not leak into the test.
    ServerUmgebung u = stilleUmgebung([cfg = konfig_.pfad()](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? cfg : std::string();
    });
    // Stands in for loading a project from disk; both arguments are ignored. The host is captured
    // by value because the lambda moves into the server.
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
    Antwort online = senden("POST", "/api/hardware/online", "{}");
    ASSERT_EQ(online.status, 200) << online.body;
    ASSERT_NE(online.body.find("\"online\":1"), std::string::npos) << online.body;
  }
  void TearDown() override {
    // Requests are stopped first, because the listener serves routes obtained from the server that
    // the next line destroys.
    http_.beenden();
    server_.reset();
  }

  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "") {
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n";
    // Content-Length counts bytes, which is what size() yields even when the body contains
    // umlauts.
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
  // Waiting for the empty list shows the stream was connected before the switch, so the state read
  // later is a change and not the greeting.
  ASSERT_TRUE(lesenBis(**strom, gelesen, "\"turnouts\":[]")) << gelesen;

  Antwort a = senden("POST", "/api/turnout/switch",
                     R"({"interfaceId":"z","address":1,"state":"diverging"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body,
            "{\"ok\":true,\"state\":\"diverging\",\"value\":1,\"detail\":\"Z21 Adresse 1 "
            "Zustand 1\"}\n");
  // The two frames differ in bit 0x08, set for switching on, and in the last byte, the XOR of the
  // four before it: 0x53 ^ 0x00 ^ 0x00 ^ 0x89 = 0xDA, and with 0x81 it is 0xD2.
  const std::string ein = rohBytes({0x09, 0x00, 0x40, 0x00, 0x53, 0x00, 0x00, 0x89, 0xDA});
  const std::string aus = rohBytes({0x09, 0x00, 0x40, 0x00, 0x53, 0x00, 0x00, 0x81, 0xD2});
  // The switch-off is expected twice, so the order is compared only once the second has arrived.
  EXPECT_TRUE(fake_->warteAuf(
      [&](const std::vector<fakes::FakeZ21Datagramm>&) { return fake_->empfangenAnzahl(aus) >= 2; },
      5s));
  std::vector<std::string> weichen;
  // Other datagrams reach the station too; only those with 0x53 at index 4 count. The size check
  // keeps that index valid.
  for (const std::string& d : fake_->empfangen())
    if (d.size() > 4 && static_cast<uint8_t>(d[4]) == 0x53) weichen.push_back(d);
  EXPECT_EQ(weichen, (std::vector<std::string>{ein, aus, aus}));
  EXPECT_TRUE(
      lesenBis(**strom, gelesen, R"({"interfaceId":"z","protocol":"dcc","address":1,"state":1,)"))
      << gelesen;
  (void)(*strom)->close();
  // The multiplexed stream greets with the same state.
  base::Result<net::ConnPtr> mux = net::dial(http_.adresse(), 5s);
  ASSERT_TRUE(mux);
  ASSERT_TRUE(
      (*mux)->write("GET /api/stream HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n\r\n"));
  // A fresh buffer, so that text from the first stream cannot satisfy these checks.
  std::string gruss;
  EXPECT_TRUE(lesenBis(**mux, gruss, "event: accessory\ndata: {\"accessory\":{\"updated\":"))
      << gruss;
  EXPECT_TRUE(lesenBis(**mux, gruss, R"("turnouts":[{"interfaceId":"z")")) << gruss;
  (void)(*mux)->close();
  Antwort live = senden("GET", "/api/live");
  EXPECT_NE(live.body.find(R"("accessoryLive":{"updated":)"), std::string::npos) << live.body;
  EXPECT_NE(
      live.body.find(R"("turnouts":[{"interfaceId":"z","protocol":"dcc","address":1,"state":1,)"),
      std::string::npos)
      << live.body;
}

// W1 on address 5 of the station "Z21 Halle", stored green: the program's own pulses come back
// from the station without being taken for outside switchings; another throttle's is adopted.
TEST_F(WeichenHttp, OwnPulsesAreNoOutsideSwitchingButAnotherThrottlesIs) {
  {
    // The lock ends with this block and is free again before the first request goes out.
    base::MutexLock lock(server_->mu);
    server_->project.Interfaces[0].Name = "Z21 Halle";
    json::Value plan;
    ASSERT_TRUE(json::unmarshal(
        R"({"settings":{"weichenUmlaufS":2},"insts":[{"id":"W1","type":"turnout_left",)"
        R"("swInterfaceId":"z","swAddr":5}]})",
        plan));
    server_->project.TrackPlan.Model = plan;
    // The stored position equals the last one commanded below (1, then 0), so "W1":0 must hold
    // again after both commands.
    server_->project.TurnoutPos["W1"] = 0;
  }
  const auto schalte = [&](int64_t wert) {
    return senden("POST", "/api/turnout/switch",
                  base::sprintf(R"({"interfaceId":"z","address":5,"turnoutId":"W1",)"
                                R"("name":"W1","rawValue":%d})",
                                wert));
  };
  ASSERT_EQ(schalte(1).status, 200);
  ASSERT_EQ(schalte(0).status, 200);
  const auto berichte = [&] {
    size_t n = 0;
    for (const std::string& d : fake_->empfangen())
      n += d.size() > 4 && static_cast<uint8_t>(d[4]) == 0x53;
    return n;
  };
  // Two switch-ons, two switch-offs, two repeats: each one the station reports back.
  ASSERT_TRUE(fake_->warteAuf([&](const auto&) { return berichte() >= 6; }, 5s));
  // The checks that follow expect something not to happen, so reports still on their way get time
  // to be processed first.
  std::this_thread::sleep_for(300ms);
  const auto lage = [&] {
    Antwort a = senden("GET", "/api/turnout/positions");
    return a.body;
  };
  EXPECT_NE(lage().find(R"("W1":0)"), std::string::npos);
  const auto imLog = [&](std::string_view text) { return test::imLog(*server_, text); };
  EXPECT_FALSE(imLog("von außen"));
  {
    base::MutexLock lock(server_->mu);
    EXPECT_TRUE(server_->weichen().fremdJournal.empty());
  }

  fake_->fremdeWeiche(5, 1);
  // Polls for at most 250 × 20 ms = 5 s. The loop also ends on timeout, hence the same check again
  // after it.
  for (int i = 0; i < 250 && !imLog("Weiche W1 von außen umgestellt (Z21 Halle): Lage 1."); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(imLog("Weiche W1 von außen umgestellt (Z21 Halle): Lage 1."));
  EXPECT_NE(lage().find(R"("W1":1)"), std::string::npos);
  base::MutexLock lock(server_->mu);
  ASSERT_FALSE(server_->project.Logbuch.empty());
  // The adopted switching must be the newest entry. Its message lacks the "Weiche W1" that starts
  // the log line.
  const json::Value& e = server_->project.Logbuch.back();
  // Marshalling a string keeps its JSON quotes, so the expected text includes them.
  EXPECT_EQ(json::marshal(*e.find("msg")).value(),
            R"("von außen umgestellt (Z21 Halle): Lage 1.")");
  EXPECT_EQ(json::marshal(*e.find("kind")).value(), R"("stell")");
}

}  // namespace
}  // namespace talvor::server
