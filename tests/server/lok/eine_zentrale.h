// A started server whose project holds one command-station interface, over real HTTP on
// 127.0.0.1, and a wait for a condition of the outside world.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/http_anfrage.h"
#include "server/server.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"
#include "sirdal/driver/device.h"

namespace talvor::server {

// True once `bedingung` holds, polled every `schritt` up to `runden` times.
inline bool bisWahr(const std::function<bool()>& bedingung, int runden = 300,
                    std::chrono::milliseconds schritt = std::chrono::milliseconds(50)) {
  for (int i = 0; i < runden; ++i) {
    if (bedingung()) return true;
    std::this_thread::sleep_for(schritt);
  }
  return bedingung();
}

// An enabled Ostrel station "ost" on 127.0.0.1 at the port, the standard for driving and
// switching.
inline project::Interface ostrelItf(int port) {
  project::Interface o = project::testing::itf("ost", "Ostrel");
  o.DeviceID = sirdal::driver::kProduktOstrel;
  o.Host = "127.0.0.1";
  o.Port = port;
  o.Transport = "udp";
  o.Capabilities = {"drive", "switch"};
  o.StandardFor = {"drive", "switch"};
  o.Enabled = true;
  return o;
}

class EineZentraleHttp : public ::testing::Test {
 protected:
  void starten(project::Interface itf) {
    ServerUmgebung u = stilleUmgebung([cfg = konfig.pfad()](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? cfg : std::string();
    });
    if (prozessLog) u.prozessLog = prozessLog;
    if (!kanal.empty()) u.bau = baustandFuer("1.0.2", kanal);
    u.laden = [itf, dazu = projekt](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      f.Interfaces = {itf};
      if (dazu) dazu(f);
      project::Normalize(f, "1.0.2");
      return f;
    };
    server = std::make_unique<Server>("1.0.2", http.adresse(), "token", std::move(u));
    server->start();
    http.starten(server->Routes());
  }
  void TearDown() override {
    http.beenden();
    if (server) server->stop();
  }
  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "") {
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n";
    k += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    k += body;
    return zerlegen(anfrage(http.adresse(), k));
  }

  // A browser of another computer with the role: its session id.
  std::string fernBrowser(std::string_view rolle) {
    const std::string roh =
        anfrage(http.adresse(), "GET /api/access/me HTTP/1.1\r\nHost: pc\r\n" +
                                    std::string(kFernKopf) + ": 1\r\nConnection: close\r\n\r\n");
    const size_t p = roh.find("dravo_sirdal_session=");
    EXPECT_NE(p, std::string::npos) << roh;
    const size_t anfang = p + std::string("dravo_sirdal_session=").size();
    const std::string id = roh.substr(anfang, roh.find(';', anfang) - anfang);
    EXPECT_TRUE(server->zugriff().browserSessions().setRole(id, rolle));
    return id;
  }

  project::testing::TempOrdner konfig;
  std::function<void(std::string_view)> prozessLog;  // set before starten: the log's lines
  std::function<void(project::File&)> projekt;       // set before starten: the rest of the project
  std::string kanal;                                 // set before starten: the build's channel
  EchterHttpServer http;
  std::unique_ptr<Server> server;
};

}  // namespace talvor::server
