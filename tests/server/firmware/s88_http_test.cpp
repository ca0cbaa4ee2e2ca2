// The S88-module firmware routes over real HTTP against the fake S88 controller with its
// modules and firmware session on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "base/format.h"
#include "dravo/packet.h"
#include "fakes/fake_s88.h"
#include "fakes/firmware_server.h"
#include "project/fixtures.h"
#include "project/normalize.h"
#include "server/http_anfrage.h"
#include "server/server.h"
#include "server/treiber/treiber.h"
#include "server/zugriff/fixture.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Both files have valid checksums, for example 0x03 + 0x01 + 0x02 + 0x03 = 0x09 and 0x100 - 0x09 =
// 0xF7, and their contents differ.
const std::string kBusHex = ":03000000010203F7\n:00000001FF\n";
const std::string kTrackHex = ":0100000007F8\n:00000001FF\n";

// The server drives a fake controller with one module at address 5. Tests bring the bus online
// first, post a start as a form or as JSON, and read the outcome from the progress stream, since
// many errors appear only there.
class S88FirmwareHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::S88Modul m{.adresse = 5, .typ = 0x31, .name = "Ost"};
    m.identitaet = {10, 0x71, 1, 2, 3};
    // The bootloader port is fixed: tests that run at once each take an address of their own.
    s88 = std::make_unique<fakes::FakeS88>(fakes::FakeS88::Optionen{
        .host = eigeneLoopback(171), .bootPort = dravo::kBootloaderPort, .bus1 = {m}});
    // The host and port are read from the running fake, so it has to be created before the
    // interface.
    project::Interface i = project::testing::itf("s88", "Melderbox");
    i.DeviceID = 10;
    i.Host = s88->host();
    i.Port = s88->port();
    i.Transport = "tcp";
    i.Firmware = "6.2.1";
    i.Enabled = true;
    i.Capabilities = {"feedback"};
    ServerUmgebung u = stilleUmgebung([this](std::string_view n) -> std::string {
      if (n == "TALVOR_FIRMWARE_SERVER") return srv.basis();
      if (n == "TALVOR_TEST_CA") return ca.datei();
      return "";
    });
    // This loader hands the server a project made in memory. It holds its own copy of i because it
    // outlives SetUp, and it normalises the file so that the server gets a complete project.
    u.laden = [i](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      f.Interfaces = {i};
      project::Normalize(f, "1.0.2");
      return f;
    };
    server = std::make_unique<Server>("1.0.2", http.adresse(), "token", std::move(u));
    // The listener starts last, so this setting and the started server are in place before the
    // first request arrives.
    server->zugriff().browserSessions().setLokalTest(lokalOhneFernKopf);
    server->start();
    http.starten(server->Routes());
  }
  void TearDown() override {
    http.beenden();
    server->stop();
  }
  std::string kopf(std::string_view methode, std::string_view pfad, std::string_view body,
                   std::string_view typ = "application/json", bool schliessen = true) {
    // The request is written by hand so that the body can be JSON or a multipart form. The admin
    // header carries the token given to the Server above. The progress stream leaves out
    // "Connection: close" through schliessen.
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n";
    k += "Content-Type: " + std::string(typ) + "\r\n";
    k += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (schliessen) k += "Connection: close\r\n";
    return k + "\r\n" + std::string(body);
  }
  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "",
                 std::string_view typ = "application/json") {
    return zerlegen(anfrage(http.adresse(), kopf(methode, pfad, body, typ)));
  }
  void online() {
    Antwort a = senden("POST", "/api/hardware/online");
    // A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(a.status, 200) << a.body;
  }
  // A multipart form: plain values and files.
  Antwort hochladen(const std::vector<std::pair<std::string, std::string>>& werte,
                    const std::vector<std::pair<std::string, std::string>>& dateien) {
    // The boundary must not occur in a value or file. Each part opens with "--" and the boundary,
    // and the closing one has "--" behind it as well; without that the form would have no end.
    const std::string g = "grenze42";
    std::string b;
    for (const auto& [n, v] : werte)
      b += "--" + g + "\r\nContent-Disposition: form-data; name=\"" + n + "\"\r\n\r\n" + v + "\r\n";
    for (const auto& [n, v] : dateien)
      b += "--" + g + "\r\nContent-Disposition: form-data; name=\"" + n + "\"; filename=\"" + n +
           ".hex\"\r\nContent-Type: application/octet-stream\r\n\r\n" + v + "\r\n";
    b += "--" + g + "--\r\n";
    return senden("POST", "/api/feedback/firmware/start", b,
                  "multipart/form-data; boundary=" + g);
  }
  std::optional<json::Value> ende() {
    SseStrom s = sseOeffnen(http.adresse(),
                            kopf("GET", "/api/feedback/firmware/progress", "", "text/plain", false));
    std::optional<json::Value> letztes;
    // The 20 s apply to each event, not to the whole transfer. Without a done event the last one
    // seen is returned.
    while (std::optional<json::Value> e = s.naechstes("progress", 20s)) {
      letztes = e;
      if (e->find("done")->asBool()) break;
    }
    return letztes;
  }

  fakes::TestZertifikatStelle ca;
  fakes::FakeFirmwareServer srv{ca};
  std::unique_ptr<fakes::FakeS88> s88;
  EchterHttpServer http;
  std::unique_ptr<Server> server;
};

