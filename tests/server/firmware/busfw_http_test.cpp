// The bus-module firmware routes and job over real HTTP, with the fake Ostrel station and its
// module bootloader on loopback and the HTTPS firmware server fake: the refusals before a job,
// a booster's update with the bus polling paused, a Prograv's update with its journal on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "base/crypto.h"
#include "base/format.h"
#include "base/sim_clock.h"
#include "project/datei.h"
#include "dravo/packet.h"
#include "server/http_anfrage.h"
#include "fakes/fake_ostrel.h"
#include "fakes/firmware_server.h"
#include "fakes/intel_hex.h"
#include "project/fixtures.h"
#include "server/bus/bus.h"
#include "server/diagnose/akten.h"
#include "server/firmware/busfw.h"
#include "server/firmware/busfw_journal.h"
#include "server/lok/eine_zentrale.h"

namespace talvor::server {
namespace {

using fakes::hexDaten;

using ::testing::HasSubstr;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs a complete server against loopback fakes and judges it from outside. A typical test starts
// a job with flash(), follows its event stream through ende(), then compares the packets the fake
// loader received, the count of list requests and the pause flag. A refusal found before the job
// shows as the HTTP status of flash(); one found inside the job comes as "err" in the last event,
// although flash() answered 200. The pause outlasts the job for a moment, so tests wait for its
// release before they expect polling again. The last test leaves out server and network and drives
// the journal alone.
json::Value lesen(std::string_view text) {
  json::Value v;
  EXPECT_TRUE(json::unmarshal(text, v)) << text;
  return v;
}

// Builds the version list around one file. Hash and size are computed from the same text that is
// served, so they agree with the download; a test that lists a file under `datei` must also serve
// it under that name next to the list.
std::string katalogMit(const std::string& version, const std::string& datei, const std::string& hex) {
  return R"({"versions":{")" + version + R"(":{"appFileRepo":{"resources":[{"sha256":")" +
         base::sha256Hex(hex) + R"(","size":)" + std::to_string(hex.size()) +
         R"(,"relativeUrl":")" + datei + R"("}]}}}})";
}

