// The locomotive event stream over real HTTP on 127.0.0.1 with the fake Z21 station on
// loopback: another throttle's locomotive information, the stream endpoint and the start state.
#include <gtest/gtest.h>

#include <thread>

#include "base/net/addr.h"
#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/http_anfrage.h"
#include "server/lok/lok.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;


// Looks up a key and gives an empty value when it is missing, so that lookups can be nested and a
// missing key fails the expectation instead of crashing. The result refers into `v`, which must
// outlive it; the empty value is static for the same reason.
const json::Value& feld(const json::Value& v, std::string_view k) {
  static const json::Value leer;
  const json::Value* f = v.find(k);
  return f ? *f : leer;
}

// A test fills `locos` and `zuege`, calls starten(), which loads them into the project, and then
// online() if it needs the station. Filling them after starten() comes too late for the load. The
// fake station runs from SetUp on, since the project takes its address from it.
class LokStromHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, so parallel runs don't collide; the project gets
    // the chosen one through host().
    auto f = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
    ASSERT_TRUE(f) << f.error().message();
    fake = std::move(*f);
  }
  void starten() {
    // The configuration folder is the test's temporary one and every other variable reads as
    // empty, which keeps the settings of the machine out of the test.
    ServerUmgebung u = stilleUmgebung([cfg = konfig.pfad()](std::string_view n) {
      return n == "XDG_CONFIG_HOME" ? cfg : std::string();
    });
    u.prozessLog = [this](std::string_view z) {
      // The server may log from several threads while the test reads the lines, so each access to
      // `log` takes this lock.
      std::lock_guard lock(logMu);
      log.emplace_back(z);
    };
    u.laden = [this](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      project::Interface z = project::testing::itf("z", "Z21");
      z.DeviceID = 122;
      z.Host = fake->host();
      z.Capabilities = {"drive", "switch"};
      z.Enabled = true;
      // Can give feedback but not drive: the stream endpoint must find this interface and still
      // refuse it, unlike an unknown id.
      project::Interface ohne = project::testing::itf("s88", "Melder");
      ohne.DeviceID = 10;
      ohne.Host = "127.0.0.1:1";
      ohne.Capabilities = {"feedback"};
      f.Interfaces = {z, ohne};
      f.Locos = locos;
      f.Trains = zuege;
      project::Normalize(f, "1.0.2");
      return f;
    };
    // The server is told its address before HTTP begins to serve, and it is started before its
    // routes are handed over. The token must equal the one in the header that kopf() writes.
    server = std::make_unique<Server>("1.0.2", http.adresse(), "token", std::move(u));
    server->start();
    http.starten(server->Routes());
  }
  void TearDown() override {
    if (HasFailure()) {
      std::lock_guard lock(logMu);
      for (const std::string& l : log) std::fprintf(stderr, "%s\n", l.c_str());
    }
    // HTTP ends first, so that no request still reaches a server that is stopping. The server is
    // null if the test never called starten().
    http.beenden();
    if (server) server->stop();
  }

  // With `schliessen` false the connection stays open, as an event stream needs it; an ordinary
  // request asks for the close that marks the end of its answer.
  std::string kopf(std::string_view methode, std::string_view pfad, bool schliessen = true) {
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\nContent-Length: 0\r\n";
    if (schliessen) k += "Connection: close\r\n";
    return k + "\r\n";
  }
  Antwort senden(std::string_view methode, std::string_view pfad) {
    return zerlegen(anfrage(http.adresse(), kopf(methode, pfad)));
  }
  void online() {
    Antwort a = senden("POST", "/api/hardware/online");
    ASSERT_EQ(a.status, 200) << a.body;
    // The mirror has subscribed once its flags reached the station.
    ASSERT_TRUE(fake->warteAuf(
        [&](const std::vector<fakes::FakeZ21Datagramm>&) {
          for (const auto& [_, flags] : fake->clients())
            if ((flags & 0x00010111u) == 0x00010111u) return true;
          return false;
        },
        5s));
  }
  net::Addr client() {
    const std::string k = fake->clients().begin()->first;
    const size_t p = k.rfind(':');
    base::Result<net::Addr> a =
        net::parseAddr(k.substr(0, p), static_cast<uint16_t>(std::stoi(k.substr(p + 1))));
    EXPECT_TRUE(a);
    return a ? *a : net::Addr{};
  }
  bool empfangen(const std::string& d) {
    return fake->warteAuf([&](const auto&) { return fake->empfangenAnzahl(d) >= 1; }, 15s);
  }
  // The count once the line has come (at most 15 s later: a loaded machine is slow here).
  int64_t imLogWarten(std::string_view text) {
    for (int i = 0; i < 300 && imLog(text) == 0; ++i) std::this_thread::sleep_for(50ms);
    return imLog(text);
  }
  int64_t imLog(std::string_view text) {
    std::lock_guard lock(logMu);
    int64_t n = 0;
    for (const std::string& l : log) n += l.find(text) != std::string::npos;
    return n;
  }

  using Strom = SseStrom;
  Strom oeffnen(std::string_view pfad) { return sseOeffnen(http.adresse(), kopf("GET", pfad, false)); }
  // The stored section as JSON text, or an empty string if the project has none of that name.
  std::string sektion(std::string_view name) {
    base::MutexLock lock(server->mu);
    json::Value v;
    if (!server->project.ReadSection(name, v)) return "";
    return json::marshal(v).value_or("");
  }

  // Before the server, which logs until it is gone.
  std::mutex logMu;
  std::vector<std::string> log;
  project::testing::TempOrdner konfig;
  std::unique_ptr<fakes::FakeZ21> fake;
  EchterHttpServer http;
  std::unique_ptr<Server> server;
  std::vector<project::Loco> locos;
  std::vector<project::Train> zuege;
};

