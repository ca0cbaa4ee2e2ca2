// The LAN-access switch on the server: its guard in the route chain, "network.json" across a
// restart, the log lines of the switch, and the choice of the main address.
#include "server/netz/zugang.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/http/recorder.h"
#include "server/netz/fixture.h"
#include "netzadresse/system.h"
#include "project/fixtures.h"
#include "server/log_ring.h"
#include "server/server_fixture.h"

namespace talvor::server {
namespace {

using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
namespace pt = project::testing;

// Works on NetzZugang directly and through requests sent into the route chain, and checks that
// both agree. A start is two steps, building the server and then loading the settings; gestartet()
// does both, and one test keeps them apart to look in between. A restart is played by destroying
// the server and starting another on the same temporary folder, so just network.json carries over.
// Changes are followed in three places: the snapshot, the file and the log lines.
constexpr std::string_view kGestartet = "TALVOR-Netzwerkserver gestartet.";
constexpr std::string_view kBeendet =
    "TALVOR-Netzwerkserver beendet; lokaler Zugriff bleibt aktiv.";

class NetzZugangTest : public ServerFixture {
 protected:
  // Has to be set before a test builds its server, which then keeps network.json at the path that
  // datei() names.
  NetzZugangTest() { umgebung["XDG_CONFIG_HOME"] = ordner.pfad(); }

  std::string datei() const { return ordner / "Dravo-TALVOR/network.json"; }

  // A server that has read "network.json" as the host does during start-up.
  std::unique_ptr<Server> gestartet() {
    auto s = bauen();
    s->netzZugang().LoadNetworkAccessSettings();
    return s;
  }

  // The host stays loopback for every caller, so whether a request counts as local rests on the
  // peer address in "von", given with its port.
  static http::Recorder anfrage(Server& s, std::string_view pfad, std::string_view von) {
    http::Request r = http::newRequest("GET", pfad);
    r.host = "127.0.0.1:7061";
    r.remoteAddr = std::string(von);
    http::Recorder w;
    w.serve(s.Routes(), r);
    return w;
  }

  // The log ring's lines about the network, without their time stamps.
  static std::vector<std::string> meldungen(Server& s) {
    std::vector<std::string> m;
    // The word matches both the lines of the switch and those of the main address. The separator
    // is 4 bytes long in UTF-8, since the middle dot takes two, so 4 is added to reach the text
    // behind it.
    for (const std::string& z : s.logRing().zeilen())
      if (z.find("Netzwerk") != std::string::npos) m.push_back(z.substr(z.find(" · ") + 4));
    return m;
  }

