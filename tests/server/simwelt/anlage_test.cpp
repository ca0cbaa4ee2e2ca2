// The simulated-layout bench with the running server: real HTTP requests drive a train of the
// virtual layout, the feedback stream reports it with RailCom, turnouts reported through the
// server lay the virtual track, and the map adoption and debug seams reach the world.
#include <gtest/gtest.h>

#include <thread>

#include "fakes/sim_anlage/sim_anlage.h"
#include "project/normalize.h"
#include "server/follower/follower.h"
#include "server/http_anfrage.h"
#include "server/server_fixture.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;

// A: 100 cm with sections 1.1 and 1.2 on "s"; its end 1 leads only to B over W1 (DCC 5 on "s"
// in position 0), whose end-position contacts are 2.1 (gn) and 2.2 (rt).
constexpr std::string_view kKarte = R"({"blocks":[
 {"id":"A","cmLen":100,"melders":[{"itf":"s","addr":"1.1","lenCm":50},{"itf":"s","addr":"1.2","lenCm":50}],
  "ends":[[],[{"block":"B","toEnd":0,"via":[{"id":"W1","itf":"s","addr":5,"proto":"dcc","pos":0}]}]]},
 {"id":"B","cmLen":100,"melders":[{"itf":"s","addr":"1.3","lenCm":100}],"ends":[[],[]]}],
 "endlagen":{"W1":{"itf":"s","antriebe":[{"gn":"2.1","rt":"2.2"}],"soll":[[0],[1]]}}})";

project::File anlage() { return fakes::simProjekt(kKarte); }

class SimAnlageHttp : public ServerFixture {
 protected:
  void SetUp() override {
    laden = [](std::string_view, base::Time) -> base::Result<project::File> { return anlage(); };
    adresse = http.adresse();
    s = bauen();
    s->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    // The transport blocks in system calls: started from outside the simulated clock's bubble,
    // it does not hold the clock back.
    std::thread([&] { http.starten(s->Routes()); }).join();
    bank = std::make_unique<fakes::SimAnlage>(*s);
  }
  void TearDown() override {
    http.beenden();
    bank.reset();
  }

  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "") {
    return zerlegen(anfrage(http.adresse(), adminAnfrage(methode, pfad, body)));
  }
  // The first picture of the interface's feedback stream: "module.channel" to the channel.
  std::map<std::string, json::Value> melderBild(std::string_view itf) {
    std::map<std::string, json::Value> aus;
    auto c = net::dial(http.adresse(), 5s);
    EXPECT_TRUE(c);
    if (!c) return aus;
    (void)(*c)->write(adminAnfrage("GET", "/api/feedback/stream?id=" + std::string(itf), "", false));
    std::string gelesen;
    const std::string marke = "event: feedback\ndata: ";
    EXPECT_TRUE(lesenBis(**c, gelesen, marke));
    const size_t p = gelesen.find(marke);
    if (p == std::string::npos) return aus;
    EXPECT_TRUE(lesenBis(**c, gelesen, "\n\n"));
    const size_t e = gelesen.find("\n\n", p);
    json::Value v;
    EXPECT_TRUE(json::unmarshal(gelesen.substr(p + marke.size(), e - p - marke.size()), v));
    const json::Value* fb = v.find("feedback");
    if (!fb || !fb->find("channels")) return aus;
    for (const json::Value& k : fb->find("channels")->asArray())
      aus[base::sprintf("%v.%v", k.find("module")->asNumber(), k.find("channel")->asNumber())] = k;
    (*c)->close();
    return aus;
  }
  static std::string kanal(const std::map<std::string, json::Value>& bild, const std::string& k) {
    auto it = bild.find(k);
    if (it == bild.end()) return "fehlt";
    json::Value v = it->second;
    v.asObject().erase("lastChange");
    v.asObject().erase("module");
    v.asObject().erase("channel");
    return json::marshal(v).value();
  }
  std::string wo() { return bank->Stand().asArray()[0].find("wo")->asString(); }

  EchterHttpServer http;
  std::unique_ptr<Server> s;
  std::unique_ptr<fakes::SimAnlage> bank;
};

