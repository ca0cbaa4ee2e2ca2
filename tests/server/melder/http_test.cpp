// The feedback endpoints over real HTTP on 127.0.0.1 against the fake Z21 station and the fake
// S88 controller on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/dravo_geraet.h"
#include "fakes/fake_z21.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/http_anfrage.h"
#include "server/melder/melder.h"
#include "server/treiber/treiber.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

using namespace std::chrono_literals;

// Fixture that puts a whole server between real HTTP and two fake devices: the Z21 station "z" and
// the S88 controller "s88". SetUp feeds both into the project through the `laden` hook, so the
// server loads them as if from a file, but the hardware stays offline until a test calls
// online(true). Tests then talk through senden for one request and one answer, or through oeffnen
// for an event stream that stays open.
class MelderHttp : public ::testing::Test {
 protected:
  // The fakes come first because their host and port go into the project, and the project must be
  // complete before the server loads it. An ASSERT that fails here makes GoogleTest skip the test
  // body.
  void SetUp() override {
    auto f = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
    ASSERT_TRUE(f) << f.error().message();
    z21 = std::move(*f);
    project::Interface z = project::testing::itf("z", "Zentrale");
    z.DeviceID = 122;
    z.Host = z21->host();
    z.Enabled = true;
    z.Capabilities = {"feedback", "drive"};
    project::Interface s88 = project::testing::itf("s88", "Melderbox");
    s88.DeviceID = 10;
    s88.Host = dravo.host();
    s88.Port = dravo.port();
    s88.Transport = "udp";
    s88.Enabled = true;
    s88.Capabilities = {"feedback"};
    ServerUmgebung u = stilleUmgebung();
    // The hook captures both interfaces by value, so it stays usable after SetUp has returned and
    // its locals are gone. It sets the interface list before Normalize, so that the normalising
    // covers them too.
    u.laden = [z, s88](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      f.Interfaces = {z, s88};
      project::Normalize(f, "1.0.2");
      return f;
    };
    server = std::make_unique<Server>("1.0.2", http.adresse(), "token", std::move(u));
    server->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    server->start();
    http.starten(server->Routes());
  }
  // HTTP ends before the server stops, the reverse of SetUp, so that no request reaches a server
  // that is already stopped.
  void TearDown() override {
    http.beenden();
    server->stop();
  }

  // Through the server's own switch.
  void online(bool an) {
    // Switching through the endpoint runs the server's own online path instead of setting flags.
    // The lock is taken after the answer, for reading the state the switch left behind. A failed
    // ASSERT leaves this helper and not the calling test.
    Antwort a = senden("POST", an ? "/api/hardware/online" : "/api/hardware/offline");
    ASSERT_EQ(a.status, 200) << a.body;
    base::MutexLock lock(server->mu);
    ASSERT_EQ(server->hardwareOnline, an);
    if (an) {
      for (const char* id : {"z", "s88"})
        ASSERT_EQ(server->treiber().interfaceStatuses[id].Status, "online") << id;
    }
  }

  // Builds the request text by hand. Content-Length is sent even for an empty body, as 0. With
  // `schliessen` false the Connection header is left out, which an event stream needs because its
  // connection has to stay open after the first answer.
  std::string kopf(std::string_view methode, std::string_view pfad, std::string_view body = "",
                   bool schliessen = true) {
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n";
    k += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (schliessen) k += "Connection: close\r\n";
    return k + "\r\n" + std::string(body);
  }
  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "") {
    return zerlegen(anfrage(http.adresse(), kopf(methode, pfad, body)));
  }

  using Strom = SseStrom;
  Strom oeffnen(std::string_view pfad) {
    return sseOeffnen(http.adresse(), kopf("GET", pfad, "", false));
  }

  // Members are destroyed from the bottom up: the server goes first, then the HTTP listener and
  // the fake devices, so the server never outlives the peers it talks to.
  std::unique_ptr<fakes::FakeZ21> z21;
  fakes::FakeDravo dravo{fakes::FakeDravo::Optionen{.tcp = false}};
  EchterHttpServer http;
  std::unique_ptr<Server> server;
};

// A missing member fails the test by name instead of crashing the whole binary.
const json::Value& feld(const json::Value& v, std::string_view k) {
  // The static value gives the returned reference something that lives on after the call.
  // ADD_FAILURE does not end the test, so the caller carries on with this empty value.
  static const json::Value leer;
  const json::Value* f = v.find(k);
  if (!f) {
    ADD_FAILURE() << "Feld \"" << k << "\" fehlt";
    return leer;
  }
  return *f;
}