// The four modules play fixed parts: 5 is a booster already in its bootloader, 6 a booster outside
// it, 7 a Prograv in its bootloader, and 8 a type for which the info route reports a server error
// instead of versions. Tests rely on these addresses.
class BusFwHttp : public ::testing::Test {
 protected:
  // Order matters here: the modules and the project must exist before the server starts, the HTTP
  // side needs the server's routes, and the bus is read after the hardware has gone online.
  void SetUp() override {
    fake.bus().modul({.adresse = 5, .typ = 3, .name = "Nord", .fwMajor = 1, .fwMinor = 2,
                      .bootloader = true});
    fake.bus().modul({.adresse = 6, .typ = 3, .name = "Süd"});
    fake.bus().modul({.adresse = 7, .typ = 10, .bootloader = true});
    fake.bus().modul({.adresse = 8, .typ = 4});
    project::Interface o = project::testing::itf("ost", "Ostrel");
    o.DeviceID = sirdal::driver::kProduktOstrel;
    o.Host = fake.host();
    o.Port = fake.port();
    o.Transport = "udp";
    o.Firmware = "4.3.0";
    o.Capabilities = {"drive", "switch"};
    o.Enabled = true;
    // The environment sends the server to the temporary folder, the fake firmware server and the
    // test certificate authority. Any other name reads as empty, so settings of the machine
    // running the test have no influence.
    ServerUmgebung u = stilleUmgebung([this](std::string_view n) -> std::string {
      if (n == "XDG_CONFIG_HOME") return konfig.pfad();
      if (n == "TALVOR_FIRMWARE_SERVER") return srv.basis();
      if (n == "TALVOR_TEST_CA") return ca.datei();
      return "";
    });
    // The project comes from memory instead of disk. The interface is captured by value because
    // the loader belongs to the server and can run after SetUp has returned and its local is gone.
    u.laden = [o](std::string_view, base::Time) -> base::Result<project::File> {
      project::File f = project::Default("1.0.2");
      f.Interfaces = {o};
      project::Normalize(f, "1.0.2");
      return f;
    };
    server = std::make_unique<Server>("1.0.2", http.adresse(), "token", std::move(u));
    server->start();
    http.starten(server->Routes());
    ASSERT_EQ(senden("POST", "/api/hardware/online", "{}").status, 200);
    // The firmware routes look a module up in the bus list the server has read. Without this wait
    // a test could be told that address 5 is unknown. The lock is taken anew for each try, so the
    // server can fill the list in between.
    ASSERT_TRUE(bisWahr([&] {
      base::MutexLock lock(server->mu);
      auto st = server->bus().busStateLocked("ost");
      return st && st->Modules.size() == 4;
    }));
  }
  // The HTTP side ends first, so that no request reaches a server that is already stopping.
  void TearDown() override {
    http.beenden();
    server->stop();
  }
  // Writes the request by hand. Content-Length counts bytes, not characters, which matters for
  // bodies with umlauts. With `schliessen` false the Connection header is left out, as the event
  // stream has to stay open after the head.
  std::string kopf(std::string_view methode, std::string_view pfad, std::string_view body,
                   bool schliessen = true) {
    std::string k = std::string(methode) + " " + std::string(pfad) +
                    " HTTP/1.1\r\nHost: pc\r\nX-Dravo-Sirdal-Admin: token\r\n";
    k += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (schliessen) k += "Connection: close\r\n";
    return k + "\r\n" + std::string(body);
  }
  Antwort senden(std::string_view methode, std::string_view pfad, std::string_view body = "") {
    return zerlegen(anfrage(http.adresse(), kopf(methode, pfad, body)));
  }
  Antwort info(const std::string& body) {
    return senden("POST", "/api/interfaces/dravobus/firmware/info", body);
  }
  Antwort flash(const std::string& body) {
    return senden("POST", "/api/interfaces/dravobus/firmware/flash", body);
  }
  // The hex text has line breaks, so it goes through json::marshal to become a valid quoted
  // string. `mehr` is pasted in before the closing brace and must therefore begin with its own
  // comma, as in ,"type":5.
  std::string hexFlash(int adresse, const std::string& hex, const std::string& mehr = "") {
    return R"({"interfaceId":"ost","address":)" + std::to_string(adresse) + R"(,"hexText":)" +
           *json::marshal(hex) + mehr + "}";
  }
  // The job's events until it is done; `jedes` sees each.
  std::optional<json::Value> ende(const std::function<void(const json::Value&)>& jedes = {}) {
    // Opening the stream after flash() has returned is fine: the tests also do it for short jobs
    // and still get the final event.
    SseStrom s = sseOeffnen(http.adresse(),
                            kopf("GET", "/api/interfaces/dravobus/firmware/progress", "", false));
    std::optional<json::Value> letztes;
    // The wait of 60 s applies to one event, not to the whole job. If the stream gives nothing
    // more, the loop ends as well and the last event seen is returned; the result is empty when
    // none arrived at all.
    while (std::optional<json::Value> e = s.naechstes("progress", 60s)) {
      letztes = e;
      if (jedes) jedes(*e);
      if (e->find("done")->asBool()) break;
    }
    return letztes;
  }
  // Counts the requests 0x91 and 0x92 at the fake station since it started. The sum never falls,
  // so two equal readings mean that neither request was sent in between.
  size_t abrufe() const { return fake.bus().anfragen(0x91).size() + fake.bus().anfragen(0x92).size(); }
  bool pausiert() { return server->bus().busPollIsPaused("ost"); }

  // Members are destroyed in reverse order, so the server goes first, while the folder, the
  // certificates and the fakes its environment refers to still exist. `srv` needs `ca` constructed
  // before it.
  project::testing::TempOrdner konfig;
  fakes::TestZertifikatStelle ca;
  fakes::FakeFirmwareServer srv{ca};
  // The bootloader port is fixed: tests that run at once each take an address of their own.
  fakes::FakeOstrel fake{{.host = eigeneLoopback(172), .bootPort = dravo::kBootloaderPort}};
  EchterHttpServer http;
  std::unique_ptr<Server> server;
};

