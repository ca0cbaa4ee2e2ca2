// The set-up endpoints of feedback modules over real HTTP on 127.0.0.1, against the fake S88
// controller on loopback (over TCP, its firmware 6.2.1) and a fake Z21 station that has none of
// the abilities.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "fakes/fake_ostrel.h"
#include "fakes/fake_s88.h"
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
using Bytes = std::vector<uint8_t>;

// Used for the checks that the seven endpoints share: the method and whether the drivers are
// online.
const std::vector<std::string> kPfade{
    "/api/feedback/module/name",       "/api/feedback/module/channel/name",
    "/api/feedback/module/thresholds", "/api/feedback/module/thresholds/write",
    "/api/feedback/module/address",    "/api/feedback/config",
    "/api/feedback/config/write"};

// Each threshold holds its own index, so a value read back shows where it was stored: the short
// value of channel 8 is 15, that is 8 + 7. The 24 values are thus grouped by kind, with eight
// channels each.
fakes::S88Modul kanto() {
  fakes::S88Modul m{.adresse = 5, .typ = 0x31, .name = "Ost"};
  for (uint8_t i = 0; i < 24; ++i) m.schwellen[i] = i;
  return m;
}

// The server talks to both fakes as to real devices, and the tests talk to the server over a
// socket. SetUp starts the server but does not go online; until a test calls online(), the
// endpoints answer 503.
class S88Einrichtung : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port; z21->host() then gives the project the address
    // chosen.
    auto f = fakes::FakeZ21::starte(net::realNetwork(), "127.0.0.1:0");
    ASSERT_TRUE(f) << f.error().message();
    z21 = std::move(*f);
    project::Interface z = project::testing::itf("z", "Zentrale");
    z.DeviceID = 122;
    z.Host = z21->host();
    z.Enabled = true;
    // The station claims feedback but has none of the set-up abilities, so requests naming it get
    // as far as the check for the ability and fail there.
    z.Capabilities = {"feedback", "drive"};
    project::Interface s = project::testing::itf("s88", "Melderbox");
    s.DeviceID = 10;
    s.Host = fake.host();
    s.Port = fake.port();
    s.Transport = "tcp";
    s.Firmware = "6.2.1";
    s.Enabled = true;
    s.Capabilities = {"feedback"};
    ServerUmgebung u = stilleUmgebung();
    // The log may be written from the server's own threads, so logs is touched under logMu, here
    // and in geloggt().
    u.prozessLog = [this](std::string_view zeile) {
      std::lock_guard l(logMu);
      logs.emplace_back(zeile);
    };
    // z and s are captured by value, so the loader stays usable after SetUp has returned.
    u.laden = [z, s](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      f.Interfaces = {s, z};
      project::Normalize(f, "1.0.2");
      return f;
    };
    server = std::make_unique<Server>("1.0.2", http.adresse(), "token", std::move(u));
    server->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    server->start();
    http.starten(server->Routes());
  }
  void TearDown() override {
    // The reverse of SetUp: no request may come in while the server stops.
    http.beenden();
    server->stop();
  }

  void online() {
    Antwort a = senden("POST", "/api/hardware/online");
    ASSERT_EQ(a.status, 200) << a.body;
  }
  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "") {
    // The request is written by hand, with the token the server was built with in the admin
    // header. Connection: close lets the reply end with the connection, and Content-Length is sent
    // even for an empty body.
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n";
    k += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    return zerlegen(anfrage(http.adresse(), k + std::string(body)));
  }
  size_t gesendet(uint8_t cmd) const { return fake.anfragen(cmd).size(); }
  // Looks for part of a line, so a test need not know the rest, such as the error text after a
  // colon.
  bool geloggt(const std::string& zeile) {
    std::lock_guard l(logMu);
    for (const std::string& z : logs)
      if (z.find(zeile) != std::string::npos) return true;
    return false;
  }

  fakes::FakeS88 fake{{.bus1 = {kanto()}}};
  std::unique_ptr<fakes::FakeZ21> z21;
  EchterHttpServer http;
  std::unique_ptr<Server> server;
  std::mutex logMu;
  std::vector<std::string> logs;
};

std::optional<json::Value> wert(const std::string& text) {
  json::Value v;
  if (!json::unmarshal(text, v)) return std::nullopt;
  return v;
}