  pt::TempOrdner ordner;
  TestAdapter adapter;
};

TEST_F(NetzZugangTest, SwitchedOffOtherComputersGet503AndThisComputerIsServed) {
  pt::schreiben(datei(), R"({"version":1,"autoStart":false})");
  auto s = bauen();
  s->netzZugang().setAdapterTest([](std::string_view ip) { return ip == "192.168.1.10"; });
  EXPECT_EQ(anfrage(*s, "/api/state", "192.168.1.77:4000").status(), 200)
      << "on until the settings are read";

  s->netzZugang().LoadNetworkAccessSettings();
  // The stored autoStart of false becomes the state of the switch at loading.
  EXPECT_FALSE(s->netzZugang().networkAccessEnabled());
  // The refusal depends on the path: an API path answers with JSON and a code, a page path with
  // HTML for a person to read. Both forbid caching, or a browser could go on showing the refusal
  // after access is back.
  http::Recorder api = anfrage(*s, "/api/state", "192.168.1.77:4000");
  EXPECT_EQ(api.status(), 503);
  EXPECT_EQ(api.resultHeader().get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(api.resultHeader().get("Cache-Control"), "no-store");
  EXPECT_EQ(api.body(),
            "{\"code\":\"network_server_disabled\",\"message\":\"Der TALVOR-Netzwerkserver ist "
            "auf dem Rechner mit dem Sirdal deaktiviert.\",\"ok\":false}\n");

  http::Recorder seite = anfrage(*s, "/", "192.168.1.77:4000");
  EXPECT_EQ(seite.status(), 503);
  EXPECT_EQ(seite.resultHeader().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(seite.resultHeader().get("Cache-Control"), "no-store");
  EXPECT_THAT(seite.body(), HasSubstr("<html lang=\"de\">"));
  EXPECT_THAT(seite.body(), HasSubstr("<title>Dravo-Talvor</title>"));
  EXPECT_THAT(seite.body(), HasSubstr("TALVOR-Netzwerkserver ist deaktiviert"));
  EXPECT_THAT(seite.body(), HasSubstr("unter System → Benutzer &amp; Rechte wieder aktiviert"));
  EXPECT_THAT(seite.body(), HasSubstr("background:#07111d"));

  for (std::string_view von : {"127.0.0.1:5000", "127.8.9.1:5000", "[::1]:5000",
                               "[::ffff:127.0.0.1]:5000", "192.168.1.10:5000"})
    EXPECT_EQ(anfrage(*s, "/api/state", von).status(), 200) << von;
  EXPECT_EQ(anfrage(*s, "/api/state", "").status(), 503) << "no address: not local";
}

TEST_F(NetzZugangTest, AnAddressOfThisComputersOwnAdaptersIsServed) {
  // The real adapter enumeration: whatever non-loopback address this machine holds.
  base::Result<std::vector<netzadresse::Schnittstelle>> alle =
      netzadresse::schnittstellenAufzaehlen();
  ASSERT_TRUE(alle);
  std::optional<std::string> eigene;
  for (const netzadresse::Schnittstelle& i : *alle)
    for (const netzadresse::RohAdresse& a : i.adressen)
      if (auto v4 = netzadresse::alsIPv4(a.ip); v4 && !netzadresse::istLoopback(*v4))
        eigene = v4->text();
  // With loopback alone there is no address to try, so the test is skipped, not failed.
  if (!eigene) GTEST_SKIP() << "this machine has no IPv4 address besides loopback";

  pt::schreiben(datei(), R"({"version":1,"autoStart":false})");
  auto s = gestartet();
  // No adapter test is injected here, so the server has to recognise the address by its own means.
  EXPECT_EQ(anfrage(*s, "/api/access/me", *eigene + ":5000").status(), 200) << *eigene;
  EXPECT_EQ(anfrage(*s, "/api/access/me", "192.0.2.1:5000").status(), 503);
}

TEST_F(NetzZugangTest, WithoutAValidFileLanAccessIsOn) {
  // The empty entry means no file and must come first, as the second one leaves its file in the
  // folder. That one asks for autoStart off, but its version is not 1, so access stays on.
  for (std::string_view inhalt :
       {std::string_view(), std::string_view(R"({"version":2,"autoStart":false})")}) {
    if (!inhalt.empty()) pt::schreiben(datei(), inhalt);
    auto s = gestartet();
    EXPECT_EQ(anfrage(*s, "/api/access/me", "192.168.1.77:4000").status(), 200) << inhalt;
    NetworkAccessStatus st = s->netzZugang().networkAccessSnapshot();
    EXPECT_TRUE(st.enabled && st.autoStart) << inhalt;
  }
}

TEST_F(NetzZugangTest, TheStateCarriesTheLanAccessStatus) {
  pt::schreiben(datei(), R"({"version":1,"autoStart":false,"hauptadapter":"WLAN"})");
  auto s = gestartet();
  http::Recorder w = anfrage(*s, "/api/state", "127.0.0.1:5000");
  ASSERT_EQ(w.status(), 200);
  // Switch and "available" follow from the stored autoStart, while the local URL stays usable.
  EXPECT_THAT(w.body(), HasSubstr(R"("networkAccess":{"enabled":false,"autoStart":false,)"
                                  R"("available":false,"localUrl":"http://127.0.0.1:7061",)"));
  EXPECT_THAT(w.body(), HasSubstr(R"("remoteBrowsers":0,"hauptadapter":"WLAN"})"));
}

TEST_F(NetzZugangTest, AutoStartIsSavedTheSwitchAloneIsNotAndEachChangeIsLogged) {
  auto s = gestartet();
  NetzZugang& n = s->netzZugang();

  // nullopt leaves autoStart as it is, so this changes the running switch and nothing that is
  // stored.
  base::Result<NetworkAccessStatus> st = n.setNetworkAccess(false, std::nullopt);
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->enabled);
  EXPECT_TRUE(st->autoStart);
  EXPECT_EQ(st->statusText, "Netzwerkserver deaktiviert · nur lokal");
  EXPECT_FALSE(pt::gibtEs(datei())) << "only the switch changed";
  // Repeating the same state succeeds, but the log still holds a single line afterwards.
  ASSERT_TRUE(n.setNetworkAccess(false, std::nullopt));
  EXPECT_EQ(meldungen(*s), std::vector<std::string>{std::string(kBeendet)}) << "logged once";

  // The two values point in opposite directions: on for now, off at the next start. That is what
  // lets the restart below tell the stored value from the running one.
  st = n.setNetworkAccess(true, false);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->enabled);
  EXPECT_FALSE(st->autoStart);
  EXPECT_EQ(pt::inhalt(datei()), "{\n  \"version\": 1,\n  \"autoStart\": false\n}");
  // Masked to the permission bits, the file must be readable and writable by its owner and by
  // nobody else.
  EXPECT_EQ(std::filesystem::status(datei()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_THAT(meldungen(*s), Contains(std::string(kGestartet)));
  EXPECT_EQ(meldungen(*s).size(), 2u);

  // After a restart the switch follows the stored "autoStart", not the last running state.
  s.reset();
  // The new server shares nothing with the old one but the folder. The switch was on before and is
  // off now.
  s = gestartet();
  EXPECT_FALSE(s->netzZugang().networkAccessEnabled());
  EXPECT_FALSE(s->netzZugang().networkAccessSnapshot().autoStart);
}

TEST_F(NetzZugangTest, AFailedSaveLeavesSwitchAndFileAsTheyWere) {
  // A file where the configuration folder should be: nothing can be written below it.
  pt::schreiben(ordner / "Dravo-TALVOR", "kein Ordner");
  // Loading meets the same obstacle and falls back to the defaults, so access is on before the
  // failed change.
  auto s = gestartet();
  base::Result<NetworkAccessStatus> st = s->netzZugang().setNetworkAccess(false, false);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message(),
              HasSubstr("Die Netzwerkeinstellungen konnten nicht gespeichert werden: "));
  NetworkAccessStatus jetzt = s->netzZugang().networkAccessSnapshot();
  EXPECT_TRUE(jetzt.enabled);
  EXPECT_TRUE(jetzt.autoStart);
  // Saving comes before switching: a log line about the end would report something that did not
  // happen.
  EXPECT_THAT(meldungen(*s), Not(Contains(std::string(kBeendet))));
  EXPECT_EQ(pt::inhalt(ordner / "Dravo-TALVOR"), "kein Ordner");

  // A failed choice of adapter keeps the old one too, and here the log must name the cause.
  base::Result<NetworkAccessStatus> wahl = s->netzZugang().setHauptadapter("WLAN");
  ASSERT_FALSE(wahl);
  EXPECT_EQ(s->netzZugang().networkAccessSnapshot().hauptadapter, "");
  EXPECT_THAT(meldungen(*s).back(),
              HasSubstr("Netzwerk: Wahl der Hauptadresse nicht gespeichert: Die "
                        "Netzwerkeinstellungen konnten nicht gespeichert werden: "));
}

TEST_F(NetzZugangTest, MainAddressFromTheDevicesUnlessTheUserChose) {
  // Address and loader are set before gestartet(), because the server is built from them.
  adresse = "0.0.0.0:7061";
  laden = [](std::string_view version, base::Time jetzt) {
    project::File f = project::Default(version, jetzt);
    for (std::string host : {"192.168.1.50", "zentrale.local", "[192.168.1.51]:21105"}) {
      project::Interface i = pt::itf("z" + std::to_string(f.Interfaces.size()));
      i.Host = host;
      f.Interfaces.push_back(i);
    }
    return base::Result<project::File>(std::move(f));
  };
  auto s = gestartet();
  NetzZugang& n = s->netzZugang();
  NetworkAccessStatus st = n.networkAccessSnapshot();
  EXPECT_EQ(st.primaryUrl, "http://192.168.1.10:7061");
  EXPECT_EQ(st.hauptGrund, "geraete");
  EXPECT_EQ(st.endpoints[0].interface, "Ethernet");

  // The blanks are trimmed before the name is compared, stored and logged.
  base::Result<NetworkAccessStatus> gewaehlt = n.setHauptadapter("  WLAN ");
  ASSERT_TRUE(gewaehlt);
  EXPECT_EQ(gewaehlt->hauptadapter, "WLAN");
  EXPECT_EQ(gewaehlt->hauptGrund, "gewaehlt");
  EXPECT_EQ(gewaehlt->primaryUrl, "http://10.0.0.5:7061");
  EXPECT_EQ(gewaehlt->endpoints[0].interface, "Ethernet") << "the recommendation stays first";
  EXPECT_THAT(pt::inhalt(datei()), HasSubstr("\"hauptadapter\": \"WLAN\""));
  EXPECT_THAT(meldungen(*s).back(),
              EndsWith("Netzwerk: Hauptadresse dieses Rechners über den Adapter WLAN (gemerkt)."));

  // The same name again: no write, no line.
  pt::Stempel vorher = pt::stempel(datei());
  size_t zeilen = meldungen(*s).size();
  ASSERT_TRUE(n.setHauptadapter("WLAN"));
  // The stamp of the file is compared as well as the log, because a rewrite with the same content
  // would not show in the text.
  EXPECT_EQ(pt::stempel(datei()), vorher);
  EXPECT_EQ(meldungen(*s).size(), zeilen);

  // A restart keeps the choice.
  s.reset();
  s = gestartet();
  EXPECT_EQ(s->netzZugang().networkAccessSnapshot().hauptGrund, "gewaehlt");

  // An empty name takes the choice back: the devices decide again, and the key disappears from the
  // file instead of staying there empty.
  ASSERT_TRUE(s->netzZugang().setHauptadapter(""));
  EXPECT_EQ(s->netzZugang().networkAccessSnapshot().hauptGrund, "geraete");
  EXPECT_THAT(pt::inhalt(datei()), Not(HasSubstr("hauptadapter")));
  EXPECT_THAT(meldungen(*s).back(),
              EndsWith("Netzwerk: Hauptadresse dieses Rechners wieder automatisch."));
}

TEST_F(NetzZugangTest, AdapterNamesAreLimitedAndFreeOfControlCharacters) {
  auto s = gestartet();
  NetzZugang& n = s->netzZugang();
  // 258 bytes are passed and 256 remain after trimming, which is exactly the limit.
  EXPECT_TRUE(n.setHauptadapter(" " + std::string(256, 'a') + " "));
  for (std::string name :
       {std::string(257, 'a'), std::string("eth\t0"), std::string("eth\u00850")}) {
    base::Result<NetworkAccessStatus> r = n.setHauptadapter(name);
    ASSERT_FALSE(r) << name;
    // Callers can recognise the error by identity and need not compare its text.
    EXPECT_TRUE(r.error().is(netzadresse::errAdapternameUngueltig));
    EXPECT_EQ(r.error().message(), "Dieser Adaptername ist ungültig.");
  }
  // The refused names must leave the last accepted one in place.
  EXPECT_EQ(n.networkAccessSnapshot().hauptadapter, std::string(256, 'a'));
}

TEST_F(NetzZugangTest, ConcurrentChangesLeaveFileAndMemoryAlike) {
  auto s = gestartet();
  NetzZugang& n = s->netzZugang();
  // Made once before the threads start, so the requests share one chain while the switch changes
  // under it.
  http::Handler kette = s->Routes();
  std::vector<std::thread> tasks;
  // Each thread has one job: switch and autoStart, adapter choice, snapshots, or requests from
  // another computer.
  for (int t = 0; t < 4; ++t) {
    tasks.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // The remainders by 2 and 3 run through all four pairs: i = 0 gives on/on, 1 off/off, 2
        // on/off and 3 off/on.
        if (t == 0) (void)n.setNetworkAccess(i % 2 == 0, i % 3 == 0);
        if (t == 1) (void)n.setHauptadapter(i % 2 == 0 ? "WLAN" : "Ethernet");
        if (t == 2) (void)n.networkAccessSnapshot();
        if (t == 3) {
          http::Request r = http::newRequest("GET", "/api/access/me");
          r.remoteAddr = "192.0.2.9:1";
          http::Recorder w;
          w.serve(kette, r);
          // Either answer is right, depending on where the switch stands at that moment; anything
          // else would be an error.
          EXPECT_TRUE(w.status() == 200 || w.status() == 503) << w.status();
        }
      }
    });
  }
  // All writers must have finished before file and memory are compared.
  for (std::thread& t : tasks) t.join();
  persistedNetworkAccess datei = loadNetworkAccess(this->datei());
  NetworkAccessStatus st = n.networkAccessSnapshot();
  // Both writers store into the same file, so a save made from an outdated copy would undo the
  // other's value and show up here. Each ends with i = 24, which asks for autoStart on and WLAN.
  // The switch itself is not compared, as the file does not hold it.
  EXPECT_EQ(datei.autoStart, st.autoStart);
  EXPECT_EQ(datei.hauptadapter, st.hauptadapter);
}

}  // namespace
}  // namespace talvor::server
