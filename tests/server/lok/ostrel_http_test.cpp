// The Ostrel driver as the program wires it, over real HTTP on 127.0.0.1 with the fake station
// on loopback: going online opens the held connection, driving and functions travel over it,
// the station's "track protocol off" comes back as its own kind, and after going offline the
// driver's commands go one-shot. Another throttle's driving reaches the locomotive stream, and
// accessories switch with the station's turnout offset, their reports coming back as events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <thread>

#include "base/net/network.h"
#include "dravo/packet.h"
#include "fakes/fake_ostrel.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/http_anfrage.h"
#include "server/lok/eine_zentrale.h"
#include "server/lok/lok.h"
#include "server/server.h"
#include "server/treiber/treiber.h"
#include "sirdal/driver/registry.h"
#include "sirdal/driver/stationsdiagnose.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;
namespace drv = sirdal::driver;
using Bytes = std::vector<uint8_t>;

bool bis(const std::function<bool()>& bedingung) { return bisWahr(bedingung, 300, 20ms); }

class OstrelHttp : public EineZentraleHttp {
 protected:
  void SetUp() override {
    starten(ostrelItf(fake.port()));
  }
  Antwort senden(std::string_view pfad, std::string_view body = "") {
    return EineZentraleHttp::senden("POST", pfad, body);
  }
  // The station's driver as the server's registry holds it.
  std::shared_ptr<drv::Driver> treiber() {
    const drv::Device d{.ProductID = drv::kProduktOstrel, .Host = "127.0.0.1"};
    std::vector<std::shared_ptr<drv::Driver>> alle = server->treiber().registry()->DriversFor(d);
    return alle.empty() ? nullptr : alle.front();
  }

  fakes::FakeOstrel fake{{.host = "127.0.0.1"}};
};

const json::Value& feld(const json::Value& v, std::string_view k) {
  static const json::Value leer;
  const json::Value* f = v.find(k);
  return f ? *f : leer;
}

// The accessory events the locomotive-stream task hands on, as the test's stand-in for the area
// that takes them.
struct ZubehoerMitschnitt {
  std::mutex mu;
  std::vector<drv::ZubehoerEreignis> e;
  std::vector<drv::ZubehoerEreignis> alle() {
    std::lock_guard l(mu);
    return e;
  }
};