// The shared checks come in a fixed order: the method first, then whether the drivers are online,
// then the body. That is why broken JSON gets 503 while offline.
TEST_F(S88Einrichtung, TheCommonCourseBeforeTheDriver) {
  for (const std::string& p : kPfade) {
    Antwort a = senden("GET", p);
    EXPECT_EQ(a.status, 405) << p;
    EXPECT_EQ(a.body, "Methode nicht erlaubt\n") << p;
    a = senden("POST", p, "{kaputt");
    EXPECT_EQ(a.status, 503) << p;
  }
  online();
  for (const std::string& p : kPfade) EXPECT_EQ(senden("GET", p).status, 405) << p;
  Antwort a = senden("POST", "/api/feedback/config", R"({"interfaceId":"gibtsnicht"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "kein S88-Interface gefunden\n");
  // 70 KiB is above the limit of 64 KiB and gets 413, before the content matters.
  a = senden("POST", "/api/feedback/config", std::string(70 * 1024, ' '));
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.body, "Anfrage zu groß (höchstens 64 KiB)\n");

  struct Absage {
    std::string pfad, body, text;
  };
  // The first rows name the station, which lacks the abilities; the later ones fail on their
  // values. Addresses run from 1 to 127 and thresholds from 0 to 255, with detection checked
  // before short: 256 and -1 together report detection. Without all, the channel must be 1 to 8.
  for (const Absage& f : std::vector<Absage>{
           {"/api/feedback/module/name", R"({"interfaceId":" z "})",
            "Dieses Gerät unterstützt kein Umbenennen"},
           {"/api/feedback/module/channel/name", R"({"interfaceId":"z"})",
            "Dieses Gerät unterstützt keine Kanal-Namen"},
           {"/api/feedback/module/thresholds", R"({"interfaceId":"z"})",
            "Dieses Modul hat keine einstellbaren Schwellen"},
           {"/api/feedback/module/thresholds/write", R"({"interfaceId":"z","all":true})",
            "Dieses Modul hat keine einstellbaren Schwellen"},
           {"/api/feedback/module/address", R"({"interfaceId":"z","address":3})",
            "Dieses Gerät unterstützt keine Adressvergabe"},
           {"/api/feedback/config", R"({"interfaceId":"z"})",
            "Dieses Gerät hat keine konfigurierbare Geräte-Config"},
           {"/api/feedback/config/write", R"({"interfaceId":"z","config":{}})",
            "Dieses Gerät hat keine konfigurierbare Geräte-Config"},
           {"/api/feedback/module/address", R"({"address":0})", "Adresse ungültig (1–127)"},
           {"/api/feedback/module/address", R"({"address":128})", "Adresse ungültig (1–127)"},
           {"/api/feedback/module/thresholds/write",
            R"({"address":5,"all":true,"detection":256,"short":-1})",
            "Erkennung-Schwelle ungültig (0–255)"},
           {"/api/feedback/module/thresholds/write", R"({"address":5,"all":true,"short":-1})",
            "Kurzschluss-Schwelle ungültig (0–255)"},
           {"/api/feedback/module/thresholds/write", R"({"address":5,"channel":9})",
            "Kanal fehlt/ungültig (1–8 oder all=true)"},
           {"/api/feedback/module/thresholds/write", R"({"address":5,"channel":0})",
            "Kanal fehlt/ungültig (1–8 oder all=true)"},
           {"/api/feedback/config/write", R"({"interfaceId":"s88"})", "Konfiguration fehlt"},
       }) {
    a = senden("POST", f.pfad, f.body);
    EXPECT_EQ(a.status, 400) << f.pfad << " " << f.body;
    EXPECT_EQ(a.body, f.text + "\n") << f.pfad << " " << f.body;
  }
  // The refused requests must stop in the server: the fake controller has seen neither command.
  EXPECT_EQ(gesendet(0xA1), 0u);
  EXPECT_EQ(gesendet(0xA9), 0u);
}

