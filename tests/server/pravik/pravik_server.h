// A server whose project holds one node interface "P" on the fake switching controller on
// loopback, reached over real HTTP; the test gives the track plan and fills the fake first.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "fakes/fake_pravik.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/http_anfrage.h"
#include "server/pravik/pravik.h"

namespace talvor::server {

class PravikServerTest : public ::testing::Test {
 protected:
  void starten(std::string_view plan, ServerUmgebung u) {
    u.laden = [this, plan = std::string(plan)](std::string_view,
                                               base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::Interface p = project::testing::itf("P", "P");
      p.DeviceID = 9;
      p.Host = fake_.host();
      p.Port = fake_.port();
      p.Firmware = "v01.09.03";
      p.Transport = "udp";
      p.Capabilities = {"switch"};
      p.Enabled = true;
      f.Interfaces = {p};
      if (base::Result<void> r = json::unmarshal(plan, f.TrackPlan.Model); !r)
        return base::fail(r.error());
      project::Normalize(f, "1.0.2");
      return f;
    };
    server_ = std::make_unique<Server>("1.0.2", http_.adresse(), "token", std::move(u));
    server_->start();
    http_.starten(server_->Routes());
  }
  // Brings the hardware online and waits for the preload, which reads the node list (a new list
  // marks the switching-time model stale) and caches the buses as its last step.
  void onlineVorgeladen() {
    ASSERT_EQ(senden("POST", "/api/hardware/online").status, 200);
    for (int i = 0; i < 200 && !server_->pravik().cachedPravikBoards("P"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(server_->pravik().cachedPravikBoards("P").has_value());
  }
  ServerUmgebung umgebung() {
    return stilleUmgebung([cfg = konfig_.pfad()](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? cfg : std::string();
    });
  }
  void TearDown() override {
    http_.beenden();
    if (server_) server_->stop();
    server_.reset();
  }

  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "{}") {
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n"
                    "Content-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                    std::string(body);
    return zerlegen(anfrage(http_.adresse(), k));
  }

  fakes::FakePravik fake_{{}};
  project::testing::TempOrdner konfig_;
  EchterHttpServer http_;
  std::unique_ptr<Server> server_;
};

}  // namespace talvor::server