TEST_F(OstrelHttp, AnotherThrottleAndAccessoriesComeBackAsEvents) {
  auto mitschnitt = std::make_shared<ZubehoerMitschnitt>();
  server->lok().nachbarn.zubehoerVonAussenEinreihen =
      [mitschnitt](const std::string& itf, const drv::Device&, const drv::ZubehoerEreignis& z) {
        EXPECT_EQ(itf, "ost");
        std::lock_guard l(mitschnitt->mu);
        mitschnitt->e.push_back(z);
      };
  fake.einstellung(false, 1);
  Antwort on = senden("/api/hardware/online", "{}");
  ASSERT_EQ(on.status, 200) << on.body;
  ASSERT_TRUE(bis([&] { return fake.abonnenten() == 1; }));

  SseStrom s = sseOeffnen(http.adresse(),
                          "GET /api/loco/stream?id=ost HTTP/1.1\r\nHost: pc\r\n"
                          "X-Dravo-Sirdal-Admin: token\r\n\r\n");
  ASSERT_EQ(fake.ereignis(0xC1, {0x31, 0x03, 0x00, 0x80, 0x0A}), 1u);
  const auto lok3 = [&]() -> std::optional<json::Value> {
    for (int i = 0; i < 20; ++i) {
      std::optional<json::Value> e = s.naechstes("loco");
      if (!e) return std::nullopt;
      const json::Value& locos = feld(feld(*e, "loco"), "locos");
      if (!locos.isArray()) continue;
      for (const json::Value& x : locos.asArray())
        if (feld(x, "address") == json::Value(3.0)) return x;
    }
    return std::nullopt;
  };
  std::optional<json::Value> l = lok3();
  ASSERT_TRUE(l) << s.gelesen;
  EXPECT_EQ(feld(*l, "speed").asNumber(), 10);
  EXPECT_EQ(feld(*l, "direction").asString(), "forward");
  EXPECT_TRUE(feld(*l, "foreign").asBool());
  ASSERT_EQ(fake.ereignis(0xC2, {0x31, 0x03, 0x00, 0x81, 0x11}), 1u);
  std::string funktionen;
  for (int i = 0; i < 5 && funktionen != "[0,1]"; ++i) {
    l = lok3();
    ASSERT_TRUE(l) << s.gelesen;
    funktionen = json::marshal(feld(*l, "functions")).value_or("");
  }
  EXPECT_EQ(funktionen, "[0,1]");

  // Motorola counts without the offset: address 5 is wire 4; the pulse ends after 250 ms.
  Antwort a = senden("/api/turnout/switch",
                     R"({"interfaceId":"ost","address":5,"protocol":"motorola","value":1})");
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value antwort = a.json();
  EXPECT_THAT(feld(antwort, "detail").asString(), ::testing::EndsWith("Adresse 5 Zustand 1"));
  ASSERT_TRUE(bis([&] { return fake.anfragen(0xC4).size() >= 2; }));
  std::vector<fakes::DravoEmpfang> c4 = fake.anfragen(0xC4);
  ASSERT_EQ(c4.size(), 2u);
  EXPECT_EQ(fakes::nutzlast(c4[0]), (Bytes{0x02, 0x04, 0x00, 0x89}));
  EXPECT_EQ(fakes::nutzlast(c4[1]), (Bytes{0x02, 0x04, 0x00, 0x81}));
  EXPECT_GE(c4[1].at.sub(c4[0].at), 240ms);
  EXPECT_LE(c4[1].at.sub(c4[0].at), 1s);
  EXPECT_TRUE(fake.anfragen(0x99).empty());
  ASSERT_TRUE(bis([&] { return mitschnitt->alle().size() >= 2; }));
  std::vector<drv::ZubehoerEreignis> z = mitschnitt->alle();
  ASSERT_EQ(z.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(z[i].Protocol, "motorola");
    EXPECT_EQ(z[i].Draht, 4);
    EXPECT_EQ(z[i].Wert, 1);
    EXPECT_EQ(z[i].Aktiv, i == 0);
  }

  // DCC: the first switch reads the offset once, before its command; the next does not.
  const auto dcc = [&] {
    return senden("/api/turnout/switch",
                  R"({"interfaceId":"ost","address":5,"protocol":"dcc","value":0})");
  };
  a = dcc();
  ASSERT_EQ(a.status, 200) << a.body;
  a = dcc();
  ASSERT_EQ(a.status, 200) << a.body;
  ASSERT_TRUE(bis([&] { return fake.anfragen(0xC4).size() >= 6; }));
  std::vector<fakes::DravoEmpfang> lesen = fake.anfragen(0x99);
  ASSERT_EQ(lesen.size(), 1u);
  c4 = fake.anfragen(0xC4);
  EXPECT_LE(lesen[0].at, c4[2].at);
  EXPECT_EQ(fakes::nutzlast(c4[2]), (Bytes{0x01, 0x04, 0x00, 0x88}));

  // After the stream ended the station's setting is read again.
  ASSERT_EQ(senden("/api/hardware/offline", "{}").status, 200);
  auto gehalten = drv::faehigkeit<drv::GehalteneVerbindungMelder>(treiber());
  ASSERT_TRUE(bis([&] { return !gehalten->GehalteneVerbindungAngemeldet("127.0.0.1"); }));
  fake.einstellung(true, 1);
  ASSERT_EQ(senden("/api/hardware/online", "{}").status, 200);
  ASSERT_TRUE(bis([&] { return gehalten->GehalteneVerbindungAngemeldet("127.0.0.1"); }));
  a = dcc();
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(fake.anfragen(0x99).size(), 2u);
  EXPECT_EQ(fakes::nutzlast(fake.anfragen(0xC4)[6]), (Bytes{0x01, 0x08, 0x00, 0x88}));
  auto ende = drv::faehigkeit<drv::StreamEndeQuelle>(treiber());
  ASSERT_NE(ende, nullptr);
  std::optional<drv::StreamEnde> se = ende->LetztesStreamEnde({.Host = "127.0.0.1"});
  ASSERT_TRUE(se);
  EXPECT_EQ(se->Weg, "lokal");
  EXPECT_GE(se->Ereignisse, 8);
}