project::Loco lok(std::string id, int64_t adresse, std::string proto, int64_t stufen = 0) {
  project::Loco l;
  l.ID = std::move(id);
  l.Address = adresse;
  l.Protocol = std::move(proto);
  l.SpeedSteps = stufen;
  return l;
}

TEST_F(LokStromHttp, AnotherThrottleReachesTheStreamsAndTheRememberedState) {
  locos = {lok("l3", 3, "dcc", 28), lok("l4", 4, "dcc", 28)};
  starten();
  online();
  Strom s = oeffnen("/api/loco/stream?id=z");
  Strom mux = oeffnen("/api/stream");
  // The first event shows that the stream is up, so the station's datagram can't be sent before
  // anyone listens.
  ASSERT_TRUE(mux.naechstes("follower")) << mux.gelesen;
  // 28 steps, forward, step 5, F0 and F2 on, functions to F28.
  const std::string info =
      rohBytes({0x0E, 0x00, 0x40, 0x00, 0xEF, 0x00, 0x03, 0x02, 0x84, 0x12, 0x00, 0x00, 0x00, 0x78});
  ASSERT_TRUE(fake->sendeRoh(client(), info));
  auto e = s.naechstes("loco");
  ASSERT_TRUE(e) << s.gelesen;
  const json::Value& st = feld(*e, "loco");
  EXPECT_EQ(feld(st, "interfaceId").asString(), "z");
  ASSERT_EQ(feld(st, "locos").asArray().size(), 1u);
  const json::Value& l = feld(st, "locos").asArray()[0];
  EXPECT_EQ(feld(l, "address").asNumber(), 3);
  EXPECT_EQ(feld(l, "speed").asNumber(), 5);
  EXPECT_EQ(feld(l, "direction").asString(), "forward");
  EXPECT_EQ(json::marshal(feld(l, "functions")).value_or(""), "[0,2]");
  EXPECT_TRUE(feld(l, "foreign").asBool());
  // What the other throttle set is also remembered in the project, keyed by the locomotive's
  // address.
  EXPECT_EQ(sektion("locoDir/v1"), R"({"3":"forward"})");
  EXPECT_EQ(sektion("locoFns/v1"), R"({"3":[0,2]})");

  // The same record again changes nothing.
  LocoStatePtr vorher;
  {
    base::MutexLock lock(server->mu);
    // The shared pointer is kept, not just its address: the old state stays alive, so an equal
    // pointer later proves that no new state was put in its place.
    vorher = server->lok().locoLive.at("z");
  }
  ASSERT_TRUE(fake->sendeRoh(client(), info));
  // Nothing signals that a record was ignored, so the test gives the server time to handle it
  // before it compares.
  std::this_thread::sleep_for(400ms);
  {
    base::MutexLock lock(server->mu);
    EXPECT_EQ(server->lok().locoLive.at("z"), vorher);
  }

  // Only another locomotive changes: the event stream carries that one as a part.
  bool erstes = false;
  // The stream may first deliver states from before the record, so up to five events are read
  // until one holds a single locomotive. After that, the next event belongs to the change below.
  for (int i = 0; i < 5 && !erstes; ++i) {
    auto f = mux.naechstes("loco:z");
    ASSERT_TRUE(f) << mux.gelesen;
    erstes = feld(feld(*f, "loco"), "locos").asArray().size() == 1;
  }
  ASSERT_TRUE(erstes);
  fake->fremderRegler(4, 28, 0x86);
  auto teil = mux.naechstes("loco:z");
  ASSERT_TRUE(teil) << mux.gelesen;
  EXPECT_TRUE(feld(feld(*teil, "loco"), "teil").asBool()) << mux.gelesen;
  // Locomotive 3 is known as well, yet the part holds just the one that changed.
  ASSERT_EQ(feld(feld(*teil, "loco"), "locos").asArray().size(), 1u);
  EXPECT_EQ(feld(feld(feld(*teil, "loco"), "locos").asArray()[0], "address").asNumber(), 4);
}

