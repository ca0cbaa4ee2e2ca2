// The device firmware routes over real HTTP: the program's server with a fake device on its
// bootloader port and the local HTTPS download server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/crypto.h"
#include "base/format.h"
#include "dravo/packet.h"
#include "fakes/dravo_geraet.h"
#include "fakes/firmware_server.h"
#include "fakes/intel_hex.h"
#include "project/fixtures.h"
#include "server/firmware/firmware.h"
#include "server/http_anfrage.h"
#include "server/server.h"
#include "server/sirdal/betrieb.h"
#include "server/treiber/treiber.h"
#include "server/zugriff/rollen.h"
#include "server/zugriff/zugriff.h"

namespace talvor::server {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A little application in Intel HEX.
std::string hexApp() {
  // The record checks out: the values 0x00 to 0x0F sum to 0x78, the count 0x10 makes 0x88, and
  // 0x100 - 0x88 gives the closing checksum 0x78. Its 16 data bytes are the "16 Byte Code" in the
  // flash test's final status.
  return ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n";
}

// Each test gets its own Server behind a real HTTP listener. Tests add devices with interfaceDazu,
// call routes with rufen and follow a started job with ende, because a start answers 200 while the
// flashing still goes on.
class FirmwareHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<Server>(
        "1.0.2", http_.adresse(), "geheim",
        stilleUmgebung([this](std::string_view n) -> std::string {
          if (n == "TALVOR_FIRMWARE_SERVER") return srv.basis();
          if (n == "TALVOR_TEST_CA") return ca.datei();
          if (n == "HOME") return heim.pfad();
          return "";
        }));
    http_.starten(server->Routes());
    server->start();
  }
  void TearDown() override {
    // Ending HTTP first keeps requests from reaching a server that has already stopped.
    http_.beenden();
    server->stop();
  }

  void interfaceDazu(const std::string& id, int64_t typ, const std::string& fw,
                     const std::string& host, bool online = false) {
    // The server is already running, so the project and the statuses are changed under server->mu,
    // and statusesLocked is used inside that same lock.
    base::MutexLock l(server->mu);
    project::Interface i;
    i.ID = id;
    i.Name = "Gerät " + id;
    i.DeviceID = typ;
    i.Firmware = fw;
    i.Host = host;
    server->project.Interfaces.push_back(i);
    if (online) server->treiber().statusesLocked()[id].Online = true;
  }
  Antwort rufen(const std::string& methode, const std::string& ziel, const std::string& body = "") {
    return zerlegen(anfrage(http_.adresse(), adminAnfrage(methode, ziel, body)));
  }
  SseStrom fortschritt() {
    return sseOeffnen(http_.adresse(),
                      adminAnfrage("GET", "/api/device/firmware/progress", "", false));
  }
  // The last progress event of the job, once it is done (none within the time).
  std::optional<json::Value> ende(std::chrono::seconds frist) {
    SseStrom s = fortschritt();
    // The limit applies to each wait for an event, so a job that keeps reporting may take longer
    // in total. If the events stop before one with done set, the last one seen is returned, so
    // callers also check the final status or err.
    std::optional<json::Value> letztes;
    while (std::optional<json::Value> e = s.naechstes("progress", frist)) {
      letztes = e;
      if (e->find("done")->asBool()) break;
    }
    return letztes;
  }
  void katalog(const std::string& ordner, const std::string& kanal, const std::string& json) {
    srv.setzen("/downloads/" + ordner + "/versions.json." + kanal, {.body = json});
  }

  // srv is built from ca and so stands below it. Destruction runs in reverse: the server goes
  // first, then the listener, the folder and the fakes that its environment lookup reads.
  fakes::TestZertifikatStelle ca;
  fakes::FakeFirmwareServer srv{ca};
  project::testing::TempOrdner heim;
  EchterHttpServer http_;
  std::unique_ptr<Server> server;
};

