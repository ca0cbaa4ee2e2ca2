// A whole server for the access tests: its chain run in memory, its access file in a
// temporary folder, browsers told remote by a header.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"
#include "server/log_ring.h"
#include "server/server_fixture.h"

namespace talvor::server {

class GuardFixture : public ServerFixture {
 protected:
  void SetUp() override {
    umgebung["XDG_CONFIG_HOME"] = ordner.pfad();
    s = bauen();
    s->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    h = s->Routes();
  }
  http::Recorder senden(http::Request r) {
    http::Recorder w;
    w.serve(h, r);
    return w;
  }
  // A remote browser with the role, its session id.
  std::string fernBrowser(std::string_view role) {
    http::Recorder w = senden(browserAnfrage("GET", "/api/access/me", "", true));
    std::string id = cookieId(w);
    if (role != "observe") {
      EXPECT_TRUE(s->zugriff().browserSessions().setRole(id, role));
    }
    return id;
  }
  std::vector<std::string> logZeilen() { return s->logRing().zeilen(); }

  TempOrdner ordner;
  std::unique_ptr<Server> s;
  http::Handler h;
};

}  // namespace talvor::server
