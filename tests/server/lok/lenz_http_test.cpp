// The XpressNet driver as the program wires it, over real HTTP on 127.0.0.1 with the fake LAN
// interface on loopback: going online, driving, the capture's names, a handheld's takeover in
// the live state, the liveness probe, a turnout pulse and the feedback stream.
#include <gtest/gtest.h>

#include <thread>

#include "base/format.h"
#include "base/net/network.h"
#include "fakes/fake_xpressnet.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/http_anfrage.h"
#include "server/lok/eine_zentrale.h"
#include "server/lok/lok.h"
#include "server/melder/melder.h"
#include "server/server.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

bool bis(const std::function<bool()>& bedingung) { return bisWahr(bedingung); }

class LenzHttp : public EineZentraleHttp {
 protected:
  void SetUp() override {
    project::Interface lz = project::testing::itf("lz", "XpressNet");
    lz.DeviceID = 108;
    lz.Host = host;
    lz.Capabilities = {"drive", "switch", "feedback"};
    lz.Enabled = true;
    starten(lz);
  }
  void TearDown() override {
    EineZentraleHttp::TearDown();
    EXPECT_EQ(fake.resets(), 0u);
  }
  bool empfangen(const fakes::FakeXpressNet::Bytes& b) {
    return bis([&] {
      for (const auto& e : fake.protokoll())
        if (e.empfangen && e.bytes == b) return true;
      return false;
    });
  }
  std::string telegramme() {
    std::string s;
    for (const auto& e : fake.protokoll()) {
      s += e.empfangen ? "\nrx" : "\ntx";
      for (uint8_t b : e.bytes) s += base::sprintf(" %02X", b);
    }
    return s;
  }

  fakes::FakeXpressNet fake{net::realNetwork(), "127.0.0.1:0"};
  std::string host = "127.0.0.1:" + std::to_string(fake.port());
};

TEST_F(LenzHttp, GoesOnlineDrivesAndFollowsAHandheld) {
  Antwort on = senden("POST", "/api/hardware/online", "{}");
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_NE(on.body.find("\"online\":1,\"total\":1"), std::string::npos) << on.body;
  EXPECT_NE(on.body.find(R"x("firmware":"XpressNet 3.6 (Interface 3.6)","transport":"tcp")x"),
            std::string::npos)
      << on.body;

  ASSERT_EQ(senden("POST", "/api/diagnostics/protocol/record", R"({"on":true})").status, 200);
  Antwort a = senden("POST", "/api/loco/speed",
                     R"({"interfaceId":"lz","address":3,"protocol":"dcc","speedSteps":28,)"
                     R"("speed":10,"direction":"forward"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true}\n");
  EXPECT_TRUE(empfangen({0xFF, 0xFE, 0xE4, 0x12, 0x00, 0x03, 0x96, 0x63}));

  bool tx = false, rx = false;
  ASSERT_TRUE(bis([&] {
    const json::Value v = senden("GET", "/api/diagnostics/protocol").json();
    const json::Value* f = v.find("frames");
    if (!f || !f->isArray()) return false;
    for (const json::Value& r : f->asArray()) {
      auto text = [&](const char* k) {
        const json::Value* x = r.find(k);
        return x && x->isString() ? x->asString() : std::string();
      };
      if (text("typeName") != "XNet") continue;
      tx = tx || (text("cmdName") == "LocoDrive" && text("dir") == "tx");
      rx = rx || (text("cmdName") == "OK" && text("dir") == "rx");
    }
    return tx && rx;
  }));

  // Past the window in which the live state takes a report as the echo of its own command.
  std::this_thread::sleep_for(kLokEchoFenster + 100ms);
  fake.handregler(3, 28, 0x85);
  std::string live;
  EXPECT_TRUE(bis([&] {
    live = senden("GET", "/api/live").body;
    return live.find("\"address\":3") != std::string::npos &&
           live.find("\"speed\":7") != std::string::npos &&
           live.find("\"direction\":\"forward\"") != std::string::npos;
  })) << live
      << telegramme();
}

TEST_F(LenzHttp, TheLivenessProbePingsTheInterface) {
  EXPECT_TRUE(probeInterface("tcp", host, 0, 108, net::realNetwork()));
  fake.stumm(true);
  auto r = probeInterface("tcp", host, 0, 108, net::realNetwork());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "lenz: keine Antwort binnen 2s");
}