TEST_F(FirmwareHttp, InfoReportsDeviceAndServer) {
  // The bootloader port is fixed, so the devices in this file are told apart by loopback address:
  // the fakes end in 1 to 4, and the one ending in 9 has no fake and plays the silent device.
  fakes::FakeDravo geraet({.host = "127.171.0.1", .bootPort = dravo::kBootloaderPort,
                           .firmware = false, .type = 10, .major = 6,
                           .lader = fakes::DravoLader{.esp32 = true}});
  // Both entries point to the same fake. For "alt" the stored firmware 5.3 rules out an online
  // folder, while the device part comes from the live answer, which is the NV edition at 06.02.01.
  // The two halves of the reply can therefore disagree.
  interfaceDazu("alt", 10, "5.3", "127.171.0.1");
  interfaceDazu("nv", 10, "6.0.0", "127.171.0.1");
  interfaceDazu("ostrel", 3, "1.2", "127.171.0.9");
  // 6.1.10 must come out ahead of 6.1.9 although it is listed second and sorts lower as text. Its
  // entry is empty, so its size is reported as 0.
  katalog("Dravo-S88-VortNV", "stable",
          R"({"versions":{"6.1.9":{"appFileRepo":{"resources":[{"size":4096}]}},"6.1.10":{}}})");

  Antwort a = rufen("GET", "/api/device/firmware/info?id=alt");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body, HasSubstr(R"("serverError":"Für diesen Gerätetyp ist kein Online-Update )"
                                R"(hinterlegt (nur Datei).")"));
  EXPECT_THAT(a.body, HasSubstr(R"("device":{"type":10,"version":"06.02.01","bootloader":false},)"
                                R"("deviceName":"Dravo-S88-Vortell NV")"));

  a = rufen("GET", "/api/device/firmware/info?id=nv");
  EXPECT_THAT(a.body, HasSubstr(R"("server":{"channel":"stable","folder":"Dravo-S88-VortNV",)"
                                R"("versions":[{"version":"6.1.10","size":0},)"
                                R"({"version":"6.1.9","size":4096}],"latest":"6.1.10"})"));

  // A failure on one side does not hide the other: the silent device and the missing beta
  // catalogue each leave their own message in one reply.
  a = rufen("GET", "/api/device/firmware/info?id=ostrel&channel=beta");
  EXPECT_THAT(a.body, HasSubstr(R"("deviceError":"Gerät antwortet nicht auf Port 11090 — aus )"
                                R"(oder nicht erreichbar.")"));
  EXPECT_THAT(a.body, HasSubstr("Für dieses Gerät liegt noch keine Firmware auf dem Server "
                                "(Dravo-Ostrel, beta)."));
  EXPECT_EQ(rufen("GET", "/api/device/firmware/info?id=nix").status, 400);
}

TEST_F(FirmwareHttp, StartRefusalsAndTheJobSlot) {
  EXPECT_EQ(rufen("GET", "/api/device/firmware/progress").body, "kein Firmware-Update aktiv\n");
  interfaceDazu("an", 3, "1.2", "127.171.0.9", true);
  interfaceDazu("pravik", 9, "2.1.0", "127.171.0.9");
  interfaceDazu("ostrel", 3, "1.2", "127.171.0.9");
  interfaceDazu("nv", 10, "6.0.0", "127.171.0.9");

  Antwort a = rufen("POST", "/api/device/firmware/start", R"({"id":"an"})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, "Bitte das Gerät zuerst OFFLINE schalten — es startet beim Update neu.\n");
  a = rufen("POST", "/api/device/firmware/start", R"({"id":"pravik"})");
  EXPECT_EQ(a.status, 409);
  EXPECT_THAT(a.body, HasSubstr("TALVOR spielt ihm keine Firmware auf."));
  // The two refusals above came before the job slot was taken, so there is still no job to follow.
  EXPECT_EQ(rufen("GET", "/api/device/firmware/progress").status, 404);
  EXPECT_EQ(rufen("GET", "/api/device/firmware/start").status, 405);

  // This refusal comes later than the ones above: the slot is already taken when the missing
  // version is noticed. The job is closed with "Start abgebrochen", so a listener gets a final
  // event and the next start is not blocked.
  a = rufen("POST", "/api/device/firmware/start", R"({"id":"ostrel"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "Version fehlt\n");
  SseStrom s = fortschritt();
  std::optional<json::Value> e = s.naechstes("progress");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->find("done")->asBool());
  EXPECT_EQ(e->find("err")->asString(), "Start abgebrochen");
  EXPECT_FALSE(s.naechstes("progress", 1s));  // the stream has ended

  a = rufen("POST", "/api/device/firmware/start", R"({"id":"nv","hexText":":00000001FF"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_THAT(a.body, HasSubstr("ist binär — bitte als Datei oder vom Server wählen"));

  const std::string gross = heim.pfad() + "/gross.hex";
  // 8388609 is 8 * 1024 * 1024 + 1, one byte over 8 MiB. The temporary stream closes at the end of
  // the statement, so the file is complete before the request names it.
  std::ofstream(gross) << std::string(8388609, 'x');
  a = rufen("POST", "/api/device/firmware/start", R"({"id":"ostrel","filePath":")" + gross + "\"}");
  EXPECT_EQ(a.body, "Datei zu groß\n");

  // A file wins over a text: the file reads, then the silent device ends the job.
  const std::string datei = heim.pfad() + "/app.hex";
  std::ofstream(datei) << hexApp();
  a = rufen("POST", "/api/device/firmware/start",
            R"({"id":"ostrel","hexText":"kaputt","filePath":")" + datei + "\"}");
  ASSERT_EQ(a.status, 200) << a.body;
  std::optional<json::Value> letztes = ende(10s);
  ASSERT_TRUE(letztes && letztes->find("err"));
  EXPECT_THAT(letztes->find("err")->asString(), HasSubstr("Gerät antwortet nicht auf 11090: "));

  // Another kind of firmware job is running.
  {
    base::MutexLock l(server->mu);
    // The planted job is never finished, so the slot stays occupied without a device having to be
    // slow.
    server->firmware().firmwareJob = std::make_shared<fwJob>();
  }
  a = rufen("POST", "/api/device/firmware/start", R"({"id":"ostrel","hexText":"x"})");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, "Es läuft bereits ein Firmware-Update\n");
}