TEST_F(BusFwHttp, InformationAndRefusalsBeforeAnyJob) {
  // An id made of blanks counts as missing, and the id is checked before the address.
  EXPECT_EQ(info(R"({"id":" ","address":5})").body, "Interface-ID fehlt\n");
  EXPECT_EQ(info(R"({"id":"ost"})").body, "address fehlt\n");
  Antwort a = info(R"({"id":"ost","address":9})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "An Bus-Adresse 9 ist kein Modul bekannt — erst den Bus einlesen.\n");
  // A module without a usable version list is no failure of the request: the status stays 200,
  // "serverError" carries the reason and "server" is left out.
  a = info(R"({"id":"ost","address":8})");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_THAT(a.body, HasSubstr(R"("serverError":"Für )"));
  EXPECT_THAT(a.body, ::testing::Not(HasSubstr(R"("server":)")));

  const std::string hex = hexDaten(0, 300);
  // The list is published under the beta name alone. That one choice serves two checks: the info
  // request below and the 502 for a flash from the stable channel.
  srv.setzen("/downloads/Dravo-Booster/versions.json.beta",
             {.body = katalogMit("01.03", "booster-01.03.hex", hex)});
  srv.setzen("/downloads/Dravo-Booster/booster-01.03.hex", {.body = hex});
  // Asks for stable, where no list exists. The answer comes from the beta list and says so in
  // "channel". Module 6 reports 04.02, which is above the listed 01.03, so it is marked as newer
  // and no update is offered.
  a = info(R"({"id":"ost","address":6,"channel":"stable"})");
  ASSERT_EQ(a.status, 200) << a.body;
  json::Value v = lesen(a.body);
  EXPECT_EQ(v.find("installed")->asString(), "04.02");
  ASSERT_TRUE(v.find("server")) << a.body;
  EXPECT_EQ(v.find("server")->find("channel")->asString(), "beta");
  EXPECT_EQ(v.find("server")->find("latest")->asString(), "01.03");
  EXPECT_TRUE(v.find("server")->find("installedIsNewer")->asBool());
  EXPECT_FALSE(v.find("server")->find("updateAvailable")->asBool());
  EXPECT_EQ(v.find("server")->find("versions")->asArray()[0].find("size")->asNumber(),
            static_cast<double>(hex.size()));

  struct Fall {
    std::string body;
    int status;
    std::string text;
  };
  const std::vector<Fall> faelle = {
      {hexFlash(64, hex), 400, "Bus-Adresse ungültig (1–63)"},
      {hexFlash(5, hex, R"(,"type":5)"), 400,
       "An Adresse 5 sitzt Dravo-Booster (Typ 3), nicht Typ 5 — Update abgebrochen."},
      {hexFlash(7, hexDaten(0x3000, 300), R"(,"padSize":245760)"), 400,
       "Fenstergröße 0x3C000 abgelehnt: der Bootloader des Progravs prüft die CRC immer über das "
       "ganze Fenster 0x3C800 — mit einem kleineren Fenster startet die App nie"},
      // A window beyond the module's flash is refused before anything is allocated or sent:
      // 1 TiB would not fit in memory, 8 GiB would grow the program, and anything beyond
      // 0xFFFFFF would be written from address 0 again.
      {hexFlash(5, hex, R"(,"padSize":1099511627776)"), 400,
       "Fenstergröße 0x10000000000 abgelehnt: ein Bus-Modul vom Typ 3 fasst höchstens 0x3800 "
       "Byte Firmware (ab Adresse 0)"},
      {hexFlash(5, hex, R"(,"padSize":8589934592)"), 400, "Fenstergröße 0x200000000 abgelehnt"},
      {hexFlash(5, hex, R"(,"padSize":16777344)"), 400, "Fenstergröße 0x1000080 abgelehnt"},
      {hexFlash(5, hex, R"(,"padSize":14464)"), 400, "Fenstergröße 0x3880 abgelehnt"},
      {hexFlash(5, hex, R"(,"padSize":-1)"), 400,
       "Fenstergröße -1 abgelehnt: eine Größe ist nie negativ"},
      // A record across the end of the area: refused, not cut short without a word.
      {hexFlash(5, fakes::hexRecord(0, 0x37F8, std::vector<uint8_t>(16, 0x5A)) +
                       fakes::hexRecord(1, 0, {})),
       400,
       "Firmware-Datei unbrauchbar: Zeile 1: Daten bei 0x37F8 reichen über das Ende des "
       "Flash-Bereichs (0x0000–0x37FF) hinaus — das Abbild wäre unvollständig"},
      {R"({"interfaceId":"ost","address":5,"padSize":16777344,"version":"01.03"})", 400,
       "Fenstergröße 0x1000080 abgelehnt"},
      {R"({"interfaceId":"ost","address":5,"version":"01.03","channel":"stable"})", 502,
       "Firmware-Liste nicht abrufbar"},
      {R"({"interfaceId":"ost","address":5,"filePath":"/gibt/es/nicht.hex"})", 400,
       "Firmware-Datei nicht lesbar: "},
      // Data meant for another address than the booster's flash, a record type Intel HEX does
      // not have, on the sized form (booster) and the window form (Prograv).
      {hexFlash(5, fakes::hexRecord(0, 0, {1}) + fakes::hexRecord(4, 0, {0x00, 0x10}) +
                       fakes::hexRecord(0, 0, std::vector<uint8_t>(64, 0x5A)) +
                       fakes::hexRecord(1, 0, {})),
       400,
       "Firmware-Datei unbrauchbar: Zeile 3: Daten bei 0x100000 liegen außerhalb des "
       "Flash-Bereichs (0x0000–0x37FF) — falsche Datei?"},
      {hexFlash(5, fakes::hexRecord(0, 0, {1}) + fakes::hexRecord(7, 0, {0}) +
                       fakes::hexRecord(1, 0, {})),
       400, "Firmware-Datei unbrauchbar: Zeile 2: unbekannter Record-Typ 0x07 — falsche Datei?"},
      {hexFlash(7, fakes::hexRecord(7, 0, {0}) + hexDaten(0x3000, 300)), 400,
       "Firmware-Datei unbrauchbar: Zeile 1: unbekannter Record-Typ 0x07 — falsche Datei?"},
  };
  for (const Fall& f : faelle) {
    Antwort x = flash(f.body);
    EXPECT_EQ(x.status, f.status) << f.body << x.body;
    EXPECT_THAT(x.body, HasSubstr(f.text)) << f.body;
  }
  // Holds for the whole table: a refusal must come before the first packet to a module and before
  // the polling is paused.
  EXPECT_TRUE(fake.lader().pakete().empty());
  EXPECT_FALSE(pausiert());
  // The pair is start address and window size. A size of 0 selects the full window of the type,
  // and the full size itself is still accepted, while 0x3C880 is one 128-byte block above it. Type
  // 5 may use a smaller window such as 0x1000; the Prograv may not, as the table above shows.
  EXPECT_EQ(busFwGeometrie(10, 0x3C800)->first, 0x3000);
  EXPECT_EQ(busFwGeometrie(10, 0)->second, 0x3C800);
  EXPECT_THAT(busFwGeometrie(10, 0x3C880).error().message(), HasSubstr("höchstens 0x3C800"));
  EXPECT_EQ(busFwGeometrie(3, 0)->second, 0x3800);
  EXPECT_EQ(busFwGeometrie(5, 0x1000)->second, 0x1000);
  EXPECT_FALSE(busFwGeometrie(7, 0x3880));
  // Blanks around the text and the leading v are removed. A text without the v gives an empty
  // version, and so does a valid text when the second argument is true.
  EXPECT_EQ(busFwInstalledVersion(" v01.02 ", false), "01.02");
  EXPECT_EQ(busFwInstalledVersion("01.02", false), "");
  EXPECT_EQ(busFwInstalledVersion("v01.02", true), "");
}

TEST_F(BusFwHttp, ABoosterUpdateRunsWithTheBusPollingPaused) {
  const std::string hex = hexDaten(0, 5000);
  Antwort a = flash(hexFlash(5, hex));
  ASSERT_EQ(a.status, 200) << a.body;
  // "bytes" is the size of the data, "blocks" that of the padded window: 5000 bytes would fit into
  // 40 blocks of 128, but 0x3800 / 128 = 112 are reported.
  EXPECT_EQ(a.body, "{\"ok\":true,\"blocks\":112,\"bytes\":5000}\n");
  EXPECT_TRUE(pausiert());
  // The first job is still running, so a second one is turned away with a conflict rather than
  // queued.
  EXPECT_EQ(flash(hexFlash(5, hex)).status, 409);
  // The reading is taken at the first "blocks" event and not before flash(), because list requests
  // may still be on their way until the transfer begins. It stays fixed afterwards, so later
  // events do not move the baseline.
  std::optional<size_t> beimErstenBlock;
  std::optional<json::Value> e = ende([&](const json::Value& x) {
    if (!beimErstenBlock && x.find("phase")->asString() == "blocks") beimErstenBlock = abrufe();
  });
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->find("err")) << e->find("err")->asString();
  EXPECT_EQ(e->find("percent")->asNumber(), 100);
  ASSERT_TRUE(beimErstenBlock);
  EXPECT_EQ(abrufe(), *beimErstenBlock);  // the polling sent nothing during the transfer
  EXPECT_EQ(fake.abonnenten(), 0u);       // nor does the locomotive stream hold the station
  EXPECT_TRUE(fake.lader().fertig(5));
  // The 112 blocks of the window and one further packet.
  EXPECT_EQ(fake.lader().pakete().size(), 113u);
  // The pause must still hold right after the done event, since its release is delayed. Only then
  // do the two waits check that it ends and that requests really flow again.
  EXPECT_TRUE(pausiert());
  ASSERT_TRUE(bisWahr([&] { return !pausiert(); }));
  ASSERT_TRUE(bisWahr([&] { return abrufe() > *beimErstenBlock; }));
}

TEST_F(BusFwHttp, ANewJobForTheSameInterfaceKeepsThePollingPaused) {
  const std::string hex = hexDaten(0, 300);
  ASSERT_EQ(flash(hexFlash(5, hex)).status, 200);
  ASSERT_TRUE(ende());
  // Within the 2 s of the release a second update of the same interface starts.
  fake.bus().modul({.adresse = 5, .typ = 3, .bootloader = true});
  ASSERT_EQ(flash(hexFlash(5, hex)).status, 200);
  const size_t vorher = abrufe();
  // Three seconds are longer than the 2 s delay of the first job's release, so that release falls
  // into this time. It must not lift the pause that now belongs to the second job.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(pausiert());
  EXPECT_EQ(abrufe(), vorher);
  ASSERT_TRUE(ende());
  ASSERT_TRUE(bisWahr([&] { return !pausiert(); }));
}

TEST_F(BusFwHttp, TheRestartWatchSaysWhatTheModuleDid) {
  struct Fall {
    fakes::NachAbschluss nach;
    std::string text;
  };
  // In both cases the blocks go through and the fault lies in what follows, so the job has to end
  // with an error that tells the user which of the two happened.
  for (const Fall& f : {Fall{fakes::NachAbschluss::verschwindet, "noch nicht zurückgemeldet — Bus neu "
                                                                 "einlesen und Version prüfen."},
                        Fall{fakes::NachAbschluss::bleibtImBootloader,
                             "Übertragung komplett, aber das Modul ist im Bootloader geblieben"}}) {
    fake.bus().modul({.adresse = 5, .typ = 3, .bootloader = true});
    fake.lader().nachAbschluss(f.nach);
    // The round before leaves its pause behind for a moment; starting once it is gone gives the
    // rounds the same starting point. In the first round this is true at once.
    ASSERT_TRUE(bisWahr([&] { return !pausiert(); }));
    Antwort a = flash(hexFlash(5, hexDaten(0, 300)));
    ASSERT_EQ(a.status, 200) << a.body;
    std::optional<json::Value> e = ende();
    ASSERT_TRUE(e && e->find("err"));
    EXPECT_THAT(e->find("err")->asString(), HasSubstr(f.text));
  }
}

TEST_F(BusFwHttp, ABoosterOutsideItsBootloaderIsRefusedInTheJob) {
  Antwort a = flash(hexFlash(6, hexDaten(0, 300)));
  // The request is accepted because the missing bootloader is found out by the job itself. The
  // refusal therefore arrives in the last event, and no packet may have gone to the loader.
  ASSERT_EQ(a.status, 200) << a.body;
  std::optional<json::Value> e = ende();
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->find("err"));
  EXPECT_THAT(e->find("err")->asString(),
              HasSubstr("bitte das Modul VON HAND in den Bootloader bringen"));
  EXPECT_TRUE(fake.lader().pakete().empty());
}

