// A server whose project holds one node interface "P" on the fake switching controller on
// loopback, reached over real HTTP; the test gives the track plan and fills the fake first.
#pragma once

#include <gtest/gtest.h>

#include <functional>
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

// An enabled switching interface on `fake`; the firmware decides the transport (from 2.0.0 on
// TCP).
inline project::Interface knotenInterface(std::string id, std::string name,
                                          const fakes::FakePravik& fake,
                                          const std::string& firmware = "v01.09.03") {
  project::Interface p = project::testing::itf(std::move(id), std::move(name));
  p.DeviceID = 9;
  p.Host = fake.host();
  p.Port = fake.port();
  p.Firmware = firmware;
  p.Transport = "udp";
  p.Capabilities = {"switch"};
  p.Enabled = true;
  return p;
}

// A project with the node interface "P" on `fake`, the further interfaces `weitere` and the
// track plan `plan`; `aendern` changes it before it is normalised.
inline base::Result<project::File> knotenProjekt(
    const fakes::FakePravik& fake, std::string_view plan, const std::string& firmware = "v01.09.03",
    const std::vector<project::Interface>& weitere = {},
    const std::function<void(project::File&)>& aendern = {}) {
  project::File f = project::Default("1.0.2");
  f.Interfaces = {knotenInterface("P", "P", fake, firmware)};
  f.Interfaces.insert(f.Interfaces.end(), weitere.begin(), weitere.end());
  if (aendern) aendern(f);
  if (base::Result<void> r = json::unmarshal(plan, f.TrackPlan.Model); !r)
    return base::fail(r.error());
  project::Normalize(f, "1.0.2");
  return f;
}

class PravikServerTest : public ::testing::Test {
 protected:
  void starten(std::string_view plan, ServerUmgebung u) {
    u.laden = [this, plan = std::string(plan)](std::string_view, base::Time) {
      return knotenProjekt(fake_, plan, "v01.09.03", weitere_, projekt_);
    };
    server_ = std::make_unique<Server>("1.0.2", http_.adresse(), "token", std::move(u));
    if (vorStart_) vorStart_(*server_);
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

  // Optional: changes the project before it is normalised; changes the server before it starts.
  std::function<void(project::File&)> projekt_;
  std::function<void(Server&)> vorStart_;
  fakes::FakePravik fake_{{}};
  // Further interfaces of the project, after "P".
  std::vector<project::Interface> weitere_;
  project::testing::TempOrdner konfig_;
  EchterHttpServer http_;
  std::unique_ptr<Server> server_;
};

}  // namespace talvor::server