TEST_F(FirmwareHttp, BrowseAndPick) {
  namespace fs = std::filesystem;
  const std::string ordner = heim.pfad() + "/fw";
  fs::create_directories(ordner + "/leer");
  fs::create_directories(ordner + "/Unter");
  // The folder holds six things: two directories, two firmware files, a text file and a dot file.
  // The default listing shows the first four; all=1 adds one, so one is still held back.
  std::ofstream(ordner + "/B.HEX") << "abc";
  std::ofstream(ordner + "/a.bin") << "";
  std::ofstream(ordner + "/notiz.txt") << "x";
  std::ofstream(ordner + "/.versteckt.hex") << "x";

  // The trailing slash is dropped from the returned path, so the parent is the folder above and
  // not the same folder again.
  Antwort a = rufen("GET", "/api/device/firmware/browse?path=" + ordner + "/leer/");
  EXPECT_EQ(a.body, R"({"ok":true,"path":")" + ordner + R"(/leer","parent":")" + ordner +
                        R"(","entries":[]})" + "\n");
  a = rufen("GET", "/api/device/firmware/browse?path=" + ordner);
  EXPECT_EQ(a.json().find("entries")->asArray().size(), 4u);
  // Directories come first, then files, both sorted without regard to case: by byte value "Unter"
  // would precede "leer" and "B.HEX" would precede "a.bin".
  EXPECT_THAT(a.body, HasSubstr(R"("entries":[{"name":"leer","path":")" + ordner +
                                R"(/leer","dir":true},{"name":"Unter",)"));
  // The empty a.bin carries no size field, while B.HEX reports its 3 bytes and counts as firmware
  // despite the upper-case extension.
  EXPECT_THAT(a.body, HasSubstr(R"({"name":"a.bin","path":")" + ordner +
                                R"(/a.bin","dir":false,"isHex":true},{"name":"B.HEX","path":")" +
                                ordner + R"(/B.HEX","dir":false,"size":3,"isHex":true}]})"));
  EXPECT_EQ(rufen("GET", "/api/device/firmware/browse?path=" + ordner + "&all=1")
                .json()
                .find("entries")
                ->asArray()
                .size(),
            5u);
  a = rufen("GET", "/api/device/firmware/browse?path=/");
  EXPECT_THAT(a.body, HasSubstr(R"("path":"/","parent":"")"));
  // Without a path the listing starts at HOME, which the fixture sets to the temporary folder.
  a = rufen("GET", "/api/device/firmware/browse");
  EXPECT_THAT(a.body, HasSubstr(R"("path":")" + heim.pfad() + "\""));
  EXPECT_EQ(rufen("GET", "/api/device/firmware/browse?path=/gibt/es/nicht").status, 400);

  EXPECT_EQ(rufen("GET", "/api/device/firmware/pick").body, "{\"ok\":true,\"native\":false}\n");
  std::string gefragt;
  // Setting a picker turns native from false to true. The lambda holds gefragt by reference, so it
  // may be called only while this test body runs.
  server->sirdal().SetNativeFilePicker(
      [&gefragt](std::string_view titel, std::string_view filter, std::string_view muster) {
        gefragt = std::string(titel) + "|" + std::string(filter) + "|" + std::string(muster);
        return base::Result<std::string>("/fw/neu.hex");
      });
  EXPECT_EQ(rufen("GET", "/api/device/firmware/pick").body,
            "{\"ok\":true,\"native\":true,\"path\":\"/fw/neu.hex\"}\n");
  EXPECT_EQ(gefragt, "Firmware-Datei wählen|Firmware (*.hex *.bin)|*.hex;*.bin");
}