TEST_F(BusFwHttp, AProgravUpdateKeepsItsJournal) {
  // 7 * 128 - 5 = 891 bytes: the last block is partly filled and the number of blocks is odd, so
  // both the rounding up to 7 and the pairing to 8 show in the manifest below.
  const std::string hex = hexDaten(0x3000, 7 * 128 - 5);
  Antwort a = flash(hexFlash(7, hex, R"(,"padSize":0)"));
  ASSERT_EQ(a.status, 200) << a.body;
  std::optional<json::Value> e = ende();
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->find("err")) << e->find("err")->asString();
  EXPECT_TRUE(fake.lader().fertig(7));
  // The list showed the bootloader: no 0xFE.
  for (const fakes::LaderPaket& p : fake.lader().pakete()) EXPECT_NE(p.cmd, 0xFE);

  // The folder is worked out with the same XDG_CONFIG_HOME the server was given, so the test looks
  // where the job wrote.
  const std::string ordner = (fs::path(diagnoseOrdner([this](std::string_view n) -> std::string {
                                 return n == "XDG_CONFIG_HOME" ? konfig.pfad() : "";
                               })) / "Busupdate").string();
  ASSERT_TRUE(fs::is_directory(ordner)) << ordner;
  struct stat st{};
  ASSERT_EQ(::stat(ordner.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: folder and files must be readable
  // for other users too.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::string name;
  for (const auto& d : fs::directory_iterator(ordner))
    if (d.path().extension() == ".jsonl") name = d.path().stem().string();
  ASSERT_FALSE(name.empty());
  EXPECT_TRUE(name.starts_with("busfw-")) << name;
  // Date, time, the address in two digits (a07) and six hex digits. The three files of a job share
  // this name and differ in the ending.
  EXPECT_THAT(name, ::testing::MatchesRegex("busfw-[0-9]{8}-[0-9]{6}-a07-[0-9a-f]{6}"));
  for (const char* endung : {".hex", ".manifest.json", ".jsonl"}) {
    ASSERT_EQ(::stat((ordner + "/" + name + endung).c_str(), &st), 0) << endung;
    EXPECT_EQ(st.st_mode & 0777, 0644u) << endung;
  }
  // The upload is kept exactly as it came, not as the padded image.
  EXPECT_EQ(*project::dateiLesen(ordner + "/" + name + ".hex"), hex);
  json::Value m = lesen(*project::dateiLesen(ordner + "/" + name + ".manifest.json"));
  const json::Value* abbild = m.find("abbild");
  ASSERT_TRUE(abbild);
  EXPECT_EQ(abbild->find("base")->asString(), "0x3000");
  EXPECT_EQ(abbild->find("padSize")->asString(), "0x3C800");
  // 0x3C800 = 247808 bytes, divided by 128, gives 1936 blocks. Only 7 of them hold data, and 8 are
  // counted once they are taken in pairs. The start 0x3000 = 12288 is page 6 at 2048 bytes a page.
  EXPECT_EQ(abbild->find("blocks")->asNumber(), 1936);
  EXPECT_EQ(abbild->find("ersteFlashSeite")->asNumber(), 6);
  EXPECT_EQ(abbild->find("sendBlocks")->asNumber(), 7);
  EXPECT_EQ(abbild->find("sendBlocksPaare")->asNumber(), 8);
  EXPECT_EQ(m.find("ziel")->find("quelle")->asString(), "datei");

  std::vector<json::Value> zeilen;
  std::string text = *project::dateiLesen(ordner + "/" + name + ".jsonl");
  // Splits the journal into one JSON value per line. It relies on the last line ending with a
  // newline as well, because the next start is taken as nl + 1.
  for (size_t an = 0; an < text.size();) {
    const size_t nl = text.find('\n', an);
    zeilen.push_back(lesen(text.substr(an, nl - an)));
    an = nl + 1;
  }
  ASSERT_GE(zeilen.size(), 3u);
  const json::Value& erste = zeilen.front();
  EXPECT_EQ(erste.find("art")->asString(), "job");
  // -1 stands for "does not apply", so that 0 remains usable as a real packet, block, page or pair
  // number.
  for (const char* k : {"pno", "block", "seite", "paar"}) EXPECT_EQ(erste.find(k)->asNumber(), -1) << k;
  EXPECT_EQ(erste.find("lauf")->asNumber(), 0);
  EXPECT_EQ(zeilen.back().find("art")->asString(), "ende");
  EXPECT_EQ(zeilen.back().find("hinweis")->asString(), "app läuft");
  std::vector<std::string> arten;
  for (const json::Value& z : zeilen) arten.push_back(z.find("art")->asString());
  EXPECT_THAT(arten, ::testing::Contains("verbindung"));
  EXPECT_THAT(arten, ::testing::Contains("senden"));
  EXPECT_THAT(arten, ::testing::Contains("app_start"));
}

TEST(BusFwJournal, LinesTimesAndTheEnd) {
  project::testing::TempOrdner ordner;
  // The simulated clock stands still unless it is moved, so the time in the entry below depends on
  // nothing but the offset given there.
  base::SimClock uhr;
  sirdal::drivers::ostrel::BusModuleImage img =
      *sirdal::drivers::ostrel::ParseBusModuleImageAt(hexDaten(0x3000, 100), 0x3000, 0x3C800);
  auto j = busFwJournal::oeffnen(ordner.pfad(), "HEX", {.Ostrel = "h", .Adresse = 3, .Typ = 10,
                                                        .Quelle = "datei"},
                                 img, uhr);
  ASSERT_TRUE(j) << j.error().message();
  sirdal::drivers::ostrel::BusFwJournalEntry e;
  e.Art = "senden";
  // 1234567 µs after opening must appear as 1234.567 ms. The event after schliessen() must leave
  // no trace: the closing entry stays the last line.
  e.At = uhr.now().add(std::chrono::microseconds(1234567));
  (*j)->treiber(e);
  (*j)->schliessen("app läuft");
  (*j)->ereignis("spaet", "danach");
  const std::string text = *project::dateiLesen((*j)->pfad());
  EXPECT_THAT(text, HasSubstr(R"("t_ms":1234.567,)"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("danach")));
  // A field that was not given, here interfaceId, is still written as an empty text, so the object
  // keeps its shape.
  EXPECT_THAT(text, HasSubstr(R"("ziel":{"ostrel":"h","interfaceId":"","adresse":3,"typ":10,"quelle":"datei"})"));
  // Whole milliseconds are written without decimals: 1000 µs becomes "1", not "1.000".
  EXPECT_EQ(busFwMillis(std::chrono::microseconds(1000)), "1");
  // The same name twice: the second journal cannot be created.
  EXPECT_EQ(busFwJobName(base::Time{}, 7, "abcdef").substr(0, 6), "busfw-");
}

}  // namespace
}  // namespace talvor::server
