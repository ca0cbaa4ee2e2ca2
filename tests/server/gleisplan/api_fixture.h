// A server whose project lives in a temporary folder, its whole chain of layers, and browsers
// on this computer or on another one (the access test's locality header).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/zugriff/fixture.h"
#include "base/json.h"
#include "base/mutex.h"
#include "server/zugriff/zugriff.h"
#include "server/zugriff/rollen.h"
#include "server/gleisplan/plan.h"
#include "server/zustand/stroeme.h"
#include "server/server_fixture.h"

namespace talvor::server {

class PlanApiFixture : public ServerFixture {
 protected:
  void SetUp() override {
    umgebung["XDG_CONFIG_HOME"] = ordner.pfad();
    laden = [this](std::string_view version, base::Time jetzt) {
      project::File f = project::Default(version, jetzt);
      f.TrackPlan.Revision = startRevision;
      f.TrackPlan.Model.asObject()["insts"] = modellStart;
      return base::Result<project::File>(std::move(f));
    };
    s = bauen();
    {
      base::MutexLock lock(s->mu);
      s->projectPath = ordner.pfad() + "/anlage";
    }
    s->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    s->stroeme().startStreamMux();
    h = s->Routes();
  }

  http::Recorder senden(http::Request r) {
    http::Recorder w;
    w.serve(h, r);
    return w;
  }
  http::Recorder lokal(std::string_view method, std::string_view target, std::string body = "") {
    return senden(browserAnfrage(method, target, "", false, std::move(body)));
  }
  // A browser on another computer with the role, its session id.
  std::string fernBrowser(std::string_view role) {
    (void)s->zugriff().browserSessions().setEditingMode(kApprovedLive);
    http::Recorder w = senden(browserAnfrage("GET", "/api/access/me", "", true));
    std::string id = cookieId(w);
    EXPECT_TRUE(s->zugriff().browserSessions().setRole(id, role));
    return id;
  }
  // The event the stream multiplexer keeps under `name` ("" for none).
  std::string gehalten(const std::string& name) {
    auto c = std::make_shared<muxConn>();
    std::map<std::string, muxDaten> werte = s->stroeme().mux()->attach(c);
    s->stroeme().mux()->detach(c);
    auto it = werte.find(name);
    return it == werte.end() ? "" : *it->second;
  }
  static json::Value js(std::string_view text) {
    json::Value v;
    EXPECT_TRUE(json::unmarshal(text, v).has_value()) << text;
    return v;
  }

  TempOrdner ordner;
  int64_t startRevision = 5;
  json::Value modellStart = js(R"([{"id":1,"x":0},{"id":2,"x":0}])");
  std::unique_ptr<Server> s;
  http::Handler h;
};

}  // namespace talvor::server