TEST_F(S88FirmwareHttp, AnUploadReachesTheModuleAndTheRestartFollows) {
  online();
  const auto vorher = std::chrono::steady_clock::now();
  Antwort a = hochladen({{"interfaceId", "s88"}, {"address", "5"}},
                        {{"mainhex", kBusHex}, {"trackhex", kTrackHex}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true}\n");
  // The job is still running here: the bus refuses a refresh, and the device firmware route
  // refuses too, so the two kinds of update exclude each other.
  Antwort gesperrt = senden("POST", "/api/feedback/refresh", R"({"interfaceId":"s88"})");
  EXPECT_EQ(gesperrt.body, "Firmware-Update läuft – S88.2-Bus gesperrt\n");
  EXPECT_EQ(senden("POST", "/api/device/firmware/start", R"({"id":"s88"})").status, 409);

  std::optional<json::Value> e = ende();
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->find("err")) << e->find("err")->asString();
  // The job ends at "uploaded" and leaves the restart to a separate request, because the booster
  // has to be switched on in between.
  EXPECT_EQ(e->find("phase")->asString(), "uploaded");
  EXPECT_EQ(e->find("status")->asString(),
            "Upload fertig — jetzt Booster einschalten, dann Neustart.");
  const auto dauer = std::chrono::steady_clock::now() - vorher;
  // The duration is printed for information; no expectation depends on it.
  std::printf("S88-Übertragung: %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(dauer).count()));
  ASSERT_EQ(s88->anfragen(0xAC).size(), 1u);
  // Behind the first three bytes the request carries just the module address, 5.
  EXPECT_EQ(s88->anfragen(0xAC)[0].raw.substr(3), std::string("\x05"));
  EXPECT_TRUE(s88->modul(5)->fwGeprueft);
  // The lock on the bus is gone once the job is done.
  EXPECT_EQ(senden("POST", "/api/feedback/refresh", R"({"interfaceId":"s88"})").status, 200);

  a = senden("POST", "/api/feedback/firmware/reboot", R"({"interfaceId":"s88","address":5})");
  EXPECT_EQ(a.body, "{\"ok\":true}\n");
  // A count of 1 shows that the upload did not restart the module by itself.
  EXPECT_EQ(s88->modul(5)->neustarts, 1);
  // With the controller silent on 0xAC the restart cannot be confirmed, and the route answers 502.
  s88->skript(0xAC, {.still = true});
  a = senden("POST", "/api/feedback/firmware/reboot", R"({"interfaceId":"s88","address":5})");
  EXPECT_EQ(a.status, 502);
}

TEST_F(S88FirmwareHttp, StartRefusals) {
  // Without the bus online the start is refused at once with 503.
  Antwort a = hochladen({{"address", "5"}}, {{"mainhex", kBusHex}, {"trackhex", kTrackHex}});
  EXPECT_EQ(a.status, 503);
  online();
  a = hochladen({{"interfaceId", "s88"}, {"address", "5"}}, {{"mainhex", kBusHex}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "Track-CPU HEX fehlt (für Kanto-8 v2/-P v2 Pflicht)\n");
  // The missing track file is noticed after the job slot was taken, so the progress stream still
  // gets a closing event.
  std::optional<json::Value> e = ende();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->find("err")->asString(), "Start abgebrochen");
  // 0 and 128 lie just outside 1 to 127; a value that is no number gets the same text.
  for (const char* adr : {"0", "128", "x"}) {
    a = hochladen({{"interfaceId", "s88"}, {"address", adr}},
                  {{"mainhex", kBusHex}, {"trackhex", kTrackHex}});
    EXPECT_EQ(a.body, "Adresse ungültig (1–127)\n") << adr;
  }
  project::testing::TempOrdner ordner;
  const std::string genau = ordner.pfad() + "/genau.hex", zuViel = ordner.pfad() + "/mehr.hex";
  // 8388608 is 8 * 1024 * 1024. This size is still accepted and one byte more is not, and the
  // message names the file that is too large.
  std::ofstream(genau) << std::string(8388608, 'x');
  std::ofstream(zuViel) << std::string(8388609, 'x');
  a = senden("POST", "/api/feedback/firmware/start",
             R"({"interfaceId":"s88","address":5,"busPath":")" + zuViel + R"(","trackPath":")" +
                 genau + "\"}");
  EXPECT_EQ(a.body, "Bus-CPU-Datei: Datei zu groß\n");
  a = senden("POST", "/api/feedback/firmware/start",
             R"({"interfaceId":"s88","address":5,"busPath":")" + genau + R"(","trackPath":")" +
                 genau + "\"}");
  EXPECT_EQ(a.body, "{\"ok\":true}\n");
  // The content is judged inside the job: a file full of "x" passes the size check and the start
  // answers ok, and then the job reports the invalid HEX. The device route differs by refusing bad
  // HEX text with a 400.
  e = ende();
  ASSERT_TRUE(e);
  EXPECT_THAT(e->find("err")->asString(), HasSubstr("Bus-CPU HEX ungültig: "));

  // Data meant for another address than their record's, and a record type Intel HEX does not
  // have: refused naming the line, before the bootloader is asked for.
  const std::string weit = ":03000000010203F7\n:020000040010EA\n:0100000007F8\n:00000001FF\n";
  // The checksum is right (0x01 + 0x07 = 0x08, and 0x100 - 0x08 = 0xF8), so the record type is the
  // one thing wrong.
  const std::string sieben = ":0100000007F8\n:0100000700F8\n:00000001FF\n";
  // In the second case the bus file is good, so the error must come from the track file.
  for (const auto& [haupt, gleis, fehler] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {weit, kTrackHex,
            "Bus-CPU HEX ungültig: HEX Zeile 3: Adresse 0x100000 außerhalb der CPU-Größe 0x1E00 "
            "— falsche/zu große Datei?"},
           {kBusHex, sieben, "Track-CPU HEX ungültig: HEX Zeile 2: unbekannter Record-Typ 0x07"}}) {
    a = hochladen({{"interfaceId", "s88"}, {"address", "5"}},
                  {{"mainhex", haupt}, {"trackhex", gleis}});
    ASSERT_EQ(a.status, 200) << a.body;
    e = ende();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->find("err")->asString(), fehler);
  }
  // This covers all the starts above: none got as far as the 0xAC request, and neither CPU
  // received data.
  EXPECT_TRUE(s88->anfragen(0xAC).empty());
  EXPECT_EQ(s88->modul(5)->fwBus, "");
  EXPECT_EQ(s88->modul(5)->fwTrack, "");
}