TEST_F(FirmwareHttp, AStartFromTheServerFlashesTheDevice) {
  // The fake starts at 1.0.0 and is given 2.4.1 for afterwards; the final status must name the
  // latter, written with two digits per part.
  fakes::FakeDravo geraet({.host = "127.171.0.2", .bootPort = dravo::kBootloaderPort,
                           .firmware = false, .type = 3, .major = 1, .minor = 0, .patch = 0,
                           .lader = fakes::DravoLader{.nachher = {2, 4, 1}}});
  interfaceDazu("ostrel", 3, "1.0.0", "127.171.0.2");
  const std::string hex = hexApp();
  // The manifest names no repository, so relativeUrl is resolved against the device's folder on
  // the download server, where the next statement puts the file.
  katalog("Dravo-Ostrel", "stable",
          R"({"versions":{"2.4.1":{"appFileRepo":{"resources":[{"sha256":")" +
              base::sha256Hex(hex) + R"(","relativeUrl":"ostrel-2.4.1.hex"}]}}}})");
  srv.setzen("/downloads/Dravo-Ostrel/ostrel-2.4.1.hex", {.body = hex});

  Antwort a = rufen("POST", "/api/device/firmware/start",
                    R"({"id":"ostrel","version":"2.4.1","channel":"stable"})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, "{\"ok\":true}\n");
  std::optional<json::Value> letztes = ende(20s);
  ASSERT_TRUE(letztes);
  // The message after << is evaluated only when the expectation fails, so an absent err is not
  // dereferenced in the good case.
  EXPECT_FALSE(letztes->find("err")) << letztes->find("err")->asString();
  EXPECT_EQ(letztes->find("percent")->asNumber(), 100);
  EXPECT_EQ(letztes->find("status")->asString(), "Fertig — Gerät meldet v02.04.01 (16 Byte Code).");
  EXPECT_TRUE(geraet.laderFertig());
}

// A file whose data are meant for another address, or that holds a record type Intel HEX does
// not have, is refused before a job starts, naming the line: no block reaches the device.
TEST_F(FirmwareHttp, DataForAnotherAddressAreNeverFlashed) {
  fakes::FakeDravo geraet({.host = "127.171.0.3", .bootPort = dravo::kBootloaderPort,
                           .firmware = false, .type = 3, .major = 1, .minor = 0, .patch = 0,
                           .lader = fakes::DravoLader{.nachher = {2, 4, 1}}});
  interfaceDazu("ostrel", 3, "1.0.0", "127.171.0.3");
  // 64 bytes behind an extended address record for 0x100000.
  const std::string weit = fakes::hexRecord(0, 0, {1}) + fakes::hexRecord(4, 0, {0x00, 0x10}) +
                           fakes::hexRecord(0, 0, std::vector<uint8_t>(64, 0x5A)) +
                           fakes::hexRecord(1, 0, {});
  // The first record is valid in both files, so the line number in the message points at the
  // offending record itself. In weit the type 4 record supplies the upper 16 bits: 0x0010 << 16
  // puts the data at 0x100000 although their own offset is 0.
  const std::string sieben = fakes::hexRecord(0, 0, {1}) + fakes::hexRecord(7, 0, {0}) +
                             fakes::hexRecord(1, 0, {});
  for (const auto& [hex, fehler] : std::vector<std::pair<std::string, std::string>>{
           {weit, "Zeile 3: Daten bei 0x100000 liegen außerhalb des Flash-Bereichs "
                  "(0x0000–0xDFFF) — falsche Datei?"},
           {sieben, "Zeile 2: unbekannter Record-Typ 0x07 — falsche Datei?"}}) {
    // marshal supplies the quotes and escapes the line breaks, which a JSON string may not hold
    // raw.
    Antwort a = rufen("POST", "/api/device/firmware/start",
                      R"({"id":"ostrel","hexText":)" + *json::marshal(hex) + "}");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, "Firmware-Datei unbrauchbar: " + fehler + "\n");
  }
  // npos means the image holds no byte other than 0xFF, so nothing was written to it.
  EXPECT_EQ(geraet.laderAbbild().find_first_not_of('\xFF'), std::string::npos);
  EXPECT_FALSE(geraet.laderFertig());
}