// Follows one contact change through the interface's own stream and the multiplexed one, then a
// rescan, then the plain requests. The id arrives as "%20z%20", so the endpoint has to decode it
// and strip the blanks before it finds "z".
TEST_F(MelderHttp, Z21StreamShowsTheBusAndItsChanges) {
  online(true);
  Strom s = oeffnen("/api/feedback/stream?id=%20z%20");
  auto erst = s.naechstes("feedback");
  ASSERT_TRUE(erst) << s.gelesen;
  const json::Value& st = feld(*erst, "feedback");
  // The bus is shown in full from the start: 20 modules with 8 channels each give the 160 channels
  // checked below.
  ASSERT_EQ(feld(st, "modules").asArray().size(), 20u);
  EXPECT_EQ(feld(feld(st, "modules").asArray()[0], "name").asString(), "Z21 R-Bus 1");
  EXPECT_EQ(feld(feld(st, "modules").asArray()[19], "name").asString(), "Z21 R-Bus 20");
  const json::Value::Array erstKanaele = feld(st, "channels").asArray();
  ASSERT_EQ(erstKanaele.size(), 160u);

  Strom mux = oeffnen("/api/stream");
  // The second stream is opened before the contact changes, so both are there when the change is
  // published.
  z21->rbusKontakt(13, 3, true);
  std::optional<json::Value> neu;
  for (int i = 0; i < 5 && !neu; ++i) {
    // Module 13, channel 3 sits at index (13 - 1) * 8 + (3 - 1) = 98. Up to five events are read,
    // since a state without the change may come first.
    auto f = s.naechstes("feedback");
    ASSERT_TRUE(f) << s.gelesen;
    if (feld(feld(feld(*f, "feedback"), "channels").asArray()[98], "occupied").asBool()) neu = f;
  }
  ASSERT_TRUE(neu);
  const json::Value::Array kanaele = feld(feld(*neu, "feedback"), "channels").asArray();
  // Compares the new state with the first one channel by channel. Exactly one may differ, so a
  // shifted index or a disturbed neighbour would show up here.
  int geaendert = 0;
  for (size_t i = 0; i < kanaele.size(); ++i)
    if (!(feld(kanaele[i], "occupied") == feld(erstKanaele[i], "occupied"))) {
      ++geaendert;
      EXPECT_EQ(feld(kanaele[i], "module").asNumber(), 13);
      EXPECT_EQ(feld(kanaele[i], "channel").asNumber(), 3);
    }
  EXPECT_EQ(geaendert, 1);

  // The multiplexed stream tells interfaces apart by the event name, so the state of "z" comes as
  // "feedback:z".
  bool gesehen = false;
  for (int i = 0; i < 5 && !gesehen; ++i) {
    auto f = mux.naechstes("feedback:z");
    ASSERT_TRUE(f) << mux.gelesen;
    for (const json::Value& k : feld(feld(*f, "feedback"), "channels").asArray())
      if (feld(k, "module").asNumber() == 13 && feld(k, "channel").asNumber() == 3 &&
          k.find("occupied"))
        gesehen = true;
  }
  EXPECT_TRUE(gesehen);

  // A rescan with the stream running.
  Antwort r = senden("POST", "/api/feedback/rescan?id=z");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"ok":true,"modules":20,"live":true})" "\n");
  // The flag is recognised by the member being there at all, hence find and not feld, which would
  // fail the test on events without it.
  bool rescanned = false;
  for (int i = 0; i < 5 && !rescanned; ++i) {
    auto f = s.naechstes("feedback");
    ASSERT_TRUE(f);
    rescanned = feld(*f, "feedback").find("rescanned") != nullptr;
  }
  EXPECT_TRUE(rescanned);
  // A contact change after the rescan forces another publication. It must come without the flag,
  // which belongs to the rescan's own publication and must not stick to the state.
  z21->rbusKontakt(1, 1, true);
  auto danach = s.naechstes("feedback");
  ASSERT_TRUE(danach);
  EXPECT_EQ(feld(*danach, "feedback").find("rescanned"), nullptr);

  // The main state and the live answer carry the same interface.
  Antwort haupt = senden("GET", "/api/feedback/state");
  ASSERT_EQ(haupt.status, 200);
  EXPECT_EQ(feld(feld(haupt.json(), "feedback"), "interfaceId").asString(), "z");
  Antwort live = senden("GET", "/api/live");
  EXPECT_EQ(feld(feld(live.json(), "feedback"), "interfaceId").asString(), "z");
  // A Z21 without its stream running answers its kept state and is not asked by the device
  // protocol (the fake S88 controller is the only device-protocol peer here).
  Antwort ref = senden("POST", "/api/feedback/refresh", R"({"interfaceId":"z"})");
  ASSERT_EQ(ref.status, 200) << ref.body;
  EXPECT_EQ(feld(ref.json(), "feedback").find("channels")->asArray().size(), 160u);
}