TEST_F(OstrelHttp, DrivesOverTheHeldConnectionAndOneShotAfterGoingOffline) {
  Antwort on = senden("/api/hardware/online", "{}");
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_NE(on.body.find("\"online\":1,\"total\":1"), std::string::npos) << on.body;

  // The stream subscribes and repeats the subscription every second from one socket.
  ASSERT_TRUE(bis([&] { return fake.anfragen(0x9A).size() >= 2; }));
  std::vector<fakes::DravoEmpfang> abos = fake.anfragen(0x9A);
  EXPECT_EQ(fakes::nutzlast(abos[0]), Bytes{0x01});
  EXPECT_EQ(abos[1].vonPort, abos[0].vonPort);
  EXPECT_GE(abos[1].at.sub(abos[0].at), 900ms);
  std::shared_ptr<drv::Driver> d = treiber();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ID(), "ostrel");
  auto gehalten = drv::faehigkeit<drv::GehalteneVerbindungMelder>(d);
  ASSERT_NE(gehalten, nullptr);
  EXPECT_TRUE(gehalten->GehalteneVerbindungAngemeldet("127.0.0.1"));

  const std::string fahrt =
      R"({"interfaceId":"ost","address":3,"protocol":"dcc","speedSteps":28,"speed":10,)"
      R"("direction":"forward"})";
  Antwort a = senden("/api/loco/speed", fahrt);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true}\n");
  std::vector<fakes::DravoEmpfang> c1 = fake.anfragen(0xC1);
  ASSERT_EQ(c1.size(), 1u);
  EXPECT_EQ(fakes::nutzlast(c1[0]), (Bytes{0x31, 0x03, 0x00, 0x80, 0x0A}));
  EXPECT_EQ(c1[0].vonPort, abos[0].vonPort);

  a = senden("/api/loco/function",
             R"({"interfaceId":"ost","address":3,"protocol":"dcc","speedSteps":28,"index":1,)"
             R"("on":true})");
  ASSERT_EQ(a.status, 200) << a.body;
  std::vector<fakes::DravoEmpfang> c2 = fake.anfragen(0xC2);
  ASSERT_EQ(c2.size(), 1u);
  EXPECT_EQ(fakes::nutzlast(c2[0]), (Bytes{0x31, 0x03, 0x00, 0x01, 0x01}));
  EXPECT_EQ(c2[0].vonPort, abos[0].vonPort);

  fake.nack(0xC1, {0x06});
  a = senden("/api/loco/speed", fahrt);
  EXPECT_EQ(a.status, 504);
  EXPECT_TRUE(std::regex_match(
      a.body, std::regex("Gleisprotokoll an der Zentrale nicht aktiv \\(NACK für 0xC1 \\(pno "
                         "0x[0-9A-F]{2}, Antwort 06\\): vom Gerät abgelehnt \\(NACK\\)\\)\n")))
      << a.body;

  // Track power as the server switches it: through the registry's power capability.
  auto strom =
      drv::MatchTrackPower(server->treiber().registry().get(), {.ProductID = drv::kProduktOstrel,
                                                                .Host = "127.0.0.1",
                                                                .Port = fake.port(),
                                                                .Transport = "udp"});
  ASSERT_NE(strom, nullptr);
  const drv::Device dev{.ID = "ost",
                        .ProductID = drv::kProduktOstrel,
                        .Host = "127.0.0.1",
                        .Port = fake.port(),
                        .Transport = "udp"};
  ASSERT_TRUE(strom->SetTrackPower({}, dev, true));
  ASSERT_TRUE(strom->SetTrackPower({}, dev, false));
  std::vector<fakes::DravoEmpfang> p = fake.anfragen(0x90);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(fakes::nutzlast(p[0]), (Bytes{0xFF, 0x01, 0x01}));
  EXPECT_EQ(fakes::nutzlast(p[1]), (Bytes{0xFF, 0x00, 0x00}));
  EXPECT_EQ(p[1].vonPort, abos[0].vonPort);

  Antwort off = senden("/api/hardware/offline", "{}");
  ASSERT_EQ(off.status, 200) << off.body;
  ASSERT_TRUE(bis([&] { return !gehalten->GehalteneVerbindungAngemeldet("127.0.0.1"); }));
  auto lok = drv::faehigkeit<drv::LocoController>(d);
  base::Result<void> r = lok->SetLocoSpeed(
      {}, dev,
      {.Address = 3, .Protocol = "dcc", .SpeedSteps = 28, .Speed = 10, .Direction = "forward"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Gleisprotokoll an der Zentrale nicht aktiv (NACK für Kommando 0xC1: vom Gerät "
            "abgelehnt (NACK))");
  EXPECT_TRUE(r.error().is(drv::kGleisprotokollAus));
  EXPECT_TRUE(r.error().is(dravo::kNACKAbgelehnt));
  c1 = fake.anfragen(0xC1);
  ASSERT_EQ(c1.size(), 3u);
  EXPECT_NE(c1[2].vonPort, abos[0].vonPort);
  // The server recognises the refusal by its kind.
  EXPECT_TRUE(server->lok().nachbarn.gleisprotokollAus(r.error()));
  EXPECT_FALSE(server->lok().nachbarn.gleisprotokollAus(dravo::ErrNACK()));
}

// The driver's counters reach the program facts of the log route and the diagnostics package:
// a switch the station leaves unanswered is re-sent and given up, and events no decoder takes
// are counted by their command byte with its name.
TEST_F(OstrelHttp, TheDiagnosticsCountSilentRepeatsAndUnhandledEvents) {
  // The log route carries the facts as "facts", the package as "programm".
  const auto fakten = [&](std::string_view pfad, std::string_view wo) {
    Antwort a = EineZentraleHttp::senden("GET", pfad);
    EXPECT_EQ(a.status, 200) << a.body;
    return feld(a.json(), wo);
  };
  const json::Value leer(json::Value::Object{});
  EXPECT_EQ(feld(fakten("/api/diagnostics/log", "facts"), "ostrelWiederholungen"), leer);

  ASSERT_EQ(senden("/api/hardware/online", "{}").status, 200);
  ASSERT_TRUE(bis([&] { return fake.abonnenten() == 1; }));
  fake.skript(0xC4, {.still = true});
  Antwort a = senden("/api/turnout/switch",
                     R"({"interfaceId":"ost","address":5,"protocol":"motorola","value":1})");
  EXPECT_EQ(a.status, 504) << a.body;
  EXPECT_THAT(a.body, ::testing::HasSubstr("keine Antwort auf 0xC4"));
  // A write's echo of a CV (no decoder wants it) and a byte the protocol has no name for.
  ASSERT_EQ(fake.ereignis(0xC5, {0x31, 0x03, 0x00, 0x00, 0x1C, 0x00, 0x06}), 1u);
  ASSERT_EQ(fake.ereignis(0x7F, {0x01}), 1u);
  auto unbekannt = drv::faehigkeit<drv::UnbekannteEreignisseMelder>(treiber());
  ASSERT_TRUE(bis([&] { return unbekannt->UnknownEvents().size() == 2; }));

  for (const auto& [pfad, wo] : {std::pair{"/api/diagnostics/log", "facts"},
                                 std::pair{"/api/diagnostics/paket", "programm"}}) {
    SCOPED_TRACE(pfad);
    const json::Value f = fakten(pfad, wo);
    EXPECT_EQ(json::marshal(feld(f, "ostrelWiederholungen")).value_or(""),
              R"({"ostrel nachgesendet":4,"ostrel trotzdem stumm":1})");
    EXPECT_EQ(json::marshal(feld(f, "unbekannteGeraeteEvents")).value_or(""),
              R"({"ostrel 0x7F unbenannt":1,"ostrel 0xC5 LocoCV":1})");
  }
}

}  // namespace
}  // namespace talvor::server