TEST_F(LokStromHttp, TheEndpointsRefusalsAndAnOfflineInterface) {
  locos = {lok("l3", 3, "dcc")};
  starten();
  struct fall {
    std::string pfad;
    int status;
    std::string text;
  };
  // An id made of blanks counts as missing, an unknown one as not found, and a known interface
  // that can't drive gets its own refusal.
  for (const fall& f : std::vector<fall>{
           {"/api/loco/stream?id=%20%20", 400, "Interface-ID fehlt\n"},
           {"/api/loco/stream", 400, "Interface-ID fehlt\n"},
           {"/api/loco/stream?id=weg", 404, "Interface nicht gefunden\n"},
           {"/api/loco/stream?id=s88", 400, "Dieses Interface liefert keine Lok-Events\n"}}) {
    Antwort a = senden("GET", f.pfad);
    EXPECT_EQ(a.status, f.status) << f.pfad;
    EXPECT_EQ(a.body, f.text) << f.pfad;
  }
  // Offline: the stored state first, then only pings.
  {
    base::MutexLock lock(server->mu);
    // The hardware is never put online in this test, so the state is planted by hand. Its time,
    // "12:00:00", is what identifies it in the stream's first event.
    server->lok().locoLive["z"] = std::make_shared<const LocoLiveState>(
        LocoLiveState{.Updated = "12:00:00",
                      .InterfaceID = "z",
                      .Locos = std::vector<LocoLive>{},
                      .Zeit = {}});
  }
  // With the key given twice the first value counts; taking "weg" would end in a 404.
  Strom s = oeffnen("/api/loco/stream?id=z&id=weg");
  auto e = s.naechstes("loco");
  ASSERT_TRUE(e) << s.gelesen;
  EXPECT_EQ(feld(feld(*e, "loco"), "updated").asString(), "12:00:00");
  EXPECT_NE(s.gelesen.find("Content-Type: text/event-stream"), std::string::npos);
}

project::Train platziert(std::vector<std::string> loks) {
  project::Train t;
  t.ID = "z1";
  for (std::string& l : loks) t.Locos.push_back(project::TrainVehicle{.ID = l});
  t.Placement.emplace();
  t.Placement->BlockID = "B1";
  return t;
}

TEST_F(LokStromHttp, TheFirstConnectionSetsPlacedLocomotivesToZero) {
  // Both locomotives belong to the interface, but only l3 is in a placed train, hence the 1 in the
  // expected log line.
  locos = {lok("l3", 3, "dcc"), lok("l4", 4, "dcc")};
  zuege = {platziert({"l3"})};
  starten();
  {
    // Steps unset: the station's default scale.
    base::MutexLock lock(server->mu);
    // Set once the project is loaded and normalized, and before online(), whose connect sends the
    // speed.
    server->project.Locos[0].SpeedSteps = 0;
  }
  online();
  EXPECT_TRUE(empfangen(rohBytes({0x0A, 0x00, 0x40, 0x00, 0xE4, 0x13, 0x00, 0x03, 0x80, 0x74})));
  EXPECT_EQ(imLogWarten("Loks-auf-0 beim Verbinden: 1 platzierte Lok(s) auf Fahrstufe 0 (definierter "
                  "Startzustand, verhindert Geister-Fahrt)."),
            1);
}

TEST_F(LokStromHttp, TheConnectionSwitchesTheRailComSenders) {
  project::Loco mfx = lok("m", 9, "mfx");
  mfx.RailComAddress = 77;
  project::Loco aus = lok("m2", 10, "mfx");
  aus.RailComAddress = 78;
  aus.RailCom = "off";
  locos = {mfx, aus};
  // Both locomotives are placed and both have a RailCom address, so the "off" of the second is
  // what must keep it out.
  zuege = {platziert({"m", "m2"})};
  starten();
  online();
  EXPECT_TRUE(empfangen(rohBytes({0x0A, 0x00, 0x40, 0x00, 0xE4, 0xF8, 0x00, 0x4D, 0x50, 0x01})));
  // Checked after the first datagram has arrived, when the connect is known to have reached the
  // RailCom step. Checked earlier, a count of zero would say nothing.
  EXPECT_EQ(fake->empfangenAnzahl(
                rohBytes({0x0A, 0x00, 0x40, 0x00, 0xE4, 0xF8, 0x00, 0x4E, 0x50, 0x02})),
            0u);
  EXPECT_EQ(imLogWarten("RailCom-Sender: F16 an 1 Senderadresse(n) aufgestellter mfx-Loks über Z21 ("),
            1);
}

}  // namespace
}  // namespace talvor::server
