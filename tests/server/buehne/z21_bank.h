// A server over real HTTP on 127.0.0.1 whose switching station "z" is the fake Z21 on
// loopback, online, with the driving map computed from the fixture's track plan.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "base/net/network.h"
#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/buehne/buehne.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/log_ring.h"
#include "server/weichen/weichen.h"

namespace talvor::server {

// The Z21's accessory frame for a 1-based address: output, on or off.
inline std::string zubehoerRahmen(int64_t adresse, int ausgang, bool an) {
  const int a = static_cast<int>(adresse - 1);
  const int b = 0x80 | (an ? 0x08 : 0) | ausgang;
  return rohBytes({0x09, 0x00, 0x40, 0x00, 0x53, a >> 8, a & 0xFF, b, 0x53 ^ (a >> 8) ^ (a & 0xFF) ^ b});
}

class BuehneZ21 : public ::testing::Test {
 protected:
  // The track plan and what else the project holds.
  virtual void projekt(project::File& f) = 0;

  void SetUp() override {
    auto f = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
    ASSERT_TRUE(f) << f.error().message();
    fake_ = std::move(*f);
    ServerUmgebung u = stilleUmgebung([cfg = konfig_.pfad()](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? cfg : std::string();
    });
    u.laden = [this, host = fake_->host()](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::Interface z = project::testing::itf("z");
      z.Name = "Z21";
      z.DeviceID = 122;
      z.Host = host;
      z.Capabilities = {"drive", "switch"};
      z.StandardFor = {"switch"};
      z.Enabled = true;
      f.Interfaces = {z};
      projekt(f);
      project::Normalize(f, "1.0.2");
      return f;
    };
    server_ = std::make_unique<Server>("1.0.2", http_.adresse(), "token", std::move(u));
    server_->start();
    http_.starten(server_->Routes());
    ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
    // A plan without blocks gives its map only when asked to at once.
    server_->follower().karteRechnen("Test", true);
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
  Antwort stellen(std::string_view body) { return senden("POST", "/api/buehne/stellen", body); }
  size_t logMit(std::string_view text) {
    size_t n = 0;
    for (const std::string& z : server_->logRing().zeilen()) n += z.find(text) != std::string::npos;
    return n;
  }
  bool warteBis(const std::function<bool()>& f, base::Duration frist = std::chrono::seconds(15)) {
    const base::Time bis = base::realClock().now().add(frist);
    while (!f() && base::realClock().now().before(bis))
      base::realClock().sleep(std::chrono::milliseconds(20));
    return f();
  }

  project::testing::TempOrdner konfig_;
  std::unique_ptr<fakes::FakeZ21> fake_;
  EchterHttpServer http_;
  std::unique_ptr<Server> server_;
};

}  // namespace talvor::server