TEST_F(S88FirmwareHttp, ServerInfo) {
  // The type comes from the query alone, so neither a device nor an online bus is needed.
  EXPECT_EQ(senden("GET", "/api/feedback/firmware/serverinfo?type=50").body,
            "{\"ok\":true,\"supported\":false}\n");
  srv.setzen("/downloads/Dravo-Kanto-8-V2/versions.json.stable",
             {.body = R"({"versions":{"1.9":{},"1.10":{}}})"});
  // Type 49 is 0x31, the type of the fixture's module. "BETA" falls back to stable, as in the
  // catalogue tests.
  EXPECT_EQ(senden("GET", "/api/feedback/firmware/serverinfo?type=49&channel=BETA").body,
            "{\"ok\":true,\"supported\":true,\"channel\":\"stable\",\"folder\":"
            "\"Dravo-Kanto-8-V2\",\"versions\":[{\"version\":\"1.10\"},{\"version\":\"1.9\"}],"
            "\"latest\":\"1.10\"}\n");
  // A type that has a folder but no catalogue still answers ok and supported, with the reason in
  // error.
  EXPECT_EQ(senden("GET", "/api/feedback/firmware/serverinfo?type=52").body,
            "{\"ok\":true,\"supported\":true,\"error\":\"keine Firmware auf dem Server\"}\n");
}

}  // namespace
}  // namespace talvor::server