TEST_F(S88Einrichtung, NamesThresholdsAddressAndConfigurationReachTheController) {
  online();
  Antwort a = senden("POST", "/api/feedback/module/name",
                     R"({"interfaceId":"s88","address":5,"name":"  Nord  "})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true}\n");
  // The blanks around the name are trimmed for the device but kept in the log line.
  EXPECT_EQ(fake.modul(5)->name, "Nord");
  EXPECT_TRUE(geloggt("S88-Modul 5 umbenannt: \"  Nord  \""));

  // Without an interfaceId the request goes to the S88 controller, even though the station is
  // listed with feedback too.
  a = senden("POST", "/api/feedback/module/channel/name",
             R"({"address":5,"channel":2,"name":"Gleis 2"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(fake.modul(5)->kanalNamen.at(1), "Gleis 2");

  a = senden("POST", "/api/feedback/module/thresholds", R"({"address":5})");
  ASSERT_EQ(a.status, 200) << a.body;
  std::optional<json::Value> v = wert(a.body);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->find("address")->asNumber(), 5);
  ASSERT_EQ(v->find("channels")->asArray().size(), 8u);
  EXPECT_EQ(v->find("channels")->asArray()[7].find("short")->asNumber(), 15);

  // Without DCC on the track nothing is stored: three tries, then the hint.
  a = senden("POST", "/api/feedback/module/thresholds/write",
             R"({"address":5,"channel":3,"detection":40,"short":50,"railcom":60})");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(
      a.body,
      "Werte wurden nicht übernommen (Tipp: das Speichern braucht ein DCC-Signal am Gleis)\n");
  EXPECT_EQ(gesendet(0xA9), 3u);
  fake.dccSignal(true);
  a = senden("POST", "/api/feedback/module/thresholds/write",
             R"({"address":5,"channel":0,"all":true,"detection":40,"short":50,"railcom":60})");
  ASSERT_EQ(a.status, 200) << a.body;
  // The 3 writes of the failed attempt plus one for each of the 8 channels make 11: with the track
  // signal on, each write is taken at the first try. Channel 0 is accepted because all is set.
  EXPECT_EQ(gesendet(0xA9), 11u);
  v = wert(a.body);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->find("ok")->asBool());
  EXPECT_EQ(v->find("channels")->asArray()[0].find("railcom")->asNumber(), 60);
  EXPECT_TRUE(geloggt("S88-Modul 5 Schwellen gesetzt (Erk 40 / Kurz 50 / RC 60, alle Kanäle)"));

  // An address write that nobody answers, then one to a module in programming mode.
  a = senden("POST", "/api/feedback/module/address", R"({"address":7})");
  EXPECT_EQ(a.status, 502);
  EXPECT_NE(a.body.find("keine Antwort/abgelehnt — Modul im Programmiermodus? (Prog-Taste ~3 s): "),
            std::string::npos)
      << a.body;
  fake.progModus(5, true);
  a = senden("POST", "/api/feedback/module/address", R"({"address":7})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true,\"address\":7}\n");
  EXPECT_TRUE(fake.modul(7));

  a = senden("POST", "/api/feedback/config", "{}");
  ASSERT_EQ(a.status, 200) << a.body;
  v = wert(a.body);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->find("config")->find("baudrate")->asNumber(), 9700);
  a = senden("POST", "/api/feedback/config/write",
             R"({"config":{"bus1Length":1,"bus1OnDelay":25}})");
  ASSERT_EQ(a.status, 200) << a.body;
  const fakes::DravoEmpfang w = fake.anfragen(0x37).back();
  EXPECT_EQ(fakes::nutzlast(w), (Bytes{1, 0, 2, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0x25, 0xE4, 1, 0}));
  v = wert(a.body);
  ASSERT_TRUE(v && v->find("config"));
  // The answer shows 20 where 25 was asked for, so it does not simply echo the request.
  EXPECT_EQ(v->find("config")->find("bus1OnDelay")->asNumber(), 20);
  // The bus length is refused on the way to the device and not among the route's own checks, so
  // the answer is 502 rather than 400.
  a = senden("POST", "/api/feedback/config/write", R"({"config":{"bus1Length":49}})");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body, "Bus-Länge ungültig (0–48)\n");
  // A config that is null counts as given, unlike one that is absent, which the test before sees
  // refused with 400.
  a = senden("POST", "/api/feedback/config/write", R"({"config":null})");
  EXPECT_EQ(a.status, 200) << a.body;
}

// Errors from the driver or the device come back as 502 with their text, while input that the
// route itself refuses gets 400.
TEST_F(S88Einrichtung, DeviceErrorsAnswer502WithTheirText) {
  online();
  fake.skript(0xA2, fakes::DravoSkript{.nack = true});
  Antwort a = senden("POST", "/api/feedback/module/name", R"({"address":5,"name":"Süd"})");
  EXPECT_EQ(a.status, 502);
  // The held stream words its refusal without "Kommando", a one-shot request (the stream not
  // yet up after going online) with it.
  EXPECT_THAT(a.body, testing::MatchesRegex("vom S88-Vortell abgelehnt \\(Modul 5 an Adresse "
                                            "bekannt\\?\\): NACK für (Kommando )?0xA2: vom "
                                            "Gerät abgelehnt \\(NACK\\)\n"));
  // A refusal is final: unlike thresholds that were not taken over, the name is sent just once.
  EXPECT_EQ(gesendet(0xA2), 1u);
  EXPECT_TRUE(geloggt("S88-Modul 5 umbenennen fehlgeschlagen: "));
  // A refused name that the controller has already counts as stored.
  a = senden("POST", "/api/feedback/module/name", R"({"address":5,"name":" Ost "})");
  // Ost is the name the fake module has from the start, and the comparison uses the trimmed name.
  EXPECT_EQ(a.status, 200) << a.body;

  a = senden("POST", "/api/feedback/module/name", R"({"address":5,"name":"12345678901234567"})");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body, "Name zu lang (max. 16 Zeichen)\n");
  // A control character is refused before anything reaches the controller.
  const size_t vorher = gesendet(0xA2);
  for (const char* pfad : {"/api/feedback/module/name", "/api/feedback/module/channel/name"}) {
    // The raw string holds a JSON escape, which the parser turns into a real NUL inside the name.
    a = senden("POST", pfad, R"({"address":5,"channel":1,"name":"S\u0000d"})");
    EXPECT_EQ(a.status, 400) << pfad;
    EXPECT_EQ(a.body, "Der Name darf keine Steuerzeichen enthalten.\n") << pfad;
  }
  EXPECT_EQ(gesendet(0xA2), vorher);

  // The scripted reply has three bytes but is reported as 2, so the first is not counted as
  // threshold data. A full reply needs 3 values for each of the 8 channels, which makes 24.
  fake.skript(0xA8, fakes::DravoSkript{.payload = {2, 0, 0}});
  a = senden("POST", "/api/feedback/module/thresholds", R"({"address":5})");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body, "Schwellen-Antwort zu kurz (2 Bytes, brauche 24)\n");
}

}  // namespace
}  // namespace talvor::server
