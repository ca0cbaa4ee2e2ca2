// A server behind real HTTP on 127.0.0.1 with a project folder of its own, a captured log and
// helpers to set the interfaces and read their run-time state.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "project/container.h"
#include "project/fixtures.h"
#include "server/http_anfrage.h"
#include "server/treiber/hardware.h"
#include "server/treiber/treiber.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {

// The name "Gerät <id>" is what the tests look for in log lines and answers. id is copied into the
// call and not moved, because the second argument reads it too and the order of evaluation is not
// fixed.
inline project::Interface schnittstelleVon(std::string id, int64_t typ, std::string host,
                                           int64_t port = 0, bool an = true) {
  project::Interface i = project::testing::itf(id, "Gerät " + id);
  i.DeviceID = typ;
  i.Host = std::move(host);
  i.Port = port;
  i.Enabled = an;
  i.Capabilities = {"drive"};
  return i;
}

class HardwareHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the configuration folder gets a value, a temporary one, so the test does not read or
    // write the user's own settings.
    ServerUmgebung u = stilleUmgebung([cfg = konfig_.pfad()](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? cfg : std::string();
    });
    u.prozessLog = [this](std::string_view zeile) {
      std::lock_guard lock(logMu_);
      // The view is copied into a string, since its text need not outlive the call.
      log_.emplace_back(zeile);
    };
    if (netzumfeld_) u.netz = netzumfeld_;
    server_ = std::make_unique<Server>("1.0.2", http_.adresse(), "token", std::move(u));
    server_->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    {
      // The paths have to point into the temporary folders before http_ starts to serve, or a
      // first request could save elsewhere.
      base::MutexLock lock(server_->mu);
      server_->workspaceDir = arbeit_.pfad();
      server_->workspaceConfigPath = konfig_ / "workspace.json";
      server_->projectPath = arbeit_ / "Anlage";
    }
    http_.starten(server_->Routes());
  }
  void TearDown() override {
    // HTTP ends first, so that no request reaches a server that has already stopped.
    http_.beenden();
    server_->stop();
  }

  void interfaces(std::vector<project::Interface> itfs) {
    base::MutexLock lock(server_->mu);
    server_->project.Interfaces = json::List<project::Interface>(itfs);
    // Done under the same lock as the new list, so that the statuses match the interfaces once it
    // is released.
    server_->treiber().syncInterfaceRuntimeLocked();
  }
  project::Interface gespeichert(const std::string& id) {
    base::MutexLock lock(server_->mu);
    for (const project::Interface& i : server_->project.Interfaces)
      if (i.ID == id) return i;
    // An unknown id gives an empty interface, so a wrong id shows up as a failed comparison.
    return {};
  }
  InterfaceRuntime laufzeit(const std::string& id) {
    base::MutexLock lock(server_->mu);
    // The index operator adds an empty entry for an unknown id, so asking for a removed interface
    // gives an empty Status.
    return server_->treiber().statusesLocked()[id];
  }
  bool hardwareOnline() { return server_->hardware().hardwareIsOnline(); }

  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "") {
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n";
    k += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    k += body;
    return zerlegen(anfrage(http_.adresse(), k));
  }

  // Searches all lines since SetUp, so a match may stem from an earlier step of the same test.
  bool geloggt(std::string_view text) {
    std::lock_guard lock(logMu_);
    for (const std::string& z : log_)
      if (z.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> logZeilen() {
    std::lock_guard lock(logMu_);
    return log_;
  }

  // Set before SetUp for sockets, adapters and broadcast targets of the test's own.
  std::optional<Netzumfeld> netzumfeld_;
  project::testing::TempOrdner konfig_;
  project::testing::TempOrdner arbeit_;
  EchterHttpServer http_;
  std::unique_ptr<Server> server_;

 private:
  std::mutex logMu_;
  std::vector<std::string> log_;
};

// A member of a JSON object by a path of keys (null when one is missing).
inline const json::Value* pfadIn(const json::Value& v, std::initializer_list<std::string> keys) {
  // The result points into v, which must therefore outlive it. An empty path gives v itself.
  const json::Value* p = &v;
  for (const std::string& k : keys) {
    p = p->find(k);
    if (!p) return nullptr;
  }
  return p;
}

}  // namespace talvor::server
