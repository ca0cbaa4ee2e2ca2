// The node lists reach the driving map: a project with a Pravik interface on the fake controller
// on loopback and a signal on one of its nodes; once the list read on connect is cached, the map
// is computed anew and the signal carries the aspect presets of the node's command type.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/fake_pravik.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/follower/follower.h"
#include "server/pravik/pravik.h"
#include "server/pravik/pravik_server.h"
#include "server/treiber/treiber.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPlan =
    R"({"insts":[{"id":1,"type":"straight","px":0,"py":0,"rot":0}],
 "blocks":[{"id":"B","anchor":{"pieceId":1,"line":0,"t":0.5},"sensors":[{"addr":"1.1"}]}],
 "signals":[{"id":"S1","px":60,"py":15,"dock":{"pieceId":1,"line":0,"t":0.5,"side":1},
  "sys":"hv_as","swProto":"pv","swInterfaceId":"P","swAddr":4}]})";

class PravikKarte : public PravikServerTest {
 protected:
  void SetUp() override {
    fake_.mitModell([](fakes::PravikModell& m) {
      m.knoten[4] = {12, 27, 0, 0, "Einfahrt"};
      m.katalog = {{27, 3, 2, 1, "Hauptsignal|rot|grün|gelb"}};
    });
    ServerUmgebung u = umgebung();
    u.prozessLog = [this](std::string_view zeile) {
      std::lock_guard lock(logMu_);
      log_.emplace_back(zeile);
    };
    starten(kPlan, std::move(u));
  }

  // The signal of the map the server hands out.
  json::Value signal() {
    Antwort a = senden("GET", "/api/follower/topology");
    EXPECT_EQ(a.status, 200);
    const json::Value v = a.json();
    if (const json::Value* s = v.find("signals"))
      for (const json::Value& x : s->asArray())
        if (const json::Value* id = x.find("id"); id && id->asString() == "S1") return x;
    return {};
  }
  bool warteAufLog(std::string_view teil) {
    for (auto ende = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < ende; std::this_thread::sleep_for(20ms)) {
      std::lock_guard lock(logMu_);
      for (const std::string& z : log_)
        if (z.find(teil) != std::string::npos) return true;
    }
    return false;
  }

  std::mutex logMu_;
  std::vector<std::string> log_;
};

TEST_F(PravikKarte, ACachedNodeListGivesTheSignalItsAspects) {
  // Going online preloads the node list; its first complete read computes the map anew.
  Antwort online = senden("POST", "/api/hardware/online");
  ASSERT_EQ(online.status, 200) << online.body;
  ASSERT_TRUE(warteAufLog("Follower: Fahr-Landkarte aus dem Plan gerechnet (Knotenliste P, "));
  const json::Value nachher = signal();
  const json::Value* aspekte = nachher.find("aspekte");
  ASSERT_NE(aspekte, nullptr) << senden("GET", "/api/follower/topology").body;
  EXPECT_EQ(json::numericValue(*aspekte->find("halt")), 0);
  EXPECT_EQ(json::numericValue(*aspekte->find("fahrt")), 1);
  EXPECT_EQ(json::numericValue(*aspekte->find("langsam")), 2);

  std::optional<project::Interface> itf = server_->treiber().interfaceByRoleOrID("switch", "P");
  ASSERT_TRUE(itf);
  const sirdal::driver::Device dev = deviceFromInterface(*itf);
  Pravik& p = server_->pravik();
  base::Result<pravikListe> l = p.pravikListeLesenVoll(base::Context::background(), "P",
                                                       p.pravikSwitcherFor(dev), false, dev);
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_TRUE(l->complete);
  ASSERT_EQ(l->nodes.size(), 1u);
  EXPECT_EQ(l->nodes[0].FreeName, "Einfahrt");
}

}  // namespace
}  // namespace talvor::server
