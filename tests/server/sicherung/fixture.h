// The program's server on a real socket, its portal the fake portal over HTTPS, a projects
// folder and an open layout of its own; the process log is collected.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "fakes/fake_portal.h"
#include "project/container.h"
#include "project/fixtures.h"
#include "server/http_anfrage.h"
#include "server/portal/portal.h"
#include "server/projekt/lauf.h"
#include "server/server.h"
#include "server/sicherung/sicherung.h"

namespace talvor::server {

// A locked picture of outside origin.
inline constexpr std::string_view kGesperrtesBild = "data:image/png;base64,AAAA";

// SetUp wires a server to the fake portal and to two temporary folders, and TearDown takes it down
// again. Tests act on it in two ways: over the socket with rufen and senden, or directly through
// server, as anmelden and oeffnen do. Two locks matter: server->mu guards the open project and the
// projects folder, logMu the collected log.
class SicherungFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    http_ = std::make_unique<EchterHttpServer>();
    // Three names get a value here; any other name reads as empty.
    ServerUmgebung u = stilleUmgebung([this](std::string_view n) -> std::string {
      if (n == "TALVOR_PORTAL_BASIS") return portal.basis();
      if (n == "TALVOR_PORTAL_CA") return portal.caDatei();
      if (n == "XDG_CONFIG_HOME") return konfig.pfad();
      return "";
    });
    // The view is copied into a string of its own, under logMu because tests read the log from
    // another thread.
    u.prozessLog = [this](std::string_view z) {
      std::lock_guard l(logMu);
      log.emplace_back(z);
    };
    // http_ has to exist by now because its address goes into the constructor, and u is complete
    // because it is moved away. "geheim" is the value senden puts into the admin header.
    server = std::make_unique<Server>("1.0.2", http_->adresse(), "geheim", std::move(u));
    http_->starten(server->Routes());
    server->start();
    server->portal().LoadPortalKonto();
    {
      base::MutexLock lock(server->mu);
      server->workspaceDir = arbeit.pfad();
    }
    oeffnen(anlage("Anlage Süd"), arbeit / "Anlage Süd");
  }
  void TearDown() override {
    // Requests end before the server stops, and the server is destroyed before the HTTP side.
    http_->beenden();
    server->stop();
    server.reset();
    http_.reset();
  }

  static project::File anlage(const std::string& name) {
    project::File f;
    f.SchemaVersion = 1;
    f.Project.Name = name;
    f.Locos.push_back(project::testing::lok("l1", "Lok 1"));
    return f;
  }
  // `f` written at `pfad` and made the open project.
  void oeffnen(project::File f, const std::string& pfad) {
    // A failed ASSERT leaves only this helper, not the calling test: the project is then not
    // activated and the test goes on with the one open before.
    ASSERT_TRUE(project::Save(pfad, f));
    server->projektLauf().projektAktivieren(std::move(f), pfad, "Test");
  }
  // A copy taken under the lock, so tests can inspect it freely; changing it does not touch the
  // server's project.
  project::File offen() {
    base::MutexLock lock(server->mu);
    return server->project;
  }
  static void abschnitt(project::File& f, int64_t id, const std::string& name = "Anlage Süd") {
    ASSERT_TRUE(f.PutSection(kSicherungAbschnitt, sicherungProjekt{false, id, name}));
  }

  // Changes three fields of the stored account and keeps the rest, without a login request. A
  // token of blanks gives the state "not logged in".
  void anmelden(const std::string& token = "tok-7") {
    portalKonto k = server->portal().portalKontoLesen();
    k.Token = token;
    k.UserID = 7;
    k.Name = "Neu";
    ASSERT_TRUE(server->portal().portalKontoSchreiben(k));
  }

  Antwort rufen(const std::string& methode, const std::string& ziel, const std::string& body = "") {
    return zerlegen(anfrage(http_->adresse(), adminAnfrage(methode, ziel, body)));
  }
  // A request with its own head fields (the body's type).
  Antwort senden(const std::string& methode, const std::string& ziel, const std::string& typ,
                 const std::string& body) {
    std::string k = methode + " " + ziel +
                    " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: geheim\r\nContent-Type: " + typ +
                    "\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body;
    return zerlegen(anfrage(http_->adresse(), k));
  }

  std::vector<std::string> zeilen() {
    std::lock_guard l(logMu);
    return log;
  }
  // Counts lines, not occurrences: a line holding the text twice adds one.
  size_t logZahl(const std::string& teil) {
    size_t n = 0;
    for (const std::string& z : zeilen()) n += z.find(teil) != std::string::npos;
    return n;
  }

  // A missing key and a value of another type both read as "", just as zahl gives 0 and wahr gives
  // false for them.
  static std::string text(const json::Value& v, const char* k) {
    const json::Value* x = v.find(k);
    return x && x->isString() ? x->asString() : "";
  }
  static int64_t zahl(const json::Value& v, const char* k) {
    const json::Value* x = v.find(k);
    return x && x->isNumber() ? static_cast<int64_t>(x->asNumber()) : 0;
  }
  static bool wahr(const json::Value& v, const char* k) {
    const json::Value* x = v.find(k);
    return x && x->isBool() && x->asBool();
  }
  // The marker for a missing value is not valid JSON, so it cannot be mistaken for a real one.
  static std::string kodiert(const json::Value* v) { return v ? json::marshal(*v).value_or("") : "<fehlt>"; }

  std::string notizPfad() const { return konfig.pfad() + "/Dravo-TALVOR/projekt-sicherung.json"; }

  // Members are destroyed in reverse order, so the portal, folders and log that the server's
  // callbacks reach outlive it.
  fakes::FakePortal portal;
  project::testing::TempOrdner konfig;
  project::testing::TempOrdner arbeit;
  std::mutex logMu;
  std::vector<std::string> log;
  std::unique_ptr<EchterHttpServer> http_;
  std::unique_ptr<Server> server;
};

}  // namespace talvor::server
