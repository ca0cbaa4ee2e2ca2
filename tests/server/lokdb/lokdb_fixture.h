// A server with the fake portal in its environment, a configuration folder of its own and a
// project with the test's vehicles, behind a real socket; signed in on request. The clock may
// be simulated: it then lives in a thread of its own and moves only when the test says so.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/sim_clock.h"
#include "fakes/fake_portal.h"
#include "project/file.h"
#include "server/http_anfrage.h"
#include "server/portal/konto.h"
#include "server/portal/portal.h"
#include "server/server.h"

namespace talvor::server {

// A SimClock whose only thread waits for the test's word to let time pass.
class GesteuerteUhr {
 public:
  GesteuerteUhr() {
    faden_ = std::thread([this] {
      base::SimClock uhr;
      std::unique_lock l(mu_);
      uhr_ = &uhr;
      cv_.notify_all();
      for (;;) {
        cv_.wait(l, [this] { return ende_ || schritt_ != base::Duration::zero(); });
        if (ende_) break;
        const base::Duration d = schritt_;
        l.unlock();
        uhr.sleep(d);
        l.lock();
        schritt_ = base::Duration::zero();
        cv_.notify_all();
      }
      uhr_ = nullptr;
    });
    std::unique_lock l(mu_);
    cv_.wait(l, [this] { return uhr_ != nullptr; });
  }
  ~GesteuerteUhr() {
    {
      std::lock_guard l(mu_);
      ende_ = true;
    }
    cv_.notify_all();
    faden_.join();
  }
  base::Clock* uhr() { return uhr_; }
  void weiter(base::Duration d) {
    std::unique_lock l(mu_);
    schritt_ = d;
    cv_.notify_all();
    cv_.wait(l, [this] { return schritt_ == base::Duration::zero(); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  base::SimClock* uhr_ = nullptr;
  base::Duration schritt_ = base::Duration::zero();
  bool ende_ = false;
  std::thread faden_;
};

class LokDbServer {
 public:
  explicit LokDbServer(project::File p, base::Clock* uhr = nullptr) {
    ServerUmgebung u = stilleUmgebung([this](std::string_view n) -> std::string {
      if (n == "TALVOR_PORTAL_BASIS") return portal.basis();
      if (n == "TALVOR_PORTAL_CA") return portal.caDatei();
      if (n == "XDG_CONFIG_HOME") return konfig.pfad();
      return "";
    });
    u.clock = uhr;
    u.prozessLog = [this](std::string_view z) {
      std::lock_guard l(logMu);
      log.emplace_back(z);
    };
    u.laden = [p](std::string_view, base::Time) -> base::Result<project::File> { return p; };
    server = std::make_unique<Server>("1.0.2", http.adresse(), "geheim", std::move(u));
    server->portal().schluesselbundSetzen(nullptr);
    http.starten(server->Routes());
    server->start();
    server->portal().LoadPortalKonto();
  }
  ~LokDbServer() {
    http.beenden();
    server->stop();
  }
  void anmelden(const std::string& token = "tok-7", int64_t userId = 7) {
    portalKonto k = server->portal().portalKontoLesen();
    k.Token = token;
    k.UserID = userId;
    k.Name = "Neu";
    ASSERT_TRUE(server->portal().portalKontoSchreiben(k));
  }
  Antwort rufen(const std::string& methode, const std::string& ziel, const std::string& body = "",
                const std::string& kopf = "") {
    std::string k = adminAnfrage(methode, ziel, body);
    if (!kopf.empty()) k.insert(k.find("\r\n") + 2, kopf);
    return zerlegen(anfrage(http.adresse(), k));
  }
  size_t logZahl(const std::string& teil) {
    std::lock_guard l(logMu);
    size_t n = 0;
    for (const std::string& z : log) n += z.find(teil) != std::string::npos;
    return n;
  }
  // Requests to the portal with this path.
  size_t portalZahl(const std::string& pfad) const { return portal.anfragen(pfad).size(); }

  fakes::FakePortal portal;
  project::testing::TempOrdner konfig;
  EchterHttpServer http;
  std::mutex logMu;
  std::vector<std::string> log;
  std::unique_ptr<Server> server;
};

}  // namespace talvor::server