TEST_F(SimAnlageHttp, ASpeedCommandMovesTheTrainAndTheFeedbackStreamReportsItWithRailCom) {
  ASSERT_FALSE(bank->aufgleisen("T", "A", 1, 30.0));
  drv::Device d;
  d.ID = "s";
  auto lokQ = bank->treiber().SubscribeLocoEvents(base::Context::background(), d);
  ASSERT_TRUE(lokQ);
  Antwort a = senden("POST", "/api/loco/speed",
                     R"({"interfaceId":"s","address":3,"speed":10,"direction":"forward"})");
  ASSERT_EQ(a.status, 200) << a.body;
  // Just after the 200th tick.
  uhr.sleep(20s + 50ms);
  EXPECT_EQ(wo(), "T @ A 66.0/100.0 cm");
  uhr.sleep(100ms);
  std::map<std::string, json::Value> bild = melderBild("s");
  EXPECT_EQ(kanal(bild, "1.2"), R"({"occupied":true,"railCom":[3],"railComDirs":[1]})");
  EXPECT_EQ(kanal(bild, "1.1"), R"({"occupied":true})");
  EXPECT_EQ(kanal(bild, "2.1"), R"({"occupied":false})");  // W1's wire state is unknown
  std::vector<drv::LocoEvent> ev;
  while (std::optional<drv::LocoEvent> e = lokQ->tryRecv()) ev.push_back(*e);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].Kind, "speed");
  EXPECT_EQ(ev[0].Speed, 10);
}

TEST_F(SimAnlageHttp, AReportedTurnoutLaysTheVirtualTrack) {
  ASSERT_FALSE(bank->aufgleisen("T", "A", 1, 30.0));
  Antwort a = senden("POST", "/api/turnout/report", R"({"id":"W1","pos":1})");
  ASSERT_EQ(a.status, 200) << a.body;
  a = senden("POST", "/api/loco/speed",
             R"({"interfaceId":"s","address":3,"speed":10,"direction":"forward"})");
  ASSERT_EQ(a.status, 200) << a.body;
  uhr.sleep(45s + 50ms);
  json::Value st = bank->Stand();
  EXPECT_EQ(json::marshal(st).value(),
            R"([{"addr":3,"name":"T","steht":"keine Weiche liegt passend hinter A","step":10,)"
            R"("train":"T","wo":"T @ A 100.0/100.0 cm"}])");
  std::map<std::string, json::Value> bild = melderBild("s");
  EXPECT_EQ(kanal(bild, "2.2"), R"({"occupied":true})");
  EXPECT_EQ(kanal(bild, "2.1"), R"({"occupied":false})");
  a = senden("POST", "/api/turnout/report", R"({"id":"W1","pos":0})");
  ASSERT_EQ(a.status, 200) << a.body;
  uhr.sleep(100ms);
  EXPECT_EQ(wo(), "T @ B 0.2/100.0 cm");
  // The driver's accessory command lays it too.
  bank->Switch("s", 5, 1);
  uhr.sleep(200ms);
  bild = melderBild("s");
  EXPECT_EQ(kanal(bild, "2.2"), R"({"occupied":true})");
  EXPECT_EQ(kanal(bild, "1.3"), R"({"occupied":true,"railCom":[3],"railComDirs":[1]})");
}

TEST_F(SimAnlageHttp, TheMapAdoptionAndTheDebugViewReachTheWorldWhileItExists) {
  // The engine's step 7 and its debug view, as the server wires them.
  FollowerNachbarn& n = s->follower().nachbarn;
  ASSERT_TRUE(n.karteServerTabellen && n.simWeichen);
  follower::FollowerTopo topo;
  ASSERT_TRUE(json::unmarshal(kKarte, topo));
  const std::string text(kKarte);
  {
    base::MutexLock lock(s->mu);
    s->project.TurnoutPos["W1"] = 1;
  }
  n.karteServerTabellen(topo, &text);
  EXPECT_EQ(json::marshal(n.simWeichen()).value(), R"({"draht":{"s|5|dcc":1},"tabellen":0})");
  uhr.sleep(150ms);
  EXPECT_EQ(kanal(melderBild("s"), "2.2"), R"({"occupied":true})");
  bank->beenden();
  {
    base::MutexLock lock(s->mu);
    EXPECT_FALSE(s->simWorld);
  }
  n.karteServerTabellen(topo, &text);
  EXPECT_TRUE(n.simWeichen().isNull());
}

}  // namespace
}  // namespace talvor::server
