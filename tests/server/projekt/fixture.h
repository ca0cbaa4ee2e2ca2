// A server with its whole handler chain and a workspace folder of its own, for the tests of
// the project routes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http/handler.h"
#include "base/http/recorder.h"
#include "base/http/request.h"
#include "base/json.h"
#include "project/fixtures.h"
#include "server/server.h"
#include "server/server_fixture.h"

namespace talvor::server {

// A multipart form with the boundary `grenze`; the field "file" is sent as a file.
inline std::string multipartKoerper(const std::vector<std::pair<std::string, std::string>>& felder,
                                    std::string_view grenze) {
  std::string body;
  for (const auto& [name, wert] : felder) {
    body +=
        "--" + std::string(grenze) + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
    if (name == "file") body += "; filename=\"anlage.dravotalvor\"";
    body += "\r\n\r\n" + wert + "\r\n";
  }
  return body + "--" + std::string(grenze) + "--\r\n";
}

class ProjektRoutenTest : public ServerFixture {
 protected:
  void SetUp() override {
    srv = bauen();
    routen = srv->Routes();
    base::MutexLock lock(srv->mu);
    srv->workspaceDir = arbeit.pfad();
    srv->workspaceConfigPath = "";
  }

  http::Recorder rufen(std::string_view methode, std::string_view ziel, std::string body = "") {
    http::Request r = http::newRequest(methode, ziel, std::move(body));
    // The status window on this computer passes the session guard (no browser session).
    r.remoteAddr = "127.0.0.1:50000";
    r.header.set("X-Dravo-Sirdal-Admin", "geheim");
    http::Recorder rec;
    rec.serve(routen, r);
    return rec;
  }

  // A layout of one locomotive.
  static project::File anlage(const std::string& name, const std::string& lok = "l1") {
    project::File f;
    f.SchemaVersion = 1;
    f.Project.Name = name;
    f.Locos.push_back(project::testing::lok(lok, "Lok " + lok));
    return f;
  }

  static json::Value antwort(const http::Recorder& rec) {
    json::Value v;
    EXPECT_TRUE(json::unmarshal(rec.body(), v)) << rec.body();
    return v;
  }

  // A text member of the JSON answer ("" when it has none).
  static std::string text(const http::Recorder& rec, std::string_view key) {
    const json::Value v = antwort(rec);
    const json::Value* c = v.find(std::string(key));
    return c && c->isString() ? c->asString() : "";
  }
  static std::string code(const http::Recorder& rec) { return text(rec, "code"); }

  project::testing::TempOrdner arbeit;
  std::unique_ptr<Server> srv;
  http::Handler routen;
};

}  // namespace talvor::server