TEST_F(FirmwareHttp, ANetworkEditionTakesItsImageOnTheEspPath) {
  fakes::FakeDravo geraet({.host = "127.171.0.4", .bootPort = dravo::kBootloaderPort,
                           .firmware = false, .type = 10, .major = 6, .minor = 0, .patch = 1,
                           .lader = fakes::DravoLader{.esp32 = true}});
  interfaceDazu("nv", 10, "6.0.1", "127.171.0.4");
  // An application image with its descriptor: magic, version, product.
  std::string bild(262144, '\x5A');
  // Each replace puts in as many bytes as it takes out, so the offsets hold. "6.1.2" plus 27 zeros
  // and "S88VortellNV" plus 20 zeros both fill 32 bytes; the version field at 48 thus ends at 80,
  // where the product begins.
  bild[0] = '\xE9';
  const std::string magie = "\x32\x54\xCD\xAB";
  bild.replace(32, 4, magie);
  bild.replace(48, 32, std::string("6.1.2") + std::string(27, '\0'));
  bild.replace(80, 32, std::string("S88VortellNV") + std::string(20, '\0'));
  const std::string datei = heim.pfad() + "/nv.bin";
  std::ofstream(datei, std::ios::binary) << bild;

  Antwort a = rufen("POST", "/api/device/firmware/start", R"({"id":"nv","filePath":")" + datei + "\"}");
  ASSERT_EQ(a.status, 200) << a.body;
  std::optional<json::Value> letztes = ende(30s);
  ASSERT_TRUE(letztes);
  EXPECT_FALSE(letztes->find("err")) << letztes->find("err")->asString();
  // 6.1.2 is the version written into the image at offset 48, not the 6.0.1 that the fake and the
  // project began with.
  EXPECT_EQ(letztes->find("status")->asString(), "Fertig — das Gerät meldet v6.1.2.");
  // Comparing the whole length from offset 0 also catches a missing or misplaced block; what lies
  // behind the image is left open.
  EXPECT_EQ(geraet.laderAbbild().substr(0, bild.size()), bild);
}

// Every firmware route is the administrator's: an "operate" session gets none of them.
TEST(FirmwareZugriff, OnlyAdministrators) {
  const auto sitzung = [](std::string_view rolle) {
    BrowserSession s;
    s.role = rolle;
    // The capabilities are derived from the role, not listed by hand, so the check below covers
    // what the role really grants.
    s.capabilities = capabilitiesFor(rolle, false, kHostOnly);
    return s;
  };
  const BrowserSession bed = sitzung("operate"), admin = sitzung("admin");
  for (const char* pfad :
       {"/api/device/firmware/info", "/api/device/firmware/pick", "/api/device/firmware/browse",
        "/api/device/firmware/start", "/api/device/firmware/progress",
        "/api/feedback/firmware/serverinfo", "/api/feedback/firmware/start",
        "/api/feedback/firmware/progress", "/api/feedback/firmware/reboot"}) {
    // Both methods are tried on each path, even pairs the route itself refuses, such as GET on the
    // device start (405): the access answer here does not depend on the method.
    for (const char* methode : {"GET", "POST"}) {
      EXPECT_FALSE(sessionAllowedForRequest(pfad, methode, bed)) << pfad << " " << methode;
      EXPECT_TRUE(sessionAllowedForRequest(pfad, methode, admin)) << pfad << " " << methode;
    }
  }
}

}  // namespace
}  // namespace talvor::server