TEST_F(MelderHttp, Errors) {
  // One row is one request made while the hardware is still offline. That is why the known
  // interface "z" gets 400 on a rescan and the refresh gets 503. Blanks alone count as a missing
  // id (400), while an id that is given but unknown gets 404.
  struct Fall {
    std::string methode, pfad;
    int status;
    std::string text;
  };
  const std::vector<Fall> faelle{
      {"GET", "/api/feedback/stream", 400, "Interface-ID fehlt"},
      {"GET", "/api/feedback/stream?id=%20%20", 400, "Interface-ID fehlt"},
      {"GET", "/api/feedback/stream?id=nix", 404, "Interface nicht gefunden"},
      {"POST", "/api/feedback/stream?id=z&force=1", 405, "Methode nicht erlaubt"},
      {"DELETE", "/api/feedback/stream?id=z", 405, "Methode nicht erlaubt"},
      {"GET", "/api/feedback/rescan?id=z", 405, "Methode nicht erlaubt"},
      {"POST", "/api/feedback/rescan", 400, "Interface-ID fehlt"},
      {"POST", "/api/feedback/rescan?id=z", 400, "Interface nicht online oder kein S88.2-Gerät"},
      {"POST", "/api/feedback/state", 405, "Methode nicht erlaubt"},
      {"PUT", "/api/feedback/refresh", 405, "Methode nicht erlaubt"},
      {"GET", "/api/feedback/refresh", 503,
       "Hardware ist offline. Bitte ein Interface online schalten."},
  };
  for (const Fall& f : faelle) {
    Antwort a = senden(f.methode, f.pfad);
    EXPECT_EQ(a.status, f.status) << f.methode << " " << f.pfad;
    EXPECT_EQ(a.body, f.text + "\n") << f.methode << " " << f.pfad;
  }
  online(true);
  // Online first, because the table shows the refresh answering 503 while offline. The 70 KiB of
  // blanks exceed the 64 KiB limit, and the answer names the size, not the content.
  Antwort gross = senden("POST", "/api/feedback/refresh", std::string(70 * 1024, ' '));
  EXPECT_EQ(gross.status, 413);
  EXPECT_EQ(gross.body, "Anfrage zu groß (höchstens 64 KiB)\n");
}

TEST_F(MelderHttp, S88RefreshReadsTheControllerItself) {
  online(true);
  // The fake is no S88 stream peer: the stream's set-up fails and is tried again, and while a
  // try is under way the refresh rightly answers the kept state. Only an answer read from the
  // device carries "melderError", so the read is asked again until one was.
  const auto geraetLesen = [&] {
    // Tries up to 200 times with 10 ms between them, about two seconds of pauses. Any status other
    // than 200 ends the loop at once, so the caller's ASSERT shows the real error.
    Antwort a;
    for (int i = 0; i < 200; ++i) {
      a = senden("POST", "/api/feedback/refresh", R"({"interfaceId":"s88"})");
      if (a.status != 200 || a.json().find("melderError")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return a;
  };
  dravo.skript(0xA0, {.payload = {2, 5, 0x31, 3, 0x00}});
  dravo.skript(0x30, {.payload = {1, 3, 0x00, 0x05}});
  Antwort a = geraetLesen();
  ASSERT_EQ(a.status, 200) << a.body;
  const json::Value v = a.json();
  EXPECT_EQ(feld(v, "melderError").asString(), "");
  const json::Value& st = feld(v, "feedback");
  ASSERT_EQ(feld(st, "modules").asArray().size(), 2u);
  // Modules are checked by position: address 3 has to come first, although the scripted list names
  // it after 5.
  const json::Value& m3 = feld(st, "modules").asArray()[0];
  EXPECT_EQ(feld(m3, "addr").asNumber(), 3);
  EXPECT_EQ(feld(m3, "name").asString(), "Standard S88");
  EXPECT_EQ(feld(m3, "channels").asNumber(), 16);
  EXPECT_EQ(feld(m3, "bus").asNumber(), 0);
  EXPECT_EQ(feld(feld(st, "modules").asArray()[1], "name").asString(), "Dravo-Kanto-8");
  const json::Value::Array& k = feld(st, "channels").asArray();
  // The 16 channels all come from module 3; the other module adds none to this list. The byte 0x05
  // is binary 101, so the first and third channels are occupied and the second is free.
  ASSERT_EQ(k.size(), 16u);
  EXPECT_TRUE(feld(k[0], "occupied").asBool());
  EXPECT_FALSE(feld(k[1], "occupied").asBool());
  EXPECT_TRUE(feld(k[2], "occupied").asBool());

  // A refusal by the device is still a 200 answer: the reason goes into "melderError" and the
  // channel list is empty, so the contacts read before are not passed off as current.
  dravo.skript(0x30, {.nack = true});
  Antwort b = geraetLesen();
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_NE(feld(b.json(), "melderError").asString(), "");
  EXPECT_TRUE(feld(feld(b.json(), "feedback"), "channels").asArray().empty());

  // Counted by the refresh's own commands: other test programs on this machine may send to a
  // loopback port they used before the fake got it.
  auto melderFragen = [&] {
    // The command is the second byte of a datagram. Shorter ones count as command 0 and so drop
    // out.
    size_t n = 0;
    for (const fakes::DravoEmpfang& e : dravo.empfangen())
      if (const uint8_t cmd = e.raw.size() > 1 ? static_cast<uint8_t>(e.raw[1]) : 0;
          cmd == 0xA0 || cmd == 0x30)
        ++n;
    return n;
  };
  // Counting before and after shows that a refresh of "z" sends neither command to the S88
  // controller.
  const size_t vorher = melderFragen();
  Antwort z = senden("POST", "/api/feedback/refresh", R"({"interfaceId":"z"})");
  EXPECT_EQ(z.status, 200);
  EXPECT_EQ(melderFragen(), vorher);
}

}  // namespace
}  // namespace talvor::server