// The standard pulse ends the output after 250 ms; the driver's repeat follows 120 ms later and
// its own switch-off after 2 s does not come, since the pulse's off cancelled it.
TEST_F(LenzHttp, ATurnoutPulseSwitchesOnAndOffTwice) {
  ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
  Antwort a = senden("POST", "/api/turnout/switch",
                     R"({"interfaceId":"lz","address":1,"protocol":"dcc","value":0,"pulseMs":0})");
  ASSERT_EQ(a.status, 200) << a.body;
  const fakes::FakeXpressNet::Bytes an{0xFF, 0xFE, 0x52, 0x00, 0x88, 0xDA};
  const fakes::FakeXpressNet::Bytes aus{0xFF, 0xFE, 0x52, 0x00, 0x80, 0xD2};
  const auto zubehoer = [&] {
    std::vector<fakes::FakeXpressNet::Eintrag> r;
    for (const auto& e : fake.protokoll())
      if (e.empfangen && e.bytes.size() > 2 && e.bytes[2] == 0x52) r.push_back(e);
    return r;
  };
  ASSERT_TRUE(bis([&] { return zubehoer().size() >= 3; })) << telegramme();
  std::this_thread::sleep_for(2500ms);
  const std::vector<fakes::FakeXpressNet::Eintrag> z = zubehoer();
  ASSERT_EQ(z.size(), 3u) << telegramme();
  EXPECT_EQ(z[0].bytes, an);
  EXPECT_EQ(z[1].bytes, aus);
  EXPECT_EQ(z[2].bytes, aus);
  EXPECT_GE(z[1].um.sub(z[0].um), 240ms);
  EXPECT_LE(z[1].um.sub(z[0].um), 1s);
  EXPECT_GE(z[2].um.sub(z[1].um), 110ms);
  EXPECT_LE(z[2].um.sub(z[1].um), 1s);
  EXPECT_FALSE(fake.ausgang(0, 0));
}

// Without a module bound in the driving map the stream only listens: a module the station
// broadcasts twice is learnt and shows its eight channels.
TEST_F(LenzHttp, TheFeedbackStreamShowsAModuleHeardTwice) {
  ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
  SseStrom s = sseOeffnen(http.adresse(),
                          "GET /api/feedback/stream?id=lz HTTP/1.1\r\nHost: pc\r\n"
                          "X-Dravo-Sirdal-Admin: token\r\n\r\n");
  ASSERT_TRUE(s.naechstes("feedback")) << s.gelesen;
  // The locomotive stream keeps the connection that the listening one hears on.
  ASSERT_TRUE(bis([&] { return fake.verbindungen() > 0; }));
  std::this_thread::sleep_for(500ms);
  fake.melder(3, 5, true);
  fake.melder(3, 6, true);
  // The learnt module's channels reach the stream one event each, and a frame may go out
  // between them: the frame that counts is the first one that holds the module's whole picture.
  const auto belegt = [](const json::Value::Array& k, size_t i) {
    const json::Value* o = k[i].find("occupied");
    return o && o->asBool();
  };
  std::optional<json::Value> mit;
  for (int i = 0; i < 20 && !mit; ++i) {
    std::optional<json::Value> f = s.naechstes("feedback");
    ASSERT_TRUE(f) << s.gelesen;
    const json::Value* kanaele = f->find("feedback")->find("channels");
    if (kanaele && kanaele->isArray() && kanaele->asArray().size() == 8 &&
        belegt(kanaele->asArray(), 4) && belegt(kanaele->asArray(), 5))
      mit = f;
  }
  ASSERT_TRUE(mit) << s.gelesen;
  const json::Value::Array& k = mit->find("feedback")->find("channels")->asArray();
  for (size_t i = 0; i < k.size(); ++i) {
    EXPECT_EQ(k[i].find("module")->asNumber(), 3);
    EXPECT_EQ(k[i].find("channel")->asNumber(), double(i + 1));
    EXPECT_EQ(belegt(k, i), i == 4 || i == 5) << i;
  }
}

}  // namespace
}  // namespace talvor::server
